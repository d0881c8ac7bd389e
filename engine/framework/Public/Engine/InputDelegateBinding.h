// UInputDelegateBinding: binds the input events a script class declares (its input-event list) to an input
// component, calling the declared functions on a target object.
#pragma once

#include "UObject/ClassBuilder.h"

class UInputComponent;

class UInputDelegateBinding : public UObject
{
	DECLARE_CLASS(UInputDelegateBinding, UObject)

	// True when the class is a script class (only those declare input events).
	static bool SupportsInputDelegate(const UClass* InClass);
	// Binds the events of InClass and its script super classes, the base-most first. The target defaults to the
	// component's owner.
	static void BindInputDelegates(const UClass* InClass, UInputComponent* InputComponent, UObject* ObjectToBindTo = nullptr);
};
