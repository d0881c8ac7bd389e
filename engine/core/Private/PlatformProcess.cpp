/*
 * Wraps the process services for sleeping, a multithreading flag, and loading shared libraries.
 * Library directories are kept as a stack under a mutex; a load takes a newest-first copy of it
 * and hands it to the current loader. The built-in loader uses dlopen, and SetDllLoader can
 * replace it.
 */
#include "HAL/PlatformProcess.h"

#include "HAL/DllLoader.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace
{
std::atomic<bool> bMultithreading{true};

class FDlopenLoader : public IDllLoader
{
public:
	void* Load(const FString& Filename, const TArray<FString>& SearchDirectories) override
	{
		if (Filename.IsEmpty())
			return nullptr;
		// Directories are tried in the order given, and the first success wins. If they all fail,
		// Filename goes to dlopen as it stands, under its normal search rules.
		for (const FString& Dir : SearchDirectories)
		{
			FString Path = Dir;
			Path /= Filename.View();
			if (void* Handle = dlopen(*Path, RTLD_NOW | RTLD_LOCAL))
				return Handle;
		}
		return dlopen(*Filename, RTLD_NOW | RTLD_LOCAL);
	}
	void Free(void* Handle) override { dlclose(Handle); }
};

struct FDllState
{
	std::mutex Mutex;
	TArray<FString> Directories; // oldest first
	FDlopenLoader DefaultLoader;
	IDllLoader* Loader = &DefaultLoader;
};

FDllState& GetDllState()
{
	static FDllState State;
	return State;
}
} // namespace

bool FPlatformProcess::SupportsMultithreading()
{
	return bMultithreading.load(std::memory_order_relaxed);
}

bool FPlatformProcess::SetSupportsMultithreading(bool bSupports)
{
	// Returns the previous value so the caller can restore it.
	return bMultithreading.exchange(bSupports);
}

void FPlatformProcess::Sleep(float Seconds)
{
	if (Seconds <= 0.0f)
		std::this_thread::yield();
	else
		std::this_thread::sleep_for(std::chrono::duration<float>(Seconds));
}

void FPlatformProcess::PushDllDirectory(const TCHAR* Directory)
{
	FDllState& State = GetDllState();
	std::lock_guard Lock(State.Mutex);
	State.Directories.Add(Directory ? FString(Directory) : FString());
}

void FPlatformProcess::PopDllDirectory(const TCHAR* Directory)
{
	// Pops the newest entry equal to Directory; an unmatched pop changes nothing.
	FDllState& State = GetDllState();
	std::lock_guard Lock(State.Mutex);
	const FString Wanted = Directory ? FString(Directory) : FString();
	for (int32 I = State.Directories.Num() - 1; I >= 0; --I)
	{
		if (State.Directories[I].Equals(Wanted))
		{
			State.Directories.erase(State.Directories.begin() + I);
			return;
		}
	}
}

TArray<FString> FPlatformProcess::GetDllDirectories()
{
	FDllState& State = GetDllState();
	std::lock_guard Lock(State.Mutex);
	TArray<FString> NewestFirst;
	for (int32 I = State.Directories.Num() - 1; I >= 0; --I)
		NewestFirst.Add(State.Directories[I]);
	return NewestFirst;
}

void* FPlatformProcess::GetDllHandle(const TCHAR* Filename)
{
	if (!Filename)
		return nullptr;
	// The lock is released before loading: GetDllDirectories locks the same non-recursive mutex,
	// and a library's initialisers may call back into these methods.
	IDllLoader* Loader;
	{
		std::lock_guard Lock(GetDllState().Mutex);
		Loader = GetDllState().Loader;
	}
	return Loader->Load(Filename, GetDllDirectories());
}

void FPlatformProcess::FreeDllHandle(void* Handle)
{
	if (!Handle)
		return;
	// The handle goes to the loader installed now, so the loader should not be swapped while
	// handles from another are still open.
	IDllLoader* Loader;
	{
		std::lock_guard Lock(GetDllState().Mutex);
		Loader = GetDllState().Loader;
	}
	Loader->Free(Handle);
}

void FPlatformProcess::SetDllLoader(IDllLoader* Loader)
{
	FDllState& State = GetDllState();
	std::lock_guard Lock(State.Mutex);
	// Null brings back the built-in loader.
	State.Loader = Loader ? Loader : &State.DefaultLoader;
}
