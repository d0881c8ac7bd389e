// UQVLFunctionLibrary: the save system's Blueprint functions. Each finds the subsystem from its world-context
// object and does nothing, or answers the default, when there is none.
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"

class UQVLObject;

class UQVLFunctionLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UQVLFunctionLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UQVLFunctionLibrary>& B);

	// The subsystem of the context's world's game instance, or null.
	static UQVLObject* GetSubsystemFromContext(const UObject* WorldContextObject);

	static void SetCurrentSaveGameName(UObject* WorldContextObject, const FString& SaveGameName);
	static void SetCurrentSaveUserName(UObject* WorldContextObject, const FString& UserName);
};
