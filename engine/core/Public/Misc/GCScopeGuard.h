// FGCScopeGuard: background work holds it (the shared side) while it reads objects; garbage collection takes the
// exclusive side through FGCCSyncObject, so it never frees what a background reader is looking at.
// Rule: collection never starts while the collecting thread itself holds the shared side (that is checked). While
// the game thread waits for readers to leave it keeps draining its task queue, so a reader that waits for a
// game-thread task still finishes. New readers wait while collection is pending, unless they already hold the guard.
#pragma once

#include "Core/CoreTypes.h"

#include <condition_variable>
#include <mutex>

class FGCCSyncObject
{
public:
	static FGCCSyncObject& Get();

	// Shared side; recursive per thread.
	void LockAsync();
	void UnlockAsync();

	// Exclusive side, for the collector.
	void GCLock();
	void GCUnlock();
	bool IsGCLocked() const;

private:
	mutable std::mutex Mutex;
	std::condition_variable Cond;
	int32 NumReaders = 0;
	bool bCollecting = false;
	bool bCollectionPending = false;
};

class FGCScopeGuard
{
public:
	FGCScopeGuard() { FGCCSyncObject::Get().LockAsync(); }
	~FGCScopeGuard() { FGCCSyncObject::Get().UnlockAsync(); }
	FGCScopeGuard(const FGCScopeGuard&) = delete;
	FGCScopeGuard& operator=(const FGCScopeGuard&) = delete;
};
