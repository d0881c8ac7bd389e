// USMRuntimeSettings: the state-machine runtime's settings, read through its class default object, stored in
// the engine configuration.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/ObjectGlobals.h"

class USMRuntimeSettings : public UObject
{
	DECLARE_CLASS(USMRuntimeSettings, UObject)
	static void RegisterReflection(TClassBuilder<USMRuntimeSettings>& B);

	bool bPreloadDefaultNodes = false;
};
