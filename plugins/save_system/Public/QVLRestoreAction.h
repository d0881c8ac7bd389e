// UQVLRestoreAction: what the actor restore of a level load needs from the load action that runs it: the records of
// the deferred method, restored a batch per frame, and the finish, which may come from a background restore.
#pragma once

#include "Kismet/BlueprintAsyncActionBase.h"
#include "QVLSaveRecords.h"
#include "UObject/WeakObjectPtr.h"

class UQVLObject;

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

	FWeakObjectPtr QVL;
	bool bIsActive = false;
	TArray<FActorSaveData> DeferredActors;
	int32 DeferredIndex = 0;
};
