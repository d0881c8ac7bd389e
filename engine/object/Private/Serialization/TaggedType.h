// The description of a property's type that tagged streams carry, kept on the property once worked out.
#pragma once

#include "UObject/Property.h"

class UScriptStruct;

namespace UE::Object::Private
{
enum class EKind : uint8
{
	Bool,
	Numeric,
	Byte,
	Enum,
	Name,
	Str,
	Text,
	Struct,
	Object,
	Soft,
	Interface,
	Array,
	Set,
	Map,
	Unsupported,
};
} // namespace UE::Object::Private

struct FProperty::FTaggedType
{
	UE::Object::Private::EKind Kind = UE::Object::Private::EKind::Unsupported;
	// False when the type (or a container's inner type) cannot be stored.
	bool bSerializable = false;
	FName Type;
	// The names a tag carries after its index: the struct name, the enum name ("None" for a plain byte) or the
	// inner type; the value type of a map.
	FName TypeName;
	FName ValueTypeName;
};
