#include "Kismet/GameplayStatics.h"

#include "Engine/Engine.h"
#include "GameFramework/PlayerController.h"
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
	const UWorld* World = GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject, EGetWorldErrorMode::LogAndReturnNull)
								  : (WorldContextObject ? WorldContextObject->GetWorld() : nullptr);
	if (!World || PlayerIndex < 0)
		return nullptr;
	const TArray<APlayerController*> Controllers = World->GetPlayerControllers();
	return PlayerIndex < Controllers.Num() ? Controllers[PlayerIndex] : nullptr;
}
