/*
 * Runs queued work on a fixed set of threads that wait on one condition variable. Adding puts work
 * in the queue for its priority; a worker takes the oldest item from the first non-empty queue and
 * runs it outside the lock. Work still queued at destruction, or added once stopping, is abandoned
 * instead.
 */
#include "Misc/QueuedThreadPool.h"

#include "Async/WorkLatch.h"

#include <pthread.h>

#include <algorithm>

FQueuedThreadPool* GThreadPool = nullptr;

FQueuedThreadPool::FQueuedThreadPool(int32 NumThreads, const FString& Name)
{
	check(NumThreads > 0);
	for (int32 I = 0; I < NumThreads; ++I)
	{
		Workers.Add(std::thread(&FQueuedThreadPool::WorkerLoop, this));
		const FString ThreadName = FString::Printf("%s:%d", *Name, I);
		// Linux limits thread names to 15 characters plus the terminator and rejects longer ones.
		pthread_setname_np(Workers.Last().native_handle(), *ThreadName.Left(15));
	}
}

FQueuedThreadPool::~FQueuedThreadPool()
{
	TArray<IQueuedWork*> Leftover;
	{
		std::lock_guard Lock(Mutex);
		bStopping = true;
		for (std::deque<IQueuedWork*>& Queue : Queues)
		{
			Leftover.insert(Leftover.end(), Queue.begin(), Queue.end());
			Queue.clear();
		}
	}
	Cond.notify_all();
	for (std::thread& Worker : Workers)
		Worker.join();
	// Abandoned after the join and outside the lock, so Abandon can call the pool's locked
	// methods.
	for (IQueuedWork* Work : Leftover)
		Work->Abandon();
}

void FQueuedThreadPool::AddQueuedWork(IQueuedWork* Work, EQueuedWorkPriority Priority)
{
	check(Work);
	const int32 Index = std::clamp(int32(Priority), 0, int32(EQueuedWorkPriority::Count) - 1);
	{
		std::lock_guard Lock(Mutex);
		if (!bStopping)
		{
			Queues[Index].push_back(Work);
			Cond.notify_one();
			return;
		}
	}
	Work->Abandon();
}

// True means the item left its queue before a worker took it; false means it was not queued,
// perhaps because it is already running.
bool FQueuedThreadPool::RetractQueuedWork(IQueuedWork* Work)
{
	std::lock_guard Lock(Mutex);
	for (std::deque<IQueuedWork*>& Queue : Queues)
	{
		auto It = std::find(Queue.begin(), Queue.end(), Work);
		if (It != Queue.end())
		{
			Queue.erase(It);
			return true;
		}
	}
	return false;
}

int32 FQueuedThreadPool::GetNumQueuedJobs() const
{
	std::lock_guard Lock(Mutex);
	size_t Count = 0;
	for (const std::deque<IQueuedWork*>& Queue : Queues)
		Count += Queue.size();
	return int32(Count);
}

void FQueuedThreadPool::Pause()
{
	std::lock_guard Lock(Mutex);
	// Work already taken carries on; this just stops workers taking more.
	bPaused = true;
}

void FQueuedThreadPool::Resume()
{
	{
		std::lock_guard Lock(Mutex);
		bPaused = false;
	}
	Cond.notify_all();
}

void FQueuedThreadPool::SetWorkLatch(FWorkLatch* InLatch)
{
	std::lock_guard Lock(Mutex);
	Latch = InLatch;
}

void FQueuedThreadPool::WorkerLoop()
{
	for (;;)
	{
		IQueuedWork* Work = nullptr;
		FWorkLatch* HoldOn = nullptr;
		{
			std::unique_lock Lock(Mutex);
			Cond.wait(Lock,
			          [this]
			          {
				          // Tested before the pause, so a paused pool can still shut down.
				          if (bStopping)
					          return true;
				          if (bPaused)
					          return false;
				          return std::any_of(std::begin(Queues), std::end(Queues), [](auto& Q) { return !Q.empty(); });
			          });
			if (bStopping)
				return;
			for (std::deque<IQueuedWork*>& Queue : Queues)
			{
				if (!Queue.empty())
				{
					Work = Queue.front();
					Queue.pop_front();
					break;
				}
			}
			HoldOn = Latch;
		}
		if (HoldOn)
			HoldOn->Hold();
		Work->DoThreadedWork();
	}
}
