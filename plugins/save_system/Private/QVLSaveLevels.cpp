// The actor recorder's level and player bodies: built from the world and the memory lists, and stored in the slot's
// files (or, for a memory-only save, kept in the memory lists).
#include "Async/Async.h"
#include "Components/SceneComponent.h"
#include "Core/BufferArchive.h"
#include "Core/CompressingMemoryWriter.h"
#include "Core/GameThread.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ScopeLock.h"
#include "QVLActorRecorder.h"

#include <future>
#include <string>
#include <unordered_map>

namespace
{
const FName SkipSaveTag("QVL_SkipSave");
const FName SkipTransformTag("QVL_SkipTransform");
const FName PersistentLevelName("VirtualPersistentActorLevel");

// AddOrReplaceActorRecord over one array, many times: the first record of each name is found through an index of the
// name bytes instead of a scan, so merging m records into n costs O(n + m), not O(n * m). Same result, same order.
class FActorRecordIndex
{
public:
	explicit FActorRecordIndex(TArray<FActorSaveData>& InRecords) : Records(InRecords)
	{
		Index.reserve(size_t(Records.Num()));
		for (int32 I = 0; I < Records.Num(); ++I)
			Index.emplace(Key(Records[I]), I);
	}
	void AddOrReplace(const FActorSaveData& Record)
	{
		const auto [It, bAdded] = Index.emplace(Key(Record), Records.Num());
		if (bAdded)
			Records.Add(Record);
		else
			Records[It->second] = Record;
	}

private:
	static std::string Key(const FActorSaveData& Record) { return std::string(Record.Name.begin(), Record.Name.end()); }

	TArray<FActorSaveData>& Records;
	std::unordered_map<std::string, int32> Index;
};

bool IsSaveable(const AActor* Actor)
{
	return IsValid(Actor) && FQVLActorRecorder::ImplementsActorSave(Actor) && !Actor->ActorHasTag(SkipSaveTag);
}
} // namespace

