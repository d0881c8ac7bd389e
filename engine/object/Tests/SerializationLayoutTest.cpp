// The tagged stream byte for byte: one object holding every property kind against expectations built from the
// layout by hand, read back into a fresh object; and tags whose type names differ from the property skipped.
#include "SerializationTestTypes.h"

#include "Serialization/ObjectAndNameAsStringProxyArchive.h"

#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "Core/Timespan.h"
#include "Math/Color.h"
#include "Math/Quat.h"
#include "Math/Vector2D.h"
#include "UObject/CoreStructs.h"

#include <cstring>
#include <string>
#include <vector>

// One object with a member for each kind of property. The stream follows the order of
// registration, and the expected rows in the layout test follow the same order, so a new member
// needs a Property call, a field and a row in the matching place.
class UEveryKind : public UObject
{
	DECLARE_CLASS(UEveryKind, UObject)
	static void RegisterReflection(TClassBuilder<UEveryKind>& B)
	{
		B.Property("bFlag", &UEveryKind::bFlag);
		B.Property("Plain", &UEveryKind::Plain);
		B.Property("ByteEnum", &UEveryKind::ByteEnum);
		B.Property("EnumClass", &UEveryKind::EnumClass);
		B.Property("I8", &UEveryKind::I8);
		B.Property("I16", &UEveryKind::I16);
		B.Property("I32", &UEveryKind::I32);
		B.Property("I64", &UEveryKind::I64);
		B.Property("U16", &UEveryKind::U16);
		B.Property("U32", &UEveryKind::U32);
		B.Property("U64", &UEveryKind::U64);
		B.Property("F32", &UEveryKind::F32);
		B.Property("F64", &UEveryKind::F64);
		B.Property("Name", &UEveryKind::Name);
		B.Property("Latin1", &UEveryKind::Latin1);
		B.Property("Wide", &UEveryKind::Wide);
		B.Property("Empty", &UEveryKind::Empty);
		B.Property("Localized", &UEveryKind::Localized);
		B.Property("Invariant", &UEveryKind::Invariant);
		B.Property("NoText", &UEveryKind::NoText);
		B.Property("Ref", &UEveryKind::Ref);
		B.Property("NullRef", &UEveryKind::NullRef);
		B.Property("ClassRef", &UEveryKind::ClassRef);
		B.Property("Soft", &UEveryKind::Soft);
		B.Property("NullSoft", &UEveryKind::NullSoft);
		B.Property("SoftClass", &UEveryKind::SoftClass);
		B.Property("Vector", &UEveryKind::Vector);
		B.Property("Vector2D", &UEveryKind::Vector2D);
		B.Property("Quat", &UEveryKind::Quat);
		B.Property("Rotator", &UEveryKind::Rotator);
		B.Property("Color", &UEveryKind::Color);
		B.Property("Linear", &UEveryKind::Linear);
		B.Property("Guid", &UEveryKind::Guid);
		B.Property("Date", &UEveryKind::Date);
		B.Property("Span", &UEveryKind::Span);
		B.Property("Inner", &UEveryKind::Inner);
		B.Property("Transform", &UEveryKind::Transform);
		B.Property("Fixed", &UEveryKind::Fixed);
		B.Property("Ints", &UEveryKind::Ints);
		B.Property("Flags", &UEveryKind::Flags);
		B.Property("Strings", &UEveryKind::Strings);
		B.Property("Inners", &UEveryKind::Inners);
		B.Property("Set", &UEveryKind::Set);
		B.Property("Map", &UEveryKind::Map);
	}
	bool bFlag = false;
	uint8 Plain = 0;
	ETestByteEnum ByteEnum = TBE_Zero;
	ETestEnumClass EnumClass = ETestEnumClass::Alpha;
	int8 I8 = 0;
	int16 I16 = 0;
	int32 I32 = 0;
	int64 I64 = 0;
	uint16 U16 = 0;
	uint32 U32 = 0;
	uint64 U64 = 0;
	float F32 = 0;
	double F64 = 0;
	FName Name;
	FString Latin1;
	FString Wide;
	FString Empty;
	FText Localized;
	FText Invariant;
	FText NoText;
	UObject* Ref = nullptr;
	// NullRef, NullSoft and Empty stay unset beside filled members of the same type, so that the
	// stream shows both forms.
	UObject* NullRef = nullptr;
	TSubclassOf<UObject> ClassRef;
	TSoftObjectPtr<UObject> Soft;
	TSoftObjectPtr<UObject> NullSoft;
	TSoftClassPtr<UObject> SoftClass;
	FVector Vector;
	FVector2D Vector2D;
	FQuat Quat;
	FRotator Rotator;
	FColor Color;
	FLinearColor Linear;
	FGuid Guid;
	FDateTime Date;
	FTimespan Span;
	FSaveInner Inner;
	FTransform Transform;
	// One property with two elements; it is written as two tags of the same name that differ in
	// their index.
	int32 Fixed[2] = {};
	TArray<int32> Ints;
	TMap<FName, bool> Flags; // arrays of bools do not exist; a bool element is one byte either way
	TArray<FString> Strings;
	TArray<FSaveInner> Inners;
	TSet<FName> Set;
	TMap<FGuid, FSaveInner> Map;
};
IMPLEMENT_CLASS(UEveryKind, ObjectTests)

