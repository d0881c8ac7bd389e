// ULevelStreamingDynamic: a streaming level added at run time ("LevelStreamingDynamic_N"), e.g. a level instance.
#pragma once

#include "Engine/LevelStreaming.h"

class ULevelStreamingDynamic : public ULevelStreaming
{
	DECLARE_CLASS(ULevelStreamingDynamic, ULevelStreaming)

	// Adds a streaming level for the map to the context's world, asked to load and be visible. Null (and
	// bOutSuccess false) without a world or for an unknown map.
	static ULevelStreamingDynamic* LoadLevelInstance(UObject* WorldContextObject, const FString& LevelName,
		const FVector& Location, const FRotator& Rotation, bool& bOutSuccess);
};
