/*
 * Pins the byte layout of the save records and how their readers treat damaged input. Expected
 * bytes are built by hand with FBytes and compared with what Write produces, so a layout change
 * made in reader and writer alike still fails. Write and Read push a record through in-memory
 * archives, and SmallLevel supplies a filled level that is first round-tripped and later cut short
 * at each length. The replace functions run on plain arrays without any archive.
 */
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "QVLSaveRecords.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
// Hand-built expectations, little-endian.
struct FBytes
{
	TArray<uint8> B;
	FBytes& I32(int32 V)
	{
		const uint8* P = reinterpret_cast<const uint8*>(&V);
		B.Append(P, 4);
		return *this;
	}
	FBytes& F64(double V)
	{
		const uint8* P = reinterpret_cast<const uint8*>(&V);
		B.Append(P, 8);
		return *this;
	}
	FBytes& F32(float V)
	{
		const uint8* P = reinterpret_cast<const uint8*>(&V);
		B.Append(P, 4);
		return *this;
	}
	FBytes& U8(uint8 V)
	{
		B.Add(V);
		return *this;
	}
	// The count includes the terminating zero, so "L" becomes 2, 'L', 0: six bytes in all.
	FBytes& Str(const char* S)
	{
		I32(int32(std::strlen(S) + 1));
		B.Append(reinterpret_cast<const uint8*>(S), int32(std::strlen(S) + 1));
		return *this;
	}
	// Unlike Str, the count leaves out a terminator and each character is stored one lower: "Ab"
	// becomes 2, 0x40, 0x61.
	FBytes& NameBytes(const char* S)
	{
		I32(int32(std::strlen(S)));
		for (const char* C = S; *C; ++C)
			B.Add(uint8(*C - 1));
		return *this;
	}
	// Ten doubles, 80 bytes: the rotation quaternion with W last, then translation, then scale.
	FBytes& Identity()
	{
		F64(0).F64(0).F64(0).F64(1);
		F64(0).F64(0).F64(0);
		return F64(1).F64(1).F64(1);
	}
};

// Takes the record by value because the archive operator needs a modifiable object even when
// writing; callers can so pass constants and temporaries.
template <typename T>
TArray<uint8> Write(T Record)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << Record;
	return Bytes;
}

// UE5 picks the float width of transforms. Leftover bytes count as failure too, so a reader that
// stops early can't pass.
template <typename T>
bool Read(const TArray<uint8>& Bytes, T& Out, int32 UE5 = 1009)
{
	FMemoryReader Reader(Bytes);
	Reader.SetUEVer({522, UE5});
	Reader << Out;
	return !Reader.IsError() && Reader.Tell() == Bytes.Num();
}

FLevelArchive SmallLevel()
{
	FLevelArchive Level;
	FActorSaveData& Actor = Level.Actors.AddDefaulted_GetRef();
	Actor.Class = EncodeNameBytes("/Game/BP_Chest.BP_Chest_C");
	Actor.Name = EncodeNameBytes("BP_Chest_C_3");
	Actor.Transform = FTransform(FRotator(0, 90, 0), FVector(1, 2, 3), FVector(2));
	Actor.SaveData.Data = {1, 2, 3};
	FComponentSaveData& Lid = Actor.SaveData.Components.AddDefaulted_GetRef();
	Lid.Name = EncodeNameBytes("Lid");
	Lid.Data = {9};
	Level.Scripts.Add({FName("MyMap"), {{4, 5}, {}}});
	Level.GameMode.Data = {7};
	Level.Level = "/Game/Maps/MyMap";
	return Level;
}
} // namespace

TEST(QVLRecords, NameBytes)
{
	const TArray<uint8> Door = EncodeNameBytes("MyMap_Door_2");
	ASSERT_EQ(Door.Num(), 12);
	// 'M' is 0x4D, stored one lower.
	EXPECT_EQ(Door[0], 0x4C);
	EXPECT_EQ(DecodeNameBytes(Door), FString("MyMap_Door_2"));
	// U+0101 keeps only its low byte after the shift, and comes back as U+0001 (stored format: lossy above U+0100).
	const TArray<uint8> Wide = EncodeNameBytes(FString::FromUtf16(u"a\u0101"));
	EXPECT_EQ(Wide, (TArray<uint8>{'a' - 1, 0x00}));
	EXPECT_EQ(DecodeNameBytes(Wide).ToUtf16(), std::u16string(u"a\u0001"));
	// Decoding adds one in a wider type, so 255 gives U+0100 instead of wrapping to zero.
	EXPECT_EQ(DecodeNameBytes({255}).ToUtf16(), std::u16string(u"\u0100"));
	// 0x140 and 0x240 share the low byte 0x40, so two different names can have the same stored
	// bytes.
	EXPECT_EQ(EncodeNameBytes(FString::FromUtf16(u"\u0141")), EncodeNameBytes(FString::FromUtf16(u"\u0241")));
	EXPECT_TRUE(NameBytesEqual(Door, "MyMap_Door_2"));
	// Comparison is by exact bytes: case counts, and a longer name with the same start is no
	// match.
	EXPECT_FALSE(NameBytesEqual(Door, "mymap_door_2"));
	EXPECT_FALSE(NameBytesEqual(Door, "MyMap_Door_22"));
	EXPECT_TRUE(NameBytesEqual({}, ""));
}