// Maps and sets of the element kinds written straight into a tag's buffer.
class UElementKinds : public UObject
{
	DECLARE_CLASS(UElementKinds, UObject)
	static void RegisterReflection(TClassBuilder<UElementKinds>& B)
	{
		B.Property("Counts", &UElementKinds::Counts);
		B.Property("Totals", &UElementKinds::Totals);
		B.Property("Tags", &UElementKinds::Tags);
		B.Property("Ids", &UElementKinds::Ids);
	}

public:
	TMap<FString, int32> Counts;
	TMap<FName, int64> Totals;
	TSet<FString> Tags;
	TSet<int32> Ids;
};
IMPLEMENT_CLASS(UElementKinds, ObjectTests)

// The same names as UMismatchB with other type names: another struct, inner type, enum and map value type.
class UMismatchA : public UObject
{
	DECLARE_CLASS(UMismatchA, UObject)
	static void RegisterReflection(TClassBuilder<UMismatchA>& B)
	{
		B.Property("First", &UMismatchA::First);
		B.Property("Record", &UMismatchA::Record);
		B.Property("Items", &UMismatchA::Items);
		B.Property("Mode", &UMismatchA::Mode);
		B.Property("Scores", &UMismatchA::Scores);
		B.Property("Records", &UMismatchA::Records);
		B.Property("Last", &UMismatchA::Last);
	}
	// First and Last have the same type in both classes and enclose five members that differ. Last
	// can arrive only if each skip ends exactly at the next tag.
	int32 First = 0;
	FSaveInner Record;
	TArray<int32> Items;
	ETestByteEnum Mode = TBE_Zero;
	TMap<FName, int32> Scores;
	TArray<FSaveInner> Records;
	int32 Last = 0;
};
IMPLEMENT_CLASS(UMismatchA, ObjectTests)

class UMismatchB : public UObject
{
	DECLARE_CLASS(UMismatchB, UObject)
	static void RegisterReflection(TClassBuilder<UMismatchB>& B)
	{
		B.Property("First", &UMismatchB::First);
		B.Property("Record", &UMismatchB::Record);
		B.Property("Items", &UMismatchB::Items);
		B.Property("Mode", &UMismatchB::Mode);
		B.Property("Scores", &UMismatchB::Scores);
		B.Property("Records", &UMismatchB::Records);
		B.Property("Last", &UMismatchB::Last);
	}
	int32 First = 0;
	FTestInner Record;
	TArray<FString> Items;
	// A plain byte and a byte enum are both ByteProperty; only the enum name in the tag, "None"
	// for the plain one, tells them apart.
	uint8 Mode = 0;
	TMap<FName, FString> Scores;
	// Both arrays give StructProperty as their inner type. The difference is found one level
	// deeper, in the struct name of the tag that stands before the elements.
	TArray<FTestInner> Records;
	int32 Last = 0;
};
IMPLEMENT_CLASS(UMismatchB, ObjectTests)

namespace
{
// Little-endian pieces of a hand-built expectation.
struct FBytes
{
	// The calls append here in the order they are chained, so an expectation reads in the order of
	// the stream.
	TArray<uint8> B;
	// Copies the value's memory as it stands, which is little-endian on a little-endian machine.
	// The type decides the width: Put(int64(5)) adds eight bytes and Put(5) four, hence the casts
	// at the calls.
	template <typename T>
	FBytes& Put(T V)
	{
		uint8 Raw[sizeof(T)];
		std::memcpy(Raw, &V, sizeof(T));
		B.Append(Raw, int32(sizeof(T)));
		return *this;
	}
	FBytes& U8(uint8 V) { return Put(V); }
	FBytes& I32(int32 V) { return Put(V); }
	FBytes& F64(double V) { return Put(V); }
	// For bytes that no other helper forms, such as a Latin-1 string with an accent or text that
	// is cut short on purpose.
	FBytes& Raw(std::initializer_list<uint8> Bytes)
	{
		for (uint8 Byte : Bytes)
			B.Add(Byte);
		return *this;
	}
	// ASCII or Latin-1 bytes: count with the terminator, the bytes, the zero; 0 alone for the empty string.
	FBytes& Str(const std::string& S)
	{
		if (S.empty())
			return I32(0);
		// "On" gives the count 3, then two letters and a zero: seven bytes in all.
		I32(int32(S.size() + 1));
		for (char C : S)
			U8(uint8(C));
		return U8(0);
	}
	// UTF-16: the negated count of units with the terminator.
	FBytes& Utf16(const std::u16string& S)
	{
		// The sign of the count tells the two forms apart. A euro sign and an x give -3, then
		// three units of two bytes: ten bytes in all.
		I32(-int32(S.size() + 1));
		for (char16_t C : S)
			Put(uint16(C));
		return Put(uint16(0));
	}
	FBytes& NoGuid() { return U8(0); }
	// Sixteen zero bytes, which follow the struct's name in a tag.
	FBytes& ZeroGuid() { return I32(0).I32(0).I32(0).I32(0); }
	FBytes& Add(const FBytes& Other)
	{
		B.Append(Other.B);
		return *this;
	}
	int32 Num() const { return B.Num(); }
};

// A tag and its value: name, type, size, index, the type's names, no property guid, the value.
FBytes Tag(const char* Name, const char* Type, const FBytes& Value, const FBytes& TypeNames = {}, int32 Index = 0)
{
	// The size covers the value alone, not the type names or the guid byte, because a reader uses
	// it to jump from the start of the value to the next tag. An int32 gives 4, and a string "x"
	// gives 6.
	return FBytes().Str(Name).Str(Type).I32(Value.Num()).I32(Index).Add(TypeNames).NoGuid().Add(Value);
}
// A struct's type names are the struct's name and a guid. The value is either bare numbers, as for
// a vector, or a list of tags of its own.
FBytes StructTag(const char* Name, const char* Struct, const FBytes& Value)
{
	return Tag(Name, "StructProperty", Value, FBytes().Str(Struct).ZeroGuid());
}
// Three doubles, 24 bytes without tags; a rotator has the same form.
FBytes Vec(double X, double Y, double Z)
{
	return FBytes().F64(X).F64(Y).F64(Z);
}
// FSaveInner written whole: its members as tags, then "None".
FBytes InnerStream(int32 Score, const char* Label, const FBytes& Position)
{
	// The list ends at "None" with nothing after it. The extra int32 found at the end of a whole
	// object does not belong to a nested struct.
	return Tag("Score", "IntProperty", FBytes().I32(Score))
	    .Add(Tag("Label", "StrProperty", FBytes().Str(Label)))
	    .Add(StructTag("Position", "Vector", Position))
	    .Str("None");
}

// Gives the object's stream. With bNoDelta every property gets its tags; without it, those equal
// to the class defaults are left out.
TArray<uint8> Save(UObject* Object, bool bNoDelta)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Writer, false);
	Ar.SetNoDelta(bNoDelta);
	Object->Serialize(Ar);
	// EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and cannot
	// stand in a function that returns one.
	EXPECT_FALSE(Ar.IsError());
	return Bytes;
}

