// The save-game base classes of the save system: UQVLInfoSaveGame (slot information) and UQVLCustomSaveGame
// (game-defined data in a file of its own). Their whole reflected state is the object body of their file.
#pragma once

#include "Core/DateTime.h"
#include "GameFramework/SaveGame.h"
#include "UObject/CoreStructs.h"

// What a menu shows of a slot.
struct FSaveSlotInfo
{
	FString Name;
	FDateTime TimeStamp;
	FName Level;
	TArray<FString> Players;
};
DECLARE_STRUCT(FSaveSlotInfo, Quorvel)

class UQVLInfoSaveGame : public USaveGame
{
	DECLARE_CLASS(UQVLInfoSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UQVLInfoSaveGame>& B);

	FSaveSlotInfo SlotInfo;
};

class UQVLCustomSaveGame : public USaveGame
{
	DECLARE_CLASS(UQVLCustomSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UQVLCustomSaveGame>& B);

	FString SaveGameName = "MyCustomSaveGame";
	bool bUseSaveSlot = false;
	// The slot it was handed out for; empty outside slots.
	FString SlotName;
};
