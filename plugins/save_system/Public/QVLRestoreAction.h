// UQVLRestoreAction: what the actor restore of a level load needs from the load action that runs it: the records of
// the deferred method, restored a batch per frame, and the finish, which may come from a background restore.
#pragma once

#include "Kismet/BlueprintAsyncActionBase.h"
#include "QVLSaveRecords.h"
#include "UObject/SoftObjectPtr.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <memory>

class AActor;
class UQVLObject;

// The actors one action works on, taken when it prepared: its own list and name map, so actions that run together
// never empty each other's.
struct FQVLActorSnapshot
{
	TArray<TWeakObjectPtr<AActor>> Actors;
	TMap<FName, TWeakObjectPtr<AActor>> Names;
};

// What one record's restore found: a live actor (applied or handed over), nothing to do, or no live actor.
enum EUpdateActorResult : uint8
{
	RES_Success = 0,
	RES_Skip = 1,
	RES_ShouldSpawnNewActor = 2,
};
DECLARE_ENUM(EUpdateActorResult, Quorvel, {"RES_Success", RES_Success}, {"RES_Skip", RES_Skip},
             {"RES_ShouldSpawnNewActor", RES_ShouldSpawnNewActor})

class UQVLRestoreAction : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UQVLRestoreAction, UBlueprintAsyncActionBase)

	// Game thread. Restores the next DeferredLoadStackSize records and comes back next frame; the step after the
	// one that restored the last record finishes the load.
	void DeferredRestoreStep();
	// Game thread: the end of the load.
	virtual void FinishLoading() { bIsActive = false; }
	// From any thread: FinishLoading on the game thread, when the action still exists; nothing waits for it.
	static void FinishTaskThreadSafe(const TWeakObjectPtr<UQVLRestoreAction>& Task);

	// Whether the world the restore was prepared for is still the one to restore into.
	virtual bool IsRestoreTargetValid() const { return true; }

	TWeakObjectPtr<UQVLObject> QVL;
	bool bIsActive = false;
	TArray<FActorSaveData> DeferredActors;
	int32 DeferredIndex = 0;

	// The actors and names the restore matches records against; without them, the subsystem's own lists.
	std::shared_ptr<const FQVLActorSnapshot> RestoreActors;
	// With bOwnLoadedActors the actors restored are collected here instead of the subsystem's RealLoadedActors.
	bool bOwnLoadedActors = false;
	TArray<TSoftObjectPtr<AActor>> LoadedActors;
	// Set to stop a background restore at its next record.
	std::shared_ptr<std::atomic<bool>> Cancelled = std::make_shared<std::atomic<bool>>(false);
};

// While it lives, game-thread restores match and collect for Action (none: the subsystem's lists).
struct FQVLRestoreScope
{
	FQVLRestoreScope(UQVLObject& InOwner, UQVLRestoreAction* Action);
	~FQVLRestoreScope();
	FQVLRestoreScope(const FQVLRestoreScope&) = delete;
	FQVLRestoreScope& operator=(const FQVLRestoreScope&) = delete;

private:
	UQVLObject& Owner;
	const TMap<FName, TWeakObjectPtr<AActor>>* PreviousMap;
	TArray<TSoftObjectPtr<AActor>>* PreviousSink;
};
