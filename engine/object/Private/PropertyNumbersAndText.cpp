// Bools, bytes, enums, names, strings and texts: their text forms and tagged values.
#include "ObjectInternals.h"
#include "Serialization/TaggedStream.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>

using namespace UE::Object::PropertyText;
using namespace UE::Object::Private;

// Bool

void FBoolProperty::ExportTextItem(FString& Out, const void* Value) const
{
	// These two spellings are among the words ImportTextItem accepts, so exported text reads back
	// to the same value.
	Out += GetPropertyValue(Value) ? "True" : "False";
}

// Reads one token and compares it with a fixed set of words. A word outside the set returns false
// and leaves the stored bool as it was.
bool FBoolProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Token;
	if (!ReadToken(Buffer, Token))
		return false;
	if (Token == "True" || Token == "Yes" || Token == "On" || Token == "1")
		SetPropertyValue(Value, true);
	else if (Token == "False" || Token == "No" || Token == "Off" || Token == "0")
		SetPropertyValue(Value, false);
	else
		return false;
	return true;
}

// Enums

namespace
{
// Accepts either a number or an enumerator name. A number isn't checked against the enum, so
// values that ExportEnumValue had to write as digits, having no name for them, can be read back.
bool ImportEnumValue(const UEnum* Enum, const char*& Buffer, int64& OutValue)
{
	SkipWhitespace(Buffer);
	// One character of lookahead is enough to choose the form, because a C++ enumerator name can't
	// begin with a digit or a minus sign. This branch comes before the null test on Enum, so
	// numbers still work without an enum.
	if ((*Buffer >= '0' && *Buffer <= '9') || *Buffer == '-')
	{
		char* End = nullptr;
		// strtoll stops at the first character that isn't part of the number. From "12,B=3" it
		// gives 12 and leaves Buffer on the comma, where the struct importer expects to continue.
		OutValue = std::strtoll(Buffer, &End, 10);
		Buffer = End;
		return true;
	}
	FString Token;
	if (!ReadToken(Buffer, Token) || !Enum)
		return false;
	// An unknown name fails here before OutValue is written, so callers never store a
	// half-resolved value.
	const int32 Index = Enum->GetIndexByName(FName(Token));
	if (Index == INDEX_NONE)
		return false;
	OutValue = Enum->GetValueByIndex(Index);
	return true;
}

// Writes the enumerator's name when the enum has one for this value and the decimal number
// otherwise. With a null Enum the name stays None, which leads to the number as well.
void ExportEnumValue(const UEnum* Enum, int64 Value, FString& Out)
{
	const FName Name = Enum ? Enum->GetNameByValue(Value) : FName();
	if (!Name.IsNone())
		Out += Name.ToString();
	else
		Out += FString::Printf("%lld", static_cast<long long>(Value));
}
} // namespace

void FByteProperty::ExportTextItem(FString& Out, const void* Value) const
{
	if (Enum)
		ExportEnumValue(Enum, Get(Value), Out);
	else
		TNumericProperty<uint8>::ExportTextItem(Out, Value);
}

// Without an enum this is a plain number. With one, the text may be a name or a number, as
// ImportEnumValue decides.
bool FByteProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	if (!Enum)
		return TNumericProperty<uint8>::ImportTextItem(Buffer, Value);
	// The shared helper works in 64 bits, so the result goes into a local first and is narrowed to
	// the byte only after the parse succeeds. A failed parse leaves the byte unchanged.
	int64 V = 0;
	if (!ImportEnumValue(Enum, Buffer, V))
		return false;
	Get(Value) = uint8(V);
	return true;
}

// Two byte properties match only if they point to the same enum. Two plain bytes match too, since
// both pointers are null. A property of another kind makes the cast return null and fails.
bool FByteProperty::SameType(const FProperty* Other) const
{
	const FByteProperty* B = CastField<FByteProperty>(Other);
	return B && B->Enum == Enum;
}

