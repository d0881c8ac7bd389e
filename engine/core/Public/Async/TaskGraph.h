// FTaskGraph: the game thread's task queue and the background workers behind AsyncTask.
// A game-thread task that holds weak references should check them first and do nothing when the target is gone.
#pragma once

#include "Core/CoreTypes.h"

#include <functional>

class FQueuedThreadPool;

struct FTaskGraph
{
	// Game thread only. Runs, in posted order, the tasks that were queued when the call began; tasks they post run
	// at the next call. Nested calls from inside a task keep the order. Returns the number of tasks run.
	static int32 ProcessGameThreadTasks();
	static int32 GetNumPendingGameThreadTasks();

	// Runs Function on the game thread and returns once it has run: inline when called there, otherwise posted
	// and waited for (the game thread must be pumping, e.g. with PumpGameThreadUntil).
	static void RunOnGameThreadAndWait(std::function<void()> Function);

	// Waits until IsDone() answers true. On the game thread it keeps draining the task queue while it waits, so
	// background work that waits on game-thread tasks can finish.
	static void PumpGameThreadUntil(const std::function<bool()>& IsDone);

	// The workers behind background AsyncTask calls (at least two).
	static FQueuedThreadPool& GetBackgroundPool();
};
