/*
 * Checks how work moves between threads: the game-thread queue, background tasks, tasks that can
 * be withdrawn, the thread pool, and the lock between garbage collection and its readers. Tasks
 * queued for the game thread wait until that thread drains the queue, so the tests drain it
 * directly or through a call that pumps while it waits. Pausing a pool or holding its worker on a
 * latch turns states that would depend on timing into certain ones. The threading switch and the
 * game-thread queue are shared by the whole process, so the fixture resets them after each test.
 */
#include "Async/TaskGraph.h"
#include "Async/Async.h"
#include "Async/AsyncWork.h"
#include "Async/WorkLatch.h"
#include "Core/GameThread.h"
#include "HAL/Event.h"
#include "HAL/PlatformProcess.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "HAL/ThreadSafeCounter.h"
#include "Misc/GCScopeGuard.h"
#include "Misc/QueuedThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Leaves threading on and the game-thread queue empty for the next test.
class TaskGraphTest : public testing::Test
{
protected:
	void TearDown() override
	{
		FPlatformProcess::SetSupportsMultithreading(true);
		// One drain may not be enough, since a task it runs can post another; the loop ends when a
		// drain runs nothing.
		while (FTaskGraph::ProcessGameThreadTasks() > 0)
		{
		}
	}
};

TEST_F(TaskGraphTest, GameThreadTasksRunInPostedOrderFromManyThreads)
{
	constexpr int32 NumThreads = 4, PerThread = 200;
	// Guards Ran even in the failing case where tasks run on several threads.
	std::mutex Mutex;
	std::vector<std::pair<int32, int32>> Ran;
	std::atomic<bool> bAllOnGameThread{true};
	std::vector<std::thread> Posters;
	for (int32 T = 0; T < NumThreads; ++T)
	{
		Posters.emplace_back(
		    [&, T]
		    {
			    for (int32 I = 0; I < PerThread; ++I)
				    AsyncTask(ENamedThreads::GameThread,
				              [&, T, I]
				              {
					              bAllOnGameThread = bAllOnGameThread && IsInGameThread();
					              std::lock_guard Lock(Mutex);
					              Ran.emplace_back(T, I);
				              });
		    });
	}
	for (std::thread& P : Posters)
		P.join();
	EXPECT_TRUE(Ran.empty()); // nothing runs until the pump drains
	EXPECT_EQ(FTaskGraph::ProcessGameThreadTasks(), NumThreads * PerThread);
	ASSERT_EQ(int32(Ran.size()), NumThreads * PerThread);
	// Order is promised only among tasks of one poster; the threads may interleave freely. Next[T]
	// is the index expected next from thread T.
	std::vector<int32> Next(NumThreads, 0);
	for (auto [T, I] : Ran)
		EXPECT_EQ(I, Next[T]++) << "thread " << T;
	EXPECT_TRUE(bAllOnGameThread);
}

TEST_F(TaskGraphTest, TasksPostedWhileDrainingRunNextDrainAndNestedDrainsKeepOrder)
{
	std::vector<int32> Ran;
	AsyncTask(ENamedThreads::GameThread,
	          [&]
	          {
		          Ran.push_back(1);
		          AsyncTask(ENamedThreads::GameThread, [&] { Ran.push_back(4); });
	          });
	AsyncTask(ENamedThreads::GameThread,
	          [&]
	          {
		          Ran.push_back(2);
		          FTaskGraph::ProcessGameThreadTasks(); // runs 3 (queued before), not 4 ahead of it
	          });
	AsyncTask(ENamedThreads::GameThread, [&] { Ran.push_back(3); });

	// Counts only what the outer drain ran itself, tasks 1 and 2. The nested drain inside task 2
	// ran 3 and then 4, so nothing is left pending.
	EXPECT_EQ(FTaskGraph::ProcessGameThreadTasks(), 2);
	EXPECT_EQ(Ran, (std::vector<int32>{1, 2, 3, 4}));
	EXPECT_EQ(FTaskGraph::GetNumPendingGameThreadTasks(), 0);
}

