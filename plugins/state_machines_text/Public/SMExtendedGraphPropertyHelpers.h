// USMExtendedGraphPropertyHelpers: the Blueprint functions of text graph properties: evaluating one, and turning
// an object into text through one of its functions (what compiled text graphs call).
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"
#include "SMTextGraphProperty.h"

class USMExtendedGraphPropertyHelpers : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(USMExtendedGraphPropertyHelpers, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<USMExtendedGraphPropertyHelpers>& B);

	// Evaluates the property in place and copies out its text.
	static void BreakTextGraphProperty(const FSMTextGraphProperty& GraphProperty, FText& Result);
	// The same for a property that may be missing: a missing one gives the empty text.
	static FText EvaluateTextGraphProperty(const FSMTextGraphProperty* GraphProperty);
	// The text InObject's function InFunctionName gives through its one text out (or return) parameter; the empty
	// text for a null object, an unknown function or any other parameter list.
	static FText ObjectToText(UObject* InObject, const FName InFunctionName);
};
