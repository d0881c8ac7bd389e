// The actor restorer's file side: the current slot's level and player files brought into the held records (their
// bodies read), and the first player restored from the held player data.
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ScopeLock.h"
#include "QVLActorRestorer.h"

#include <cmath>

namespace
{
// Works in two stages: file bodies are decoded into the records held by Owner, then those records
// are applied to live objects. The body readers keep the file versions beside the records, because
// the actor loading that follows takes both. RestorePlayer reads only the held player records, so
// a player body must have been read before it has anything to apply. Levels differ by mode: a
// multi-level stack holds many archives and is filtered by level name, while a single archive is
// moved in when its level is the current one.
const FName SkipTransformTag("QVL_SkipTransform");
const FName HasLoadedTag("QVL_HasLoaded");
const FName PersistentLevelName("VirtualPersistentActorLevel");

// The single-precision 1.0e-4 used as a double.
constexpr double NearlyZero = double(1.0e-4f);

// All three components must be within the limit, so (0, 0, 0.5) is not near zero. NaN fails the
// comparison and also gives false, which is why callers test ContainsNaN separately.
bool IsNearlyZero(const FVector& V)
{
	return std::abs(V.X) <= NearlyZero && std::abs(V.Y) <= NearlyZero && std::abs(V.Z) <= NearlyZero;
}

// Angles are normalized first, so a yaw of 360 becomes 0 and counts as no rotation.
bool IsNearlyZero(const FRotator& R)
{
	return std::abs(FRotator::NormalizeAxis(R.Pitch)) <= NearlyZero &&
	       std::abs(FRotator::NormalizeAxis(R.Yaw)) <= NearlyZero &&
	       std::abs(FRotator::NormalizeAxis(R.Roll)) <= NearlyZero;
}

// The recorder adds the loaded tag after writing an actor and removes it when preparing a full
// reload, so an actor already saved or loaded is not overwritten from the records in between.
bool IsEligible(const AActor* Actor)
{
	return IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor) && !Actor->ActorHasTag(HasLoadedTag);
}
} // namespace

bool FQVLActorRestorer::LoadLevelFile(const UQVLObject::FSaveNames& Names)
{
	bool bHeld = !Owner.SavedActors.IsEmpty() || !Owner.SavedScripts.IsEmpty() || !Owner.SavedGameMode.Data.IsEmpty() ||
	             !Owner.SavedGameState.Data.IsEmpty();
	{
		FScopeLock Memory(&Owner.MemoryLock);
		bHeld = bHeld || !Owner.MultiLevelStreamData.Actors.IsEmpty() || !Owner.MultiLevelStreamData.Scripts.IsEmpty();
	}
	// The flag alone is not enough: if it is set but every held list is empty, the file is read
	// again.
	if ((Owner.StateFlags & QVL_LevelDataInMemory) && bHeld)
		return true;
	const FString SaveName = Owner.MakeSlotFileNameFor(Names, "Level");
	const bool bRead = !SaveName.IsEmpty() && Owner.LoadSaveFile(DATA_Level, SaveName, nullptr, false);
	if (!bRead && Owner.IsPartitionStreamWorld())
		Owner.StateFlags |= QVL_PartitionFirstLoadDone;
	// The flag follows the result of this read, so a failed read makes the next call try the file
	// again.
	if (bRead)
		Owner.StateFlags |= QVL_LevelDataInMemory;
	else
		Owner.StateFlags &= ~QVL_LevelDataInMemory;
	return bRead;
}

bool FQVLActorRestorer::LoadPlayerFile(const UQVLObject::FSaveNames& Names)
{
	const FString SaveName = Owner.MakeSlotFileNameFor(Names, "Player");
	return !SaveName.IsEmpty() && Owner.LoadSaveFile(DATA_Player, SaveName, nullptr, false);
}

