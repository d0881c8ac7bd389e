// The slot catalogue: which slots and users the save folder and the store hold, whether a slot's files exist, the
// deletion of a slot's files and of a user's tree, and the slot's thumbnail file. What it depends on (the store, the
// file save method, the thumbnail format, the user and the user index) is given when it is made, so it runs without
// a subsystem or a world. UQVLObject makes one per call with its settings and keeps what is its own: the caches, the
// held state a deletion drops, the slot information objects and the refusals while an operation runs.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "QVLPluginSettings.h"

class ISaveGameSystem;
class UObject;
class UTexture2D;
class UTextureRenderTarget2D;

class FQVLSlotCatalogue
{
public:
	struct FConfig
	{
		EFileSaveMethod Method = FM_Desktop;
		EThumbnailImageFormat ThumbnailFormat = EThumbnailImageFormat::Png;
		// What an empty slot name means where the subsystem's functions take it for the current slot.
		FString CurrentSlot;
		FString UserName;
		int32 UserIndex = 0;
	};
	FQVLSlotCatalogue(ISaveGameSystem& InStore, const FConfig& InConfig) : Store(InStore), Config(InConfig) {}

	// Console save names to slot names: those ending in "_Slot" (any case), with that suffix removed.
	static TArray<FString> ExtractSlotNames(const TArray<FString>& SaveNames);
	// The console save names of a slot's own files: player, level, slot information, thumbnail.
	static TArray<FString> SlotFileNames(const FString& Slot);

	// Slot names, newest slot information first (stable for equal times). Desktop: the folders of the user's save
	// folder; console: the store's slot files. Backups and names no slot function accepts are left out.
	TArray<FString> SortedSlots() const;
	// An empty slot means the current one; a refused name does not exist.
	bool SlotFileExists(const FString& Slot) const;
	bool FullSlotExists(const FString& Slot) const;
	// Desktop: the slot's folder (matched ignoring case); console: the slot's own files and ExtraNames, and the
	// thumbnail file. False, deleting nothing, for a refused slot or user.
	bool DeleteSlotFiles(const FString& Slot, const TArray<FString>& ExtraNames) const;
	// The folders below SaveGames/Users/ that are usable user names.
	static TArray<FString> AllUsers();
	// The user's folder tree, matched ignoring case; nothing for a refused name.
	static void DeleteUserFolder(const FString& UserName);
	// Desktop: makes the slot's folder when it is missing; false when it cannot be made. Always true on consoles.
	bool MakeSlotFolder(const FString& Slot) const;

	FString ThumbnailFormatName() const;
	FString ThumbnailExtension() const;
	// The slot as passed: an empty or refused slot (or user) has no path.
	FString ThumbnailPath(const FString& Slot) const;
	// Reads and compresses first, then replaces the file whole.
	bool WriteThumbnail(UTextureRenderTarget2D* Target, const FString& Path) const;
	UTexture2D* ImportThumbnail(UObject* Outer, const FString& Slot) const;

private:
	bool IsDesktop() const { return Config.Method == FM_Desktop; }
	FString SlotFileName(const FString& Slot, const FString& Kind) const;

	ISaveGameSystem& Store;
	FConfig Config;
};
