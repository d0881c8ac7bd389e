// Save-game slots: an object written with its header and read back as a new object, and every way a slot's data
// can be unusable giving null.
#include "Core/CustomVersion.h"
#include "Core/FileHelper.h"
#include "Core/Log.h"
#include "Core/MemoryWriter.h"
#include "Core/Paths.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/SaveGame.h"
#include "Kismet/GameplayStatics.h"
#include "Math/Vector.h"
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "Testing/TestEngine.h"
#include "UObject/CoreStructs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Holds one member for each kind of value the slot tests follow through a save.
// UAbstractTestSaveGame below is a second save class that exists only to be named in a header.
class UTestSaveGame : public USaveGame
{
	DECLARE_CLASS(UTestSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UTestSaveGame>& B)
	{
		// The hand-built file in SlotFileIsTheEngineSaveGameFile expects its tags in this order,
		// so adding, removing or moving a persistent property here means changing that expectation
		// too.
		B.Property("Score", &UTestSaveGame::Score);
		B.Property("PlayerName", &UTestSaveGame::PlayerName, CPF_SaveGame);
		B.Property("Level", &UTestSaveGame::Level);
		B.Property("Visited", &UTestSaveGame::Visited);
		B.Property("Position", &UTestSaveGame::Position);
		B.Property("Reference", &UTestSaveGame::Reference);
		B.Property("Scratch", &UTestSaveGame::Scratch, CPF_Transient);
	}
	int32 Score = 0;
	FString PlayerName;
	FName Level;
	TArray<int32> Visited;
	FVector Position;
	UObject* Reference = nullptr;
	int32 Scratch = 0;
};
// The module name and the class name without its U form the path
// /Script/FrameworkTests.TestSaveGame, which the hand-built files spell out as text.
IMPLEMENT_CLASS(UTestSaveGame, FrameworkTests)

class UAbstractTestSaveGame : public USaveGame
{
	// The abstract flag is what the "Abstract" slot tests: the class exists and is a save game,
	// yet no object of it can be made.
	DECLARE_CLASS(UAbstractTestSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UAbstractTestSaveGame>& B) { B.ClassFlags(CLASS_Abstract); }
};
IMPLEMENT_CLASS(UAbstractTestSaveGame, FrameworkTests)