void FQVLActorRestorer::RestorePlayer(APlayerController* Controller)
{
	if (!Controller)
		return;
	// A persistent player takes its saved data but stays where it is: neither control rotation nor
	// pawn transform is applied.
	const bool bKeepPlace = UQVLObject::IsPersistentPlayer();
	bool bLoaded = false;
	if (IsEligible(Controller))
	{
		// A damaged file's non-finite rotation is not applied.
		const FRotator& Rotation = Owner.SavedController.Rotation;
		if (!bKeepPlace && !Controller->ActorHasTag(SkipTransformTag) && !Rotation.ContainsNaN() &&
		    !IsNearlyZero(Rotation))
			Controller->SetControlRotation(Rotation);
		LoadActorData(Controller, Owner.SavedController.SaveData, Owner.SavedPlayerVersions);
		bLoaded = true;
	}
	APawn* Pawn = Controller->GetPawnOrSpectator();
	if (IsEligible(Pawn))
	{
		const FVector& Position = Owner.SavedPawn.Position;
		// A position near the origin is treated as none saved, so the pawn is not moved to (0, 0,
		// 0).
		if (!bKeepPlace && !Pawn->ActorHasTag(SkipTransformTag) && !Position.ContainsNaN() && !IsNearlyZero(Position))
		{
			Pawn->SetActorLocation(Position, false, nullptr, ETeleportType::TeleportPhysics);
			// Zero is a valid rotation here, so only NaN is refused; the rotation is applied only
			// together with a position.
			if (!Owner.SavedPawn.Rotation.ContainsNaN())
				Pawn->SetActorRotation(Owner.SavedPawn.Rotation, ETeleportType::TeleportPhysics);
		}
		LoadActorData(Pawn, Owner.SavedPawn.SaveData, Owner.SavedPlayerVersions);
		bLoaded = true;
	}
	if (!Owner.SavedPlayerState.Data.IsEmpty())
	{
		// The player state of the player of UserIndex, as it was saved.
		APlayerController* User = UGameplayStatics::GetPlayerController(Controller, Owner.UserIndex);
		APlayerState* State = User ? User->PlayerState : nullptr;
		if (IsEligible(State))
		{
			LoadActorData(State, Owner.SavedPlayerState, Owner.SavedPlayerVersions);
			bLoaded = true;
		}
	}
	// Broadcast once at the end, after controller, pawn and player state, and only if at least one
	// of them was loaded.
	if (bLoaded)
		Owner.OnPlayerLoaded.Broadcast(Controller);
}

// Reading level and player bodies into the held records

bool FQVLActorRestorer::ApplyLevelArchive(FLevelArchive&& Archive)
{
	// A level read from a file is used once: its records move into the held lists instead of being copied.
	if (Archive.Level != Owner.GetCurrentLevelName())
		return ApplyLevelArchive(static_cast<const FLevelArchive&>(Archive));
	if (Owner.SavedActors.IsEmpty())
		Owner.SavedActors = std::move(Archive.Actors);
	else
	{
		// Records already held are kept and the new ones go after them; nothing is checked for
		// duplicates.
		Owner.SavedActors.Reserve(Owner.SavedActors.Num() + Archive.Actors.Num());
		for (FActorSaveData& Record : Archive.Actors)
			Owner.SavedActors.Add(std::move(Record));
	}
	Owner.SavedScripts.Reserve(Owner.SavedScripts.Num() + Archive.Scripts.Num());
	for (FLevelScriptSaveData& Script : Archive.Scripts)
		Owner.SavedScripts.Add(std::move(Script));
	// In this mode the game mode and state come from the stack, not from a single level's archive.
	if (UQVLObject::IsNormalMultiLevelSave())
		return true;
	Owner.SavedGameMode = std::move(Archive.GameMode);
	Owner.SavedGameState = std::move(Archive.GameState);
	return true;
}

// For another level only the AT_Persistent records are copied, and the result is true only if
// something was taken. With ten records of which two are persistent, those two are added.
bool FQVLActorRestorer::ApplyLevelArchive(const FLevelArchive& Archive)
{
	bool bResult = false;
	const FName Current = Owner.GetCurrentLevelName();
	const bool bCurrent = Archive.Level == Current;
	for (const FActorSaveData& Record : Archive.Actors)
		if (bCurrent || Record.Type == AT_Persistent)
		{
			Owner.SavedActors.Add(Record);
			bResult = true;
		}
	if (bCurrent)
	{
		Owner.SavedScripts.Append(Archive.Scripts);
		bResult = true;
	}
	if (UQVLObject::IsNormalMultiLevelSave())
		return bResult;
	// Another level's game mode and state are taken only when the game mode persists across
	// levels.
	if (!bCurrent && !UQVLObject::IsPersistentGameMode())
		return bResult;
	Owner.SavedGameMode = Archive.GameMode;
	Owner.SavedGameState = Archive.GameState;
	return true;
}

