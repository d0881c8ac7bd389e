#pragma once

#include "Core/CoreTypes.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace UE::Object::Private
{
// Memory for objects. A game updates thousands of objects of one class every frame; on the general heap they lie
// among everything else on 4 KB pages, and walking them misses the TLB and the caches at every object. Here they
// come from 2 MB chunks on huge pages, carved into runs of pages per size class, so objects of one size lie next to
// each other in creation order. A freed object's memory is reused first by its size; once every object of a run is
// freed, the run's pages go back to the pool for any size. Chunks are never given back to the system.
class FObjectPool
{
public:
	static constexpr size_t ChunkSize = size_t(2) << 20;
	static constexpr size_t PageSize = 4096;
	// Larger objects, and those aligned beyond a page, are left to the general heap.
	static constexpr size_t MaxSize = size_t(256) << 10;

	FObjectPool() = default;
	FObjectPool(const FObjectPool&) = delete;
	FObjectPool& operator=(const FObjectPool&) = delete;
	~FObjectPool();

	// Null when the pool does not take this size or alignment, or the system has no memory to give.
	void* Allocate(size_t Size, size_t Alignment);
	// False, and nothing done, when the memory is not the pool's.
	bool Free(void* Memory);
	bool Owns(const void* Memory) const;
	// The distance between neighbouring objects of this size and alignment.
	static size_t StrideFor(size_t Size, size_t Alignment);

private:
	// Pages of one size class, from Begin; objects are carved from Next to End and freed ones kept in FreeList.
	struct FRun
	{
		uint8* Begin = nullptr;
		size_t Pages = 0;
		uint16 Class = 0;
		size_t Live = 0;
		void* FreeList = nullptr;
		uint8* Next = nullptr;
		uint8* End = nullptr;
		// In the class's list of runs with freed memory to hand out.
		FRun* PrevPartial = nullptr;
		FRun* NextPartial = nullptr;
		bool bPartial = false;
	};
	struct FSizeClass
	{
		size_t Stride = 0;
		// The run new objects are carved from once no freed memory is left.
		FRun* Carving = nullptr;
		FRun* Partial = nullptr;
		// The last run's size: runs double while the class grows.
		size_t RunBytes = 0;
	};
	struct FChunk
	{
		// The run each page belongs to; null where none does.
		FRun* PageRun[ChunkSize / PageSize] = {};
	};

	FSizeClass& ClassFor(size_t Stride, uint16& OutIndex);
	FRun* CarveRun(FSizeClass& Class, uint16 Index);
	// Pages for a run: at least Least bytes, Wanted when a free stretch holds them.
	uint8* TakePages(size_t Least, size_t Wanted, size_t& OutBytes);
	void ReleaseRun(FRun* Run);
	void LinkPartial(FSizeClass& Class, FRun* Run);
	void UnlinkPartial(FSizeClass& Class, FRun* Run);
	FChunk* FindChunk(const void* Memory) const;

	mutable std::mutex Mutex;
	std::vector<FSizeClass> Classes;
	std::unordered_map<size_t, uint16> ClassByStride;
	std::unordered_map<uintptr_t, FChunk*> Chunks;
	// Pages no run holds, by address (start, bytes); neighbours are merged.
	std::map<uint8*, size_t> FreePages;
	size_t NextColour = 0;
};

// Whether object memory comes from the pool in this build (not under the sanitisers, which must see every object's
// own allocation).
bool IsObjectPoolEnabled();
void* AllocateObjectMemory(size_t Size, size_t Alignment);
void FreeObjectMemory(void* Memory, size_t Alignment);
} // namespace UE::Object::Private
