// Bringing the current slot's level and player files into the held records (reading their bodies), the rules of the
// held level data, and restoring the first player.
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ScopeLock.h"
#include "QVLObject.h"

#include <cmath>

namespace
{
const FName SkipTransformTag("QVL_SkipTransform");
const FName HasLoadedTag("QVL_HasLoaded");
const FName PersistentLevelName("VirtualPersistentActorLevel");

// The single-precision 1.0e-4 used as a double.
constexpr double NearlyZero = double(1.0e-4f);

bool IsNearlyZero(const FVector& V)
{
	return std::abs(V.X) <= NearlyZero && std::abs(V.Y) <= NearlyZero && std::abs(V.Z) <= NearlyZero;
}

bool IsNearlyZero(const FRotator& R)
{
	return std::abs(FRotator::NormalizeAxis(R.Pitch)) <= NearlyZero &&
	       std::abs(FRotator::NormalizeAxis(R.Yaw)) <= NearlyZero &&
	       std::abs(FRotator::NormalizeAxis(R.Roll)) <= NearlyZero;
}

bool IsEligible(const AActor* Actor)
{
	return IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor) && !Actor->ActorHasTag(HasLoadedTag);
}
} // namespace

bool UQVLObject::LoadLevelFile()
{
	return LoadLevelFile(CaptureSaveNames());
}

bool UQVLObject::LoadLevelFile(const FSaveNames& Names)
{
	bool bHeld = !SavedActors.IsEmpty() || !SavedScripts.IsEmpty() || !SavedGameMode.Data.IsEmpty() ||
	             !SavedGameState.Data.IsEmpty();
	{
		FScopeLock Memory(&MemoryLock);
		bHeld = bHeld || !MultiLevelStreamData.Actors.IsEmpty() || !MultiLevelStreamData.Scripts.IsEmpty();
	}
	if ((StateFlags & QVL_LevelDataInMemory) && bHeld)
		return true;
	const FString SaveName = MakeSlotFileNameFor(Names, "Level");
	const bool bRead = !SaveName.IsEmpty() && LoadSaveFile(DATA_Level, SaveName, nullptr, false);
	if (!bRead && IsPartitionStreamWorld())
		StateFlags |= QVL_PartitionFirstLoadDone;
	if (bRead)
		StateFlags |= QVL_LevelDataInMemory;
	else
		StateFlags &= ~QVL_LevelDataInMemory;
	return bRead;
}

bool UQVLObject::LoadPlayerFile()
{
	return LoadPlayerFile(CaptureSaveNames());
}

bool UQVLObject::LoadPlayerFile(const FSaveNames& Names)
{
	const FString SaveName = MakeSlotFileNameFor(Names, "Player");
	return !SaveName.IsEmpty() && LoadSaveFile(DATA_Player, SaveName, nullptr, false);
}

void UQVLObject::RestorePlayer(APlayerController* Controller)
{
	if (!Controller)
		return;
	const bool bKeepPlace = IsPersistentPlayer();
	bool bLoaded = false;
	if (IsEligible(Controller))
	{
		// A damaged file's non-finite rotation is not applied.
		const FRotator& Rotation = SavedController.Rotation;
		if (!bKeepPlace && !Controller->ActorHasTag(SkipTransformTag) && !Rotation.ContainsNaN() &&
		    !IsNearlyZero(Rotation))
			Controller->SetControlRotation(Rotation);
		LoadActorData(Controller, SavedController.SaveData, SavedPlayerVersions);
		bLoaded = true;
	}
	APawn* Pawn = Controller->GetPawnOrSpectator();
	if (IsEligible(Pawn))
	{
		const FVector& Position = SavedPawn.Position;
		if (!bKeepPlace && !Pawn->ActorHasTag(SkipTransformTag) && !Position.ContainsNaN() && !IsNearlyZero(Position))
		{
			Pawn->SetActorLocation(Position, false, nullptr, ETeleportType::TeleportPhysics);
			if (!SavedPawn.Rotation.ContainsNaN())
				Pawn->SetActorRotation(SavedPawn.Rotation, ETeleportType::TeleportPhysics);
		}
		LoadActorData(Pawn, SavedPawn.SaveData, SavedPlayerVersions);
		bLoaded = true;
	}
	if (!SavedPlayerState.Data.IsEmpty())
	{
		// The player state of the player of UserIndex, as it was saved.
		APlayerController* User = UGameplayStatics::GetPlayerController(Controller, UserIndex);
		APlayerState* State = User ? User->PlayerState : nullptr;
		if (IsEligible(State))
		{
			LoadActorData(State, SavedPlayerState, SavedPlayerVersions);
			bLoaded = true;
		}
	}
	if (bLoaded)
		OnPlayerLoaded.Broadcast(Controller);
}

// Reading level and player bodies into the held records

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
