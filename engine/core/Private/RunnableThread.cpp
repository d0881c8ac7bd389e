#include "HAL/RunnableThread.h"

#include "HAL/PlatformProcess.h"
#include "HAL/Runnable.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

FString FRunnableThread::MakeOsThreadName(const FString& FullName)
{
	constexpr int32 MaxBytes = 15; // pthread_setname_np answers ERANGE beyond this
	int32 Len = std::min(FullName.Len(), MaxBytes);
	if (Len < FullName.Len())
	{
		// Back off to the start of a code point so the OS name stays valid UTF-8.
		while (Len > 0 && (uint8(FullName[Len]) & 0xC0) == 0x80)
			--Len;
	}
	return FullName.Left(Len);
}

FRunnableThread* FRunnableThread::Create(FRunnable* InRunnable, const TCHAR* InThreadName, uint32 StackSize,
                                         EThreadPriority InPriority, uint64 AffinityMask)
{
	if (!InRunnable || !FPlatformProcess::SupportsMultithreading())
		return nullptr;

	FRunnableThread* Thread = new FRunnableThread();
	Thread->Runnable = InRunnable;
	Thread->ThreadName = InThreadName ? InThreadName : "";
	Thread->Priority = InPriority;

	pthread_attr_t Attr;
	pthread_attr_init(&Attr);
	if (StackSize > 0)
		pthread_attr_setstacksize(&Attr, std::max<size_t>(StackSize, PTHREAD_STACK_MIN));
	const int Result = pthread_create(&Thread->Handle, &Attr, &FRunnableThread::ThreadEntry, Thread);
	pthread_attr_destroy(&Attr);
	if (Result != 0)
	{
		Thread->bJoined = true; // never started, so nothing to join
		delete Thread;
		return nullptr;
	}
	return Thread;
}

void* FRunnableThread::ThreadEntry(void* Self)
{
	FRunnableThread* Thread = static_cast<FRunnableThread*>(Self);
	Thread->ThreadId.store(uint32(syscall(SYS_gettid)));
	// Named from inside, so the runnable already sees its name when Init runs.
	pthread_setname_np(pthread_self(), *MakeOsThreadName(Thread->ThreadName));
	if (Thread->Runnable->Init())
	{
		Thread->Runnable->Run();
		Thread->Runnable->Exit();
	}
	return nullptr;
}

void FRunnableThread::WaitForCompletion()
{
	if (Runnable && !bJoined)
	{
		pthread_join(Handle, nullptr);
		bJoined = true;
	}
}

bool FRunnableThread::Kill(bool bShouldWait)
{
	if (Runnable && !bJoined)
	{
		Runnable->Stop();
		if (bShouldWait)
			WaitForCompletion();
	}
	return true;
}

FRunnableThread::~FRunnableThread()
{
	if (Runnable && !bJoined)
	{
		Kill(true);
	}
}