TEST_F(TaskGraphTest, RunOnGameThreadAndWait)
{
	int32 Value = 0;
	// Queueing and then waiting here would block the game thread on itself, so the call runs the
	// function directly.
	FTaskGraph::RunOnGameThreadAndWait([&] { Value = 1; });
	EXPECT_EQ(Value, 1) << "inline on the game thread";

	// A background task that waits for a game-thread task while the game thread waits for it: the pump avoids
	// the deadlock.
	std::atomic<bool> bRanOnGameThread{false};
	std::atomic<bool> bBackgroundDone{false};
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
	          [&]
	          {
		          FTaskGraph::RunOnGameThreadAndWait([&] { bRanOnGameThread = IsInGameThread(); });
		          // Set as the task's last use of the captured locals, so they are still alive for
		          // as long as it needs them.
		          bBackgroundDone = true;
	          });
	FTaskGraph::PumpGameThreadUntil([&] { return bBackgroundDone.load(); });
	EXPECT_TRUE(bRanOnGameThread);
}

TEST_F(TaskGraphTest, BackgroundTasksRunOnAtLeastTwoWorkersNeverInline)
{
	FEvent A, B;
	std::atomic<bool> bInline{false};
	std::atomic<int32> Met{0};
	const std::thread::id Caller = std::this_thread::get_id();
	auto Meet = [&](FEvent& Mine, FEvent& Other)
	{
		bInline = bInline || std::this_thread::get_id() == Caller;
		// Triggers before waiting; if both tasks waited first, neither could wake the other before
		// the timeout.
		Mine.Trigger();
		// Each waits for the other: only possible with two workers running at once.
		if (Other.Wait(30000))
			++Met;
	};
	AsyncTask(ENamedThreads::AnyThread, [&] { Meet(A, B); });
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask, [&] { Meet(B, A); });
	FTaskGraph::PumpGameThreadUntil([&] { return Met.load() == 2; });
	EXPECT_FALSE(bInline);
	EXPECT_GE(FTaskGraph::GetBackgroundPool().GetNumThreads(), 2);
}

TEST_F(TaskGraphTest, WithoutThreadingBackgroundPathsRunInlineOnTheGameThread)
{
	FPlatformProcess::SetSupportsMultithreading(false);
	// A plain bool is enough, because the task has already run when AsyncTask returns.
	bool bRan = false;
	AsyncTask(ENamedThreads::AnyThread, [&] { bRan = IsInGameThread(); });
	EXPECT_TRUE(bRan);

	struct FWork
	{
		std::thread::id* Out;
		void DoWork() { *Out = std::this_thread::get_id(); }
	};
	FQueuedThreadPool Pool(1);
	std::thread::id Ran;
	FAsyncTask<FWork> Task(FWork{&Ran});
	Task.StartBackgroundTask(&Pool);
	EXPECT_TRUE(Task.IsDone());
	EXPECT_EQ(Ran, std::this_thread::get_id());

	struct FNoop : FRunnable
	{
		uint32 Run() override { return 0; }
	} Runnable;
	// Without threading there is no thread object, so callers must be ready for null.
	EXPECT_EQ(FRunnableThread::Create(&Runnable, "NoThreads"), nullptr);
}

// Work that records where it ran.
struct FRecordWork : FNonAbandonableTask
{
	// Points to a counter outside the work object, so a test can read it without reaching into the
	// task.
	std::atomic<int32>* Runs;
	std::thread::id* RanOn;
	void DoWork()
	{
		*RanOn = std::this_thread::get_id();
		// Raised after RanOn is written, so a thread that sees the new count can also read the id.
		++*Runs;
	}
};

// Gives each test a fresh task with its run count and thread id. Task comes last because it holds
// pointers to the other two, so it is destroyed before them. Each test must leave it completed or
// withdrawn, as destroying it unfinished is fatal.
class AsyncTaskTest : public TaskGraphTest
{
protected:
	std::atomic<int32> Runs{0};
	std::thread::id RanOn;
	FAsyncTask<FRecordWork> Task{FRecordWork{{}, &Runs, &RanOn}};
};

TEST_F(AsyncTaskTest, WithoutPoolTheWorkRunsInline)
{
	// With no pool to hand the work to, it is finished before this call returns.
	Task.StartBackgroundTask(nullptr, EQueuedWorkPriority::Normal);
	EXPECT_TRUE(Task.IsWorkDone());
	EXPECT_TRUE(Task.IsDone());
	EXPECT_EQ(RanOn, std::this_thread::get_id());

	Task.StartSynchronousTask(); // an idle task can run again
	EXPECT_EQ(Runs, 2);
}

