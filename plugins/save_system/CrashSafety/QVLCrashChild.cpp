// The crash-safety test's child: boots an engine with a small partitioned world and writes two slots, generation
// after generation, through every kind of save, until it is killed. Each record of a generation carries its number;
// each phase is reported on standard output ("<generation> <slot> <phase>") before it starts.
//   QuorvelCrashChild <project folder> <first generation>
#include "Camera/PlayerCameraManager.h"
#include "Core/ConfigCacheIni.h"
#include "Core/DateTimeClock.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "Core/PlatformTime.h"
#include "Engine/Level.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "Framework/PlatformFeaturesModule.h"
#include "HAL/PlatformProcess.h"
#include "QVLAsyncActions.h"
#include "QVLCrashWorld.h"
#include "QVLFunctionLibrary.h"
#include "QVLTestActors.h"
#include "Testing/AsyncActionNode.h"
#include "Testing/TestEngine.h"
#include "WorldPartition/WorldPartition.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Boot fills the pointers that the other steps use without a check, so it must succeed before a
// generation runs.
struct FChild
{
	FTestEngine Engine;
	UWorld* World = nullptr;
	UGameInstance* GameInstance = nullptr;
	UQVLObject* Save = nullptr;
	AQVLTestGameMode* Mode = nullptr;
	AQVLTestGameState* State = nullptr;
	AQVLTestController* Controller = nullptr;
	AQVLTestPawn* Pawn = nullptr;
	UWorldPartition* Partition = nullptr;
	ULevelStreaming* Cell = nullptr;
	TArray<AQVLSaveActor*> Boxes;

	void Report(int32 Generation, const char* Slot, const char* Phase)
	{
		std::printf("%d %s %s\n", Generation, Slot, Phase);
		// Standard output to a pipe is buffered, and a killed process loses its buffer; flushing
		// here gets the phase out before its work begins.
		std::fflush(stdout);
	}