// True only if no error was raised and the reader stopped exactly at the end, so leftover bytes
// count as a failure too. TProxy chooses the archive, which lets the same stream be read by a
// second path.
template <typename TProxy = FObjectAndNameAsStringProxyArchive>
bool Load(UObject* Object, const TArray<uint8>& Bytes)
{
	FMemoryReader Reader(Bytes, true);
	TProxy Ar(Reader, false);
	Object->Serialize(Ar);
	return !Ar.IsError() && Reader.AtEnd();
}

// Shows no bytes in place, so every value is read through the archive's calls.
class FNoPeekArchive final : public FObjectAndNameAsStringProxyArchive
{
public:
	using FObjectAndNameAsStringProxyArchive::FObjectAndNameAsStringProxyArchive;
	const uint8* Peek(int64 Num) override { return nullptr; }
};

class FLayoutTest : public FObjectTest
{
};

TEST_F(FLayoutTest, EveryPropertyKindIsWrittenInTheEngineLayoutAndReadBack)
{
	UObject* Outer = MakeOuter();
	UObject* Target = NewObject<UObject>(Outer, "Target");
	UEveryKind* Source = NewObject<UEveryKind>(Outer, "Source");
	Source->bFlag = true;
	Source->Plain = 7;
	// Enums are written by name and not by number, here as "ETestByteEnum::TBE_Two", so the enum's
	// numbers do not appear in the stream.
	Source->ByteEnum = TBE_Two;
	Source->EnumClass = ETestEnumClass::Beta;
	Source->I8 = -2;
	Source->I16 = -300;
	Source->I32 = 70000;
	// Too large for 32 bits, so a value cut short on the way would be noticed; the same goes for
	// U64 with bit 40 set.
	Source->I64 = -5000000000;
	Source->U16 = 65000;
	Source->U32 = 4000000000u;
	Source->U64 = 1ull << 40;
	Source->F32 = 0.25f;
	Source->F64 = -1.5;
	Source->Name = "Door_7";
	// The two bytes are UTF-8 for one character, E9, which fits in Latin-1. The stream therefore
	// holds one byte for it and a count of 5 with the terminator.
	Source->Latin1 = "caf\xc3\xa9";
	// The euro sign lies outside Latin-1, so the whole string goes over to UTF-16, the plain x
	// included.
	Source->Wide = "\xe2\x82\xacx";
	Source->Localized = FText::AsLocalizable("Ns", "Key", "Hello");
	Source->Invariant = FText::AsCultureInvariant("Fixed");
	Source->Ref = Target;
	Source->ClassRef = UTestChild::StaticClass();
	// The path is split at the dot and the colon into three strings: the package, the object in it
	// and the part below that.
	Source->Soft = FSoftObjectPath("/Game/Maps/Map.Map:Level");
	Source->SoftClass = UTestChild::StaticClass();
	Source->Vector = FVector(1.5, -2.25, 3);
	Source->Vector2D = FVector2D(4, 5);
	Source->Quat = FQuat(0, 0, 0.6, 0.8);
	Source->Rotator = FRotator(10, 20, 30);
	// The constructor takes red, green, blue, alpha, but the bytes in the stream are blue, green,
	// red, alpha: 3, 2, 1, 4.
	Source->Color = FColor(1, 2, 3, 4);
	Source->Linear = FLinearColor(0.25f, 0.5f, 0.75f, 1.0f);
	Source->Guid = FGuid(1, 2, 3, 4);
	// A date and a time span are written as bare 64-bit tick counts.
	Source->Date = FDateTime(638500000000000000);
	Source->Span = FTimespan(-36000000000);
	Source->Inner = FSaveInner{4, "four", FVector(1, 2, 3)};
	// FVector(2) sets all three parts, so the scale is expected as 2, 2, 2. Unlike a vector or
	// quat, a transform is written as a list of tags.
	Source->Transform = FTransform(FQuat(0, 0, 0.6, 0.8), FVector(1, 2, 3), FVector(2));
	// Element 0 stays at its default and is written all the same, because this save takes no
	// account of defaults.
	Source->Fixed[1] = 6;
	Source->Ints = {3, 1, 2};
	Source->Flags.Add("On", true);
	Source->Strings = {"a", ""};
	// The second element is all defaults, yet its stream still holds three tags, with 0, an empty
	// label and a zero vector.
	Source->Inners = {FSaveInner{5, "x", FVector(0, 0, 1)}, FSaveInner{}};
	Source->Set.Add("X");
	Source->Map.Add(FGuid(9, 8, 7, 6), FSaveInner{7, "seven", FVector(7, 7, 7)});

	// The elements follow one another with no count or size between them; each ends at its own
	// "None".
	const FBytes Inners = InnerStream(5, "x", Vec(0, 0, 1)).Add(InnerStream(0, "", Vec(0, 0, 0)));
	// The value of a struct array is the count, then a single tag that describes the elements,
	// then the elements. The size in that inner tag is that of all the elements together, not of
	// one.
	const FBytes InnersValue = FBytes()
	                               .I32(2)
	                               .Str("Inners")
	                               .Str("StructProperty")
	                               .I32(Inners.Num())
	                               .I32(0)
	                               .Str("SaveInner")
	                               .ZeroGuid()
	                               .NoGuid()
	                               .Add(Inners);
	const FBytes Quat = FBytes().F64(0).F64(0).F64(0.6).F64(0.8);
	struct FRow
	{
		const char* Label;
		FBytes Expected;
	};
	// The rows stand in stream order with nothing between them, so each row's length says where
	// the next one begins.
	const FRow Rows[] = {
	    // A bool's value is in its tag, after the index; its size is 0.
	    {"bool", FBytes().Str("bFlag").Str("BoolProperty").I32(0).I32(0).U8(1).NoGuid()},
	    {"plain byte", Tag("Plain", "ByteProperty", FBytes().U8(7), FBytes().Str("None"))},
	    {"enum byte",
	     Tag("ByteEnum", "ByteProperty", FBytes().Str("ETestByteEnum::TBE_Two"), FBytes().Str("ETestByteEnum"))},
	    {"enum",
	     Tag("EnumClass", "EnumProperty", FBytes().Str("ETestEnumClass::Beta"), FBytes().Str("ETestEnumClass"))},
	    {"int8", Tag("I8", "Int8Property", FBytes().Put(int8(-2)))},
	    {"int16", Tag("I16", "Int16Property", FBytes().Put(int16(-300)))},
	    {"int32", Tag("I32", "IntProperty", FBytes().I32(70000))},
	    {"int64", Tag("I64", "Int64Property", FBytes().Put(int64(-5000000000)))},
	    {"uint16", Tag("U16", "UInt16Property", FBytes().Put(uint16(65000)))},
	    {"uint32", Tag("U32", "UInt32Property", FBytes().Put(uint32(4000000000u)))},
	    {"uint64", Tag("U64", "UInt64Property", FBytes().Put(uint64(1ull << 40)))},
	    {"float", Tag("F32", "FloatProperty", FBytes().Put(0.25f))},
	    {"double", Tag("F64", "DoubleProperty", FBytes().F64(-1.5))},
	    {"name", Tag("Name", "NameProperty", FBytes().Str("Door_7"))},
	    {"latin-1 string", Tag("Latin1", "StrProperty", FBytes().I32(5).Raw({'c', 'a', 'f', 0xE9, 0}))},
	    {"utf-16 string", Tag("Wide", "StrProperty", FBytes().Utf16(u"\u20ACx"))},
	    {"empty string", Tag("Empty", "StrProperty", FBytes().I32(0))},
	    // Flags, history 0 (base): namespace, key, source.
	    {"localized text", Tag("Localized", "TextProperty", FBytes().I32(0).U8(0).Str("Ns").Str("Key").Str("Hello"))},
	    // Flags (culture invariant), history -1 (none), a string follows.
	    {"invariant text", Tag("Invariant", "TextProperty", FBytes().I32(2).U8(0xFF).I32(1).Str("Fixed"))},
	    {"empty text", Tag("NoText", "TextProperty", FBytes().I32(0).U8(0xFF).I32(0))},
	    {"object", Tag("Ref", "ObjectProperty", FBytes().Str(*Target->GetPathName()))},
	    {"null object", Tag("NullRef", "ObjectProperty", FBytes().I32(0))},
	    {"class", Tag("ClassRef", "ClassProperty", FBytes().Str("/Script/ObjectTests.TestChild"))},
	    {"soft object", Tag("Soft", "SoftObjectProperty", FBytes().Str("/Game/Maps/Map").Str("Map").Str("Level"))},
	    {"null soft object", Tag("NullSoft", "SoftObjectProperty", FBytes().Str("None").Str("None").I32(0))},
	    {"soft class",
	     Tag("SoftClass", "SoftClassProperty", FBytes().Str("/Script/ObjectTests").Str("TestChild").I32(0))},
	    {"vector", StructTag("Vector", "Vector", Vec(1.5, -2.25, 3))},
	    {"vector 2d", StructTag("Vector2D", "Vector2D", FBytes().F64(4).F64(5))},
	    {"quat", StructTag("Quat", "Quat", Quat)},
	    {"rotator", StructTag("Rotator", "Rotator", Vec(10, 20, 30))},
	    {"color", StructTag("Color", "Color", FBytes().Raw({3, 2, 1, 4}))},
	    {"linear color", StructTag("Linear", "LinearColor", FBytes().Put(0.25f).Put(0.5f).Put(0.75f).Put(1.0f))},
	    {"guid", StructTag("Guid", "Guid", FBytes().I32(1).I32(2).I32(3).I32(4))},
	    {"date", StructTag("Date", "DateTime", FBytes().Put(int64(638500000000000000)))},
	    {"timespan", StructTag("Span", "Timespan", FBytes().Put(int64(-36000000000)))},
	    {"custom struct", StructTag("Inner", "SaveInner", InnerStream(4, "four", Vec(1, 2, 3)))},
	    {"transform", StructTag("Transform", "Transform",
	                            StructTag("Rotation", "Quat", Quat)
	                                .Add(StructTag("Translation", "Vector", Vec(1, 2, 3)))
	                                .Add(StructTag("Scale3D", "Vector", Vec(2, 2, 2)))
	                                .Str("None"))},
	    {"fixed array [0]", Tag("Fixed", "IntProperty", FBytes().I32(0), {}, 0)},
	    {"fixed array [1]", Tag("Fixed", "IntProperty", FBytes().I32(6), {}, 1)},
	    {"int array", Tag("Ints", "ArrayProperty", FBytes().I32(3).I32(3).I32(1).I32(2), FBytes().Str("IntProperty"))},
	    {"bool map", Tag("Flags", "MapProperty", FBytes().I32(0).I32(1).Str("On").U8(1),
	                     FBytes().Str("NameProperty").Str("BoolProperty"))},
	    {"string array", Tag("Strings", "ArrayProperty", FBytes().I32(2).Str("a").I32(0), FBytes().Str("StrProperty"))},
	    {"struct array", Tag("Inners", "ArrayProperty", InnersValue, FBytes().Str("StructProperty"))},
	    // Elements to remove, count, elements.
	    {"set", Tag("Set", "SetProperty", FBytes().I32(0).I32(1).Str("X"), FBytes().Str("NameProperty"))},
	    // Keys to remove, count, then a native struct key and a tagged struct value.
	    {"map", Tag("Map", "MapProperty",
	                FBytes().I32(0).I32(1).I32(9).I32(8).I32(7).I32(6).Add(InnerStream(7, "seven", Vec(7, 7, 7))),
	                FBytes().Str("StructProperty").Str("StructProperty"))},
	    {"end", FBytes().Str("None").I32(0)},
	};

	// Saved without the comparison against defaults, so that unset members such as NullRef also
	// appear and each row has its tag.
	const TArray<uint8> Bytes = Save(Source, true);
	int32 At = 0;
	for (const FRow& Row : Rows)
	{
		// Stops the test here, as the comparison below would read past the end of Bytes.
		ASSERT_LE(At + Row.Expected.Num(), Bytes.Num()) << Row.Label;
		EXPECT_EQ(TArray<uint8>(Bytes.GetData() + At, Row.Expected.Num()), Row.Expected.B) << Row.Label;
		// Moves on by the expected length, not the written one. If a value has the wrong length,
		// the rows after it fail as well, so the first failing label is the one to look at.
		At += Row.Expected.Num();
	}
	// Catches bytes after the last row, which the loop would not notice.
	EXPECT_EQ(At, Bytes.Num());

	UEveryKind* Copy = NewObject<UEveryKind>(Outer, "Copy");
	ASSERT_TRUE(Load(Copy, Bytes));
	// Each property compares its own values. ArrayDim is 1 for ordinary members and 2 for Fixed,
	// whose elements are compared one at a time.
	for (FProperty* P : UEveryKind::StaticClass()->GetAllProperties())
		for (int32 I = 0; I < P->ArrayDim; ++I)
			EXPECT_TRUE(P->Identical_InContainer(Copy, Source, I)) << *P->GetName() << "[" << I << "]";
	EXPECT_TRUE(Copy->Localized.IsLocalizable());
	EXPECT_TRUE(Copy->Invariant.IsCultureInvariant());
	EXPECT_TRUE(Copy->NullSoft.IsNull());

	// The delta form writes only what differs from the class defaults, in the same tags.
	UEveryKind* Sparse = NewObject<UEveryKind>(Outer, "Sparse");
	// Everything else equals the defaults, so the stream shrinks to one tag, the closing "None"
	// and the int32 0 that says no guid follows.
	Sparse->I32 = 70000;
	EXPECT_EQ(Save(Sparse, false), Tag("I32", "IntProperty", FBytes().I32(70000)).Str("None").I32(0).B);
}

