// FWorkLatch: a test gate. Work calls Hold() and stops there until the test calls Release(); the test can wait
// until the work has reached the gate. Once released, Hold() passes straight through.
#pragma once

#include "Core/CoreTypes.h"

#include <condition_variable>
#include <mutex>

class FWorkLatch
{
public:
	void Hold()
	{
		std::unique_lock Lock(Mutex);
		++NumHeld;
		Cond.notify_all();
		Cond.wait(Lock, [this] { return bReleased; });
	}
	// Blocks until Hold() has been reached Count times in all.
	void WaitUntilHeld(int32 Count = 1)
	{
		std::unique_lock Lock(Mutex);
		Cond.wait(Lock, [this, Count] { return NumHeld >= Count; });
	}
	void Release()
	{
		std::lock_guard Lock(Mutex);
		bReleased = true;
		Cond.notify_all();
	}
	int32 GetNumHeld() const
	{
		std::lock_guard Lock(Mutex);
		return NumHeld;
	}

private:
	mutable std::mutex Mutex;
	std::condition_variable Cond;
	int32 NumHeld = 0;
	bool bReleased = false;
};
