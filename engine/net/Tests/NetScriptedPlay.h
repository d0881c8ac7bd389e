// A scripted networked play whose content does not depend on timing, played the same way by the in-process harness
// and by real server and client processes (NetProcessPeer). The server waits for its clients, then plays a fixed
// number of steps (spawns, property changes of mixed kinds with a sub-object each, reliable multicasts and client
// calls), waits for every client's reliable server calls, lets the links settle and sends a last "finish"
// multicast once every client has acknowledged everything. A client sends its server calls once its own actor has
// arrived and stops when it has the finish call: at that point its view equals the server's view of it.
#pragma once

#include "Testing/NetTestHarness.h"

#include <vector>

class ANetTestActor;

class FNetScriptedPlayServer
{
public:
	explicit FNetScriptedPlayServer(int32 InNumClients) : NumClients(InNumClients) {}
	// Once before each frame of the server.
	void Tick(FNetTestHarness::FPeer& Server);
	bool IsFinished() const { return Phase == EPhase::Finished; }
	// Where the play is, for a failure message.
	FString Describe() const;

	static constexpr int32 Steps = 30;
	// The Seq of the last multicast.
	static constexpr int32 FinishSeq = 999999;

private:
	enum class EPhase : uint8
	{
		WaitingForClients,
		Playing,
		WaitingForServerCalls,
		Settling,
		Finishing,
		Finished,
	};
	bool AllServerCallsArrived(UNetPeerDriver& Driver) const;
	bool IdleFor(UNetPeerDriver& Driver, int32 Ticks);

	int32 NumClients;
	EPhase Phase = EPhase::WaitingForClients;
	int32 Step = 0;
	int32 Seq = 0;
	int32 IdleTicks = 0;
	std::vector<ANetTestActor*> Shared;
	std::vector<ANetTestActor*> Owned;
};

class FNetScriptedPlayClient
{
public:
	// Once before each frame of the client.
	void Tick(FNetTestHarness::FPeer& Client);
	bool SawFinish(const FNetTestHarness::FPeer& Client) const;

	// Server calls each client sends (every third one also on its component).
	static constexpr int32 Calls = 12;
	static int32 ExpectedServerCalls();

private:
	int32 Sent = 0;
};

// The whole play in one process (a dedicated server and two clients on the in-process network, at 10 % drop and
// 5 % duplication and reordering when bLossy): each client's view then the server's view of it, or nothing when it
// did not finish within its frame bound.
std::vector<FString> PlayScriptedInProcess(uint64 Seed, bool bLossy);
