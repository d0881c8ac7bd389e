/*
 * Plays a seeded sequence of mission requests on a server and records what each peer sees of it.
 * The server's Tick moves through its phases in one direction: it waits for the clients, spawns
 * the mission actor, raises requests one by one, and calls the finish once the network has gone
 * idle. Each client waits for the actor to appear in its world and then logs its events. Two runs
 * match only if they draw from the random source in the same order, since every draw shifts the
 * ones after it.
 */
#include "MOScriptedPlay.h"

#include "EngineUtils.h"
#include "MOTestSupport/MissionBuilder.h"
#include "Net/NetPeerDriver.h"
#include "UObject/FunctionCall.h"

std::vector<UMission*> BuildSeededMissions()
{
	return {
	    FMissionBuilder("M_Escort")
	        .Graph("Intro(act: A1) -> Reach:obj(ReachGate x2, done: A2) -> Won:end(success)")
	        .Companion("R")
	        .Build(),
	    FMissionBuilder("M_Diamond")
	        .Graph("Root -> A:obj(GoalA) -> Join -> Lost:end(failure)")
	        .Graph("Root -> B:obj(GoalB x3) -> Join")
	        .Build(),
	    FMissionBuilder("M_Fork")
	        .Graph("Root -> C:obj(GoalC) -> Either(any) -> Gone:end(none)")
	        .Graph("Root -> D:obj(GoalA) -> Either")
	        .Build(),
	    FMissionBuilder("M_Instant").Graph("Start:end(success)").Build(),
	};
}

FName SeededName(int32 Index)
{
	// "Nowhere" is an objective in none of the seeded missions. It has to stay last, because the
	// requests by asset leave it out by drawing from one name fewer.
	static const FName Names[SeededNames] = {"ReachGate", "GoalA", "GoalB", "GoalC", "Nowhere"};
	return Names[Index];
}

void RaiseSeededRequest(int32 Kind, FMissionRandom& Random, UMOMissionsManager* Manager,
                        const std::vector<UMission*>& Missions, int32 Step)
{
	switch (Kind)
	{
	case 0:
	{
		UMission* Mission = Missions[Random.Next(Missions.size())];
		// About one start in four gets an ID that is unique through its step number. The others
		// share Run0 to Run2, so the play also asks for runs that may already exist.
		const FName Id = Random.Next(4) == 0 ? FName(FString::Printf("New%d", Step))
		                                     : FName(FString::Printf("Run%d", Random.Next(3)));
		Manager->StartMission(Mission, Id);
		break;
	}
	case 1:
		Manager->CompleteObjective(SeededName(Random.Next(SeededNames)));
		break;
	default:
		Manager->CompleteObjectiveByAsset(FMissionBuilder::Objective(SeededName(Random.Next(SeededNames - 1))));
		break;
	}
}

FString DescribeMissionPeer(const UMOMissionsManager* Manager, const FMissionEventLog& Log)
{
	FString Text = UMOTraceListener::DumpMissions(Manager) + "events:\n";
	for (const FString& Entry : Log.Entries)
		Text += "  " + Entry + "\n";
	return Text;
}

bool FMissionPlayServer::IdleFor(UNetPeerDriver& Driver, int32 Ticks)
{
	// Only consecutive idle ticks count: idle, idle, busy starts again at 0. The counter is also
	// cleared on success, so the next phase waits its full time.
	IdleTicks = Driver.IsIdle() ? IdleTicks + 1 : 0;
	if (IdleTicks < Ticks)
		return false;
	IdleTicks = 0;
	return true;
}

void FMissionPlayServer::Tick(FNetTestHarness::FPeer& Server)
{
	switch (Phase)
	{
	case EPhase::WaitingForClients:
	{
		UNetPeerConnection* First = nullptr;
		int32 Ready = 0;
		for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
			if (Connection->IsOpen() && Connection->GetPlayerController())
			{
				++Ready;
				// The lowest connection ID picks the owner, whatever the order of the connection
				// list.
				if (!First || Connection->GetConnectionId() < First->GetConnectionId())
					First = Connection;
			}
		if (Ready < NumClients)
			return;
		FActorSpawnParameters Params;
		Params.Owner = First->GetPlayerController();
		Actor = Server.World->SpawnActor<AMOMissionActor>(Params);
		// Bound in the same tick as the spawn, before any request, so the server's log starts with
		// the first event.
		UMOTraceListener::Bind(Actor->Missions, Log);
		Phase = EPhase::Settling;
		return;
	}
	case EPhase::Settling:
		if (IdleFor(*Server.Driver, 3))
			Phase = EPhase::Playing;
		return;
	case EPhase::Playing:
		if (Wait > 0)
		{
			--Wait;
			return;
		}
		if (Step == Steps)
		{
			Phase = EPhase::Draining;
			return;
		}
		RaiseSeededRequest(Random.Next(3), Random, Actor->Missions, Missions, Step);
		++Step;
		// Zero to two ticks of pause, drawn after the request's own draws, so some requests follow
		// each other directly and others leave the network time.
		Wait = Random.Next(3);
		return;
	case EPhase::Draining:
		if (!IdleFor(*Server.Driver, 3))
			return;
		CallFunctionByName(Actor, "MultiFinish");
		Phase = EPhase::Finishing;
		return;
	case EPhase::Finishing:
		if (IdleFor(*Server.Driver, 3))
			Phase = EPhase::Finished;
		return;
	case EPhase::Finished:
		return;
	}
}

FString FMissionPlayServer::Describe() const
{
	// Indexed by the phase's number, so the order must follow that of EPhase.
	static const char* const Names[] = {"waiting for clients", "settling", "playing", "draining",
	                                    "finishing",           "finished"};
	return FString::Printf("%s, step %d of %d", Names[int32(Phase)], Step, Steps);
}

void FMissionPlayClient::Tick(FNetTestHarness::FPeer& Client)
{
	if (Actor)
		return;
	// The server raises no request before this client has acknowledged the actor, so the log misses nothing.
	TActorIterator<AMOMissionActor> It(Client.World);
	if (!It)
		return;
	Actor = *It;
	UMOTraceListener::Bind(Actor->Missions, Log);
}
