// Partitioned worlds: the start-up load once streaming has settled, cells recorded and saved automatically when
// they leave, restored when they come back; destroyed placed actors; the streaming queries.
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "QVLActionFixture.h"
#include "QVLFunctionLibrary.h"
#include "WorldPartition/WorldPartition.h"

namespace
{
const char* CellMap = "/Game/Maps/Cell_A";
const char* OtherCellMap = "/Game/Maps/Cell_B";

TArray<FLevelActorDesc> CellActors(int32 Count, const char* Prefix)
{
	TArray<FLevelActorDesc> Out;
	for (int32 I = 0; I < Count; ++I)
		Out.Add({AQVLFrameActor::StaticClass(), FName(FString(Prefix) + FString::FromInt(I)),
		         FTransform(FVector(100.0 * (Count - I), 0, 0))});
	return Out;
}
} // namespace

class FQVLStreamTest : public FQVLActionTest
{
protected:
	void SetUp() override
	{
		FQVLActionTest::SetUp();
		Settings->MultiLevelSaving = ML_Stream;
		Settings->WorldPartitionSaving = EWorldPartitionMethod::MemoryOnly;
		Settings->WorldPartitionInitTime = 0.1f;
		SetCells(3, 2);
	}
	void TearDown() override
	{
		FLevelAssets::Unregister(CellMap);
		FLevelAssets::Unregister(OtherCellMap);
		FQVLActionTest::TearDown();
	}
	void SetCells(int32 A, int32 B)
	{
		FLevelAssets::Register(CellMap, CellActors(A, "Crate"));
		FLevelAssets::Register(OtherCellMap, CellActors(B, "Barrel"));
	}
	// A partitioned world with two cells, both shown, after its start-up load.
	void OpenWorld(bool bWaitForStartupLoad = true)
	{
		Engine.DestroyWorld(World);
		World =
		    Engine.CreateWorld("Open", EWorldType::Game, true, FWorldInitializationValues().CreateWorldPartition(true));
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		BuildWorld();
		Partition = World->GetWorldPartition();
		CellA = Partition->AddCell("CellA", CellMap);
		CellB = Partition->AddCell("CellB", OtherCellMap);
		Show("CellA", true);
		Show("CellB", true);
		if (bWaitForStartupLoad)
		{
			ASSERT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 400));
		}
		ASSERT_TRUE(Engine.PumpUntil([this] { return !Save->HasActiveFileAction(); }, 100));
	}
	void Show(const char* Cell, bool bShown)
	{
		ULevelStreaming* Streaming = Partition->FindCell(Cell);
		Partition->SetCellLoaded(Cell, bShown);
		ASSERT_TRUE(
		    Engine.PumpUntil([&] { return bShown ? Streaming->IsLevelVisible() : !Streaming->IsLevelLoaded(); }, 20));
	}
	// Frames until no action runs and no automatic save is pending.
	void Settle()
	{
		ASSERT_TRUE(Engine.PumpUntil(
		    [this] { return !Save->HasActiveFileAction() && !(Save->StateFlags & QVL_PartitionAutoSaveScheduled); },
		    200));
		Engine.WaitUntil([this] { return !Save->IsOperationRunning(); });
		Engine.Frames(2);
	}
	TArray<AQVLFrameActor*> ActorsOf(ULevelStreaming* Cell) const
	{
		TArray<AQVLFrameActor*> Out;
		if (ULevel* Level = Cell->GetLoadedLevel())
			for (AActor* Actor : Level->Actors)
				if (auto* Frame = Cast<AQVLFrameActor>(Actor))
					Out.Add(Frame);
		return Out;
	}
	static TArray<FString> NamesOf(const TArray<TSoftObjectPtr<AActor>>& Actors)
	{
		TArray<FString> Out;
		for (const TSoftObjectPtr<AActor>& Soft : Actors)
			Out.Add(Soft.Get() ? Soft.Get()->GetName() : FString("<gone>"));
		std::sort(Out.begin(), Out.end(), [](const FString& A, const FString& B) { return A < B; });
		return Out;
	}

	UWorldPartition* Partition = nullptr;
	ULevelStreaming* CellA = nullptr;
	ULevelStreaming* CellB = nullptr;
};

