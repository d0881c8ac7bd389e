// FCriticalSection: the engine's mutex. Recursive on the owning thread, because save code re-enters its own lock.
#pragma once

#include "Core/CoreTypes.h"

#include <mutex>

class FCriticalSection
{
public:
	FCriticalSection() = default;
	FCriticalSection(const FCriticalSection&) = delete;
	FCriticalSection& operator=(const FCriticalSection&) = delete;

	void Lock() { Mutex.lock(); }
	bool TryLock() { return Mutex.try_lock(); }
	void Unlock() { Mutex.unlock(); }
	// Callers tune spinning on other platforms; a recursive mutex here has nothing to tune.
	void SetSpinCount(uint32 SpinCount) {}

private:
	std::recursive_mutex Mutex;
};
