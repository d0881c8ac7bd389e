// How the state-machine runtime asks for lines ahead of reading them.
#pragma once

// Into the second-level cache, not the first: an update asks for dozens of lines of the instances ahead, and asked
// into the first level (whose few miss buffers they then hold) they left a busy update among 10,000 instances 15 to
// 30% slower. From the second level a line comes in a few cycles.
[[gnu::always_inline]] inline void SMPrefetch(const void* Line)
{
	__builtin_prefetch(Line, 0, 2);
}
// For a line about to be written.
[[gnu::always_inline]] inline void SMPrefetchForWrite(const void* Line)
{
	__builtin_prefetch(Line, 1, 2);
}
