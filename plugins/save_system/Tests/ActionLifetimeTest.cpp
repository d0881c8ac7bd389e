// Actions against background work, a world that goes away and a game instance that shuts down: the marks a worker
// publishes, a level save on a worker while a player load runs, tear-down and shutdown at each stage.
#include "Async/Async.h"
#include "Async/TaskGraph.h"
#include "Async/WorkLatch.h"
#include "Core/FileManager.h"
#include "HAL/PlatformProcess.h"
#include "Misc/QueuedThreadPool.h"
#include "QVLActionFixture.h"
#include "Testing/TestScale.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
constexpr int32 PublishRuns = RoundsForBuild(1000, 100);

// Frames the test has run, read by the delayed worker, and whether the worker is between its two stores.
std::atomic<uint64> FramesRun{0};
std::atomic<bool> bBetweenMarks{false};
std::atomic<uint64> HeldUntil{0};

// Between the worker's two stores: until the game thread has run six more frames (enough for a chain that saw
// "done" to raise its event), or a second at most.
void HoldBetweenMarks()
{
	const uint64 Until = FramesRun.load() + 6;
	HeldUntil.store(Until);
	bBetweenMarks.store(true);
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (FramesRun.load() < Until && std::chrono::steady_clock::now() < Deadline)
		std::this_thread::yield();
	bBetweenMarks.store(false);
}

// Aborts the test program when the guarded code has not returned in time: a hang fails instead of stalling CI.
class FHangGuard
{
public:
	explicit FHangGuard(const char* InWhat, int32 Seconds = 60)
	    : What(InWhat), Thread(
	                        [this, Seconds]
	                        {
		                        std::unique_lock Lock(Mutex);
		                        if (!Cond.wait_for(Lock, std::chrono::seconds(Seconds), [this] { return bDone; }))
		                        {
			                        std::fprintf(stderr, "hang: %s did not return\n", What);
			                        std::abort();
		                        }
	                        })
	{
	}
	~FHangGuard()
	{
		{
			std::lock_guard Lock(Mutex);
			bDone = true;
		}
		Cond.notify_all();
		Thread.join();
	}

private:
	const char* What;
	std::mutex Mutex;
	std::condition_variable Cond;
	bool bDone = false;
	std::thread Thread;
};

// Holds a lock on a thread of its own until released.
class FLockHolder
{
public:
	explicit FLockHolder(FCriticalSection& InLock)
	    : Lock(InLock), Thread(
	                        [this]
	                        {
		                        Lock.Lock();
		                        std::unique_lock Guard(Mutex);
		                        bHeld = true;
		                        Cond.notify_all();
		                        Cond.wait(Guard, [this] { return bRelease; });
		                        Lock.Unlock();
	                        })
	{
		std::unique_lock Guard(Mutex);
		Cond.wait(Guard, [this] { return bHeld; });
	}
	~FLockHolder()
	{
		Release();
		Thread.join();
	}
	void Release()
	{
		std::lock_guard Guard(Mutex);
		bRelease = true;
		Cond.notify_all();
	}

private:
	FCriticalSection& Lock;
	std::mutex Mutex;
	std::condition_variable Cond;
	bool bHeld = false;
	bool bRelease = false;
	std::thread Thread;
};

int32 CountFrameActors(UWorld* World)
{
	int32 Count = 0;
	for (AActor* Actor : World->PersistentLevel->Actors)
		Count += IsValid(Actor) && Cast<AQVLFrameActor>(Actor) != nullptr;
	return Count;
}
} // namespace

