#include "Core/MemoryWriter.h"
#include "QVLSaveGameArchive.h"
#include "QVLTestFixture.h"
#include "QVLTestTypes.h"

#include <cstring>

IMPLEMENT_CLASS(UQVLTestSaveable, QuorvelTests)

namespace
{
class FObjectBytesTest : public FQVLTest
{
protected:
	bool EndsWithMarker(const TArray<uint8>& Bytes)
	{
		return Bytes.Num() >= 8 &&
		       std::memcmp(Bytes.GetData() + Bytes.Num() - 8, UQVLObject::ActorVersionMarker, 8) == 0;
	}
};
} // namespace

TEST_F(FObjectBytesTest, OnlySaveGamePropertiesDefaultsIncluded)
{
	StartGame();
	UQVLTestSaveable* Source = NewObject<UQVLTestSaveable>(Save);
	Source->NotSaved = 9;
	TArray<uint8> Bytes;
	Save->SerializeObjectToBytes(Source, Bytes);

	UQVLTestSaveable* Target = NewObject<UQVLTestSaveable>(Save);
	Target->Saved = 77; // the default 5 is written, so it comes back over this
	Target->NotSaved = 3;
	Save->DeserializeObjectFromBytes(Target, Bytes);
	EXPECT_EQ(Target->Saved, 5);
	EXPECT_EQ(Target->NotSaved, 3);
}

TEST_F(FObjectBytesTest, VersionMarker)
{
	StartGame();
	UQVLTestSaveable* Object = NewObject<UQVLTestSaveable>(Save);
	struct FCase
	{
		bool bCheck;
		EMultiLevelSaveMethod Multi;
		bool bMarker;
	};
	const FCase Cases[] = {{false, ML_Disabled, false}, {false, ML_Full, false}, {true, ML_Disabled, false},
	                       {true, ML_Normal, true},     {true, ML_Stream, true}, {true, ML_Full, true}};
	for (const FCase& C : Cases)
	{
		Settings()->bMigratedSaveActorVersionCheck = C.bCheck;
		Settings()->MultiLevelSaving = C.Multi;
		TArray<uint8> Bytes;
		Save->SerializeObjectToBytes(Object, Bytes);
		EXPECT_EQ(EndsWithMarker(Bytes), C.bMarker) << C.bCheck << " " << int(C.Multi);
		EXPECT_EQ(Save->UsesActorVersionMarker(nullptr), C.bMarker);
	}
}

TEST_F(FObjectBytesTest, BytesWithoutTheMarkerAreReadWithTheMigratedVersion)
{
	StartGame();
	Settings()->MultiLevelSaving = ML_Normal;
	Settings()->MigratedSaveEngineVersion = EN_UE40; // 32-bit vectors
	UQVLTestSaveable* Source = NewObject<UQVLTestSaveable>(Save);
	Source->Where = FVector(1.5, -2.25, 3.0);
	Source->Saved = 11;

	// Written by this build with the marker: read with the file's version, exactly.
	Settings()->bMigratedSaveActorVersionCheck = true;
	TArray<uint8> Marked;
	Save->SerializeObjectToBytes(Source, Marked);
	UQVLTestSaveable* Target = NewObject<UQVLTestSaveable>(Save);
	Save->DeserializeObjectFromBytes(Target, Marked);
	EXPECT_EQ(Target->Where, Source->Where);
	EXPECT_EQ(Target->Saved, 11);

	// An older writer's bytes (no marker) are taken as 32-bit data.
	TArray<uint8> Old;
	{
		FMemoryWriter Writer(Old, true);
		Writer.SetUEVer(FPackageFileVersion{555, 555});
		FQVLSaveGameArchive Ar(Writer);
		Source->Serialize(Ar);
	}
	UQVLTestSaveable* FromOld = NewObject<UQVLTestSaveable>(Save);
	Save->DeserializeObjectFromBytes(FromOld, Old);
	EXPECT_EQ(FromOld->Where, Source->Where);
	EXPECT_EQ(FromOld->Saved, 11);
	for (int32 Length = 0; Length < 8; ++Length)
	{
		TArray<uint8> Short(Marked.begin(), Marked.begin() + Length);
		Save->DeserializeObjectFromBytes(NewObject<UQVLTestSaveable>(Save), Short); // no crash
		// Readers are reused from object to object: nothing of the damaged read carries over to the next.
		UQVLTestSaveable* After = NewObject<UQVLTestSaveable>(Save);
		Save->DeserializeObjectFromBytes(After, Marked);
		EXPECT_EQ(After->Where, Source->Where) << Length;
		EXPECT_EQ(After->Saved, 11) << Length;
	}

	// With the setting off the marker is not looked for: its 8 bytes stay unread.
	Settings()->bMigratedSaveActorVersionCheck = false;
	UQVLTestSaveable* Ignoring = NewObject<UQVLTestSaveable>(Save);
	Save->DeserializeObjectFromBytes(Ignoring, Marked);
	EXPECT_EQ(Ignoring->Where, Source->Where);
}

TEST_F(FObjectBytesTest, ConsoleSlotInfoFileGoldenBytes)
{
	UseConsole();
	StartGame();
	// A slot-information object with its class defaults: the tagged body is only the closing "None" and the
	// object's guid flag.
	UQVLInfoSaveGame* Info = NewObject<UQVLInfoSaveGame>(Save);
	ASSERT_TRUE(Save->SaveObjectToFile("MySaveGame_Slot", Info));
	TArray<uint8> Expected = {'G', 'V', 'A', 'S', 0x0A, 0x02, 0,    0,    0xF1, 0x03, 0, 0, 5,
	                          0,   3,   0,   2,   0,    0xFE, 0x4B, 0xBF, 0x01, 17,   0, 0, 0};
	for (const char C : FString("++Dormik+StandIn"))
		Expected.Add(uint8(C));
	Expected.Add(0);
	const uint8 Body[] = {13, 0, 0, 0, 5, 0, 0, 0, 'N', 'o', 'n', 'e', 0, 0, 0, 0, 0};
	Expected.Append(Body, int32(sizeof(Body)));
	const uint8 Trailer[] = {8, 0,   0,   0,   'Q', 'V', 'L', '_', '1', '7', '0', 0,   14,  0,   0,
	                         0, 'S', 'A', 'V', 'E', 'G', 'A', 'M', 'E', '_', '1', '0', '0', '0', 0};
	Expected.Append(Trailer, int32(sizeof(Trailer)));
	EXPECT_EQ(Stored("MySaveGame_Slot"), Expected);

	// Every persistent property is stored, not only save-game ones, and read back.
	Info->SlotInfo.Name = "Slot A";
	Info->SlotInfo.Level = "MyMap";
	Info->SlotInfo.Players = {"Ann", "Bob"};
	Info->SlotInfo.TimeStamp = FDateTime(2024, 5, 17, 10, 30, 0);
	ASSERT_TRUE(Save->SaveObjectToFile("MySaveGame_Slot", Info));
	UQVLInfoSaveGame* Back = Save->LoadSlotInfoObject("MySaveGame_Slot", "/Script/Quorvel.QVLInfoSaveGame");
	ASSERT_NE(Back, nullptr);
	EXPECT_EQ(Back->SlotInfo.Name.Str(), "Slot A");
	EXPECT_EQ(Back->SlotInfo.Level, FName("MyMap"));
	EXPECT_EQ(Back->SlotInfo.Players, (TArray<FString>{"Ann", "Bob"}));
	EXPECT_EQ(Back->SlotInfo.TimeStamp, FDateTime(2024, 5, 17, 10, 30, 0));
}
