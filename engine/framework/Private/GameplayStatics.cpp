#include "Kismet/GameplayStatics.h"

#include "GameFramework/SaveGame.h"
#include "UObject/ObjectGlobals.h"

IMPLEMENT_CLASS(UGameplayStatics, Engine)

USaveGame* UGameplayStatics::CreateSaveGameObject(TSubclassOf<USaveGame> SaveGameClass)
{
	UClass* Class = SaveGameClass.Get();
	if (!Class || Class->HasAnyClassFlags(CLASS_Abstract))
		return nullptr;
	return NewObject<USaveGame>(GetTransientPackage(), Class);
}

APlayerController* UGameplayStatics::GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex)
{
	return nullptr;
}
