/*
 * Takes a small game through saving, streaming and loading, printing what each step did.
 * RunSampleSave gives SaveSession and then StreamSession one game instance and LoadSession a
 * second, so the load has to work from files. The sessions start asynchronous actions through
 * RunAction, which ticks the engine until a USampleSaveEvents listener hears the end; that
 * listener also counts the level and partition loads StreamSession waits for. The order matters:
 * SaveSession fills the slot, StreamSession works in a slot of its own and then makes the first
 * one current again, and LoadSession loads the current slot without naming it.
 */
#include "SampleSave.h"
#include "SampleWorld.h"

#include "Core/FileManager.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "EngineUtils.h"
#include "GameFramework/PlayerState.h"
#include "QVLAsyncActions.h"
#include "QVLFunctionLibrary.h"
#include "QVLObject.h"
#include "QVLPluginSettings.h"
#include "QVLSaveGames.h"
#include "UObject/GarbageCollection.h"
#include "UObject/SparseDelegate.h"
#include "WorldPartition/WorldPartition.h"

#include <cstdio>
#include <functional>

// The game's own settings, kept outside the slots.
class USampleSettingsSave : public UQVLCustomSaveGame
{
	DECLARE_CLASS(USampleSettingsSave, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<USampleSettingsSave>& B)
	{
		B.Property("Volume", &ThisClass::Volume);
		B.Property("Difficulty", &ThisClass::Difficulty);
	}
	// GetCustomSave is given just the class, so the name has to come from the object itself.
	USampleSettingsSave() { SaveGameName = "SampleSettings"; }
	int32 Volume = 5;
	FString Difficulty = "Normal";
};

// A free-standing object a turbine keeps in its record.
class USampleLogbook : public UObject
{
	DECLARE_CLASS(USampleLogbook, UObject)
	static void RegisterReflection(TClassBuilder<USampleLogbook>& B)
	{
		// CPF_SaveGame marks the field as one to be saved with the object.
		B.Property("Entry", &ThisClass::Entry, CPF_SaveGame);
	}
	FString Entry;
};

// Listens to the actions and the subsystem, printing each event with the frames since its action started.
class USampleSaveEvents : public UObject
{
	DECLARE_CLASS(USampleSaveEvents, UObject)
	static void RegisterReflection(TClassBuilder<USampleSaveEvents>& B)
	{
		// RunAction and MakeEvents bind these functions by name, so the names here and there must
		// agree.
		B.Function("OnCompleted", &USampleSaveEvents::OnCompleted, FUNC_BlueprintCallable, {});
		B.Function("OnFailed", &USampleSaveEvents::OnFailed, FUNC_BlueprintCallable, {});
		B.Function("OnPlayer", &USampleSaveEvents::OnPlayer, FUNC_BlueprintCallable, {"Player"});
		B.Function("OnLevel", &USampleSaveEvents::OnLevel, FUNC_BlueprintCallable, {"LoadedActors"});
		B.Function("OnPartition", &USampleSaveEvents::OnPartition, FUNC_BlueprintCallable, {"LoadedActors"});
	}
	void OnCompleted() { End("OnCompleted"); }
	void OnFailed() { End("OnFailed"); }
	void OnPlayer(const APlayerController* Player) { std::printf("    OnPlayerLoaded in frame %d\n", Frames()); }
	void OnLevel(const TArray<TSoftObjectPtr<AActor>>& LoadedActors)
	{
		// Counted before the quiet check, because StreamSession is quiet and still waits for this
		// number to grow.
		++Levels;
		if (bQuiet)
			return;
		std::printf("    OnLevelLoaded in frame %d with %d actors\n", Frames(), LoadedActors.Num());
		if (LevelLoaded)
			LevelLoaded(LoadedActors);
	}
	void OnPartition(const TArray<TSoftObjectPtr<AActor>>& LoadedActors)
	{
		std::printf("    OnPartitionLoaded with %d actors of the cell\n", LoadedActors.Num());
		++Partitions;
	}
	void Start(const char* What)
	{
		StartFrame = GFrameCounter;
		// bSucceeded may still hold the last action's result here; it counts only together with
		// bEnded, and End sets both.
		bEnded = false;
		std::printf("  %s:\n", What);
	}
	// An action started when the counter was 100 and heard at 103 reports frame 3.
	int32 Frames() const { return int32(GFrameCounter - StartFrame); }
	void End(const char* Event)
	{
		std::printf("    %s in frame %d\n", Event, Frames());
		bEnded = true;
		bSucceeded = FString(Event) == "OnCompleted";
	}