namespace
{
// Little-endian pieces of a hand-built expectation.
struct FBytes
{
	TArray<uint8> B;
	// The argument's type sets the width: Put(1.5) appends eight bytes and Put(1.5f) four. Bytes
	// are copied in the machine's own order, so the result is little-endian only on a
	// little-endian machine.
	template <typename T>
	FBytes& Put(T V)
	{
		uint8 Raw[sizeof(T)];
		std::memcpy(Raw, &V, sizeof(T));
		B.Append(Raw, int32(sizeof(T)));
		return *this;
	}
	FBytes& I32(int32 V) { return Put(V); }
	FBytes& Str(const std::string& S)
	{
		// An empty string is a zero length and nothing more, without a terminator.
		if (S.empty())
			return I32(0);
		// The length counts the closing zero: "Ana" becomes 4, the three letters and a 0 byte,
		// eight bytes in all.
		I32(int32(S.size() + 1));
		B.Append(reinterpret_cast<const uint8*>(S.data()), int32(S.size()));
		return Put(uint8(0));
	}
	FBytes& Add(const FBytes& Other)
	{
		B.Append(Other.B);
		return *this;
	}
	// Name, type, size, index, the type's names, no property guid, the value.
	FBytes& Tag(const char* Name, const char* Type, const FBytes& Value, const FBytes& TypeNames = {})
	{
		// The size covers the value alone. For Visited that is 16 bytes, a count and three
		// elements, while the inner name IntProperty arrives through TypeNames and is not counted.
		Str(Name).Str(Type).I32(Value.B.Num()).I32(0).Add(TypeNames).Put(uint8(0));
		return Add(Value);
	}
};

class FSaveGameSlotTest : public ::testing::Test
{
protected:
	UTestSaveGame* MakeSave()
	{
		// The values below differ from the member initialisers, so a property lost on the way
		// shows up in a comparison. Scratch gets 99 for the opposite check, that it comes back as
		// 0.
		UTestSaveGame* Save = Cast<UTestSaveGame>(UGameplayStatics::CreateSaveGameObject(UTestSaveGame::StaticClass()));
		Save->Score = 1234;
		Save->PlayerName = "Ana";
		Save->Level = "Docks_2";
		Save->Visited = {3, 1, 4};
		// These components are exact in binary, so the tests can compare them without a tolerance.
		Save->Position = FVector(1.5, -2, 300);
		// A class object has a fixed path, so the reference can be stored as text and found again
		// on load.
		Save->Reference = UGameplayStatics::StaticClass();
		Save->Scratch = 99;
		return Save;
	}
	// Asks the module each time instead of keeping a pointer, so it follows a test that switches
	// the backend.
	ISaveGameSystem& Store() { return *IPlatformFeaturesModule::Get().GetSaveGameSystem(); }
	TArray<uint8> StoredBytes(const FString& Slot)
	{
		TArray<uint8> Bytes;
		// An EXPECT is used because gtest's ASSERT macros need a function that returns void. After
		// a failed load the caller gets whatever Bytes then holds.
		EXPECT_TRUE(Store().LoadGame(false, Slot, 0, Bytes));
		return Bytes;
	}
	// A slot whose header names ClassPath with the given file and package versions and an empty body.
	void WriteHeaderOnly(const FString& Slot, const FString& ClassPath,
	                     FPackageFileVersion Version = FPackageFileVersion::Current(), int32 FileVersion = 3)
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, true);
		// The lowest byte goes out first on a little-endian machine, giving the letters GVAS that
		// the other tests look for.
		int32 Tag = 0x53415647;
		FEngineVersion EngineVersion = FEngineVersion::Current();
		int32 VersionFormat = 3;
		TArray<FCustomVersion> NoVersions;
		// The archive operator takes a non-const reference, so the const path needs a copy.
		FString Path = ClassPath;
		Writer << Tag << FileVersion << Version.FileVersionUE4;
		// Files below version 3 have no UE5 package version, and writing one would shift every
		// field after it.
		if (FileVersion >= 3)
			Writer << Version.FileVersionUE5;
		Writer << EngineVersion << VersionFormat << NoVersions << Path;
		// The proxy writes names as strings, so the default name below goes out as the text "None"
		// that ends the property list, followed by a zero int32.
		FObjectAndNameAsStringProxyArchive Body(Writer, false);
		FName Terminator;
		int32 NoGuid = 0;
		Body << Terminator << NoGuid;
		// A failed ASSERT here leaves only this helper, and the calling test goes on.
		ASSERT_TRUE(Store().SaveGame(false, Slot, 0, Bytes));
	}

	FTestEngine Engine;
};

TEST_F(FSaveGameSlotTest, RoundTripMakesANewObjectWithThePersistentProperties)
{
	UTestSaveGame* Save = MakeSave();
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(Save, "Slot1", 0));
	// The desktop store's file, starting with the magic.
	TArray<uint8> File;
	// No backend is chosen in this test, so it depends on the desktop store being the one in use.
	ASSERT_TRUE(FFileHelper::LoadFileToArray(File, FPaths::ProjectSavedDir() + "SaveGames/Slot1.sav"));
	// Guards the read of four raw bytes below.
	ASSERT_GE(File.Num(), 4);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(File.GetData()), 4), "GVAS");

	USaveGame* Loaded = UGameplayStatics::LoadGameFromSlot("Slot1", 0);
	ASSERT_NE(Loaded, nullptr);
	// Loading must build a new object; handing back the saved one would make the value checks
	// below meaningless.
	EXPECT_NE(Loaded, Save);
	UTestSaveGame* Typed = Cast<UTestSaveGame>(Loaded);
	ASSERT_NE(Typed, nullptr);
	EXPECT_EQ(Typed->Score, 1234); // not flagged for save games, still written
	EXPECT_EQ(Typed->PlayerName, "Ana");
	EXPECT_EQ(Typed->Level, FName("Docks_2"));
	EXPECT_EQ(Typed->Visited, (TArray<int32>{3, 1, 4}));
	EXPECT_EQ(Typed->Position, FVector(1.5, -2, 300));
	EXPECT_EQ(Typed->Reference, UGameplayStatics::StaticClass());
	EXPECT_EQ(Typed->Scratch, 0); // transient: left out of persistent data

	// Saving again replaces the slot, names with folders included.
	Save->Score = 5;
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(Save, "Slot1", 0));
	EXPECT_EQ(Cast<UTestSaveGame>(UGameplayStatics::LoadGameFromSlot("Slot1", 0))->Score, 5);
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(Save, "Profiles/Ana", 0));
	EXPECT_NE(UGameplayStatics::LoadGameFromSlot("Profiles/Ana", 0), nullptr);
	EXPECT_FALSE(UGameplayStatics::SaveGameToSlot(nullptr, "Slot1", 0));
}

