// FPendingLatentAction: one running latent call, updated once per frame by its world's latent-action manager;
// FLatentResponse is what an update answers: finish, and which execution links to trigger.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "UObject/WeakObjectPtr.h"

class FLatentResponse
{
public:
	explicit FLatentResponse(float InDeltaTime) : DeltaTime(InDeltaTime) {}

	FLatentResponse& DoneIf(bool bCondition)
	{
		bRemoveAction |= bCondition;
		return *this;
	}
	// Calls ExecutionFunction on the target with LinkID as its int32 parameter, after the update.
	FLatentResponse& TriggerLink(FName ExecutionFunction, int32 LinkID, const FWeakObjectPtr& CallbackTarget)
	{
		if (ExecutionFunction != NAME_None && LinkID != INDEX_NONE)
			LinksToExecute.Add(FExecutionInfo{ExecutionFunction, LinkID, CallbackTarget});
		return *this;
	}
	// When bCondition holds: the action ends and its link is triggered.
	FLatentResponse& FinishAndTriggerIf(bool bCondition, FName ExecutionFunction, int32 LinkID,
		const FWeakObjectPtr& CallbackTarget)
	{
		if (bCondition)
		{
			bRemoveAction = true;
			TriggerLink(ExecutionFunction, LinkID, CallbackTarget);
		}
		return *this;
	}
	float ElapsedTime() const { return DeltaTime; }

private:
	friend class FLatentActionManager;
	struct FExecutionInfo
	{
		FName ExecutionFunction;
		int32 LinkID = INDEX_NONE;
		FWeakObjectPtr CallbackTarget;
	};
	TArray<FExecutionInfo> LinksToExecute;
	bool bRemoveAction = false;
	float DeltaTime = 0;
};

class FPendingLatentAction
{
public:
	virtual ~FPendingLatentAction() = default;
	// Called once per frame until the response says done.
	virtual void UpdateOperation(FLatentResponse& Response) { Response.DoneIf(true); }
	// The object the action belongs to went away; the action is deleted right after.
	virtual void NotifyObjectDestroyed() {}
	// The action was removed before it finished; it is deleted right after.
	virtual void NotifyActionAborted() {}
};
