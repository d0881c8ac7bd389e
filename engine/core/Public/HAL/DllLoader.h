// IDllLoader: how FPlatformProcess opens libraries. The default uses dlopen; FRecordingDllLoader loads nothing and
// records the calls, for builds that link their libraries at build time and for tests.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <mutex>

class IDllLoader
{
public:
	virtual ~IDllLoader() = default;
	// SearchDirectories is newest first. Returns null when nothing was loaded.
	virtual void* Load(const FString& Filename, const TArray<FString>& SearchDirectories) = 0;
	virtual void Free(void* Handle) = 0;
};

class FRecordingDllLoader : public IDllLoader
{
public:
	struct FLoadCall
	{
		FString Filename;
		TArray<FString> SearchDirectories;
	};

	// Hands out distinct non-null handles unless told to fail.
	void* Load(const FString& Filename, const TArray<FString>& SearchDirectories) override
	{
		std::lock_guard Lock(Mutex);
		Loads.Add({Filename, SearchDirectories});
		return bFailLoads ? nullptr : reinterpret_cast<void*>(uintptr_t(Loads.Num()));
	}
	void Free(void* Handle) override
	{
		std::lock_guard Lock(Mutex);
		Frees.Add(Handle);
	}

	TArray<FLoadCall> GetLoads() const
	{
		std::lock_guard Lock(Mutex);
		return Loads;
	}
	TArray<void*> GetFrees() const
	{
		std::lock_guard Lock(Mutex);
		return Frees;
	}

	bool bFailLoads = false;

private:
	mutable std::mutex Mutex;
	TArray<FLoadCall> Loads;
	TArray<void*> Frees;
};
