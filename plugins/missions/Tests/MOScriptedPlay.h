// The seeded runs of missions between peers: the missions every peer builds, the random request a seed gives, and
// a play whose outcome does not depend on timing, ticked before each frame by the in-process harness or by real
// server and client processes over UDP (MissionProcessPeer). The server waits for its clients, spawns the mission
// actor, lets the links settle, raises the seed's requests over random frames, lets the links settle again and
// sends a last reliable "finish" multicast; a client has every mission call once it has that one.
#pragma once

#include "MONetFixture.h"
#include "MOTestSupport/MissionTrace.h"
#include "Testing/NetTestHarness.h"

#include <vector>

struct FMissionRandom
{
	uint64 State;
	explicit FMissionRandom(uint64 Seed) : State(Seed * 0x9e3779b97f4a7c15ull + 1) {}
	int32 Next(uint64 Bound)
	{
		State ^= State << 13;
		State ^= State >> 7;
		State ^= State << 17;
		return int32(State % Bound);
	}
};

// An escort (actions, a companion, repetitions, success), a diamond ending in failure, an "any" join ending with no
// state and sharing a name with the diamond, and a start at an end node: the same assets at the same paths on
// every peer.
std::vector<UMission*> BuildSeededMissions();
// Names the requests complete: the missions' own and one nobody registers.
constexpr int32 SeededNames = 5;
FName SeededName(int32 Index);
// Request Kind (0 a start under a repeated or new identifier, 1 a completion by name, 2 by asset) on Manager.
void RaiseSeededRequest(int32 Kind, FMissionRandom& Random, UMOMissionsManager* Manager,
                        const std::vector<UMission*>& Missions, int32 Step);
// A manager's missions and its whole event log, as text.
FString DescribeMissionPeer(const UMOMissionsManager* Manager, const FMissionEventLog& Log);

class FMissionPlayServer
{
public:
	// Missions are those of BuildSeededMissions, built by the caller (once per process).
	FMissionPlayServer(uint64 Seed, int32 InNumClients, std::vector<UMission*> InMissions)
	    : Random(Seed), NumClients(InNumClients), Missions(std::move(InMissions))
	{
	}
	// Once before each frame of the server.
	void Tick(FNetTestHarness::FPeer& Server);
	bool IsFinished() const { return Phase == EPhase::Finished; }
	FString Describe() const;
	FString DescribeMissions() const { return DescribeMissionPeer(Actor->Missions, *Log); }

	static constexpr int32 Steps = 24;

private:
	enum class EPhase : uint8
	{
		WaitingForClients,
		Settling,
		Playing,
		Draining,
		Finishing,
		Finished,
	};
	bool IdleFor(UNetPeerDriver& Driver, int32 Ticks);

	FMissionRandom Random;
	int32 NumClients;
	EPhase Phase = EPhase::WaitingForClients;
	std::vector<UMission*> Missions;
	AMOMissionActor* Actor = nullptr;
	FMissionEventLogPtr Log = std::make_shared<FMissionEventLog>();
	int32 Step = 0;
	int32 Wait = 0;
	int32 IdleTicks = 0;
};

class FMissionPlayClient
{
public:
	// Once before each frame of the client: finds the mission actor and records its manager's events from the
	// first call on. The seeded missions are built already.
	void Tick(FNetTestHarness::FPeer& Client);
	bool SawFinish() const { return Actor && Actor->bFinished; }
	FString DescribeMissions() const { return DescribeMissionPeer(Actor->Missions, *Log); }

private:
	AMOMissionActor* Actor = nullptr;
	FMissionEventLogPtr Log = std::make_shared<FMissionEventLog>();
};
