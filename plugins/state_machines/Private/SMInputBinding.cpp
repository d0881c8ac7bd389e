/*
 * Gives an object an input component of its own and hooks it to the restart of its pawn. The
 * caller owns the slot: BindComponent fills it, RemoveComponent destroys the component and clears
 * it, and only then does a new bind make another one.
 */
#include "SMInputBinding.h"

#include "Components/InputComponent.h"
#include "Engine/InputDelegateBinding.h"
#include "Engine/World.h"
#include "GameFramework/InputSettings.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "UObject/SparseDelegate.h"

namespace
{
// Both are looked up by name at run time, so renaming either side breaks the link without a
// compile error.
const FName PawnRestartedDelegate("ReceiveRestartedDelegate");
const FName PawnRestartedFunction("OnContextPawnRestarted");
} // namespace

namespace SMInput
{
void BindComponent(APlayerController* Controller, UObject* BoundObject, UInputComponent*& Slot, int32 Priority,
                   bool bBlockInput, bool bPush)
{
	if (!Controller || !BoundObject)
		return;
	if (Slot)
	{
		if (bPush)
		{
			// Popped first, so the component moves up instead of standing on the stack twice.
			Controller->PopInputComponent(Slot);
			Controller->PushInputComponent(Slot);
		}
		return;
	}
	Slot = NewObject<UInputComponent>(BoundObject, UInputSettings::GetDefaultInputComponentClass());
	Slot->RegisterComponent();
	Slot->bBlockInput = bBlockInput;
	Slot->Priority = Priority;
	UInputDelegateBinding::BindInputDelegates(BoundObject->GetClass(), Slot, BoundObject);
	if (bPush)
		Controller->PushInputComponent(Slot);
}

void RemoveComponent(UWorld* World, UInputComponent*& Slot)
{
	// The slot does not record which controller it was pushed on, so all of them are asked.
	if (World && Slot)
		for (APlayerController* Controller : World->GetPlayerControllers())
			Controller->PopInputComponent(Slot);
	if (Slot)
	{
		Slot->DestroyComponent();
		Slot = nullptr;
	}
}

void WatchPawnRestart(APawn* Pawn, UObject* Listener)
{
	if (FMulticastDelegateRef Restarted = FMulticastDelegateRef::Find(Pawn, PawnRestartedDelegate))
		Restarted.AddUnique(Listener, PawnRestartedFunction);
}

void UnwatchPawnRestart(APawn* Pawn, UObject* Listener)
{
	if (FMulticastDelegateRef Restarted = FMulticastDelegateRef::Find(Pawn, PawnRestartedDelegate))
		Restarted.Remove(Listener, PawnRestartedFunction);
}
} // namespace SMInput
