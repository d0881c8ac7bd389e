// FLevelActorDesc: one actor placed in a map, and FLevelAssets, the stand-in for map assets on disk: streamed
// levels and world-partition cells load their placed actors from here by package name.
#pragma once

#include "Core/Map.h"
#include "Math/Transform.h"
#include "UObject/Class.h"

struct FLevelActorDesc
{
	UClass* Class = nullptr;
	FName Name;
	FTransform Transform;
	TArray<FName> Tags;
};

struct FLevelAssets
{
	// Replaces the map's content ("/Game/Maps/Sub").
	static void Register(const FString& PackageName, TArray<FLevelActorDesc> Actors);
	static void Unregister(const FString& PackageName);
	// Null when no such map exists.
	static const TArray<FLevelActorDesc>* Find(const FString& PackageName);
	static void Reset();
};
