/*
 * Reads and writes the pieces that property values are made of in text form, and gives FProperty
 * its default behaviour. The parsing helpers take the cursor by reference and move it forward
 * through null-terminated text, so calls can be chained, each starting where the last one stopped.
 * The base property treats a value as plain bytes in tagged data, which types with other needs
 * override.
 */
#include "ObjectInternals.h"
#include "Serialization/TaggedStream.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>

using namespace UE::Object::PropertyText;

namespace UE::Object::PropertyText
{
void SkipWhitespace(const char*& Buffer)
{
	while (*Buffer == ' ' || *Buffer == '\t' || *Buffer == '\r' || *Buffer == '\n')
		++Buffer;
}

// Leading whitespace is skipped even when C does not follow, so a failed call may still move the
// cursor.
bool Consume(const char*& Buffer, char C)
{
	SkipWhitespace(Buffer);
	if (*Buffer != C)
		return false;
	++Buffer;
	return true;
}

// Escapes just what ReadToken turns back, so quotes, backslashes, line breaks and tabs survive the
// round trip.
void AppendQuoted(FString& Out, std::string_view S)
{
	Out += '"';
	for (char C : S)
		switch (C)
		{
		case '"':
			Out.Append("\\\"");
			break;
		case '\\':
			Out.Append("\\\\");
			break;
		case '\n':
			Out.Append("\\n");
			break;
		case '\r':
			Out.Append("\\r");
			break;
		case '\t':
			Out.Append("\\t");
			break;
		default:
			Out += C;
		}
	Out += '"';
}

// Reads a quoted string or a bare word. A bare word ends before a comma, closing parenthesis or
// equals sign, and loses trailing blanks: "Speed = 5" gives "Speed" and stops at the sign. It may
// be empty and still succeed; only a missing closing quote fails.
bool ReadToken(const char*& Buffer, FString& Out)
{
	SkipWhitespace(Buffer);
	Out.Empty();
	if (*Buffer == '"')
	{
		++Buffer;
		while (*Buffer && *Buffer != '"')
		{
			// Looking at the next character keeps a backslash at the very end from carrying the
			// cursor past the terminator.
			if (*Buffer == '\\' && Buffer[1])
			{
				++Buffer;
				switch (*Buffer)
				{
				case 'n':
					Out += '\n';
					break;
				case 'r':
					Out += '\r';
					break;
				case 't':
					Out += '\t';
					break;
				default:
					Out += *Buffer;
				}
			}
			else
				Out += *Buffer;
			++Buffer;
		}
		if (*Buffer != '"')
			return false;
		++Buffer;
		return true;
	}
	const char* Start = Buffer;
	while (*Buffer && *Buffer != ',' && *Buffer != ')' && *Buffer != '=')
		++Buffer;
	const char* End = Buffer;
	while (End > Start && (End[-1] == ' ' || End[-1] == '\t'))
		--End;
	Out = FString(Start, int32(End - Start));
	return true;
}

// Moves to the comma or closing parenthesis that ends the value, ignoring those nested or quoted:
// in "(1,(2,3)),X" it stops at the comma before X. False when the text ends inside parentheses or
// quotes.
bool SkipValue(const char*& Buffer)
{
	SkipWhitespace(Buffer);
	int32 Depth = 0;
	bool bQuoted = false;
	while (*Buffer)
	{
		const char C = *Buffer;
		if (bQuoted)
		{
			if (C == '\\' && Buffer[1])
				++Buffer;
			else if (C == '"')
				bQuoted = false;
		}
		else if (C == '"')
			bQuoted = true;
		else if (C == '(')
			++Depth;
		else if (C == ')')
		{
			if (Depth == 0)
				return true;
			--Depth;
		}
		else if (C == ',' && Depth == 0)
			return true;
		++Buffer;
	}
	return Depth == 0 && !bQuoted;
}

void AppendDouble(FString& Out, double Value)
{
	char Buf[64];
	const auto R = std::to_chars(Buf, Buf + sizeof(Buf), Value);
	std::string_view Text(Buf, R.ptr - Buf);
	Out.Append(Text);
	// Whole numbers get a fraction so they still read as floating point: 3 becomes "3.0". Text
	// with an exponent, infinity and NaN stay as they are.
	if (std::isfinite(Value) && Text.find_first_of(".e") == std::string_view::npos)
		Out.Append(".0");
}
} // namespace UE::Object::PropertyText

FProperty::FProperty(const FPropertyParams& Params, int32 InElementSize, int32 InAlignment, FCppTypeId InCppType)
    : ArrayDim(Params.ArrayDim), Name(Params.Name), Offset(Params.Offset), ElementSize(InElementSize),
      Alignment(InAlignment), CppType(InCppType), Owner(Params.Owner), PropertyFlags(uint64(Params.Flags))
{
}

FProperty::~FProperty()
{
	delete TaggedType.load(std::memory_order_acquire);
}

// A property inside a container is owned by that container's property, so this climbs until it
// reaches one owned by a struct.
UStruct* FProperty::GetOwnerOutermost() const
{
	const FProperty* P = this;
	while (P->Owner.Property)
		P = P->Owner.Property;
	return P->Owner.Struct;
}

UClass* FProperty::GetOwnerClass() const
{
	return Cast<UClass>(GetOwnerOutermost());
}

void FProperty::InitializeValue_InContainer(void* Container) const
{
	for (int32 I = 0; I < ArrayDim; ++I)
		InitializeValue(ContainerPtrToValuePtr(Container, I));
}

void FProperty::DestroyValue_InContainer(void* Container) const
{
	for (int32 I = 0; I < ArrayDim; ++I)
		DestroyValue(ContainerPtrToValuePtr(Container, I));
}

void FProperty::CopyCompleteValueRaw(void* Dest, const void* Src) const
{
	// Values that own memory must not come here: a byte copy would leave two owners of one
	// allocation.
	checkf(HasAnyPropertyFlags(CPF_IsPlainOldData), "raw copy of a value that is not plain old data");
	std::memcpy(Dest, Src, size_t(GetSize()));
}

bool FProperty::SameType(const FProperty* Other) const
{
	return Other && Other->GetID() == GetID() && Other->GetCppType() == GetCppType();
}

namespace UE::Object::Private
{
void AdoptInner(FProperty* Container, FProperty* Inner)
{
	// Makes the container the owner, the link GetOwnerOutermost climbs.
	Inner->SetOwner(FFieldOwner{nullptr, Container});
}
} // namespace UE::Object::Private

// Tagged values: numbers and other plain values are their bytes.

void FProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	Ar.Serialize(Value, ElementSize);
}

bool FProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	// The size is fixed, so Limit is not needed. A failed read shows in the archive's error state,
	// not in the result.
	Ar.Serialize(Value, ElementSize);
	return true;
}
