// Damaged level and player files, in both save methods: cut anywhere, a flipped byte in a compressed file, or a
// count made huge or negative, the read is false, nothing is allocated for what the damage announces, and nothing
// of the damaged body reaches the held data.
#include "Core/ArchiveSaveCompressedProxy.h"
#include "QVLTestFixture.h"
#include "Testing/AllocationProbe.h"

#include <cstring>
#include <functional>
#include <string>

namespace
{
// Far above anything these small files need, far below what a damaged count would ask for.
constexpr size_t AllocationLimit = 1024 * 1024;

TArray<uint8> Filled(int32 Num, uint8 Byte)
{
	return TArray<uint8>(size_t(Num), Byte);
}

TArray<uint8> NameOfLength(int32 Num)
{
	return EncodeNameBytes(FString(std::string(size_t(Num), 'N')));
}

// Every count has its own value, so each can be found in the body and damaged alone.
FLevelArchive SmallLevel()
{
	FLevelArchive Level;
	FActorSaveData& Actor = Level.Actors.AddDefaulted_GetRef();
	Actor.Class = NameOfLength(21);
	Actor.Name = NameOfLength(10);
	Actor.Type = AT_Runtime;
	Actor.SaveData.Data = Filled(13, 0xAA);
	for (int32 I = 0; I < 2; ++I)
		Actor.SaveData.Components.Add({NameOfLength(17), FTransform(), Filled(19, 0xBB)});
	for (const char* Script : {"Script_A", "Script_B", "Script_C"})
		Level.Scripts.Add({FName(Script), {Filled(5, 0xCC), {}}});
	Level.GameMode.Data = Filled(6, 0xDD);
	Level.GameState.Data = Filled(12, 0xEE);
	// The level of a subsystem without a world, so the whole archive is taken.
	Level.Level = NAME_None;
	return Level;
}

FPlayerArchive SmallPlayer()
{
	FPlayerArchive Player;
	Player.Controller.Rotation = FRotator(10.0, 20.0, 30.0);
	Player.Controller.SaveData.Data = Filled(7, 0xAA);
	Player.Pawn.Position = FVector(100.0, 200.0, 300.0);
	Player.Pawn.SaveData.Data = Filled(11, 0xBB);
	for (int32 I = 0; I < 2; ++I)
		Player.Pawn.SaveData.Components.Add({NameOfLength(6), FTransform(), Filled(3, 0xCC)});
	Player.PlayerState.Data = Filled(15, 0xDD);
	Player.Level = NAME_None;
	return Player;
}

FPlayerStackArchive SmallPlayerStack()
{
	FPlayerStackArchive Stack;
	Stack.Player = SmallPlayer();
	for (const char* Level : {"Level_A", "Level_B", "Level_C", "Level_D"})
		Stack.LevelPositions.Add(FName(Level), FPlayerPositionArchive{FVector(1.0, 2.0, 3.0)});
	return Stack;
}

FLevelStackArchive SmallLevelStack()
{
	FLevelStackArchive Stack;
	Stack.Archives = {SmallLevel()};
	Stack.Archives[0].GameMode = Stack.Archives[0].GameState = FGameObjectSaveData();
	Stack.GameMode.Data = Filled(6, 0xDD);
	return Stack;
}

template <typename T>
std::function<void(FArchive&)> Writes(T Record)
{
	return [Record](FArchive& Ar) mutable { Ar << Record; };
}

struct FKind
{
	const char* Label;
	EDataLoadType Type;
	EMultiLevelSaveMethod Form;
	std::function<void(FArchive&)> Body;
};

const FKind& LevelKind()
{
	static const FKind Kind{"level", DATA_Level, ML_Disabled, Writes(SmallLevel())};
	return Kind;
}

const FKind& PlayerStackKind()
{
	static const FKind Kind{"player stack", DATA_Player, ML_Normal, Writes(SmallPlayerStack())};
	return Kind;
}

int32 Find(const TArray<uint8>& Bytes, int32 From, int32 Value, int32* Count = nullptr)
{
	int32 First = INDEX_NONE;
	int32 Seen = 0;
	for (int32 I = From; I + 4 <= Bytes.Num(); ++I)
		if (std::memcmp(Bytes.GetData() + I, &Value, 4) == 0)
		{
			if (First == INDEX_NONE)
				First = I;
			++Seen;
		}
	if (Count)
		*Count = Seen;
	return First;
}
} // namespace

class FDamagedFilesTest : public FQVLTest
{
protected:
	static constexpr const char* Name = "Damaged/Level";

