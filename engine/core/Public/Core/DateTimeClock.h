// FDateTimeClock: where FDateTime::UtcNow and Now come from. The system clock by default; tests can fix it, step it
// or set it (backwards too). Each network peer can hold its own; the process has one current clock.
#pragma once

#include "Core/DateTime.h"

#include <atomic>
#include <mutex>

class FDateTimeClock
{
public:
	enum class EMode : uint8
	{
		System,   // wall clock, 100 ns resolution
		Fixed,    // the same value on every read until the test sets another
		Stepping, // each read returns the current value, then moves it on by the step
	};

	// A system clock.
	FDateTimeClock() = default;
	FDateTimeClock(const FDateTimeClock&) = delete;
	FDateTimeClock& operator=(const FDateTimeClock&) = delete;

	void SetSystem();
	// Fixed mode at Value; calling it again sets another value, earlier ones included.
	void SetFixed(FDateTime Value);
	// Stepping mode: reads give Start, Start + Step, Start + 2 Step, ...
	void SetStepping(FDateTime Start, FTimespan Step);
	// Moves a fixed or stepping clock; negative spans go back. No effect on the system clock.
	void Advance(FTimespan Span);
	// Local time = UTC + this offset on fixed and stepping clocks (zero unless set); the system clock uses the
	// machine's time zone.
	void SetLocalOffset(FTimespan Offset);

	EMode GetMode() const;
	FDateTime UtcNow();
	FDateTime Now();

	// The clock FDateTime::UtcNow and Now read. Never null.
	static FDateTimeClock& GetCurrent();
	// Makes Clock the current one (null restores the built-in system clock) and returns the previous one. The caller
	// keeps Clock alive while it is current.
	static FDateTimeClock* SetCurrent(FDateTimeClock* Clock);

private:
	// Reads take no lock (they run on every state change of the game thread); the setters keep the mutex so their
	// several fields change together, the mode last.
	std::mutex Mutex;
	std::atomic<EMode> Mode{EMode::System};
	std::atomic<int64> Ticks{0};
	std::atomic<int64> StepTicks{0};
	std::atomic<int64> LocalOffsetTicks{0};
};

// Makes a clock current for a scope and restores the previous one after.
class FScopedDateTimeClock
{
public:
	explicit FScopedDateTimeClock(FDateTimeClock& Clock) : Previous(FDateTimeClock::SetCurrent(&Clock)) {}
	~FScopedDateTimeClock() { FDateTimeClock::SetCurrent(Previous); }
	FScopedDateTimeClock(const FScopedDateTimeClock&) = delete;
	FScopedDateTimeClock& operator=(const FScopedDateTimeClock&) = delete;

private:
	FDateTimeClock* Previous;
};
