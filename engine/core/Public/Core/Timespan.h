// FTimespan: a signed duration in 100 ns ticks.
#pragma once

#include "Core/CoreTypes.h"

#include <compare>

// Wraps an int64 tick count, so sums, differences and comparisons are exact integer operations;
// floating point enters at the conversions to and from seconds.
class FArchive;

inline constexpr int64 ETimespan_TicksPerSecond = 10'000'000;

struct FTimespan
{
	constexpr FTimespan() = default;
	constexpr explicit FTimespan(int64 InTicks) : Ticks(InTicks) {}

	// Rounds to the nearest tick (halves up); NaN gives zero and out-of-range values saturate.
	static FTimespan FromSeconds(double Seconds);
	static constexpr FTimespan Zero() { return FTimespan(); }

	constexpr int64 GetTicks() const { return Ticks; }
	// 25,000,000 ticks give 2.5.
	constexpr double GetTotalSeconds() const { return double(Ticks) / double(ETimespan_TicksPerSecond); }

	// Plain int64 arithmetic here and in the operators below: the result must fit, as signed
	// overflow is undefined.
	constexpr FTimespan operator+(FTimespan Other) const { return FTimespan(Ticks + Other.Ticks); }
	constexpr FTimespan operator-(FTimespan Other) const { return FTimespan(Ticks - Other.Ticks); }
	constexpr FTimespan operator-() const { return FTimespan(-Ticks); }
	constexpr FTimespan& operator+=(FTimespan Other)
	{
		Ticks += Other.Ticks;
		return *this;
	}
	constexpr FTimespan& operator-=(FTimespan Other)
	{
		Ticks -= Other.Ticks;
		return *this;
	}
	// Defaulting this also supplies ==, both comparing Ticks.
	friend constexpr auto operator<=>(const FTimespan&, const FTimespan&) = default;

	friend FArchive& operator<<(FArchive& Ar, FTimespan& Value);

private:
	int64 Ticks = 0;
};

inline uint32 GetTypeHash(FTimespan Value)
{
	// Folds the high half into the low: 2^32 + 5 ticks hash to 5 ^ 1 = 4.
	const uint64 T = uint64(Value.GetTicks());
	return uint32(T) ^ uint32(T >> 32);
}
