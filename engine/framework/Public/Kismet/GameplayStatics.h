// UGameplayStatics: Blueprint-callable helpers on the game: player controllers of a world, save-game objects.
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
};
