// FWorldDelegates: process-wide world lifecycle events. Handlers are usually bound to an object and removed with
// RemoveAll(Object); broadcasts run on the game thread.
#pragma once

#include "Delegates/MulticastDelegate.h"

class UWorld;
struct FWorldInitializationValues;

struct FWorldDelegates
{
	DECLARE_MULTICAST_DELEGATE_OneParam(FWorldEvent, UWorld*);
	DECLARE_MULTICAST_DELEGATE_TwoParams(FWorldInitializationEvent, UWorld*, const FWorldInitializationValues&);
	DECLARE_MULTICAST_DELEGATE_ThreeParams(FWorldCleanupEvent, UWorld*, bool /*bSessionEnded*/,
	                                       bool /*bCleanupResources*/);

	// After the world object, its persistent level and (when asked for) its partition exist; before initialisation.
	static FWorldEvent OnPostWorldCreation;
	static FWorldInitializationEvent OnPreWorldInitialization;
	static FWorldInitializationEvent OnPostWorldInitialization;
	static FWorldCleanupEvent OnWorldCleanup;
	// At the start of clean-up, before any actor's end of play: background work on the world can still finish
	// against unchanged actors.
	static FWorldEvent OnWorldBeginTearDown;
	// Right before the world object is marked garbage.
	static FWorldEvent OnPreWorldFinishDestroy;
};
