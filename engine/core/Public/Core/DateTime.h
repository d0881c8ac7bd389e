// FDateTime: a point in time in 100 ns ticks since 0001-01-01 00:00:00. "Now" comes from the current FDateTimeClock.
#pragma once

#include "Core/String.h"
#include "Core/Timespan.h"

struct FDateTime
{
	constexpr FDateTime() = default;
	constexpr explicit FDateTime(int64 InTicks) : Ticks(InTicks) {}
	// A calendar date and time; fields are not range-checked beyond what the calendar conversion accepts.
	FDateTime(int32 Year, int32 Month, int32 Day, int32 Hour = 0, int32 Minute = 0, int32 Second = 0,
	          int32 Millisecond = 0);

	// Read the process's current clock; a peer with its own clock asks that clock instead.
	static FDateTime UtcNow();
	static FDateTime Now();
	static constexpr FDateTime MinValue() { return FDateTime(0); }
	// 9999-12-31 23:59:59.9999999
	static constexpr FDateTime MaxValue() { return FDateTime(3'155'378'975'999'999'999); }
	// 1970-01-01 00:00:00
	static constexpr FDateTime UnixEpoch() { return FDateTime(621'355'968'000'000'000); }

	constexpr int64 GetTicks() const { return Ticks; }
	// "yyyy.mm.dd-hh.mm.ss", the form log lines and file names use.
	FString ToString() const;

	constexpr FTimespan operator-(const FDateTime& Other) const { return FTimespan(Ticks - Other.Ticks); }
	constexpr FDateTime operator+(FTimespan Span) const { return FDateTime(Ticks + Span.GetTicks()); }
	constexpr FDateTime operator-(FTimespan Span) const { return FDateTime(Ticks - Span.GetTicks()); }
	constexpr FDateTime& operator+=(FTimespan Span)
	{
		Ticks += Span.GetTicks();
		return *this;
	}
	constexpr FDateTime& operator-=(FTimespan Span)
	{
		Ticks -= Span.GetTicks();
		return *this;
	}
	friend constexpr auto operator<=>(const FDateTime&, const FDateTime&) = default;

	friend FArchive& operator<<(FArchive& Ar, FDateTime& Value);

private:
	int64 Ticks = 0;
};

inline uint32 GetTypeHash(FDateTime Value)
{
	const uint64 T = uint64(Value.GetTicks());
	return uint32(T) ^ uint32(T >> 32);
}
