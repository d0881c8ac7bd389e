// UBlueprintAsyncActionBase: the base of asynchronous Blueprint actions: a factory makes one, the caller binds its
// output events and calls Activate; registering it with the game instance keeps it alive until SetReadyToDestroy.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/WeakObjectPtr.h"

class UGameInstance;

class UBlueprintAsyncActionBase : public UObject
{
	DECLARE_CLASS(UBlueprintAsyncActionBase, UObject)

	// Starts the work; the output events are bound by now.
	virtual void Activate() {}

	// Keeps the action alive through the context's world's game instance; nothing without one.
	virtual void RegisterWithGameInstance(const UObject* WorldContextObject);
	virtual void RegisterWithGameInstance(UGameInstance* GameInstance);
	// Lets the action go: unregisters it. The object is not marked garbage, so steps already scheduled on it still
	// run while it exists.
	virtual void SetReadyToDestroy();

	UGameInstance* GetRegisteredGameInstance() const;

private:
	FWeakObjectPtr RegisteredWithGameInstance;
};
