/*
 * Checks that reading tagged properties gives the same result with and without the in-order
 * shortcut. A test builds classes at run time from an FLayout, fills an object with Fill, turns it
 * into bytes with Write and passes them to ExpectSameAsByName. That reads them once through the
 * normal proxy archive and once through FByNameArchive, and compares errors, end position and
 * resulting values. The tests feed it streams of other layouts, damaged bytes, and a class whose
 * property flags change between reads.
 */
#include "SerializationTestTypes.h"

#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "UObject/ScriptClassBuilder.h"

#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"

#include <vector>

// Tags that come in the order of the reading class's members are matched against what that class expects; every
// other stream must read exactly as matching each tag by name does. The reference here is the same read through an
// archive that shows no bytes in place, which matches every tag by name.
namespace
{
// The value kinds a layout can ask for. MakeClass picks the C++ type for a kind and Fill casts to
// that same type, so a new kind needs a matching case in both.
enum class EKind
{
	Int,
	Float,
	Bool,
	Name,
	Str,
	Vector,
	Rotator,
	Ints,
	Counts,
	Inner,
};

// One property of a class to be built. bSaveGame defaults to true, so a layout spells out only the
// exceptions, as Reading does for Note.
struct FMember
{
	const char* Name;
	EKind Kind;
	bool bSaveGame = true;
};
using FLayout = std::vector<FMember>;

UClass* MakeClass(const FLayout& Layout)
{
	// Counts up before each use, so the classes get the paths C1, C2 and so on. Building the same
	// layout twice therefore gives two classes, one to write with and one to read into.
	static int32 Made = 0;
	++Made;
	const FString Path = FString::Printf("/Game/ReadPlan/C%d.C%d_C", Made, Made);
	TScriptClassBuilder<> B(Path, UObject::StaticClass());
	for (const FMember& M : Layout)
	{
		const EPropertyFlags Flags = M.bSaveGame ? CPF_SaveGame : CPF_None;
		switch (M.Kind)
		{
		case EKind::Int:
			B.AddProperty<int32>(M.Name, Flags);
			break;
		case EKind::Float:
			B.AddProperty<float>(M.Name, Flags);
			break;
		case EKind::Bool:
			B.AddProperty<bool>(M.Name, Flags);
			break;
		case EKind::Name:
			B.AddProperty<FName>(M.Name, Flags);
			break;
		case EKind::Str:
			B.AddProperty<FString>(M.Name, Flags);
			break;
		case EKind::Vector:
			B.AddProperty<FVector>(M.Name, Flags);
			break;
		case EKind::Rotator:
			B.AddProperty<FRotator>(M.Name, Flags);
			break;
		case EKind::Ints:
			B.AddProperty<TArray<int32>>(M.Name, Flags);
			break;
		case EKind::Counts:
			B.AddProperty<TMap<FName, int32>>(M.Name, Flags);
			break;
		case EKind::Inner:
			B.AddProperty<FSaveInner>(M.Name, Flags);
			break;
		}
	}
	return B.Build();
}

// Values unlike the defaults, from Seed.
void Fill(UObject* Object, const FLayout& Layout, int32 Seed)
{
	for (const FMember& M : Layout)
	{
		// Layout must name only members that the object's class has, with the kinds they were
		// built with, since the pointer is cast by kind below.
		void* V = Object->GetClass()->FindPropertyByName(M.Name)->ContainerPtrToValuePtr(Object);
		switch (M.Kind)
		{
		case EKind::Int:
			*static_cast<int32*>(V) = Seed * 3 + 1;
			break;
		case EKind::Float:
			*static_cast<float*>(V) = float(Seed) + 0.5f;
			break;
		// Seed plays no part here: true is the one value that differs from the default.
		case EKind::Bool:
			*static_cast<bool*>(V) = true;
			break;
		case EKind::Name:
			*static_cast<FName*>(V) = FName(FString::Printf("Name_%d", Seed));
			break;
		case EKind::Str:
			*static_cast<FString*>(V) = FString::Printf("text %d", Seed);
			break;
		case EKind::Vector:
			*static_cast<FVector*>(V) = FVector(Seed, -2.5, 3.0);
			break;
		case EKind::Rotator:
			*static_cast<FRotator*>(V) = FRotator(Seed, 20.0, 30.0);
			break;
		case EKind::Ints:
			*static_cast<TArray<int32>*>(V) = {Seed, 2, 3};
			break;
		case EKind::Counts:
			static_cast<TMap<FName, int32>*>(V)->Add(FName("Key"), Seed);
			break;
		case EKind::Inner:
			*static_cast<FSaveInner*>(V) = FSaveInner{Seed, "inner", FVector(1, 2, 3)};
			break;
		}
		// Moves on for each member, so two members of one kind get different values. With Seed 7
		// on Reading, Health gets 7 * 3 + 1 = 22, Title, the fifth, gets "text 11", and Last, the
		// twelfth, gets 18 * 3 + 1 = 55.
		++Seed;
	}
}

TArray<uint8> Write(UObject* Object)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Writer, false);
	// Writes members that equal their defaults too. Read depends on this: its Values must show the
	// whole object, not only what changed.
	Ar.SetNoDelta(true);
	Object->Serialize(Ar);
	EXPECT_FALSE(Ar.IsError());
	return Bytes;
}