TEST_F(FQVLStreamTest, TheStartupLoadStartsOnTheTwentiethReadyPoll)
{
	OpenWorld(false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return Save->HasActiveAction(MODE_Level, CT_Load); }, 400));
	// Single-precision sums of 0.05 reach 1.0 at the twentieth.
	float Sum = 0.0f;
	int32 Polls = 0;
	while (Sum < 1.0f)
	{
		Sum += 0.05f;
		++Polls;
	}
	EXPECT_EQ(Polls, 20);
	EXPECT_FLOAT_EQ(Save->PartitionInitElapsed, Sum);
	EXPECT_EQ(Save->StateFlags & QVL_PartitionPollRunning, 0);
}

TEST_F(FQVLStreamTest, ACellThatLeavesIsRecordedAndSavedOnceAndComesBackWithItsValuesInEachMethod)
{
	for (const ELoadMethod Method : {LM_Default, LM_Deferred, LM_Thread})
	{
		Settings->LoadMethod = Method;
		OpenWorld();
		Settle();
		const FFolderSnapshot Before = Engine.GetProjectFolder().Snapshot();
		for (AQVLFrameActor* Actor : ActorsOf(CellA))
			Actor->Health = 40 + int32(Method);
		Show("CellA", false);
		Settle();
		// Memory only: nothing on disk changed, the level data is held.
		EXPECT_TRUE(Engine.GetProjectFolder().Snapshot() == Before) << int32(Method);
		EXPECT_NE(Save->StateFlags & QVL_LevelDataInMemory, 0);
		Listener->Partitions.Empty();
		Show("CellA", true);
		ASSERT_TRUE(Engine.PumpUntil([this] { return !Listener->Partitions.IsEmpty(); }, 200) ||
		            Engine.WaitUntil([this] { return !Listener->Partitions.IsEmpty(); }));
		ASSERT_EQ(Listener->Partitions.Num(), 1);
		EXPECT_EQ(NamesOf(Listener->Partitions[0]), (TArray<FString>{"Crate0", "Crate1", "Crate2"})) << int32(Method);
		for (AQVLFrameActor* Actor : ActorsOf(CellA))
			EXPECT_EQ(Actor->Health, 40 + int32(Method)) << Actor->GetName();
		for (AQVLFrameActor* Actor : ActorsOf(CellB))
			EXPECT_EQ(Actor->Health, 100) << "the other cell is left alone";
	}
}

TEST_F(FQVLStreamTest, ThreeCellsLeavingInOneFrameGiveOneAutomaticSave)
{
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	OpenWorld();
	Settle();
	const TArray<uint8> PlayerBefore = Stored(SlotFile("Player"));
	int32 Saves = 0;
	Partition->SetCellLoaded("CellA", false);
	Partition->SetCellLoaded("CellB", false);
	for (int32 I = 0; I < 20; ++I)
	{
		Engine.Frame();
		for (UBlueprintAsyncActionBase* Action : Save->GetActiveActions())
			if (auto* AutoSave = Cast<UQVLAsyncSaveGame>(Action); AutoSave && AutoSave->bAutoSave)
			{
				++Saves;
				Engine.PumpUntil([AutoSave] { return !AutoSave->bIsActive; }, 20);
			}
	}
	EXPECT_EQ(Saves, 1);
	// Enabled: the level file and the slot information are written, the player file is not.
	EXPECT_TRUE(Exists(SlotFile("Level")));
	EXPECT_TRUE(Exists(SlotFile("Slot")));
	EXPECT_EQ(Stored(SlotFile("Player")), PlayerBefore);
}

