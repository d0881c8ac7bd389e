/*
 * Drives a hand-stepped FTSTicker and counts callback calls to pin down its contract. Time moves
 * only by the delta given to Tick, so each expected count follows from the deltas before it. The
 * tests cover the return value that keeps or drops a callback, removal by handle, delays, changes
 * made in mid-tick, weak owners and removal from a second thread. Each test builds its own ticker
 * and shares no state with the others.
 */
#include "Containers/Ticker.h"
#include "HAL/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
TEST(TickerTest, AddRemoveAndFalseRemoves)
{
	FTSTicker Ticker;
	int32 Kept = 0, Once = 0, Removed = 0;
	float LastDelta = 0.0f;
	FTSTicker::FDelegateHandle KeptHandle = Ticker.AddTicker(
	    [&](float Dt)
	    {
		    ++Kept;
		    LastDelta = Dt;
		    return true;
	    });
	// The comma expression counts the call and then yields false, which drops the callback after
	// its first run.
	Ticker.AddTicker([&](float) { return ++Once, false; });
	FTSTicker::FDelegateHandle RemovedHandle = Ticker.AddTicker([&](float) { return ++Removed, true; });
	EXPECT_TRUE(KeptHandle.IsValid());
	EXPECT_FALSE(FTSTicker::FDelegateHandle().IsValid());

	Ticker.Tick(0.5f);
	Ticker.RemoveTicker(RemovedHandle);
	Ticker.RemoveTicker(RemovedHandle); // twice is harmless
	Ticker.Tick(0.25f);
	EXPECT_EQ(Kept, 2);
	EXPECT_FLOAT_EQ(LastDelta, 0.25f);
	EXPECT_EQ(Once, 1);
	EXPECT_EQ(Removed, 1);
	EXPECT_EQ(Ticker.GetNumTickers(), 1);
}

TEST(TickerTest, DelayAndChangesDuringTheTick)
{
	FTSTicker Ticker;
	int32 Delayed = 0, AddedLater = 0, SelfRemoved = 0;
	Ticker.AddTicker([&](float) { return ++Delayed, true; }, 1.0f);
	FTSTicker::FDelegateHandle Self;
	// Self is captured by reference because the handle exists only once AddTicker has returned; a
	// copy would still be the empty handle.
	Self = Ticker.AddTicker(
	    [&](float)
	    {
		    ++SelfRemoved;
		    Ticker.RemoveTicker(Self); // from inside its own call: must not wait for itself
		    Ticker.AddTicker([&](float) { return ++AddedLater, true; });
		    return true;
	    });
	// Ticker time runs 0.6, 1.2, 1.8, 2.4, so the callback with a delay of 1.0 is called on the
	// second and fourth ticks.
	Ticker.Tick(0.6f);
	EXPECT_EQ(AddedLater, 0) << "added during a tick, runs from the next";
	EXPECT_EQ(Delayed, 0);
	Ticker.Tick(0.6f);
	EXPECT_EQ(Delayed, 1);
	EXPECT_EQ(AddedLater, 1);
	Ticker.Tick(0.6f);
	EXPECT_EQ(Delayed, 1) << "next call one delay after the last";
	Ticker.Tick(0.6f);
	EXPECT_EQ(Delayed, 2);
	EXPECT_EQ(SelfRemoved, 1);
}

TEST(TickerTest, WeakOwnerGoneRemovesTheTicker)
{
	FTSTicker Ticker;
	auto Owner = std::make_shared<int32>(0);
	Ticker.AddTicker(std::weak_ptr<const void>(Owner), [Raw = Owner.get()](float) { return ++*Raw, true; });
	Ticker.Tick(0.1f);
	EXPECT_EQ(*Owner, 1);
	Owner.reset();
	Ticker.Tick(0.1f); // would write through a dangling pointer if called
	EXPECT_EQ(Ticker.GetNumTickers(), 0);
}

TEST(TickerTest, RemoveFromAnotherThreadWaitsForARunningCallback)
{
	FTSTicker Ticker;
	FEvent Entered, MayLeave;
	std::atomic<int32> Calls{0};
	std::atomic<bool> bInside{false};
	FTSTicker::FDelegateHandle Handle = Ticker.AddTicker(
	    [&](float)
	    {
		    bInside = true;
		    ++Calls;
		    Entered.Trigger();
		    MayLeave.Wait();
		    bInside = false;
		    return true;
	    });
	std::atomic<bool> bSawInside{true};
	std::thread Remover(
	    [&]
	    {
		    Entered.Wait();
		    // The callback must be let go before RemoveTicker is called: that call waits for the
		    // callback, which itself waits on MayLeave, so the reverse order would deadlock.
		    MayLeave.Trigger();
		    Ticker.RemoveTicker(Handle);
		    // Read after RemoveTicker returns, so false shows that the callback had already
		    // finished.
		    bSawInside = bInside.load();
	    });
	Ticker.Tick(0.1f);
	Remover.join();
	EXPECT_FALSE(bSawInside);
	Ticker.Tick(0.1f);
	EXPECT_EQ(Calls, 1);
}
} // namespace
