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
		// A run's pages are consecutive in one chunk: it is deleted at its first.
		for (size_t Page = 0; Page < ChunkSize / PageSize; ++Page)
			if (FRun* Run = Chunk->PageRun[Page]; Run && (Page == 0 || Chunk->PageRun[Page - 1] != Run))
				delete Run;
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
	// Freed memory first, so that a class that frees as much as it makes stays on the pages it has.
	void* Memory = nullptr;
	FRun* Run = Class.Partial;
	if (Run)
	{
		Memory = Run->FreeList;
		Run->FreeList = *static_cast<void**>(Memory);
		if (!Run->FreeList)
			UnlinkPartial(Class, Run);
	}
	else
	{
		Run = Class.Carving;
		if (!Run || size_t(Run->End - Run->Next) < Stride)
			Run = CarveRun(Class, Index);
		if (!Run)
			return nullptr;
		Memory = Run->Next;
		Run->Next += Stride;
	}
	++Run->Live;
	return Memory;
}

bool FObjectPool::Free(void* Memory)
{
	std::lock_guard Lock(Mutex);
	FChunk* Chunk = FindChunk(Memory);
	if (!Chunk)
		return false;
	FRun* Run = Chunk->PageRun[(uintptr_t(Memory) % ChunkSize) / PageSize];
	checkf(Run && Run->Live > 0, "freed memory the pool never handed out");
	// The run being carved stays, empty or not: a class that makes and frees one object at a time would otherwise
	// take and give back a run each time.
	if (--Run->Live == 0 && Run != Classes[Run->Class].Carving)
	{
		ReleaseRun(Run);
		return true;
	}
	*static_cast<void**>(Memory) = Run->FreeList;
	Run->FreeList = Memory;
	if (!Run->bPartial)
		LinkPartial(Classes[Run->Class], Run);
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

FObjectPool::FRun* FObjectPool::CarveRun(FSizeClass& Class, uint16 Index)
{
	// Runs start on varying cache lines: the first object of every size class on a page boundary would put their
	// busiest lines into the same few cache sets.
	const size_t Unit = std::clamp<size_t>(Class.Stride & (~Class.Stride + 1), 64, PageSize);
	const size_t Colour = (NextColour++ * 64) % PageSize / Unit * Unit;
	const size_t Least = RoundUp(Colour + Class.Stride, PageSize);
	const size_t Wanted =
	    std::max(Least, Class.RunBytes ? std::min(2 * Class.RunBytes, std::max(MaxRunBytes, Least)) : Least);
	size_t Bytes = 0;
	uint8* Begin = TakePages(Least, Wanted, Bytes);
	if (!Begin)
		return nullptr;
	FRun* Run = new FRun{Begin, Bytes / PageSize, Index};
	Run->Next = Begin + Colour;
	Run->End = Run->Next + (Bytes - Colour) / Class.Stride * Class.Stride;
	FChunk* Chunk = FindChunk(Begin);
	std::fill_n(Chunk->PageRun + (uintptr_t(Begin) % ChunkSize) / PageSize, Run->Pages, Run);
	Class.Carving = Run;
	Class.RunBytes = Wanted;
	return Run;
}

uint8* FObjectPool::TakePages(size_t Least, size_t Wanted, size_t& OutBytes)
{
	// The first stretch that holds a whole run, else the first that holds one object, else a new chunk.
	auto It = std::find_if(FreePages.begin(), FreePages.end(), [&](const auto& Free) { return Free.second >= Wanted; });
	if (It == FreePages.end())
		It = std::find_if(FreePages.begin(), FreePages.end(), [&](const auto& Free) { return Free.second >= Least; });
	if (It == FreePages.end())
	{
		uint8* Base = MapChunk();
		if (!Base)
			return nullptr;
		Chunks.emplace(uintptr_t(Base) / ChunkSize, new FChunk());
		It = FreePages.emplace(Base, ChunkSize).first;
	}
	uint8* Begin = It->first;
	OutBytes = std::min(Wanted, It->second);
	const size_t Rest = It->second - OutBytes;
	FreePages.erase(It);
	if (Rest)
		FreePages.emplace(Begin + OutBytes, Rest);
	return Begin;
}

void FObjectPool::ReleaseRun(FRun* Run)
{
	FSizeClass& Class = Classes[Run->Class];
	if (Run->bPartial)
		UnlinkPartial(Class, Run);
	uint8* Begin = Run->Begin;
	size_t Bytes = Run->Pages * PageSize;
	FChunk* Chunk = FindChunk(Begin);
	std::fill_n(Chunk->PageRun + (uintptr_t(Begin) % ChunkSize) / PageSize, Run->Pages, nullptr);
	delete Run;
	// Merged with free neighbours in the same chunk (a run never spans two).
	const auto SameChunk = [](const uint8* A, const uint8* B)
	{ return uintptr_t(A) / ChunkSize == uintptr_t(B) / ChunkSize; };
	if (auto After = FreePages.find(Begin + Bytes); After != FreePages.end() && SameChunk(Begin, After->first))
	{
		Bytes += After->second;
		FreePages.erase(After);
	}
	if (auto Before = FreePages.lower_bound(Begin); Before != FreePages.begin())
		if (--Before; Before->first + Before->second == Begin && SameChunk(Before->first, Begin))
		{
			Before->second += Bytes;
			return;
		}
	FreePages.emplace(Begin, Bytes);
}

void FObjectPool::LinkPartial(FSizeClass& Class, FRun* Run)
{
	Run->PrevPartial = nullptr;
	Run->NextPartial = Class.Partial;
	if (Class.Partial)
		Class.Partial->PrevPartial = Run;
	Class.Partial = Run;
	Run->bPartial = true;
}

void FObjectPool::UnlinkPartial(FSizeClass& Class, FRun* Run)
{
	if (Run->PrevPartial)
		Run->PrevPartial->NextPartial = Run->NextPartial;
	else
		Class.Partial = Run->NextPartial;
	if (Run->NextPartial)
		Run->NextPartial->PrevPartial = Run->PrevPartial;
	Run->PrevPartial = Run->NextPartial = nullptr;
	Run->bPartial = false;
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
