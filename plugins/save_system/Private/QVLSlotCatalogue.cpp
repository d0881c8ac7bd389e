#include "QVLSlotCatalogue.h"
#include "QVLSaveNameRules.h"

#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Framework/ImageUtils.h"
#include "Framework/SaveGameSystem.h"
#include "Kismet/KismetRenderingLibrary.h"
#include "QVLSaveGames.h"

namespace
{
constexpr int32 JpegQuality = 90;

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

FString FQVLSlotCatalogue::SlotFileName(const FString& Slot, const FString& Kind) const
{
	return QVLSaveNameRules::SlotFileName(Slot.IsEmpty() ? Config.CurrentSlot : Slot, Config.UserName, Kind,
	                                      Config.Method);
}

// Slot lists

TArray<FString> FQVLSlotCatalogue::ExtractSlotNames(const TArray<FString>& SaveNames)
{
	// Only a name ending in the kind is a slot file: "A_Slot_Level" or "S1_SlotData" are other files.
	TArray<FString> Slots;
	for (FString Name : SaveNames)
		if (Name.RemoveFromEnd("_Slot", ESearchCase::IgnoreCase))
			Slots.Add(Name);
	return Slots;
}

TArray<FString> FQVLSlotCatalogue::SortedSlots() const
{
	TArray<FString> Candidates;
	if (IsDesktop())
	{
		if (!QVLSaveNameRules::IsValidNamePart(Config.UserName))
			return {};
		IFileManager::Get().FindFiles(
		    Candidates, SaveGamesDir() + QVLSaveNameRules::UserPrefix(Config.UserName, Config.Method) + "*", false,
		    true);
	}
	else
	{
		TArray<FString> SaveNames;
		Store.GetSaveGameNames(SaveNames, Config.UserIndex);
		Candidates = ExtractSlotNames(SaveNames);
	}

	// Backups, the user tree and folders no slot function accepts are no slots.
	TArray<FSaveSlotInfo> Records;
	for (const FString& Candidate : Candidates)
	{
		if (Candidate.Contains("_bak0", ESearchCase::IgnoreCase) ||
		    !QVLSaveNameRules::IsValidSlotName(Candidate, Config.Method))
			continue;
		FSaveSlotInfo& Record = Records.AddDefaulted_GetRef();
		Record.Name = Candidate;
		Record.TimeStamp = IFileManager::Get().GetTimeStamp(FPaths::ProjectSavedDir() + "SaveGames/" +
		                                                    SlotFileName(Candidate, "Slot") + ".sav");
	}
	// Stable, so slots of equal time keep the listing's order.
	Records.StableSort([](const FSaveSlotInfo& A, const FSaveSlotInfo& B) { return A.TimeStamp > B.TimeStamp; });
	TArray<FString> Slots;
	for (const FSaveSlotInfo& Record : Records)
		Slots.Add(Record.Name);
	return Slots;
}

// Existence

bool FQVLSlotCatalogue::SlotFileExists(const FString& Slot) const
{
	const FString SaveName = SlotFileName(Slot, "Slot");
	return !SaveName.IsEmpty() && Store.DoesSaveGameExist(SaveName, Config.UserIndex);
}

bool FQVLSlotCatalogue::FullSlotExists(const FString& Slot) const
{
	bool bAll = true;
	for (const char* Kind : {"Slot", "Player", "Level"})
	{
		const FString SaveName = SlotFileName(Slot, Kind);
		bAll &= !SaveName.IsEmpty() && Store.DoesSaveGameExist(SaveName, Config.UserIndex);
	}
	return bAll;
}

// Deletion

TArray<FString> FQVLSlotCatalogue::SlotFileNames(const FString& Slot)
{
	return {Slot + "_Player", Slot + "_Level", Slot + "_Slot", Slot + "_Thumb"};
}

bool FQVLSlotCatalogue::DeleteSlotFiles(const FString& Slot, const TArray<FString>& ExtraNames) const
{
	// Used as passed: an empty name is not the current slot, and a refused one deletes nothing.
	if (!QVLSaveNameRules::IsValidSlotName(Slot, Config.Method) || !QVLSaveNameRules::IsValidNamePart(Config.UserName))
		return false;
	if (IsDesktop())
	{
		const FString Folder =
		    FindFolder(SaveGamesDir() + QVLSaveNameRules::UserPrefix(Config.UserName, Config.Method), Slot);
		if (!Folder.IsEmpty())
			IFileManager::Get().DeleteDirectory(Folder, true, true);
		return true;
	}
	TArray<FString> Names = SlotFileNames(Slot);
	Names.Append(ExtraNames);
	for (const FString& Name : Names)
		Store.DeleteGame(false, Name, Config.UserIndex);
	// The thumbnail is an image file of its own, outside stores that keep no files on this disk.
	IFileManager::Get().Delete(ThumbnailPath(Slot));
	return true;
}

bool FQVLSlotCatalogue::MakeSlotFolder(const FString& Slot) const
{
	if (!IsDesktop())
		return true;
	const FString Folder = SaveGamesDir() + QVLSaveNameRules::UserPrefix(Config.UserName, Config.Method) + Slot;
	return IFileManager::Get().DirectoryExists(Folder) || IFileManager::Get().MakeDirectory(Folder, true);
}

// Users

TArray<FString> FQVLSlotCatalogue::AllUsers()
{
	TArray<FString> Folders;
	IFileManager::Get().FindFiles(Folders, SaveGamesDir() + "Users/*", false, true);
	TArray<FString> Users;
	for (const FString& Folder : Folders)
		if (QVLSaveNameRules::IsValidNamePart(Folder))
			Users.Add(Folder);
	return Users;
}

void FQVLSlotCatalogue::DeleteUserFolder(const FString& UserName)
{
	if (UserName.IsEmpty() || !QVLSaveNameRules::IsValidNamePart(UserName))
		return;
	const FString Folder = FindFolder(SaveGamesDir() + "Users/", UserName);
	if (!Folder.IsEmpty())
		IFileManager::Get().DeleteDirectory(Folder, true, true);
}

// Thumbnails

FString FQVLSlotCatalogue::ThumbnailFormatName() const
{
	return Config.ThumbnailFormat == EThumbnailImageFormat::Jpeg ? "jpg" : "png";
}

FString FQVLSlotCatalogue::ThumbnailExtension() const
{
	return Config.Method == FM_Console ? FString(".sav") : "." + ThumbnailFormatName();
}

FString FQVLSlotCatalogue::ThumbnailPath(const FString& Slot) const
{
	if (!QVLSaveNameRules::IsValidSlotName(Slot, Config.Method) || !QVLSaveNameRules::IsValidNamePart(Config.UserName))
		return FString();
	const char* Separator = IsDesktop() ? "/" : "_";
	return SaveGamesDir() + QVLSaveNameRules::UserPrefix(Config.UserName, Config.Method) + Slot + Separator + "Thumb" +
	       ThumbnailExtension();
}

bool FQVLSlotCatalogue::WriteThumbnail(UTextureRenderTarget2D* Target, const FString& Path) const
{
	if (!Target || Path.IsEmpty())
		return false;
	FImage Image;
	if (!Target->ReadImage(Image))
		return false;
	TArray<uint8> Compressed;
	if (!FImageUtils::CompressImage(Compressed, ThumbnailFormatName(), Image, JpegQuality))
		return false;
	// Written whole through a temporary file: the old thumbnail stays until the new one is complete.
	return FFileHelper::SaveArrayToFile(Compressed, Path);
}

UTexture2D* FQVLSlotCatalogue::ImportThumbnail(UObject* Outer, const FString& Slot) const
{
	const FString Path = ThumbnailPath(Slot);
	if (Path.IsEmpty() || !FPaths::FileExists(Path))
		return nullptr;
	return UKismetRenderingLibrary::ImportFileAsTexture2D(Outer, Path);
}
