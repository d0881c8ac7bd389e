// FAssetRegistry: the stand-in's asset registry. An asset path can be registered with a loader that makes the
// object on demand, so find-then-load paths behave as with assets on disk that are not loaded yet.
#pragma once

#include "Core/String.h"

#include <functional>

class UObject;

class FAssetRegistry
{
public:
	// The loader makes the object at Path (and anything it needs) and returns it.
	using FLoader = std::function<UObject*(const FString& Path)>;
	static void RegisterAsset(const FString& Path, FLoader Loader);
	static void UnregisterAsset(const FString& Path);
	static bool IsRegistered(const FString& Path);
	// Runs the loader for Path; null when none is registered or it fails.
	static UObject* LoadAsset(const FString& Path);
	static void ClearForTests();
};
