// UInputComponent: input bindings of one object (action name and event to a delegate), with the priority and
// blocking that place it in a player controller's input stack.
#pragma once

#include "Components/ActorComponent.h"
#include "Delegates/Delegate.h"

enum EInputEvent : uint8
{
	IE_Pressed = 0,
	IE_Released = 1,
	IE_Repeat = 2,
	IE_DoubleClick = 3,
	IE_Axis = 4,
};

struct FInputActionBinding
{
	FName ActionName;
	EInputEvent KeyEvent = IE_Pressed;
	bool bConsumeInput = true;
	bool bExecuteWhenPaused = false;
	TDelegate<void()> ActionDelegate;
	// For bindings by function name: the function, called through process-event on the target.
	FName FunctionName;
};

class UInputComponent : public UActorComponent
{
	DECLARE_CLASS(UInputComponent, UActorComponent)
	static void RegisterReflection(TClassBuilder<UInputComponent>& B);

	// Higher priorities sit higher in the input stack and see input first.
	int32 Priority = 0;
	// Components below this one in the stack get no input.
	bool bBlockInput = false;

	// Calls the reflected, parameterless function FunctionName on Object (weakly held).
	FInputActionBinding& BindAction(FName ActionName, EInputEvent KeyEvent, UObject* Object, FName FunctionName);
	template <typename UserClass>
	FInputActionBinding& BindAction(FName ActionName, EInputEvent KeyEvent, UserClass* Object, void (UserClass::*Method)())
	{
		FInputActionBinding& Binding = AddActionBinding(ActionName, KeyEvent);
		Binding.ActionDelegate = TDelegate<void()>::CreateUObject(Object, Method);
		return Binding;
	}
	int32 GetNumActionBindings() const { return ActionBindings.Num(); }
	const FInputActionBinding& GetActionBinding(int32 Index) const { return ActionBindings[Index]; }
	void ClearActionBindings() { ActionBindings.Reset(); }

	// Runs every binding of the action and event (only those marked to run while paused when bGamePaused);
	// answers whether one consumed the input.
	bool ExecuteAction(FName ActionName, EInputEvent KeyEvent, bool bGamePaused = false, bool* bOutHandled = nullptr);

private:
	FInputActionBinding& AddActionBinding(FName ActionName, EInputEvent KeyEvent);
	TArray<FInputActionBinding> ActionBindings;
};
