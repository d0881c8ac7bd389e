// FPlatformProcess: process-wide services: whether threads may be used, sleeping, and dynamic libraries.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

class IDllLoader;

struct FPlatformProcess
{
	// Off is the engine's "nothreading" mode: every background path runs inline on the game thread.
	static bool SupportsMultithreading();
	// Tests switch threading per test; returns the previous setting.
	static bool SetSupportsMultithreading(bool bSupports);

	// Seconds; 0 yields the rest of the time slice.
	static void Sleep(float Seconds);

	// Library search folders, searched newest first by GetDllHandle.
	static void PushDllDirectory(const TCHAR* Directory);
	static void PopDllDirectory(const TCHAR* Directory);
	static TArray<FString> GetDllDirectories();
	// Null when the library cannot be loaded.
	static void* GetDllHandle(const TCHAR* Filename);
	static void FreeDllHandle(void* Handle);
	// Replaces the loader (dlopen by default); null restores the default. The caller keeps ownership.
	static void SetDllLoader(IDllLoader* Loader);
};
