// The library functions of the actions, world partition, custom save games, raw objects and custom player files.
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "QVLAsyncActions.h"
#include "QVLFunctionLibrary.h"
#include "QVLSaveGames.h"

namespace
{
// The actor's settings live in its own Tags array as these names, so nothing else has to be
// registered or cleaned up. FName comparison ignores case, so a tag typed on the actor by hand
// counts the same as one set here.
const FName SkipSaveTag("QVL_SkipSave");
const FName PersistentTag("QVL_Persistent");
const FName SkipTransformTag("QVL_SkipTransform");
const FName HasLoadedTag("QVL_HasLoaded");

// Safe to repeat with the same value: AddUnique keeps one copy of the tag, and Remove does nothing
// when the tag is absent. Actor must not be null; the caller checks it.
void SetTag(AActor* Actor, FName Tag, bool bSet)
{
	if (bSet)
		Actor->Tags.AddUnique(Tag);
	else
		Actor->Tags.Remove(Tag);
}
} // namespace

void UQVLFunctionLibrary::RegisterActionFunctions(TClassBuilder<UQVLFunctionLibrary>& B)
{
	// The functions are static, so no library object exists to hold state. Each finds the
	// subsystem again from the context object it is given.
	constexpr EFunctionFlags Callable = FUNC_BlueprintCallable | FUNC_Static;
	// Pure nodes have no flag of their own here; they are callable like the rest.
	constexpr EFunctionFlags Pure = Callable;
	// The name lists follow the order of the C++ parameters; a parameter added to or moved in a
	// function must be changed here too.
	B.Function("IsSavingOrLoading", &UQVLFunctionLibrary::IsSavingOrLoading, Pure, {"WorldContextObject"});
	B.Function("ClearMultiLevelSave", &UQVLFunctionLibrary::ClearMultiLevelSave, Callable, {"WorldContextObject"});
	B.Function("ClearWorldPartition", &UQVLFunctionLibrary::ClearWorldPartition, Callable, {"WorldContextObject"});
	B.Function("IsWorldPartition", &UQVLFunctionLibrary::IsWorldPartition, Pure, {"WorldContextObject"});
	B.Function("IsLevelStreamingActive", &UQVLFunctionLibrary::IsLevelStreamingActive, Pure, {"WorldContextObject"});
	B.Function("GetCustomSave", &UQVLFunctionLibrary::GetCustomSave, Pure,
	           {"WorldContextObject", "SaveGameClass", "SaveSlot", "FileName"});
	B.Function("SaveCustom", &UQVLFunctionLibrary::SaveCustom, Callable, {"WorldContextObject", "SaveGame"});
	B.Function("DeleteCustomSave", &UQVLFunctionLibrary::DeleteCustomSave, Callable,
	           {"WorldContextObject", "SaveGame"});
	B.Function("SaveRawObject", &UQVLFunctionLibrary::SaveRawObject, Callable, {"WorldContextActor", "Data"});
	B.Function("LoadRawObject", &UQVLFunctionLibrary::LoadRawObject, Callable, {"WorldContextActor", "Data"});
	B.Function("SavePlayerActorsCustom", &UQVLFunctionLibrary::SavePlayerActorsCustom, Callable,
	           {"Controller", "FileName"});
	B.Function("LoadPlayerActorsCustom", &UQVLFunctionLibrary::LoadPlayerActorsCustom, Callable,
	           {"Controller", "FileName"});
	B.Function("DeleteCustomPlayerFile", &UQVLFunctionLibrary::DeleteCustomPlayerFile, Callable,
	           {"WorldContextObject", "FileName"});
	B.Function("SetActorSaveProperties", &UQVLFunctionLibrary::SetActorSaveProperties, Callable,
	           {"WorldContextObject", "bSkipSave", "bPersistent", "bSkipTransform", "LoadedState"});
}

// False also when the context leads to no subsystem, so false does not prove that a save system is
// there.
bool UQVLFunctionLibrary::IsSavingOrLoading(UObject* WorldContextObject)
{
	// Asked while paused too: a pause menu must not let the player quit in the middle of a save.
	const UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	return Save && Save->HasActiveAction(MODE_All, CT_Both);
}

void UQVLFunctionLibrary::ClearMultiLevelSave(UObject* WorldContextObject)
{
	if (UQVLObject* Save = GetSubsystemFromContext(WorldContextObject))
		Save->ClearMultiLevelSave();
}

void UQVLFunctionLibrary::ClearWorldPartition(UObject* WorldContextObject)
{
	if (UQVLObject* Save = GetSubsystemFromContext(WorldContextObject))
		Save->ClearWorldPartition();
}

