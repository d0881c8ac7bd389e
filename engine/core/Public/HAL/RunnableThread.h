// FRunnableThread: an OS thread running one FRunnable. Deleting it stops the runnable and joins the thread.
#pragma once

#include "Core/String.h"

#include <pthread.h>

#include <atomic>

class FRunnable;

enum EThreadPriority
{
	TPri_Normal,
	TPri_AboveNormal,
	TPri_BelowNormal,
	TPri_Highest,
	TPri_Lowest,
	TPri_SlightlyBelowNormal,
	TPri_TimeCritical,
};

class FRunnableThread
{
public:
	// StackSize 0 takes the platform default. Every priority runs with normal scheduling: real-time policies would
	// starve the frame pump on a loaded machine. AffinityMask 0 means no restriction, and others are ignored.
	// Returns null when the runnable is null, threading is off (there is no single-thread form) or the OS refuses.
	static FRunnableThread* Create(FRunnable* InRunnable, const TCHAR* ThreadName, uint32 StackSize = 0,
	                               EThreadPriority Priority = TPri_Normal, uint64 AffinityMask = 0);

	~FRunnableThread();
	FRunnableThread(const FRunnableThread&) = delete;
	FRunnableThread& operator=(const FRunnableThread&) = delete;

	// The full name; the OS only sees the first 15 bytes.
	const FString& GetThreadName() const { return ThreadName; }
	uint32 GetThreadID() const { return ThreadId.load(); }
	EThreadPriority GetThreadPriority() const { return Priority; }

	// Blocks until the runnable has returned from Run and Exit.
	void WaitForCompletion();
	// Calls Stop on the runnable, then optionally waits for the thread to finish.
	bool Kill(bool bShouldWait = true);

	// The name the OS accepts: at most 15 bytes, never cutting a UTF-8 sequence.
	static FString MakeOsThreadName(const FString& FullName);

private:
	FRunnableThread() = default;
	static void* ThreadEntry(void* Self);

	FRunnable* Runnable = nullptr;
	FString ThreadName;
	EThreadPriority Priority = TPri_Normal;
	pthread_t Handle{};
	std::atomic<uint32> ThreadId{0};
	bool bJoined = false;
};
