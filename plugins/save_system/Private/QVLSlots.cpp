// Slots, users and slot information: what the game's menus list, test, delete and show of the saves.
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "Core/PlatformTime.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Engine/World.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/PlayerState.h"
#include "QVLFunctionLibrary.h"
#include "QVLObject.h"
#include "QVLSaveGames.h"
#include "QVLSlotCatalogue.h"

namespace
{
constexpr double SlotInfoThrottleSeconds = 0.1;
constexpr const char* DefaultSlotInfoClass = "/Script/Quorvel.QVLInfoSaveGame";
} // namespace

// What the save folder and the store hold is the slot catalogue's (QVLSlotCatalogue); these give it the store, the
// settings, the current slot and the user, and keep the caches and the held state.

FQVLSlotCatalogue UQVLObject::GetSlotCatalogue() const
{
	const UQVLPluginSettings* Settings = UQVLPluginSettings::Get();
	FQVLSlotCatalogue::FConfig Config;
	Config.Method = Settings->FileSaveMethod;
	Config.ThumbnailFormat = Settings->ThumbnailFormat;
	Config.CurrentSlot = GetCurrentSaveGameName();
	Config.UserName = CurrentSaveUserName;
	Config.UserIndex = UserIndex;
	return FQVLSlotCatalogue(*IPlatformFeaturesModule::Get().GetSaveGameSystem(), Config);
}

// Slot lists

TArray<FString> UQVLObject::ExtractSlotNames(const TArray<FString>& SaveNames)
{
	return FQVLSlotCatalogue::ExtractSlotNames(SaveNames);
}

TArray<FString> UQVLObject::GetSortedSaveSlots() const
{
	return GetSlotCatalogue().SortedSlots();
}

// Existence

bool UQVLObject::DoesSlotFileExist(const FString& Slot) const
{
	return GetSlotCatalogue().SlotFileExists(Slot);
}

bool UQVLObject::DoesFullSlotExist(const FString& Slot) const
{
	return GetSlotCatalogue().FullSlotExists(Slot);
}

// Deletion

TArray<FString> UQVLObject::GetSlotFileNames(const FString& Slot)
{
	return FQVLSlotCatalogue::SlotFileNames(Slot);
}

void UQVLObject::RemoveCachedCustomSaves(const FString& Slot, bool bCollect, TArray<FString>& Names)
{
	// Only objects saved into this very slot: a key merely containing the slot name belongs to another file.
	TArray<FString> Keys;
	for (const TPair<FString, UQVLCustomSaveGame*>& Pair : CachedCustomSaves)
	{
		const UQVLCustomSaveGame* Object = Pair.Value;
		if (!Object || !Object->bUseSaveSlot || !Object->SlotName.Equals(Slot, ESearchCase::IgnoreCase))
			continue;
		Keys.Add(Pair.Key);
		if (bCollect)
			Names.Add(Slot + "_" + Object->SaveGameName);
	}
	for (const FString& Key : Keys)
		CachedCustomSaves.Remove(Key);
}

bool UQVLObject::DeleteAllSaveDataForSlot(const FString& Slot)
{
	// Used as passed: an empty name is not the current slot, and a refused one deletes nothing.
	if (!IsValidSlotName(Slot) || !IsValidNamePart(CurrentSaveUserName))
		return false;
	// The console store names the slot's custom files one by one; desktop ones go with the slot's folder.
	TArray<FString> CustomNames;
	RemoveCachedCustomSaves(Slot, UQVLPluginSettings::Get()->FileSaveMethod != FM_Desktop, CustomNames);
	if (!GetSlotCatalogue().DeleteSlotFiles(Slot, CustomNames))
		return false;
	CachedSaveSlots.Remove(Slot);
	// The level data held in memory belonged to the deleted files; the next load must not bring it back.
	if (Slot.Equals(GetCurrentSaveGameName(), ESearchCase::IgnoreCase))
		StateFlags &= ~QVL_LevelDataInMemory;
	return true;
}

