// The engine's global thread pool: made when the engine boots, sized by the machine or by the override, and gone
// after teardown, which first lets work in flight finish, runs work still queued, and leaves withdrawn work alone.
#include "Async/AsyncWork.h"
#include "Async/WorkLatch.h"
#include "Engine/Engine.h"
#include "Misc/QueuedThreadPool.h"
#include "Testing/TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Counts its runs and those on the test's own thread; optionally waits on a latch inside the work.
struct FProbeWork : FNonAbandonableTask
{
	std::atomic<int32>* Runs;
	std::atomic<int32>* CallerRuns;
	FWorkLatch* Inside;
	std::thread::id Caller = std::this_thread::get_id();
	void DoWork()
	{
		if (Inside)
			Inside->Hold();
		if (std::this_thread::get_id() == Caller)
			++*CallerRuns;
		++*Runs;
	}
};
using FProbeTask = FAsyncTask<FProbeWork>;

// Restores the default pool size, whatever a test set.
struct FPoolSizeGuard
{
	~FPoolSizeGuard() { UEngine::SetThreadPoolWorkerCount(-1); }
};
} // namespace

TEST(FEngineThreadPool, TheEngineMakesItsPoolAtBootAndDestroysItAtTeardown)
{
	FPoolSizeGuard Guard;
	struct FCase
	{
		const char* Name;
		int32 Override;
		int32 Expected;
	};
	const int32 Machine = std::max(2, int32(std::thread::hardware_concurrency()) - 1);
	const FCase Cases[] = {{"MachineSized", -1, Machine}, {"Overridden", 3, 3}, {"NoPool", 0, 0}};
	for (const FCase& Case : Cases)
	{
		ASSERT_EQ(GThreadPool, nullptr) << Case.Name << ": no pool before the engine";
		UEngine::SetThreadPoolWorkerCount(Case.Override);
		{
			FTestEngine Engine;
			EXPECT_EQ(GThreadPool ? GThreadPool->GetNumThreads() : 0, Case.Expected) << Case.Name;
		}
		EXPECT_EQ(GThreadPool, nullptr) << Case.Name << ": gone with the engine";
	}
}

TEST(FEngineThreadPool, APoolSetUpBeforeTheEngineIsLeftToItsOwner)
{
	FQueuedThreadPool Own(1, "Own");
	GThreadPool = &Own;
	{
		FTestEngine Engine;
		EXPECT_EQ(GThreadPool, &Own);
	}
	EXPECT_EQ(GThreadPool, &Own) << "teardown destroys only the pool the engine made";
	GThreadPool = nullptr;
}

TEST(FEngineThreadPool, TeardownFinishesRunningWorkRunsQueuedWorkAndSkipsWithdrawnWork)
{
	std::atomic<int32> Runs[3] = {0, 0, 0};
	std::atomic<int32> CallerRuns[3] = {0, 0, 0};
	FWorkLatch Latch;
	std::unique_ptr<FProbeTask> Running, Queued, Withdrawn;
	std::thread Helper;
	{
		FTestEngine Engine;
		ASSERT_NE(GThreadPool, nullptr);
		Running = std::make_unique<FProbeTask>(FProbeWork{{}, &Runs[0], &CallerRuns[0], &Latch});
		Running->StartBackgroundTask();
		// A worker is inside the work when teardown begins; it is let go from another thread.
		Latch.WaitUntilHeld();
		GThreadPool->Pause();
		Queued = std::make_unique<FProbeTask>(FProbeWork{{}, &Runs[1], &CallerRuns[1], nullptr});
		Queued->StartBackgroundTask();
		Withdrawn = std::make_unique<FProbeTask>(FProbeWork{{}, &Runs[2], &CallerRuns[2], nullptr});
		Withdrawn->StartBackgroundTask();
		EXPECT_TRUE(Withdrawn->Cancel());
		EXPECT_EQ(GThreadPool->GetNumQueuedJobs(), 1);
		Helper = std::thread([&] { Latch.Release(); });
	}
	Helper.join();
	EXPECT_EQ(GThreadPool, nullptr);
	EXPECT_TRUE(Running->IsWorkDone()) << "teardown waited for the running work";
	EXPECT_EQ(Runs[0].load(), 1);
	EXPECT_EQ(CallerRuns[0].load(), 0) << "it finished on its worker";
	EXPECT_TRUE(Queued->IsWorkDone()) << "queued work that cannot be dropped ran at teardown";
	EXPECT_EQ(Runs[1].load(), 1);
	EXPECT_EQ(CallerRuns[1].load(), 1) << "on the thread that tore the engine down";
	EXPECT_EQ(Runs[2].load(), 0) << "withdrawn work never runs";
	// Completing the tasks no longer touches the destroyed pool; destroying them raises no checked error.
	for (FProbeTask* Task : {Running.get(), Queued.get(), Withdrawn.get()})
	{
		Task->EnsureCompletion();
		EXPECT_TRUE(Task->IsIdle());
	}
	Running.reset();
	Queued.reset();
	Withdrawn.reset();
}

TEST(FEngineThreadPool, WorkStartedAfterTeardownRunsInline)
{
	{
		FTestEngine Engine;
	}
	ASSERT_EQ(GThreadPool, nullptr);
	std::atomic<int32> Runs{0};
	std::atomic<int32> CallerRuns{0};
	FProbeTask Task(FProbeWork{{}, &Runs, &CallerRuns, nullptr});
	Task.StartBackgroundTask();
	EXPECT_TRUE(Task.IsDone());
	EXPECT_EQ(CallerRuns.load(), 1) << "no pool: the caller does the work";
}
