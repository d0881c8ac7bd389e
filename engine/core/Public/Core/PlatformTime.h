// FPlatformTime: a monotonic seconds counter for throttles and timing. Tests can take it over and move it by hand.
#pragma once

#include "Core/CoreTypes.h"

struct FPlatformTime
{
	// Seconds since an arbitrary start; never decreases unless a test sets it back.
	static double Seconds();

	// From now on Seconds() answers Value until the test sets, advances or releases it.
	static void SetSecondsForTesting(double Value);
	static void AdvanceSecondsForTesting(double Delta);
	// Back to the real monotonic counter.
	static void ResetSecondsForTesting();
};
