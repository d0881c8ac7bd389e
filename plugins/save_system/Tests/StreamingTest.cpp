// Partitioned worlds: the start-up load once streaming has settled, cells recorded and saved automatically when
// they leave, restored when they come back; destroyed placed actors; the streaming queries.
#include "Async/TaskGraph.h"
#include "Async/WorkLatch.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "Engine/LevelStreamingDelegates.h"
#include "HAL/PlatformProcess.h"
#include "Misc/QueuedThreadPool.h"
#include "QVLActionFixture.h"
#include "QVLFunctionLibrary.h"
#include "TimerManager.h"
#include "WorldPartition/WorldPartition.h"

namespace
{
const char* CellMap = "/Game/Maps/Cell_A";
const char* OtherCellMap = "/Game/Maps/Cell_B";

// Names run upwards from Prefix0 while positions run downwards: for a Count of 3 the actors stand
// at X 300, 200 and 100. Order by name and order by distance from the origin therefore differ.
TArray<FLevelActorDesc> CellActors(int32 Count, const char* Prefix)
{
	TArray<FLevelActorDesc> Out;
	for (int32 I = 0; I < Count; ++I)
		Out.Add({AQVLFrameActor::StaticClass(), FName(FString(Prefix) + FString::FromInt(I)),
		         FTransform(FVector(100.0 * (Count - I), 0, 0))});
	return Out;
}
} // namespace

// Adds a partitioned world with two cells to the action fixture. A test changes settings and cell
// contents first, then calls OpenWorld, and from there moves cells in and out with Show and waits
// with Settle.
class FQVLStreamTest : public FQVLActionTest
{
protected:
	void SetUp() override
	{
		FQVLActionTest::SetUp();
		Settings->MultiLevelSaving = ML_Stream;
		Settings->WorldPartitionSaving = EWorldPartitionMethod::MemoryOnly;
		// Short, because a cell that leaves before this start-up time is not recorded. One test
		// raises it to 100 to get exactly that.
		Settings->WorldPartitionInitTime = 0.1f;
		SetCells(3, 2);
	}
	void TearDown() override
	{
		// The level registry is reached through static functions and outlives the fixture, so the
		// maps must be taken out for the next test.
		FLevelAssets::Unregister(CellMap);
		FLevelAssets::Unregister(OtherCellMap);
		FQVLActionTest::TearDown();
	}
	// Sets what the two maps contain, and so what a cell loaded from them afterwards will hold.
	// Call it before OpenWorld.
	void SetCells(int32 A, int32 B)
	{
		FLevelAssets::Register(CellMap, CellActors(A, "Crate"));
		FLevelAssets::Register(OtherCellMap, CellActors(B, "Barrel"));
	}
	// A partitioned world with two cells, both shown, after its start-up load.
	void OpenWorld(bool bWaitForStartupLoad = true)
	{
		// The world is replaced, but the game instance and its subsystem stay. What the subsystem
		// holds in memory can thus carry over from one OpenWorld to the next.
		Engine.DestroyWorld(World);
		World =
		    Engine.CreateWorld("Open", EWorldType::Game, true, FWorldInitializationValues().CreateWorldPartition(true));
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		BuildWorld();
		// Fetched anew for each world: the partition and cells of the earlier world went with it,
		// so pointers kept from before this call must not be used.
		Partition = World->GetWorldPartition();
		CellA = Partition->AddCell("CellA", CellMap);
		CellB = Partition->AddCell("CellB", OtherCellMap);
		Show("CellA", true);
		Show("CellB", true);
		if (bWaitForStartupLoad)
		{
			ASSERT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 400));
		}
		// Waits for the action as well as the flag, so that the test does not begin in the middle
		// of one. Without the start-up wait this returns as soon as no action is active.
		ASSERT_TRUE(Engine.PumpUntil([this] { return !Save->HasActiveFileAction(); }, 100));
	}
	// Requests the change and runs frames until it is complete. Shown means visible, hidden means
	// unloaded and not merely invisible, and either must happen within 20 frames. Tests that need
	// the moments in between call SetCellLoaded directly.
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
		// Three stages: frames until no action is active and no automatic save is due, then a wait
		// for a file operation that may still run on a worker, then two more frames for what its
		// end sets off.
		ASSERT_TRUE(Engine.PumpUntil(
		    [this] { return !Save->HasActiveFileAction() && !(Save->StateFlags & QVL_PartitionAutoSaveScheduled); },
		    200));
		Engine.WaitUntil([this] { return !Save->IsOperationRunning(); });
		Engine.Frames(2);
	}
	// Looks the actors up again on each call, since a cell that returns has new ones. A cell that
	// is not loaded gives an empty array, so call this while it is shown.
	TArray<AQVLFrameActor*> ActorsOf(ULevelStreaming* Cell) const
	{
		TArray<AQVLFrameActor*> Out;
		if (ULevel* Level = Cell->GetLoadedLevel())
			for (AActor* Actor : Level->Actors)
				if (auto* Frame = Cast<AQVLFrameActor>(Actor))
					Out.Add(Frame);
		return Out;
	}
	// Sorted, so that a comparison does not depend on the order of restoring. An actor that no
	// longer exists appears as "<gone>" and makes the comparison fail.
	static TArray<FString> NamesOf(const TArray<TSoftObjectPtr<AActor>>& Actors)
	{
		TArray<FString> Out;
		for (const TSoftObjectPtr<AActor>& Soft : Actors)
			Out.Add(Soft.Get() ? Soft.Get()->GetName() : FString("<gone>"));
		std::sort(Out.begin(), Out.end(), [](const FString& A, const FString& B) { return A < B; });
		return Out;
	}

	// These three belong to the world of the last OpenWorld and are replaced by the next one.
	UWorldPartition* Partition = nullptr;
	ULevelStreaming* CellA = nullptr;
	ULevelStreaming* CellB = nullptr;
};

