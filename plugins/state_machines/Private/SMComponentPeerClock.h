// The clock of the peer a world belongs to: in a process that runs several peers, each reads its own UTC time.
#pragma once

#include "Core/DateTimeClock.h"
#include "Engine/World.h"
#include "Net/NetPeerDriver.h"

// Makes the world's peer clock current for a scope (nothing changes for a world without one).
class FSMPeerClockScope
{
public:
	explicit FSMPeerClockScope(const UWorld* World)
	{
		const UNetPeerDriver* Driver = World ? Cast<UNetPeerDriver>(World->GetNetDriver()) : nullptr;
		if (Driver && Driver->PeerClock)
		{
			bSet = true;
			Previous = FDateTimeClock::SetCurrent(Driver->PeerClock);
		}
	}
	~FSMPeerClockScope()
	{
		if (bSet)
			FDateTimeClock::SetCurrent(Previous);
	}
	FSMPeerClockScope(const FSMPeerClockScope&) = delete;
	FSMPeerClockScope& operator=(const FSMPeerClockScope&) = delete;

private:
	bool bSet = false;
	FDateTimeClock* Previous = nullptr;
};