class FQVLLifetimeTest : public FQVLActionTest
{
protected:
	void TearDown() override
	{
		FQVLStepMarks::SetPublishDelayForTest(nullptr);
		FTaskGraph::GetBackgroundPool().SetWorkLatch(nullptr);
		FQVLActionTest::TearDown();
	}
	// Runs frames, counting them for the delayed worker, until the node's event. After each frame the step on the
	// worker has either ended or is held between its stores, so the frames run while it is held.
	bool RunCounted(FAsyncActionNode& Node, int32 MaxFrames)
	{
		for (int32 I = 0; I < MaxFrames && Node.GetEvents().IsEmpty(); ++I)
		{
			Engine.Frame();
			FramesRun.fetch_add(1);
			if (!Engine.WaitUntil(
			        [this] {
				        return !Save->IsOperationRunning() ||
				               (bBetweenMarks.load() && FramesRun.load() < HeldUntil.load());
			        }))
				return false;
		}
		return !Node.GetEvents().IsEmpty();
	}
	// The pool's next background work is taken by a worker and held there until the latch is released.
	void HoldNextWork(FWorkLatch& Latch) { FTaskGraph::GetBackgroundPool().SetWorkLatch(&Latch); }
	// Released by whatever drains the game-thread queue next: a tear-down or a shutdown waiting for its workers.
	static void ReleaseFromGameThread(FWorkLatch& Latch)
	{
		AsyncTask(ENamedThreads::GameThread, [&Latch] { Latch.Release(); });
	}
	// A save whose player step is done and whose level step was taken by a worker and holds there.
	void StartSaveHeldAtLevelStep(FAsyncActionNode& Node, FWorkLatch& Latch)
	{
		ASSERT_TRUE(StartSave(Node, 3));
		Engine.Frames(2);
		ASSERT_TRUE(Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }));
		HoldNextWork(Latch);
		ASSERT_TRUE(Engine.PumpUntil([this] { return Save->IsOperationRunning(); }, 10));
		Latch.WaitUntilHeld();
	}
	// An LM_Thread load whose restore was taken by a worker and holds there.
	void StartLoadHeldAtRestore(FAsyncActionNode& Node, FWorkLatch& Latch)
	{
		HoldNextWork(Latch);
		ASSERT_TRUE(StartLoad(Node, 3));
		ASSERT_TRUE(Engine.PumpUntil([this] { return Save->IsOperationRunning(); }, 30));
		Latch.WaitUntilHeld();
	}
	// Runtime actors the load has to spawn again: they are saved, then destroyed.
	void SaveWithRuntimeActorsGone(int32 Count)
	{
		TArray<AActor*> Drones;
		for (int32 I = 0; I < Count; ++I)
		{
			FActorSpawnParameters Params;
			Params.Name = FName("Drone" + FString::FromInt(I));
			Drones.Add(World->SpawnActor(AQVLFrameActor::StaticClass(), nullptr, Params));
		}
		SaveAll();
		for (AActor* Drone : Drones)
			Drone->Destroy();
	}
};

TEST_F(FQVLLifetimeTest, AFailedStepOnAWorkerIsNeverSeenDoneBeforeItsFailure)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->bMultiThreadSaving = true;
	SpawnActors(2);
	SaveAll();
	FQVLStepMarks::SetPublishDelayForTest(&HoldBetweenMarks);
	struct FCase
	{
		int32 Data;
		const char* Blocked;
	};
	for (const FCase& Case : {FCase{1, "Player"}, FCase{2, "Level"}})
	{
		// A folder in the file's place makes the step's write fail.
		const FString Blocked = UQVLObject::GetSaveFilePath(SlotFile(Case.Blocked));
		IFileManager::Get().Delete(Blocked);
		IFileManager::Get().MakeDirectory(Blocked, true);
		int32 Completed = 0;
		for (int32 Run = 0; Run < PublishRuns && Completed == 0; ++Run)
		{
			FAsyncActionNode Node;
			ASSERT_TRUE(StartSave(Node, Case.Data)) << Run;
			ASSERT_TRUE(RunCounted(Node, 200)) << Run;
			Completed += Node.GetEvents()[0].Event == FName("OnCompleted");
			ASSERT_TRUE(Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }));
		}
		EXPECT_EQ(Completed, 0) << Case.Blocked << ": a failed write reported as success";
		IFileManager::Get().DeleteDirectory(Blocked, false, true);
	}
}