TEST(QVLRecords, GoldenBytes)
{
	FComponentSaveData Component;
	Component.Name = EncodeNameBytes("Ab");
	Component.Data = {0xEE};
	FActorSaveData Placed;
	Placed.Name = EncodeNameBytes("D");
	Placed.Type = 1;
	FLevelArchive Empty;
	Empty.Level = "L";
	FPlayerArchive Player;
	Player.Controller.Rotation = FRotator(1, 2, 3);
	Player.Controller.SaveData.Data = {0xC1};
	Player.Pawn.Position = FVector(4, 5, 6);
	Player.Pawn.Rotation = FRotator(7, 8, 9);
	Player.Pawn.SaveData.Data = {0xC2};
	Player.PlayerState.Data = {0xC3};
	Player.Level = "M";
	FPlayerStackArchive Stack;
	Stack.LevelPositions.Add("A", {FVector(1, 0, 0), FRotator(0, 0, 0), FRotator(0, 0, 0)});
	// The 1 sits in the last rotator only, which pins the order of the two rotators.
	Stack.LevelPositions.Add("B", {FVector(2, 0, 0), FRotator(0, 0, 0), FRotator(0, 1, 0)});

	FBytes PlayerBytes;
	PlayerBytes.F64(1).F64(2).F64(3).I32(1).U8(0xC1).I32(0);
	PlayerBytes.F64(4).F64(5).F64(6).F64(7).F64(8).F64(9).I32(1).U8(0xC2).I32(0);
	PlayerBytes.I32(1).U8(0xC3).I32(0).Str("M");
	FBytes StackBytes;
	// An unset player archive comes first: all zeros and empty counts, with the unset level name
	// written as the text "None".
	StackBytes.F64(0).F64(0).F64(0).I32(0).I32(0);
	StackBytes.F64(0).F64(0).F64(0).F64(0).F64(0).F64(0).I32(0).I32(0);
	StackBytes.I32(0).I32(0).Str("None");
	// The map is its pair count, then each key followed by nine doubles, in the order added.
	StackBytes.I32(2).Str("A").F64(1).F64(0).F64(0).F64(0).F64(0).F64(0).F64(0).F64(0).F64(0);
	StackBytes.Str("B").F64(2).F64(0).F64(0).F64(0).F64(0).F64(0).F64(0).F64(1).F64(0);
	struct FCase
	{
		const char* Label;
		TArray<uint8> Actual;
		TArray<uint8> Expected;
	};
	const FCase Cases[] = {
	    {"component", Write(Component), FBytes().NameBytes("Ab").Identity().I32(1).U8(0xEE).B},
	    {"placed actor", Write(Placed), FBytes().I32(0).NameBytes("D").Identity().U8(1).I32(0).I32(0).B},
	    {"empty level", Write(Empty), FBytes().I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).Str("L").B},
	    {"player", Write(Player), PlayerBytes.B},
	    {"player stack", Write(Stack), StackBytes.B},
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(C.Actual, C.Expected) << C.Label;
}