bool FQVLActorRecorder::SaveLevelActors(bool bMemoryOnly, const UQVLObject::FSaveNames& Names,
                                        const TArray<TWeakObjectPtr<AActor>>& ActorsToSave)
{
	UQVLObject::FOperationScope Operation(Owner);
	if (!Operation.IsValid())
		return false;
	FScopeLock Lock(&Owner.GetSaveLock());
	UWorld* World = Owner.GetWorld();

	const EMultiLevelSaveMethod Method = UQVLPluginSettings::Get()->MultiLevelSaving;
	// Without multi-level data nothing holds the level's records: its actors are written straight into the body.
	const bool bDirect = Method != ML_Stream && Method != ML_Normal && Method != ML_Full;
	// The last save's buffers: the body is written into memory that is already there. Moved out for the save, so
	// game code that saves again from a save event gets buffers of its own.
	TArray<uint8> Bytes = std::move(LevelBodyBuffer);
	TArray<uint8> Compressed = std::move(LevelFileBuffer);
	struct FKeepBuffer
	{
		TArray<uint8>& From;
		TArray<uint8>& Into;
		~FKeepBuffer() { Into = std::move(From); }
	} KeepBody{Bytes, LevelBodyBuffer}, KeepFile{Compressed, LevelFileBuffer};
	// A file to be compressed is compressed on a worker while the body is still being written.
	FCompressingMemoryWriter Buffer(Bytes, Compressed, !bMemoryOnly && Owner.CompressesSaveFiles(), NAME_Oodle);
	Owner.WriteFileHeader(Buffer);
	const int64 ActorCountAt = Buffer.Tell();
	int32 DirectActors = 0;
	if (bDirect)
		Buffer << DirectActors;

	TArray<FActorSaveData> Actors;
	TArray<FLevelScriptSaveData> Scripts;
	TArray<FActorSaveData> Persistent;
	for (int32 Index = 0; Index < ActorsToSave.Num(); ++Index)
	{
		// Unreachable ones too: they are only read ahead, and their memory stays until they are collected.
		PrefetchActorsAhead([&ActorsToSave](int32 I)
		                    { return static_cast<const AActor*>(ActorsToSave[I].GetEvenIfUnreachable()); },
		                    Index, ActorsToSave.Num());
		AActor* Actor = ActorsToSave[Index].Get();
		if (!IsSaveable(Actor))
			continue;
		const EActorType Type = GetActorType(Actor);
		if ((Type == AT_Runtime || Type == AT_Placed) && bDirect)
		{
			WriteActorRecord(Buffer, Actor, Type);
			++DirectActors;
		}
		else if (Type == AT_Runtime || Type == AT_Placed)
			Actors.Add(MakeActorSaveData(Actor, Type));
		else if (Type == AT_LevelScript)
		{
			FLevelScriptSaveData& Script = Scripts.AddDefaulted_GetRef();
			Script.Name = FName(GetLevelScriptName(Actor));
			SaveActorData(Actor, Script.SaveData);
		}
		else if (Type == AT_Persistent)
			Persistent.Add(MakeActorSaveData(Actor, Type));
	}
	// Partition records are absorbed by the stream modes and need not be carried further. Destroyed placed actors
	// stay remembered until the world is cleaned up: every later save of this session must still carry them.
	{
		// Taken whole under the lock: records the game thread adds meanwhile wait for the next save.
		FScopeLock Memory(&Owner.MemoryLock);
		Actors.Append(Owner.WorldPartitionActors);
		Owner.WorldPartitionActors.Empty();
		Actors.Append(Owner.DestroyedActors);
	}

	FGameObjectSaveData GameMode, GameState;
	if (World)
	{
		if (AGameModeBase* Mode = World->GetAuthGameMode(); IsSaveable(Mode))
			SaveActorData(Mode, GameMode);
		if (AGameStateBase* State = World->GetGameState(); IsSaveable(State))
			SaveActorData(State, GameState);
	}

	FLevelArchive Current;
	Current.Actors = std::move(Actors);
	Current.Scripts = std::move(Scripts);
	Current.Level = GetLevelName(World);
	FLevelArchive Kept;
	if (!IsNormalMultiLevelSave())
	{
		Current.GameMode = GameMode;
		Current.GameState = GameState;
		Current.Actors.Append(Persistent);
	}
	else
	{
		Kept.Actors = std::move(Persistent);
		Kept.Level = PersistentLevelName;
	}
	FScopeLock Memory(&Owner.MemoryLock);
	switch (Method)
	{
	case ML_Stream:
	{
		FLevelArchive Merged = MergeStreamedLevels(Current);
		Buffer << Merged;
		break;
	}
	case ML_Normal:
	{
		FLevelStackArchive Stack = BuildLevelStack(Current, Kept, GameMode, GameState);
		Buffer << Stack;
		break;
	}
	case ML_Full:
	{
		const bool bRefreshHeld = Owner.RefreshesHeldLevelData();
		FLevelStackArchive Stack = BuildLevelStack(MergeStreamedLevels(Current), Kept, GameMode, GameState);
		if (bRefreshHeld)
		{
			// The stack keeps the persistent actors and the game mode and state outside the level's archive; the
			// held data must have them too to equal what was saved.
			Owner.ApplyLevelArchive(Kept);
			Owner.SavedGameMode = GameMode;
			Owner.SavedGameState = GameState;
		}
		Buffer << Stack;
		break;
	}
	case ML_Disabled:
	default:
	{
		// After the actors written above come the records made here, then the rest of the level as usual.
		for (FActorSaveData& Record : Current.Actors)
			Buffer << Record;
		const int32 ActorCount = DirectActors + Current.Actors.Num();
		Buffer.Patch(ActorCountAt, &ActorCount, sizeof(ActorCount));
		Buffer << Current.Scripts << Current.GameMode << Current.GameState << Current.Level;
		break;
	}
	}
	Memory.Unlock();
	if (Buffer.IsError())
		return false;
	if (bMemoryOnly)
	{
		Owner.StateFlags |= QVL_LevelDataInMemory;
		return true;
	}
	const FString SaveName = Owner.MakeSlotFileNameFor(Names, "Level");
	return !SaveName.IsEmpty() && Owner.SaveBodyToFile(Buffer, Bytes, Compressed, SaveName);
}

FLevelStackArchive FQVLActorRecorder::BuildLevelStack(const FLevelArchive& Current, const FLevelArchive& Kept,
                                                      const FGameObjectSaveData& GameMode,
                                                      const FGameObjectSaveData& GameState)
{
	FLevelStackArchive Stack;
	Stack.Archives.Add(Current);
	Stack.GameMode = GameMode;
	Stack.GameState = GameState;
	for (const FLevelArchive& Remembered : Owner.LevelArchiveList)
		if (Remembered.Level != Current.Level && Remembered.Level != Kept.Level)
			Stack.Archives.Add(Remembered);
	FLevelArchive* Same = Owner.LevelArchiveList.FindByPredicate([&Current](const FLevelArchive& Remembered)
	                                                             { return Remembered.Level == Current.Level; });
	if (Same)
	{
		Same->Actors = Current.Actors;
		Same->Scripts = Current.Scripts;
	}
	else
		Owner.LevelArchiveList.Add(Current);
	Stack.Archives.Add(Kept);
	return Stack;
}