// Shows no bytes in place: every tag is read and matched by name.
class FByNameArchive final : public FObjectAndNameAsStringProxyArchive
{
public:
	using FObjectAndNameAsStringProxyArchive::FObjectAndNameAsStringProxyArchive;
	// The one call that differs from the base class, so any difference between the two reads comes
	// from peeking.
	const uint8* Peek(int64 Num) override { return nullptr; }
};

struct FRead
{
	bool bError = false;
	// Where the underlying reader stopped, which shows up a read that took too few or too many
	// bytes.
	int64 End = 0;
	// What the object holds afterwards, every member written out.
	TArray<uint8> Values;
};

// Loads Bytes into a new object through TProxy, then writes that object out again. bSaveGame
// applies to the load alone, so a member that a save-game read skips appears in Values with its
// default.
template <typename TProxy>
FRead Read(UObject* Outer, UClass* Class, const TArray<uint8>& Bytes, bool bSaveGame)
{
	UObject* Object = NewObject<UObject>(Outer, Class);
	FMemoryReader Reader(Bytes, true);
	TProxy Ar(Reader, false);
	Ar.SetSaveGame(bSaveGame);
	Object->Serialize(Ar);
	return FRead{Ar.IsError(), Reader.Tell(), Write(Object)};
}

class FTaggedReadPlanTest : public FObjectTest
{
protected:
	// Reads Bytes into Class both ways (plain and save-game reads) and expects the same outcome.
	void ExpectSameAsByName(UClass* Class, const TArray<uint8>& Bytes, const std::string& Label)
	{
		UObject* Outer = MakeOuter();
		for (const bool bSaveGame : {false, true})
		{
			const FRead Planned = Read<FObjectAndNameAsStringProxyArchive>(Outer, Class, Bytes, bSaveGame);
			const FRead ByName = Read<FByNameArchive>(Outer, Class, Bytes, bSaveGame);
			EXPECT_EQ(Planned.bError, ByName.bError) << Label << " save-game " << bSaveGame;
			// The end position counts only when the read succeeded. The error flag and the values
			// must agree even for a failed read, including whatever was loaded before the failure.
			if (!ByName.bError)
			{
				EXPECT_EQ(Planned.End, ByName.End) << Label << " save-game " << bSaveGame;
			}
			EXPECT_EQ(Planned.Values, ByName.Values) << Label << " save-game " << bSaveGame;
		}
	}
};

// The order the reading class expects. It has every kind at least once, Int and Str twice, and
// Note as the only member without the save-game flag.
const FLayout Reading = {{"Health", EKind::Int},      {"Speed", EKind::Float},    {"Open", EKind::Bool},
                         {"Mood", EKind::Name},       {"Title", EKind::Str},      {"Home", EKind::Vector},
                         {"Note", EKind::Str, false}, {"Facing", EKind::Rotator}, {"Items", EKind::Ints},
                         {"Counts", EKind::Counts},   {"Stats", EKind::Inner},    {"Last", EKind::Int}};
} // namespace

