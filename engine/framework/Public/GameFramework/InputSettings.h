// UInputSettings: project input settings; the class of input components the engine makes.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/SubclassOf.h"

class UInputComponent;

class UInputSettings : public UObject
{
	DECLARE_CLASS(UInputSettings, UObject)
	static void RegisterReflection(TClassBuilder<UInputSettings>& B);

	TSubclassOf<UInputComponent> DefaultInputComponentClass;

	// UInputComponent unless the settings name a subclass of it.
	static UClass* GetDefaultInputComponentClass();
};
