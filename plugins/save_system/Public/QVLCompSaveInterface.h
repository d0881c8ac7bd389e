// UQVLCompSaveInterface: components implement it to be picked up with their actor's record and to hear about their
// own save and load.
#pragma once

#include "UObject/Interface.h"

class UQVLCompSaveInterface : public UInterface
{
	DECLARE_CLASS(UQVLCompSaveInterface, UInterface)
};

class IQVLCompSaveInterface
{
	DECLARE_INTERFACE(IQVLCompSaveInterface, UQVLCompSaveInterface)
	virtual void ComponentPreSave_Implementation() {}
	virtual void ComponentLoaded_Implementation() {}

	// As ExecuteInterfaceEvent, with what it looks up in the object's class kept (QVLInterfaceEvents.cpp).
	static void Execute_ComponentPreSave(UObject* Object);
	static void Execute_ComponentLoaded(UObject* Object);
};
