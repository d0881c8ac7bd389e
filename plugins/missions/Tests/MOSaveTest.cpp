// Saving mission progress into save objects and slots, restoring it, and refusing damaged data whole.
#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Framework/PlatformFeaturesModule.h"
#include "Kismet/GameplayStatics.h"
#include "MOTestFixture.h"
#include "Testing/AllocationProbe.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace
{
// A slash in the slot name becomes a folder: "a/b" ends as SaveGames/a/b.sav.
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
		// The flag on each variable decides whether it is saved: Stage, Hits and Score are,
		// Scratch is not.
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
		// The values go onto the running copy and its nodes, not onto the template, so a run
		// started later from the same asset begins with its own defaults.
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
		// From here on the fresh manager's events reach the same Log that Take() empties, so a
		// test can check them as it does those of the first manager.
		Listener = UMOTraceListener::Bind(Fresh, Log);
		return Fresh;
	}
	// The template. Progress lives in the copies that managers make of it, and queries name a run
	// by this asset and its ID.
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
	// The dump covers both runs and is compared with the fresh manager's dump after loading, so a
	// lost or reordered run shows up as well as a changed node.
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
	// Scratch was 9 when the save was made, but it is not marked for saving and comes back as 0.
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy, "Scratch"), 0);
	EXPECT_EQ(FMissionBuilder::GetVariable(Node(Copy, "A"), "Hits"), 4);
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy->ReferencedMissionObject, "Score"), 11);
	// Run2 was started after Stage was set on Run1, so a 7 here would mean that the runs share
	// data.
	EXPECT_EQ(FMissionBuilder::GetVariable(Fresh->OngoingMissions[1], "Stage"), 0);

	// The objective registered under its asset's ID is found again, and its actions receive the mission.
	Take();
	UObjectiveAsset* GoalA = FMissionBuilder::Objective("GoalA");
	// One of A's three repetitions came from the save, so exactly two more finish it. If the
	// restored count were lost, or B were no longer completed, Join would stay closed and Run1
	// would not end.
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
	// The per-mission data and its names are emptied, while the rest of the save stays and still
	// brings Run1 back.
	Save->SaveData.MissionDatas.Reset();
	Save->SaveData.MissionNames.Reset();
	Take();
	Manager->LoadMissionsFromObject(Save);
	EXPECT_THAT(Take(),
	            ElementsAre("R.MissionStarted(PC, true)", "R.Construct(Manager, M_Campaign:Run1)",
	                        "OnMissionRecovered(M_Campaign:Run1)", "OnMissionsChanged([M_Campaign:Run1], [], [])"));
	UMission* Copy = Manager->OngoingMissions[0];
	// The copy is not started again: its state is None, no node is active, and no objective is
	// registered that a completion could find.
	EXPECT_EQ(Copy->MissionState, EMissionState::None);
	EXPECT_TRUE(Copy->NodesHistory.IsEmpty());
	EXPECT_TRUE(Copy->RegisteredObjectives.IsEmpty());
	EXPECT_FALSE(Node(Copy, "Root")->bNodeIsActive);
}

