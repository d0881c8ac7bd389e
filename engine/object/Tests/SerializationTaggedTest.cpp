/*
 * Saves reflected objects and structs to byte arrays as tagged properties, loads the bytes into
 * other instances, and checks which values arrived. Most tests build a source object, write it
 * through a memory archive and read it into a fresh copy, with archive flags deciding which
 * members take part. Some go through a proxy that stores names and object references as strings.
 * Others use the memory archives directly, where they need to set the version or port flags or to
 * damage the bytes by offset. Writer and reader must agree on the settings that shape the bytes,
 * while filters such as save-game may be applied on one side alone.
 */
#include "SerializationTestTypes.h"

#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "Serialization/TaggedProperties.h"
#include "UObject/AssetRegistry.h"

#include "Core/Log.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"

#include <cstring>

namespace
{
// Cases fill this by position, save-game first and no-delta second, so {false, true} means
// no-delta only. Swapping the members would silently change the meaning of those cases.
struct FArchiveFlags
{
	bool bSaveGame = false;
	bool bNoDelta = false;
};

void Apply(FArchive& Ar, FArchiveFlags Flags)
{
	Ar.SetSaveGame(Flags.bSaveGame);
	Ar.SetNoDelta(Flags.bNoDelta);
}

// The proxy forwards to Writer, which fills Bytes by reference, so the array is complete once
// Serialize returns. A write error is reported as a test failure, but the bytes are still
// returned.
TArray<uint8> SaveObject(UObject* Object, FArchiveFlags Flags = {})
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Writer, false);
	// The flags go on the proxy, since that is the archive the object sees, and they must be set
	// before Serialize asks for them.
	Apply(Ar, Flags);
	Object->Serialize(Ar);
	EXPECT_FALSE(Ar.IsError());
	return Bytes;
}

// True when the load left no error.
bool LoadObject(UObject* Object, const TArray<uint8>& Bytes, FArchiveFlags Flags = {}, bool bLoadIfFindFails = false)
{
	FMemoryReader Reader(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Reader, bLoadIfFindFails);
	Apply(Ar, Flags);
	Object->Serialize(Ar);
	return !Ar.IsError();
}

// Gives the members values that differ from their defaults, because a delta write leaves out equal
// ones and a lost value would then go unnoticed. Transient and native-only members are set too, so
// that tests can show they do not come through.
void Fill(USerialObject& O, UObject* Target)
{
	O.bSaved = true;
	O.SavedInt = -42;
	O.PlainFloat = 8.25f;
	O.Str = "Saved \"text\"";
	O.Name = "Door_7";
	O.Text = FText::AsLocalizable("Ns", "Key", "Hello");
	O.ByteEnum = TBE_Two;
	O.EnumClass = ETestEnumClass::Beta;
	O.Location = FVector(1.5, -2.25, 1e10);
	O.Rotation = FRotator(10, 20, 30);
	// The quaternion has unit length (0.36 + 0.64 = 1), so normalizing has nothing to change.
	O.Transform = FTransform(FQuat(0, 0, 0.6, 0.8), FVector(1, 2, 3), FVector(2));
	O.Guid = FGuid(1, 2, 3, 4);
	O.Time = FDateTime(2024, 5, 6, 7, 8, 9, 10);
	O.Tag = FGameplayTag::FromNameUnchecked("A.B");
	O.TagSet.AddTag(FGameplayTag::FromNameUnchecked("C.D"));
	O.Inner.Score = 11;
	O.Inner.Label = "inner";
	O.Inner.Position = FVector(4, 5, 6);
	O.Inner.NativeOnly = 99;
	O.Ints = {3, 1, 2};
	O.Bools.Add("On", true);
	O.Bools.Add("Off", false);
	// Element 0 stays at its defaults and only element 1 is changed, so the array must also keep
	// the place of an element that has nothing to say.
	O.Inners.AddDefaulted(2);
	O.Inners[1].Score = 5;
	O.Inners[1].Label = "second";
	O.Map.Add("b", 2);
	O.Map.Add("a", 1);
	O.StructMap.Add("K", FSaveInner{7, "seven", FVector(7, 7, 7)});
	O.Set.Add("X");
	O.Set.Add("Y");
	O.Ref = Target;
	// A self reference: a loaded copy must end up pointing at the source, not at itself.
	O.TypedRef = &O;
	O.Weak = Target;
	O.Soft = FSoftObjectPath("/Game/Maps/Map.Map:Level");
	O.ClassRef = UTestChild::StaticClass();
	O.Fixed[1] = 6;
	O.TransientInt = 5;
	O.DupTransientInt = 6;
	O.NativeOnly = 7;
}