TEST_F(FQVLStreamTest, DeferredStreamBatchesFinishInTheThirdBatchFrame)
{
	Settings->LoadMethod = LM_Deferred;
	for (const int32 Count : {45, 40})
	{
		SetCells(Count, 1);
		OpenWorld();
		Settle();
		Show("CellA", false);
		Settle();
		AQVLFrameActor::Loads().Empty();
		Listener->Events.Empty();
		Partition->SetCellLoaded("CellA", true);
		ASSERT_TRUE(Engine.PumpUntil([this] { return CellA->IsLevelVisible(); }, 20));
		const uint64 Visible = GFrameCounter;
		Listener->Start = Visible;
		ASSERT_TRUE(Engine.PumpUntil([this] { return !Listener->Partitions.IsEmpty(); }, 20));
		// Activated and collected in the frame the cell became visible (its timers had not run yet), then one batch
		// a frame; the event comes in the third batch frame either way.
		TMap<int32, int32> PerFrame;
		for (const uint64 Frame : AQVLFrameActor::Loads())
			++PerFrame.FindOrAdd(int32(Frame - Visible));
		const TMap<int32, int32> Expected =
		    Count == 45 ? TMap<int32, int32>{{1, 20}, {2, 20}, {3, 5}} : TMap<int32, int32>{{1, 20}, {2, 20}};
		FString Seen;
		for (const auto& Pair : PerFrame)
			Seen += FString::Printf("%d:%d ", Pair.Key, Pair.Value);
		EXPECT_TRUE(PerFrame == Expected) << Count << " " << *Seen;
		EXPECT_TRUE(Listener->Events.Contains(FString("OnPartitionLoaded@3"))) << Count;
		Listener->Partitions.Empty();
	}
}

TEST_F(FQVLStreamTest, HundredCyclesRestoreTheValuesOfTheLastExit)
{
	OpenWorld();
	Settle();
	for (int32 Cycle = 0; Cycle < 100; ++Cycle)
	{
		for (AQVLFrameActor* Actor : ActorsOf(CellA))
			Actor->Health = Cycle;
		Show("CellA", false);
		Settle();
		Show("CellA", true);
		Settle();
		for (AQVLFrameActor* Actor : ActorsOf(CellA))
			ASSERT_EQ(Actor->Health, Cycle) << Actor->GetName() << " cycle " << Cycle;
	}
}

TEST_F(FQVLStreamTest, DestroyedPlacedActorsAreRecordedOnceEvenWithoutAPartition)
{
	TArray<AQVLFrameActor*> Actors = SpawnActors(2);
	Actors[0]->Destroy();
	ASSERT_EQ(Save->DestroyedActors.Num(), 1);
	EXPECT_EQ(DecodeNameBytes(Save->DestroyedActors[0].Name), "MyMap_Crate0");
	// The partitioned world: a cell destroyed on two visits leaves one record.
	OpenWorld();
	Settle();
	for (int32 Visit = 0; Visit < 2; ++Visit)
	{
		ActorsOf(CellB)[0]->Destroy();
		Show("CellB", false);
		Settle();
		Show("CellB", true);
		Settle();
	}
	int32 Barrels = 0;
	for (const FActorSaveData& Record : Save->DestroyedActors)
		Barrels += DecodeNameBytes(Record.Name).Contains("Barrel0");
	EXPECT_EQ(Barrels, 1);
}

