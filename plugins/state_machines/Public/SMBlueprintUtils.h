// USMBlueprintUtils: creating state-machine instances for a context, with or without a template.
#pragma once

#include "Engine/LatentActionInfo.h"

#include "UObject/ClassBuilder.h"
#include "UObject/ObjectGlobals.h"

class USMInstance;

class USMBlueprintUtils : public UObject
{
	DECLARE_CLASS(USMBlueprintUtils, UObject)
	static void RegisterReflection(TClassBuilder<USMBlueprintUtils>& B);

	static USMInstance* K2_CreateStateMachineInstance(UClass* StateMachineClass, UObject* Context, bool bInitializeNow);
	static USMInstance* K2_CreateStateMachineInstancePure(UClass* StateMachineClass, UObject* Context,
	                                                      bool bInitializeNow);
	// Returns the new instance at once; the latent output fires once it has initialised on the engine's pool.
	static USMInstance* K2_CreateStateMachineInstanceAsync(UClass* StateMachineClass, UObject* Context,
	                                                       FLatentActionInfo LatentInfo);
	static USMInstance* CreateStateMachineInstanceFromTemplate(UClass* StateMachineClass, UObject* Context,
	                                                           USMInstance* Template, bool bInitializeNow);
};
