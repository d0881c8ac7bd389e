// FThreadSafeBool: a flag shared between threads, e.g. a step-done mark a task sets as its last action.
#pragma once

#include <atomic>

class FThreadSafeBool
{
public:
	FThreadSafeBool(bool bInValue = false) : bValue(bInValue) {}
	FThreadSafeBool(const FThreadSafeBool&) = delete;
	FThreadSafeBool& operator=(const FThreadSafeBool&) = delete;

	operator bool() const { return bValue.load(); }
	FThreadSafeBool& operator=(bool bNewValue)
	{
		bValue.store(bNewValue);
		return *this;
	}
	// Returns the previous value.
	bool AtomicSet(bool bNewValue) { return bValue.exchange(bNewValue); }

private:
	std::atomic<bool> bValue;
};
