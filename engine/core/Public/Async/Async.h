// AsyncTask: post a function to the game thread's queue or to a background worker, from any thread.
#pragma once

#include <functional>

namespace ENamedThreads
{
enum Type
{
	GameThread,
	// Every other value means "some background worker"; none runs the function inline on the caller.
	AnyThread,
	AnyHiPriThreadNormalTask,
	AnyNormalThreadNormalTask,
	AnyBackgroundThreadNormalTask,
	AnyBackgroundHiPriTask,
};
} // namespace ENamedThreads

// Game-thread functions run in the order posted, when the frame pump next drains the queue. Background functions
// run on a pool worker; with threading off they run inline instead (the caller is then the game thread).
void AsyncTask(ENamedThreads::Type Thread, std::function<void()> Function);