	uint64 StartFrame = 0;
	bool bEnded = false;
	bool bSucceeded = false;
	int32 Partitions = 0;
	int32 Levels = 0;
	// Automatic loads of a streamed world are counted, not printed.
	bool bQuiet = false;
	// An extra step for OnLevel, run while the load is reporting. It may hold references to a
	// session's locals, so the session clears it when done.
	std::function<void(const TArray<TSoftObjectPtr<AActor>>&)> LevelLoaded;
};

IMPLEMENT_CLASS(USampleSettingsSave, DormikSample)
IMPLEMENT_CLASS(USampleLogbook, DormikSample)
IMPLEMENT_CLASS(USampleSaveEvents, DormikSample)

namespace
{
// SaveSession writes this slot and LoadSession reads it back.
const char* const SlotName = "Sample";
constexpr float FrameTime = 1.0f / 60.0f;

// Plays the world's frames with the player turning right.
void Play(UEngine* Engine, FSampleWorld& Sample, int32 Frames)
{
	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		if (Sample.Player)
			Sample.Player->AddYawInput(0.5f);
		Engine->Tick(FrameTime);
	}
}

// A small picture of the moment: a sky gradient with a bright band for each turbine.
UTextureRenderTarget2D* DrawThumbnail(const FSampleWorld& Sample)
{
	UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
	Target->InitAutoFormat(64, 36);
	for (int32 Y = 0; Y < 36; ++Y)
		for (int32 X = 0; X < 64; ++X)
		{
			uint8* P = Target->GetPixels().GetPixel(X, Y);
			// The bands are one pixel wide, at X = 6, 19, 32, 45 and 58, and X / 13 is the
			// turbine's index: three turbines light 6, 19 and 32. A sixth would fall at 71,
			// outside the picture.
			const bool bTurbine = X % 13 == 6 && X / 13 < Sample.Turbines.Num() && Y > 12;
			// The gradient stays within a byte: in the last row, Y = 35, the first two channels
			// are 145 and 160.
			P[0] = bTurbine ? 240 : uint8(40 + Y * 3);
			P[1] = bTurbine ? 240 : uint8(90 + Y * 2);
			P[2] = bTurbine ? 240 : 200;
			P[3] = 255;
		}
	return Target;
}

// Binds the listener to an action's events, activates it and plays frames until one of them came.
bool RunAction(UEngine* Engine, UBlueprintAsyncActionBase* Action, USampleSaveEvents* Events, const char* What)
{
	// A null action is reported as refused and counts as a failure.
	if (!Action)
	{
		std::printf("  %s: refused\n", What);
		return false;
	}
	// An event that the action doesn't have is passed over.
	for (const char* Event : {"OnCompleted", "OnFailed"})
		if (FMulticastDelegateRef Ref = FMulticastDelegateRef::Find(Action, Event))
			Ref.Add(Events, Event);
	// Binding and Start come before Activate, so an action that ends at once is still heard and
	// its frames are counted from here.
	Events->Start(What);
	Action->Activate();
	// Gives up after 900 frames, 15 seconds of game time, and then returns false because bEnded
	// was never set.
	for (int32 Frame = 0; Frame < 900 && !Events->bEnded; ++Frame)
	{
		Engine->Tick(FrameTime);
		if (!Events->bEnded)
			UEngine::DrainGameThreadTasks();
	}
	return Events->bEnded && Events->bSucceeded;
}

USampleSaveEvents* MakeEvents(UQVLObject* Save)
{
	USampleSaveEvents* Events = NewObject<USampleSaveEvents>(GetTransientPackage());
	// Rooted so that garbage collection during a session can't take the listener; each MakeEvents
	// needs a ReleaseEvents.
	Events->AddToRoot();
	Save->OnPlayerLoaded.Add(Events, "OnPlayer");
	Save->OnLevelLoaded.Add(Events, "OnLevel");
	Save->OnPartitionLoaded.Add(Events, "OnPartition");
	return Events;
}

void ReleaseEvents(UQVLObject* Save, USampleSaveEvents* Events)
{
	// Unbound before it is unrooted, so that the subsystem doesn't call a listener that may
	// already be collected.
	Save->OnPlayerLoaded.RemoveAll(Events);
	Save->OnLevelLoaded.RemoveAll(Events);
	Save->OnPartitionLoaded.RemoveAll(Events);
	Events->RemoveFromRoot();
}

