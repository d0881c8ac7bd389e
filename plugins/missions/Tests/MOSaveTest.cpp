// Saving mission progress into save objects and slots, restoring it, and refusing damaged data whole.
#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Framework/PlatformFeaturesModule.h"
#include "Kismet/GameplayStatics.h"
#include "MOTestFixture.h"
#include "Testing/AllocationProbe.h"

#include <cstdio>
#include <fstream>

namespace
{
FString SlotPath(const FString& Slot)
{
	return FPaths::ProjectSavedDir() + "SaveGames/" + Slot + ".sav";
}
} // namespace

class FMissionSaveTest : public FMissionTest
{
protected:
	// Mid-mission: one repetition of three of A done, B completed and the join waiting, with script values set.
	UMission* StartCampaign()
	{
		Campaign = FMissionBuilder("M_Campaign")
		               .Graph("Root(act: A1) -> A:obj(GoalA x3, done: DA) -> Join -> Won:end(success)")
		               .Graph("Root -> B:obj(GoalB) -> Join")
		               .Companion("R")
		               .MissionVariable("Stage", true)
		               .MissionVariable("Scratch", false)
		               .ObjectiveVariable("Hits", true)
		               .CompanionVariable("Score", true)
		               .Build();
		Manager->StartMission(Campaign, "Run1");
		Manager->CompleteObjective("GoalA");
		Manager->CompleteObjective("GoalB");
		UMission* Copy = Manager->OngoingMissions[0];
		FMissionBuilder::SetVariable(Copy, "Stage", 7);
		FMissionBuilder::SetVariable(Copy, "Scratch", 9);
		FMissionBuilder::SetVariable(Node(Copy, "A"), "Hits", 4);
		FMissionBuilder::SetVariable(Copy->ReferencedMissionObject, "Score", 11);
		return Copy;
	}
	// A second manager in the same world, as a fresh game would have.
	UMOCallLogManager* FreshManager()
	{
		AActor* Other = World->SpawnActor(AActor::StaticClass());
		UMOCallLogManager* Fresh = NewObject<UMOCallLogManager>(Other, FName("Missions"));
		Fresh->RegisterComponent();
		Listener = UMOTraceListener::Bind(Fresh, Log);
		return Fresh;
	}
	UMission* Campaign = nullptr;
};

class FMissionRoundTripTest : public FMissionSaveTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FMissionRoundTripTest, MidMissionProgressComesBackWhole)
{
	const bool bThroughSlot = GetParam();
	StartCampaign();
	// A second copy of the same asset keeps its own progress.
	Manager->StartMission(Campaign, "Run2");
	const FString Before = UMOTraceListener::DumpMissions(Manager);
	UMOCallLogManager* Fresh = FreshManager();
	if (bThroughSlot)
	{
		Manager->SaveMissionsToSlot("Campaign", 0);
		ASSERT_TRUE(FPaths::FileExists(SlotPath("Campaign")));
		Fresh->LoadMissionsFromSlot("Campaign", 0);
	}
	else
		Fresh->LoadMissionsFromObject(Manager->GetSavegameMissionsObject());
	EXPECT_EQ(UMOTraceListener::DumpMissions(Fresh), Before);
	ASSERT_EQ(Fresh->OngoingMissions.Num(), 2);
	UMission* Copy = Fresh->OngoingMissions[0];
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy, "Stage"), 7);
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy, "Scratch"), 0);
	EXPECT_EQ(FMissionBuilder::GetVariable(Node(Copy, "A"), "Hits"), 4);
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy->ReferencedMissionObject, "Score"), 11);
	EXPECT_EQ(FMissionBuilder::GetVariable(Fresh->OngoingMissions[1], "Stage"), 0);

	// The objective registered under its asset's ID is found again, and its actions receive the mission.
	Take();
	UObjectiveAsset* GoalA = FMissionBuilder::Objective("GoalA");
	Fresh->CompleteObjectiveByAsset(GoalA);
	Fresh->CompleteObjectiveByAsset(GoalA);
	const std::vector<FString> Entries = Take();
	EXPECT_THAT(Entries, ::testing::Contains(FString("DA.ExecuteAction(PC, A, ObjectiveCompleted, M_Campaign:Run1)")));
	EXPECT_TRUE(Fresh->IsMissionCompleted(Campaign, "Run1"));
	EXPECT_TRUE(Fresh->IsMissionInProgress(Campaign, "Run2"));
}
INSTANTIATE_TEST_SUITE_P(Paths, FMissionRoundTripTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "ThroughASlot" : "ThroughASaveObject"; });

