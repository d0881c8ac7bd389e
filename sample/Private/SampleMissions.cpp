#include "SampleMissions.h"

#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "MOObjectiveNode.h"
#include "MOTestSupport/MissionBuilder.h"
#include "MOTestSupport/MissionTrace.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
const char* const SlotName = "Missions/Harbour";

struct FSampleGame
{
	UWorld* World = nullptr;
	UMOMissionsManager* Manager = nullptr;
	FMissionEventLogPtr Log = std::make_shared<FMissionEventLog>();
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
	APlayerController* Player = Game.World->SpawnActor<APlayerController>();
	Game.Manager = NewObject<UMOMissionsManager>(Player, FName("Missions"));
	Game.Manager->RegisterComponent();
	UMOTraceListener::Bind(Game.Manager, Game.Log);
	return Game;
}

void CloseGame(FSampleGame& Game)
{
	UMOTraceListener::ReleaseAll();
	Game.World->CleanupWorld(true, true);
	Game.World->DestroyWorld(true);
	CollectGarbage();
}

void Request(FSampleGame& Game, const char* What, const std::function<void()>& Call)
{
	std::printf("  %s\n", What);
	Call();
	Game.Print();
}

void PrintObjectives(const UMOMissionsManager* Manager)
{
	for (const UMission* Copy : Manager->OngoingMissions)
	{
		std::printf("  ongoing %s (%s):\n", *Copy->MissionName.ToString(), *Copy->MissionID.ToString());
		for (const char* Name : {"Crates", "Guard"})
		{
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
	UMission* Harbour = FMissionBuilder("M_Harbour")
	                        .Graph("Briefing(act: Radio) -> Crates:obj(CollectCrate x3, done: Cheer) -> Report")
	                        .Graph("Briefing -> Guard:obj(TalkToGuard) -> Report -> Home:end(success)")
	                        .Companion("Diary")
	                        .Build();

	FSampleGame First = OpenGame("HarbourMap");
	Request(First, "StartMission(M_Harbour, \"Day1\"):", [&] { First.Manager->StartMission(Harbour, "Day1"); });
	Request(First, "CompleteObjective(\"CollectCrate\"):", [&] { First.Manager->CompleteObjective("CollectCrate"); });
	Request(First, "CompleteObjective(\"TalkToGuard\"):", [&] { First.Manager->CompleteObjective("TalkToGuard"); });
	First.Manager->SaveMissionsToSlot(SlotName, 0);
	std::printf("  saved to slot %s (%s)\n", SlotName,
	            FPaths::FileExists(FPaths::ProjectSavedDir() + "SaveGames/" + SlotName + ".sav") ? "file written"
	                                                                                             : "no file");
	CloseGame(First);

	std::printf("A fresh game loads the slot:\n");
	FSampleGame Second = OpenGame("HarbourMap");
	Request(Second, "LoadMissionsFromSlot:", [&] { Second.Manager->LoadMissionsFromSlot(SlotName, 0); });
	PrintObjectives(Second.Manager);
	const bool bRecovered = Second.Manager->IsMissionObjectiveInProgress(Harbour, "Day1", "CollectCrate");
	Request(Second, "CompleteObjective(\"CollectCrate\") twice:",
	        [&]
	        {
		        Second.Manager->CompleteObjective("CollectCrate");
		        Second.Manager->CompleteObjective("CollectCrate");
	        });
	const bool bFinished = Second.Manager->IsMissionCompleted(Harbour, "Day1");
	std::printf("  mission %s\n", bFinished ? "completed successfully" : "not completed");
	CloseGame(Second);
	FMissionBuilder::ReleaseAll();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bRecovered && bFinished;
}