bool FQVLActorRestorer::ReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	if (Reader.IsError())
		return false;
	const FName Current = Owner.GetCurrentLevelName();
	if (UQVLObject::IsNormalMultiLevelSave())
	{
		FLevelStackArchive Stack;
		Reader << Stack;
		if (Reader.IsError())
			return false;
		// Held while the whole stack is applied, since the archive list is shared under this lock.
		FScopeLock Memory(&Owner.MemoryLock);
		// Filled only when empty, so a later read does not replace level archives already held in
		// memory.
		if (Owner.LevelArchiveList.IsEmpty())
			Owner.LevelArchiveList = Stack.Archives;
		for (const FLevelArchive& Archive : Stack.Archives)
		{
			if (Archive.Level == Current)
			{
				if (UQVLPluginSettings::Get()->MultiLevelSaving == ML_Full)
					Owner.AbsorbLevelArchive(Archive);
				ApplyLevelArchive(Archive);
			}
			else if (Archive.Level == PersistentLevelName)
				ApplyLevelArchive(Archive);
		}
		Owner.SavedGameMode = Stack.GameMode;
		Owner.SavedGameState = Stack.GameState;
		Owner.SavedLevelVersions = Versions;
		return true;
	}
	FLevelArchive Archive;
	Reader << Archive;
	return ApplyReadLevelBody(Reader, Versions, std::move(Archive));
}

bool FQVLActorRestorer::ApplyReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions, FLevelArchive&& Archive)
{
	if (Reader.IsError())
		return false;
	// Absorbed before the call below, which moves the records out and leaves the archive without
	// them.
	if (UQVLPluginSettings::Get()->MultiLevelSaving == ML_Stream && Archive.Level == Owner.GetCurrentLevelName())
	{
		FScopeLock Memory(&Owner.MemoryLock);
		Owner.AbsorbLevelArchive(Archive);
	}
	Owner.SavedLevelVersions = Versions;
	return ApplyLevelArchive(std::move(Archive));
}

bool FQVLActorRestorer::ReadPlayerBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	if (Reader.IsError())
		return false;
	const FName Current = Owner.GetCurrentLevelName();
	if (UQVLObject::IsNormalMultiLevelSave())
	{
		FPlayerStackArchive Stack;
		Reader << Stack;
		if (Reader.IsError())
			return false;
		if (Owner.PlayerStackData.LevelPositions.IsEmpty())
			Owner.PlayerStackData = Stack;
		Owner.SavedController = Stack.Player.Controller;
		Owner.SavedPawn = Stack.Player.Pawn;
		Owner.SavedPlayerState = Stack.Player.PlayerState;
		// The stack keeps one player but a position per level; the current level's entry replaces
		// the transform in the player record, and a level without an entry gets a default one.
		const FPlayerPositionArchive* Position = Stack.LevelPositions.Find(Current);
		const FPlayerPositionArchive Here = Position ? *Position : FPlayerPositionArchive();
		Owner.SavedPawn.Position = Here.Position;
		Owner.SavedPawn.Rotation = Here.Rotation;
		Owner.SavedController.Rotation = Here.ControlRotation;
		Owner.SavedPlayerVersions = Versions;
		return true;
	}
	FPlayerArchive Player;
	Reader << Player;
	if (Reader.IsError())
		return false;
	// Refused before any held record is changed, so a player saved in another level leaves the
	// earlier data intact.
	if (Player.Level != Current && !UQVLObject::IsPersistentPlayer())
		return false;
	Owner.SavedController = Player.Controller;
	Owner.SavedPawn = Player.Pawn;
	Owner.SavedPlayerState = Player.PlayerState;
	Owner.SavedPlayerVersions = Versions;
	return true;
}
