// Deep copies of objects (DuplicateObject) and copying matching properties between objects of unrelated classes.
#pragma once

#include "UObject/ObjectGlobals.h"

enum class EDuplicateMode
{
	Normal,
	// Marks the archives "duplicate for play-in-editor" as well.
	PIE,
};

// A copy of Source under NewOuter (the transient package when null): same class and reflected values, made by
// saving Source through Serialize and loading the copy through Serialize with the duplicate port flag (so
// overrides run and duplicate-transient properties stay behind). Every object whose outer chain leads to Source is
// copied too, keeping its name, and references inside that graph point to the copies; references outside are kept.
// The copy is named Name (Source's name when none), or a unique name made from it when that is taken.
UObject* StaticDuplicateObject(const UObject* Source, UObject* NewOuter, FName Name = NAME_None,
                               EDuplicateMode Mode = EDuplicateMode::Normal);

template <typename T>
T* DuplicateObject(const T* Source, UObject* NewOuter, FName Name = NAME_None)
{
	return static_cast<T*>(StaticDuplicateObject(Source, NewOuter, Name));
}

// Copies each reflected property of New that Old has too, with the same name and the same type.
void CopyPropertiesForUnrelatedObjects(const UObject* Old, UObject* New);
