#pragma once

#include "Core/CoreTypes.h"

// Seeded and repeated suites run fewer rounds under the sanitisers, which are many times slower, so that CI stays
// well inside its time; they still run every kind of round.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool bTestsUnderSanitizer = true;
#else
inline constexpr bool bTestsUnderSanitizer = false;
#endif

constexpr int32 RoundsForBuild(int32 Full, int32 UnderSanitizer)
{
	return bTestsUnderSanitizer ? UnderSanitizer : Full;
}