	// The method decides the stored form (compressed or flat); the files live in the in-memory store either way,
	// since the thousands of damaged copies are about the readers, not the disk.
	void Use(bool bDesktop, const FKind& Kind)
	{
		UseConsole();
		Settings()->FileSaveMethod = bDesktop ? FM_Desktop : FM_Console;
		Settings()->MultiLevelSaving = Kind.Form;
		if (!Save)
			StartGame();
	}

	// The stored bytes of a file written by the subsystem's save.
	TArray<uint8> Saved(const FKind& Kind)
	{
		FBufferArchive Buffer(true);
		Save->WriteFileHeader(Buffer);
		Kind.Body(Buffer);
		EXPECT_TRUE(Save->SaveBufferToFile(Buffer, Name));
		return Stored(Name);
	}

	// The file buffer (header, body, trailer) as the console method stores it, for damaging before it is stored.
	TArray<uint8> Buffer(const FKind& Kind)
	{
		FBufferArchive Buffer(true);
		Save->WriteFileHeader(Buffer);
		Kind.Body(Buffer);
		FSaveVersionInfo Info = Save->MakeSaveVersionInfo();
		Buffer << Info.PluginVersion << Info.GameVersion;
		return std::move(static_cast<TArray<uint8>&>(Buffer));
	}

	// What the desktop method stores for a buffer.
	static TArray<uint8> Compress(TArray<uint8> Buffer)
	{
		TArray<uint8> Out;
		FArchiveSaveCompressedProxy Compressor(Out, NAME_Oodle);
		Compressor << Buffer;
		Compressor.Flush();
		EXPECT_FALSE(Compressor.IsError());
		return Out;
	}

	// Bytes of the trailer at the end of each file buffer.
	int32 TrailerSize() const
	{
		FSaveVersionInfo Info = Save->MakeSaveVersionInfo();
		FBufferArchive Trailer;
		Trailer << Info.PluginVersion << Info.GameVersion;
		return Trailer.Num();
	}

	// A whole read (body and trailer) of stored bytes; fails the test when it allocates above the limit or, for a
	// failed read of a damaged body, when it changed held data. (A body read whole is kept even when the trailer
	// after it is cut: the level and player loads never read the trailer.)
	bool Read(const FKind& Kind, const TArray<uint8>& Stored, bool bBodyDamaged = true)
	{
		EXPECT_TRUE(Put(Name, Stored));
		Save->ResetSaveState();
		const FVector Held(7.0, 7.0, 7.0);
		Save->SavedPawn.Position = Held;
		size_t Largest = 0;
		bool bRead = false;
		{
			FAllocationProbe Probe;
			bRead = Save->LoadSaveFile(Kind.Type, Name, nullptr, true);
			Largest = Probe.LargestAllocation();
		}
		EXPECT_LT(Largest, AllocationLimit) << Kind.Label;
		if (!bRead && bBodyDamaged)
		{
			EXPECT_TRUE(Save->SavedActors.IsEmpty() && Save->SavedScripts.IsEmpty()) << Kind.Label;
			EXPECT_EQ(Save->SavedPawn.Position, Held) << Kind.Label;
		}
		return bRead;
	}
};

TEST_F(FDamagedFilesTest, CutOrFlippedFilesReadFalse)
{
	const FKind Kinds[] = {
	    LevelKind(),
	    {"level stack", DATA_Level, ML_Normal, Writes(SmallLevelStack())},
	    {"player", DATA_Player, ML_Disabled, Writes(SmallPlayer())},
	    PlayerStackKind(),
	};
	for (const bool bDesktop : {false, true})
		for (const FKind& Kind : Kinds)
		{
			SCOPED_TRACE(std::string(Kind.Label) + (bDesktop ? ", desktop" : ", console"));
			Use(bDesktop, Kind);
			const TArray<uint8> Whole = Saved(Kind);
			ASSERT_TRUE(Read(Kind, Whole));
			const int32 BodyEnd = Whole.Num() - TrailerSize();
			for (int32 Length = 0; Length < Whole.Num(); ++Length)
				EXPECT_FALSE(Read(Kind, TArray<uint8>(Whole.GetData(), Length), bDesktop || Length < BodyEnd))
				    << "cut at " << Length;
			// The compressed stream checks every byte, so any change is found before the body is read.
			if (bDesktop)
				for (int32 I = 0; I < Whole.Num(); ++I)
				{
					TArray<uint8> Flipped = Whole;
					Flipped[I] ^= 0x5A;
					EXPECT_FALSE(Read(Kind, Flipped)) << "flipped byte " << I;
				}
		}
}

