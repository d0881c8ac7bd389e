// UQVLFunctionLibrary: the save system's Blueprint functions. Each finds the subsystem from its world-context
// object and does nothing, or answers the default, when there is none.
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"

class UQVLObject;

// What SetActorSaveProperties does with the actor's loaded tag.
enum ELoadedStateMod : uint8
{
	NoModify = 0,
	Unloaded = 1,
	Loaded = 2,
};
DECLARE_ENUM(ELoadedStateMod, Quorvel, {"NoModify", NoModify}, {"Unloaded", Unloaded}, {"Loaded", Loaded})

class UQVLFunctionLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UQVLFunctionLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UQVLFunctionLibrary>& B);

	// The subsystem of the context's world's game instance, or null.
	static UQVLObject* GetSubsystemFromContext(const UObject* WorldContextObject);

	static void SetCurrentSaveGameName(UObject* WorldContextObject, const FString& SaveGameName);
	static void SetCurrentSaveUserName(UObject* WorldContextObject, const FString& UserName);

	// Slots, users, slot information and thumbnails
	static TArray<FString> GetSortedSaveSlots(UObject* WorldContextObject);
	// False for an empty name; bComplete asks for the slot, player and level files, else the slot file only.
	static bool DoesSaveSlotExist(UObject* WorldContextObject, const FString& SaveGameName, bool bComplete = false);
	static void DeleteAllSaveDataForSlot(UObject* WorldContextObject, const FString& SaveGameName);
	static TArray<FString> GetAllSaveUsers(UObject* WorldContextObject);
	static void DeleteSaveUser(UObject* WorldContextObject, const FString& UserName);
	// The current slot's information; SaveGameName receives the current slot's name.
	static class UQVLInfoSaveGame* GetSlotInfoSaveGame(UObject* WorldContextObject, FString& SaveGameName);
	// An empty name is the current slot.
	static class UQVLInfoSaveGame* GetNamedSlotInfo(UObject* WorldContextObject, const FString& SaveGameName);
	static void ExportSaveThumbnail(UObject* WorldContextObject, class UTextureRenderTarget2D* TextureRenderTarget,
	                                const FString& SaveGameName);
	static class UTexture2D* ImportSaveThumbnail(UObject* WorldContextObject, const FString& SaveGameName);
	static void RegisterSlotFunctions(TClassBuilder<UQVLFunctionLibrary>& B);

	// Actions, streaming, custom saves and raw objects
	// Whether a save, load or stream action of this game instance is running, paused or not.
	static bool IsSavingOrLoading(UObject* WorldContextObject);
	static void ClearMultiLevelSave(UObject* WorldContextObject);
	static void ClearWorldPartition(UObject* WorldContextObject);
	static bool IsWorldPartition(UObject* WorldContextObject);
	static bool IsLevelStreamingActive(UObject* WorldContextObject);
	static class UQVLCustomSaveGame* GetCustomSave(UObject* WorldContextObject, UClass* SaveGameClass,
	                                               const FString& SaveSlot = FString(),
	                                               const FString& FileName = FString());
	// Without an object: every cached object outside slots and of the current slot.
	static bool SaveCustom(UObject* WorldContextObject, class UQVLCustomSaveGame* SaveGame = nullptr);
	static void DeleteCustomSave(UObject* WorldContextObject, class UQVLCustomSaveGame* SaveGame);
	static bool SaveRawObject(class AActor* WorldContextActor, const struct FRawObjectSaveData& Data);
	static UObject* LoadRawObject(class AActor* WorldContextActor, const struct FRawObjectSaveData& Data);
	static bool SavePlayerActorsCustom(class AController* Controller, const FString& FileName);
	static bool LoadPlayerActorsCustom(class AController* Controller, const FString& FileName);
	static bool DeleteCustomPlayerFile(UObject* WorldContextObject, const FString& FileName);
	static void SetActorSaveProperties(UObject* WorldContextObject, bool bSkipSave, bool bPersistent,
	                                   bool bSkipTransform, ELoadedStateMod LoadedState);
	static void RegisterActionFunctions(TClassBuilder<UQVLFunctionLibrary>& B);
};
