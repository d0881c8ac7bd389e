// FThreadSafeCounter: an int32 that any thread may change; every operation is sequentially consistent.
#pragma once

#include "Core/CoreTypes.h"

#include <atomic>

class FThreadSafeCounter
{
public:
	FThreadSafeCounter(int32 InValue = 0) : Value(InValue) {}
	FThreadSafeCounter(const FThreadSafeCounter& Other) : Value(Other.GetValue()) {}
	FThreadSafeCounter& operator=(const FThreadSafeCounter& Other) = delete;

	// Increment and Decrement return the new value; Set returns the old one.
	int32 Increment() { return ++Value; }
	int32 Decrement() { return --Value; }
	int32 Set(int32 NewValue) { return Value.exchange(NewValue); }
	int32 GetValue() const { return Value.load(); }

private:
	std::atomic<int32> Value;
};