// Names as text through the proxy, but answering that they are not: every tag takes the general path (position,
// value, size patch) instead of being put together in a buffer.
class FGeneralPathArchive : public FObjectAndNameAsStringProxyArchive
{
public:
	using FObjectAndNameAsStringProxyArchive::FObjectAndNameAsStringProxyArchive;
	// Changes only the answer to this question. The names are still written as text, which is what
	// makes the two streams comparable byte for byte.
	bool StoresNamesAsText() const override { return false; }
};

// The object's whole stream as the general path writes it, with no delta against defaults.
TArray<uint8> GeneralPathBytes(UObject* Source)
{
	TArray<uint8> General;
	{
		// The inner scope ends the archive and the writer before the array they refer to is
		// returned.
		FMemoryWriter Writer(General, true);
		FGeneralPathArchive Ar(Writer, false);
		Ar.SetNoDelta(true);
		Source->Serialize(Ar);
	}
	return General;
}

TEST_F(FLayoutTest, ValuesLargerThanTheTagBuffersAreWrittenAsTheGeneralPathWritesThem)
{
	UObject* Outer = MakeOuter();
	UEveryKind* Source = NewObject<UEveryKind>(Outer, "Source");
	Source->Ref = Outer;
	// The label stays at 3000 characters in all three cases, so this nested struct is large even
	// when the arrays are small.
	Source->Inner = FSaveInner{4, FString(std::string(3000, 'i')), FVector(1, 2, 3)};
	struct FCase
	{
		const char* Label;
		int32 Count;
	};
	// Values that fit a tag's buffer, that overflow it, and objects that overflow the buffer the tags are gathered in.
	for (const FCase& Case : {FCase{"small", 3}, FCase{"past a tag", 300}, FCase{"past the gathering", 3000}})
	{
		// The same object serves all cases, so leftovers from the one before would raise the
		// counts.
		Source->Ints.Reset();
		Source->Strings.Reset();
		Source->Inners.Reset();
		Source->Map.Empty();
		for (int32 I = 0; I < Case.Count; ++I)
		{
			Source->Ints.Add(I);
			Source->Strings.Add(FString::Printf("s%d", I));
			Source->Inners.Add(FSaveInner{I, "x", FVector(I, 0, 1)});
			Source->Map.Add(FGuid(I, 1, 2, 3), FSaveInner{I, "y", FVector(0, I, 0)});
		}
		// The general path is the reference for sizes at which a stream built by hand would be
		// impractical.
		const TArray<uint8> General = GeneralPathBytes(Source);
		const TArray<uint8> Bytes = Save(Source, true);
		EXPECT_EQ(Bytes, General) << Case.Label;
		UEveryKind* Copy = NewObject<UEveryKind>(Outer);
		ASSERT_TRUE(Load(Copy, Bytes)) << Case.Label;
		for (FProperty* P : UEveryKind::StaticClass()->GetAllProperties())
			for (int32 I = 0; I < P->ArrayDim; ++I)
				EXPECT_TRUE(P->Identical_InContainer(Copy, Source, I)) << Case.Label << " " << *P->GetName();
	}
}