// What the slot information of a slot says, or why there is none.
void PrintSlotInfo(UQVLObject* Save)
{
	const FString File = Save->MakeSlotFileName(SlotName, "Slot");
	// Existence is tested before validity, and the contents are read only after both, so "missing"
	// and "damaged" are told apart.
	if (!Save->DoesSlotFileExist(SlotName))
	{
		std::printf("  slot information: missing\n");
		return;
	}
	if (!Save->CheckSaveFile(DATA_Object, File, false))
	{
		std::printf("  slot information: damaged\n");
		return;
	}
	const UQVLInfoSaveGame* Info = Save->GetSlotInfo(SlotName);
	if (Info)
		std::printf("  slot information: name \"%s\", level %s, players [%s], saved %s\n", *Info->SlotInfo.Name,
		            *Info->SlotInfo.Level.ToString(), *FString::Join(Info->SlotInfo.Players, ", "),
		            *Info->SlotInfo.TimeStamp.ToString());
}

// Kind is the part of the file name that tells a slot's files apart, such as "Level" or "Player".
int64 FileSize(UQVLObject* Save, const char* Kind)
{
	return IFileManager::Get().FileSize(*UQVLObject::GetSaveFilePath(Save->MakeSlotFileName(SlotName, Kind)));
}

bool SaveSession(UEngine* Engine, UGameInstance* GameInstance)
{
	UQVLObject* Save = GameInstance->GetSubsystem<UQVLObject>();
	FSampleWorld Sample = OpenSampleWorld(GameInstance, true);
	if (!Save || !Sample.Player)
		return false;
	// The turbines get 10, 20, 30 and so on, so a value restored to the wrong turbine would show
	// in the printout.
	for (int32 I = 0; I < Sample.Turbines.Num(); ++I)
		Sample.Turbines[I]->Power = 10 * (I + 1);
	Sample.GameMode->Round = 3;
	Sample.Player->Credits = 250;
	if (APlayerState* State = Sample.Player->PlayerState)
		State->SetPlayerName("Pilot");
	if (APawn* Pawn = Sample.Player->GetPawn())
	{
		Pawn->SetActorLocation(FVector(120, 40, 0));
		// The cast is unchecked and relies on the sample's player having an ASamplePawn.
		static_cast<ASamplePawn*>(Pawn)->Health = 87;
	}
	// Two seconds of play, so that yaw and rotors have moved from their starting values before
	// they are saved.
	Play(Engine, Sample, 120);

	bool bOk = Save->SetCurrentSaveGameName(SlotName);
	// The game's settings, a logbook carried by the first turbine and a checkpoint of the player.
	auto* Options = static_cast<USampleSettingsSave*>(
	    UQVLFunctionLibrary::GetCustomSave(Sample.World, USampleSettingsSave::StaticClass()));
	if (Options)
	{
		Options->Volume = 8;
		Options->Difficulty = "Hard";
	}
	bOk = bOk && Options && UQVLFunctionLibrary::SaveCustom(Sample.World, Options);
	// The logbook is handed to the first turbine before AsyncSaveActors runs, so that it is in the
	// turbine's record when the level is saved.
	USampleLogbook* Logbook = NewObject<USampleLogbook>(GetTransientPackage());
	Logbook->Entry = "blade inspected";
	bOk = bOk && UQVLFunctionLibrary::SaveRawObject(Sample.Turbines[0], {Logbook, "Logbook"});
	// The checkpoint gets 100 credits and the slot the 250 set above, so the load can show which
	// file a value came from.
	const int32 Credits = Sample.Player->Credits;
	Sample.Player->Credits = 100;
	bOk = bOk && UQVLFunctionLibrary::SavePlayerActorsCustom(Sample.Player, "Checkpoint1");
	Sample.Player->Credits = Credits;

	USampleSaveEvents* Events = MakeEvents(Save);
	// The action stands first in the expression, so it runs even after an earlier step failed; the
	// thumbnail below is skipped in that case.
	bOk = RunAction(Engine, UQVLAsyncSaveGame::AsyncSaveActors(Sample.World, QVL_DataPlayer | QVL_DataLevel), Events,
	                "AsyncSaveActors (player and level)") &&
	      bOk;
	ReleaseEvents(Save, Events);
	bOk = bOk && Save->ExportSaveThumbnail(DrawThumbnail(Sample), SlotName);
	std::printf("  saved slot \"%s\" after 120 frames: %d turbines, player yaw %.1f; files: level %lld bytes, player "
	            "%lld bytes, thumbnail %lld bytes (%s)\n",
	            SlotName, Sample.Turbines.Num(), Sample.Player->GetControlRotation().Yaw,
	            (long long)FileSize(Save, "Level"), (long long)FileSize(Save, "Player"),
	            (long long)IFileManager::Get().FileSize(*Save->GetThumbnailPath(SlotName)), bOk ? "ok" : "failed");
	std::printf("  kept beside it: settings (volume %d, %s), the first turbine's logbook, player file Checkpoint1\n",
	            Options ? Options->Volume : 0, Options ? *Options->Difficulty : "");
	CloseSampleWorld(Sample);
	return bOk;
}

