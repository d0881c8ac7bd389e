// Whether a script class overrides a native event, so native callers can skip the process-event call (and its
// parameter block) when only the native body would run.
#pragma once

#include "UObject/Class.h"
#include "UObject/Function.h"
#include "UObject/Object.h"

inline bool IsEventOverriddenByScript(const UObject* Object, FName EventName)
{
	if (!Object || Object->GetClass()->IsNative())
		return false;
	const UFunction* Function = Object->FindFunction(EventName);
	const UClass* Owner = Function ? Function->GetOwnerClass() : nullptr;
	return Owner && Owner->IsBlueprintGenerated();
}
