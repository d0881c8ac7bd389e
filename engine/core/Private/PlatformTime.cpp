/*
 * Reports seconds from the steady clock, or a fixed override once one is set, until it is reset.
 */
#include "Core/PlatformTime.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<bool> bOverridden{false};
std::atomic<double> OverrideSeconds{0.0};
} // namespace

double FPlatformTime::Seconds()
{
	if (bOverridden.load(std::memory_order_acquire))
		return OverrideSeconds.load(std::memory_order_relaxed);
	using namespace std::chrono;
	return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void FPlatformTime::SetSecondsForTesting(double Value)
{
	// Stored before the flag, so a reader that sees the flag also sees a value.
	OverrideSeconds.store(Value, std::memory_order_relaxed);
	bOverridden.store(true, std::memory_order_release);
}

void FPlatformTime::AdvanceSecondsForTesting(double Delta)
{
	// The first advance starts from the real clock.
	if (!bOverridden.load(std::memory_order_acquire))
		SetSecondsForTesting(Seconds());
	OverrideSeconds.fetch_add(Delta, std::memory_order_relaxed);
}

void FPlatformTime::ResetSecondsForTesting()
{
	bOverridden.store(false, std::memory_order_release);
}