// A fresh game loads the slot through the load action, checks its files and waits for nothing.
bool LoadSession(UEngine* Engine, UGameInstance* GameInstance)
{
	UQVLObject* Save = GameInstance->GetSubsystem<UQVLObject>();
	FSampleWorld Sample = OpenSampleWorld(GameInstance, false);
	if (!Save || !Sample.Player)
		return false;
	// No slot is chosen in this session: the current one was left by the game instance before.
	std::printf("  fresh game: slot \"%s\" is current, slots on disk: %s; the world has %d turbines\n",
	            *Save->GetCurrentSaveGameName(), *FString::Join(Save->GetSortedSaveSlots(), ", "),
	            Sample.Turbines.Num());

	USampleSaveEvents* Events = MakeEvents(Save);
	FString LogbookEntry = "none";
	// The logbook is read while the load still holds the turbines' records.
	Events->LevelLoaded = [&](const TArray<TSoftObjectPtr<AActor>>& LoadedActors)
	{
		for (const TSoftObjectPtr<AActor>& Soft : LoadedActors)
			if (ASampleTurbine* Turbine = dynamic_cast<ASampleTurbine*>(Soft.Get()))
			{
				USampleLogbook* Logbook = NewObject<USampleLogbook>(GetTransientPackage());
				// Only the first turbine was given a logbook, so for the others the read fails or
				// leaves Entry empty, and neither replaces the text.
				if (UQVLFunctionLibrary::LoadRawObject(Turbine, {Logbook, "Logbook"}) && !Logbook->Entry.IsEmpty())
					LogbookEntry = Turbine->GetName() + ": \"" + Logbook->Entry + "\"";
			}
	};
	const bool bLoaded =
	    RunAction(Engine, UQVLAsyncLoadGame::AsyncLoadActors(Sample.World, QVL_DataPlayer | QVL_DataLevel, false),
	              Events, "AsyncLoadActors (player and level)");
	// The function refers to the local LogbookEntry, and the listener serves two more actions
	// below.
	Events->LevelLoaded = nullptr;
	std::printf("  game mode round %d\n", Sample.GameMode->Round);
	const APawn* Pawn = Sample.Player->GetPawn();
	std::printf("  player %s: credits %d, yaw %.1f; pawn %s: health %d at (%.0f, %.0f, %.0f)\n",
	            *Sample.Player->GetName(), Sample.Player->Credits, Sample.Player->GetControlRotation().Yaw,
	            Pawn ? *Pawn->GetName() : "none", Pawn ? static_cast<const ASamplePawn*>(Pawn)->Health : 0,
	            Pawn ? Pawn->GetActorLocation().X : 0.0, Pawn ? Pawn->GetActorLocation().Y : 0.0,
	            Pawn ? Pawn->GetActorLocation().Z : 0.0);
	// Counts the turbines in the world after the load; the session needs at least one to succeed.
	int32 Restored = 0;
	for (TActorIterator<ASampleTurbine> It(Sample.World); It; ++It)
	{
		std::printf("    %s: power %d, rotor at %.1f degrees, at x %.0f\n", *It->GetName(), It->Power,
		            It->Rotor ? It->Rotor->Angle : 0.0, It->GetActorLocation().X);
		++Restored;
	}
	std::printf("  logbook read back: %s\n", *LogbookEntry);

	const bool bChecked = RunAction(Engine, UQVLAsyncCheck::CheckSaveFiles(Sample.World, CheckForGame, FString(), true),
	                                Events, "CheckSaveFiles (game files, with the game version)");
	const bool bWaited = RunAction(Engine, UQVLAsyncWait::AsyncWaitForOperation(Sample.World, CT_Both), Events,
	                               "AsyncWaitForOperation (nothing runs: ends on its time-out or idle polls)");
	ReleaseEvents(Save, Events);

	auto* Options = static_cast<USampleSettingsSave*>(
	    UQVLFunctionLibrary::GetCustomSave(Sample.World, USampleSettingsSave::StaticClass()));
	std::printf("  settings read back: volume %d, difficulty %s\n", Options ? Options->Volume : 0,
	            Options ? *Options->Difficulty : "none");
	// Reading the checkpoint overwrites the live player, so it comes after the slot's values are
	// printed, and the slot's credits are kept for the comparison: 100 against 250.
	const int32 Credits = Sample.Player->Credits;
	const bool bCheckpoint = UQVLFunctionLibrary::LoadPlayerActorsCustom(Sample.Player, "Checkpoint1");
	std::printf("  player file Checkpoint1 read back (%s): credits %d (the slot had %d)\n",
	            bCheckpoint ? "ok" : "failed", Sample.Player->Credits, Credits);

	const UTexture2D* Thumbnail = Save->ImportSaveThumbnail(SlotName);
	std::printf("  thumbnail: %s\n",
	            Thumbnail ? *FString::Printf("%d x %d pixels", Thumbnail->GetSizeX(), Thumbnail->GetSizeY()) : "none");
	PrintSlotInfo(Save);
	// Success means that each step ran and gave something back; the restored values themselves are
	// printed for the reader.
	const bool bOk = bLoaded && bChecked && bWaited && Restored > 0 && Thumbnail && Options && bCheckpoint;
	CloseSampleWorld(Sample);
	return bOk;
}