// Size and alignment are taken from the underlying numeric property, so InUnderlying must not be
// null. The new property takes ownership of it and deletes it in the destructor.
FEnumProperty::FEnumProperty(const FPropertyParams& Params, FCppTypeId Type, UEnum* InEnum,
                             FNumericProperty* InUnderlying)
    : FProperty(Params, InUnderlying->GetElementSize(), InUnderlying->GetMinAlignment(), Type), Enum(InEnum),
      Underlying(InUnderlying)
{
	Kind = EPropertyKind::Enum;
	// The numeric property belongs to this property rather than to a class or struct, so its owner
	// is set to this field.
	Underlying->SetOwner(FFieldOwner{nullptr, this});
	SetPropertyFlags(CPF_IsPlainOldData);
}

FEnumProperty::~FEnumProperty()
{
	delete Underlying;
}

FString FEnumProperty::GetCPPType() const
{
	return Enum ? Enum->GetName() : FString("enum");
}

// The numeric property does the read because it knows the width of the storage. The result is
// widened to int64 for the helper shared with byte properties.
void FEnumProperty::ExportTextItem(FString& Out, const void* Value) const
{
	ExportEnumValue(Enum, Underlying->GetSignedIntPropertyValue(Value), Out);
}

bool FEnumProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	int64 V = 0;
	if (!ImportEnumValue(Enum, Buffer, V))
		return false;
	// Storing through Underlying writes just the bytes that the enum occupies, whatever its width.
	Underlying->SetIntPropertyValue(Value, V);
	return true;
}

// The enum pointer alone decides the match. The underlying numeric types aren't compared.
bool FEnumProperty::SameType(const FProperty* Other) const
{
	const FEnumProperty* E = CastField<FEnumProperty>(Other);
	return E && E->Enum == Enum;
}

// Names, strings, text

void FNameProperty::ExportTextItem(FString& Out, const void* Value) const
{
	// Quoting keeps the name together as one token when it sits inside a longer text, such as a
	// struct's member list.
	AppendQuoted(Out, Get(Value).ToString().View());
}

bool FNameProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Token;
	if (!ReadToken(Buffer, Token))
		return false;
	// Both the word None and an empty token give the default name, so neither is looked up as an
	// ordinary name.
	Get(Value) = (Token == "None" || Token.IsEmpty()) ? FName() : FName(Token);
	return true;
}

// Case counts here, so "Door" and "door" are different values. PortFlags has no effect on the
// result.
bool FStrProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	return Get(A).Equals(Get(B), ESearchCase::CaseSensitive);
}

void FStrProperty::ExportTextItem(FString& Out, const void* Value) const
{
	AppendQuoted(Out, Get(Value).View());
}

bool FStrProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	// The token goes straight into the stored string without a local copy. Unlike names and object
	// references, the word None has no special meaning and is kept as four letters.
	return ReadToken(Buffer, Get(Value));
}

bool FTextProperty::Identical(const void* A, const void* B, uint32 PortFlags) const
{
	const FText& X = Get(A);
	const FText& Y = Get(B);
	// IdenticalTo settles the match first, and the contents are compared only if it says no. Two
	// texts built separately are then equal if string, invariance, namespace and key all agree.
	// The same words under two different keys are not equal.
	return X.IdenticalTo(Y) || (X.ToString().Equals(Y.ToString(), ESearchCase::CaseSensitive) &&
	                            X.IsCultureInvariant() == Y.IsCultureInvariant() &&
	                            X.GetNamespace().Equals(Y.GetNamespace(), ESearchCase::CaseSensitive) &&
	                            X.GetKey().Equals(Y.GetKey(), ESearchCase::CaseSensitive));
}

void FTextProperty::ExportTextItem(FString& Out, const void* Value) const
{
	const FText& Text = Get(Value);
	// The three forms keep the kind of text as well as its words. ImportTextItem recognises the
	// same prefixes, so a change to one must be made in both.
	if (Text.IsLocalizable())
	{
		Out += "NSLOCTEXT(";
		AppendQuoted(Out, Text.GetNamespace().View());
		Out += ", ";
		AppendQuoted(Out, Text.GetKey().View());
		Out += ", ";
		AppendQuoted(Out, Text.ToString().View());
		Out += ")";
	}
	else if (Text.IsCultureInvariant())
	{
		Out += "INVTEXT(";
		AppendQuoted(Out, Text.ToString().View());
		Out += ")";
	}
	else
		AppendQuoted(Out, Text.ToString().View());
}

