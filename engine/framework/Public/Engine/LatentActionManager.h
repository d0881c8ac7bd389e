// FLatentActionManager: a world's running latent actions, kept per object and call-site UUID, updated once per
// frame. It owns the actions it is given.
#pragma once

#include "Core/Map.h"
#include "Engine/LatentActionInfo.h"
#include "LatentActions.h"

class FLatentActionManager
{
public:
	FLatentActionManager() = default;
	~FLatentActionManager();
	FLatentActionManager(const FLatentActionManager&) = delete;
	FLatentActionManager& operator=(const FLatentActionManager&) = delete;

	// Takes ownership. Without an object the action is deleted at once.
	void AddNewAction(UObject* ActionObject, int32 UUID, FPendingLatentAction* NewAction);
	// The first action of type T the object has under UUID, or null.
	template <typename T>
	T* FindExistingAction(UObject* ActionObject, int32 UUID)
	{
		for (FPendingLatentAction* Action : FindActions(ActionObject, UUID))
			if (T* Typed = dynamic_cast<T*>(Action))
				return Typed;
		return nullptr;
	}
	// Updates the object's actions, or every object's when InObject is null. Actions added during the update wait
	// for the next one; actions whose object is gone are dropped.
	void ProcessLatentActions(UObject* InObject, float DeltaTime);
	// Aborts and deletes the object's actions.
	void RemoveActionsForObject(const UObject* InObject);
	int32 GetNumActionsForObject(const UObject* InObject) const;
	int32 GetNumActions() const;

private:
	struct FEntry
	{
		int32 UUID;
		FPendingLatentAction* Action;
	};
	struct FObjectActions
	{
		FWeakObjectPtr Object;
		TArray<FEntry> Actions;
	};
	TArray<FPendingLatentAction*> FindActions(UObject* ActionObject, int32 UUID);
	// The live entry for Object; an entry left by a dead object at the same address is dropped first.
	FObjectActions* FindLive(const UObject* Object);
	void DropObject(const UObject* Key, bool bDestroyed);
	static void ExecuteLinks(const FLatentResponse& Response);

	TMap<const UObject*, FObjectActions> ObjectActions;
};