// The start-up load waits until streaming has been ready for a summed time of 1.0, in steps of
// 0.05. The test catches the moment the load action appears and checks the sum and the poll flag
// then.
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
	// The expected value is built by the same additions in the same precision, so it carries the
	// same rounding, which 20 times 0.05 worked out at once might not.
	EXPECT_FLOAT_EQ(Save->PartitionInitElapsed, Sum);
	EXPECT_EQ(Save->StateFlags & QVL_PartitionPollRunning, 0);
}

// A cell goes out with changed values and must return with them under each load method, with
// nothing written to disk, since the fixture saves to memory only.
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
		// Drops the events of the start-up, so that the one event counted below belongs to the
		// returning cell.
		Listener->Partitions.Empty();
		Show("CellA", true);
		// Frames come first, which is enough for the methods on the game thread. If they run out
		// while a worker is still busy, the second wait gives it real time.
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

// Cells that leave together must share one automatic save. Both requests are made before a frame
// runs, so the cells leave at the same time.
TEST_F(FQVLStreamTest, ThreeCellsLeavingInOneFrameGiveOneAutomaticSave)
{
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	OpenWorld();
	Settle();
	// Taken before the cells leave: an automatic save must not write the player file, so its bytes
	// have to be the same at the end.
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
				// Runs the save found to its end before looking again. Otherwise an action lasting
				// several frames would be counted once for each.
				Engine.PumpUntil([AutoSave] { return !AutoSave->bIsActive; }, 20);
			}
	}
	EXPECT_EQ(Saves, 1);
	// Enabled: the level file and the slot information are written, the player file is not.
	EXPECT_TRUE(Exists(SlotFile("Level")));
	EXPECT_TRUE(Exists(SlotFile("Slot")));
	EXPECT_EQ(Stored(SlotFile("Player")), PlayerBefore);
}

// The deferred method restores 20 actors a frame. With 45 the frames take 20, 20 and 5; with 40
// they take 20 and 20, and a third frame without actors still raises the event.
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
		// Frames are counted from the one in which the cell became visible. The listener gets the
		// same start, so that its "@3" and the keys of PerFrame have the same zero.
		const uint64 Visible = GFrameCounter;
		Listener->Start = Visible;
		ASSERT_TRUE(Engine.PumpUntil([this] { return !Listener->Partitions.IsEmpty(); }, 20));
		// Activated and collected in the frame the cell became visible (its timers had not run yet), then one batch
		// a frame; the event comes in the third batch frame either way.
		TMap<int32, int32> PerFrame;
		// Loads holds the frame number of each actor's load; the difference from Visible is the
		// batch frame it fell into.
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

