// FAsyncTask<TTask>: owns a TTask (with DoWork()) and runs it once on a queued thread pool or on the calling
// thread. The owner must see the task complete (IsDone, EnsureCompletion, a successful Cancel or wait) before
// destroying it; destroying a task that is still queued or running is a checked error.
#pragma once

#include "HAL/PlatformProcess.h"
#include "Misc/QueuedThreadPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

// Base for task bodies; they cannot be dropped, so abandoned work still runs.
class FNonAbandonableTask
{
};

template <typename TTask>
class FAsyncTask : private IQueuedWork
{
public:
	template <typename... ArgTypes>
	explicit FAsyncTask(ArgTypes&&... Args) : Task(std::forward<ArgTypes>(Args)...)
	{
	}

	~FAsyncTask() override
	{
		// Wait for a worker that has just published completion to leave the lock before the memory goes.
		std::lock_guard Lock(Mutex);
		checkf(IsIdle(), "FAsyncTask destroyed before it completed");
	}

	FAsyncTask(const FAsyncTask&) = delete;
	FAsyncTask& operator=(const FAsyncTask&) = delete;

	TTask& GetTask() { return Task; }
	const TTask& GetTask() const { return Task; }

	// Runs the work now, on this thread.
	void StartSynchronousTask() { Start(nullptr, EQueuedWorkPriority::Normal); }

	// Queues the work on the pool. Without a pool, or with threading off, the work runs now on this thread.
	void StartBackgroundTask(FQueuedThreadPool* InQueuedPool = GThreadPool,
	                         EQueuedWorkPriority Priority = EQueuedWorkPriority::Normal)
	{
		Start(InQueuedPool, Priority);
	}

	// Finished work, all hand-over done. A task is reusable and destructible only when idle.
	bool IsIdle() const { return WorkNotFinished.load() == 0 && QueuedPool == nullptr; }
	// The work has finished (or was cancelled); the owner still has to complete the task.
	bool IsWorkDone() const { return WorkNotFinished.load() == 0; }

	// Completes the task when its work is done.
	bool IsDone()
	{
		if (!IsWorkDone())
			return false;
		FinishWait();
		return true;
	}

	// Waits for the work. Work that no worker has taken yet is withdrawn and done here instead, if allowed;
	// otherwise this waits for a worker to take and finish it.
	void EnsureCompletion(bool bDoWorkOnThisThreadIfNotStarted = true)
	{
		// Finished work no longer needs its pool, which may be gone already (a destroyed pool runs what it held).
		if (IsWorkDone())
		{
			FinishWait();
			return;
		}
		if (QueuedPool && bDoWorkOnThisThreadIfNotStarted && QueuedPool->RetractQueuedWork(this))
		{
			QueuedPool = nullptr;
			DoWork();
			return;
		}
		FinishWait();
	}

	// Withdraws work that no worker has taken yet and marks it done without running it. A task that is running
	// (or already finished) cannot be cancelled: the answer is false and the owner must still complete it.
	bool Cancel()
	{
		if (IsWorkDone())
			return false;
		if (QueuedPool && QueuedPool->RetractQueuedWork(this))
		{
			QueuedPool = nullptr;
			MarkWorkDone();
			return true;
		}
		return false;
	}

	// True when the task completed within the time limit.
	bool WaitCompletionWithTimeout(float TimeLimitSeconds)
	{
		std::unique_lock Lock(Mutex);
		const auto Limit = std::chrono::duration<float>(TimeLimitSeconds > 0.0f ? TimeLimitSeconds : 0.0f);
		if (!DoneCond.wait_for(Lock, Limit, [this] { return WorkNotFinished.load() == 0; }))
			return false;
		QueuedPool = nullptr;
		return true;
	}

private:
	void Start(FQueuedThreadPool* Pool, EQueuedWorkPriority Priority)
	{
		checkf(IsIdle(), "FAsyncTask started while still in flight");
		WorkNotFinished.store(1);
		if (Pool && FPlatformProcess::SupportsMultithreading())
		{
			QueuedPool = Pool;
			Pool->AddQueuedWork(this, Priority);
		}
		else
		{
			DoWork();
		}
	}

	void FinishWait()
	{
		std::unique_lock Lock(Mutex);
		DoneCond.wait(Lock, [this] { return WorkNotFinished.load() == 0; });
		QueuedPool = nullptr;
	}

	void DoWork()
	{
		Task.DoWork();
		MarkWorkDone();
	}

	// Last touch of this object on a worker: the owner may destroy the task once it holds the lock after this.
	void MarkWorkDone()
	{
		std::lock_guard Lock(Mutex);
		WorkNotFinished.store(0);
		DoneCond.notify_all();
	}

	void DoThreadedWork() override { DoWork(); }
	void Abandon() override { DoWork(); }

	TTask Task;
	std::atomic<int32> WorkNotFinished{0};
	// Owner-thread state: which pool holds the work until the owner completes it.
	FQueuedThreadPool* QueuedPool = nullptr;
	std::mutex Mutex;
	std::condition_variable DoneCond;
};
