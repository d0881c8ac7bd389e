/*
 * Drives a timer manager by hand and checks when callbacks run, through call counts or a string
 * that the callbacks append to. The deltas given to Tick are the only time that passes, so expiry
 * times can be worked out exactly. The fixture gives each test its own manager and trace, and
 * hands out rooted probe objects for the tests that bind timers to an object. A test lets a probe
 * be collected by unrooting it, and the fixture unroots whatever is still there at the end.
 */
#include "TimerManager.h"

#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <string>

class UTimerProbe : public UObject
{
	DECLARE_CLASS(UTimerProbe, UObject)
	void Fire() { ++Count; }
	int32 Count = 0;
};
IMPLEMENT_CLASS(UTimerProbe, FrameworkTests)

namespace
{
class FTimerTest : public ::testing::Test
{
protected:
	// The root reference keeps the probe through CollectGarbage until somebody removes it. Rooted
	// holds the probe weakly, so the fixture's destructor can tell which ones are already gone.
	UTimerProbe* NewProbe()
	{
		UTimerProbe* Probe = NewObject<UTimerProbe>(GetTransientPackage());
		Probe->AddToRoot();
		Rooted.push_back(Probe);
		return Probe;
	}
	~FTimerTest() override
	{
		// Some probes are collected by the test itself.
		for (const FWeakObjectPtr& Object : Rooted)
			if (UObject* Live = Object.GetEvenIfUnreachable())
				Live->RemoveFromRoot();
	}
	FTimerManager Timers;
	std::string Trace;
	std::vector<FWeakObjectPtr> Rooted;
};

TEST_F(FTimerTest, NextTickTimersRunInTheFollowingTickInOrder)
{
	Timers.SetTimerForNextTick([this] {
		Trace += "a";
		// Set inside a next-tick callback: waits for the tick after.
		Timers.SetTimerForNextTick([this] { Trace += "c"; });
	});
	Timers.SetTimerForNextTick([this] { Trace += "b"; });
	EXPECT_EQ(Trace, "");
	// Both waiting callbacks run here; the one that "a" adds has to wait, or the trace would read
	// "abc" already.
	Timers.Tick(0.016f);
	EXPECT_EQ(Trace, "ab");
	Timers.Tick(0.016f);
	EXPECT_EQ(Trace, "abc");
	// A further tick shows that "c" ran once and was not queued again.
	Timers.Tick(0.016f);
	EXPECT_EQ(Trace, "abc");
	EXPECT_EQ(Timers.GetNumTimers(), 0);
}

TEST_F(FTimerTest, TimerSetDuringTickNeverRunsInThatTick)
{
	FTimerHandle Inner;
	FTimerHandle Outer;
	Timers.SetTimer(Outer, [&] {
		Trace += "o";
		// A zero first delay is already due, but not in the tick that set it.
		Timers.SetTimer(Inner, [this] { Trace += "i"; }, 1.f, false, 0.f);
	}, 1.f);
	Timers.Tick(1.f);
	EXPECT_EQ(Trace, "o");
	EXPECT_TRUE(Timers.IsTimerActive(Inner));
	// A delta of zero adds no time, so Inner can run now only because it was already due when it
	// was set.
	Timers.Tick(0.f);
	EXPECT_EQ(Trace, "oi");
}

// One row of the table: the arguments for SetTimer, then the ticks to make and the result expected
// after each.
struct FTimedCase
{
	const char* Name;
	float Rate;
	bool bLoop;
	// A value of -1 asks for no separate first delay, so the first call comes after one full Rate.
	float FirstDelay;
	std::vector<float> Deltas;
	// Running totals, not calls per tick. It needs an entry for each entry of Deltas, since the
	// loop reads both with the same index.
	std::vector<int32> CallsAfterEachTick;
};

TEST_F(FTimerTest, TimedTimers)
{
	// In "looping catches up" the ticks end at 0.5, 1, 3 and 3.25: the first call comes at 1,
	// those due at 2 and 3 both run in the long tick, and the total stays 3. In "first delay" the
	// calls fall at 0.25 and 1.25, and the ticks end at 0.25, 0.75 and 1.25, which gives 1, 1, 2.
	const FTimedCase Cases[] = {
		{"one shot", 1.f, false, -1.f, {0.5f, 0.5f, 0.5f, 5.f}, {0, 1, 1, 1}},
		{"one shot after a long frame fires once", 1.f, false, -1.f, {5.f, 5.f}, {1, 1}},
		{"looping catches up", 1.f, true, -1.f, {0.5f, 0.5f, 2.f, 0.25f}, {0, 1, 3, 3}},
		{"first delay", 1.f, true, 0.25f, {0.25f, 0.5f, 0.5f}, {1, 1, 2}},
		{"zero rate sets nothing", 0.f, false, -1.f, {1.f}, {0}},
		{"negative rate sets nothing", -1.f, true, -1.f, {1.f}, {0}},
	};
	for (const FTimedCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A new manager for each row starts again at time zero, with no timers from the row
		// before.
		FTimerManager Manager;
		int32 Calls = 0;
		FTimerHandle Handle;
		Manager.SetTimer(Handle, [&Calls] { ++Calls; }, Case.Rate, Case.bLoop, Case.FirstDelay);
		EXPECT_EQ(Handle.IsValid(), Case.Rate > 0.f);
		for (size_t I = 0; I < Case.Deltas.size(); ++I)
		{
			Manager.Tick(Case.Deltas[I]);
			EXPECT_EQ(Calls, Case.CallsAfterEachTick[I]) << "after tick " << I;
		}
		// Each one-shot row with a positive rate has fired by now, so only a looping timer can
		// still be active.
		EXPECT_EQ(Manager.IsTimerActive(Handle), Case.bLoop && Case.Rate > 0.f);
	}
}

TEST_F(FTimerTest, SettingTheSameHandleRestartsOrClears)
{
	int32 Calls = 0;
	FTimerHandle Handle;
	Timers.SetTimer(Handle, [&Calls] { ++Calls; }, 1.f);
	Timers.Tick(0.75f);
	// Restarting at 0.75 moves the expiry from 1.0 to 1.75. The tick to 1.25 would have fired the
	// old timer and must not call anything; the tick to 1.75 fires the new one.
	Timers.SetTimer(Handle, [&Calls] { ++Calls; }, 1.f);
	EXPECT_EQ(Timers.GetNumTimers(), 1);
	Timers.Tick(0.5f);
	EXPECT_EQ(Calls, 0);
	Timers.Tick(0.5f);
	EXPECT_EQ(Calls, 1);

	Timers.SetTimer(Handle, [&Calls] { ++Calls; }, 1.f);
	// A rate of zero on a live handle removes its timer and resets the handle, so the two seconds
	// that follow add no call.
	Timers.SetTimer(Handle, [&Calls] { ++Calls; }, 0.f);
	EXPECT_FALSE(Handle.IsValid());
	Timers.Tick(2.f);
	EXPECT_EQ(Calls, 1);
	EXPECT_EQ(Timers.GetNumTimers(), 0);
}

TEST_F(FTimerTest, ClearTimerInsideItsOwnCallbackStopsALoop)
{
	int32 Calls = 0;
	FTimerHandle Handle;
	// Handle is captured by reference because SetTimer fills it in only after the lambda has been
	// built; a copy would still be the invalid handle.
	Timers.SetTimer(Handle, [&] {
		if (++Calls == 2)
			Timers.ClearTimer(Handle);
	}, 0.1f, true);
	Timers.Tick(1.f); // ten periods due, stopped after the second
	EXPECT_EQ(Calls, 2);
	EXPECT_FALSE(Timers.TimerExists(Handle));
	FTimerHandle Cleared = Handle;
	Timers.ClearTimer(Cleared); // clearing an invalid handle is harmless
}

TEST_F(FTimerTest, WeaklyBoundTimersOfDeadObjectsNeverFire)
{
	UTimerProbe* Pending = NewProbe();
	UTimerProbe* Collected = NewProbe();
	UTimerProbe* Alive = NewProbe();
	for (UTimerProbe* Probe : {Pending, Collected, Alive})
	{
		// The handle goes out of scope with each pass, but the timer stays in the manager and is
		// not tied to the handle's lifetime.
		FTimerHandle Handle;
		Timers.SetTimer(Handle, Probe, &UTimerProbe::Fire, 1.f);
		Timers.SetTimerForNextTick(Probe, &UTimerProbe::Fire);
	}
	// Pending is marked while still rooted, so its memory stays and its Count can be read below.
	// Collected is unrooted as well, so the collection may free it and the test does not touch it
	// again.
	Pending->MarkAsGarbage();
	Collected->RemoveFromRoot();
	Collected->MarkAsGarbage();
	CollectGarbage();
	Timers.Tick(1.f);
	EXPECT_EQ(Pending->Count, 0);
	// One call from the timed binding and one from the next-tick binding.
	EXPECT_EQ(Alive->Count, 2);
	EXPECT_EQ(Timers.GetNumTimers(), 0);
}

TEST_F(FTimerTest, ClearAllTimersForObjectIncludesNextTickTimers)
{
	UTimerProbe* A = NewProbe();
	UTimerProbe* B = NewProbe();
	FTimerHandle Looping, Once, Other;
	Timers.SetTimer(Looping, A, &UTimerProbe::Fire, 0.5f, true);
	// The lambda uses a raw pointer, but the weak binding to A ties the timer to that object, so
	// clearing by object finds this one too.
	Timers.SetTimer(Once, FTimerDelegate::CreateWeakLambda(A, [A] { ++A->Count; }), 1.f);
	const FTimerHandle NextTick = Timers.SetTimerForNextTick(A, &UTimerProbe::Fire);
	Timers.SetTimer(Other, B, &UTimerProbe::Fire, 1.f);
	Timers.ClearAllTimersForObject(A);
	EXPECT_FALSE(Timers.IsTimerActive(Looping));
	EXPECT_FALSE(Timers.IsTimerActive(Once));
	EXPECT_FALSE(Timers.IsTimerActive(NextTick));
	EXPECT_TRUE(Timers.IsTimerActive(Other));
	Timers.Tick(1.f);
	EXPECT_EQ(A->Count, 0);
	EXPECT_EQ(B->Count, 1);
}

TEST_F(FTimerTest, PausedWorldHoldsTimersUnlessSwitchedOn)
{
	int32 Timed = 0, NextTick = 0;
	FTimerHandle Handle;
	Timers.SetTimer(Handle, [&Timed] { ++Timed; }, 1.f);
	Timers.SetTimerForNextTick([&NextTick] { ++NextTick; });
	uint64 Frame = 1;
	Timers.Tick(2.f, /*bWorldPaused*/ true, Frame++);
	EXPECT_EQ(Timed + NextTick, 0);
	EXPECT_EQ(Timers.GetTimerTime(), 0.0);

	Timers.SetTickWhilePaused(true);
	// Frame is 2 for this call and the next, as only the first tick moved it on. The repeated
	// number must add no time: the clock reads 2.0, not 4.0. Timed alone could not show this,
	// because a one-shot fires once either way.
	Timers.Tick(2.f, true, Frame);
	Timers.Tick(2.f, true, Frame); // a second world sharing the manager in the same frame
	EXPECT_EQ(Timed, 1);
	EXPECT_EQ(NextTick, 1);
	EXPECT_EQ(Timers.GetTimerTime(), 2.0);
}
TEST_F(FTimerTest, MovedTimersKeepHandlesTimeLeftAndOrderEvenFromInsideATick)
{
	FTimerManager Target;
	Target.Tick(10.f); // a different timer time
	FTimerHandle Timed, Looping;
	Timers.SetTimer(Timed, [this] { Trace += "timed "; }, 1.f);
	Timers.SetTimer(Looping, [this] { Trace += "loop "; }, 0.5f, /*bLoop*/ true);
	Timers.SetTimerForNextTick([this, &Target] {
		Trace += "a ";
		// Handed over in the middle of this tick: "b" has not run here and must not be lost.
		Timers.MoveTimersTo(Target);
	});
	Timers.SetTimerForNextTick([this] { Trace += "b "; });
	Timers.Tick(0.25f);
	EXPECT_EQ(Trace, "a ");
	EXPECT_EQ(Timers.GetNumTimers(), 0);
	EXPECT_TRUE(Target.TimerExists(Timed));
	EXPECT_TRUE(Target.TimerExists(Looping));

	Target.Tick(0.25f);
	EXPECT_EQ(Trace, "a b ");
	Target.Tick(0.25f); // the move came before that tick advanced its time, so 0.5 s are gone now
	EXPECT_EQ(Trace, "a b loop ");
	// Target's clock goes from 10.5 to 11.0, where the one-second timer and the loop's second call
	// are both due. The timer that was set first is expected first.
	Target.Tick(0.5f);
	EXPECT_EQ(Trace, "a b loop timed loop ");
	Target.ClearTimer(Looping);
	EXPECT_EQ(Target.GetNumTimers(), 0);
	Timers.Tick(5.f); // nothing left behind
	EXPECT_EQ(Trace, "a b loop timed loop ");
}
} // namespace
