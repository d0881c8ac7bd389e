/*
 * Ties an async action to a game instance, which holds it as a referenced object until
 * SetReadyToDestroy releases it. The world context overload only finds the instance; the other
 * does the registering and remembers the instance for the later release.
 */
#include "Kismet/BlueprintAsyncActionBase.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Kismet/BlueprintFunctionLibrary.h"

IMPLEMENT_CLASS(UBlueprintAsyncActionBase, Engine)
IMPLEMENT_CLASS(UBlueprintFunctionLibrary, Engine)

void UBlueprintAsyncActionBase::RegisterWithGameInstance(const UObject* WorldContextObject)
{
	// Without an engine object the context is asked for its world directly. If no world is found,
	// nothing is registered.
	const UWorld* World = GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject, EGetWorldErrorMode::LogAndReturnNull)
								  : (WorldContextObject ? WorldContextObject->GetWorld() : nullptr);
	if (World)
		RegisterWithGameInstance(World->GetGameInstance());
}

void UBlueprintAsyncActionBase::RegisterWithGameInstance(UGameInstance* GameInstance)
{
	if (!GameInstance)
		return;
	// Leave the old instance first, so that two instances never hold the action through this path.
	if (UGameInstance* Old = GetRegisteredGameInstance(); Old && Old != GameInstance)
		Old->UnregisterReferencedObject(this);
	GameInstance->RegisterReferencedObject(this);
	RegisteredWithGameInstance = GameInstance;
}

void UBlueprintAsyncActionBase::SetReadyToDestroy()
{
	if (UGameInstance* GameInstance = GetRegisteredGameInstance())
		GameInstance->UnregisterReferencedObject(this);
	RegisteredWithGameInstance.Reset();
}

UGameInstance* UBlueprintAsyncActionBase::GetRegisteredGameInstance() const
{
	return static_cast<UGameInstance*>(RegisteredWithGameInstance.Get());
}
