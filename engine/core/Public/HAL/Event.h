// FEvent: a waitable signal. Manual-reset events stay triggered until Reset; auto-reset ones release one waiter.
#pragma once

#include "Core/CoreTypes.h"

#include <condition_variable>
#include <limits>
#include <mutex>

class FEvent
{
public:
	explicit FEvent(bool bInManualReset = true) : bManualReset(bInManualReset) {}
	FEvent(const FEvent&) = delete;
	FEvent& operator=(const FEvent&) = delete;

	void Trigger();
	void Reset();
	// Waits at most WaitMs milliseconds (forever by default); true when the event was triggered.
	bool Wait(uint32 WaitMs = std::numeric_limits<uint32>::max());

private:
	std::mutex Mutex;
	std::condition_variable Cond;
	bool bTriggered = false;
	const bool bManualReset;
};
