// How a delegate in core remembers the object it is bound to without keeping it alive: the object system installs
// hooks that turn an object into a weak handle and answer whether it still lives.
#pragma once

#include "Core/CoreTypes.h"

class UObject;

struct FDelegateObjectHandle
{
	const void* Ptr = nullptr;
	int32 Index = INDEX_NONE;
	int32 Serial = 0;
	bool IsSet() const { return Ptr != nullptr; }
};

namespace UE::Delegates
{
using FMakeObjectHandle = FDelegateObjectHandle (*)(const UObject* Object);
using FIsObjectAlive = bool (*)(const FDelegateObjectHandle& Handle);
// The object module installs these at start-up; until then an object counts as alive while its pointer is set.
void SetObjectHooks(FMakeObjectHandle Make, FIsObjectAlive IsAlive);
FDelegateObjectHandle MakeObjectHandle(const UObject* Object);
bool IsObjectAlive(const FDelegateObjectHandle& Handle);
} // namespace UE::Delegates
