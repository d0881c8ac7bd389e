// Save-game slots: an object written with its header and read back as a new object, and every way a slot's data
// can be unusable giving null.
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

class UTestSaveGame : public USaveGame
{
	DECLARE_CLASS(UTestSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UTestSaveGame>& B)
	{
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
IMPLEMENT_CLASS(UTestSaveGame, FrameworkTests)

class UAbstractTestSaveGame : public USaveGame
{
	DECLARE_CLASS(UAbstractTestSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UAbstractTestSaveGame>& B) { B.ClassFlags(CLASS_Abstract); }
};
IMPLEMENT_CLASS(UAbstractTestSaveGame, FrameworkTests)

namespace
{
class FSaveGameSlotTest : public ::testing::Test
{
protected:
	UTestSaveGame* MakeSave()
	{
		UTestSaveGame* Save = Cast<UTestSaveGame>(UGameplayStatics::CreateSaveGameObject(UTestSaveGame::StaticClass()));
		Save->Score = 1234;
		Save->PlayerName = "Ana";
		Save->Level = "Docks_2";
		Save->Visited = {3, 1, 4};
		Save->Position = FVector(1.5, -2, 300);
		Save->Reference = UGameplayStatics::StaticClass();
		Save->Scratch = 99;
		return Save;
	}
	ISaveGameSystem& Store() { return *IPlatformFeaturesModule::Get().GetSaveGameSystem(); }
	TArray<uint8> StoredBytes(const FString& Slot)
	{
		TArray<uint8> Bytes;
		EXPECT_TRUE(Store().LoadGame(false, Slot, 0, Bytes));
		return Bytes;
	}
	// A slot whose header names ClassPath with the given package version and an empty body.
	void WriteHeaderOnly(const FString& Slot, const FString& ClassPath,
	                     FPackageFileVersion Version = FPackageFileVersion::Current())
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes, true);
		int32 Tag = 0x53415647;
		FEngineVersion EngineVersion = FEngineVersion::Current();
		TArray<FCustomVersion> NoVersions;
		FString Path = ClassPath;
		Writer << Tag << Version << EngineVersion << NoVersions << Path;
		FObjectAndNameAsStringProxyArchive Body(Writer, false);
		FName Terminator;
		Body << Terminator;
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
	ASSERT_TRUE(FFileHelper::LoadFileToArray(File, FPaths::ProjectSavedDir() + "SaveGames/Slot1.sav"));
	ASSERT_GE(File.Num(), 4);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(File.GetData()), 4), "GVAS");

	USaveGame* Loaded = UGameplayStatics::LoadGameFromSlot("Slot1", 0);
	ASSERT_NE(Loaded, nullptr);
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

TEST_F(FSaveGameSlotTest, StoreFailuresAreReported)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	FConsoleSaveGameSystemFake& Fake = IPlatformFeaturesModule::Get().GetConsoleSaveGameFake();
	UTestSaveGame* Save = MakeSave();
	Fake.FailNextCalls(ESaveGameCall::SaveGame);
	EXPECT_FALSE(UGameplayStatics::SaveGameToSlot(Save, "Slot", 0));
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
	TArray<uint8> WrongMagic = StoredBytes("Good");
	WrongMagic[0] = 'X';
	ASSERT_TRUE(Store().SaveGame(false, "WrongMagic", 0, WrongMagic));
	FPackageFileVersion Newer = FPackageFileVersion::Current();
	++Newer.FileVersionUE5;
	// The helper's own header is readable, so the cases below fail only for what they change.
	WriteHeaderOnly("Valid", UTestSaveGame::StaticClass()->GetPathName());
	WriteHeaderOnly("Unknown", "/Script/FrameworkTests.NoSuchSaveGame");
	WriteHeaderOnly("NotASaveGame", UGameplayStatics::StaticClass()->GetPathName());
	WriteHeaderOnly("Abstract", UAbstractTestSaveGame::StaticClass()->GetPathName());
	WriteHeaderOnly("NoClass", "");
	WriteHeaderOnly("NewerEngine", UTestSaveGame::StaticClass()->GetPathName(), Newer);
	ASSERT_NE(UGameplayStatics::LoadGameFromSlot("Valid", 0), nullptr);

	FLogCapture Capture;
	for (const char* Slot : {"Missing", "WrongMagic", "Unknown", "NotASaveGame", "Abstract", "NoClass", "NewerEngine"})
		EXPECT_EQ(UGameplayStatics::LoadGameFromSlot(Slot, 0), nullptr) << Slot;
}

TEST_F(FSaveGameSlotTest, TruncationAtEveryOffsetGivesNull)
{
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(MakeSave(), "Full", 0));
	const TArray<uint8> Full = StoredBytes("Full");
	FLogCapture Capture;
	for (int32 Length = 0; Length < Full.Num(); ++Length)
	{
		TArray<uint8> Cut(Full.begin(), Full.begin() + Length);
		ASSERT_TRUE(Store().SaveGame(false, "Cut", 0, Cut));
		EXPECT_EQ(UGameplayStatics::LoadGameFromSlot("Cut", 0), nullptr) << "cut at " << Length;
	}
	EXPECT_NE(UGameplayStatics::LoadGameFromSlot("Full", 0), nullptr);
}
} // namespace