// A partitioned world: a cell of turbines leaves (recorded and saved by itself) and comes back with its values.
bool StreamSession(UEngine* Engine, UGameInstance* GameInstance)
{
	UQVLObject* Save = GameInstance->GetSubsystem<UQVLObject>();
	// This is the class's default object, shared by the whole process, so the two settings changed
	// here are remembered and put back at the end.
	UQVLPluginSettings* Settings = GetMutableDefault<UQVLPluginSettings>();
	const EMultiLevelSaveMethod OldMultiLevel = Settings->MultiLevelSaving;
	const EWorldPartitionMethod OldPartition = Settings->WorldPartitionSaving;
	Settings->MultiLevelSaving = ML_Stream;
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	// A slot of its own, so that the automatic saves below don't overwrite the slot LoadSession
	// will read.
	Save->SetCurrentSaveGameName("SampleStream");
	// Registered before the cell that names this level is added, and unregistered after the world
	// is gone.
	FLevelAssets::Register("/Game/Maps/SampleRidge",
	                       {{ASampleTurbine::StaticClass(), "RidgeTurbine0", FTransform(FVector(0, 500, 0))},
	                        {ASampleTurbine::StaticClass(), "RidgeTurbine1", FTransform(FVector(200, 500, 0))}});
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "SampleOpen", nullptr,
	                                    FWorldInitializationValues().CreateWorldPartition(true));
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	World->InitializeActorsForPlay();
	AGameModeBase::StartGame(World, ASampleGameMode::StaticClass());
	World->BeginPlay();
	UWorldPartition* Partition = World->GetWorldPartition();
	ULevelStreaming* Cell = Partition->AddCell("Ridge", "/Game/Maps/SampleRidge");
	USampleSaveEvents* Events = MakeEvents(Save);
	Events->bQuiet = true;
	// Allows 600 frames, ten seconds, and asks Done once more at the end, so a condition met in
	// the last frame still counts.
	const auto PlayUntil = [Engine](const std::function<bool()>& Done)
	{
		for (int32 Frame = 0; Frame < 600 && !Done(); ++Frame)
			Engine->Tick(FrameTime);
		return Done();
	};
	// Asked for anew each time, because a cell that leaves and returns has new actors; while no
	// level is loaded the list is empty.
	const auto Turbines = [Cell]
	{
		TArray<ASampleTurbine*> Out;
		if (ULevel* Level = Cell->GetLoadedLevel())
			for (AActor* Actor : Level->Actors)
				if (ASampleTurbine* Turbine = dynamic_cast<ASampleTurbine*>(Actor))
					Out.Add(Turbine);
		return Out;
	};
	Partition->SetCellLoaded("Ridge", true);
	// Waits until the start-up load is done and no file action runs, so that neither can overwrite
	// the powers set below.
	bool bOk =
	    PlayUntil([Save] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) && !Save->HasActiveFileAction(); });
	std::printf("  partitioned world: cell Ridge shown, start-up load done after %.2f s of game time (%s)\n",
	            World->GetTimeSeconds(), bOk ? "ok" : "failed");
	// The first return reads the level file; from then on the level data is held and cells come back from memory.
	for (int32 Cycle = 0; Cycle < 2; ++Cycle)
	{
		// The values differ by cycle and place: the turbine at x 0 gets 70 and then 80, the one at
		// x 200 gets 72 and then 82. A value left from the cycle before would show.
		for (ASampleTurbine* Turbine : Turbines())
			Turbine->Power = 70 + 10 * Cycle + int32(Turbine->GetActorLocation().X / 100);
		const FString LevelFile = UQVLObject::GetSaveFilePath(Save->MakeSlotFileName("SampleStream", "Level"));
		// The file time and both counters are taken before the cell leaves, so that only what this
		// cycle causes is measured.
		const FDateTime Before = IFileManager::Get().GetTimeStamp(*LevelFile);
		const int32 LevelsBefore = Events->Levels;
		const int32 PartitionsBefore = Events->Partitions;
		Partition->SetCellLoaded("Ridge", false);
		// Three things must be over: the cell is unloaded, no file is being worked on, and no
		// automatic save is still waiting to start. Without the last test the wait could end just
		// before the save begins.
		bOk = PlayUntil(
		          [Cell, Save]
		          {
			          return !Cell->IsLevelLoaded() && !Save->HasActiveFileAction() &&
			                 !(Save->StateFlags & QVL_PartitionAutoSaveScheduled);
		          }) &&
		      bOk;
		std::printf(
		    "  cell left: its turbines were recorded and saved automatically into slot SampleStream (level file %s, "
		    "%lld bytes)\n",
		    IFileManager::Get().GetTimeStamp(*LevelFile) != Before ? "rewritten" : "unchanged",
		    (long long)IFileManager::Get().FileSize(*LevelFile));
		Partition->SetCellLoaded("Ridge", true);
		// With the level data on disk only, the returning cell is restored by an automatic level load; once it is held
		// in memory, by a stream restore.
		bOk = PlayUntil([&] { return Events->Partitions > PartitionsBefore || Events->Levels > LevelsBefore; }) && bOk;
		// The counter that grew tells which way the cell came back.
		std::printf("  cell back: restored by %s\n", Events->Partitions > PartitionsBefore
		                                                 ? "a stream restore from the data held in memory"
		                                                 : "an automatic level load from the slot's level file");
		for (ASampleTurbine* Turbine : Turbines())
			std::printf("    %s back with power %d\n", *Turbine->GetName(), Turbine->Power);
	}
	ReleaseEvents(Save, Events);
	World->CleanupWorld(true, true);
	GameInstance->SetWorld(nullptr);
	World->DestroyWorld(true);
	FLevelAssets::Unregister("/Game/Maps/SampleRidge");
	Settings->MultiLevelSaving = OldMultiLevel;
	Settings->WorldPartitionSaving = OldPartition;
	// LoadSession relies on this: it loads whatever slot is current.
	Save->SetCurrentSaveGameName(SlotName);
	return bOk;
}
} // namespace

// Returns true only if all three sessions succeeded.
bool RunSampleSave()
{
	UEngine* Engine = UEngine::CreateEngine();
	bool bOk = true;
	// Two game instances: the second knows only what the first left on disk.
	for (const bool bLoad : {false, true})
	{
		UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		// Rooted because the sessions play many frames, and only this local pointer is certain to
		// hold the instance.
		GameInstance->AddToRoot();
		GameInstance->Init();
		// The session stands before bOk and so always runs. StreamSession follows in the same game
		// instance, even if saving failed.
		bOk = (bLoad ? LoadSession(Engine, GameInstance) : SaveSession(Engine, GameInstance)) && bOk;
		if (!bLoad)
			bOk = StreamSession(Engine, GameInstance) && bOk;
		GameInstance->Shutdown();
		GameInstance->RemoveFromRoot();
		// Clears the first game's objects before the second starts, so that loaded values can't
		// come from leftovers in memory.
		CollectGarbage();
		// After a failed save there is nothing sound to load, so the second pass is skipped.
		if (!bOk)
			break;
	}
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bOk;
}