TEST_F(FQVLLifetimeTest, ABackgroundLevelSaveWritesTheWorldAsItWasWhileAPlayerLoadRuns)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->bMultiThreadSaving = true;
	TArray<AQVLFrameActor*> Crates = SpawnActors(12);
	Pawn->Ammo = 3;
	SaveAll(1);
	for (AQVLFrameActor* Crate : Crates)
		Crate->Health = 5;
	Pawn->Ammo = 9;
	FAsyncActionNode LevelSave, PlayerLoad;
	{
		// The level step is taken by a worker and waits for the save lock while the player load runs.
		FLockHolder Holder(Save->GetSaveLock());
		ASSERT_TRUE(StartSave(LevelSave, 2));
		Engine.Frames(5);
		EXPECT_EQ(UQVLAsyncLoadGame::AsyncLoadActors(World, 2, false), nullptr) << "a level load is refused";
		ASSERT_TRUE(StartLoad(PlayerLoad, 1));
		ASSERT_TRUE(PlayerLoad.RunUntilEvent(Engine, 30));
		EXPECT_EQ(PlayerLoad.GetEvents()[0].Event, FName("OnCompleted"));
		EXPECT_EQ(Pawn->Ammo, 3);
		EXPECT_TRUE(LevelSave.GetEvents().IsEmpty());
	}
	ASSERT_TRUE(RunWithWorkers(LevelSave));
	EXPECT_EQ(LevelSave.GetEvents()[0].Event, FName("OnCompleted"));
	// Every crate is in the file with the value it had when the save started.
	for (AQVLFrameActor* Crate : Crates)
		Crate->Health = 0;
	AQVLFrameActor::Loads().Empty();
	FAsyncActionNode Load;
	ASSERT_TRUE(StartLoad(Load, 2));
	ASSERT_TRUE(RunWithWorkers(Load));
	EXPECT_EQ(AQVLFrameActor::Loads().Num(), Crates.Num());
	for (AQVLFrameActor* Crate : Crates)
		EXPECT_EQ(Crate->Health, 5) << Crate->GetName();
}