// Repeats leaving and returning with a new value each time, so a record kept from an earlier exit
// would show as a lower number than the cycle's.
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
		// ASSERT and not EXPECT: the test ends at the first wrong cycle, instead of reporting the
		// same fault for all that follow.
		for (AQVLFrameActor* Actor : ActorsOf(CellA))
			ASSERT_EQ(Actor->Health, Cycle) << Actor->GetName() << " cycle " << Cycle;
	}
}

// A placed actor that is destroyed must leave a single record, in a plain world as well as in a
// cell that unloads and returns between two visits.
TEST_F(FQVLStreamTest, DestroyedPlacedActorsAreRecordedOnceEvenWithoutAPartition)
{
	TArray<AQVLFrameActor*> Actors = SpawnActors(2);
	Actors[0]->Destroy();
	ASSERT_EQ(Save->DestroyedActors.Num(), 1);
	// The recorded name carries the level in front, "MyMap" with "Crate0", so actors of the same
	// name in different levels stay apart.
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
	// Each match adds 1, so two records of the same barrel would give 2.
	for (const FActorSaveData& Record : Save->DestroyedActors)
		Barrels += DecodeNameBytes(Record.Name).Contains("Barrel0");
	EXPECT_EQ(Barrels, 1);
}

// Checks when streaming counts as active: while the two lowest state flags are not both set, or
// while cells are moving. The start-up setting Skip takes away the first reason.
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
	// The world must be at rest before the table runs, because moving cells would make every
	// answer true.
	Settle();
	for (const FCase& Case :
	     {FCase{0, EWorldPartitionInit::Default, true}, FCase{1, EWorldPartitionInit::Default, true},
	      FCase{2, EWorldPartitionInit::Default, true}, FCase{3, EWorldPartitionInit::Default, false},
	      FCase{0, EWorldPartitionInit::Skip, false}, FCase{3, EWorldPartitionInit::Skip, false}})
	{
		// Overwrites all flags. By default 0, 1 and 2 are active and 3 is not; with Skip neither 0
		// nor 3 is.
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
	// Two of the four low bits were still set from the table, so the zero shows that the call
	// cleared them.
	EXPECT_EQ(Save->StateFlags & 0xF, 0);
}

// Three settings under which a leaving or appearing cell must have no effect, each tried in a new
// world.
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
	// Set by hand, so that the missing first load cannot be the reason for recording nothing. What
	// is left is the start-up time of 100, which has not passed yet.
	Save->StateFlags |= QVL_PartitionFirstLoadDone;
	Show("CellA", false);
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty());
	EXPECT_EQ(Save->StateFlags & QVL_PartitionAutoSaveScheduled, 0);
}

// A cell that begins to leave makes the running start-up load out of date. The load must end with
// one failure and no completion, and a later cell must be able to start it again.
TEST_F(FQVLStreamTest, ACellLeavingDuringTheStartupLoadCancelsItWithOneFailure)
{
	OpenWorld(false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return Save->HasActiveAction(MODE_Level, CT_Load); }, 400));
	UQVLAsyncLoadGame* Load = nullptr;
	for (UBlueprintAsyncActionBase* Action : Save->GetActiveActions())
		if (auto* Found = Cast<UQVLAsyncLoadGame>(Action))
			Load = Found;
	ASSERT_NE(Load, nullptr);
	// Bound after the load has been found, while it is still active, because the subsystem and not
	// the test has started it.
	Load->OnFailed.Add(Listener, "OnActionFailed");
	Load->OnCompleted.Add(Listener, "OnActionCompleted");
	Partition->SetCellLoaded("CellB", false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return !CellB->IsLevelLoaded(); }, 20));
	Engine.Frames(10);
	EXPECT_FALSE(Load->bIsActive);
	EXPECT_FALSE(Save->HasActiveAction(MODE_All, CT_Load));
	TArray<FString> Ends;
	// The listener also notes partition and level events. Keeping those that begin with "Action"
	// leaves the two bound above.
	for (const FString& Event : Listener->Events)
		if (Event.StartsWith("Action"))
			Ends.Add(Event);
	EXPECT_EQ(Ends, (TArray<FString>{"ActionFailed"}));
	// A new poll starts when a cell appears again, and loads.
	Show("CellB", true);
	EXPECT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionFirstLoadDone) != 0; }, 400));
}

