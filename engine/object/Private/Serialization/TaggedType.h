// The description of a property's type that tagged streams carry, kept on the property once worked out.
#pragma once

#include "UObject/Property.h"

namespace UE::Object::Private
{
constexpr int32 MaxTagDetails = 8;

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

struct FTypeDetails
{
	FName Items[MaxTagDetails];
	int32 Num = 0;
	void Add(FName Name)
	{
		if (Num < MaxTagDetails)
			Items[Num++] = Name;
	}
	friend bool operator==(const FTypeDetails& A, const FTypeDetails& B)
	{
		if (A.Num != B.Num)
			return false;
		for (int32 I = 0; I < A.Num; ++I)
			if (A.Items[I] != B.Items[I])
				return false;
		return true;
	}
};

} // namespace UE::Object::Private

struct FProperty::FTaggedType
{
	UE::Object::Private::EKind Kind = UE::Object::Private::EKind::Unsupported;
	// False when the type (or a container's inner type) cannot be stored.
	bool bSerializable = false;
	FName Type;
	UE::Object::Private::FTypeDetails Details;
};
