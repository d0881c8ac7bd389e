// UQVLActorSaveInterface: only actors whose class implements it are saved and restored; its events surround each
// actor's record.
#pragma once

#include "UObject/Interface.h"

class UActorComponent;

class UQVLActorSaveInterface : public UInterface
{
	DECLARE_CLASS(UQVLActorSaveInterface, UInterface)
};

class IQVLActorSaveInterface
{
	DECLARE_INTERFACE(IQVLActorSaveInterface, UQVLActorSaveInterface)
	// Native defaults do nothing; script classes implement the events of these names.
	virtual void ComponentsToSave_Implementation(TArray<UActorComponent*>& Components) {}
	virtual void ActorLoaded_Implementation() {}
	virtual void ActorPreLoad_Implementation() {}
	virtual void ActorSaved_Implementation() {}
	virtual void ActorPreSave_Implementation() {}

	// As ExecuteInterfaceEvent, with what it looks up in the object's class kept (QVLInterfaceEvents.cpp).
	static void Execute_ComponentsToSave(UObject* Object, TArray<UActorComponent*>& Components);
	static void Execute_ActorLoaded(UObject* Object);
	static void Execute_ActorPreLoad(UObject* Object);
	static void Execute_ActorSaved(UObject* Object);
	static void Execute_ActorPreSave(UObject* Object);
};
