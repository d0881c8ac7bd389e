// How the state-machine runtime asks for lines ahead of reading them.
#pragma once

// Into the second-level cache, not the first: an update asks for dozens of lines of the instances ahead, and each
// one asked into the first level holds one of its few miss buffers until the line arrives, which the update
// running meanwhile then waits for. From the second level a line comes in a few cycles.
[[gnu::always_inline]] inline void SMPrefetch(const void* Line)
{
	__builtin_prefetch(Line, 0, 2);
}
// For a line about to be written.
[[gnu::always_inline]] inline void SMPrefetchForWrite(const void* Line)
{
	__builtin_prefetch(Line, 1, 2);
}