class FTaggedTest : public FObjectTest
{
};

struct FRoundTripCase
{
	const char* Label;
	FArchiveFlags Flags;
};

TEST_F(FTaggedTest, RoundTripsCarryTheEligibleValues)
{
	const FRoundTripCase Cases[] = {
	    {"persistent", {}},
	    {"save-game", {true, false}},
	    {"no-delta", {false, true}},
	    {"save-game no-delta", {true, true}},
	};
	const USerialObject* Defaults = GetDefault<USerialObject>();
	for (const FRoundTripCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		UObject* Outer = MakeOuter();
		UObject* Target = NewObject<UObject>(Outer, "Target");
		USerialObject* Source = NewObject<USerialObject>(Outer, "Source");
		Fill(*Source, Target);
		USerialObject* Copy = NewObject<USerialObject>(Outer, "Copy");
		// Loading uses the same flags as saving, so a member missing from the copy was filtered by
		// the rule computed below.
		ASSERT_TRUE(LoadObject(Copy, SaveObject(Source, Case.Flags), Case.Flags));

		for (FProperty* P : USerialObject::StaticClass()->GetAllProperties())
		{
			SCOPED_TRACE(*P->GetName());
			// Under save-game Inner arrives in part: Score is kept and Label is dropped, so the
			// whole struct matches neither the source nor the defaults. Both properties are
			// checked by exact value after the loop.
			if (P->GetFName() == FName("Inner") || P->GetFName() == FName("TypedRef"))
				continue;
			// Works out the expected result from the property flags. The save flags then pick the
			// side to compare with: a member that is not carried must equal the class default, not
			// merely differ from the source.
			const bool bCarried = !P->HasAnyPropertyFlags(CPF_Transient) &&
			                      (!Case.Flags.bSaveGame || P->HasAnyPropertyFlags(CPF_SaveGame));
			const UObject* Expected = bCarried ? static_cast<const UObject*>(Source) : Defaults;
			// Fixed-size arrays are one property with several slots. Fill changes only slot 1 of
			// Fixed, so checking slot 0 alone would miss a lost element.
			for (int32 I = 0; I < P->ArrayDim; ++I)
				EXPECT_TRUE(P->Identical_InContainer(Copy, Expected, I));
		}
		// Save-game streams carry only the save-game members of structs.
		EXPECT_EQ(Copy->Inner.Score, 11);
		EXPECT_EQ(Copy->Inner.Position, FVector(4, 5, 6));
		EXPECT_EQ(Copy->Inner.Label, Case.Flags.bSaveGame ? FString() : FString("inner"));
		// Fill set 99 here and 7 on the object itself; neither travels in the tags, so both stay 0
		// in the copy.
		EXPECT_EQ(Copy->Inner.NativeOnly, 0);
		// A reference to the source itself resolves by path to the source.
		EXPECT_EQ(Copy->TypedRef, Case.Flags.bSaveGame ? nullptr : Source);
		EXPECT_EQ(Copy->NativeOnly, 0);
	}
}

TEST_F(FTaggedTest, DefaultValuesAreLeftOutUnlessNoDelta)
{
	UObject* Outer = MakeOuter();
	USerialObject* AtDefaults = NewObject<USerialObject>(Outer);
	const TArray<uint8> Delta = SaveObject(AtDefaults);
	// Only the terminator, the string "None", and the object's guid flag.
	EXPECT_EQ(Delta.Num(), 4 + 5 + 4);
	EXPECT_GT(SaveObject(AtDefaults, {false, true}).Num(), 500);

	// Absent properties keep their value.
	USerialObject* Target = NewObject<USerialObject>(Outer);
	Target->SavedInt = 77;
	Target->Str = "kept";
	ASSERT_TRUE(LoadObject(Target, Delta));
	EXPECT_EQ(Target->SavedInt, 77);
	EXPECT_EQ(Target->Str, "kept");

	// A nested struct that differs is written member-wise against the struct's own default, and read the same way.
	USerialObject* Changed = NewObject<USerialObject>(Outer);
	Changed->Inner.Score = 3;
	USerialObject* Reader = NewObject<USerialObject>(Outer);
	// Nested structs differ from the top level, where absent values are kept: the stale Label must
	// be reset to empty, while NativeOnly, which is outside the tags, must keep its 5.
	Reader->Inner.Label = "stale";
	Reader->Inner.NativeOnly = 5;
	ASSERT_TRUE(LoadObject(Reader, SaveObject(Changed)));
	EXPECT_EQ(Reader->Inner.Score, 3);
	EXPECT_EQ(Reader->Inner.Label, "");
	EXPECT_EQ(Reader->Inner.NativeOnly, 5);
}

