/*
 * Plays one small mission in two ways. The first run completes part of it, saves it to a slot,
 * throws the world away, loads the slot in a new world and finishes it there. The second puts a
 * host and a client in one process, joined by a simulated lossy network, and compares the event
 * logs and mission states of both sides. Both need the same order: engine first, then the mission,
 * then the worlds, with the worlds destroyed before the builder lets go of its objects and the
 * engine shuts down.
 */
#include "SampleMissions.h"

#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "MOObjectiveNode.h"
#include "MOTestSupport/MissionBuilder.h"
#include "MOTestSupport/MissionTrace.h"
#include "Net/NetPeerDriver.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Package.h"

#include <cstdio>

// A player controller carrying the player's missions manager; it replicates to its own player only.
class ASampleMissionController : public APlayerController
{
	DECLARE_CLASS(ASampleMissionController, APlayerController)
	ASampleMissionController()
	{
		// Created in the constructor, so the controllers on host and client each have this
		// component under the same name.
		Missions = CreateDefaultSubobject<UMOMissionsManager>("Missions");
		Missions->SetIsReplicatedByDefault(true);
	}
	static void RegisterReflection(TClassBuilder<ASampleMissionController>& B)
	{
		B.Property("Missions", &ASampleMissionController::Missions);
	}
	UMOMissionsManager* Missions = nullptr;
};
IMPLEMENT_CLASS(ASampleMissionController, DormikSample)

class ASampleMissionGameMode : public AGameModeBase
{
	// Players who log in through this game mode get the controller with the missions manager.
	DECLARE_CLASS(ASampleMissionGameMode, AGameModeBase)
	ASampleMissionGameMode() { PlayerControllerClass = ASampleMissionController::StaticClass(); }
};
IMPLEMENT_CLASS(ASampleMissionGameMode, DormikSample)

namespace
{
// The slash puts the save file in a Missions folder below SaveGames.
const char* const SlotName = "Missions/Harbour";

// One game session. The log is a shared pointer because the listener and this struct, which is
// returned by value, both use it.
struct FSampleGame
{
	UWorld* World = nullptr;
	UMOMissionsManager* Manager = nullptr;
	FMissionEventLogPtr Log = std::make_shared<FMissionEventLog>();
	// Index of the first log entry not printed yet; it only moves forward.
	int32 Printed = 0;

	// Prints the events logged since the last call.
	void Print()
	{
		for (; Printed < Log->Entries.Num(); ++Printed)
			std::printf("    %s\n", *Log->Entries[Printed]);
	}
};

// A world with a player whose controller carries the missions manager.
FSampleGame OpenGame(const char* MapName)
{
	FSampleGame Game;
	Game.World = UWorld::CreateWorld(EWorldType::Game, true, MapName);
	Game.World->InitializeActorsForPlay();
	Game.World->BeginPlay();
	// The controller is spawned directly, without a game mode, and the manager is attached to it
	// by hand.
	APlayerController* Player = Game.World->SpawnActor<APlayerController>();
	Game.Manager = NewObject<UMOMissionsManager>(Player, FName("Missions"));
	Game.Manager->RegisterComponent();
	// Bound before any mission starts or loads, so the log has the events from the beginning.
	UMOTraceListener::Bind(Game.Manager, Game.Log);
	return Game;
}

// Releases the listeners while the manager they are bound to still exists, then destroys the world
// and collects, so the next game starts without leftovers from this one.
void CloseGame(FSampleGame& Game)
{
	UMOTraceListener::ReleaseAll();
	Game.World->CleanupWorld(true, true);
	Game.World->DestroyWorld(true);
	CollectGarbage();
}

// Prints the label, makes the call, then prints just the events which that call added to the log.
void Request(FSampleGame& Game, const char* What, const std::function<void()>& Call)
{
	std::printf("  %s\n", What);
	Call();
	Game.Print();
}

// Both graph lines name Briefing and Report, so the mission splits after Briefing into a crate
// branch and a guard branch that meet again at Report. It takes three CollectCrate and one
// TalkToGuard to get through both.
UMission* BuildHarbour()
{
	return FMissionBuilder("M_Harbour")
	    .Graph("Briefing(act: Radio) -> Crates:obj(CollectCrate x3, done: Cheer) -> Report")
	    .Graph("Briefing -> Guard:obj(TalkToGuard) -> Report -> Home:end(success)")
	    .Companion("Diary")
	    .Build();
}

void PrintObjectives(const UMOMissionsManager* Manager)
{
	for (const UMission* Copy : Manager->OngoingMissions)
	{
		std::printf("  ongoing %s (%s):\n", *Copy->MissionName.ToString(), *Copy->MissionID.ToString());
		for (const char* Name : {"Crates", "Guard"})
		{
			// Looks the node up in the running copy, where the progress is kept, not in the
			// mission it was started from. The names must match those in BuildHarbour, since the
			// result is used without a null check.
			const UMOObjectiveNode* Node = FMissionBuilder::Node<UMOObjectiveNode>(const_cast<UMission*>(Copy), Name);
			std::printf("    objective %s: %d of %d, %s\n", Name, Node->CurrentRepetitionsCount, Node->RepetitionsCount,
			            Node->bIsObjectiveCompleted ? "completed" : (Node->bNodeIsActive ? "active" : "waiting"));
		}
	}
}
} // namespace

