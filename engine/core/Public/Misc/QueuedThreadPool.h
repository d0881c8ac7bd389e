// FQueuedThreadPool: worker threads taking queued work by priority, then in the order queued. GThreadPool is the
// engine's global pool; it may be null, and callers then do the work inline.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class FWorkLatch;

enum class EQueuedWorkPriority : uint8
{
	Blocking = 0,
	Highest = 1,
	High = 2,
	Normal = 3,
	Low = 4,
	Lowest = 5,
	Count
};

class IQueuedWork
{
public:
	virtual ~IQueuedWork() = default;
	// Runs on a worker. The pool does not touch the work again once this is called.
	virtual void DoThreadedWork() = 0;
	// Called instead of DoThreadedWork for work still queued when the pool is destroyed.
	virtual void Abandon() = 0;
};

class FQueuedThreadPool
{
public:
	explicit FQueuedThreadPool(int32 NumThreads, const FString& Name = "Pool");
	// Stops the workers after their current work; work still queued is abandoned.
	~FQueuedThreadPool();
	FQueuedThreadPool(const FQueuedThreadPool&) = delete;
	FQueuedThreadPool& operator=(const FQueuedThreadPool&) = delete;

	void AddQueuedWork(IQueuedWork* Work, EQueuedWorkPriority Priority = EQueuedWorkPriority::Normal);
	// True when the work was still waiting and is now withdrawn; false once a worker has taken it.
	bool RetractQueuedWork(IQueuedWork* Work);
	int32 GetNumThreads() const { return Workers.Num(); }
	int32 GetNumQueuedJobs() const;

	// Test modes. A paused pool queues work but starts none. With a latch set, a worker that takes work holds on
	// the latch before running it: the work counts as started (it can no longer be withdrawn) but is not done.
	void Pause();
	void Resume();
	void SetWorkLatch(FWorkLatch* Latch);

private:
	void WorkerLoop();

	mutable std::mutex Mutex;
	std::condition_variable Cond;
	std::deque<IQueuedWork*> Queues[int32(EQueuedWorkPriority::Count)];
	TArray<std::thread> Workers;
	FWorkLatch* Latch = nullptr;
	bool bPaused = false;
	bool bStopping = false;
};

// Owned by whoever boots the engine; null means no pool.
extern FQueuedThreadPool* GThreadPool;
