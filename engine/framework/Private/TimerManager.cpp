/*
 * Runs callbacks after a delay, repeatedly or on the next tick, against a clock that advances only
 * in Tick. Timers holds the live timers by id and Queue orders their expiry times; clearing or
 * rescheduling a timer leaves its old queue entry in place, to be recognized as stale when it
 * comes up. Next-tick timers bypass Queue and wait in their own list. Callbacks may set and clear
 * timers, so Tick takes a timer's data out of the map, or copies it, before running it.
 */
#include "TimerManager.h"

#include "Core/GameThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
// Process-wide, so a handle never names a timer of another manager.
std::atomic<uint64> NextTimerId{1};
} // namespace

void FTimerManager::BindObject(FTimerData& Data)
{
	// The raw address serves only for comparison in ClearAllTimersForObject. Whether the target
	// still exists is decided through the weak pointer, which is set only for a UObject.
	Data.ObjectKey = Data.Delegate.GetObjectPtr();
	if (UObject* Object = Data.Delegate.GetUObject())
	{
		Data.Object = Object;
		Data.bHasObject = true;
	}
}

bool FTimerManager::IsTargetAlive(const FTimerData& Data)
{
	// Without a UObject there is nothing to check, so such a timer runs until it is done or
	// cleared.
	if (!Data.bHasObject)
		return true;
	const UObject* Object = Data.Object.Get();
	return Object && !Object->IsBeingDestroyed();
}

void FTimerManager::Run(const FTimerData& Data)
{
	if (Data.Callback)
		Data.Callback();
	else
		Data.Delegate.ExecuteIfBound();
}

uint64 FTimerManager::AddTimer(FTimerData&& Data)
{
	check(IsInGameThread());
	const uint64 Id = NextTimerId.fetch_add(1, std::memory_order_relaxed);
	// Marks a timer set by a callback with the number of the running tick, so that this tick does
	// not run it.
	Data.SetInTick = bInTick ? TickSerial : 0;
	Timers.Add(Id, std::move(Data));
	return Id;
}

void FTimerManager::Schedule(uint64 Id, FTimerData& Data, double ExpireTime)
{
	Data.ExpireTime = ExpireTime;
	// A new number on each call is what makes the timer's earlier queue entries stale.
	Data.Schedule = NextOrder++;
	Queue.push(FQueued{ExpireTime, Data.Schedule, Id, Data.Schedule});
}

void FTimerManager::SetTimer(FTimerHandle& InOutHandle, const FTimerDelegate& Delegate, float Rate, bool bLoop,
	float FirstDelay)
{
	// The old timer goes even if the new one is rejected, so a rate of zero or an unbound delegate
	// amounts to clearing the timer.
	ClearTimer(InOutHandle);
	if (Rate <= 0.f || !Delegate.IsBound())
		return;
	FTimerData Data;
	Data.Delegate = Delegate;
	BindObject(Data);
	Data.bLoop = bLoop;
	Data.Rate = Rate;
	const uint64 Id = AddTimer(std::move(Data));
	// A negative FirstDelay stands for Rate. With a rate of 2, a delay of -1 fires after 2 seconds
	// and a delay of 0.5 after half a second; later periods use Rate in both cases.
	Schedule(Id, Timers.FindChecked(Id), InternalTime + (FirstDelay >= 0.f ? FirstDelay : Rate));
	InOutHandle.Handle = Id;
}

void FTimerManager::SetTimer(FTimerHandle& InOutHandle, std::function<void()> Callback, float Rate, bool bLoop,
	float FirstDelay)
{
	ClearTimer(InOutHandle);
	if (Rate <= 0.f || !Callback)
		return;
	FTimerData Data;
	// No object is bound to a plain callback, so whatever it captures must outlive the timer, or
	// the timer must be cleared through its handle.
	Data.Callback = std::move(Callback);
	Data.bLoop = bLoop;
	Data.Rate = Rate;
	const uint64 Id = AddTimer(std::move(Data));
	Schedule(Id, Timers.FindChecked(Id), InternalTime + (FirstDelay >= 0.f ? FirstDelay : Rate));
	InOutHandle.Handle = Id;
}

FTimerHandle FTimerManager::SetTimerForNextTick(const FTimerDelegate& Delegate)
{
	FTimerHandle Handle;
	if (!Delegate.IsBound())
		return Handle;
	FTimerData Data;
	Data.Delegate = Delegate;
	BindObject(Data);
	Data.bNextTick = true;
	Handle.Handle = AddTimer(std::move(Data));
	// Only the id is listed. If the timer is cleared before the tick, the id stays here and Tick
	// skips it.
	NextTickTimers.Add(Handle.Handle);
	return Handle;
}

FTimerHandle FTimerManager::SetTimerForNextTick(std::function<void()> Callback)
{
	FTimerHandle Handle;
	if (!Callback)
		return Handle;
	FTimerData Data;
	Data.Callback = std::move(Callback);
	Data.bNextTick = true;
	Handle.Handle = AddTimer(std::move(Data));
	NextTickTimers.Add(Handle.Handle);
	return Handle;
}

void FTimerManager::ClearTimer(FTimerHandle& InOutHandle)
{
	// Queue entries of a removed timer are dropped when they come up.
	if (InOutHandle.IsValid())
		Timers.Remove(InOutHandle.Handle);
	InOutHandle.Invalidate();
}

