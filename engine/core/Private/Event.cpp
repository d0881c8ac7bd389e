/*
 * Blocks threads until the event is triggered; a manual-reset event then stays open until Reset.
 */
#include "HAL/Event.h"

#include <chrono>

void FEvent::Trigger()
{
	std::lock_guard Lock(Mutex);
	bTriggered = true;
	if (bManualReset)
		Cond.notify_all();
	else
		Cond.notify_one();
}

void FEvent::Reset()
{
	std::lock_guard Lock(Mutex);
	bTriggered = false;
}

bool FEvent::Wait(uint32 WaitMs)
{
	std::unique_lock Lock(Mutex);
	// The flag covers spurious wakeups and a Trigger that came before the wait.
	auto Ready = [this] { return bTriggered; };
	if (WaitMs == std::numeric_limits<uint32>::max())
		Cond.wait(Lock, Ready);
	else if (!Cond.wait_for(Lock, std::chrono::milliseconds(WaitMs), Ready))
		return false;
	if (!bManualReset)
		bTriggered = false;
	return true;
}