void FQVLActorRecorder::AbsorbLevelArchive(const FLevelArchive& Archive)
{
	FActorRecordIndex Remembered(Owner.MultiLevelStreamData.Actors);
	for (const FActorSaveData& Record : Archive.Actors)
	{
		if (Record.Type != AT_Placed && Record.Type != AT_Destroyed)
			continue;
		Owner.MultiLevelStreamData.ActorsByName.Add(FName(DecodeNameBytes(Record.Name)), Record);
		Remembered.AddOrReplace(Record);
	}
	for (const FLevelScriptSaveData& Script : Archive.Scripts)
		AddOrReplaceScriptRecord(Script, Owner.MultiLevelStreamData.Scripts);
}

FLevelArchive FQVLActorRecorder::MergeStreamedLevels(const FLevelArchive& Current)
{
	FLevelArchive Merged = Current;
	AbsorbLevelArchive(Current);
	FActorRecordIndex Into(Merged.Actors);
	for (const FActorSaveData& Record : Owner.MultiLevelStreamData.Actors)
		Into.AddOrReplace(Record);
	for (const FLevelScriptSaveData& Script : Owner.MultiLevelStreamData.Scripts)
		AddOrReplaceScriptRecord(Script, Merged.Scripts);
	if (Owner.RefreshesHeldLevelData())
	{
		// The level data held in memory must equal what was saved.
		Owner.SavedActors.Empty();
		Owner.SavedScripts.Empty();
		Owner.ApplyLevelArchive(Merged);
		Owner.SavedLevelVersions = FQVLFileVersions();
	}
	return Merged;
}

bool FQVLActorRecorder::SavePlayerActors(APlayerController* Controller, const FString& SaveName)
{
	if (!Controller || SaveName.IsEmpty())
		return false;
	UQVLObject::FOperationScope Operation(Owner);
	if (!Operation.IsValid())
		return false;
	bool bAny = false;
	FPlayerArchive Archive;
	const auto TakeRecords = [&]
	{
		if (IsSaveable(Controller))
		{
			if (!Controller->ActorHasTag(SkipTransformTag))
				Archive.Controller.Rotation = Controller->GetControlRotation();
			SaveActorData(Controller, Archive.Controller.SaveData);
			bAny = true;
		}
		APawn* Pawn = Controller->GetPawnOrSpectator();
		if (IsSaveable(Pawn))
		{
			if (!Pawn->ActorHasTag(SkipTransformTag))
				if (const USceneComponent* Root = Pawn->GetRootComponent())
				{
					Archive.Pawn.Position = Root->GetComponentLocation();
					Archive.Pawn.Rotation = Root->GetComponentRotation();
				}
			SaveActorData(Pawn, Archive.Pawn.SaveData);
			bAny = true;
		}
		// The player state of the player of UserIndex, not necessarily the controller's.
		if (APlayerController* User = UGameplayStatics::GetPlayerController(Controller, Owner.UserIndex))
			if (APlayerState* State = User->PlayerState; IsSaveable(State))
			{
				SaveActorData(State, Archive.PlayerState);
				bAny = true;
			}
		Archive.Level = GetLevelName(Controller->GetWorld());
	};
	if (IsInGameThread())
		TakeRecords();
	else
	{
		// The player's actors change every frame (the controller turns the view in its tick), so a save on a
		// background task takes their records on the game thread and keeps only the file work for itself.
		std::promise<void> Done;
		std::future<void> Finished = Done.get_future();
		const TWeakObjectPtr<APlayerController> Weak(Controller);
		AsyncTask(ENamedThreads::GameThread,
		          [&, Weak]
		          {
			          if (Weak.Get())
				          TakeRecords();
			          Done.set_value();
		          });
		Finished.wait();
	}
	if (!bAny)
		return true;

	FBufferArchive Buffer(false);
	Owner.WriteFileHeader(Buffer);
	if (IsNormalMultiLevelSave())
	{
		Owner.PlayerStackData.Player = Archive;
		FPlayerPositionArchive& Position = Owner.PlayerStackData.LevelPositions.FindOrAdd(Archive.Level);
		Position = {Archive.Pawn.Position, Archive.Pawn.Rotation, Archive.Controller.Rotation};
		Buffer << Owner.PlayerStackData;
	}
	else
		Buffer << Archive;
	if (Buffer.IsError())
		return false;
	return Owner.SaveBufferToFile(Buffer, SaveName);
}
