#include "ObjectAllocator.h"

#include <algorithm>
#include <new>

#include <sys/mman.h>

// The sanitisers find faults in an object's memory only when each object is an allocation of its own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WITH_OBJECT_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WITH_OBJECT_POOL 0
#endif
#endif
#ifndef WITH_OBJECT_POOL
#define WITH_OBJECT_POOL 1
#endif

namespace UE::Object::Private
{
namespace
{
// A size class takes pages in runs that double up to this, so a class with few objects holds few pages and one with
// thousands has them in long stretches.
constexpr size_t MaxRunBytes = size_t(1) << 20;
static_assert(FObjectPool::MaxSize <= MaxRunBytes && MaxRunBytes <= FObjectPool::ChunkSize);

size_t RoundUp(size_t Value, size_t To)
{
	return (Value + To - 1) / To * To;
}

uint8* MapChunk()
{
	// Twice the size, then the unaligned ends cut off, gives a chunk on a 2 MB boundary that one huge page can back.
	const size_t Size = FObjectPool::ChunkSize;
	void* Mapped = mmap(nullptr, 2 * Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (Mapped == MAP_FAILED)
		return nullptr;
	const uintptr_t Start = uintptr_t(Mapped);
	const uintptr_t Base = RoundUp(Start, Size);
	if (Base > Start)
		munmap(Mapped, Base - Start);
	if (Start + 2 * Size > Base + Size)
		munmap(reinterpret_cast<void*>(Base + Size), Start + 2 * Size - (Base + Size));
	madvise(reinterpret_cast<void*>(Base), Size, MADV_HUGEPAGE);
	return reinterpret_cast<uint8*>(Base);
}
} // namespace

FObjectPool::~FObjectPool()
{
	for (const auto& [Key, Chunk] : Chunks)
	{
		munmap(reinterpret_cast<void*>(Key * ChunkSize), ChunkSize);
		delete Chunk;
	}
}

size_t FObjectPool::StrideFor(size_t Size, size_t Alignment)
{
	size_t Stride = RoundUp(std::max<size_t>(Size, 1), std::max<size_t>(Alignment, 16));
	// Larger objects start on a cache line, so each one's members fall on the lines in the same way.
	if (Stride >= 1024)
		Stride = RoundUp(Stride, 64);
	return Stride;
}

void* FObjectPool::Allocate(size_t Size, size_t Alignment)
{
	if (Size > MaxSize || Alignment > PageSize || (Alignment & (Alignment - 1)) != 0)
		return nullptr;
	const size_t Stride = StrideFor(Size, Alignment);
	std::lock_guard Lock(Mutex);
	uint16 Index = 0;
	FSizeClass& Class = ClassFor(Stride, Index);
	if (void* Free = Class.FreeList)
	{
		Class.FreeList = *static_cast<void**>(Free);
		return Free;
	}
	if (size_t(Class.End - Class.Next) < Stride && !CarveRun(Class, Index))
		return nullptr;
	void* Memory = Class.Next;
	Class.Next += Stride;
	return Memory;
}

bool FObjectPool::Free(void* Memory)
{
	std::lock_guard Lock(Mutex);
	FChunk* Chunk = FindChunk(Memory);
	if (!Chunk)
		return false;
	const uint16 ClassNumber = Chunk->PageClass[(uintptr_t(Memory) % ChunkSize) / PageSize];
	checkf(ClassNumber != 0, "freed memory the pool never handed out");
	FSizeClass& Class = Classes[ClassNumber - 1];
	*static_cast<void**>(Memory) = Class.FreeList;
	Class.FreeList = Memory;
	return true;
}

bool FObjectPool::Owns(const void* Memory) const
{
	std::lock_guard Lock(Mutex);
	return FindChunk(Memory) != nullptr;
}

FObjectPool::FSizeClass& FObjectPool::ClassFor(size_t Stride, uint16& OutIndex)
{
	auto [It, bAdded] = ClassByStride.try_emplace(Stride, uint16(Classes.size()));
	if (bAdded)
		Classes.push_back(FSizeClass{Stride});
	OutIndex = It->second;
	return Classes[OutIndex];
}

bool FObjectPool::CarveRun(FSizeClass& Class, uint16 Index)
{
	// Runs start on varying cache lines: the first object of every size class on a page boundary would put their
	// busiest lines into the same few cache sets.
	const size_t Unit = std::clamp<size_t>(Class.Stride & (~Class.Stride + 1), 64, PageSize);
	const size_t Colour = (NextColour++ * 64) % PageSize / Unit * Unit;
	const size_t Least = RoundUp(Colour + Class.Stride, PageSize);
	const size_t Wanted =
	    std::max(Least, Class.RunBytes ? std::min(2 * Class.RunBytes, std::max(MaxRunBytes, Least)) : Least);
	if (size_t(ChunkEnd - ChunkNext) < Least)
	{
		// The rest of the current chunk, too small for one object of this size, stays unused.
		uint8* Base = MapChunk();
		if (!Base)
			return false;
		Chunks.emplace(uintptr_t(Base) / ChunkSize, new FChunk());
		ChunkNext = Base;
		ChunkEnd = Base + ChunkSize;
	}
	const size_t Run = std::min(Wanted, size_t(ChunkEnd - ChunkNext));
	FChunk* Chunk = FindChunk(ChunkNext);
	const size_t FirstPage = (uintptr_t(ChunkNext) % ChunkSize) / PageSize;
	std::fill_n(Chunk->PageClass + FirstPage, Run / PageSize, uint16(Index + 1));
	Class.Next = ChunkNext + Colour;
	Class.End = Class.Next + (Run - Colour) / Class.Stride * Class.Stride;
	Class.RunBytes = Wanted;
	ChunkNext += Run;
	return true;
}

FObjectPool::FChunk* FObjectPool::FindChunk(const void* Memory) const
{
	const auto It = Chunks.find(uintptr_t(Memory) / ChunkSize);
	return It == Chunks.end() ? nullptr : It->second;
}

bool IsObjectPoolEnabled()
{
	return WITH_OBJECT_POOL != 0;
}

#if WITH_OBJECT_POOL
namespace
{
FObjectPool& ObjectPool()
{
	// Never destroyed: objects may still be freed while the process exits.
	static FObjectPool* Pool = new FObjectPool();
	return *Pool;
}
} // namespace
#endif

void* AllocateObjectMemory(size_t Size, size_t Alignment)
{
#if WITH_OBJECT_POOL
	if (void* Memory = ObjectPool().Allocate(Size, Alignment))
		return Memory;
#endif
	return ::operator new(Size, std::align_val_t(Alignment));
}

void FreeObjectMemory(void* Memory, size_t Alignment)
{
#if WITH_OBJECT_POOL
	if (ObjectPool().Free(Memory))
		return;
#endif
	::operator delete(Memory, std::align_val_t(Alignment));
}
} // namespace UE::Object::Private