TEST_F(FSaveGameSlotTest, SlotFileIsTheEngineSaveGameFile)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(MakeSave(), "Golden", 0));

	FBytes Expected;
	Expected.B.Append(reinterpret_cast<const uint8*>("GVAS"), 4);
	// The header has the same field order as in WriteHeaderOnly: the file version, the UE4 and UE5
	// package versions, then the engine version as three 16-bit numbers, a 32-bit number and a
	// string.
	Expected.I32(3).I32(522).I32(1009);
	Expected.Put(uint16(5)).Put(uint16(3)).Put(uint16(2)).Put(uint32(29314046)).Str("++Dormik+StandIn");
	// The custom versions are read from the registry, so registering another one does not break
	// the expectation. Each takes a four-part key and a version number.
	const TArray<FCustomVersion> Versions = FCustomVersionRegistry::GetAll();
	Expected.I32(3).I32(Versions.Num());
	for (const FCustomVersion& V : Versions)
		Expected.Put(V.Key.A).Put(V.Key.B).Put(V.Key.C).Put(V.Key.D).I32(V.Version);
	Expected.Str("/Script/FrameworkTests.TestSaveGame");
	Expected.Tag("Score", "IntProperty", FBytes().I32(1234));
	Expected.Tag("PlayerName", "StrProperty", FBytes().Str("Ana"));
	Expected.Tag("Level", "NameProperty", FBytes().Str("Docks_2"));
	Expected.Tag("Visited", "ArrayProperty", FBytes().I32(3).I32(3).I32(1).I32(4), FBytes().Str("IntProperty"));
	// The struct's name is followed by a guid, here four zero words.
	FBytes StructNames = FBytes().Str("Vector").I32(0).I32(0).I32(0).I32(0);
	Expected.Tag("Position", "StructProperty", FBytes().Put(1.5).Put(-2.0).Put(300.0), StructNames);
	Expected.Tag("Reference", "ObjectProperty", FBytes().Str("/Script/Engine.GameplayStatics"));
	Expected.Str("None").I32(0);
	EXPECT_EQ(StoredBytes("Golden"), Expected.B);

	// The memory forms are the same bytes.
	TArray<uint8> Memory;
	ASSERT_TRUE(UGameplayStatics::SaveGameToMemory(MakeSave(), Memory));
	EXPECT_EQ(Memory, Expected.B);
	UTestSaveGame* Back = Cast<UTestSaveGame>(UGameplayStatics::LoadGameFromMemory(Memory));
	ASSERT_NE(Back, nullptr);
	EXPECT_EQ(Back->Position, FVector(1.5, -2, 300));
	EXPECT_FALSE(UGameplayStatics::SaveGameToMemory(nullptr, Memory));
	EXPECT_EQ(UGameplayStatics::LoadGameFromMemory({}), nullptr);
}

TEST_F(FSaveGameSlotTest, StoreFailuresAreReported)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	FConsoleSaveGameSystemFake& Fake = IPlatformFeaturesModule::Get().GetConsoleSaveGameFake();
	UTestSaveGame* Save = MakeSave();
	// One call fails and the next goes through, as the repeated save and the repeated load below
	// show.
	Fake.FailNextCalls(ESaveGameCall::SaveGame);
	EXPECT_FALSE(UGameplayStatics::SaveGameToSlot(Save, "Slot", 0));
	// A failed save must not leave a slot behind.
	EXPECT_FALSE(Store().DoesSaveGameExist("Slot", 0));
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(Save, "Slot", 0));
	Fake.FailNextCalls(ESaveGameCall::LoadGame);
	EXPECT_EQ(UGameplayStatics::LoadGameFromSlot("Slot", 0), nullptr);
	EXPECT_NE(UGameplayStatics::LoadGameFromSlot("Slot", 0), nullptr);
}