namespace
{
const char* ThirdCellMap = "/Game/Maps/Cell_C";

// Returns the first active stream action, or null when there is none. The subsystem keeps all
// kinds of action in one list, so the cast picks out the kind.
UQVLAsyncStream* FindStream(UQVLObject* Save)
{
	for (UBlueprintAsyncActionBase* Action : Save->GetActiveActions())
		if (auto* Stream = Cast<UQVLAsyncStream>(Action))
			return Stream;
	return nullptr;
}

UQVLAsyncLoadGame* FindLoad(UQVLObject* Save)
{
	for (UBlueprintAsyncActionBase* Action : Save->GetActiveActions())
		if (auto* Load = Cast<UQVLAsyncLoadGame>(Action))
			return Load;
	return nullptr;
}

// Counts in the persistent level alone: actors inside streamed cells are not included, nor are
// destroyed ones.
int32 CountFrameActors(UWorld* World)
{
	int32 Count = 0;
	for (AActor* Actor : World->PersistentLevel->Actors)
		Count += IsValid(Actor) && Cast<AQVLFrameActor>(Actor) != nullptr;
	return Count;
}
} // namespace

// Stops a restore of 45 actors after its first 20, by removing the world or by shutting the game
// down. The remaining 25 must not be loaded, no event may come, and the next save must work.
TEST_F(FQVLStreamTest, AStreamActionBetweenBatchesEndsWithoutAnEventWhenItsWorldGoesOrTheGameShutsDown)
{
	Settings->LoadMethod = LM_Deferred;
	SetCells(45, 1);
	for (const bool bShutdown : {false, true})
	{
		OpenWorld();
		Settle();
		Show("CellA", false);
		Settle();
		Listener->Partitions.Empty();
		AQVLFrameActor::Loads().Empty();
		Partition->SetCellLoaded("CellA", true);
		ASSERT_TRUE(Engine.PumpUntil([this] { return CellA->IsLevelVisible(); }, 20));
		Engine.Frame(); // the first batch
		// Held weakly, so that the test does not keep the action alive. Once ended it may be gone
		// or merely inactive, and the check below accepts both.
		const TWeakObjectPtr<UQVLAsyncStream> Stream(FindStream(Save));
		ASSERT_TRUE(Stream.IsValid());
		ASSERT_EQ(AQVLFrameActor::Loads().Num(), 20) << bShutdown;
		const FFolderSnapshot Before = Engine.GetProjectFolder().Snapshot();
		if (bShutdown)
			GameInstance->Shutdown();
		else
		{
			Engine.DestroyWorld(World);
			World = Engine.CreateWorld("MyMap");
			World->SetGameInstance(GameInstance);
			GameInstance->SetWorld(World);
			BuildWorld();
		}
		Engine.Frames(10);
		EXPECT_TRUE(Listener->Partitions.IsEmpty()) << bShutdown;
		EXPECT_TRUE(!Stream.IsValid() || !Stream->bIsActive) << bShutdown;
		EXPECT_EQ(AQVLFrameActor::Loads().Num(), 20) << bShutdown << ": no batch after the end";
		EXPECT_EQ(Before.Diff(Engine.GetProjectFolder().Snapshot()), FString()) << bShutdown;
		if (bShutdown)
		{
			GameInstance->Init();
			GameInstance->SetWorld(World);
			// Shutdown ended the old subsystem. Save has to point to the new one, and the listener
			// must be bound again, as its bindings were on the old object.
			Save = GameInstance->GetSubsystem<UQVLObject>();
			Save->OnPartitionLoaded.Add(Listener, "OnPartition");
			Save->OnLevelLoaded.Add(Listener, "OnLevel");
		}
		else
			EXPECT_EQ(CountFrameActors(World), 0);
		// The next world's actions work.
		FAsyncActionNode Next;
		ASSERT_TRUE(StartSave(Next, 3)) << bShutdown;
		ASSERT_TRUE(Next.RunUntilEvent(Engine, 30)) << bShutdown;
		EXPECT_EQ(Next.GetEvents()[0].Event, FName("OnCompleted")) << bShutdown;
	}
}

