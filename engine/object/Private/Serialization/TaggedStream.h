// What the property kinds share to write and read their values in tagged streams: the per-property tag description,
// bounded counts, enum names, nested structs and the inner tag of struct arrays.
#pragma once

#include "Core/Archive.h"
#include "UObject/Property.h"

#include <algorithm>
#include <new>

class UEnum;
class UScriptStruct;

// Worked out once per property (type comparisons and name text cost far more than a value) and kept on it.
struct FProperty::FTaggedType
{
	FName Type;
	// The names a tag carries after its index (see FProperty::GetTaggedTypeNames).
	FName TypeName;
	FName ValueTypeName;
	// False when the type (or a container's inner type) cannot be stored.
	bool bSerializable = false;
	// The value lives in the tag.
	bool bBool = false;
	// The tag carries a struct name and guid.
	bool bStruct = false;
	// A value of plain bytes (numbers), so arrays of it travel as one block.
	bool bRawBytes = false;
	// A name or string value, whose bytes can be made before the tag goes out (see WriteTag).
	enum class EText : uint8
	{
		No,
		Name,
		String,
	};
	EText TextValue = EText::No;
	int64 MinBytes = 0;
	// The tag as archives that store names as text write it: Head is the name and type, then come the size and
	// index (8 bytes), then Tail: the type's names and the property-guid flag (for bools, only the flag).
	TArray<uint8> Head;
	TArray<uint8> Tail;
};

namespace UE::Object::Private
{
const FProperty::FTaggedType& TaggedTypeOf(const FProperty* Property);

// Reads an element count; false (and the archive's error) when it could not fit in the bytes before Limit at
// MinBytes each.
bool ReadTaggedCount(FArchive& Ar, int64 Limit, int64 MinBytes, int32& Count);

// "EType::Value"; a value without a name travels as its number.
void WriteTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64 Value);
// False (value untouched) when the name is not one of the enum's and not a number.
bool ReadTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64& Out);

// A struct value: its native form, or its members as a nested stream (delta against the struct's defaults unless
// the archive asks for everything). Reading sets the members a stream could hold to their defaults first.
void WriteTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value);
void ReadTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value, int64 Limit);

// The one tag before the elements of a struct array: name, "StructProperty", the size of all elements, index 0,
// the struct name, a zero guid, no property guid. Begin answers where the size goes; End fills it in.
int64 BeginInnerStructTag(FArchive& Ar, FName Name, FName StructName);
void EndTag(FArchive& Ar, int64 SizePos, int64 Start);
// Reads it; false with no error when it names another type or struct (nothing is applied), false with the archive's
// error when it is damaged. On success Limit becomes the end of the elements.
bool ReadInnerStructTag(FArchive& Ar, FName StructName, int64& Limit);

// One scratch element of a property, constructed and destroyed with its own operations.
class FScratchValue
{
public:
	explicit FScratchValue(const FProperty* InProperty) : Property(InProperty)
	{
		Memory = ::operator new(size_t(std::max(Property->GetElementSize(), 1)), std::align_val_t(Align()));
		Property->InitializeValue(Memory);
	}
	~FScratchValue()
	{
		Property->DestroyValue(Memory);
		::operator delete(Memory, std::align_val_t(Align()));
	}
	FScratchValue(const FScratchValue&) = delete;
	FScratchValue& operator=(const FScratchValue&) = delete;
	void* Get() const { return Memory; }
	void Reset()
	{
		Property->DestroyValue(Memory);
		Property->InitializeValue(Memory);
	}

private:
	size_t Align() const { return size_t(std::max<int32>(Property->GetMinAlignment(), alignof(void*))); }
	const FProperty* Property;
	void* Memory = nullptr;
};
} // namespace UE::Object::Private
