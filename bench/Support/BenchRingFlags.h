// The two flags every version of the comparison ring reads: "go" moves to the next state, "never" guards the two
// other transitions. Defined in a translation unit of their own and read through volatile, so no version can fold
// its guards away.
#pragma once

namespace BenchRing
{
extern volatile bool GGo;
extern volatile bool GNever;
} // namespace BenchRing