bool RunSampleMissions()
{
	UEngine::CreateEngine();
	UMission* Harbour = BuildHarbour();

	FSampleGame First = OpenGame("HarbourMap");
	Request(First, "StartMission(M_Harbour, \"Day1\"):", [&] { First.Manager->StartMission(Harbour, "Day1"); });
	Request(First, "CompleteObjective(\"CollectCrate\"):", [&] { First.Manager->CompleteObjective("CollectCrate"); });
	Request(First, "CompleteObjective(\"TalkToGuard\"):", [&] { First.Manager->CompleteObjective("TalkToGuard"); });
	// Saved with one crate of three and the guard done, so the second game has something left to
	// restore and finish.
	First.Manager->SaveMissionsToSlot(SlotName, 0);
	std::printf("  saved to slot %s (%s)\n", SlotName,
	            FPaths::FileExists(FPaths::ProjectSavedDir() + "SaveGames/" + SlotName + ".sav") ? "file written"
	                                                                                             : "no file");
	CloseGame(First);

	std::printf("A fresh game loads the slot:\n");
	FSampleGame Second = OpenGame("HarbourMap");
	Request(Second, "LoadMissionsFromSlot:", [&] { Second.Manager->LoadMissionsFromSlot(SlotName, 0); });
	PrintObjectives(Second.Manager);
	// Asked before the remaining crates are delivered, because afterwards the objective is no
	// longer in progress.
	const bool bRecovered = Second.Manager->IsMissionObjectiveInProgress(Harbour, "Day1", "CollectCrate");
	// Two more crates on top of the restored one make the three required. Had the count been lost,
	// two would not be enough.
	Request(Second, "CompleteObjective(\"CollectCrate\") twice:",
	        [&]
	        {
		        Second.Manager->CompleteObjective("CollectCrate");
		        Second.Manager->CompleteObjective("CollectCrate");
	        });
	// Read before CloseGame destroys the world and its manager.
	const bool bFinished = Second.Manager->IsMissionCompleted(Harbour, "Day1");
	std::printf("  mission %s\n", bFinished ? "completed successfully" : "not completed");
	CloseGame(Second);
	FMissionBuilder::ReleaseAll();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bRecovered && bFinished;
}

namespace
{
// One side of the connection, with its own game instance, world, driver and network endpoint. The
// pointers don't own anything; RunSampleListenMissions shuts both sides down.
struct FListenPeer
{
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	UNetPeerDriver* Driver = nullptr;
	INetTransport* Endpoint = nullptr;
};

FListenPeer MakeListenPeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network)
{
	FListenPeer Peer;
	Peer.GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	Peer.GameInstance->Init();
	// The peer's name goes into the package path, giving /host/Game/Maps/HarbourMap and
	// /client/Game/Maps/HarbourMap, so two worlds called HarbourMap can exist in one process.
	Peer.World = UWorld::CreateWorld(EWorldType::Game, true, "HarbourMap",
	                                 CreatePackage(FString("/") + Name + "/Game/Maps/HarbourMap"));
	Peer.World->SetGameInstance(Peer.GameInstance);
	Peer.GameInstance->SetWorld(Peer.World);
	Peer.World->SetNetMode(Mode);
	Peer.Endpoint = Network.CreateEndpoint();
	Peer.Driver = NewObject<UNetPeerDriver>(Peer.World);
	Peer.Driver->PeerName = Name;
	return Peer;
}

// On a client, the player's own controller has the autonomous role. Returns null until that
// controller has arrived from the host.
ASampleMissionController* LocalController(UWorld* World)
{
	for (APlayerController* PC : World->GetPlayerControllers())
		if (PC->GetLocalRole() == ROLE_AutonomousProxy)
			return Cast<ASampleMissionController>(PC);
	return nullptr;
}
} // namespace

