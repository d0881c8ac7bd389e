// The comparison ring written with Boost.MSM, kept in its own translation unit: the library's back end only
// compiles as C++17 with this compiler, and it is built as its users ship it (NDEBUG), so the benchmark reaches it
// through these plain functions. Its guards read the flags in BenchRingFlags.h.
#pragma once

namespace BenchMsm
{
struct FMachine;
FMachine* Create();
// One tick event.
void Tick(FMachine* Machine);
int CurrentState(const FMachine* Machine);
void Destroy(FMachine* Machine);
} // namespace BenchMsm