void FTimerManager::ClearAllTimersForObject(const void* Object)
{
	if (!Object)
		return;
	// Ids are collected first, because removing entries while iterating over the map would upset
	// the iteration.
	TArray<uint64> Ids;
	for (const auto& Pair : Timers)
		if (Pair.Value.ObjectKey == Object)
			Ids.Add(Pair.Key);
	for (uint64 Id : Ids)
		Timers.Remove(Id);
}

void FTimerManager::Tick(float DeltaTime, bool bWorldPaused, uint64 FrameCounter)
{
	if (bWorldPaused && !bTickWhilePaused)
		return;
	// Only the first call in a frame advances the clock. The pause test comes before it, so a call
	// skipped for a pause does not use up the frame.
	if (FrameCounter == LastTickedFrame)
		return;
	LastTickedFrame = FrameCounter;
	Tick(DeltaTime);
}

void FTimerManager::Tick(float DeltaTime)
{
	check(IsInGameThread());
	// A callback must not tick its own manager.
	check(!bInTick);
	bInTick = true;
	const uint64 ThisTick = ++TickSerial;

	// Next-tick timers set from here on wait for the next tick.
	TArray<uint64> Due = std::move(NextTickTimers);
	NextTickTimers = TArray<uint64>();
	for (uint64 Id : Due)
	{
		FTimerData* Found = Timers.Find(Id);
		if (!Found)
			continue;
		// The timer is out of the map before it runs, so its handle no longer names anything and
		// the callback can change Timers freely.
		FTimerData Data = std::move(*Found);
		Timers.Remove(Id);
		if (IsTargetAlive(Data))
			Run(Data);
	}

	InternalTime += DeltaTime;
	TArray<FQueued> SetDuringThisTick;
	while (!Queue.empty() && Queue.top().ExpireTime <= InternalTime)
	{
		const FQueued Entry = Queue.top();
		Queue.pop();
		FTimerData* Found = Timers.Find(Entry.Id);
		// No timer means that it was cleared or has finished; a different schedule number means
		// that a newer queue entry stands for it.
		if (!Found || Found->Schedule != Entry.Schedule)
			continue;
		// Held aside until the loop is over, so a callback that keeps setting timers with no delay
		// cannot keep this tick going forever.
		if (Found->SetInTick == ThisTick)
		{
			SetDuringThisTick.Add(Entry);
			continue;
		}
		if (!IsTargetAlive(*Found))
		{
			Timers.Remove(Entry.Id);
			continue;
		}
		if (!Found->bLoop)
		{
			// Once, however long the frame was.
			FTimerData Data = std::move(*Found);
			Timers.Remove(Entry.Id);
			Run(Data);
			continue;
		}
		// A looping timer catches up with every period the frame covered.
		const int32 CallCount = int32(std::floor((InternalTime - Found->ExpireTime) / Found->Rate)) + 1;
		// With a rate of 0.5, an expiry of 1.0 and the clock at 2.2, CallCount is floor(1.2 / 0.5)
		// + 1 = 3, for 1.0, 1.5 and 2.0, and the next expiry is 2.5. Rescheduling comes before the
		// calls, so a callback that clears the timer has the last word.
		Schedule(Entry.Id, *Found, Found->ExpireTime + double(CallCount) * Found->Rate);
		const uint64 Scheduled = Found->Schedule;
		// A callback may change Timers and so invalidate Found, or clear this very timer while it
		// runs, so the calls use a copy.
		const FTimerData Copy = *Found;
		for (int32 Call = 0; Call < CallCount; ++Call)
		{
			// Cleared, restarted or its object gone: stop catching up.
			const FTimerData* Current = Timers.Find(Entry.Id);
			if (!Current || Current->Schedule != Scheduled || !IsTargetAlive(*Current))
				break;
			Run(Copy);
		}
	}
	for (const FQueued& Entry : SetDuringThisTick)
		Queue.push(Entry);
	bInTick = false;
}

void FTimerManager::MoveTimersTo(FTimerManager& Target)
{
	check(IsInGameThread());
	if (&Target == this)
		return;
	// Ids grow with each timer set, so sorting them keeps next-tick timers in the order they were set, including
	// those of a tick in progress here that have not run yet.
	TArray<uint64> Ids;
	for (const auto& Pair : Timers)
		Ids.Add(Pair.Key);
	std::sort(Ids.begin(), Ids.end());
	for (uint64 Id : Ids)
	{
		FTimerData Data = std::move(Timers.FindChecked(Id));
		// If the target is in the middle of a tick, the moved timer waits for a later one.
		Data.SetInTick = Target.bInTick ? Target.TickSerial : 0;
		// The two managers have separate clocks, so the time left is carried over, not the expiry
		// itself. An expiry of 12 on a clock at 10 becomes 32 on a target clock at 30.
		const double Remaining = Data.ExpireTime - InternalTime;
		// The id stays the same, so existing handles keep working, but from now on they must be
		// used with Target.
		FTimerData& Moved = Target.Timers.Add(Id, std::move(Data));
		if (Moved.bNextTick)
			Target.NextTickTimers.Add(Id);
		else
			Target.Schedule(Id, Moved, Target.InternalTime + Remaining);
	}
	// Entries still queued here, or held by a tick in progress, no longer find their timers and are dropped.
	Timers.Reset();
	NextTickTimers.Reset();
	Queue = decltype(Queue)();
}