TEST_F(FQVLLifetimeTest, AWorldTornDownMidWayEndsEachActionAsItsStageRequires)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	struct FCase
	{
		const char* Stage;
		// Starts the action and brings it to its stage; the latch holds work on a worker, when there is any.
		std::function<void(FAsyncActionNode&, FWorkLatch&)> Start;
		const char* Event;
		// A write under way when the tear-down began finishes; otherwise no file changes from the stage on.
		bool bWriteUnderWay;
	};
	const TArray<FCase> Cases = {
	    {"a threaded load in flight",
	     [this](FAsyncActionNode& Node, FWorkLatch& Latch)
	     {
		     Settings->LoadMethod = LM_Thread;
		     StartLoadHeldAtRestore(Node, Latch);
	     },
	     "OnFailed", false},
	    {"a save whose level step runs on a worker",
	     [this](FAsyncActionNode& Node, FWorkLatch& Latch)
	     {
		     Settings->bMultiThreadSaving = true;
		     for (AActor* Actor : World->PersistentLevel->Actors)
			     if (auto* Crate = Cast<AQVLFrameActor>(Actor))
				     Crate->Health = 61;
		     StartSaveHeldAtLevelStep(Node, Latch);
	     },
	     "OnCompleted", true},
	    {"a load waiting for its world",
	     [this](FAsyncActionNode& Node, FWorkLatch&)
	     {
		     Controller->UnPossess();
		     Listener->Events.Empty();
		     ASSERT_TRUE(StartLoad(Node, 3));
		     Engine.Frames(5);
	     },
	     "OnCompleted", false},
	};
	for (const FCase& Case : Cases)
	{
		Settings->LoadMethod = LM_Default;
		Settings->bMultiThreadSaving = false;
		SpawnActors(6);
		Pawn->Ammo = 4;
		SaveWithRuntimeActorsGone(4);
		FWorkLatch Latch;
		FAsyncActionNode Node;
		Case.Start(Node, Latch);
		ASSERT_TRUE(Node.GetEvents().IsEmpty()) << Case.Stage;
		const FString Folder = Engine.GetProjectFolder().GetDir() + "Saved/SaveGames/";
		const FFolderSnapshot AtStage = FTestProjectFolder::SnapshotOf(Folder);
		ReleaseFromGameThread(Latch);
		ResetWorld();
		FTaskGraph::GetBackgroundPool().SetWorkLatch(nullptr);
		const FFolderSnapshot AfterTearDown = FTestProjectFolder::SnapshotOf(Folder);
		ASSERT_TRUE(RunWithWorkers(Node, 60)) << Case.Stage;
		Engine.Frames(5);
		EXPECT_EQ(Node.Describe().Num(), 1) << Case.Stage;
		EXPECT_EQ(Node.GetEvents()[0].Event, FName(Case.Event)) << Case.Stage;
		if (Case.bWriteUnderWay)
		{
			EXPECT_FALSE(AtStage == AfterTearDown) << Case.Stage << ": the write under way finished";
			EXPECT_TRUE(Save->CheckSaveFile(DATA_Level, SlotFile("Level"), true)) << Case.Stage;
		}
		else
			EXPECT_EQ(AtStage.Diff(AfterTearDown), FString()) << Case.Stage;
		EXPECT_EQ(AfterTearDown.Diff(FTestProjectFolder::SnapshotOf(Folder)), FString())
		    << Case.Stage << ": nothing written after the tear-down";
		// Nothing of the old world is spawned into the next; a load still waiting follows the subsystem's world.
		EXPECT_EQ(CountFrameActors(World), FString(Case.Stage) == "a load waiting for its world" ? 4 : 0) << Case.Stage;
		if (FString(Case.Stage) == "a load waiting for its world")
		{
			EXPECT_EQ(Pawn->Ammo, 4) << "the next world's player is loaded";
			ASSERT_FALSE(Listener->Events.IsEmpty());
			EXPECT_TRUE(Listener->Events[0].StartsWith("OnPlayerLoaded"));
		}
		// The next world's actions work.
		FAsyncActionNode Next;
		ASSERT_TRUE(StartSave(Next, 3)) << Case.Stage;
		ASSERT_TRUE(RunWithWorkers(Next)) << Case.Stage;
		EXPECT_EQ(Next.GetEvents()[0].Event, FName("OnCompleted")) << Case.Stage;
		ResetWorld();
	}
}

