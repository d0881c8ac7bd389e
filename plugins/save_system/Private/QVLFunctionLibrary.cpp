/*
 * Blueprint-callable static setters for the current slot and user names. Both find the game
 * instance's UQVLObject through the caller's world and hand the name on, so the name checks and
 * the stored state stay in that subsystem.
 */
#include "QVLFunctionLibrary.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "QVLObject.h"

IMPLEMENT_CLASS(UQVLFunctionLibrary, Quorvel)

void UQVLFunctionLibrary::RegisterReflection(TClassBuilder<UQVLFunctionLibrary>& B)
{
	B.Function("SetCurrentSaveGameName", &UQVLFunctionLibrary::SetCurrentSaveGameName,
	           FUNC_BlueprintCallable | FUNC_Static, {"WorldContextObject", "SaveGameName"});
	B.Function("SetCurrentSaveUserName", &UQVLFunctionLibrary::SetCurrentSaveUserName,
	           FUNC_BlueprintCallable | FUNC_Static, {"WorldContextObject", "UserName"});
	RegisterSlotFunctions(B);
	RegisterActionFunctions(B);
}

// Null when there is no engine, world or game instance, so callers test the result and otherwise
// do nothing.
UQVLObject* UQVLFunctionLibrary::GetSubsystemFromContext(const UObject* WorldContextObject)
{
	if (!GEngine)
		return nullptr;
	UWorld* World = GEngine->GetWorldFromContextObject(WorldContextObject, EGetWorldErrorMode::LogAndReturnNull);
	if (!World)
		return nullptr;
	UGameInstance* GameInstance = World->GetGameInstance();
	return GameInstance ? GameInstance->GetSubsystem<UQVLObject>() : nullptr;
}

// A refused name leaves the current slot as it was; the subsystem's bool result is not passed on.
void UQVLFunctionLibrary::SetCurrentSaveGameName(UObject* WorldContextObject, const FString& SaveGameName)
{
	if (UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject))
		Subsystem->SetCurrentSaveGameName(SaveGameName);
}

void UQVLFunctionLibrary::SetCurrentSaveUserName(UObject* WorldContextObject, const FString& UserName)
{
	// A name that differs by more than case is refused while a save or load runs; otherwise
	// accepting it drops the held save data first.
	if (UQVLObject* Subsystem = GetSubsystemFromContext(WorldContextObject))
		Subsystem->SetCurrentSaveUserName(UserName);
}
