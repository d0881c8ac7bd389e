#pragma once

#include "Core/CoreTypes.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace UE::Object::Private
{
// Memory for objects. A game updates thousands of objects of one class every frame; on the general heap they lie
// among everything else on 4 KB pages, and walking them misses the TLB and the caches at every object. Here they
// come from 2 MB chunks on huge pages, carved into size classes, so objects of one size lie next to each other in
// creation order. Freed memory goes to its size class's free list and is reused; chunks are never given back.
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
	struct FSizeClass
	{
		size_t Stride = 0;
		void* FreeList = nullptr;
		uint8* Next = nullptr;
		uint8* End = nullptr;
		size_t RunBytes = 0;
	};
	struct FChunk
	{
		// The size class (index + 1) of each page; 0 where nothing was carved.
		uint16 PageClass[ChunkSize / PageSize] = {};
	};

	FSizeClass& ClassFor(size_t Stride, uint16& OutIndex);
	bool CarveRun(FSizeClass& Class, uint16 Index);
	FChunk* FindChunk(const void* Memory) const;

	mutable std::mutex Mutex;
	std::vector<FSizeClass> Classes;
	std::unordered_map<size_t, uint16> ClassByStride;
	std::unordered_map<uintptr_t, FChunk*> Chunks;
	uint8* ChunkNext = nullptr;
	uint8* ChunkEnd = nullptr;
	size_t NextColour = 0;
};

// Whether object memory comes from the pool in this build (not under the sanitisers, which must see every object's
// own allocation).
bool IsObjectPoolEnabled();
void* AllocateObjectMemory(size_t Size, size_t Alignment);
void FreeObjectMemory(void* Memory, size_t Alignment);
} // namespace UE::Object::Private