TEST_F(FTaggedTest, SaveGameReadTakesOnlySaveGameProperties)
{
	UObject* Outer = MakeOuter();
	USerialObject* Source = NewObject<USerialObject>(Outer);
	Fill(*Source, nullptr);
	USerialObject* Copy = NewObject<USerialObject>(Outer);
	// The bytes are written without the save-game flag and so hold the other members too. Only the
	// reader filters here, and PlainFloat must keep its default 1.5 although 8.25 is in the
	// stream.
	ASSERT_TRUE(LoadObject(Copy, SaveObject(Source), {true, false}));
	EXPECT_EQ(Copy->SavedInt, -42);
	EXPECT_EQ(Copy->Str, Source->Str);
	EXPECT_EQ(Copy->PlainFloat, 1.5f);
	EXPECT_TRUE(Copy->Name.IsNone());
	EXPECT_TRUE(Copy->Inners.IsEmpty());
}

// The two rules are independent. A persistent archive drops transient members, and the duplicate
// port flag drops duplicate-transient ones. With both set, as in the last case, neither value is
// written.
TEST_F(FTaggedTest, TransientAndDuplicateTransientRules)
{
	struct FCase
	{
		bool bPersistent;
		uint32 PortFlags;
		bool bTransient;
		bool bDupTransient;
	} Cases[] = {{true, 0, false, true},
	             {false, 0, true, true},
	             {false, PPF_Duplicate, true, false},
	             {true, PPF_Duplicate, false, false}};
	UObject* Outer = MakeOuter();
	USerialObject* Source = NewObject<USerialObject>(Outer);
	Source->TransientInt = 5;
	Source->DupTransientInt = 6;
	for (const FCase& Case : Cases)
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, Case.bPersistent);
		Writer.SetPortFlags(Case.PortFlags);
		Source->Serialize(Writer);
		USerialObject* Copy = NewObject<USerialObject>(Outer);
		// The reader is neither persistent nor duplicating, so it filters nothing itself and the
		// result shows what the writer chose.
		FMemoryReader Reader(Bytes, false);
		Copy->Serialize(Reader);
		EXPECT_EQ(Copy->TransientInt, Case.bTransient ? 5 : 0);
		EXPECT_EQ(Copy->DupTransientInt, Case.bDupTransient ? 6 : 0);
	}
}

TEST_F(FTaggedTest, WritesFollowMemberFlagsChangedAfterAnEarlierWrite)
{
	// Flags change at run time (a save system marks struct members save-game before it saves): every write must
	// follow the flags as they are then, at the top level and inside struct values, in both directions.
	UObject* Outer = MakeOuter();
	USerialObject* Source = NewObject<USerialObject>(Outer);
	Fill(*Source, nullptr);
	const USerialObject* Fresh = NewObject<USerialObject>(Outer);
	struct FCase
	{
		const char* Label;
		FProperty* Member;
		EPropertyFlags Flag;
		FArchiveFlags Flags;
		// Whether a copy read back from the bytes carries the source's value of the member.
		bool (*Carries)(const USerialObject& Copy, const USerialObject& Source);
	} Cases[] = {
	    {"save-game struct member",
	     StaticStruct<FSaveInner>()->FindPropertyByName("Label"),
	     CPF_SaveGame,
	     {true, true},
	     [](const USerialObject& C, const USerialObject& S) { return C.Inner.Label == S.Inner.Label; }},
	    {"save-game member",
	     USerialObject::StaticClass()->FindPropertyByName("PlainFloat"),
	     CPF_SaveGame,
	     {true, false},
	     [](const USerialObject& C, const USerialObject& S) { return C.PlainFloat == S.PlainFloat; }},
	    {"transient member",
	     USerialObject::StaticClass()->FindPropertyByName("SavedInt"),
	     CPF_Transient,
	     {false, false},
	     [](const USerialObject& C, const USerialObject& S) { return C.SavedInt == S.SavedInt; }},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		ASSERT_NE(Case.Member, nullptr);
		const bool bHadFlag = Case.Member->HasAnyPropertyFlags(Case.Flag);
		// Writes with the case's flags but loads with none, so only the write decides the outcome.
		// The second half of the result makes sure a fresh object does not already match the
		// source, which would pass for a carried value.
		const auto CarriedAfterWrite = [&]
		{
			USerialObject* Copy = NewObject<USerialObject>(Outer);
			EXPECT_TRUE(LoadObject(Copy, SaveObject(Source, Case.Flags)));
			return Case.Carries(*Copy, *Source) && !Case.Carries(*Fresh, *Source);
		};
		// Save-game flags let a member in; the transient flag keeps it out of persistent writes.
		const bool bCarriedWithFlag = Case.Flag == CPF_SaveGame;
		const bool bBefore = CarriedAfterWrite();
		// The equality covers both kinds of flag. SavedInt starts without the transient flag, so
		// false == false gives true and it is carried; PlainFloat starts without save-game, so
		// false == true gives false and it is not.
		EXPECT_EQ(bBefore, bHadFlag == bCarriedWithFlag);
		Case.Member->SetPropertyFlags(Case.Flag);
		EXPECT_EQ(CarriedAfterWrite(), bCarriedWithFlag);
		// Writing again after clearing the flag shows that the write just before, made with the
		// flag set, left no remembered member list behind.
		Case.Member->ClearPropertyFlags(Case.Flag);
		EXPECT_EQ(CarriedAfterWrite(), !bCarriedWithFlag);
		// Properties belong to the class and are shared by all its instances, so the flag must be
		// put back or later tests would see different rules.
		if (bHadFlag)
			Case.Member->SetPropertyFlags(Case.Flag);
		EXPECT_EQ(CarriedAfterWrite(), bBefore);
	}
}