TEST_F(FLayoutTest, NestedStructsEndingAtTheEdgeOfATagBufferAreWrittenAsTheGeneralPathWritesThem)
{
	// A struct's members and its end are put together in what is left of its tag's buffer: a member string of every
	// length around that edge leaves the struct's last tags and its end just inside, across or just past it.
	UObject* Outer = MakeOuter();
	UEveryKind* Source = NewObject<UEveryKind>(Outer, "Source");
	// Moves one character at a time through 141 lengths, so no position of the struct's end around
	// the edge is stepped over.
	for (int32 Length = 900; Length <= 1040; ++Length)
	{
		// Score has a fixed width of four bytes, so the label alone changes the length of the
		// stream.
		Source->Inner = FSaveInner{Length, FString(std::string(size_t(Length), 'e')), FVector(1, 2, 3)};
		const TArray<uint8> General = GeneralPathBytes(Source);
		// Ends at the first length that differs, which the message names, instead of printing up
		// to 141 long byte arrays.
		ASSERT_EQ(Save(Source, true), General) << "label of " << Length;
	}
}

TEST_F(FLayoutTest, MapAndSetElementsAreWrittenAsTheGeneralPathWritesThem)
{
	UObject* Outer = MakeOuter();
	UElementKinds* Source = NewObject<UElementKinds>(Outer, "Source");
	struct FCase
	{
		const char* Label;
		int32 Count;
		// Keys and elements that are not plain ASCII take the strings' wide form.
		const char* Text;
	};
	for (const FCase& Case : {FCase{"small", 3, "key"}, FCase{"wide", 3, "cl\xc3\xa9"}, FCase{"past a tag", 200, "key"},
	                          FCase{"past the gathering", 2000, "k\xc3\xa9y"}})
	{
		SCOPED_TRACE(Case.Label);
		Source->Counts.Empty();
		Source->Totals.Empty();
		Source->Tags.Empty();
		Source->Ids.Empty();
		for (int32 I = 0; I < Case.Count; ++I)
		{
			// The number keeps the keys distinct: key0, key1 and key2 with the values 0, 7 and 14.
			Source->Counts.Add(FString::Printf("%s%d", Case.Text, I), I * 7);
			// The shift leaves the low 32 bits at zero, so a total cut to 32 bits would read back
			// as 0 and fail the comparison.
			Source->Totals.Add(FName(FString::Printf("Total%d", I)), int64(I) << 33);
			Source->Tags.Add(FString::Printf("%s.%d", Case.Text, I));
			Source->Ids.Add(I * 11);
		}
		// An empty string, as a key and an element.
		Source->Counts.Add(FString(), -1);
		Source->Tags.Add(FString());
		// Both streams come from the same unchanged object, so its containers give their entries
		// in the same order.
		const TArray<uint8> General = GeneralPathBytes(Source);
		const TArray<uint8> Bytes = Save(Source, true);
		EXPECT_EQ(Bytes, General);
		UElementKinds* Copy = NewObject<UElementKinds>(Outer);
		ASSERT_TRUE(Load(Copy, Bytes));
		for (FProperty* P : UElementKinds::StaticClass()->GetAllProperties())
			EXPECT_TRUE(P->Identical_InContainer(Copy, Source, 0)) << *P->GetName();
	}
}

