/*
 * Ties named input actions to functions on objects and runs them. BindAction appends a binding,
 * and ExecuteAction runs those that match a name and event and reports whether one consumed the
 * input. UInputDelegateBinding fills a component from the bindings stored in blueprint-generated
 * classes, and UInputSettings supplies the default component class.
 */
#include "Components/InputComponent.h"

#include "Engine/InputDelegateBinding.h"
#include "GameFramework/Actor.h"
#include "GameFramework/InputSettings.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/FunctionCall.h"

IMPLEMENT_CLASS(UInputComponent, Engine)
IMPLEMENT_CLASS(UInputDelegateBinding, Engine)
IMPLEMENT_CLASS(UInputSettings, Engine)

void UInputComponent::RegisterReflection(TClassBuilder<UInputComponent>& B)
{
	B.Property("Priority", &UInputComponent::Priority);
	B.Property("bBlockInput", &UInputComponent::bBlockInput);
}

FInputActionBinding& UInputComponent::AddActionBinding(FName ActionName, EInputEvent KeyEvent)
{
	// The returned reference points into ActionBindings, so it must be used before another binding
	// is added, as growing the array can move its elements.
	FInputActionBinding& Binding = ActionBindings.AddDefaulted_GetRef();
	Binding.ActionName = ActionName;
	Binding.KeyEvent = KeyEvent;
	return Binding;
}

FInputActionBinding& UInputComponent::BindAction(FName ActionName, EInputEvent KeyEvent, UObject* Object, FName FunctionName)
{
	FInputActionBinding& Binding = AddActionBinding(ActionName, KeyEvent);
	Binding.FunctionName = FunctionName;
	// Holds the object weakly and looks the function up by name on each run, so a destroyed object
	// or an unknown name results in no call.
	Binding.ActionDelegate = TDelegate<void()>::CreateWeakLambda(Object, [Weak = FWeakObjectPtr(Object), FunctionName] {
		UObject* Target = Weak.Get();
		UFunction* Function = Target ? Target->FindFunction(FunctionName) : nullptr;
		// ProcessEvent is given no parameter block, so a function that takes parameters must not
		// be called.
		if (Function && Function->NumParms() == 0)
			Target->ProcessEvent(Function, nullptr);
	});
	return Binding;
}

bool UInputComponent::ExecuteAction(FName ActionName, EInputEvent KeyEvent, bool bGamePaused, bool* bOutHandled)
{
	bool bConsumed = false;
	bool bHandled = false;
	// Copied: a binding may change the component's bindings.
	const TArray<FInputActionBinding> Bindings = ActionBindings;
	for (const FInputActionBinding& Binding : Bindings)
	{
		if (Binding.ActionName != ActionName || Binding.KeyEvent != KeyEvent)
			continue;
		if (bGamePaused && !Binding.bExecuteWhenPaused)
			continue;
		// Consuming does not end the loop: the remaining matches still run, and one consuming
		// binding among them is enough for a true result. Unbound delegates count as neither
		// handled nor consumed.
		if (Binding.ActionDelegate.ExecuteIfBound())
		{
			bHandled = true;
			bConsumed |= Binding.bConsumeInput;
		}
	}
	if (bOutHandled)
		*bOutHandled = bHandled;
	return bConsumed;
}

void UInputSettings::RegisterReflection(TClassBuilder<UInputSettings>& B)
{
	B.Config("Input", true);
	B.Property("DefaultInputComponentClass", &UInputSettings::DefaultInputComponentClass, CPF_Config | CPF_Edit);
}

UClass* UInputSettings::GetDefaultInputComponentClass()
{
	UClass* Class = GetDefault<UInputSettings>()->DefaultInputComponentClass.Get();
	// Falls back to the engine's class when none is configured or the configured one does not
	// resolve.
	return Class ? Class : UInputComponent::StaticClass();
}

bool UInputDelegateBinding::SupportsInputDelegate(const UClass* InClass)
{
	return InClass && InClass->IsBlueprintGenerated();
}

void UInputDelegateBinding::BindInputDelegates(const UClass* InClass, UInputComponent* InputComponent, UObject* ObjectToBindTo)
{
	if (!InClass || !InputComponent)
		return;
	// Without an explicit target the functions are looked up on the component's owner.
	if (!ObjectToBindTo)
		ObjectToBindTo = InputComponent->GetOwner();
	if (!ObjectToBindTo)
		return;
	TArray<const UBlueprintGeneratedClass*> Classes;
	if (!UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(InClass, Classes))
		return;
	// Walked from the back, so the last class in the list binds first, and ExecuteAction later
	// runs the bindings in that same order.
	for (int32 I = Classes.Num() - 1; I >= 0; --I)
		for (const FInputEventBinding& Event : Classes[I]->InputEventBindings)
		{
			FInputActionBinding& Binding = InputComponent->BindAction(Event.InputName, EInputEvent(Event.EventType),
				ObjectToBindTo, Event.FunctionName);
			// Filled in before the next BindAction call, which could invalidate the reference.
			Binding.bConsumeInput = Event.bConsumeInput;
			Binding.bExecuteWhenPaused = Event.bExecuteWhenPaused;
		}
}