TEST_F(FMissionSaveTest, ACopyWithoutAnEntryIsRecoveredInItsTemplatesState)
{
	StartCampaign();
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Save->SaveData.MissionDatas.Reset();
	Save->SaveData.MissionNames.Reset();
	Take();
	Manager->LoadMissionsFromObject(Save);
	EXPECT_THAT(Take(), ElementsAre("R.MissionStarted(PC, true)", "R.Construct(Manager, M_Campaign:Run1)",
	                                "OnMissionRecovered(M_Campaign:Run1)",
	                                "OnMissionsChanged([M_Campaign:Run1], [], [])"));
	UMission* Copy = Manager->OngoingMissions[0];
	EXPECT_EQ(Copy->MissionState, EMissionState::None);
	EXPECT_TRUE(Copy->NodesHistory.IsEmpty());
	EXPECT_TRUE(Copy->RegisteredObjectives.IsEmpty());
	EXPECT_FALSE(Node(Copy, "Root")->bNodeIsActive);
}

TEST_F(FMissionSaveTest, HostileSlotNamesAreRefusedAndNothingOutsideTheSaveFolderChanges)
{
	StartCampaign();
	const FFolderSnapshot Before = Engine.GetProjectFolder().Snapshot({"Saved/SaveGames/"});
	const FString Hostile[] = {"", "/abs", "..", "a/../../x", FString(std::string("a\0b", 3))};
	for (const FString& Slot : Hostile)
	{
		FLogCapture Errors;
		Manager->SaveMissionsToSlot(Slot, 0);
		EXPECT_TRUE(Errors.Contains("could not be saved")) << *Slot;
		const FString Dump = UMOTraceListener::DumpMissions(Manager);
		Manager->Calls.Reset();
		Manager->LoadMissionsFromSlot(Slot, 0);
		EXPECT_TRUE(Errors.Contains("could not be loaded")) << *Slot;
		EXPECT_EQ(UMOTraceListener::DumpMissions(Manager), Dump);
		EXPECT_TRUE(Manager->Calls.IsEmpty());
	}
	EXPECT_EQ(Engine.GetProjectFolder().Snapshot({"Saved/SaveGames/"}), Before);
	Manager->SaveMissionsToSlot("a/b", 0);
	EXPECT_TRUE(FPaths::FileExists(SlotPath("a/b")));
	UMOCallLogManager* Fresh = FreshManager();
	Fresh->LoadMissionsFromSlot("a/b", 0);
	EXPECT_EQ(UMOTraceListener::DumpMissions(Fresh), UMOTraceListener::DumpMissions(Manager));
}

// Damaged data: every load must log an error, send no recovery, and leave the lists, every node and the event log
// as they were, without any large allocation.
class FMissionDamageTest : public FMissionSaveTest
{
protected:
	void SetUp() override
	{
		FMissionSaveTest::SetUp();
		StartCampaign();
		Good = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
		Good->AddToRoot();
		Take();
	}
	void TearDown() override
	{
		Good->RemoveFromRoot();
		FMissionSaveTest::TearDown();
	}
	void ExpectRefused(const std::function<void()>& Load, const FString& What)
	{
		const FString Before = UMOTraceListener::DumpMissions(Manager);
		const TArray<UMission*> Ongoing = Manager->OngoingMissions;
		Manager->Calls.Reset();
		FLogCapture Capture;
		size_t Largest = 0;
		{
			FAllocationProbe Probe;
			Load();
			Largest = Probe.LargestAllocation();
		}
		bool bError = false;
		for (const FLogLine& Line : Capture.GetLines())
			bError |= Line.Verbosity == ELogVerbosity::Error && Line.Category == "LogMissionObjectives";
		EXPECT_TRUE(bError) << *What;
		EXPECT_TRUE(Manager->Calls.IsEmpty()) << *What;
		EXPECT_EQ(UMOTraceListener::DumpMissions(Manager), Before) << *What;
		EXPECT_EQ(Manager->OngoingMissions, Ongoing) << *What;
		EXPECT_TRUE(Log->Entries.IsEmpty()) << *What;
		EXPECT_LE(Largest, size_t(1) << 20) << *What;
	}
	// Every inner byte array of the save, as a setter on a copy of its data.
	struct FInner
	{
		FString Name;
		std::function<TArray<uint8>&(FMissionSavegameData&)> Get;
		bool bMayBeEmpty = false;
	};
	TArray<FInner> InnerArrays() const
	{
		TArray<FInner> Out;
		const FMissionData& Entry = Good->SaveData.MissionDatas[0];
		Out.Add({"MissionData", [](FMissionSavegameData& D) -> TArray<uint8>& { return D.MissionDatas[0].MissionData; }});
		Out.Add({"ReferencedMissionObjectData",
		         [](FMissionSavegameData& D) -> TArray<uint8>& { return D.MissionDatas[0].ReferencedMissionObjectData; },
		         true});
		for (int32 J = 0; J < Entry.SavedNodeDatas.Num(); ++J)
			if (Entry.SavedNodeNames.Find(Entry.SavedNodeNames[J]) == J)
				Out.Add({"node " + Entry.SavedNodeNames[J].ToString(),
				         [J](FMissionSavegameData& D) -> TArray<uint8>& { return D.MissionDatas[0].SavedNodeDatas[J].NodeData; }});
		return Out;
	}
	UMissionSaveGame* WithData(const FMissionSavegameData& Data)
	{
		UMissionSaveGame* Save = NewObject<UMissionSaveGame>(GetTransientPackage());
		Save->SaveData = Data;
		return Save;
	}
	UMissionSaveGame* Good = nullptr;
};

