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

	// Stores the object in the platform's save-game store under SlotName: "GVAS", the package and engine versions,
	// the custom-version table and the class path, then its properties as a tagged stream with names and object
	// references as text. False for a null object or when the store refuses the write.
	static bool SaveGameToSlot(USaveGame* SaveGameObject, const FString& SlotName, int32 UserIndex);
	// A new object of the saved class with the saved properties; null when the slot is missing or its data is not
	// such a save (wrong magic, truncated or damaged, an unknown class or one that is not a save game).
	static USaveGame* LoadGameFromSlot(const FString& SlotName, int32 UserIndex);
};
