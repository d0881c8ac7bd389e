/*
 * Replaces global new and delete so that the largest request made through them is kept while a
 * probe is alive. The record is shared by the whole process, and constructing a probe resets it.
 */
#include "Testing/AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> GProbing{false};
std::atomic<size_t> GLargest{0};

void Note(size_t Size)
{
	if (GProbing.load(std::memory_order_relaxed))
	{
		size_t Seen = GLargest.load(std::memory_order_relaxed);
		// A failed exchange reloads Seen, so the loop ends once another thread has stored a size
		// at least as large.
		while (Size > Seen && !GLargest.compare_exchange_weak(Seen, Size, std::memory_order_relaxed))
		{
		}
	}
}
} // namespace

// Every form that the plain deletes below free: the sanitizers flag memory from their own new freed by free().
void* operator new(size_t Size)
{
	Note(Size);
	// malloc(0) may return null, which would look like failure here.
	if (void* P = std::malloc(Size ? Size : 1))
		return P;
	std::abort();
}

void* operator new(size_t Size, const std::nothrow_t&) noexcept
{
	Note(Size);
	return std::malloc(Size ? Size : 1);
}

void operator delete(void* P, const std::nothrow_t&) noexcept
{
	std::free(P);
}

void operator delete(void* P) noexcept
{
	std::free(P);
}

void operator delete(void* P, size_t) noexcept
{
	std::free(P);
}

FAllocationProbe::FAllocationProbe()
{
	GLargest = 0;
	GProbing = true;
}

FAllocationProbe::~FAllocationProbe()
{
	GProbing = false;
}

size_t FAllocationProbe::LargestAllocation() const
{
	return GLargest.load();
}
