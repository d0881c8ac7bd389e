// Tagged property streams, in the engine's layout: each reflected property as a tag (name, type, size, array index,
// the type's names, a property-guid flag) and its value, ended by the name "None". Readers match tags by name, type
// and type names and skip the rest by size, so data written by an older or newer layout still loads. This is what
// UObject::Serialize does by default, followed by the object's guid flag. Structs with a native form (FStructOps'
// SerializeNative: math types, colours, guids, dates, tags, soft paths) are stored through it.
#pragma once

#include "Core/Archive.h"

class UStruct;
class UObject;
class UScriptStruct;

namespace UE::Object
{
// Writes or reads the properties of Struct held at Data. When saving, values identical to the same property in
// Defaults (an instance of DefaultsStruct, or null) are left out; the no-delta flag writes everything. With the
// save-game flag only save-game properties take part; persistent archives leave transient ones out; the duplicate
// port flag leaves duplicate-transient ones out. Reading an empty remainder is a no-op; damaged input sets the
// archive's error flag.
void SerializeTaggedProperties(const UStruct* Struct, FArchive& Ar, void* Data, const UStruct* DefaultsStruct,
                               const void* Defaults);

// The default object serialisation: the object's properties, delta against its archetype.
void SerializeObjectTaggedProperties(UObject* Object, FArchive& Ar);

} // namespace UE::Object