TEST_F(FTaggedReadPlanTest, StreamsThatLeaveTheExpectedOrderReadAsMatchingByNameDoes)
{
	struct FCase
	{
		const char* Label;
		FLayout Written;
	};
	// Apart from the first and last, the layouts stray from Reading by gaps, extra names, order,
	// type, spelling or repetition. The one with other types keeps the order of the names, so a
	// reader that trusted position and name without looking at the type would fail there.
	const FCase Cases[] = {
	    {"the same members", Reading},
	    {"members missing at the start, middle and end",
	     {{"Speed", EKind::Float},
	      {"Mood", EKind::Name},
	      {"Home", EKind::Vector},
	      {"Items", EKind::Ints},
	      {"Stats", EKind::Inner}}},
	    {"extra members between and after",
	     {{"Extra", EKind::Int},
	      {"Health", EKind::Int},
	      {"Speed", EKind::Float},
	      {"Gone", EKind::Str},
	      {"Open", EKind::Bool},
	      {"Mood", EKind::Name},
	      {"Title", EKind::Str},
	      {"Home", EKind::Vector},
	      {"Note", EKind::Str},
	      {"Facing", EKind::Rotator},
	      {"Items", EKind::Ints},
	      {"Counts", EKind::Counts},
	      {"Stats", EKind::Inner},
	      {"Last", EKind::Int},
	      {"After", EKind::Vector}}},
	    {"members in another order",
	     {{"Last", EKind::Int},
	      {"Stats", EKind::Inner},
	      {"Title", EKind::Str},
	      {"Health", EKind::Int},
	      {"Counts", EKind::Counts},
	      {"Speed", EKind::Float},
	      {"Facing", EKind::Rotator},
	      {"Open", EKind::Bool},
	      {"Home", EKind::Vector},
	      {"Mood", EKind::Name},
	      {"Items", EKind::Ints},
	      {"Note", EKind::Str}}},
	    {"members of other types under the same names",
	     {{"Health", EKind::Float},
	      {"Speed", EKind::Int},
	      {"Open", EKind::Int},
	      {"Mood", EKind::Str},
	      {"Title", EKind::Name},
	      {"Home", EKind::Rotator},
	      {"Note", EKind::Str},
	      {"Facing", EKind::Vector},
	      {"Items", EKind::Counts},
	      {"Counts", EKind::Ints},
	      {"Stats", EKind::Vector},
	      {"Last", EKind::Int}}},
	    {"members renamed, one only in case",
	     {{"health", EKind::Int},
	      {"Speed2", EKind::Float},
	      {"Open", EKind::Bool},
	      {"MOOD", EKind::Name},
	      {"Title", EKind::Str},
	      {"Home", EKind::Vector},
	      {"Note", EKind::Str},
	      {"Facing", EKind::Rotator},
	      {"Items", EKind::Ints},
	      {"counts", EKind::Counts},
	      {"Stats", EKind::Inner},
	      {"Last", EKind::Int}}},
	    {"one member written twice", {{"Health", EKind::Int}, {"Health", EKind::Int}, {"Speed", EKind::Float}}},
	    {"nothing the class knows", {{"A", EKind::Int}, {"B", EKind::Str}, {"C", EKind::Inner}}},
	};
	// One class reads all the cases, so anything the reader keeps per class is carried from one
	// stream to the next.
	UClass* Class = MakeClass(Reading);
	for (const FCase& C : Cases)
	{
		UClass* WrittenClass = MakeClass(C.Written);
		UObject* Source = NewObject<UObject>(MakeOuter(), WrittenClass);
		// Where Health is listed twice, Fill finds the same property both times, and its value
		// ends as 8 * 3 + 1 = 25.
		Fill(Source, C.Written, 7);
		const TArray<uint8> Bytes = Write(Source);
		ExpectSameAsByName(Class, Bytes, C.Label);
	}

	// Read in order, every member arrives: what is read is what was written.
	UObject* Source = NewObject<UObject>(MakeOuter(), MakeClass(Reading));
	Fill(Source, Reading, 7);
	const TArray<uint8> Bytes = Write(Source);
	// The comparisons above would also pass if both ways lost the same member; this one would not.
	// Both sides are full writes, so equal bytes mean equal members.
	EXPECT_EQ(Read<FObjectAndNameAsStringProxyArchive>(MakeOuter(), Class, Bytes, false).Values, Bytes);
}