TEST_F(FMissionSaveTest, HostileSlotNamesAreRefusedAndNothingOutsideTheSaveFolderChanges)
{
	StartCampaign();
	const FFolderSnapshot Before = Engine.GetProjectFolder().Snapshot({"Saved/SaveGames/"});
	// The last name is built with an explicit length of 3 to keep the zero byte inside it; as a
	// plain literal it would end after "a" and be an ordinary slot name. "a/../../x" starts inside
	// the save folder but climbs one level above it.
	const FString Hostile[] = {"", "/abs", "..", "a/../../x", FString(std::string("a\0b", 3))};
	for (const FString& Slot : Hostile)
	{
		FLogCapture Errors;
		Manager->SaveMissionsToSlot(Slot, 0);
		EXPECT_TRUE(Errors.Contains("could not be saved")) << *Slot;
		const FString Dump = UMOTraceListener::DumpMissions(Manager);
		// Cleared after the save attempt, so the check below counts only what the refused load
		// calls.
		Manager->Calls.Reset();
		Manager->LoadMissionsFromSlot(Slot, 0);
		EXPECT_TRUE(Errors.Contains("could not be loaded")) << *Slot;
		EXPECT_EQ(UMOTraceListener::DumpMissions(Manager), Dump);
		EXPECT_TRUE(Manager->Calls.IsEmpty());
	}
	EXPECT_EQ(Engine.GetProjectFolder().Snapshot({"Saved/SaveGames/"}), Before);
	// A slash alone is no reason for refusal: a name that stays below the save folder must be
	// saved and loaded back.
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
		// The save object is held only by this fixture's plain pointer, so it is rooted to survive
		// a garbage collection until TearDown.
		Good->AddToRoot();
		// Empties the log of the campaign's own events, since ExpectRefused demands a log with no
		// entries at all.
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
		// Compared by pointer at the end. That catches a load that swaps the copies for new ones
		// with the same content, which the text dump cannot show.
		const TArray<UMission*> Ongoing = Manager->OngoingMissions;
		Manager->Calls.Reset();
		FLogCapture Capture;
		size_t Largest = 0;
		{
			// The probe lives only in this block, so the dumps and messages made by the checks
			// below do not count towards the largest allocation.
			FAllocationProbe Probe;
			Load();
			Largest = Probe.LargestAllocation();
		}
		bool bError = false;
		// Only an error in the mission category counts; a warning, or an error logged by another
		// system, is not enough.
		for (const FLogLine& Line : Capture.GetLines())
			bError |= Line.Verbosity == ELogVerbosity::Error && Line.Category == "LogMissionObjectives";
		EXPECT_TRUE(bError) << *What;
		EXPECT_TRUE(Manager->Calls.IsEmpty()) << *What;
		EXPECT_EQ(UMOTraceListener::DumpMissions(Manager), Before) << *What;
		EXPECT_EQ(Manager->OngoingMissions, Ongoing) << *What;
		EXPECT_TRUE(Log->Entries.IsEmpty()) << *What;
		// The limit is 1 MiB, 1048576 bytes. A size read from damaged bytes must therefore be
		// checked before memory is reserved for it.
		EXPECT_LE(Largest, size_t(1) << 20) << *What;
	}
	// Every inner byte array of the save, as a setter on a copy of its data.
	struct FInner
	{
		FString Name;
		std::function<TArray<uint8>&(FMissionSavegameData&)> Get;
		// Set where an empty array is valid data, so that truncation starts at length 1 there.
		bool bMayBeEmpty = false;
	};
	TArray<FInner> InnerArrays() const
	{
		TArray<FInner> Out;
		const FMissionData& Entry = Good->SaveData.MissionDatas[0];
		Out.Add(
		    {"MissionData", [](FMissionSavegameData& D) -> TArray<uint8>& { return D.MissionDatas[0].MissionData; }});
		Out.Add({"ReferencedMissionObjectData",
		         [](FMissionSavegameData& D) -> TArray<uint8>&
		         { return D.MissionDatas[0].ReferencedMissionObjectData; },
		         true});
		// Node names can repeat in the save; only the first entry of each name is listed. The
		// lambda captures J by value because it is called long after this loop has ended.
		for (int32 J = 0; J < Entry.SavedNodeDatas.Num(); ++J)
			if (Entry.SavedNodeNames.Find(Entry.SavedNodeNames[J]) == J)
				Out.Add({"node " + Entry.SavedNodeNames[J].ToString(), [J](FMissionSavegameData& D) -> TArray<uint8>& {
					         return D.MissionDatas[0].SavedNodeDatas[J].NodeData;
				         }});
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
	// Runs from an empty file up to one byte short of the whole, which would load.
	for (int32 Length = 0; Length < Bytes.Num(); ++Length)
	{
		TArray<uint8> Cut(Bytes.begin(), Bytes.begin() + Length);
		// Written plainly into a new file: the store's writes, and replacing a file's contents, wait for the disk.
		std::remove(*SlotPath("Damaged"));
		// The stream is a temporary that closes at the end of this statement, so the bytes are in
		// the file before the load below reads it.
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
			// Starts from the good data each time, because SetNum discards the cut bytes for good.
			FMissionSavegameData Cut = Good->SaveData;
			Inner.Get(Cut).SetNum(Length);
			const FString What = FString::Printf("%s at %d of %d", *Inner.Name, Length, Full);
			ExpectRefused([&] { Manager->LoadMissionsFromObject(WithData(Cut)); }, What + " (object)");
			// The outer save is written whole and only the array inside it is short, so the slot
			// itself reads correctly and the refusal has to come from the check of the inner
			// stream.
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
		// One zero byte is enough: a reader that stops at the end of the stream without checking
		// for leftovers would accept it.
		Inner.Get(Data).Add(0);
		ExpectRefused([&] { Manager->LoadMissionsFromObject(WithData(Data)); }, Inner.Name);
	}
}