// The hard order for a threaded restore: the worker finishes while the cell is already leaving.
// The latch holds the worker, the delegate below lets it go at that moment, and neither an event
// nor a record may result.
TEST_F(FQVLStreamTest, AThreadedRestoreOfACellThatBeginsToLeaveRaisesNothingAndRecordsNothing)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->LoadMethod = LM_Thread;
	// Once armed: right after the subsystem has seen the cell begin to leave (listeners run newest first, so this
	// one is bound before the subsystem's), the worker goes on and its finish reaches the game thread before the
	// action's own end.
	FWorkLatch Latch;
	UQVLAsyncStream* Stream = nullptr;
	bool bArmed = false;
	bool bLeaving = false;
	const FDelegateHandle Handle = FLevelStreamingDelegates::OnLevelBeginMakingInvisible.AddLambda(
	    [&](UWorld*, const ULevelStreaming* Streaming, ULevel*)
	    {
		    // Passes over the cell's earlier exit, exits of other cells and a second call. Stream
		    // is set before bArmed, so it is not read while null.
		    if (!bArmed || Streaming != CellA || bLeaving)
			    return;
		    // Stays false if the subsystem has not yet ended the action by this point, and the
		    // wait for bLeaving further down then fails.
		    bLeaving = !Stream->bIsActive;
		    Latch.Release();
		    // Runs the worker's finish inside the delegate call, before the broadcast returns.
		    // This gives the order under test each time instead of by chance.
		    FTaskGraph::PumpGameThreadUntil([this] { return !Save->IsOperationRunning(); });
		    FTaskGraph::ProcessGameThreadTasks();
	    });
	// Unbinds on every way out, a failed ASSERT included. The lambda refers to locals of this
	// test, and the delegate is static and would call it later.
	struct FUnbind
	{
		FDelegateHandle Handle;
		~FUnbind() { FLevelStreamingDelegates::OnLevelBeginMakingInvisible.Remove(Handle); }
	} Unbind{Handle};
	OpenWorld();
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 31;
	Show("CellA", false);
	Settle();
	Listener->Partitions.Empty();
	// The restore's worker holds until the cell has begun to leave.
	FTaskGraph::GetBackgroundPool().SetWorkLatch(&Latch);
	Partition->SetCellLoaded("CellA", true);
	const bool bDispatched = Engine.PumpUntil([this] { return Save->IsOperationRunning(); }, 30);
	// Waits just when work was handed out; without it no worker would ever arrive at the latch.
	if (bDispatched)
		Latch.WaitUntilHeld();
	// Taken off before the first ASSERT can return, since the pool would otherwise keep a pointer
	// to a local latch.
	FTaskGraph::GetBackgroundPool().SetWorkLatch(nullptr);
	ASSERT_TRUE(bDispatched);
	Stream = FindStream(Save);
	ASSERT_NE(Stream, nullptr);
	// Armed this late because the cell has left once already, and that exit must not set off the
	// lambda.
	bArmed = true;
	Partition->SetCellLoaded("CellA", false);
	ASSERT_TRUE(Engine.PumpUntil([&bLeaving] { return bLeaving; }, 20));
	Latch.Release();
	ASSERT_TRUE(Engine.PumpUntil([this] { return !CellA->IsLevelLoaded(); }, 20));
	Settle();
	EXPECT_TRUE(Listener->Partitions.IsEmpty()) << "no event for a cell that left";
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty()) << "a cell left half restored is not recorded";
	// It comes back with the values of its last whole exit.
	Show("CellA", true);
	ASSERT_TRUE(Engine.PumpUntil([this] { return !Listener->Partitions.IsEmpty(); }, 100) ||
	            Engine.WaitUntil([this] { return !Listener->Partitions.IsEmpty(); }));
	// 31 was recorded at the last complete exit. The half restored cell has not replaced that
	// record.
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		EXPECT_EQ(Actor->Health, 31) << Actor->GetName();
}

