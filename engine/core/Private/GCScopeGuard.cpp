/*
 * Lets many threads hold a shared guard that keeps garbage collection out, or one collector hold
 * it alone. A pending collection blocks new readers, and the collector waits until NumReaders is
 * zero; ThreadReadDepth lets a thread nest its guards.
 */
#include "Misc/GCScopeGuard.h"

#include "Async/TaskGraph.h"
#include "Core/GameThread.h"

#include <chrono>

namespace
{
thread_local int32 ThreadReadDepth = 0;
}

FGCCSyncObject& FGCCSyncObject::Get()
{
	static FGCCSyncObject Instance;
	return Instance;
}

void FGCCSyncObject::LockAsync()
{
	std::unique_lock Lock(Mutex);
	// A thread already inside must not wait for a pending collection, or it would wait for itself.
	if (ThreadReadDepth == 0)
		Cond.wait(Lock, [this] { return !bCollecting && !bCollectionPending; });
	checkf(!bCollecting, "the collector thread took the shared GC guard");
	++NumReaders;
	++ThreadReadDepth;
}

void FGCCSyncObject::UnlockAsync()
{
	std::lock_guard Lock(Mutex);
	check(ThreadReadDepth > 0 && NumReaders > 0);
	--NumReaders;
	--ThreadReadDepth;
	if (NumReaders == 0)
		Cond.notify_all();
}

void FGCCSyncObject::GCLock()
{
	checkf(ThreadReadDepth == 0, "garbage collection started while this thread holds the shared GC guard");
	const bool bPump = IsInGameThread();
	std::unique_lock Lock(Mutex);
	Cond.wait(Lock, [this] { return !bCollecting && !bCollectionPending; });
	bCollectionPending = true;
	while (NumReaders > 0)
	{
		if (bPump)
		{
			// Tasks run without the mutex, because they may take or release the guard themselves.
			Lock.unlock();
			FTaskGraph::ProcessGameThreadTasks();
			Lock.lock();
			if (NumReaders == 0)
				break;
			// A newly queued task does not signal Cond, so the wait is short and the queue is
			// looked at again.
			Cond.wait_for(Lock, std::chrono::milliseconds(1));
		}
		else
		{
			Cond.wait(Lock);
		}
	}
	bCollectionPending = false;
	bCollecting = true;
}

void FGCCSyncObject::GCUnlock()
{
	{
		std::lock_guard Lock(Mutex);
		check(bCollecting);
		bCollecting = false;
	}
	Cond.notify_all();
}

bool FGCCSyncObject::IsGCLocked() const
{
	std::lock_guard Lock(Mutex);
	return bCollecting;
}