TEST_F(AsyncTaskTest, CancelWithdrawsQueuedWorkWithoutRunningIt)
{
	FQueuedThreadPool Pool(2);
	// Paused before the start, so the work is certainly still queued when Cancel runs.
	Pool.Pause();
	Task.StartBackgroundTask(&Pool);
	EXPECT_FALSE(Task.IsWorkDone());
	EXPECT_TRUE(Task.Cancel());
	// A withdrawn task also reports its work as done, so this does not prove that DoWork ran; Runs
	// stays 0.
	EXPECT_TRUE(Task.IsWorkDone());
	EXPECT_TRUE(Task.IsIdle());
	EXPECT_FALSE(Task.Cancel()) << "nothing left to withdraw";
	Pool.Resume();
	EXPECT_EQ(Pool.GetNumQueuedJobs(), 0);
	EXPECT_EQ(Runs, 0);
}

TEST_F(AsyncTaskTest, EnsureCompletionDoesUnstartedWorkHere)
{
	FQueuedThreadPool Pool(2);
	Pool.Pause();
	Task.StartBackgroundTask(&Pool);
	// Takes the queued work back and runs it on this thread. Waiting for a worker would never end,
	// because the pool is paused.
	Task.EnsureCompletion();
	EXPECT_TRUE(Task.IsIdle());
	EXPECT_EQ(Runs, 1);
	EXPECT_EQ(RanOn, std::this_thread::get_id());
	EXPECT_EQ(Pool.GetNumQueuedJobs(), 0);
}

TEST_F(AsyncTaskTest, RunningWorkCannotBeWithdrawn)
{
	FQueuedThreadPool Pool(1);
	FWorkLatch Latch;
	Pool.SetWorkLatch(&Latch);
	Task.StartBackgroundTask(&Pool);
	// Returns once the worker has taken the job and stopped at the latch, so there is nothing left
	// in the queue to withdraw.
	Latch.WaitUntilHeld();
	EXPECT_FALSE(Task.Cancel());
	EXPECT_FALSE(Task.IsDone());
	EXPECT_FALSE(Task.WaitCompletionWithTimeout(0.01f)); // the worker is held, so it cannot have finished
	Latch.Release();
	Task.EnsureCompletion();
	EXPECT_TRUE(Task.IsIdle());
	EXPECT_EQ(Runs, 1);
	EXPECT_NE(RanOn, std::this_thread::get_id());
}

TEST_F(AsyncTaskTest, WaitsForAWorkerWhenNotAllowedToDoTheWorkHere)
{
	FQueuedThreadPool Pool(1);
	Task.StartBackgroundTask(&Pool);
	// Passing false forbids running the work on this thread, so a worker has to do it.
	Task.EnsureCompletion(false);
	EXPECT_EQ(Runs, 1);
	EXPECT_NE(RanOn, std::this_thread::get_id());
	Task.StartBackgroundTask(&Pool);
	EXPECT_TRUE(Task.WaitCompletionWithTimeout(30.0f));
	EXPECT_TRUE(Task.IsIdle());
}

TEST_F(AsyncTaskTest, DestroyingAnUnfinishedTaskIsCaught)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave worker threads behind
	// The block runs in a child process, so the fatal check ends only that process. The paused
	// pool makes sure the work is unfinished at the delete.
	EXPECT_DEATH(
	    {
		    FQueuedThreadPool Pool(1);
		    Pool.Pause();
		    auto* Doomed = new FAsyncTask<FRecordWork>(FRecordWork{{}, &Runs, &RanOn});
		    Doomed->StartBackgroundTask(&Pool);
		    delete Doomed;
	    },
	    "destroyed before it completed");
}