TEST_F(FTaggedTest, UnknownAndMismatchedTagsAreSkipped)
{
	UObject* Outer = MakeOuter();
	ULayoutA* A = NewObject<ULayoutA>(Outer);
	A->Kept = 5;
	A->Removed = "gone";
	A->Retyped = 2.5f;
	A->Items = {1, 2};
	A->Record.Score = 3;
	A->Mode = TBE_Two;
	A->Last = 9;
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	A->Serialize(Writer);

	ULayoutB* B = NewObject<ULayoutB>(Outer);
	FMemoryReader Reader(Bytes, true);
	B->Serialize(Reader);
	EXPECT_FALSE(Reader.IsError());
	// The names differ only in case, and must still match.
	EXPECT_EQ(B->KEPT, 5);
	// Last comes after the mismatched tags, so getting 9 shows that each of them was skipped by
	// exactly its size and the reader stayed in step.
	EXPECT_EQ(B->Last, 9);
	EXPECT_EQ(B->Retyped, -1);
	EXPECT_TRUE(B->Items.IsEmpty());
	EXPECT_EQ(B->Record.Value, 0);
	EXPECT_EQ(B->Mode, ETestEnumClass::Alpha);
	EXPECT_EQ(B->Added, -1);

	// And back: B's tags mean nothing to A except the shared names of the same type.
	B->Added = 4;
	// Moves the value off its default of -1 so that the delta write includes it; the integer 8
	// must not be converted into A's float.
	B->Retyped = 8;
	TArray<uint8> Back;
	FMemoryWriter BackWriter(Back, true);
	B->Serialize(BackWriter);
	ULayoutA* A2 = NewObject<ULayoutA>(Outer);
	FMemoryReader BackReader(Back, true);
	A2->Serialize(BackReader);
	EXPECT_FALSE(BackReader.IsError());
	EXPECT_EQ(A2->Kept, 5);
	EXPECT_EQ(A2->Last, 9);
	EXPECT_EQ(A2->Retyped, 0.0f);
}

