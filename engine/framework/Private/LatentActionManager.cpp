/*
 * Keeps pending latent actions grouped by the object they belong to, updates them when the owner
 * of the manager asks, and calls the functions named by their links. An accepted action belongs to
 * the manager, which deletes it when it finishes, when its object's actions are dropped, or in the
 * destructor. Groups are keyed by raw object address, so each also holds a weak pointer that tells
 * the original object from a later one at the same address. Updates and links can call back into
 * the manager, so processing works on snapshots and looks entries up again after running other
 * code.
 */
#include "Engine/LatentActionManager.h"

#include "Core/Log.h"
#include "UObject/FunctionCall.h"

DEFINE_LOG_CATEGORY_STATIC(LogLatentActions, Warning, All)

IMPLEMENT_STRUCT(FLatentActionInfo, Engine)
void RegisterStructMembers(TStructBuilder<FLatentActionInfo>& B)
{
	B.Property("Linkage", &FLatentActionInfo::Linkage);
	B.Property("UUID", &FLatentActionInfo::UUID);
	B.Property("ExecutionFunction", &FLatentActionInfo::ExecutionFunction);
	B.Property("CallbackTarget", &FLatentActionInfo::CallbackTarget);
}

FLatentActionManager::~FLatentActionManager()
{
	for (auto& Pair : ObjectActions)
		for (FEntry& Entry : Pair.Value.Actions)
			delete Entry.Action;
}

FLatentActionManager::FObjectActions* FLatentActionManager::FindLive(const UObject* Object)
{
	FObjectActions* Found = ObjectActions.Find(Object);
	// A weak pointer that does not yield this object means the group was made for an earlier
	// object at the same address. Its actions are told that their object is gone, and the new
	// object starts without a group.
	if (Found && Found->Object.Get() != Object)
	{
		DropObject(Object, true);
		Found = nullptr;
	}
	return Found;
}

void FLatentActionManager::DropObject(const UObject* Key, bool bDestroyed)
{
	FObjectActions* Found = ObjectActions.Find(Key);
	if (!Found)
		return;
	// The list is moved out and the key removed before any action is notified, so an action that
	// calls back into the manager finds no group instead of one being torn down.
	TArray<FEntry> Actions = std::move(Found->Actions);
	ObjectActions.Remove(Key);
	for (FEntry& Entry : Actions)
	{
		if (bDestroyed)
			Entry.Action->NotifyObjectDestroyed();
		else
			Entry.Action->NotifyActionAborted();
		delete Entry.Action;
	}
}

void FLatentActionManager::AddNewAction(UObject* ActionObject, int32 UUID, FPendingLatentAction* NewAction)
{
	if (!NewAction)
		return;
	if (!IsValid(ActionObject))
	{
		UE_LOG(LogLatentActions, Warning, "latent action added without a live object; dropped");
		// Ownership came with the call, so a rejected action is deleted here and the caller must
		// not use it afterwards.
		delete NewAction;
		return;
	}
	FObjectActions* Found = FindLive(ActionObject);
	if (!Found)
	{
		Found = &ObjectActions.Add(ActionObject, FObjectActions());
		Found->Object = ActionObject;
	}
	// UUID is not checked for duplicates: one object may have several actions with the same value,
	// and FindActions returns all of them.
	Found->Actions.Add(FEntry{UUID, NewAction});
}

TArray<FPendingLatentAction*> FLatentActionManager::FindActions(UObject* ActionObject, int32 UUID)
{
	TArray<FPendingLatentAction*> Result;
	if (FObjectActions* Found = ActionObject ? FindLive(ActionObject) : nullptr)
		for (const FEntry& Entry : Found->Actions)
			if (Entry.UUID == UUID)
				Result.Add(Entry.Action);
	return Result;
}

void FLatentActionManager::RemoveActionsForObject(const UObject* InObject)
{
	if (InObject)
		DropObject(InObject, false);
}

int32 FLatentActionManager::GetNumActionsForObject(const UObject* InObject) const
{
	const FObjectActions* Found = ObjectActions.Find(InObject);
	// Being const, this cannot drop a stale group as FindLive does, so it counts it as zero.
	return Found && Found->Object.Get() == InObject ? Found->Actions.Num() : 0;
}

int32 FLatentActionManager::GetNumActions() const
{
	int32 Count = 0;
	for (const auto& Pair : ObjectActions)
		Count += Pair.Value.Actions.Num();
	return Count;
}

void FLatentActionManager::ExecuteLinks(const FLatentResponse& Response)
{
	for (const FLatentResponse::FExecutionInfo& Link : Response.LinksToExecute)
	{
		UObject* Target = Link.CallbackTarget.Get();
		if (!Target)
			continue;
		UFunction* Function = Target->FindFunction(Link.ExecutionFunction);
		// LinkID is the only argument passed, so the function must take exactly one int32 and
		// return nothing. A function that was not found ends up in the same warning.
		const bool bTakesLinkage = Function && Function->GetParams().Num() == 1 &&
			Function->GetParams()[0]->IsCppType<int32>() && !Function->GetReturnProperty();
		if (!bTakesLinkage)
		{
			UE_LOG(LogLatentActions, Warning, "latent action: %s has no function %s(int32)", *Target->GetName(),
				*Link.ExecutionFunction.ToString());
			continue;
		}
		CallFunction(Target, Function, Link.LinkID);
	}
}

void FLatentActionManager::ProcessLatentActions(UObject* InObject, float DeltaTime)
{
	// The keys are copied because updates and links can add or remove groups while the loop runs.
	TArray<const UObject*> Keys;
	if (InObject)
		Keys.Add(InObject);
	else
		for (const auto& Pair : ObjectActions)
			Keys.Add(Pair.Key);

	for (const UObject* Key : Keys)
	{
		FObjectActions* Found = ObjectActions.Find(Key);
		if (!Found)
			continue;
		const UObject* Live = Found->Object.Get();
		if (!Live || Live->IsBeingDestroyed())
		{
			DropObject(Key, true);
			continue;
		}
		// The actions present now; anything added by an update or a link waits for the next frame.
		TArray<FPendingLatentAction*> Snapshot;
		for (const FEntry& Entry : Found->Actions)
			Snapshot.Add(Entry.Action);
		for (FPendingLatentAction* Action : Snapshot)
		{
			// An earlier link may have removed this action, or every action of the object.
			Found = ObjectActions.Find(Key);
			if (!Found || Found->Object.Get() != Live)
				break;
			auto IsThis = [Action](const FEntry& E) { return E.Action == Action; };
			if (!Found->Actions.ContainsByPredicate(IsThis))
				continue;
			FLatentResponse Response(DeltaTime);
			Action->UpdateOperation(Response);
			if (Response.bRemoveAction)
			{
				// The group is looked up again because the update may have changed the map. A
				// finished action is taken out before its links run, so a link that searches for
				// it or starts a new one does not meet the old one.
				if ((Found = ObjectActions.Find(Key)))
					Found->Actions.RemoveAll(IsThis);
				delete Action;
			}
			ExecuteLinks(Response);
		}
		if ((Found = ObjectActions.Find(Key)) && Found->Actions.IsEmpty())
			ObjectActions.Remove(Key);
	}
}