// The ready time must be unbroken. Halfway to 1.0 a cell is sent out, the sum has to fall back to
// zero, and the load then needs the full twenty polls again.
TEST_F(FQVLStreamTest, ABusyFrameStartsTheStartupPollCountAgain)
{
	OpenWorld(false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return Save->PartitionInitElapsed >= 0.5f; }, 400));
	ASSERT_FALSE(Save->HasActiveAction(MODE_Level, CT_Load));
	// Frames of one polling step each: the poll sees every state the cell passes through on its way out.
	Partition->SetCellLoaded("CellB", false);
	bool bReset = false;
	for (int32 I = 0; I < 10 && !bReset; ++I)
	{
		Engine.Frame(0.05f);
		bReset = Save->PartitionInitElapsed == 0.0f;
	}
	ASSERT_TRUE(bReset);
	// Ready polls counted from the last reset: the twentieth starts the load.
	int32 Polls = 0;
	float Last = 0.0f;
	for (int32 I = 0; I < 400 && !Save->HasActiveAction(MODE_Level, CT_Load); ++I)
	{
		Engine.Frame();
		const float Now = Save->PartitionInitElapsed;
		// Zero is a reset, a changed sum is one more ready poll, and an unchanged sum is a frame
		// in which no poll ran. The sum is not cleared when the load starts, so the twentieth poll
		// is counted too.
		if (Now == 0.0f)
			Polls = 0;
		else if (Now != Last)
			++Polls;
		Last = Now;
	}
	EXPECT_TRUE(Save->HasActiveAction(MODE_Level, CT_Load));
	EXPECT_EQ(Polls, 20);
}

TEST_F(FQVLStreamTest, SkipWaitsForALevelLoadAndLoadOnlyStillRestoresWhatWasSaved)
{
	// Skip: cells follow nothing until a Blueprint level load has run; then they are recorded and restored.
	Settings->WorldPartitionInit = EWorldPartitionInit::Skip;
	OpenWorld(false);
	Engine.Frames(60);
	ASSERT_EQ(Save->StateFlags & QVL_PartitionFirstLoadDone, 0);
	FAsyncActionNode Load;
	ASSERT_TRUE(StartLoad(Load, 2, false));
	ASSERT_TRUE(Load.RunUntilEvent(Engine, 30));
	// The level load started by the test sets the same flag as the start-up load, and from then on
	// cells are recorded.
	ASSERT_NE(Save->StateFlags & QVL_PartitionFirstLoadDone, 0);
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 17;
	Show("CellA", false);
	Settle();
	Show("CellA", true);
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		EXPECT_EQ(Actor->Health, 17) << "Skip " << Actor->GetName();

	// LoadOnly: what the slot holds is restored, a cell that leaves is neither recorded nor saved.
	Settings->WorldPartitionInit = EWorldPartitionInit::Default;
	// LoadOnly needs something to restore, so the value 7 is first saved to the slot with saving
	// enabled.
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	OpenWorld();
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 7;
	Show("CellA", false);
	Settle();
	Settings->WorldPartitionSaving = EWorldPartitionMethod::LoadOnly;
	OpenWorld();
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		EXPECT_EQ(Actor->Health, 7) << "LoadOnly start-up " << Actor->GetName();
	const FFolderSnapshot Before = Engine.GetProjectFolder().Snapshot();
	// A value that must be lost: the exit below is not recorded, so the cell returns with the
	// stored 7 and not with 9.
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 9;
	Show("CellA", false);
	Settle();
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty());
	EXPECT_EQ(Before.Diff(Engine.GetProjectFolder().Snapshot()), FString());
	Show("CellA", true);
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		EXPECT_EQ(Actor->Health, 7) << "LoadOnly return " << Actor->GetName();
}

// A level load started by hand overtakes the start-up poll. The poll must then end and clear its
// flag, because a flag left standing would keep a later cell from starting a new poll.
TEST_F(FQVLStreamTest, ALevelLoadFinishedDuringTheStartupPollLeavesNoPollMarkedRunning)
{
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	FLevelAssets::Register(ThirdCellMap, CellActors(2, "Keg"));
	OpenWorld();
	Settle();
	SaveAll(2);
	OpenWorld(false);
	// The load below has to begin while the poll is under way, so the test waits for the flag and
	// not for a number of frames.
	ASSERT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionPollRunning) != 0; }, 20));
	FAsyncActionNode Load;
	ASSERT_TRUE(StartLoad(Load, 2, false));
	ASSERT_TRUE(Load.RunUntilEvent(Engine, 30));
	EXPECT_EQ(Load.GetEvents()[0].Event, FName("OnCompleted"));
	EXPECT_TRUE(Engine.PumpUntil([this] { return !(Save->StateFlags & QVL_PartitionPollRunning); }, 100));
	// A change of slot drops the held data: the next cell that appears starts the poll again.
	ASSERT_TRUE(Save->SetCurrentSaveGameName("Other"));
	ASSERT_EQ(Save->StateFlags & QVL_LevelDataInMemory, 0);
	Partition->AddCell("CellC", ThirdCellMap);
	Partition->SetCellLoaded("CellC", true);
	EXPECT_TRUE(Engine.PumpUntil([this] { return (Save->StateFlags & QVL_PartitionPollRunning) != 0; }, 20));
	// TearDown removes the two maps of the fixture and does not know this third one.
	FLevelAssets::Unregister(ThirdCellMap);
}