TEST_F(FTaggedTest, VectorWidthFollowsThePackageVersion)
{
	struct FCase
	{
		int32 VersionUE5;
		int32 ExtraBytes; // over the 32-bit form
	} Cases[] = {{1003, 0}, {VER_UE5_LARGE_WORLD_COORDINATES, 12}, {1009, 12}};
	UObject* Outer = MakeOuter();
	UVectorHolder* Source = NewObject<UVectorHolder>(Outer);
	// Each component is exactly representable as a 32-bit float, so the narrow form also gives
	// back equal values.
	Source->Location = FVector(1.5, -2.25, 4096.0);
	int32 FloatSize = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.VersionUE5);
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, true);
		Writer.SetUEVer(FPackageFileVersion{522, Case.VersionUE5});
		Source->Serialize(Writer);
		if (Case.ExtraBytes == 0)
			FloatSize = Bytes.Num();
		EXPECT_EQ(Bytes.Num(), FloatSize + Case.ExtraBytes);

		UVectorHolder* Copy = NewObject<UVectorHolder>(Outer);
		FMemoryReader Reader(Bytes, true);
		// The width is chosen by version, so the reader must be given the writer's version or it
		// would consume the wrong number of bytes.
		Reader.SetUEVer(FPackageFileVersion{522, Case.VersionUE5});
		Copy->Serialize(Reader);
		EXPECT_FALSE(Reader.IsError());
		EXPECT_EQ(Copy->Location, Source->Location);
	}
}

// Supplies one known stream and the means to alter it at a chosen place. Tests copy the bytes,
// change or cut them, and ask whether loading into a new object leaves an error.
class FDamagedStreamTest : public FTaggedTest
{
protected:
	TArray<uint8> MakeStream()
	{
		ULayoutA* A = NewObject<ULayoutA>(MakeOuter());
		A->Kept = 5;
		A->Removed = "gone";
		A->Items = {0x11, 0x22, 0x33};
		A->Record.Label = "label";
		A->Mode = TBE_One;
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, true);
		// Retyped and Last are left at their defaults. No-delta writes their tags anyway, and the
		// corruption test needs to find all seven.
		Writer.SetNoDelta(true);
		A->Serialize(Writer);
		return Bytes;
	}
	// True when loading Bytes left an error.
	bool LoadFails(const TArray<uint8>& Bytes)
	{
		ULayoutA* A = NewObject<ULayoutA>(MakeOuter());
		FMemoryReader Reader(Bytes, true);
		A->Serialize(Reader);
		return Reader.IsError();
	}
	// Returns the offset of the first match, or INDEX_NONE, also when the pattern is longer than
	// the data. The size is cast to a signed type so the bound compares as signed numbers.
	static int32 FindBytes(const TArray<uint8>& Bytes, std::initializer_list<uint8> Pattern)
	{
		for (int32 I = 0; I + int32(Pattern.size()) <= Bytes.Num(); ++I)
			if (std::memcmp(Bytes.GetData() + I, Pattern.begin(), Pattern.size()) == 0)
				return I;
		return INDEX_NONE;
	}
	// Overwrites four bytes in host byte order without resizing the array, so At must leave at
	// least four bytes before the end.
	static void PutInt(TArray<uint8>& Bytes, int32 At, int32 Value) { std::memcpy(Bytes.GetData() + At, &Value, 4); }
};

// Zero bytes hold not even a terminator, yet count as nothing to load rather than as damage. One
// byte is already an error, as the truncation test shows.
TEST_F(FDamagedStreamTest, EmptyInputIsANoOp)
{
	ULayoutA* A = NewObject<ULayoutA>(MakeOuter());
	A->Kept = 3;
	TArray<uint8> Empty;
	FMemoryReader Reader(Empty, true);
	A->Serialize(Reader);
	EXPECT_FALSE(Reader.IsError());
	EXPECT_EQ(A->Kept, 3);
}

TEST_F(FDamagedStreamTest, TruncationAtEveryOffsetIsAnError)
{
	const TArray<uint8> Full = MakeStream();
	// The intact stream must load first; otherwise every cut would fail for an unrelated reason
	// and prove nothing.
	ASSERT_FALSE(LoadFails(Full));
	// Starts at 1 because empty input is valid, and ends one byte short of the full length, so
	// cuts inside the trailing guid flag are covered too.
	for (int32 Len = 1; Len < Full.Num(); ++Len)
	{
		TArray<uint8> Cut(Full.begin(), Full.begin() + Len);
		EXPECT_TRUE(LoadFails(Cut)) << "length " << Len;
	}
}