TEST_F(FQVLStreamTest, StreamingQueriesFollowTheWorldAndTheFlags)
{
	EXPECT_FALSE(UQVLFunctionLibrary::IsWorldPartition(World));
	EXPECT_FALSE(UQVLFunctionLibrary::IsLevelStreamingActive(World));
	OpenWorld(false);
	EXPECT_TRUE(UQVLFunctionLibrary::IsWorldPartition(World));
	struct FCase
	{
		uint8 Flags;
		EWorldPartitionInit Init;
		bool bActive;
	};
	Settle();
	for (const FCase& Case :
	     {FCase{0, EWorldPartitionInit::Default, true}, FCase{1, EWorldPartitionInit::Default, true},
	      FCase{2, EWorldPartitionInit::Default, true}, FCase{3, EWorldPartitionInit::Default, false},
	      FCase{0, EWorldPartitionInit::Skip, false}, FCase{3, EWorldPartitionInit::Skip, false}})
	{
		Save->StateFlags = Case.Flags;
		Settings->WorldPartitionInit = Case.Init;
		EXPECT_EQ(UQVLFunctionLibrary::IsLevelStreamingActive(World), Case.bActive)
		    << int32(Case.Flags) << " " << int32(Case.Init);
	}
	// Busy streaming counts whatever the flags.
	Partition->SetCellLoaded("CellA", false);
	Engine.Frame();
	EXPECT_TRUE(UQVLFunctionLibrary::IsLevelStreamingActive(World));
	UQVLFunctionLibrary::ClearWorldPartition(World);
	EXPECT_EQ(Save->StateFlags & 0xF, 0);
}

TEST_F(FQVLStreamTest, LoadOnlySkipAndEarlyExitsRecordNothing)
{
	// LoadOnly: a cell that leaves is neither recorded nor saved.
	Settings->WorldPartitionSaving = EWorldPartitionMethod::LoadOnly;
	OpenWorld();
	Settle();
	Show("CellA", false);
	Settle();
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty());
	EXPECT_TRUE(Save->MultiLevelStreamData.Actors.IsEmpty());
	// Skip: nothing happens when cells appear until a level load has run.
	Settings->WorldPartitionSaving = EWorldPartitionMethod::MemoryOnly;
	Settings->WorldPartitionInit = EWorldPartitionInit::Skip;
	OpenWorld(false);
	Engine.Frames(120);
	EXPECT_EQ(Save->StateFlags & (QVL_PartitionFirstLoadDone | QVL_PartitionPollRunning), 0);
	EXPECT_TRUE(UQVLFunctionLibrary::IsWorldPartition(World));
	// A cell leaving before the world's start-up time is not recorded.
	Settings->WorldPartitionInit = EWorldPartitionInit::Default;
	Settings->WorldPartitionInitTime = 100.0f;
	OpenWorld(false);
	Save->StateFlags |= QVL_PartitionFirstLoadDone;
	Show("CellA", false);
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty());
	EXPECT_EQ(Save->StateFlags & QVL_PartitionAutoSaveScheduled, 0);
}

TEST_F(FQVLStreamTest, ACellLeavingDuringTheStartupLoadCancelsItWithOneFailure)
{
	OpenWorld(false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return Save->HasActiveAction(MODE_Level, CT_Load); }, 400));
	UQVLAsyncLoadGame* Load = nullptr;
	for (UBlueprintAsyncActionBase* Action : Save->GetActiveActions())
		if (auto* Found = Cast<UQVLAsyncLoadGame>(Action))
			Load = Found;
	ASSERT_NE(Load, nullptr);
	Load->OnFailed.Add(Listener, "OnActionFailed");
	Load->OnCompleted.Add(Listener, "OnActionCompleted");
	Partition->SetCellLoaded("CellB", false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return !CellB->IsLevelLoaded(); }, 20));
	Engine.Frames(10);
	EXPECT_FALSE(Load->bIsActive);
	EXPECT_FALSE(Save->HasActiveAction(MODE_All, CT_Load));
	TArray<FString> Ends;
	for (const FString& Event : Listener->Events)
		if (Event.StartsWith("Action"))
			Ends.Add(Event);
	EXPECT_EQ(Ends, (TArray<FString>{"ActionFailed"}));
	// A new poll starts when a cell appears again, and loads.
	Show("CellB", true);
	EXPECT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 400));
}
