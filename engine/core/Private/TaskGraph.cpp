/*
 * Routes functions either to a queue that the game thread drains or to a small background pool.
 * Any thread may post; the game thread takes entries off in order and runs them outside the queue
 * lock. Other threads can post and block until their function has run, and a pump loop keeps the
 * queue moving while waiting on a condition. The queue and pool are function-local statics, built
 * on first use.
 */
#include "Async/TaskGraph.h"

#include "Async/Async.h"
#include "Core/GameThread.h"
#include "HAL/Event.h"
#include "HAL/PlatformProcess.h"
#include "Misc/QueuedThreadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
struct FGameThreadQueue
{
	struct FEntry
	{
		// Increases in queue order, because it is assigned under the same lock as the push; the
		// drain relies on this to know where to stop.
		uint64 Sequence;
		std::function<void()> Function;
	};
	std::mutex Mutex;
	std::condition_variable Posted;
	std::deque<FEntry> Entries;
	uint64 NextSequence = 0;
};

FGameThreadQueue& GetGameThreadQueue()
{
	static FGameThreadQueue Queue;
	return Queue;
}

void PostToGameThread(std::function<void()> Function)
{
	FGameThreadQueue& Queue = GetGameThreadQueue();
	{
		std::lock_guard Lock(Queue.Mutex);
		Queue.Entries.push_back({Queue.NextSequence++, std::move(Function)});
	}
	Queue.Posted.notify_all();
}

// A background function owns itself and goes away once run (or dropped with its pool).
class FFunctionWork : public IQueuedWork
{
public:
	explicit FFunctionWork(std::function<void()> InFunction) : Function(std::move(InFunction)) {}
	void DoThreadedWork() override
	{
		// Takes ownership before the call, so the object is deleted when this scope ends. It must
		// therefore come from new and not be touched by the pool afterwards.
		std::unique_ptr<FFunctionWork> Self(this);
		Function();
	}
	void Abandon() override { delete this; }

private:
	std::function<void()> Function;
};
} // namespace

void AsyncTask(ENamedThreads::Type Thread, std::function<void()> Function)
{
	if (!Function)
		return;
	if (Thread == ENamedThreads::GameThread)
	{
		PostToGameThread(std::move(Function));
	}
	else if (!FPlatformProcess::SupportsMultithreading())
	{
		Function();
	}
	else
	{
		FTaskGraph::GetBackgroundPool().AddQueuedWork(new FFunctionWork(std::move(Function)));
	}
}

int32 FTaskGraph::ProcessGameThreadTasks()
{
	check(IsInGameThread());
	FGameThreadQueue& Queue = GetGameThreadQueue();
	uint64 End;
	{
		std::lock_guard Lock(Queue.Mutex);
		// Fixes the end of this drain, so functions that post more work cannot keep it going
		// forever. With entries 5 and 6 queued, End is 7; a post made by 5 gets number 7 and waits
		// for the next drain.
		End = Queue.NextSequence;
	}
	int32 NumRun = 0;
	for (;;)
	{
		std::function<void()> Function;
		{
			std::lock_guard Lock(Queue.Mutex);
			if (Queue.Entries.empty() || Queue.Entries.front().Sequence >= End)
				break;
			Function = std::move(Queue.Entries.front().Function);
			Queue.Entries.pop_front();
		}
		// Runs with the lock released, since the function may itself post and would otherwise
		// deadlock.
		Function();
		++NumRun;
	}
	return NumRun;
}

int32 FTaskGraph::GetNumPendingGameThreadTasks()
{
	FGameThreadQueue& Queue = GetGameThreadQueue();
	std::lock_guard Lock(Queue.Mutex);
	return int32(Queue.Entries.size());
}

void FTaskGraph::RunOnGameThreadAndWait(std::function<void()> Function)
{
	if (!Function)
		return;
	if (IsInGameThread())
	{
		// Queuing here would block the very thread that has to drain the queue.
		Function();
		return;
	}
	// Shared with the lambda so that the event outlives Trigger even if the waiter wakes and
	// returns first.
	auto Done = std::make_shared<FEvent>();
	PostToGameThread(
	    [Function = std::move(Function), Done]
	    {
		    Function();
		    Done->Trigger();
	    });
	Done->Wait();
}

void FTaskGraph::PumpGameThreadUntil(const std::function<bool()>& IsDone)
{
	const bool bGameThread = IsInGameThread();
	FGameThreadQueue& Queue = GetGameThreadQueue();
	for (;;)
	{
		if (bGameThread)
			ProcessGameThreadTasks();
		if (IsDone())
			return;
		// The condition may change without a post, so the wait is short; a post wakes it at once.
		std::unique_lock Lock(Queue.Mutex);
		// The game thread skips the wait if something was posted since its drain. Other threads
		// never drain, so they just poll.
		if (!bGameThread || Queue.Entries.empty())
			Queue.Posted.wait_for(Lock, std::chrono::milliseconds(1));
	}
}

FQueuedThreadPool& FTaskGraph::GetBackgroundPool()
{
	// Workers may post to the game thread until they are joined, so the queue must outlive the pool.
	GetGameThreadQueue();
	// hardware_concurrency may return 0, which the clamp raises to 2; 16 cores give 4 workers.
	static FQueuedThreadPool Pool(int32(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)), "Background");
	return Pool;
}