bool FTextProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	SkipWhitespace(Buffer);
	// Buffer is captured by reference, so the test looks at the current position. strncmp stops at
	// the terminating zero, so input shorter than the prefix isn't read past its end.
	auto StartsWith = [&](const char* Prefix) { return std::strncmp(Buffer, Prefix, std::strlen(Prefix)) == 0; };
	if (StartsWith("NSLOCTEXT("))
	{
		// Ten is the length of "NSLOCTEXT(", including the parenthesis, so reading resumes at the
		// namespace.
		Buffer += 10;
		// The parts are collected in locals and the value is assigned after the closing
		// parenthesis. Malformed text such as a missing comma returns false with the old text
		// intact.
		FString Namespace, Key, Source;
		if (!ReadToken(Buffer, Namespace) || !Consume(Buffer, ',') || !ReadToken(Buffer, Key) ||
		    !Consume(Buffer, ',') || !ReadToken(Buffer, Source) || !Consume(Buffer, ')'))
			return false;
		Get(Value) = FText::AsLocalizable(Namespace, Key, Source);
		return true;
	}
	if (StartsWith("INVTEXT("))
	{
		// Eight is the length of "INVTEXT(", again with the parenthesis.
		Buffer += 8;
		FString Source;
		if (!ReadToken(Buffer, Source) || !Consume(Buffer, ')'))
			return false;
		Get(Value) = FText::AsCultureInvariant(Source);
		return true;
	}
	FString Source;
	if (!ReadToken(Buffer, Source))
		return false;
	Get(Value) = FText::FromString(Source);
	return true;
}

// Tagged values

void FBoolProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	// The archive operator needs a variable it can refer to, so the bool is first turned into a
	// byte holding 0 or 1.
	uint8 B = GetPropertyValue(Value) ? 1 : 0;
	Ar << B;
}

bool FBoolProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	uint8 B = 0;
	Ar << B;
	// Any nonzero byte counts as true. Storing goes through SetPropertyValue, as in the text
	// import.
	SetPropertyValue(Value, B != 0);
	return true;
}

// The enum's name goes out as the type name, and a plain byte gives None. ValueTypeName is left as
// the caller set it.
void FByteProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	TypeName = Enum ? Enum->GetFName() : FName();
}

// This must follow the same choice on Enum as WriteTaggedValue. The raw byte takes exactly one,
// while the name form needs more.
int64 FByteProperty::GetTaggedMinBytes() const
{
	return Enum ? 4 : 1;
}

// The enumerator's name with an enum, the byte without.
void FByteProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	if (Enum)
		WriteTaggedEnumValue(Ar, Enum, *static_cast<const uint8*>(Value));
	else
		Ar.Serialize(Value, 1);
}

bool FByteProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	if (!Enum)
	{
		Ar.Serialize(Value, 1);
		return true;
	}
	int64 V = 0;
	// If the enum value can't be resolved, the byte keeps what it held before, and the method
	// still returns true.
	if (ReadTaggedEnumValue(Ar, Enum, V))
		*static_cast<uint8*>(Value) = uint8(V);
	return true;
}

void FEnumProperty::GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const
{
	TypeName = Enum ? Enum->GetFName() : FName();
}

void FEnumProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	WriteTaggedEnumValue(Ar, Enum, Underlying->GetSignedIntPropertyValue(Value));
}

bool FEnumProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	int64 V = 0;
	// V is stored only when the helper reports success, so an unresolved enumerator leaves the
	// existing value in place.
	if (ReadTaggedEnumValue(Ar, Enum, V))
		Underlying->SetIntPropertyValue(Value, V);
	return true;
}

void FNameProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	Ar << Get(Value);
}

bool FNameProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	// The archive operator fills the name in place, so the same expression serves for reading and
	// writing. Limit isn't used.
	Ar << Get(Value);
	return true;
}

void FStrProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	Ar << Get(Value);
}

bool FStrProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	Ar << Get(Value);
	return true;
}

void FTextProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	Ar << Get(Value);
}

bool FTextProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	Ar << Get(Value);
	return true;
}
