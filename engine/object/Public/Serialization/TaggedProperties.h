// Tagged property streams: each reflected property as a tag (name, type, size, array index, type details) and its
// value, ended by the tag "None". Readers match tags by name and type and skip the rest by size, so data written
// by an older or newer layout still loads. This is what UObject::Serialize does by default.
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

// A struct that stores itself through its own archive operator (math types, guids, dates, tags). MinBytes is the
// fewest bytes one value can take, used to bound counts read from damaged data.
using FNativeStructSerializer = void (*)(FArchive& Ar, void* Value);
void RegisterNativeStructSerializer(const UScriptStruct* Struct, FNativeStructSerializer Serializer, int32 MinBytes);
FNativeStructSerializer FindNativeStructSerializer(const UScriptStruct* Struct);

template <typename T>
void RegisterNativeStructSerializer(const UScriptStruct* Struct, int32 MinBytes)
{
	RegisterNativeStructSerializer(
	    Struct, [](FArchive& Ar, void* Value) { Ar << *static_cast<T*>(Value); }, MinBytes);
}
} // namespace UE::Object