TEST_F(FLayoutTest, OtherHistoriesOfATextAreDamage)
{
	UObject* Outer = MakeOuter();
	// A sound tag in front of the damaged one, with a value that must still arrive.
	const FBytes Stream = FBytes().Add(Tag("I32", "IntProperty", FBytes().I32(9)));
	// The readable histories are 0, with a namespace, key and source, and -1, with none. 1 and -2
	// lie just outside these two on either side, and 11 lies further off.
	for (int8 History : {int8(1), int8(-2), int8(11)})
	{
		SCOPED_TRACE(int(History));
		UEveryKind* Target = NewObject<UEveryKind>(Outer);
		Target->NoText = FText::FromString("kept");
		const FBytes Text = FBytes().I32(0).Put(History).I32(0);
		// Starts from a copy, because Add changes the object it is called on and Stream would
		// otherwise grow with each pass.
		const TArray<uint8> Bytes = FBytes(Stream)
		                                .Add(Tag("NoText", "TextProperty", Text))
		                                .Add(Tag("I64", "Int64Property", FBytes().Put(int64(5))))
		                                .Str("None")
		                                .I32(0)
		                                .B;
		EXPECT_FALSE(Load(Target, Bytes));
		// What was read before the damage stays in place. A failed load does not put the object
		// back, so a caller must not take it to be unchanged.
		EXPECT_EQ(Target->I32, 9);
		EXPECT_EQ(Target->I64, 0); // nothing after the damage is applied
	}
}

