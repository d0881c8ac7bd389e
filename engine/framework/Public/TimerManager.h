// FTimerManager: runs delegates after a delay of timer time, looping or once, and on the next tick. Each world has
// one, or uses its game instance's, which outlives world changes. Game thread only.
#pragma once

#include "Core/Array.h"
#include "Core/Map.h"
#include "Engine/TimerHandle.h"
#include "UObject/WeakObjectPtr.h"

#include <functional>
#include <queue>

class FTimerManager
{
public:
	FTimerManager() = default;
	FTimerManager(const FTimerManager&) = delete;
	FTimerManager& operator=(const FTimerManager&) = delete;

	// Runs Delegate Rate seconds of timer time from now (after FirstDelay instead, for the first call, when it is
	// zero or more), once or every Rate seconds. A handle that names a timer restarts it; a rate of zero or less
	// clears that timer and sets nothing. A delegate bound to an object is skipped once the object is gone or
	// being destroyed.
	void SetTimer(FTimerHandle& InOutHandle, const FTimerDelegate& Delegate, float Rate, bool bLoop = false,
		float FirstDelay = -1.f);
	void SetTimer(FTimerHandle& InOutHandle, std::function<void()> Callback, float Rate, bool bLoop = false,
		float FirstDelay = -1.f);
	template <typename UserClass>
	void SetTimer(FTimerHandle& InOutHandle, UserClass* Object, void (UserClass::*Method)(), float Rate,
		bool bLoop = false, float FirstDelay = -1.f)
	{
		SetTimer(InOutHandle, FTimerDelegate::CreateUObject(Object, Method), Rate, bLoop, FirstDelay);
	}

	// Runs in the next tick, never in the one that is running: next-tick timers run in the order they were set.
	FTimerHandle SetTimerForNextTick(const FTimerDelegate& Delegate);
	FTimerHandle SetTimerForNextTick(std::function<void()> Callback);
	template <typename UserClass>
	FTimerHandle SetTimerForNextTick(UserClass* Object, void (UserClass::*Method)())
	{
		return SetTimerForNextTick(FTimerDelegate::CreateUObject(Object, Method));
	}

	// Removes the timer and invalidates the handle.
	void ClearTimer(FTimerHandle& InOutHandle);
	// Every timer whose delegate is bound to Object, next-tick timers included.
	void ClearAllTimersForObject(const void* Object);
	bool IsTimerActive(FTimerHandle Handle) const { return Timers.Contains(Handle.Handle); }
	bool TimerExists(FTimerHandle Handle) const { return Timers.Contains(Handle.Handle); }
	int32 GetNumTimers() const { return Timers.Num(); }

	// While the world is paused timers stand still unless this is set.
	void SetTickWhilePaused(bool bTick) { bTickWhilePaused = bTick; }
	bool GetTickWhilePaused() const { return bTickWhilePaused; }

	// Advances timer time and runs what is due: first the next-tick timers set before this call, then the timed
	// ones in expiry order.
	void Tick(float DeltaTime);
	// The frame's call for a world: skipped while the world is paused (see SetTickWhilePaused), and run once per
	// engine frame, as a game instance's manager serves all of its worlds.
	void Tick(float DeltaTime, bool bWorldPaused, uint64 FrameCounter);

	double GetTimerTime() const { return InternalTime; }

	// Hands every timer over to Target, keeping handles, the time each has left and the order of next-tick timers,
	// so a world that joins a game instance keeps the timers set on its own manager. Safe inside either's tick: a
	// moved timer never runs in a tick of Target that was already running.
	void MoveTimersTo(FTimerManager& Target);

private:
	struct FTimerData
	{
		FTimerDelegate Delegate;
		std::function<void()> Callback;
		// The object the delegate is bound to; a timer with one runs only while it lives.
		const void* ObjectKey = nullptr;
		FWeakObjectPtr Object;
		bool bHasObject = false;
		bool bLoop = false;
		bool bNextTick = false;
		float Rate = 0;
		double ExpireTime = 0;
		// Changes whenever the timer is rescheduled, so stale queue entries are told apart.
		uint64 Schedule = 0;
		// The tick that set it; a timer never runs in the tick that set it.
		uint64 SetInTick = 0;
	};
	struct FQueued
	{
		double ExpireTime;
		uint64 Order;
		uint64 Id;
		uint64 Schedule;
		bool operator>(const FQueued& O) const
		{
			return ExpireTime != O.ExpireTime ? ExpireTime > O.ExpireTime : Order > O.Order;
		}
	};

	uint64 AddTimer(FTimerData&& Data);
	void Schedule(uint64 Id, FTimerData& Data, double ExpireTime);
	static bool IsTargetAlive(const FTimerData& Data);
	static void Run(const FTimerData& Data);
	static void BindObject(FTimerData& Data);

	TMap<uint64, FTimerData> Timers;
	TArray<uint64> NextTickTimers;
	std::priority_queue<FQueued, std::vector<FQueued>, std::greater<FQueued>> Queue;
	double InternalTime = 0;
	uint64 NextOrder = 1;
	uint64 TickSerial = 1;
	bool bInTick = false;
	uint64 LastTickedFrame = ~0ull;
	bool bTickWhilePaused = false;
};