TEST_F(FDamagedStreamTest, BadSizesAndHugeCountsAreErrors)
{
	const TArray<uint8> Full = MakeStream();
	// First tag: "Kept" (9 bytes), "IntProperty" (16), then the size.
	const int32 FirstSize = 9 + 16;
	// The array's count of 3 followed by its first elements as little-endian integers. Including
	// the elements keeps the search from stopping at some other 3.
	const int32 ItemsCount = FindBytes(Full, {3, 0, 0, 0, 0x11, 0, 0, 0, 0x22});
	// The count is 6 because it includes the closing zero of "label".
	const int32 LabelCount = FindBytes(Full, {6, 0, 0, 0, 'l', 'a', 'b'});
	ASSERT_NE(ItemsCount, INDEX_NONE);
	ASSERT_NE(LabelCount, INDEX_NONE);
	struct FCase
	{
		const char* Label;
		int32 At;
		int32 Value;
	} Cases[] = {
	    {"size past the end", FirstSize, 1 << 30},      {"negative size", FirstSize, -4},
	    {"huge array count", ItemsCount, 0x7FFFFFFF},   {"negative array count", ItemsCount, -1},
	    {"huge string length", LabelCount, 0x7FFFFFF0},
	};
	for (const FCase& Case : Cases)
	{
		// Each case damages its own copy, so one bad number is tested at a time.
		TArray<uint8> Bytes = Full;
		PutInt(Bytes, Case.At, Case.Value);
		EXPECT_TRUE(LoadFails(Bytes)) << Case.Label;
	}
}

// Whatever byte is damaged, the tags before it are read as written; when the damage is found, nothing after it is
// applied.
TEST_F(FDamagedStreamTest, CorruptBytesApplyNothingPastTheDamage)
{
	const TArray<uint8> Full = MakeStream();
	// Where each tag starts (its name's count) and ends, in writing order.
	struct FSpan
	{
		const char* Name;
		int32 Start = INDEX_NONE;
		int32 End = 0;
	};
	FSpan Spans[] = {{"Kept"}, {"Removed"}, {"Retyped"}, {"Items"}, {"Record"}, {"Mode"}, {"Last"}};
	for (FSpan& Span : Spans)
	{
		// The length counts the closing zero. For "Kept" the pattern is 5, 0, 0, 0, then the four
		// letters and a zero, so a longer name or text that merely contains the word does not
		// match.
		const int32 Len = int32(std::strlen(Span.Name)) + 1;
		std::initializer_list<uint8> Count = {uint8(Len), 0, 0, 0};
		TArray<uint8> Pattern(Count);
		Pattern.Append(reinterpret_cast<const uint8*>(Span.Name), Len);
		for (int32 I = 0; I + Pattern.Num() <= Full.Num() && Span.Start == INDEX_NONE; ++I)
			if (std::memcmp(Full.GetData() + I, Pattern.GetData(), Pattern.Num()) == 0)
				Span.Start = I;
		ASSERT_NE(Span.Start, INDEX_NONE) << Span.Name;
	}
	// Tags follow one another without gaps, so each ends where the next begins.
	for (int32 I = 0; I + 1 < int32(std::size(Spans)); ++I)
		Spans[I].End = Spans[I + 1].Start;
	// The stream ends with "None" (9 bytes) and the object's guid flag (4).
	Spans[std::size(Spans) - 1].End = Full.Num() - 13;

	// The reference is an object loaded from the intact stream, so the comparison is between two
	// loads and does not depend on how the source was built.
	const ULayoutA* Written = [&]
	{
		ULayoutA* A = NewObject<ULayoutA>(MakeOuter());
		FMemoryReader Reader(Full, true);
		A->Serialize(Reader);
		return A;
	}();
	const ULayoutA* Untouched = GetDefault<ULayoutA>();
	int32 Refused = 0;
	for (int32 I = 0; I < Full.Num(); ++I)
		for (uint8 Flip : {uint8(0xFF), uint8(0x80), uint8(0x01)})
		{
			TArray<uint8> Bytes = Full;
			Bytes[I] ^= Flip;
			ULayoutA* A = NewObject<ULayoutA>(MakeOuter());
			FMemoryReader Reader(Bytes, true);
			A->Serialize(Reader);
			const bool bRefused = Reader.IsError();
			Refused += bRefused;
			for (const FSpan& Span : Spans)
			{
				const FProperty* P = ULayoutA::StaticClass()->FindPropertyByName(Span.Name);
				// A tag that ends at or before the damaged byte must match the intact load. The
				// tag holding the byte is not checked, as its result depends on what was hit.
				// Later tags are checked only after an error: a changed value byte can leave the
				// stream well formed, and they are then rightly applied.
				if (Span.End <= I)
				{
					EXPECT_TRUE(P->Identical_InContainer(A, Written)) << Span.Name << " before byte " << I;
				}
				else if (bRefused && Span.Start > I)
				{
					EXPECT_TRUE(P->Identical_InContainer(A, Untouched)) << Span.Name << " after byte " << I;
				}
			}
		}
	// Damage to sizes, counts and lengths is found (the table above has the exact cases).
	EXPECT_GT(Refused, 0);
}