TEST_F(FTaggedReadPlanTest, DamagedStreamsReadAsMatchingByNameDoes)
{
	UClass* Class = MakeClass(Reading);
	UObject* Source = NewObject<UObject>(MakeOuter(), MakeClass(Reading));
	Fill(Source, Reading, 3);
	const TArray<uint8> Full = Write(Source);
	// Cuts at every length from 0, an empty stream, up to one byte short of the whole.
	for (int32 Length = 0; Length < Full.Num(); ++Length)
		ExpectSameAsByName(Class, TArray<uint8>(Full.begin(), Full.begin() + Length),
		                   "cut at " + std::to_string(Length));
	// Flips the lowest or the highest bit of each byte in turn. In a little-endian int32 the first
	// changes the value by one in its low byte, and the second turns the sign in its top byte.
	for (int32 At = 0; At < Full.Num(); ++At)
		for (const uint8 Flip : {uint8(0x01), uint8(0x80)})
		{
			// A new copy each time, so the stream never has more than one flipped bit.
			TArray<uint8> Bytes = Full;
			Bytes[At] ^= Flip;
			ExpectSameAsByName(Class, Bytes, "byte " + std::to_string(At) + " flipped by " + std::to_string(Flip));
		}
}

TEST_F(FTaggedReadPlanTest, AMemberWhoseFlagsChangeAfterAReadIsReadByItsNewFlags)
{
	UClass* Class = MakeClass(Reading);
	UObject* Source = NewObject<UObject>(MakeOuter(), MakeClass(Reading));
	Fill(Source, Reading, 5);
	const TArray<uint8> Bytes = Write(Source);
	// Both properties belong to the reading class, not to the one that wrote Bytes, so the flag
	// changes below leave the stream as it is.
	FProperty* Title = Class->FindPropertyByName("Title");
	FProperty* Note = Class->FindPropertyByName("Note");
	// Loads into a new object on each call, so a value from an earlier read can't be mistaken for
	// one that just arrived.
	auto TitleAfterSaveGameRead = [&]
	{
		UObject* Object = NewObject<UObject>(MakeOuter(), Class);
		FMemoryReader Reader(Bytes, true);
		FObjectAndNameAsStringProxyArchive Ar(Reader, false);
		Ar.SetSaveGame(true);
		Object->Serialize(Ar);
		EXPECT_FALSE(Ar.IsError());
		return std::pair{*Title->ContainerPtrToValuePtr<FString>(Object),
		                 *Note->ContainerPtrToValuePtr<FString>(Object)};
	};
	// Fill started at 5, so Title holds "text 9" and Note, the seventh, "text 11". Note is in the
	// stream but has no save-game flag in Class, so it stays empty.
	EXPECT_EQ(TitleAfterSaveGameRead(), std::pair(FString("text 9"), FString()));

	// Class has been read into by now, so anything worked out from the old flags on that first
	// read is out of date.
	Title->ClearPropertyFlags(CPF_SaveGame);
	Note->SetPropertyFlags(CPF_SaveGame);
	EXPECT_EQ(TitleAfterSaveGameRead(), std::pair(FString(), FString("text 11")));
	ExpectSameAsByName(Class, Bytes, "flags changed");

	// With both flagged, both must arrive, which the swap alone did not show.
	Title->SetPropertyFlags(CPF_SaveGame);
	EXPECT_EQ(TitleAfterSaveGameRead(), std::pair(FString("text 9"), FString("text 11")));
}