TEST(QueuedThreadPoolTest, TakesWorkByPriorityThenOrderAndAbandonsLeftovers)
{
	struct FWork : IQueuedWork
	{
		FWork(int32 InId, std::vector<int32>* InOrder, std::vector<int32>* InAbandoned)
		    : Id(InId), Order(InOrder), Abandoned(InAbandoned)
		{
		}
		int32 Id;
		std::vector<int32>* Order;
		std::vector<int32>* Abandoned;
		void DoThreadedWork() override { Order->push_back(Id); }
		void Abandon() override { Abandoned->push_back(Id); }
	};
	std::vector<int32> Order, Abandoned;
	std::vector<FWork> Works;
	// All items are built before any address goes to the pool, since a growing vector would move
	// them.
	for (int32 I = 0; I < 5; ++I)
		Works.emplace_back(I, &Order, &Abandoned);
	{
		FQueuedThreadPool Pool(1);
		// Lets the whole set queue up before the first pick; with a single worker the run order is
		// then the pick order.
		Pool.Pause();
		Pool.AddQueuedWork(&Works[0], EQueuedWorkPriority::Low);
		Pool.AddQueuedWork(&Works[1], EQueuedWorkPriority::Normal);
		Pool.AddQueuedWork(&Works[2], EQueuedWorkPriority::High);
		Pool.AddQueuedWork(&Works[3], EQueuedWorkPriority::Normal);
		// A retracted item is neither run nor abandoned, so 3 appears in neither list.
		EXPECT_TRUE(Pool.RetractQueuedWork(&Works[3]));
		Pool.Resume();
		while (Pool.GetNumQueuedJobs() > 0)
			FPlatformProcess::Sleep(0);
		FWorkLatch Latch; // keep the worker busy so the last one is still queued at destruction
		struct FHold : IQueuedWork
		{
			FWorkLatch* Latch = nullptr;
			void DoThreadedWork() override { Latch->Hold(); }
			void Abandon() override {}
		} Hold;
		Hold.Latch = &Latch;
		Pool.AddQueuedWork(&Hold);
		// The only worker must be busy before Works[4] is queued, or it could take it at once.
		Latch.WaitUntilHeld();
		Pool.AddQueuedWork(&Works[4]);
		// Must come before Release, or the freed worker could run Works[4] before the pool is
		// destroyed.
		Pool.Pause(); // the pool is destroyed with Works[4] still queued
		Latch.Release();
	}
	// High, then Normal, then Low, although they were added the other way round.
	EXPECT_EQ(Order, (std::vector<int32>{2, 1, 0}));
	EXPECT_EQ(Abandoned, (std::vector<int32>{4}));
}

TEST(GCScopeGuardTest, CollectionWaitsForReadersWhoMayWaitOnTheGameThread)
{
	FGCCSyncObject& Sync = FGCCSyncObject::Get();
	FEvent ReaderInside;
	std::atomic<bool> bReaderDone{false};
	std::atomic<bool> bCollectedWhileReading{false};
	std::thread Reader(
	    [&]
	    {
		    FGCScopeGuard Guard;
		    {
			    FGCScopeGuard Nested; // recursive on the same thread, even with collection pending
		    }
		    // Triggered with the guard held, so the collection below is sure to meet a reader
		    // inside.
		    ReaderInside.Trigger();
		    // Needs the game thread, which is meanwhile trying to collect.
		    FTaskGraph::RunOnGameThreadAndWait([&] { bCollectedWhileReading = Sync.IsGCLocked(); });
		    bReaderDone = true;
	    });
	ReaderInside.Wait();
	// Has to run queued game-thread tasks while it waits for readers: the reader keeps its guard
	// until its own task has run here, so a plain wait would deadlock.
	Sync.GCLock();
	// The reader sets this before its guard is released, so it must be true once the lock is
	// taken.
	EXPECT_TRUE(bReaderDone);
	EXPECT_FALSE(bCollectedWhileReading);

	std::atomic<bool> bLateReaderIn{false};
	std::thread LateReader(
	    [&]
	    {
		    FGCScopeGuard Guard;
		    bLateReaderIn = true;
	    });
	EXPECT_FALSE(bLateReaderIn); // it cannot enter before GCUnlock
	// Unlocks before the join, because the late reader cannot finish while the lock is held.
	Sync.GCUnlock();
	LateReader.join();
	Reader.join();
	EXPECT_TRUE(bLateReaderIn);
}

TEST(GCScopeGuardTest, CollectingWhileHoldingTheSharedSideIsCaught)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave worker threads behind
	// The lock waits for all shared holders to leave, so this thread would wait for itself; the
	// check ends the process instead.
	EXPECT_DEATH(
	    {
		    FGCScopeGuard Guard;
		    FGCCSyncObject::Get().GCLock();
	    },
	    "holds the shared GC guard");
}
} // namespace