TEST_F(FMissionDamageTest, EveryTruncationOfTheSlotFileIsRefused)
{
	Manager->SaveMissionsToSlot("Damaged", 0);
	TArray<uint8> Bytes;
	ASSERT_TRUE(FFileHelper::LoadFileToArray(Bytes, SlotPath("Damaged")));
	for (int32 Length = 0; Length < Bytes.Num(); ++Length)
	{
		TArray<uint8> Cut(Bytes.begin(), Bytes.begin() + Length);
		// Written plainly into a new file: the store's writes, and replacing a file's contents, wait for the disk.
		std::remove(*SlotPath("Damaged"));
		std::ofstream(*SlotPath("Damaged"), std::ios::binary)
		    .write(reinterpret_cast<const char*>(Cut.GetData()), Cut.Num());
		ExpectRefused([&] { Manager->LoadMissionsFromSlot("Damaged", 0); }, FString::Printf("length %d", Length));
	}
}

TEST_F(FMissionDamageTest, EveryTruncationOfAnInnerByteArrayIsRefusedInASaveObjectAndInsideAnIntactSlot)
{
	// The same slot bytes, kept in memory.
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	for (const FInner& Inner : InnerArrays())
	{
		FMissionSavegameData Data = Good->SaveData;
		const int32 Full = Inner.Get(Data).Num();
		for (int32 Length = Inner.bMayBeEmpty ? 1 : 0; Length < Full; ++Length)
		{
			FMissionSavegameData Cut = Good->SaveData;
			Inner.Get(Cut).SetNum(Length);
			const FString What = FString::Printf("%s at %d of %d", *Inner.Name, Length, Full);
			ExpectRefused([&] { Manager->LoadMissionsFromObject(WithData(Cut)); }, What + " (object)");
			ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(WithData(Cut), "Inner", 0));
			ExpectRefused([&] { Manager->LoadMissionsFromSlot("Inner", 0); }, What + " (slot)");
		}
	}
}

TEST_F(FMissionDamageTest, BytesAfterTheEndOfAnInnerStreamAreRefused)
{
	for (const FInner& Inner : InnerArrays())
	{
		FMissionSavegameData Data = Good->SaveData;
		Inner.Get(Data).Add(0);
		ExpectRefused([&] { Manager->LoadMissionsFromObject(WithData(Data)); }, Inner.Name);
	}
}

TEST_F(FMissionDamageTest, ASlotOfAnotherSaveClassIsRefused)
{
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(NewObject<USaveGame>(GetTransientPackage()), "Other", 0));
	ExpectRefused([&] { Manager->LoadMissionsFromSlot("Other", 0); }, "another class");
	ExpectRefused([&] { Manager->LoadMissionsFromSlot("Missing", 0); }, "a missing slot");
}

TEST_F(FMissionDamageTest, ADamagedRecoveryOnAClientIsRefusedToo)
{
	FMissionSavegameData Data = Good->SaveData;
	Data.MissionDatas[0].MissionData.SetNum(3);
	Owner->SetRole(ROLE_SimulatedProxy);
	// As the owning client receives it.
	ExpectRefused([&] { Manager->ClientRecovery_Implementation(Data); }, "client recovery");
	Manager->Calls.Reset();
}