// A number is read together with its tag when all of it is there; a struct whose size ends inside a member's value
// is damage all the same, and that member keeps no part of what follows the end.
TEST_F(FTaggedTest, AMemberValuePastTheEndOfItsStructIsRefused)
{
	USerialObject* Source = NewObject<USerialObject>(MakeOuter());
	Fill(*Source, Source);
	const TArray<uint8> Full = SaveObject(Source, {false, true});
	auto Find = [&Full](std::initializer_list<uint8> Pattern, int32 From)
	{
		for (int32 I = From; I + int32(Pattern.size()) <= Full.Num(); ++I)
			if (std::memcmp(Full.GetData() + I, Pattern.begin(), Pattern.size()) == 0)
				return I;
		return int32(INDEX_NONE);
	};
	auto IntAt = [&Full](int32 At)
	{
		int32 V = 0;
		std::memcpy(&V, Full.GetData() + At, 4);
		return V;
	};
	// "Inner" (4 + 6 bytes), "StructProperty" (4 + 15), then the size, the index, the struct name, guid and flag.
	const int32 InnerAt = Find({6, 0, 0, 0, 'I', 'n', 'n', 'e', 'r', 0}, 0);
	ASSERT_NE(InnerAt, INDEX_NONE);
	const int32 SizeAt = InnerAt + 10 + 19;
	const int32 StructNameAt = SizeAt + 8;
	// Skips the struct name's 4-byte count, its characters, the 16-byte guid and the one-byte
	// flag. The name's length is read from the stream, not assumed.
	const int32 ValueStart = StructNameAt + 4 + IntAt(StructNameAt) + 16 + 1;
	// The first member: "Score" (4 + 6), "IntProperty" (4 + 12), size, index, guid flag, then its 4 bytes.
	const int32 ScoreAt = Find({6, 0, 0, 0, 'S', 'c', 'o', 'r', 'e', 0}, ValueStart);
	ASSERT_EQ(ScoreAt, ValueStart);
	// After the name (10) and type (16) come size, index and flag (4 + 4 + 1 = 9), so the number
	// lies 35 bytes into the struct value.
	const int32 ScoreValue = ScoreAt + 10 + 16 + 9;
	ASSERT_EQ(IntAt(ScoreValue), 11);
	// The declared sizes become 35, 37 and 38: the struct ends just before the number, or after 2
	// or 3 of its 4 bytes. The bytes that follow are still in the stream, so only the struct's
	// declared end can tell the reader to stop.
	for (const int32 Cut : {0, 2, 3})
	{
		TArray<uint8> Bytes = Full;
		const int32 Size = ScoreValue + Cut - ValueStart;
		std::memcpy(Bytes.GetData() + SizeAt, &Size, 4);
		USerialObject* Copy = NewObject<USerialObject>(MakeOuter());
		// Starts from a value other than 11, so finding 11 afterwards could only mean the number
		// was read past the struct's end.
		Copy->Inner.Score = -1;
		EXPECT_FALSE(LoadObject(Copy, Bytes, {false, true})) << Cut;
		EXPECT_NE(Copy->Inner.Score, 11) << Cut;
	}
}

TEST_F(FTaggedTest, StructRecordsRoundTrip)
{
	UScriptStruct* Struct = StaticStruct<FSaveInner>();
	const FSaveInner Source{4, "four", FVector(1, 2, 3), 9};
	for (bool bSaveGame : {false, true})
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, true);
		Writer.SetSaveGame(bSaveGame);
		FSaveInner Copy = Source;
		// Writes the tags directly but reads through SerializeItem below, so the two entry points
		// must agree on the form of a struct value.
		Struct->SerializeTaggedProperties(Writer, &Copy, Struct, nullptr);
		FSaveInner Loaded;
		// Differs from both the default and the source's 9, so a 1 afterwards shows the load
		// neither reset nor copied the native member.
		Loaded.NativeOnly = 1;
		FMemoryReader Reader(Bytes, true);
		Reader.SetSaveGame(bSaveGame);
		Struct->SerializeItem(Reader, &Loaded);
		EXPECT_FALSE(Reader.IsError());
		EXPECT_EQ(Loaded.Score, 4);
		EXPECT_EQ(Loaded.Position, FVector(1, 2, 3));
		EXPECT_EQ(Loaded.Label, bSaveGame ? FString() : FString("four"));
		EXPECT_EQ(Loaded.NativeOnly, 1);
	}
}