bool RunSampleListenMissions(uint64 Seed)
{
	UEngine* Engine = UEngine::CreateEngine();
	UMission* Harbour = BuildHarbour();
	FSimulatedNetwork Network(Seed);
	Network.SetAllConditions(FLinkConditions::Lossy(0.10, 0.10, 0.10));
	std::printf("  seed %llu: 10%% drop, 10%% duplication, 10%% reordering on the link\n", (unsigned long long)Seed);
	FListenPeer Server = MakeListenPeer("host", NM_ListenServer, Network);
	Server.Driver->InitServer(Server.World, Server.Endpoint);
	Server.World->InitializeActorsForPlay();
	Server.World->BeginPlay();
	AGameModeBase::StartGame(Server.World, ASampleMissionGameMode::StaticClass());
	Server.World->GetAuthGameMode()->Login();
	FListenPeer Client = MakeListenPeer("client", NM_Client, Network);
	Client.Driver->InitClient(Client.World, Client.Endpoint, Server.Endpoint->GetLocalAddress());
	Client.World->InitializeActorsForPlay();
	Client.World->BeginPlay();

	int32 Frames = 0;
	// The engine ticks before the network advances, so what the drivers send in a frame is already
	// on the link when its time moves on.
	auto Frame = [&]
	{
		Engine->Tick(1.f / 60.f);
		Network.Advance(1.f / 60.f);
		++Frames;
	};
	// An empty link isn't enough on a lossy network: the drivers can still have work pending, so
	// all three have to agree.
	auto Idle = [&] { return Server.Driver->IsIdle() && Client.Driver->IsIdle() && Network.NumInFlight() == 0; };
	// The client's player controller, as the host has it and as the client has it.
	ASampleMissionController* Own = nullptr;
	ASampleMissionController* Local = nullptr;
	// Waits until both sides have the client's controller and the traffic has settled, for at most
	// 600 frames, which is 10 simulated seconds.
	while (Frames < 600 && !(Own && Local && Idle()))
	{
		Frame();
		for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
			Own = Cast<ASampleMissionController>(Connection->GetPlayerController());
		Local = LocalController(Client.World);
	}
	bool bSame = false;
	if (Own && Local)
	{
		FMissionEventLogPtr HostLog = std::make_shared<FMissionEventLog>();
		FMissionEventLogPtr ClientLog = std::make_shared<FMissionEventLog>();
		// Both listeners are bound before the mission starts, so the two logs begin at the same
		// point and can be compared entry by entry.
		UMOTraceListener::Bind(Own->Missions, HostLog);
		UMOTraceListener::Bind(Local->Missions, ClientLog);
		std::printf("  the client joined after %d frames; the host plays the mission on the client player's manager\n",
		            Frames);
		Own->Missions->StartMission(Harbour, "Day1");
		// Three crates and one guard, enough to finish the mission. A frame runs before each call,
		// so the changes are spread over several ticks.
		for (const char* Name : {"CollectCrate", "TalkToGuard", "CollectCrate", "CollectCrate"})
		{
			Frame();
			Own->Missions->CompleteObjective(Name);
		}
		const int32 Started = Frames;
		while (Frames < Started + 600 && !Idle())
			Frame();
		std::printf("  host events:\n");
		for (const FString& Entry : HostLog->Entries)
			std::printf("    %s\n", *Entry);
		// Compares the history and the final state, as equal logs alone would not show a
		// difference in the missions themselves.
		bSame = HostLog->Entries == ClientLog->Entries &&
		        UMOTraceListener::DumpMissions(Own->Missions) == UMOTraceListener::DumpMissions(Local->Missions);
		std::printf("  after %d more frames the client logged %d events; its event list %s the host's, and the "
		            "mission is %s there\n",
		            Frames - Started, ClientLog->Entries.Num(),
		            HostLog->Entries == ClientLog->Entries ? "equals" : "DIFFERS FROM",
		            Local->Missions->IsMissionCompleted(Harbour, "Day1") ? "completed" : "NOT completed");
		UMOTraceListener::ReleaseAll();
	}
	else
		std::printf("  the client did not join\n");
	// Also runs when the client never joined. Each driver is shut down before the world it serves
	// is destroyed.
	for (FListenPeer* Peer : {&Server, &Client})
	{
		Peer->Driver->Shutdown();
		Peer->GameInstance->Shutdown();
		Peer->World->CleanupWorld(true, true);
		Peer->World->DestroyWorld(true);
	}
	FMissionBuilder::ReleaseAll();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bSame;
}
