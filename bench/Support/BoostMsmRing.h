// The comparison ring written with Boost.MSM, kept in its own translation unit: the library's back end only
// compiles as C++17 with this compiler, so the benchmark reaches it through these plain functions.
#pragma once

namespace BenchMsm
{
// The guards read these; "go" moves to the next state, "never" guards the two other transitions.
extern volatile bool GGo;
extern volatile bool GNever;

struct FMachine;
FMachine* Create();
// One tick event.
void Tick(FMachine* Machine);
int CurrentState(const FMachine* Machine);
void Destroy(FMachine* Machine);
} // namespace BenchMsm