// The poll is stopped in two ways, by a change to a world without a partition and by
// ClearWorldPartition. In neither case may a load start afterwards.
TEST_F(FQVLStreamTest, TheStartupPollStopsWithItsWorldAndWithClearWorldPartition)
{
	for (const bool bClear : {false, true})
	{
		OpenWorld(false);
		ASSERT_TRUE(Engine.PumpUntil([this] { return Save->PartitionInitElapsed > 0.0f; }, 100));
		if (bClear)
			UQVLFunctionLibrary::ClearWorldPartition(World);
		else
		{
			// A menu: no partition, the same game instance.
			Engine.DestroyWorld(World);
			World = Engine.CreateWorld("Menu");
			World->SetGameInstance(GameInstance);
			GameInstance->SetWorld(World);
			BuildWorld();
		}
		bool bLoadStarted = false;
		for (int32 I = 0; I < 120; ++I)
		{
			Engine.Frame();
			// Collected over all frames, since a load could start and end again before the loop is
			// over.
			bLoadStarted |= Save->HasActiveAction(MODE_All, CT_Load);
		}
		EXPECT_FALSE(bLoadStarted) << bClear;
		// The timer belongs to the game instance and not to the world, so it does not end by
		// itself when the world is destroyed.
		EXPECT_FALSE(GameInstance->GetTimerManager().IsTimerActive(Save->PartitionPollHandle)) << bClear;
		EXPECT_EQ(Save->StateFlags & QVL_PartitionPollRunning, 0) << bClear;
	}
}

// The worker of the start-up load is held, a cell leaves, and the worker then goes on. It must
// stop without applying anything, and the failure must be the single event.
TEST_F(FQVLStreamTest, ACancelledThreadedStartupLoadStopsAtItsNextRecordWithOnlyItsFailure)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->LoadMethod = LM_Thread;
	Settings->WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	OpenWorld();
	Settle();
	// Saved as 21, while new actors start with 100. Health thus tells at the end whether a record
	// was applied.
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 21;
	SaveAll(2);
	FWorkLatch Latch;
	OpenWorld(false);
	FTaskGraph::GetBackgroundPool().SetWorkLatch(&Latch);
	const bool bDispatched = Engine.PumpUntil([this] { return Save->IsOperationRunning(); }, 400);
	if (bDispatched)
		Latch.WaitUntilHeld();
	FTaskGraph::GetBackgroundPool().SetWorkLatch(nullptr);
	ASSERT_TRUE(bDispatched);
	UQVLAsyncLoadGame* Load = FindLoad(Save);
	ASSERT_NE(Load, nullptr);
	Load->OnFailed.Add(Listener, "OnActionFailed");
	Load->OnCompleted.Add(Listener, "OnActionCompleted");
	// Events from opening the world are dropped here, so the comparison below can ask for the
	// whole list.
	Listener->Events.Empty();
	Partition->SetCellLoaded("CellB", false);
	const bool bLeft = Engine.PumpUntil([this] { return !CellB->IsLevelLoaded(); }, 20);
	// Released before the result is asserted: a return with the latch still closed would leave the
	// worker waiting on a local that is gone.
	Latch.Release();
	ASSERT_TRUE(bLeft);
	ASSERT_TRUE(Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }));
	Engine.Frames(10);
	EXPECT_EQ(Listener->Events, (TArray<FString>{"ActionFailed"})) << "no level event, no completion";
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		EXPECT_EQ(Actor->Health, 100) << "nothing applied after the cancel: " << Actor->GetName();
}

