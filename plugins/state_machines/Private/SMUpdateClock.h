// FSMUpdateClock: the time of one update, read at its first state change and shared by every state that ends or
// starts in it (the state that ends and the one that starts meet at the same instant). An update that changes no
// state reads no clock at all. Outside an update each read asks the clock.
#pragma once

#include "Core/DateTime.h"

class FSMUpdateClock
{
public:
	// Only the outermost scope of a thread counts (a referenced machine updates inside its owner's update).
	FSMUpdateClock() : bOwner(Current == nullptr)
	{
		if (bOwner)
			Current = this;
	}
	~FSMUpdateClock()
	{
		if (bOwner)
			Current = nullptr;
	}
	FSMUpdateClock(const FSMUpdateClock&) = delete;
	FSMUpdateClock& operator=(const FSMUpdateClock&) = delete;

	static FDateTime Now()
	{
		FSMUpdateClock* Clock = Current;
		if (!Clock)
			return FDateTime::UtcNow();
		if (!Clock->bRead)
		{
			Clock->Time = FDateTime::UtcNow();
			Clock->bRead = true;
		}
		return Clock->Time;
	}

private:
	// The module is linked, not loaded later: its thread-locals live in the static block, one load away.
	static inline thread_local FSMUpdateClock* Current [[gnu::tls_model("initial-exec")]] = nullptr;
	FDateTime Time;
	bool bRead = false;
	bool bOwner;
};
