// Bringing the current slot's level and player files into the held records, and restoring the first player.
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