TEST_F(FQVLLifetimeTest, ShutdownWithEachKindRunningReturnsRaisesNothingAndLeavesWholeFiles)
{
	const bool bThreads = FPlatformProcess::SupportsMultithreading();
	struct FCase
	{
		const char* Kind;
		std::function<void(FAsyncActionNode&, FWorkLatch&)> Start;
		bool bNeedsThreads;
	};
	const TArray<FCase> Cases = {
	    {"a save between its steps",
	     [this](FAsyncActionNode& Node, FWorkLatch&)
	     {
		     ASSERT_TRUE(StartSave(Node, 3));
		     Engine.Frames(3);
	     },
	     false},
	    {"a save writing on a worker",
	     [this](FAsyncActionNode& Node, FWorkLatch& Latch)
	     {
		     Settings->bMultiThreadSaving = true;
		     StartSaveHeldAtLevelStep(Node, Latch);
	     },
	     true},
	    {"a deferred load",
	     [this](FAsyncActionNode& Node, FWorkLatch&)
	     {
		     Settings->LoadMethod = LM_Deferred;
		     Settings->DeferredLoadStackSize = 2;
		     ASSERT_TRUE(StartLoad(Node, 3));
		     Engine.Frames(10);
	     },
	     false},
	    {"a threaded load in flight",
	     [this](FAsyncActionNode& Node, FWorkLatch& Latch)
	     {
		     Settings->LoadMethod = LM_Thread;
		     StartLoadHeldAtRestore(Node, Latch);
	     },
	     true},
	    {"a check",
	     [this](FAsyncActionNode& Node, FWorkLatch&)
	     {
		     ASSERT_TRUE(
		         Node.Start([this] { return UQVLAsyncCheck::CheckSaveFiles(World, CheckForGame, FString(), true); }));
		     Engine.Frames(2);
	     },
	     false},
	    {"a wait",
	     [this](FAsyncActionNode& Node, FWorkLatch&)
	     {
		     ASSERT_TRUE(Node.Start([this] { return UQVLAsyncWait::AsyncWaitForOperation(World, CT_Both); }));
		     Engine.Frames(2);
	     },
	     false},
	};
	for (const FCase& Case : Cases)
	{
		if (Case.bNeedsThreads && !bThreads)
			continue;
		Settings->LoadMethod = LM_Default;
		Settings->bMultiThreadSaving = false;
		for (AQVLFrameActor* Crate : SpawnActors(8))
			Crate->Health = 12;
		SaveWithRuntimeActorsGone(3);
		TMap<FString, TArray<uint8>> Before;
		for (const char* Kind : {"Player", "Level", "Slot"})
			Before.Add(Kind, Stored(SlotFile(Kind)));
		for (AActor* Actor : World->PersistentLevel->Actors)
			if (auto* Crate = Cast<AQVLFrameActor>(Actor))
				Crate->Health = 13;
		FWorkLatch Latch;
		FAsyncActionNode Node;
		Case.Start(Node, Latch);
		ASSERT_TRUE(Node.GetEvents().IsEmpty()) << Case.Kind;
		ReleaseFromGameThread(Latch);
		{
			FHangGuard Guard(Case.Kind);
			GameInstance->Shutdown();
		}
		FTaskGraph::GetBackgroundPool().SetWorkLatch(nullptr);
		Engine.Frames(20);
		EXPECT_TRUE(Node.GetEvents().IsEmpty()) << Case.Kind << ": no event after shutdown began";
		GameInstance->Init();
		Save = GameInstance->GetSubsystem<UQVLObject>();
		// Every file is the old one or a new whole one.
		for (const char* Kind : {"Player", "Level", "Slot"})
		{
			const TArray<uint8> Now = Stored(SlotFile(Kind));
			const FString K(Kind);
			const EDataLoadType Type = K == "Player" ? DATA_Player : K == "Level" ? DATA_Level : DATA_Object;
			if (Now != *Before.Find(K))
			{
				EXPECT_TRUE(Save->CheckSaveFile(Type, SlotFile(Kind), false)) << Case.Kind << " " << Kind;
			}
		}
		ResetWorld();
		Save->OnPlayerLoaded.Add(Listener, "OnPlayer");
		Save->OnLevelLoaded.Add(Listener, "OnLevel");
		Save->OnPartitionLoaded.Add(Listener, "OnPartition");
	}
}

TEST_F(FQVLLifetimeTest, AGameThreadLevelReadDuringABackgroundStreamSaveWaitsForTheMemoryLists)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->bMultiThreadSaving = true;
	Settings->MultiLevelSaving = ML_Stream;
	for (AQVLFrameActor* Crate : SpawnActors(30))
		Crate->Health = 8;
	SaveAll(2);
	// The held data was read from the file: each save refreshes it on its worker while the game thread reads the
	// file into it again, frame after frame.
	ASSERT_TRUE(Save->LoadLevelFile());
	for (int32 Round = 0; Round < 5; ++Round)
	{
		FAsyncActionNode Node;
		ASSERT_TRUE(StartSave(Node, 2));
		for (int32 Frame = 0; Frame < 60 && Node.GetEvents().IsEmpty(); ++Frame)
		{
			Engine.Frame();
			EXPECT_TRUE(Save->LoadSaveFile(DATA_Level, SlotFile("Level"), nullptr, false));
		}
		ASSERT_TRUE(RunWithWorkers(Node));
		EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted")) << Round;
		EXPECT_TRUE(Save->CheckSaveFile(DATA_Level, SlotFile("Level"), true)) << Round;
		EXPECT_EQ(Save->SavedActors.Num(), 30) << Round;
	}
}