TEST_F(FLayoutTest, TagsWithOtherTypeNamesAreSkippedBySize)
{
	UObject* Outer = MakeOuter();
	UMismatchA* A = NewObject<UMismatchA>(Outer);
	A->First = 1;
	A->Record.Score = 3;
	A->Items = {1, 2};
	A->Mode = TBE_Two;
	A->Scores.Add("a", 4);
	A->Records.AddDefaulted(2);
	A->Last = 9;
	// Saved against the defaults, but all seven members differ from them, so each has a tag in the
	// stream.
	const TArray<uint8> Bytes = Save(A, false);

	UMismatchB* B = NewObject<UMismatchB>(Outer);
	// B is filled beforehand, so a skipped tag shows as a value left alone and cannot be mistaken
	// for one reset to its default.
	B->Record.Value = -1;
	B->Items = {"kept"};
	B->Mode = 5;
	B->Scores.Add("b", "kept");
	B->Records.AddDefaulted(1);
	// A tag of another type is no error: the load succeeds and still ends exactly at the end of
	// the stream.
	ASSERT_TRUE(Load(B, Bytes));
	EXPECT_EQ(B->First, 1);
	EXPECT_EQ(B->Last, 9);
	EXPECT_EQ(B->Record.Value, -1);                     // struct name
	EXPECT_EQ(B->Items, TArray<FString>{"kept"});       // inner type
	EXPECT_EQ(B->Mode, 5);                              // enum name
	EXPECT_EQ(B->Scores.Num(), 1);                      // map value type
	EXPECT_EQ(B->Scores.FindRef("b"), FString("kept")); //
	EXPECT_EQ(B->Records.Num(), 1);                     // struct name of the elements
}