// The world tested is the subsystem's own, not one taken from the context object, which serves
// only to find the subsystem.
bool UQVLFunctionLibrary::IsWorldPartition(UObject* WorldContextObject)
{
	const UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	return Save && Save->IsWorldPartitionWorld(Save->GetWorld());
}

bool UQVLFunctionLibrary::IsLevelStreamingActive(UObject* WorldContextObject)
{
	const UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	return Save && Save->IsLevelStreamingActive();
}

// Null when no subsystem is found, so callers must test the result before using it.
UQVLCustomSaveGame* UQVLFunctionLibrary::GetCustomSave(UObject* WorldContextObject, UClass* SaveGameClass,
                                                       const FString& SaveSlot, const FString& FileName)
{
	UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	return Save ? Save->GetCustomSaveObject(SaveGameClass, SaveSlot, FileName) : nullptr;
}

bool UQVLFunctionLibrary::SaveCustom(UObject* WorldContextObject, UQVLCustomSaveGame* SaveGame)
{
	UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	if (!Save)
		return false;
	// A null SaveGame is a valid request: it saves the custom objects the subsystem has cached
	// instead of a single one. False above therefore means no subsystem, while from here on the
	// result is that of the save itself.
	if (!SaveGame)
		return Save->SaveCachedCustomObjects();
	return Save->SaveCustomObject(SaveGame);
}

void UQVLFunctionLibrary::DeleteCustomSave(UObject* WorldContextObject, UQVLCustomSaveGame* SaveGame)
{
	if (UQVLObject* Save = GetSubsystemFromContext(WorldContextObject))
		Save->DeleteCustomObject(SaveGame);
}

// The actor has two roles: it leads to the subsystem, and it is passed on as the actor the raw
// data is saved for. LoadRawObject uses it the same way.
bool UQVLFunctionLibrary::SaveRawObject(AActor* WorldContextActor, const FRawObjectSaveData& Data)
{
	UQVLObject* Save = GetSubsystemFromContext(WorldContextActor);
	return Save && Save->SaveRawObject(WorldContextActor, Data);
}

UObject* UQVLFunctionLibrary::LoadRawObject(AActor* WorldContextActor, const FRawObjectSaveData& Data)
{
	UQVLObject* Save = GetSubsystemFromContext(WorldContextActor);
	return Save ? Save->LoadRawObject(WorldContextActor, Data) : nullptr;
}

// The controller itself is the context for finding the subsystem. The cast gives null for a
// controller that is not a player controller, such as an AI one, and that null is what gets passed
// on.
bool UQVLFunctionLibrary::SavePlayerActorsCustom(AController* Controller, const FString& FileName)
{
	UQVLObject* Save = GetSubsystemFromContext(Controller);
	return Save && Save->SavePlayerActorsCustom(Cast<APlayerController>(Controller), FileName);
}

bool UQVLFunctionLibrary::LoadPlayerActorsCustom(AController* Controller, const FString& FileName)
{
	UQVLObject* Save = GetSubsystemFromContext(Controller);
	return Save && Save->LoadPlayerActorsCustom(Cast<APlayerController>(Controller), FileName);
}

bool UQVLFunctionLibrary::DeleteCustomPlayerFile(UObject* WorldContextObject, const FString& FileName)
{
	UQVLObject* Save = GetSubsystemFromContext(WorldContextObject);
	return Save && Save->DeleteCustomPlayerFile(FileName);
}

// The context object is itself the actor to change; null or an object that is not an actor leaves
// everything as it was. Only tags are touched, so no subsystem is needed.
void UQVLFunctionLibrary::SetActorSaveProperties(UObject* WorldContextObject, bool bSkipSave, bool bPersistent,
                                                 bool bSkipTransform, ELoadedStateMod LoadedState)
{
	AActor* Actor = Cast<AActor>(WorldContextObject);
	if (!Actor)
		return;
	// Every call writes all three flags, so false clears what an earlier call set. After a call
	// with only bPersistent true, one with only bSkipSave true removes QVL_Persistent and adds
	// QVL_SkipSave.
	SetTag(Actor, SkipSaveTag, bSkipSave);
	SetTag(Actor, PersistentTag, bPersistent);
	SetTag(Actor, SkipTransformTag, bSkipTransform);
	// A value other than Unloaded or Loaded leaves the tag as it is, so the other flags can be
	// changed without touching the loaded state.
	if (LoadedState == Unloaded)
		Actor->Tags.Remove(HasLoadedTag);
	else if (LoadedState == Loaded)
		Actor->Tags.Add(HasLoadedTag);
}