TEST_F(FMissionDamageTest, ASlotOfAnotherSaveClassIsRefused)
{
	// The slot is well formed, but its object is a plain USaveGame without mission data.
	ASSERT_TRUE(UGameplayStatics::SaveGameToSlot(NewObject<USaveGame>(GetTransientPackage()), "Other", 0));
	ExpectRefused([&] { Manager->LoadMissionsFromSlot("Other", 0); }, "another class");
	ExpectRefused([&] { Manager->LoadMissionsFromSlot("Missing", 0); }, "a missing slot");
}

TEST_F(FMissionDamageTest, ADamagedRecoveryOnAClientIsRefusedToo)
{
	FMissionSavegameData Data = Good->SaveData;
	// Three bytes are fewer than the four-byte text length with which an inner stream begins.
	Data.MissionDatas[0].MissionData.SetNum(3);
	Owner->SetRole(ROLE_SimulatedProxy);
	// As the owning client receives it.
	ExpectRefused([&] { Manager->ClientRecovery_Implementation(Data); }, "client recovery");
	Manager->Calls.Reset();
}

namespace
{
// Where the size of an inner stream's first tag sits: after its name and its type, each a length-prefixed text.
int32 FirstTagSizeOffset(const TArray<uint8>& Bytes)
{
	int32 At = 0;
	for (int32 Text = 0; Text < 2; ++Text)
	{
		int32 Length = 0;
		// Copied rather than read through a cast pointer, since the offset need not be a multiple
		// of four; after the first name above it is 18.
		std::memcpy(&Length, Bytes.GetData() + At, 4);
		At += 4 + Length;
	}
	return At;
}

void PutInt32(TArray<uint8>& Bytes, int32 At, int32 Value)
{
	std::memcpy(Bytes.GetData() + At, &Value, 4);
}
} // namespace

TEST_F(FMissionDamageTest, StructuralDamageInAnInnerStreamIsRefused)
{
	struct FCase
	{
		const char* What;
		std::function<void(TArray<uint8>&)> Damage;
	};
	// The tag size is close to 2 GiB and the count, written over the length of the first name, is
	// 1 GiB. Both are positive as int32, so a test for negative values does not stop them.
	const FCase Cases[] = {
	    {"a tag size past the end", [](TArray<uint8>& B) { PutInt32(B, FirstTagSizeOffset(B), 0x7fffff00); }},
	    {"an unknown type",
	     [](TArray<uint8>& B)
	     {
		     // The first tag's type text, "BoolProperty", becomes a type no property has.
		     int32 NameLength = 0;
		     std::memcpy(&NameLength, B.GetData(), 4);
		     // The offset skips the name with its length, then the type's length and first letter;
		     // with a 14-byte name that is index 23. "BoolProperty" turns into "BxolProperty"
		     // while all lengths stay valid.
		     B[4 + NameLength + 4 + 1] = 'x';
	     }},
	    {"a huge count", [](TArray<uint8>& B) { PutInt32(B, 0, 0x40000000); }},
	    {"bytes after the terminator",
	     [](TArray<uint8>& B) {
		     // These four bytes look like another copy of the zero flag that closes the stream, so
		     // only the leftover length gives them away.
		     B.Append({0, 0, 0, 0});
	     }},
	};
	// SavedNodeNames and SavedNodeDatas run in parallel, so the index of the name is also that of
	// its bytes.
	const int32 Reach = Good->SaveData.MissionDatas[0].SavedNodeNames.Find("A");
	ASSERT_NE(Reach, INDEX_NONE);
	for (const FCase& Case : Cases)
	{
		FMissionSavegameData Data = Good->SaveData;
		Case.Damage(Data.MissionDatas[0].SavedNodeDatas[Reach].NodeData);
		ExpectRefused([&] { Manager->LoadMissionsFromObject(WithData(Data)); }, Case.What);
	}
}