// Users

TArray<FString> UQVLObject::GetAllSaveUsers() const
{
	return FQVLSlotCatalogue::AllUsers();
}

bool UQVLObject::DeleteSaveUser(const FString& UserName)
{
	if (UserName.IsEmpty() || !IsValidNamePart(UserName) || IsOperationRunning() || HasActiveFileAction())
		return false;
	// Another user's deletion leaves the current user's unsaved state alone.
	if (UserName.Equals(CurrentSaveUserName, ESearchCase::IgnoreCase))
		ResetSaveState();
	FQVLSlotCatalogue::DeleteUserFolder(UserName);
	return true;
}

// Slot information

FString UQVLObject::GetSlotInfoClassPath() const
{
	const FSoftClassPath& Setting = UQVLPluginSettings::Get()->SlotInfoSaveGameClass;
	return Setting.IsNull() ? FString(DefaultSlotInfoClass) : Setting.ToString();
}

UQVLInfoSaveGame* UQVLObject::LoadSlotInfo(const FString& Slot)
{
	const FString SaveName = MakeSlotFileName(Slot, "Slot");
	return SaveName.IsEmpty() ? nullptr : LoadSlotInfoObject(SaveName, GetSlotInfoClassPath());
}

UQVLInfoSaveGame* UQVLObject::GetSlotInfo(const FString& Slot)
{
	// Cached under the slot's real name, so the entry is the one writes refresh and a slot change does not reuse.
	const FString Key = Slot.IsEmpty() ? GetCurrentSaveGameName() : Slot;
	if (UQVLInfoSaveGame* const* Cached = CachedSaveSlots.Find(Key); Cached && IsValid(*Cached))
		return *Cached;
	UQVLInfoSaveGame* Info = LoadSlotInfo(Key);
	if (Info)
		CachedSaveSlots.Add(Key, Info);
	return Info;
}

bool UQVLObject::WriteSlotInfo(const FString& Slot)
{
	if (Slot.IsEmpty())
		return false;
	const FString SaveName = MakeSlotFileName(Slot, "Slot");
	if (SaveName.IsEmpty())
		return false;
	// Repeated writes of one slot are coalesced; another slot's write never holds this one back.
	const double Now = FPlatformTime::Seconds();
	if (const double* Last = LastSlotInfoSaveTimes.Find(SaveName);
	    Last && Now - *Last < SlotInfoThrottleSeconds && DoesSlotFileExist(Slot))
		return false;
	if (!GetSlotCatalogue().MakeSlotFolder(Slot))
		return false;
	UQVLInfoSaveGame* Info = nullptr;
	if (UQVLInfoSaveGame* const* Cached = CachedSaveSlots.Find(Slot); Cached && IsValid(*Cached))
		Info = *Cached;
	else
		Info = LoadSlotInfo(Slot);
	if (!Info)
		return false;

	const UWorld* World = GetWorld();
	FSaveSlotInfo& SlotInfo = Info->SlotInfo;
	SlotInfo.Name = Slot;
	SlotInfo.TimeStamp = FDateTime::Now();
	SlotInfo.Level = GetLevelName(World);
	SlotInfo.Players.Reset();
	if (const AGameStateBase* GameState = World ? World->GetGameState() : nullptr)
		for (const APlayerState* Player : GameState->PlayerArray)
			if (Player)
				SlotInfo.Players.Add(Player->GetPlayerName());
	CachedSaveSlots.Add(Slot, Info);

	if (!SaveObjectToFile(SaveName, Info))
		return false;
	LastSlotInfoSaveTime = FPlatformTime::Seconds();
	LastSlotInfoSaveTimes.Add(SaveName, LastSlotInfoSaveTime);
	return true;
}

// Blueprint functions

