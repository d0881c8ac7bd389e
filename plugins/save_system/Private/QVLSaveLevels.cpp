// Level and player files: building their bodies from the world and the memory lists, and reading them back into the
// records held for restoring.
#include "Async/Async.h"
#include "Components/SceneComponent.h"
#include "Core/BufferArchive.h"
#include "Core/GameThread.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ScopeLock.h"
#include "QVLObject.h"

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
	return IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor) && !Actor->ActorHasTag(SkipSaveTag);
}
} // namespace

bool UQVLObject::SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names)
{
	return SaveLevelActors(bMemoryOnly, Names, ActorList);
}

bool UQVLObject::SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names,
                                 const TArray<TWeakObjectPtr<AActor>>& ActorsToSave)
{
	FOperationScope Operation(*this);
	if (!Operation.IsValid())
		return false;
	FScopeLock Lock(&SaveLock);
	UWorld* World = GetWorld();

	const EMultiLevelSaveMethod Method = UQVLPluginSettings::Get()->MultiLevelSaving;
	// Without multi-level data nothing holds the level's records: its actors are written straight into the body.
	const bool bDirect = Method != ML_Stream && Method != ML_Normal && Method != ML_Full;
	FBufferArchive Buffer(false);
	// The last save's buffer: the body is written into memory that is already there.
	static_cast<TArray<uint8>&>(Buffer) = std::move(LevelBodyBuffer);
	Buffer.Reset();
	struct FKeepBuffer
	{
		TArray<uint8>& From;
		TArray<uint8>& Into;
		~FKeepBuffer() { Into = std::move(From); }
	} KeepBuffer{Buffer, LevelBodyBuffer};
	WriteFileHeader(Buffer);
	const int64 ActorCountAt = Buffer.Tell();
	int32 DirectActors = 0;
	if (bDirect)
		Buffer << DirectActors;

	TArray<FActorSaveData> Actors;
	TArray<FLevelScriptSaveData> Scripts;
	TArray<FActorSaveData> Persistent;
	for (const TWeakObjectPtr<AActor>& Weak : ActorsToSave)
	{
		AActor* Actor = Weak.Get();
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
		FScopeLock Memory(&MemoryLock);
		Actors.Append(WorldPartitionActors);
		WorldPartitionActors.Empty();
		Actors.Append(DestroyedActors);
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
	FScopeLock Memory(&MemoryLock);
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
		const bool bRefreshHeld = RefreshesHeldLevelData();
		FLevelStackArchive Stack = BuildLevelStack(MergeStreamedLevels(Current), Kept, GameMode, GameState);
		if (bRefreshHeld)
		{
			// The stack keeps the persistent actors and the game mode and state outside the level's archive; the
			// held data must have them too to equal what was saved.
			ApplyLevelArchive(Kept);
			SavedGameMode = GameMode;
			SavedGameState = GameState;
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
		StateFlags |= QVL_LevelDataInMemory;
		return true;
	}
	const FString SaveName = MakeSlotFileNameFor(Names, "Level");
	return !SaveName.IsEmpty() && SaveBufferToFile(Buffer, SaveName);
}

FLevelStackArchive UQVLObject::BuildLevelStack(const FLevelArchive& Current, const FLevelArchive& Kept,
                                               const FGameObjectSaveData& GameMode,
                                               const FGameObjectSaveData& GameState)
{
	FLevelStackArchive Stack;
	Stack.Archives.Add(Current);
	Stack.GameMode = GameMode;
	Stack.GameState = GameState;
	for (const FLevelArchive& Remembered : LevelArchiveList)
		if (Remembered.Level != Current.Level && Remembered.Level != Kept.Level)
			Stack.Archives.Add(Remembered);
	FLevelArchive* Same = LevelArchiveList.FindByPredicate([&Current](const FLevelArchive& Remembered)
	                                                       { return Remembered.Level == Current.Level; });
	if (Same)
	{
		Same->Actors = Current.Actors;
		Same->Scripts = Current.Scripts;
	}
	else
		LevelArchiveList.Add(Current);
	Stack.Archives.Add(Kept);
	return Stack;
}

void UQVLObject::AbsorbLevelArchive(const FLevelArchive& Archive)
{
	FActorRecordIndex Remembered(MultiLevelStreamData.Actors);
	for (const FActorSaveData& Record : Archive.Actors)
	{
		if (Record.Type != AT_Placed && Record.Type != AT_Destroyed)
			continue;
		MultiLevelStreamData.ActorsByName.Add(FName(DecodeNameBytes(Record.Name)), Record);
		Remembered.AddOrReplace(Record);
	}
	for (const FLevelScriptSaveData& Script : Archive.Scripts)
		AddOrReplaceScriptRecord(Script, MultiLevelStreamData.Scripts);
}

FLevelArchive UQVLObject::MergeStreamedLevels(const FLevelArchive& Current)
{
	FLevelArchive Merged = Current;
	AbsorbLevelArchive(Current);
	FActorRecordIndex Into(Merged.Actors);
	for (const FActorSaveData& Record : MultiLevelStreamData.Actors)
		Into.AddOrReplace(Record);
	for (const FLevelScriptSaveData& Script : MultiLevelStreamData.Scripts)
		AddOrReplaceScriptRecord(Script, Merged.Scripts);
	if (RefreshesHeldLevelData())
	{
		// The level data held in memory must equal what was saved.
		SavedActors.Empty();
		SavedScripts.Empty();
		ApplyLevelArchive(Merged);
		SavedLevelVersions = FQVLFileVersions();
	}
	return Merged;
}

bool UQVLObject::IsPartitionStreamWorld() const
{
	const UWorld* World = GetWorld();
	return IsValid(World) && World->GetWorldPartition() &&
	       UQVLPluginSettings::Get()->WorldPartitionSaving != EWorldPartitionMethod::Disabled &&
	       IsStreamMultiLevelSave();
}

bool UQVLObject::RefreshesHeldLevelData() const
{
	return (StateFlags & QVL_LevelDataInMemory) && !IsPartitionStreamWorld();
}

void UQVLObject::ClearMultiLevelSave()
{
	FScopeLock Memory(&MemoryLock);
	SavedActors.Empty();
	SavedScripts.Empty();
	LevelArchiveList.Empty();
	MultiLevelStreamData.Empty();
	PlayerStackData = FPlayerStackArchive();
	StateFlags &= ~QVL_LevelDataInMemory;
}

bool UQVLObject::SavePlayerActors(APlayerController* Controller, const FString& SaveName)
{
	if (!Controller || SaveName.IsEmpty())
		return false;
	FOperationScope Operation(*this);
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
		if (APlayerController* User = UGameplayStatics::GetPlayerController(Controller, UserIndex))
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
	WriteFileHeader(Buffer);
	if (IsNormalMultiLevelSave())
	{
		PlayerStackData.Player = Archive;
		FPlayerPositionArchive& Position = PlayerStackData.LevelPositions.FindOrAdd(Archive.Level);
		Position = {Archive.Pawn.Position, Archive.Pawn.Rotation, Archive.Controller.Rotation};
		Buffer << PlayerStackData;
	}
	else
		Buffer << Archive;
	if (Buffer.IsError())
		return false;
	return SaveBufferToFile(Buffer, SaveName);
}

bool UQVLObject::ApplyLevelArchive(FLevelArchive&& Archive)
{
	// A level read from a file is used once: its records move into the held lists instead of being copied.
	if (Archive.Level != GetCurrentLevelName())
		return ApplyLevelArchive(static_cast<const FLevelArchive&>(Archive));
	SavedActors.Reserve(SavedActors.Num() + Archive.Actors.Num());
	for (FActorSaveData& Record : Archive.Actors)
		SavedActors.Add(std::move(Record));
	SavedScripts.Reserve(SavedScripts.Num() + Archive.Scripts.Num());
	for (FLevelScriptSaveData& Script : Archive.Scripts)
		SavedScripts.Add(std::move(Script));
	if (IsNormalMultiLevelSave())
		return true;
	SavedGameMode = std::move(Archive.GameMode);
	SavedGameState = std::move(Archive.GameState);
	return true;
}

bool UQVLObject::ApplyLevelArchive(const FLevelArchive& Archive)
{
	bool bResult = false;
	const FName Current = GetCurrentLevelName();
	const bool bCurrent = Archive.Level == Current;
	for (const FActorSaveData& Record : Archive.Actors)
		if (bCurrent || Record.Type == AT_Persistent)
		{
			SavedActors.Add(Record);
			bResult = true;
		}
	if (bCurrent)
	{
		SavedScripts.Append(Archive.Scripts);
		bResult = true;
	}
	if (IsNormalMultiLevelSave())
		return bResult;
	if (!bCurrent && !IsPersistentGameMode())
		return bResult;
	SavedGameMode = Archive.GameMode;
	SavedGameState = Archive.GameState;
	return true;
}

bool UQVLObject::ReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	if (Reader.IsError())
		return false;
	const FName Current = GetCurrentLevelName();
	if (IsNormalMultiLevelSave())
	{
		FLevelStackArchive Stack;
		Reader << Stack;
		if (Reader.IsError())
			return false;
		FScopeLock Memory(&MemoryLock);
		if (LevelArchiveList.IsEmpty())
			LevelArchiveList = Stack.Archives;
		for (const FLevelArchive& Archive : Stack.Archives)
		{
			if (Archive.Level == Current)
			{
				if (UQVLPluginSettings::Get()->MultiLevelSaving == ML_Full)
					AbsorbLevelArchive(Archive);
				ApplyLevelArchive(Archive);
			}
			else if (Archive.Level == PersistentLevelName)
				ApplyLevelArchive(Archive);
		}
		SavedGameMode = Stack.GameMode;
		SavedGameState = Stack.GameState;
		SavedLevelVersions = Versions;
		return true;
	}
	FLevelArchive Archive;
	Reader << Archive;
	if (Reader.IsError())
		return false;
	if (UQVLPluginSettings::Get()->MultiLevelSaving == ML_Stream && Archive.Level == Current)
	{
		FScopeLock Memory(&MemoryLock);
		AbsorbLevelArchive(Archive);
	}
	SavedLevelVersions = Versions;
	return ApplyLevelArchive(std::move(Archive));
}