class FProxyTest : public FTaggedTest
{
protected:
	void TearDown() override
	{
		// A test may register a loader that captures its local variables by reference. Those are
		// gone once the test body ends, so the loader must be dropped before anything can call it.
		FAssetRegistry::ClearForTests();
		FTaggedTest::TearDown();
	}
	// Searches the raw bytes with an explicit length, because the stream contains zero bytes that
	// would end a C string early.
	static bool Contains(const TArray<uint8>& Bytes, const FString& Text)
	{
		const std::string_view View(reinterpret_cast<const char*>(Bytes.GetData()), size_t(Bytes.Num()));
		return View.find(Text.View()) != std::string_view::npos;
	}
};

TEST_F(FProxyTest, WritesPathsAndNamesAsStrings)
{
	UObject* Outer = MakeOuter();
	UObject* Target = NewObject<UObject>(Outer, "ProxyTarget");
	USerialObject* Source = NewObject<USerialObject>(Outer);
	Source->Ref = Target;
	Source->Name = "SomeName_3";
	const TArray<uint8> Bytes = SaveObject(Source);
	EXPECT_TRUE(Contains(Bytes, Target->GetPathName()));
	EXPECT_TRUE(Contains(Bytes, "SomeName_3"));
	EXPECT_TRUE(Contains(Bytes, "ObjectProperty"));

	USerialObject* Copy = NewObject<USerialObject>(Outer);
	ASSERT_TRUE(LoadObject(Copy, Bytes));
	EXPECT_EQ(Copy->Ref, Target);
	EXPECT_EQ(Copy->Name, FName("SomeName_3"));
}

TEST_F(FProxyTest, LoadsMissingObjectsOnlyWhenAsked)
{
	UPackage* Package = CreatePackage("/Game/SerialTests/ProxyAsset");
	UObject* Asset = NewObject<UObject>(Package, "Asset");
	const FString Path = Asset->GetPathName();
	USerialObject* Source = NewObject<USerialObject>(MakeOuter());
	Source->Ref = Asset;
	const TArray<uint8> Bytes = SaveObject(Source);
	// The bytes already hold the old path. Renaming leaves nothing at that path, so a plain lookup
	// fails, and frees the name for the object the loader creates.
	Asset->Rename(TEXT("Asset_Unloaded"));
	int32 Loads = 0;
	FAssetRegistry::RegisterAsset(Path,
	                              [&](const FString&)
	                              {
		                              ++Loads;
		                              return NewObject<UObject>(Package, "Asset");
	                              });

	FLogCapture Capture;
	// This load must come first: the one below creates an object at the path, which a plain lookup
	// would then find. An unresolved reference reads as null without an archive error.
	USerialObject* NoLoad = NewObject<USerialObject>(MakeOuter());
	ASSERT_TRUE(LoadObject(NoLoad, Bytes, {}, false));
	EXPECT_EQ(NoLoad->Ref, nullptr);
	EXPECT_EQ(Loads, 0);

	USerialObject* Loaded = NewObject<USerialObject>(MakeOuter());
	ASSERT_TRUE(LoadObject(Loaded, Bytes, {}, true));
	ASSERT_NE(Loaded->Ref, nullptr);
	EXPECT_EQ(Loaded->Ref->GetPathName(), Path);
	EXPECT_EQ(Loads, 1);
}

TEST_F(FProxyTest, ReferenceOfTheWrongClassBecomesNull)
{
	UObject* Outer = MakeOuter();
	USerialObject* Target = NewObject<USerialObject>(Outer, "Typed");
	USerialObject* Source = NewObject<USerialObject>(Outer);
	Source->TypedRef = Target;
	const TArray<uint8> Bytes = SaveObject(Source);
	Target->Rename(TEXT("Typed_Old"));
	// The saved path now leads to an object of the base class, so the lookup succeeds but the
	// result does not fit the property's type.
	UObject* Impostor = NewObject<UObject>(Outer, "Typed");
	ASSERT_NE(Impostor, nullptr);

	USerialObject* Copy = NewObject<USerialObject>(Outer);
	// Starts non-null so that null afterwards shows the load really overwrote the reference
	// instead of leaving it alone.
	Copy->TypedRef = Copy;
	ASSERT_TRUE(LoadObject(Copy, Bytes));
	EXPECT_EQ(Copy->TypedRef, nullptr);
}
} // namespace