// Changes the world in the short time between the recording of a cell and its automatic save. The
// records must stay in the subsystem for the next save.
TEST_F(FQVLStreamTest, RecordsWaitingForTheAutomaticSaveSurviveAChangeOfWorld)
{
	OpenWorld();
	Settle();
	for (AQVLFrameActor* Actor : ActorsOf(CellA))
		Actor->Health = 55;
	// Show and Settle would run on until the save is done. Here the frames stop as soon as the
	// first records appear, with the save still scheduled.
	Partition->SetCellLoaded("CellA", false);
	ASSERT_TRUE(Engine.PumpUntil([this] { return !Save->WorldPartitionActors.IsEmpty(); }, 20));
	ASSERT_NE(Save->StateFlags & QVL_PartitionAutoSaveScheduled, 0);
	// The world changes before the automatic save has run; the session's next save carries the cell.
	Engine.DestroyWorld(World);
	World = Engine.CreateWorld("MyMap");
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	BuildWorld();
	// The next save of the session writes what the streaming data holds: the cell as it left.
	int32 Found = 0;
	for (const auto& Pair : Save->MultiLevelStreamData.ActorsByName)
		if (Pair.Key.ToString().Contains("Crate"))
		{
			FActorSpawnParameters Params;
			Params.Name = FName("Probe" + FString::FromInt(Found++));
			auto* Probe =
			    static_cast<AQVLFrameActor*>(World->SpawnActor(AQVLFrameActor::StaticClass(), nullptr, Params));
			// The saved values are bytes, so each record is applied to a new actor and read from
			// there. A new actor has 100, so 55 must come from the record.
			Save->ApplyActorSaveData(Probe, Pair.Value);
			EXPECT_EQ(Probe->Health, 55) << *Pair.Key.ToString();
		}
	// All three crates of the cell. Without this count the test would pass with no records at all,
	// as the loop would check nothing.
	EXPECT_EQ(Found, 3);
}

// Two game instances in one process, each with its own subsystem. Neither one's running save,
// destroyed actors or world clean-up may show in the other.
TEST_F(FQVLStreamTest, ASecondGameInstanceKeepsToItsOwnWorldActionsAndRecords)
{
	SpawnActors(2);
	UGameInstance* Other = NewObject<UGameInstance>(GetTransientPackage());
	// Keeps the second instance from being collected while frames run; it is released at the end,
	// after its shutdown.
	Other->AddToRoot();
	Other->Init();
	UWorld* OtherWorld = Engine.CreateWorld("OtherMap");
	OtherWorld->SetGameInstance(Other);
	Other->SetWorld(OtherWorld);
	UQVLObject* OtherSave = Other->GetSubsystem<UQVLObject>();
	ASSERT_NE(OtherSave, Save);
	// This game instance's running save refuses nothing of the other's.
	FAsyncActionNode Mine;
	ASSERT_TRUE(StartSave(Mine, 3));
	EXPECT_FALSE(OtherSave->IsAsyncActionRunning(OtherWorld, MODE_All, CT_Both));
	UQVLAsyncSaveGame* Theirs = UQVLAsyncSaveGame::AsyncSaveActors(OtherWorld, 3);
	EXPECT_NE(Theirs, nullptr);
	// The action was created to show that it is not refused. It is never started, so it is let go
	// here.
	if (Theirs)
		Theirs->SetReadyToDestroy();
	ASSERT_TRUE(Mine.RunUntilEvent(Engine, 20));
	// Destroyed placed actors are recorded by the subsystem of their world only.
	FActorSpawnParameters Params;
	Params.Name = "Far";
	AActor* Far = OtherWorld->SpawnActor(AQVLFrameActor::StaticClass(), nullptr, Params);
	// Makes the spawned actor count as placed in the level, since only destroyed placed actors are
	// recorded.
	Far->SetNetStartup(true);
	Far->Destroy();
	EXPECT_TRUE(Save->DestroyedActors.IsEmpty());
	EXPECT_EQ(OtherSave->DestroyedActors.Num(), 1);
	// The other world's clean-up leaves this subsystem's records alone.
	for (AActor* Actor : World->PersistentLevel->Actors)
		if (auto* Crate = Cast<AQVLFrameActor>(Actor))
		{
			Crate->Destroy();
			// One actor is enough, and destroying it can change the array that the loop walks
			// through.
			break;
		}
	ASSERT_EQ(Save->DestroyedActors.Num(), 1);
	Engine.DestroyWorld(OtherWorld);
	EXPECT_EQ(Save->DestroyedActors.Num(), 1);
	Other->Shutdown();
	Other->RemoveFromRoot();
}