TEST_F(FSaveGameSlotTest, UnusableSlotsGiveNull)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(MakeSave(), "Good", 0));
	// Starting from a file that loads and changing one byte leaves the magic as the sole reason
	// for failure.
	TArray<uint8> WrongMagic = StoredBytes("Good");
	WrongMagic[0] = 'X';
	ASSERT_TRUE(Store().SaveGame(false, "WrongMagic", 0, WrongMagic));
	FPackageFileVersion Newer = FPackageFileVersion::Current();
	// One above the current version is enough: 1009 becomes 1010.
	++Newer.FileVersionUE5;
	// The helper's own header is readable, so the cases below fail only for what they change.
	WriteHeaderOnly("Valid", UTestSaveGame::StaticClass()->GetPathName());
	WriteHeaderOnly("Unknown", "/Script/FrameworkTests.NoSuchSaveGame");
	WriteHeaderOnly("NotASaveGame", UGameplayStatics::StaticClass()->GetPathName());
	WriteHeaderOnly("Abstract", UAbstractTestSaveGame::StaticClass()->GetPathName());
	WriteHeaderOnly("NoClass", "");
	WriteHeaderOnly("NewerEngine", UTestSaveGame::StaticClass()->GetPathName(), Newer);
	// Versions 2 and 3 load in these tests, so 1 and 4 are the nearest values on either side.
	WriteHeaderOnly("Version1", UTestSaveGame::StaticClass()->GetPathName(), FPackageFileVersion::Current(), 1);
	WriteHeaderOnly("Version4", UTestSaveGame::StaticClass()->GetPathName(), FPackageFileVersion::Current(), 4);
	ASSERT_NE(UGameplayStatics::LoadGameFromSlot("Valid", 0), nullptr);

	FLogCapture Capture;
	// "Missing" is never written, so it covers a slot that does not exist.
	for (const char* Slot : {"Missing", "WrongMagic", "Unknown", "NotASaveGame", "Abstract", "NoClass", "NewerEngine",
	                         "Version1", "Version4"})
		EXPECT_EQ(UGameplayStatics::LoadGameFromSlot(Slot, 0), nullptr) << Slot;
}

// A file of version 2 has no UE5 package version: its body is read with 32-bit vectors.
TEST_F(FSaveGameSlotTest, VersionTwoFilesReadWithSingleFloatVectors)
{
	FBytes File;
	File.B.Append(reinterpret_cast<const uint8*>("GVAS"), 4);
	// The UE4 package version is followed directly by the engine version; nothing stands for UE5.
	File.I32(2).I32(522);
	File.Put(uint16(4)).Put(uint16(27)).Put(uint16(0)).Put(uint32(7)).Str("Old");
	File.I32(3).I32(0).Str("/Script/FrameworkTests.TestSaveGame");
	File.Tag("Score", "IntProperty", FBytes().I32(8));
	// The f suffixes matter: the value is 12 bytes here, against 24 for the doubles of the current
	// format.
	File.Tag("Position", "StructProperty", FBytes().Put(1.5f).Put(-2.0f).Put(3.0f),
	         FBytes().Str("Vector").I32(0).I32(0).I32(0).I32(0));
	File.Str("None").I32(0);
	UTestSaveGame* Loaded = Cast<UTestSaveGame>(UGameplayStatics::LoadGameFromMemory(File.B));
	ASSERT_NE(Loaded, nullptr);
	EXPECT_EQ(Loaded->Score, 8);
	EXPECT_EQ(Loaded->Position, FVector(1.5, -2, 3));
}

TEST_F(FSaveGameSlotTest, TruncationAtEveryOffsetGivesNull)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(MakeSave(), "Full", 0));
	const TArray<uint8> Full = StoredBytes("Full");
	FLogCapture Capture;
	// The longest cut lacks just the last byte of the closing int32, so even a file with its whole
	// property list must be refused.
	for (int32 Length = 0; Length < Full.Num(); ++Length)
	{
		TArray<uint8> Cut(Full.begin(), Full.begin() + Length);
		ASSERT_TRUE(Store().SaveGame(false, "Cut", 0, Cut));
		EXPECT_EQ(UGameplayStatics::LoadGameFromSlot("Cut", 0), nullptr) << "cut at " << Length;
	}
	// The uncut bytes still load, so the failures above come from the cuts.
	EXPECT_NE(UGameplayStatics::LoadGameFromSlot("Full", 0), nullptr);
}
} // namespace
