// Records the largest single heap allocation made while a probe is alive, to prove damaged counts allocate
// nothing large.
#pragma once

#include <cstddef>

class FAllocationProbe
{
public:
	FAllocationProbe();
	~FAllocationProbe();
	size_t LargestAllocation() const;
};
