// ULevel: a set of actors in a world: the persistent level, or a streamed level while it is loaded. Its actor
// list may hold null or destroyed entries; callers skip them.
#pragma once

#include "Engine/LevelActorDesc.h"
#include "UObject/ObjectGlobals.h"

class AActor;
class ALevelScriptActor;
class UWorld;
class ULevelStreaming;

class ULevel : public UObject
{
	DECLARE_CLASS(ULevel, UObject)

	TArray<AActor*> Actors;
	UWorld* OwningWorld = nullptr;
	ALevelScriptActor* LevelScriptActor = nullptr;
	// The streaming level that loaded this level; null for the persistent level.
	ULevelStreaming* OwningStreamingLevel = nullptr;

	UWorld* GetWorld() const override { return OwningWorld; }
	bool IsPersistentLevel() const;
	// Part of the world's active levels: its actors tick, iterate and begin play.
	bool bIsVisible = false;
	ALevelScriptActor* GetLevelScriptActor() const { return LevelScriptActor; }

	// Spawns the level's placed actors as if loaded with it: net-startup, named as described (a taken name is
	// skipped with a warning). Returns the actors made.
	TArray<AActor*> LoadPlacedActors(const TArray<FLevelActorDesc>& Descs);

	void AddReferencedObjects(FReferenceCollector& Collector) override;
};
