// The comparison ring written with Boost.Statechart, in its own translation unit so that it is built as its users
// ship it (NDEBUG) while the benchmark's own code keeps the project's build. Its reactions read the flags in
// BenchRingFlags.h.
#pragma once

namespace BenchStatechart
{
struct FMachine;
FMachine* Create();
// One tick event.
void Tick(FMachine* Machine);
void Destroy(FMachine* Machine);
} // namespace BenchStatechart