namespace
{
// The engine's tagged stream, written out by hand: texts as length (with the terminator) and bytes, integers
// little-endian.
struct FStreamBytes
{
	TArray<uint8> Bytes;
	FStreamBytes& Text(const char* S)
	{
		// The terminator counts: "None" is written as length 5 and five bytes, nine in all.
		const int32 Length = int32(std::strlen(S)) + 1;
		Int32(Length);
		Bytes.Append(TArray<uint8>(S, S + Length));
		return *this;
	}
	FStreamBytes& Int32(int32 V) { return Raw(&V, 4); }
	FStreamBytes& Int64(int64 V) { return Raw(&V, 8); }
	FStreamBytes& Byte(uint8 V) { return Raw(&V, 1); }
	FStreamBytes& Zeros(int32 N)
	{
		for (int32 I = 0; I < N; ++I)
			Bytes.Add(0);
		return *this;
	}
	FStreamBytes& Raw(const void* P, int32 N)
	{
		const uint8* B = static_cast<const uint8*>(P);
		Bytes.Append(TArray<uint8>(B, B + N));
		return *this;
	}
	// A tag: name, type, size, index 0, then the type's own names and the property-guid flag.
	FStreamBytes& Tag(const char* Name, const char* Type, int32 Size)
	{
		// Writes only the part that all types share. The caller appends the type's own names, the
		// flag byte and the value. Size counts the value's bytes alone, so it is 0 for a bool,
		// whose value sits inside the tag.
		return Text(Name).Text(Type).Int32(Size).Int32(0);
	}
};
} // namespace

TEST_F(FMissionTest, ANodesSavedBytesAreTheEnginesTaggedStreamOfItsSaveGameMembers)
{
	World->SetRealTimeSeconds(2.0);
	Manager->StartMission(BuildEscort(), "Run1");
	// One of two repetitions, so the node is still active and uncompleted with a count of 1.
	Manager->CompleteObjective("ReachGate");
	UMOObjectiveNode* Reach = Node<UMOObjectiveNode>(Manager->OngoingMissions[0], "Reach");
	FStreamBytes Expected;
	Expected.Tag("bNodeIsActive", "BoolProperty", 0).Byte(1).Byte(0);
	// The struct's name is followed by 16 zero bytes and the flag byte, then by the eight-byte
	// value: 2.0 s at 100 ns a tick is 20000000.
	Expected.Tag("ActivationTime", "StructProperty", 8).Text("Timespan").Zeros(16).Byte(0).Int64(20000000);
	Expected.Tag("bIsObjectiveCompleted", "BoolProperty", 0).Byte(0).Byte(0);
	Expected.Tag("CurrentRepetitionsCount", "IntProperty", 4).Byte(0).Int32(1);
	// The list's end, then the object's "no guid" flag.
	Expected.Text("None").Int32(0);
	EXPECT_EQ(UMissionSaveGame::WriteObjectBytes(Reach), Expected.Bytes);

	// The copy's state travels as its enum name.
	FStreamBytes Mission;
	// The size 30 is the enum text with its length: "EMissionState::InProgress" has 25 characters,
	// plus the terminator and four length bytes.
	Mission.Tag("MissionState", "EnumProperty", 30).Text("EMissionState").Byte(0);
	Mission.Text("EMissionState::InProgress").Text("None").Int32(0);
	EXPECT_EQ(UMissionSaveGame::WriteObjectBytes(Manager->OngoingMissions[0]), Mission.Bytes);
}
