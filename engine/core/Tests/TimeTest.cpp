/*
 * Checks time values and their sources: tick arithmetic, text and serialization of spans and
 * dates, the modes of FDateTimeClock, and the test override of FPlatformTime. One tick is 100
 * nanoseconds, so 10,000,000 make a second. Most clock tests use their own FDateTimeClock object,
 * while the scoped clock and the FPlatformTime override change process-wide state and have to be
 * undone before the test ends.
 */
#include "TestArchive.h"

#include "Core/DateTime.h"
#include "Core/DateTimeClock.h"
#include "Core/PlatformTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

TEST(TimespanTest, FromSecondsRoundsHalfUp)
{
	// The rule is floor(Seconds * 10,000,000 + 0.5). Thus 0.00000005 s is 0.5 tick and gives
	// floor(1.0) = 1, while -0.00000006 s gives floor(-0.1) = -1. NaN becomes 0, and values out of
	// range saturate at the int64 limits.
	const std::pair<double, int64> Cases[] = {
	    {0.0, 0},          {1.0, 10'000'000},         {1.5, 15'000'000}, {0.00000005, 1}, // exactly half a tick rounds
	                                                                                      // up
	    {0.00000004, 0},   {-0.00000005, 0},                                              // floor(-0.5 + 0.5) = 0
	    {-0.00000006, -1}, {12.3456789, 123'456'789}, {std::nan(""), 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
	};
	for (auto [Seconds, Ticks] : Cases)
		EXPECT_EQ(FTimespan::FromSeconds(Seconds).GetTicks(), Ticks) << Seconds;
	EXPECT_DOUBLE_EQ(FTimespan(25'000'000).GetTotalSeconds(), 2.5);
	EXPECT_LT(FTimespan(-1), FTimespan());
	EXPECT_EQ(FTimespan(3) + FTimespan(4) - FTimespan(2), FTimespan(5));
}

TEST(DateTimeTest, ValuesArithmeticAndText)
{
	EXPECT_EQ(FDateTime().GetTicks(), 0);
	EXPECT_EQ(FDateTime::MinValue(), FDateTime());
	EXPECT_EQ(FDateTime(1970, 1, 1), FDateTime::UnixEpoch());
	// A millisecond holds 10,000 ticks, so adding 9,999 to the last millisecond reaches the very
	// last tick of year 9999.
	EXPECT_EQ(FDateTime(9999, 12, 31, 23, 59, 59, 999) + FTimespan(9999), FDateTime::MaxValue());

	const FDateTime A(2024, 2, 29, 13, 5, 9, 250);
	const FDateTime B = A + FTimespan::FromSeconds(90.0);
	EXPECT_EQ((B - A).GetTotalSeconds(), 90.0);
	EXPECT_EQ((A - B).GetTicks(), -900'000'000);
	EXPECT_LT(A, B);
	EXPECT_EQ(B - FTimespan::FromSeconds(90.0), A);

	// Text stops at whole seconds and cuts off the fraction: the 250 ms of A vanish and MaxValue
	// does not round up. One tick before 1 March 2000 is still 29 February, as 2000 is a leap
	// year.
	const std::pair<FDateTime, const char*> Texts[] = {
	    {A, "2024.02.29-13.05.09"},
	    {FDateTime(), "0001.01.01-00.00.00"},
	    {FDateTime::MaxValue(), "9999.12.31-23.59.59"},
	    {FDateTime(2000, 3, 1) - FTimespan(1), "2000.02.29-23.59.59"},
	};
	for (const auto& [Value, Text] : Texts)
		EXPECT_STREQ(*Value.ToString(), Text);

	int64 Size = 0;
	EXPECT_EQ(RoundTrip(A, FPackageFileVersion::Current().FileVersionUE5, &Size), A);
	// A date is stored as its bare 64-bit tick count.
	EXPECT_EQ(Size, 8);
	EXPECT_EQ(RoundTrip(FTimespan(-42)), FTimespan(-42));
}

TEST(DateTimeClockTest, SystemClockIsWallTimeWithTickResolution)
{
	FDateTimeClock Clock;
	EXPECT_EQ(Clock.GetMode(), FDateTimeClock::EMode::System);
	const FDateTime Now = Clock.UtcNow();
	EXPECT_GT(Now, FDateTime(2020, 1, 1));
	EXPECT_LT(Now, FDateTime(2200, 1, 1));
	// The local offset is the machine's time zone, within a day.
	EXPECT_LT(std::abs((Clock.Now() - Clock.UtcNow()).GetTotalSeconds()), 86400.0);
	// Resolution finer than a millisecond: some reads land off the millisecond grid.
	bool bSubMillisecond = false;
	// One read can fall on a whole millisecond by chance, so up to 1000 are tried and the first
	// one off the grid ends the loop.
	for (int32 I = 0; I < 1000 && !bSubMillisecond; ++I)
		bSubMillisecond = Clock.UtcNow().GetTicks() % 10'000 != 0;
	EXPECT_TRUE(bSubMillisecond);
}

TEST(DateTimeClockTest, FixedSteppingAndSetModes)
{
	FDateTimeClock Clock;
	const FDateTime T0(2030, 6, 1, 12, 0, 0);

	Clock.SetFixed(T0);
	EXPECT_EQ(Clock.UtcNow(), T0);
	EXPECT_EQ(Clock.UtcNow(), T0);
	Clock.SetFixed(T0 - FTimespan::FromSeconds(5)); // back in time
	EXPECT_EQ(Clock.UtcNow(), T0 - FTimespan::FromSeconds(5));
	// Advance moves the fixed time itself and accepts negative spans: T0 - 5 s becomes T0 - 6 s.
	Clock.Advance(FTimespan::FromSeconds(-1));
	EXPECT_EQ(Clock.UtcNow(), T0 - FTimespan::FromSeconds(6));

	// A stepping clock returns its present value and then moves on, so the first read is the start
	// time itself.
	Clock.SetStepping(T0, FTimespan(10));
	EXPECT_EQ(Clock.UtcNow(), T0);
	EXPECT_EQ(Clock.UtcNow(), T0 + FTimespan(10));
	EXPECT_EQ(Clock.UtcNow(), T0 + FTimespan(20));

	Clock.SetFixed(T0);
	EXPECT_EQ(Clock.Now(), T0); // no offset unless set
	Clock.SetLocalOffset(FTimespan::FromSeconds(3600));
	EXPECT_EQ(Clock.Now(), T0 + FTimespan::FromSeconds(3600));

	Clock.SetSystem();
	EXPECT_GT(Clock.UtcNow(), T0 - FTimespan::FromSeconds(86400.0 * 365 * 20));
}

TEST(DateTimeClockTest, CurrentClockIsReplaceableAndPeersKeepTheirOwn)
{
	FDateTimeClock Server, Client;
	Server.SetFixed(FDateTime(1000));
	Client.SetFixed(FDateTime(2000));
	{
		// Each scope makes its clock the current one and puts the previous one back on exit, so
		// scopes must nest. Reading Client directly is not affected by which clock is current.
		FScopedDateTimeClock Scope(Server);
		EXPECT_EQ(FDateTime::UtcNow(), FDateTime(1000));
		EXPECT_EQ(FDateTime::Now(), FDateTime(1000));
		EXPECT_EQ(Client.UtcNow(), FDateTime(2000));
		{
			FScopedDateTimeClock Inner(Client);
			EXPECT_EQ(FDateTime::UtcNow(), FDateTime(2000));
		}
		EXPECT_EQ(FDateTime::UtcNow(), FDateTime(1000));
	}
	EXPECT_EQ(FDateTimeClock::GetCurrent().GetMode(), FDateTimeClock::EMode::System);
}

// Four threads take 500 stamps each from one clock that starts at 0 and steps by 1. A set of 2000
// values shows that no stamp was given twice, and a highest value of 1999 shows that none was
// skipped.
TEST(DateTimeClockTest, SteppingClockGivesDistinctStampsAcrossThreads)
{
	FDateTimeClock Clock;
	Clock.SetStepping(FDateTime(0), FTimespan(1));
	constexpr int32 PerThread = 500;
	TArray<int64> Stamps[4];
	{
		std::vector<std::jthread> Threads;
		for (TArray<int64>& Out : Stamps)
			Threads.emplace_back(
			    [&Clock, &Out]
			    {
				    for (int32 I = 0; I < PerThread; ++I)
					    Out.Add(Clock.UtcNow().GetTicks());
			    });
	}
	std::set<int64> All;
	for (const TArray<int64>& Out : Stamps)
		All.insert(Out.begin(), Out.end());
	EXPECT_EQ(All.size(), size_t(4 * PerThread));
	EXPECT_EQ(*All.rbegin(), 4 * PerThread - 1);
}

TEST(PlatformTimeTest, MonotonicAndInjectable)
{
	const double A = FPlatformTime::Seconds();
	const double B = FPlatformTime::Seconds();
	EXPECT_LE(A, B);

	FPlatformTime::SetSecondsForTesting(100.0);
	EXPECT_EQ(FPlatformTime::Seconds(), 100.0);
	FPlatformTime::AdvanceSecondsForTesting(0.1);
	EXPECT_DOUBLE_EQ(FPlatformTime::Seconds(), 100.1);
	// The injected time is static state, so it must be reset or later tests would read it too.
	FPlatformTime::ResetSecondsForTesting();
	EXPECT_GE(FPlatformTime::Seconds(), B);

	// Advancing without a set starts from the real time.
	FPlatformTime::AdvanceSecondsForTesting(1000.0);
	EXPECT_GE(FPlatformTime::Seconds(), B + 1000.0);
	FPlatformTime::ResetSecondsForTesting();
}