void UQVLFunctionLibrary::RegisterSlotFunctions(TClassBuilder<UQVLFunctionLibrary>& B)
{
	const EFunctionFlags Flags = FUNC_BlueprintCallable | FUNC_Static;
	B.Function("GetSortedSaveSlots", &ThisClass::GetSortedSaveSlots, Flags, {"WorldContextObject"});
	B.Function("DoesSaveSlotExist", &ThisClass::DoesSaveSlotExist, Flags,
	           {"WorldContextObject", "SaveGameName", "bComplete"});
	B.Function("DeleteAllSaveDataForSlot", &ThisClass::DeleteAllSaveDataForSlot, Flags,
	           {"WorldContextObject", "SaveGameName"});
	B.Function("GetAllSaveUsers", &ThisClass::GetAllSaveUsers, Flags, {"WorldContextObject"});
	B.Function("DeleteSaveUser", &ThisClass::DeleteSaveUser, Flags, {"WorldContextObject", "UserName"});
	B.Function("GetSlotInfoSaveGame", &ThisClass::GetSlotInfoSaveGame, Flags, {"WorldContextObject", "SaveGameName"});
	B.Function("GetNamedSlotInfo", &ThisClass::GetNamedSlotInfo, Flags, {"WorldContextObject", "SaveGameName"});
	B.Function("ExportSaveThumbnail", &ThisClass::ExportSaveThumbnail, Flags,
	           {"WorldContextObject", "TextureRenderTarget", "SaveGameName"});
	B.Function("ImportSaveThumbnail", &ThisClass::ImportSaveThumbnail, Flags, {"WorldContextObject", "SaveGameName"});
}

TArray<FString> UQVLFunctionLibrary::GetSortedSaveSlots(UObject* WorldContextObject)
{
	const UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	return Subsystem ? Subsystem->GetSortedSaveSlots() : TArray<FString>();
}

bool UQVLFunctionLibrary::DoesSaveSlotExist(UObject* WorldContextObject, const FString& SaveGameName, bool bComplete)
{
	const UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	if (!Subsystem || SaveGameName.IsEmpty())
		return false;
	return bComplete ? Subsystem->DoesFullSlotExist(SaveGameName) : Subsystem->DoesSlotFileExist(SaveGameName);
}

void UQVLFunctionLibrary::DeleteAllSaveDataForSlot(UObject* WorldContextObject, const FString& SaveGameName)
{
	if (UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject))
		Subsystem->DeleteAllSaveDataForSlot(SaveGameName);
}

TArray<FString> UQVLFunctionLibrary::GetAllSaveUsers(UObject* WorldContextObject)
{
	const UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	return Subsystem ? Subsystem->GetAllSaveUsers() : TArray<FString>();
}

void UQVLFunctionLibrary::DeleteSaveUser(UObject* WorldContextObject, const FString& UserName)
{
	if (UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject))
		Subsystem->DeleteSaveUser(UserName);
}

UQVLInfoSaveGame* UQVLFunctionLibrary::GetSlotInfoSaveGame(UObject* WorldContextObject, FString& SaveGameName)
{
	UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	if (!Subsystem)
		return nullptr;
	SaveGameName = Subsystem->GetCurrentSaveGameName();
	return Subsystem->GetSlotInfo(SaveGameName);
}

UQVLInfoSaveGame* UQVLFunctionLibrary::GetNamedSlotInfo(UObject* WorldContextObject, const FString& SaveGameName)
{
	UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	return Subsystem ? Subsystem->GetSlotInfo(SaveGameName) : nullptr;
}

void UQVLFunctionLibrary::ExportSaveThumbnail(UObject* WorldContextObject, UTextureRenderTarget2D* TextureRenderTarget,
                                              const FString& SaveGameName)
{
	if (UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject))
		Subsystem->ExportSaveThumbnail(TextureRenderTarget, SaveGameName);
}

UTexture2D* UQVLFunctionLibrary::ImportSaveThumbnail(UObject* WorldContextObject, const FString& SaveGameName)
{
	const UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject);
	return Subsystem ? Subsystem->ImportSaveThumbnail(SaveGameName) : nullptr;
}
