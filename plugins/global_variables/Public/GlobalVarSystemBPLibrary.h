// UGlobalVarSystemBPLibrary: reaches the global-variable store of a world-context object's game instance. Without a
// store, getters answer the kind's default and setters do nothing. Actors are filed in the actor map.
#pragma once

#include "GlobalVarHandler.h"
#include "Kismet/BlueprintFunctionLibrary.h"
#include "UObject/SubclassOf.h"

class UGlobalVarSystemBPLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UGlobalVarSystemBPLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UGlobalVarSystemBPLibrary>& B);

	static void ClearGlobalVariable(UObject* Object, FGameplayTag Key, EClearKeyType Type);
	// The object already stored under Key (actor map first), else a new ObjectClass object outered to the store and
	// filed under Key. Null without a class, context or store, and for classes that cannot be made here (abstract
	// classes, actors, which must be spawned into a world).
	static UObject* CreateGlobalObject(UObject* WorldContext, FGameplayTag Key, TSubclassOf<UObject> ObjectClass);

	// The non-null actor under Key; Class is not consulted.
	static AActor* GetActorKey(UObject* Object, FGameplayTag Key, TSubclassOf<AActor> Class, bool& bValid);
	// The non-null actor under Key, else the non-null object; Class is not consulted.
	static UObject* GetObjectKey(UObject* Object, FGameplayTag Key, TSubclassOf<UObject> Class, bool& bValid);
	static bool GetBoolKey(UObject* Object, FGameplayTag Key);
	static float GetFloatKey(UObject* Object, FGameplayTag Key);
	static int32 GetIntKey(UObject* Object, FGameplayTag Key);
	static uint8 GetByteKey(UObject* Object, FGameplayTag Key);
	static FVector GetVectorKey(UObject* Object, FGameplayTag Key);
	static FRotator GetRotatorKey(UObject* Object, FGameplayTag Key);
	static FName GetNameKey(UObject* Object, FGameplayTag Key);
	static FString GetStringKey(UObject* Object, FGameplayTag Key);
	static FText GetTextKey(UObject* Object, FGameplayTag Key);
	static UClass* GetClassKey(UObject* Object, FGameplayTag Key);
	static FGameplayTag GetTagKey(UObject* Object, FGameplayTag Key);
	static TSoftObjectPtr<UObject> GetSoftPtrKey(UObject* Object, FGameplayTag Key);
	static TSoftClassPtr<UObject> GetSoftClassKey(UObject* Object, FGameplayTag Key);

	static void SetBoolKey(UObject* Object, FGameplayTag Key, bool Value);
	static void SetFloatKey(UObject* Object, FGameplayTag Key, float Value);
	static void SetIntKey(UObject* Object, FGameplayTag Key, int32 Value);
	static void SetByteKey(UObject* Object, FGameplayTag Key, uint8 Value);
	static void SetVectorKey(UObject* Object, FGameplayTag Key, FVector Value);
	static void SetRotatorKey(UObject* Object, FGameplayTag Key, FRotator Value);
	static void SetNameKey(UObject* Object, FGameplayTag Key, FName Value);
	static void SetStringKey(UObject* Object, FGameplayTag Key, FString Value);
	static void SetTextKey(UObject* Object, FGameplayTag Key, FText Value);
	static void SetClassKey(UObject* Object, FGameplayTag Key, UClass* Value);
	// Both file actors in the actor map and other objects in the object map, and null the other map's entry.
	static void SetObjectKey(UObject* Object, FGameplayTag Key, UObject* Value);
	static void SetActorKey(UObject* Object, FGameplayTag Key, AActor* Value);
	static void SetTagKey(UObject* Object, FGameplayTag Key, FGameplayTag Value);
	static void SetSoftPtrKey(UObject* Object, FGameplayTag Key, TSoftObjectPtr<UObject> Value);
	static void SetSoftClassKey(UObject* Object, FGameplayTag Key, TSoftClassPtr<UObject> Value);

	// The store of the context's game instance; null without a world, game instance or store.
	static UGlobalVarHandler* GetHandler(const UObject* Object);
	static UObject* FindObjectValue(const UGlobalVarHandler* Handler, const FGameplayTag& Key);
	static void StoreObjectValue(UGlobalVarHandler* Handler, const FGameplayTag& Key, UObject* Value);
};