TEST_F(FLayoutTest, SetAndMapReadersSkipTheEntriesToRemove)
{
	UObject* Outer = MakeOuter();
	UEveryKind* Target = NewObject<UEveryKind>(Outer);
	Target->Set.Add("Old");
	Target->Map.Add(FGuid(1, 1, 1, 1), FSaveInner{});
	// Two names to remove, then one element to add. The names must be read past, as the count of
	// elements stands behind them.
	const FBytes Set = FBytes().I32(2).Str("Gone").Str("Also").I32(1).Str("New");
	// The first 1 is the number of keys to remove, the next four make up one guid key, and the 0
	// says that no pairs follow.
	const FBytes Map = FBytes().I32(1).I32(1).I32(1).I32(1).I32(1).I32(0);
	const TArray<uint8> Bytes =
	    Tag("Set", "SetProperty", Set, FBytes().Str("NameProperty"))
	        .Add(Tag("Map", "MapProperty", Map, FBytes().Str("StructProperty").Str("StructProperty")))
	        .Str("None")
	        .I32(0)
	        .B;
	ASSERT_TRUE(Load(Target, Bytes));
	// "Old" is gone although the stream does not list it among the entries to remove: loading
	// replaces the contents and does not add to them.
	EXPECT_EQ(Target->Set.Num(), 1);
	EXPECT_TRUE(Target->Set.Contains("New"));
	EXPECT_EQ(Target->Map.Num(), 0);
}
// Maps and sets of numbers and names, read in place or through the archive's calls: a key or element given twice
// keeps its last value and is held once; a count or an entry that does not fit is damage.
TEST_F(FLayoutTest, MapsAndSetsOfNumbersAndNamesKeepTheLastOfRepeatedEntries)
{
	struct FCase
	{
		const char* Label;
		FBytes Scores; // TMap<FName, int32>
		FBytes Set;    // TSet<FName>
		// Speaks of the Scores stream. The Set stream is looked at only in rows where this is
		// true.
		bool bGood;
		// The contents expected at the end, after repeated keys have been merged, not the entries
		// as they stand in the stream.
		std::vector<std::pair<const char*, int32>> Pairs;
		std::vector<const char*> Elements;
	};
	// In the second row the keys a, b and A carry 1, 2 and 3. Names ignore case, so A is a again
	// and the map ends with two pairs, a at 3 and b at 2. In the two bad rows a count of 3 has
	// bytes for one pair, and a key said to take nine bytes has four.
	const FCase Cases[] = {
	    {"plain",
	     FBytes().I32(0).I32(2).Str("a").I32(1).Str("Door_7").I32(2),
	     FBytes().I32(0).I32(2).Str("x").Str("y"),
	     true,
	     {{"a", 1}, {"Door_7", 2}},
	     {"x", "y"}},
	    {"repeated, case only, removed first",
	     FBytes().I32(1).Str("gone").I32(3).Str("a").I32(1).Str("b").I32(2).Str("A").I32(3),
	     FBytes().I32(1).Str("gone").I32(3).Str("x").Str("X").Str("y"),
	     true,
	     {{"a", 3}, {"b", 2}},
	     {"x", "y"}},
	    {"empty and long names",
	     FBytes().I32(0).I32(2).I32(0).I32(5).Str(std::string(40, 'k')).I32(6),
	     FBytes().I32(0).I32(1).I32(0),
	     true,
	     {{"", 5}, {"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 6}},
	     {""}},
	    {"more pairs than bytes", FBytes().I32(0).I32(3).Str("a").I32(1), FBytes().I32(0).I32(0), false, {}, {}},
	    {"a key cut short", FBytes().I32(0).I32(1).I32(9).Raw({'a', 'b', 0, 0}), FBytes().I32(0).I32(0), false, {}, {}},
	};
	for (const FCase& C : Cases)
		for (const bool bInPlace : {true, false})
		{
			// A tag follows the map, so the value 9 in Last shows that reading went on at the
			// right place. It also means that a key that is too long would run into bytes of the
			// next tag and not simply off the end.
			const TArray<uint8> Bytes =
			    Tag("Scores", "MapProperty", C.Scores, FBytes().Str("NameProperty").Str("IntProperty"))
			        .Add(Tag("Last", "IntProperty", FBytes().I32(9)))
			        .Str("None")
			        .I32(0)
			        .B;
			const TArray<uint8> SetBytes =
			    Tag("Set", "SetProperty", C.Set, FBytes().Str("NameProperty")).Str("None").I32(0).B;
			UMismatchA* Target = NewObject<UMismatchA>(MakeOuter());
			UEveryKind* Holder = NewObject<UEveryKind>(MakeOuter());
			// An entry that no row expects; if it survived the load, the counts below would be one
			// too high.
			Target->Scores.Add("old", 1);
			Holder->Set.Add("old");
			// The same bytes go through both ways of reading, which must agree on the result and
			// on what counts as damage.
			const bool bRead = bInPlace ? Load(Target, Bytes) : Load<FNoPeekArchive>(Target, Bytes);
			const bool bSetRead = bInPlace ? Load(Holder, SetBytes) : Load<FNoPeekArchive>(Holder, SetBytes);
			EXPECT_EQ(bRead, C.bGood) << C.Label << " in place " << bInPlace;
			// After damage only the failure is checked; the test makes no claim about what the map
			// then holds.
			if (!C.bGood)
				continue;
			EXPECT_TRUE(bSetRead) << C.Label << " in place " << bInPlace;
			EXPECT_EQ(Target->Last, 9) << C.Label;
			ASSERT_EQ(Target->Scores.Num(), int32(C.Pairs.size())) << C.Label << " in place " << bInPlace;
			for (const auto& [Key, Value] : C.Pairs)
			{
				const int32* Found = Target->Scores.Find(FName(Key));
				ASSERT_NE(Found, nullptr) << C.Label << " " << Key;
				EXPECT_EQ(*Found, Value) << C.Label << " " << Key;
			}
			// The count together with the lookups below rules out missing and surplus elements
			// alike.
			EXPECT_EQ(Holder->Set.Num(), int32(C.Elements.size())) << C.Label << " in place " << bInPlace;
			for (const char* Element : C.Elements)
				EXPECT_TRUE(Holder->Set.Contains(FName(Element))) << C.Label << " " << Element;
		}
}
// An object read on its own ends with whether a guid of its own follows; the guid is read past, and an end cut short
// is damage, whether the stream is read in place or through the archive's calls.
TEST_F(FLayoutTest, AnObjectsEndIsReadWithOrWithoutItsGuid)
{
	// The list of tags up to "None", without the int32 that closes an object; the rows supply that
	// part.
	const FBytes List = Tag("Last", "IntProperty", FBytes().I32(9)).Str("None");
	struct FCase
	{
		const char* Label;
		FBytes End;
		bool bGood;
	};
	// A flag of 1 is followed by a guid of four int32, sixteen bytes. The third row has eight of
	// them, and the fourth has two of the flag's own four bytes.
	const FCase Cases[] = {
	    {"no guid", FBytes().I32(0), true},
	    {"a guid", FBytes().I32(1).I32(5).I32(6).I32(7).I32(8), true},
	    {"a guid cut short", FBytes().I32(1).I32(5).I32(6), false},
	    {"the flag cut short", FBytes().Raw({0, 0}), false},
	};
	for (const FCase& C : Cases)
		for (const bool bInPlace : {true, false})
		{
			const TArray<uint8> Bytes = FBytes().Add(List).Add(C.End).B;
			UMismatchA* Target = NewObject<UMismatchA>(MakeOuter());
			const bool bRead = bInPlace ? Load(Target, Bytes) : Load<FNoPeekArchive>(Target, Bytes);
			// Load also wants the reader at the end, so the row with a whole guid passes only if
			// all sixteen bytes were read past.
			EXPECT_EQ(bRead, C.bGood) << C.Label << " in place " << bInPlace;
			// Holds in the damaged rows too: the members are already set by the time the end of
			// the object is read.
			EXPECT_EQ(Target->Last, 9) << C.Label << " in place " << bInPlace;
		}
}
} // namespace
