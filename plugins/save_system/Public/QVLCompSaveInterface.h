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

	static void Execute_ComponentPreSave(UObject* Object)
	{
		static const FName Event("ComponentPreSave");
		ExecuteInterfaceEvent(Object, Event, &IQVLCompSaveInterface::ComponentPreSave_Implementation);
	}
	static void Execute_ComponentLoaded(UObject* Object)
	{
		static const FName Event("ComponentLoaded");
		ExecuteInterfaceEvent(Object, Event, &IQVLCompSaveInterface::ComponentLoaded_Implementation);
	}
};