	bool Boot()
	{
		// Backend and settings are set before the world is created, so the world starts with them
		// in force.
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
		UQVLPluginSettings* Settings = GetMutableDefault<UQVLPluginSettings>();
		Settings->FileSaveMethod = FM_Desktop;
		Settings->bAutoBackup = true;
		Settings->MultiLevelSaving = ML_Stream;
		Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
		Settings->WorldPartitionInitTime = 0.05f;
		TArray<FLevelActorDesc> Descs;
		for (int32 I = 0; I < QVLCrash::Crates; ++I)
			Descs.Add({AQVLSaveActor::StaticClass(), FName("Crate" + FString::FromInt(I)),
			           FTransform(FVector(100.0 * I, 0, 0))});
		// Registers the cell's actors under the map path before AddCell refers to that path.
		FLevelAssets::Register(QVLCrash::CellMap, Descs);
		GameInstance = Engine.GetGameInstance();
		World = Engine.CreateWorld(QVLCrash::WorldName, EWorldType::Game, true,
		                           FWorldInitializationValues().CreateWorldPartition(true));
		Save = GameInstance->GetSubsystem<UQVLObject>();
		if (!World || !Save || !Save->SetCurrentSaveGameName(QVLCrash::Slots[0]))
			return false;
		Mode = static_cast<AQVLTestGameMode*>(World->SpawnActor(AQVLTestGameMode::StaticClass()));
		Mode->PlayerStateClass = AQVLTestPlayerState::StaticClass();
		World->SetGameMode(Mode);
		State = static_cast<AQVLTestGameState*>(World->SpawnActor(AQVLTestGameState::StaticClass()));
		World->SetGameState(State);
		// Fixed names give the actors the same identity in each run of the child.
		FActorSpawnParameters Params;
		Params.Name = "PC";
		Controller =
		    static_cast<AQVLTestController*>(World->SpawnActor(AQVLTestController::StaticClass(), nullptr, Params));
		Params.Name = "Hero";
		Pawn = static_cast<AQVLTestPawn*>(World->SpawnActor(AQVLTestPawn::StaticClass(), nullptr, Params));
		Controller->Possess(Pawn);
		auto* Camera = static_cast<APlayerCameraManager*>(World->SpawnActor(APlayerCameraManager::StaticClass()));
		Camera->InitializeFor(Controller);
		Controller->PlayerCameraManager = Camera;
		for (int32 I = 0; I < QVLCrash::Boxes; ++I)
		{
			Params.Name = FName("Box" + FString::FromInt(I));
			auto* Box = static_cast<AQVLSaveActor*>(World->SpawnActor(AQVLSaveActor::StaticClass(), nullptr, Params));
			// Marks the box as an actor that came with the map, although it is spawned here.
			Box->SetNetStartup(true);
			Boxes.Add(Box);
		}
		Partition = World->GetWorldPartition();
		Cell = Partition->AddCell("CellA", QVLCrash::CellMap);
		// Each wait is bounded and the first that runs out fails the boot: the cell must show, the
		// partition's first load must end, then the remaining work must settle.
		return ShowCell(true) &&
		       Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 2000) &&
		       Settle();
	}

	// Hiding waits until the level is unloaded, not merely invisible, so the next show has to load
	// it again.
	bool ShowCell(bool bShown)
	{
		Partition->SetCellLoaded("CellA", bShown);
		return Engine.PumpUntil([this, bShown] { return bShown ? Cell->IsLevelVisible() : !Cell->IsLevelLoaded(); },
		                        100);
	}

	// Until no action runs, no automatic save waits and no worker is busy.
	bool Settle()
	{
		for (int32 I = 0; I < 2000; ++I)
		{
			if (!Save->HasActiveFileAction() && !(Save->StateFlags & QVL_PartitionAutoSaveScheduled) &&
			    !(Save->StateFlags & QVL_PartitionPollRunning) && !Save->IsOperationRunning())
				return true;
			Engine.Frame();
			// Waiting for the worker here keeps a long save from using up the 2000 rounds on empty
			// frames.
			Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }, 10.0);
		}
		return false;
	}

	// Puts the generation into one field of each actor, so that a record read back tells which
	// generation wrote it.
	void Stamp(int32 Generation)
	{
		for (AQVLSaveActor* Box : Boxes)
			Box->Health = Generation;
		// The crates are looked up each time because the level is replaced whenever the cell is
		// hidden and shown; with no level loaded they are skipped.
		if (ULevel* Level = Cell->GetLoadedLevel())
			for (AActor* Actor : Level->Actors)
				if (auto* Crate = Cast<AQVLSaveActor>(Actor))
					Crate->Health = Generation;
		Mode->Round = Generation;
		State->Clock = Generation;
		Controller->Gold = Generation;
		Pawn->Ammo = Generation;
		if (auto* PlayerState = Cast<AQVLTestPlayerState>(Controller->PlayerState))
			PlayerState->Score = Generation;
	}

	// Runs one asynchronous save to its first event. Only OnCompleted counts as success; another
	// event, a failed start or 200 rounds without an event gives false.
	bool SaveThroughAction()
	{
		FAsyncActionNode Node;
		if (!Node.Start([this] { return UQVLAsyncSaveGame::AsyncSaveActors(World, 3); }))
			return false;
		for (int32 I = 0; I < 200 && Node.GetEvents().IsEmpty(); ++I)
		{
			Engine.Frame();
			Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }, 10.0);
		}
		return !Node.GetEvents().IsEmpty() && Node.GetEvents()[0].Event == FName("OnCompleted");
	}

	// Takes both slots through the same phases in turn; the first step that fails ends the
	// generation with false.
	bool RunGeneration(int32 Generation, FDateTimeClock& Clock)
	{
		// One second of the platform clock per generation: the slot information is never throttled.
		FPlatformTime::SetSecondsForTesting(1000.0 + Generation);
		// Generation 5 is stamped 2030-01-01 00:00:05, from which GenerationOf gets 5 back.
		Clock.SetFixed(QVLCrash::StampOf(Generation));
		UQVLPluginSettings* Settings = GetMutableDefault<UQVLPluginSettings>();
		for (const char* Slot : QVLCrash::Slots)
		{
			// Settles before stamping, so that work still running after the slot change does not
			// mix with the new values.
			if (!Save->SetCurrentSaveGameName(Slot) || !Settle())
				return false;
			Stamp(Generation);
			Report(Generation, Slot, "save");
			Settings->bMultiThreadSaving = false;
			if (!SaveThroughAction())
				return false;
			Report(Generation, Slot, "save-threaded");
			// Where the platform has no threads this stays false, and the phase repeats the
			// unthreaded save.
			Settings->bMultiThreadSaving = FPlatformProcess::SupportsMultithreading();
			if (!SaveThroughAction())
				return false;
			Settings->bMultiThreadSaving = false;
			Report(Generation, Slot, "cell-exit");
			// The settle between hiding and showing lets the exit's saving finish before the cell
			// is loaded again.
			if (!ShowCell(false) || !Settle() || !ShowCell(true) || !Settle())
				return false;
			// The crates are new actors after the reload, so the generation is stamped on them
			// again.
			Stamp(Generation);
			Report(Generation, Slot, "custom");
			// The journal is fetched for the slot by name; the settings lie outside slots, so both
			// passes of a generation write the same number to them.
			auto* Journal = Cast<UQVLCrashJournal>(
			    UQVLFunctionLibrary::GetCustomSave(World, UQVLCrashJournal::StaticClass(), Slot));
			auto* Options =
			    Cast<UQVLCrashSettings>(UQVLFunctionLibrary::GetCustomSave(World, UQVLCrashSettings::StaticClass()));
			if (!Journal || !Options)
				return false;
			Journal->Generation = Generation;
			Options->Generation = Generation;
			if (!UQVLFunctionLibrary::SaveCustom(World, Journal) || !UQVLFunctionLibrary::SaveCustom(World, Options))
				return false;
			Report(Generation, Slot, "player-file");
			if (!UQVLFunctionLibrary::SavePlayerActorsCustom(Controller, QVLCrash::PlayerFile))
				return false;
		}
		return true;
	}
};
} // namespace

// Exits with 2 for missing arguments and 1 when the boot or a generation fails.
int main(int Argc, char** Argv)
{
	if (Argc < 3)
		return 2;
	FDateTimeClock Clock;
	FScopedDateTimeClock ClockScope(Clock);
	// Never deleted, so the engine's teardown does not run on any way out.
	auto* Child = new FChild;
	// The engine's own temporary folder is not used: the child works in the folder it was given, which outlives it.
	IFileManager::Get().DeleteDirectory(Child->Engine.GetProjectFolder().GetDir(), false, true);
	FPaths::SetProjectDir(FString(Argv[1]));
	// Drops the configuration loaded so far, so that Boot does not work with values from the
	// former folder.
	FConfigCacheIni::Get().UnloadAll();
	if (!Child->Boot())
	{
		std::printf("boot failed\n");
		std::fflush(stdout);
		return 1;
	}
	// Text that is no number gives 0, and the run then starts at generation 0.
	const int32 First = std::atoi(Argv[2]);
	for (int32 Generation = First; Generation < First + 100000; ++Generation)
		if (!Child->RunGeneration(Generation, Clock))
		{
			// Two words, where a phase line has three, so a reader can tell a failure from a
			// phase.
			std::printf("%d failed\n", Generation);
			std::fflush(stdout);
			return 1;
		}
	// Killed long before; the engine is left to the process's end.
	std::_Exit(0);
}