TEST_F(FDamagedFilesTest, DamagedCountsAreRefusedWithoutAllocating)
{
	struct FCount
	{
		const char* Label;
		int32 Value;  // the count as written; -1 for the first count of the body
		bool bOnce;   // the value occurs once in the body
		bool bString; // a string's count, where small negative values are wide text
	};
	struct FCase
	{
		const FKind& Kind;
		TArray<FCount> Counts;
	};
	const FCase Cases[] = {
	    {LevelKind(),
	     {{"actors", -1, false},
	      {"actor class", 21, true},
	      {"actor name", 10, true},
	      {"actor data", 13, true},
	      {"components", 2, true},
	      {"component name", 17, false},
	      {"component data", 19, false},
	      {"scripts", 3, true},
	      {"script name", 9, false, true},
	      {"script data", 5, false},
	      {"game mode data", 6, true},
	      {"game state data", 12, true}}},
	    {PlayerStackKind(),
	     {{"controller data", 7, true},
	      {"pawn data", 11, true},
	      {"pawn components", 2, true},
	      {"player state data", 15, true},
	      {"level name", 5, true, true},
	      {"level positions", 4, true},
	      {"position key", 8, false, true}}},
	};
	for (const bool bDesktop : {false, true})
		for (const FCase& Case : Cases)
		{
			Use(bDesktop, Case.Kind);
			const TArray<uint8> Good = Buffer(Case.Kind);
			FBufferArchive Header;
			Save->WriteFileHeader(Header);
			const int32 BodyStart = Header.Num();
			for (const FCount& Count : Case.Counts)
			{
				SCOPED_TRACE(std::string(Case.Kind.Label) + ", " + Count.Label +
				             (bDesktop ? ", desktop" : ", console"));
				int32 Seen = 1;
				const int32 At = Count.Value < 0 ? BodyStart : Find(Good, BodyStart, Count.Value, &Seen);
				ASSERT_NE(At, INDEX_NONE);
				if (Count.bOnce)
				{
					ASSERT_EQ(Seen, 1);
				}
				for (const int32 Damaged : {-1, INT32_MIN, 0x7FFFFFF0, 1 << 24, -(1 << 24)})
				{
					if (Damaged == -1 && Count.bString)
						continue;
					TArray<uint8> Bad = Good;
					std::memcpy(Bad.GetData() + At, &Damaged, 4);
					EXPECT_FALSE(Read(Case.Kind, bDesktop ? Compress(Bad) : Bad)) << Damaged;
				}
			}
		}
}

// A compressed level body is taken apart while it is decompressed, so damage in a late chunk is found after its
// records were read: the file must still change nothing that was held before it.
TEST_F(FDamagedFilesTest, ALevelFileDamagedLateLeavesTheHeldDataAsItWas)
{
	FLevelArchive Large = SmallLevel();
	// Several chunks that do not compress, the last of them after every record.
	TArray<uint8> Noise;
	uint32 State = 12345;
	for (int32 I = 0; I < 700 * 1024; ++I)
	{
		State = State * 1664525u + 1013904223u;
		Noise.Add(uint8(State >> 24));
	}
	Large.GameState.Data = Noise;
	const FKind Kind{"large level", DATA_Level, ML_Disabled, Writes(Large)};
	Use(true, Kind);
	const TArray<uint8> Whole = Saved(Kind);
	ASSERT_TRUE(Read(Kind, Whole));
	ASSERT_EQ(Save->SavedActors.Num(), 1);
	const FQVLBytes HeldData = Save->SavedActors[0].SaveData.Data;
	for (const int32 FromEnd : {2, 40, 600})
	{
		TArray<uint8> Flipped = Whole;
		Flipped[Flipped.Num() - FromEnd] ^= 0x5A;
		ASSERT_TRUE(Put(Name, Flipped));
		Save->LoadedPluginVersion = "as it was";
		EXPECT_FALSE(Save->LoadSaveFile(DATA_Level, Name, nullptr, true)) << FromEnd;
		ASSERT_EQ(Save->SavedActors.Num(), 1) << FromEnd;
		EXPECT_EQ(Save->SavedActors[0].SaveData.Data, HeldData) << FromEnd;
		EXPECT_EQ(Save->SavedGameState.Data, Noise) << FromEnd;
		EXPECT_EQ(Save->LoadedPluginVersion, "as it was") << FromEnd;
	}
}
