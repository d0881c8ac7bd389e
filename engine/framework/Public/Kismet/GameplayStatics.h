// UGameplayStatics: Blueprint-callable helpers on the game: player controllers of a world, save-game objects and
// save-game slots.
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"
#include "UObject/SubclassOf.h"

class APlayerController;
class USaveGame;

class UGameplayStatics : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UGameplayStatics, UBlueprintFunctionLibrary)

	// The context's world's player controller at PlayerIndex (creation order); null when there is none.
	static APlayerController* GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex);

	// A new object of the class, in the transient package; null for a null class.
	static USaveGame* CreateSaveGameObject(TSubclassOf<USaveGame> SaveGameClass);

	// The object as the engine's save-game file: "GVAS", the file version (3), the package and engine versions, the
	// custom-version table, the class path, then the object's tagged stream with names and object references as
	// text. False for a null object.
	static bool SaveGameToMemory(USaveGame* SaveGameObject, TArray<uint8>& OutSaveData);
	// SaveGameToMemory's bytes stored in the platform's save-game store under SlotName; false also when the store
	// refuses the write.
	static bool SaveGameToSlot(USaveGame* SaveGameObject, const FString& SlotName, int32 UserIndex);
	// A new object of the saved class with the saved properties; null when the data is not such a save (wrong magic,
	// a file version outside 2..3, a newer package version, truncated or damaged, an unknown class or one that is
	// not a save game).
	static USaveGame* LoadGameFromMemory(const TArray<uint8>& InSaveData);
	// LoadGameFromMemory on the slot's bytes; null also when the slot is missing.
	static USaveGame* LoadGameFromSlot(const FString& SlotName, int32 UserIndex);
};
