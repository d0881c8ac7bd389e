/*
 * Restores saved actors in batches, one per tick, until the records run out or the target is no
 * longer valid, then finishes the action. Each batch runs inside a scope that points the restorer
 * at this action's name table and result list.
 */
#include "QVLRestoreAction.h"

#include "Async/Async.h"
#include "Core/GameThread.h"
#include "Engine/World.h"
#include "QVLObject.h"
#include "TimerManager.h"

#include <algorithm>

IMPLEMENT_CLASS(UQVLRestoreAction, Quorvel)

void UQVLRestoreAction::DeferredRestoreStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || !bIsActive)
		return;
	if (DeferredIndex >= DeferredActors.Num() || !IsRestoreTargetValid())
	{
		FinishLoading();
		return;
	}
	// A batch size below one would never end.
	const int32 Batch = std::max(1, UQVLPluginSettings::Get()->DeferredLoadStackSize);
	// With 25 records and a batch of 10, End is 10, 20, then 25; the fourth step finds nothing
	// left and finishes.
	const int32 End = std::min(DeferredActors.Num(), DeferredIndex + Batch);
	{
		FQVLRestoreScope Scope(*Save, this);
		for (int32 I = DeferredIndex; I < End; ++I)
			Save->RestoreSavedActor(DeferredActors[I]);
	}
	DeferredIndex = End;
	if (FTimerManager* Timers = Save->GetActionTimerManager())
		Timers->SetTimerForNextTick(this, &UQVLRestoreAction::DeferredRestoreStep);
	else
		FinishLoading();
}

FQVLRestoreScope::FQVLRestoreScope(UQVLObject& InOwner, UQVLRestoreAction* Action)
    : Owner(InOwner), PreviousMap(InOwner.GetRestoreTargets().Names), PreviousSink(InOwner.GetRestoreTargets().Sink)
{
	UQVLObject::FRestoreTargets Targets;
	Targets.Names = Action && Action->RestoreActors ? &Action->RestoreActors->Names : nullptr;
	Targets.Sink = Action && Action->bOwnLoadedActors ? &Action->LoadedActors : nullptr;
	Owner.SetRestoreTargets(Targets);
}

// Putting back the saved pointers, not null, lets scopes nest.
FQVLRestoreScope::~FQVLRestoreScope()
{
	Owner.SetRestoreTargets({PreviousMap, PreviousSink});
}

void UQVLRestoreAction::FinishTaskThreadSafe(const TWeakObjectPtr<UQVLRestoreAction>& Task)
{
	if (IsInGameThread())
	{
		if (UQVLRestoreAction* Action = Task.Get(); IsValid(Action))
			Action->FinishLoading();
		return;
	}
	// Only the weak pointer is captured, so an action destroyed before the task runs is skipped.
	AsyncTask(ENamedThreads::GameThread,
	          [Task]
	          {
		          if (UQVLRestoreAction* Action = Task.Get(); IsValid(Action))
			          Action->FinishLoading();
	          });
}