bool UQVLObject::ReadPlayerBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	if (Reader.IsError())
		return false;
	const FName Current = GetCurrentLevelName();
	if (IsNormalMultiLevelSave())
	{
		FPlayerStackArchive Stack;
		Reader << Stack;
		if (Reader.IsError())
			return false;
		if (PlayerStackData.LevelPositions.IsEmpty())
			PlayerStackData = Stack;
		SavedController = Stack.Player.Controller;
		SavedPawn = Stack.Player.Pawn;
		SavedPlayerState = Stack.Player.PlayerState;
		const FPlayerPositionArchive* Position = Stack.LevelPositions.Find(Current);
		const FPlayerPositionArchive Here = Position ? *Position : FPlayerPositionArchive();
		SavedPawn.Position = Here.Position;
		SavedPawn.Rotation = Here.Rotation;
		SavedController.Rotation = Here.ControlRotation;
		SavedPlayerVersions = Versions;
		return true;
	}
	FPlayerArchive Player;
	Reader << Player;
	if (Reader.IsError())
		return false;
	if (Player.Level != Current && !IsPersistentPlayer())
		return false;
	SavedController = Player.Controller;
	SavedPawn = Player.Pawn;
	SavedPlayerState = Player.PlayerState;
	SavedPlayerVersions = Versions;
	return true;
}
