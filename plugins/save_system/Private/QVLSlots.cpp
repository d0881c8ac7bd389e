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

namespace
{
constexpr double SlotInfoThrottleSeconds = 0.1;
constexpr const char* DefaultSlotInfoClass = "/Script/Quorvel.QVLInfoSaveGame";

bool IsDesktop()
{
	return UQVLPluginSettings::Get()->FileSaveMethod == FM_Desktop;
}

FString SaveGamesDir()
{
	return FPaths::ProjectSavedDir() + "SaveGames/";
}

// The folder of that name below Parent; on a case-sensitive disk the first whose name differs only in case, as
// names of slots and users compare on the engine's targets.
FString FindFolder(const FString& Parent, const FString& Name)
{
	if (IFileManager::Get().DirectoryExists(Parent + Name))
		return Parent + Name;
	TArray<FString> Folders;
	IFileManager::Get().FindFiles(Folders, Parent + "*", false, true);
	for (const FString& Folder : Folders)
		if (FPaths::FileNameEqualsIgnoreCase(Folder, Name))
			return Parent + Folder;
	return FString();
}

} // namespace

// Slot lists

TArray<FString> UQVLObject::ExtractSlotNames(const TArray<FString>& SaveNames)
{
	// Only a name ending in the kind is a slot file: "A_Slot_Level" or "S1_SlotData" are other files.
	TArray<FString> Slots;
	for (FString Name : SaveNames)
		if (Name.RemoveFromEnd("_Slot", ESearchCase::IgnoreCase))
			Slots.Add(Name);
	return Slots;
}

TArray<FString> UQVLObject::GetSortedSaveSlots() const
{
	TArray<FString> Candidates;
	if (IsDesktop())
	{
		if (!IsValidNamePart(CurrentSaveUserName))
			return {};
		IFileManager::Get().FindFiles(Candidates, SaveGamesDir() + GetUserPrefix() + "*", false, true);
	}
	else
	{
		TArray<FString> SaveNames;
		IPlatformFeaturesModule::Get().GetSaveGameSystem()->GetSaveGameNames(SaveNames, UserIndex);
		Candidates = ExtractSlotNames(SaveNames);
	}

	// Backups, the user tree and folders no slot function accepts are no slots.
	TArray<FSaveSlotInfo> Records;
	for (const FString& Candidate : Candidates)
	{
		if (Candidate.Contains("_bak0", ESearchCase::IgnoreCase) || !IsValidSlotName(Candidate))
			continue;
		FSaveSlotInfo& Record = Records.AddDefaulted_GetRef();
		Record.Name = Candidate;
		Record.TimeStamp = IFileManager::Get().GetTimeStamp(GetSaveFilePath(MakeSlotFileName(Candidate, "Slot")));
	}
	// Stable, so slots of equal time keep the listing's order.
	Records.StableSort([](const FSaveSlotInfo& A, const FSaveSlotInfo& B) { return A.TimeStamp > B.TimeStamp; });
	TArray<FString> Slots;
	for (const FSaveSlotInfo& Record : Records)
		Slots.Add(Record.Name);
	return Slots;
}

// Existence

bool UQVLObject::DoesSlotFileExist(const FString& Slot) const
{
	const FString SaveName = MakeSlotFileName(Slot, "Slot");
	return !SaveName.IsEmpty() &&
	       IPlatformFeaturesModule::Get().GetSaveGameSystem()->DoesSaveGameExist(SaveName, UserIndex);
}

bool UQVLObject::DoesFullSlotExist(const FString& Slot) const
{
	ISaveGameSystem& Saves = *IPlatformFeaturesModule::Get().GetSaveGameSystem();
	bool bAll = true;
	for (const char* Kind : {"Slot", "Player", "Level"})
	{
		const FString SaveName = MakeSlotFileName(Slot, Kind);
		bAll &= !SaveName.IsEmpty() && Saves.DoesSaveGameExist(SaveName, UserIndex);
	}
	return bAll;
}

// Deletion

TArray<FString> UQVLObject::GetSlotFileNames(const FString& Slot)
{
	return {Slot + "_Player", Slot + "_Level", Slot + "_Slot", Slot + "_Thumb"};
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
	TArray<FString> Names;
	if (IsDesktop())
	{
		const FString Folder = FindFolder(SaveGamesDir() + GetUserPrefix(), Slot);
		if (!Folder.IsEmpty())
			IFileManager::Get().DeleteDirectory(Folder, true, true);
		RemoveCachedCustomSaves(Slot, false, Names);
	}
	else
	{
		Names = GetSlotFileNames(Slot);
		RemoveCachedCustomSaves(Slot, true, Names);
		ISaveGameSystem& Saves = *IPlatformFeaturesModule::Get().GetSaveGameSystem();
		for (const FString& Name : Names)
			Saves.DeleteGame(false, Name, UserIndex);
		// The thumbnail is an image file of its own, outside stores that keep no files on this disk.
		IFileManager::Get().Delete(GetThumbnailPath(Slot));
	}
	CachedSaveSlots.Remove(Slot);
	// The level data held in memory belonged to the deleted files; the next load must not bring it back.
	if (Slot.Equals(GetCurrentSaveGameName(), ESearchCase::IgnoreCase))
		StateFlags &= ~QVL_LevelDataInMemory;
	return true;
}

// Users

TArray<FString> UQVLObject::GetAllSaveUsers() const
{
	TArray<FString> Folders;
	IFileManager::Get().FindFiles(Folders, SaveGamesDir() + "Users/*", false, true);
	TArray<FString> Users;
	for (const FString& Folder : Folders)
		if (IsValidNamePart(Folder))
			Users.Add(Folder);
	return Users;
}

bool UQVLObject::DeleteSaveUser(const FString& UserName)
{
	if (UserName.IsEmpty() || !IsValidNamePart(UserName) || IsOperationRunning() || HasActiveFileAction())
		return false;
	// Another user's deletion leaves the current user's unsaved state alone.
	if (UserName.Equals(CurrentSaveUserName, ESearchCase::IgnoreCase))
		ResetSaveState();
	const FString Folder = FindFolder(SaveGamesDir() + "Users/", UserName);
	if (!Folder.IsEmpty())
		IFileManager::Get().DeleteDirectory(Folder, true, true);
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
	if (IsDesktop())
	{
		const FString Folder = SaveGamesDir() + GetUserPrefix() + Slot;
		if (!IFileManager::Get().DirectoryExists(Folder) && !IFileManager::Get().MakeDirectory(Folder, true))
			return false;
	}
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