TEST(QVLRecords, RoundTripAndFloatWidth)
{
	const FLevelArchive Level = SmallLevel();
	FLevelArchive Back;
	ASSERT_TRUE(Read(Write(Level), Back));
	ASSERT_EQ(Back.Actors.Num(), 1);
	EXPECT_EQ(Back.Actors[0].Class, Level.Actors[0].Class);
	EXPECT_EQ(Back.Actors[0].Transform.GetTranslation(), FVector(1, 2, 3));
	EXPECT_EQ(Back.Actors[0].Transform.GetRotation(), Level.Actors[0].Transform.GetRotation());
	EXPECT_EQ(Back.Actors[0].SaveData.Components[0].Data, TArray<uint8>{9});
	EXPECT_EQ(Back.Scripts[0].Name, FName("MyMap"));
	EXPECT_EQ(Back.GameMode.Data, TArray<uint8>{7});
	EXPECT_EQ(Back.Level, FName("/Game/Maps/MyMap"));

	// Files from before large coordinates carry 32-bit floats: 40 bytes per transform.
	FBytes Narrow;
	// Rotation (0, 0, 0, 1), translation (1.5, 2, 3), scale 1, then an empty data count.
	Narrow.NameBytes("C").F32(0).F32(0).F32(0).F32(1).F32(1.5f).F32(2).F32(3).F32(1).F32(1).F32(1).I32(0);
	FComponentSaveData Old;
	ASSERT_TRUE(Read(Narrow.B, Old, 1003));
	EXPECT_EQ(Old.Transform.GetTranslation(), FVector(1.5, 2, 3));
	// Writing uses doubles, so ten values grow by four bytes each.
	EXPECT_EQ(Write(Old).Num(), Narrow.B.Num() + 40);
	// From 1004 on a transform takes 80 bytes, but only 44 follow the name here, so the reader
	// runs out.
	EXPECT_FALSE(Read(Narrow.B, Old, 1004));
}

TEST(QVLRecords, AddOrReplace)
{
	TArray<FActorSaveData> Actors(2);
	Actors[0].Name = EncodeNameBytes("Door");
	// Differs from the first name in case only, so a case-blind search would overwrite the wrong
	// record.
	Actors[1].Name = EncodeNameBytes("door");
	FActorSaveData Update;
	Update.Name = EncodeNameBytes("door");
	Update.Type = 7;
	Update.SaveData.Data = {1};
	AddOrReplaceActorRecord(Update, Actors);
	ASSERT_EQ(Actors.Num(), 2);
	EXPECT_EQ(Actors[1].Type, Update.Type);
	EXPECT_EQ(Actors[1].SaveData.Data, TArray<uint8>{1});
	EXPECT_EQ(Actors[0].Type, 0);
	// No record has this name, so it is appended.
	Update.Name = EncodeNameBytes("Lamp");
	AddOrReplaceActorRecord(Update, Actors);
	EXPECT_EQ(Actors.Num(), 3);

	TArray<FLevelScriptSaveData> Scripts(1);
	Scripts[0].Name = "MyMap";
	// Script names are FName and ignore case, so this replaces "MyMap", unlike the actor names
	// above.
	AddOrReplaceScriptRecord({FName("mymap"), {{3}, {}}}, Scripts);
	ASSERT_EQ(Scripts.Num(), 1);
	EXPECT_EQ(Scripts[0].SaveData.Data, TArray<uint8>{3});
}

TEST(QVLRecords, DamagedBodiesReadFalse)
{
	const TArray<uint8> Whole = Write(SmallLevel());
	// The level name comes last, so even a cut of one byte leaves a field incomplete.
	for (int32 Size = 0; Size < Whole.Num(); ++Size)
	{
		TArray<uint8> Cut(Whole.GetData(), Size);
		FLevelArchive Out;
		FMemoryReader Reader(Cut);
		Reader << Out;
		EXPECT_TRUE(Reader.IsError()) << "cut at " << Size;
	}
	// Negative and huge counts: error, an empty array, and nothing allocated for what they announce.
	for (const int32 Count : {-1, INT32_MIN, INT32_MAX, 1 << 20})
	{
		// The count stands where the number of actors belongs. Only 26 bytes follow it, so even 1
		// << 20 can't be met.
		const TArray<uint8> Bytes = FBytes().I32(Count).I32(0).I32(0).I32(0).I32(0).I32(0).Str("L").B;
		FLevelArchive Out;
		FMemoryReader Reader(Bytes);
		Reader << Out;
		EXPECT_TRUE(Reader.IsError()) << Count;
		EXPECT_TRUE(Out.Actors.IsEmpty());
		EXPECT_LT(Out.Actors.capacity(), 1000u);
		FPlayerStackArchive Stack;
		const TArray<uint8> StackBytes = Write(FPlayerStackArchive());
		// The last four bytes of an empty stack are the count of LevelPositions; they are swapped
		// for the bad one.
		TArray<uint8> Bad(StackBytes.GetData(), StackBytes.Num() - 4);
		Bad.Append(FBytes().I32(Count).B);
		FMemoryReader StackReader(Bad);
		StackReader << Stack;
		EXPECT_TRUE(StackReader.IsError()) << Count;
		EXPECT_TRUE(Stack.LevelPositions.IsEmpty());
	}
}
