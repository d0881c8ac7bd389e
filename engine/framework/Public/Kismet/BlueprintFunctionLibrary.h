// UBlueprintFunctionLibrary: the base of classes that only hold static Blueprint-callable functions, most taking a
// world-context object.
#pragma once

#include "UObject/ClassBuilder.h"

class UBlueprintFunctionLibrary : public UObject
{
	DECLARE_CLASS(UBlueprintFunctionLibrary, UObject)
	static void RegisterReflection(TClassBuilder<UBlueprintFunctionLibrary>& B) { B.ClassFlags(CLASS_Abstract); }
};
