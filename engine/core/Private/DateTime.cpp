/*
 * Converts between calendar fields, text and ticks of 100 nanoseconds counted from 0001-01-01, and
 * supplies the current time through a replaceable clock. FDateTime::UtcNow and Now ask the clock
 * installed with SetCurrent, or a built-in one if there is none. A clock reads system time or, in
 * its Fixed and Stepping modes, a stored tick count. Setters share a mutex, while readers use only
 * atomics: the tick values are stored before the mode is released, so a reader that sees the new
 * mode also sees its values.
 */
#include "Core/DateTime.h"
#include "Core/Archive.h"
#include "Core/DateTimeClock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace
{
constexpr int64 TicksPerDay = 864'000'000'000;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64 DaysToUnixEpoch = 719'162;

int64 SystemUtcTicks()
{
	using namespace std::chrono;
	const int64 SinceEpoch =
	    duration_cast<duration<int64, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch()).count();
	return FDateTime::UnixEpoch().GetTicks() + SinceEpoch;
}

int64 SystemLocalOffsetTicks()
{
	const std::time_t Now = std::time(nullptr);
	std::tm Local{};
	if (!localtime_r(&Now, &Local))
		return 0;
	// The offset is in seconds east of UTC, so one hour, 3600, becomes 36000000000 ticks.
	return int64(Local.tm_gmtoff) * ETimespan_TicksPerSecond;
}

FDateTimeClock& SystemClock()
{
	static FDateTimeClock Clock;
	return Clock;
}

std::atomic<FDateTimeClock*> CurrentClock{nullptr};
} // namespace

FTimespan FTimespan::FromSeconds(double Seconds)
{
	// Rounds to the nearest tick with halves going up: 2.5 ticks give 3 and -2.5 give -2.
	const double Scaled = std::floor(Seconds * double(ETimespan_TicksPerSecond) + 0.5);
	if (std::isnan(Scaled))
		return FTimespan();
	// 2^63 is exactly representable; anything at or beyond it saturates.
	if (Scaled >= 9223372036854775808.0)
		return FTimespan(std::numeric_limits<int64>::max());
	if (Scaled < -9223372036854775808.0)
		return FTimespan(std::numeric_limits<int64>::min());
	return FTimespan(int64(Scaled));
}

FArchive& operator<<(FArchive& Ar, FTimespan& Value)
{
	return Ar << Value.Ticks;
}

FDateTime::FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour, int32 Minute, int32 Second, int32 Millisecond)
{
	using namespace std::chrono;
	const int64 Days = sys_days(year(Year) / month(unsigned(Month)) / day(unsigned(Day))).time_since_epoch().count();
	// 1970-01-01 has Days 0 and lands on day 719162, which makes 0001-01-01 tick 0. Hour is
	// widened first so the products are computed in 64 bits.
	Ticks = (Days + DaysToUnixEpoch) * TicksPerDay +
	        ((int64(Hour) * 60 + Minute) * 60 + Second) * ETimespan_TicksPerSecond + int64(Millisecond) * 10'000;
}

FDateTime FDateTime::UtcNow()
{
	return FDateTimeClock::GetCurrent().UtcNow();
}

FDateTime FDateTime::Now()
{
	return FDateTimeClock::GetCurrent().Now();
}

FString FDateTime::ToString() const
{
	using namespace std::chrono;
	// Floor division so times before a day boundary stay on their own day.
	int64 Days = Ticks / TicksPerDay;
	int64 InDay = Ticks % TicksPerDay;
	// For Ticks of -1 the remainder is -1, which becomes the last tick of a day, and Days goes
	// from 0 to -1.
	if (InDay < 0)
	{
		InDay += TicksPerDay;
		--Days;
	}
	const year_month_day Date{sys_days(days(Days - DaysToUnixEpoch))};
	const int64 Seconds = InDay / ETimespan_TicksPerSecond;
	return FString::Printf("%04d.%02u.%02u-%02d.%02d.%02d", int(Date.year()), unsigned(Date.month()),
	                       unsigned(Date.day()), int(Seconds / 3600), int(Seconds / 60 % 60), int(Seconds % 60));
}

FArchive& operator<<(FArchive& Ar, FDateTime& Value)
{
	return Ar << Value.Ticks;
}

void FDateTimeClock::SetSystem()
{
	std::lock_guard Lock(Mutex);
	Mode.store(EMode::System, std::memory_order_release);
}

void FDateTimeClock::SetFixed(FDateTime Value)
{
	std::lock_guard Lock(Mutex);
	Ticks.store(Value.GetTicks(), std::memory_order_relaxed);
	Mode.store(EMode::Fixed, std::memory_order_release);
}

void FDateTimeClock::SetStepping(FDateTime Start, FTimespan Step)
{
	std::lock_guard Lock(Mutex);
	Ticks.store(Start.GetTicks(), std::memory_order_relaxed);
	StepTicks.store(Step.GetTicks(), std::memory_order_relaxed);
	Mode.store(EMode::Stepping, std::memory_order_release);
}

void FDateTimeClock::Advance(FTimespan Span)
{
	std::lock_guard Lock(Mutex);
	// Moves the next reading in Fixed and Stepping modes. System mode does not read Ticks, and the
	// next SetFixed or SetStepping overwrites them.
	Ticks.fetch_add(Span.GetTicks(), std::memory_order_acq_rel);
}

void FDateTimeClock::SetLocalOffset(FTimespan Offset)
{
	std::lock_guard Lock(Mutex);
	LocalOffsetTicks.store(Offset.GetTicks(), std::memory_order_release);
}

FDateTimeClock::EMode FDateTimeClock::GetMode() const
{
	return Mode.load(std::memory_order_acquire);
}

FDateTime FDateTimeClock::UtcNow()
{
	switch (Mode.load(std::memory_order_acquire))
	{
	case EMode::System:
		return FDateTime(SystemUtcTicks());
	case EMode::Fixed:
		return FDateTime(Ticks.load(std::memory_order_acquire));
	// The value before the addition is returned, so a start of 100 with a step of 10 reads 100,
	// 110, 120.
	case EMode::Stepping:
		break;
	}
	// One atomic step: two readers never get the same value.
	return FDateTime(Ticks.fetch_add(StepTicks.load(std::memory_order_acquire), std::memory_order_acq_rel));
}

FDateTime FDateTimeClock::Now()
{
	// The stored offset counts only outside System mode. In Stepping mode this call uses up a
	// step, just like UtcNow.
	const int64 Offset = Mode.load(std::memory_order_acquire) == EMode::System
	                         ? SystemLocalOffsetTicks()
	                         : LocalOffsetTicks.load(std::memory_order_acquire);
	return UtcNow() + FTimespan(Offset);
}

FDateTimeClock& FDateTimeClock::GetCurrent()
{
	FDateTimeClock* Clock = CurrentClock.load(std::memory_order_acquire);
	return Clock ? *Clock : SystemClock();
}

FDateTimeClock* FDateTimeClock::SetCurrent(FDateTimeClock* Clock)
{
	// Only the pointer is kept, so the caller must keep the clock alive while it is installed.
	// Null selects the built-in clock, and passing Previous back restores the earlier state.
	FDateTimeClock* Previous = CurrentClock.exchange(Clock, std::memory_order_acq_rel);
	return Previous;
}
