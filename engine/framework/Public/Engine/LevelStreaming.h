// ULevelStreaming: a level of a world that loads and unloads at run time. The world's streaming update moves it
// one state per frame towards what is asked (loaded, visible), raising the streaming delegates at every step.
#pragma once

#include "Engine/LevelStreamingState.h"
#include "Math/Transform.h"
#include "UObject/ObjectGlobals.h"

class ULevel;
class UWorld;

class ULevelStreaming : public UObject
{
	DECLARE_CLASS(ULevelStreaming, UObject)

	// The map package whose placed actors load ("/Game/Maps/Sub"); see FLevelAssets.
	FString PackageNameToLoad;
	// Added to every placed actor's transform.
	FTransform LevelTransform;

	void SetShouldBeLoaded(bool bInShouldBeLoaded) { bShouldBeLoaded = bInShouldBeLoaded; }
	void SetShouldBeVisible(bool bInShouldBeVisible) { bShouldBeVisible = bInShouldBeVisible; }
	bool ShouldBeLoaded() const { return bShouldBeLoaded; }
	bool ShouldBeVisible() const { return bShouldBeVisible && bShouldBeLoaded; }

	ELevelStreamingState GetLevelStreamingState() const { return CurrentState; }
	ULevel* GetLoadedLevel() const { return LoadedLevel; }
	bool IsLevelLoaded() const { return LoadedLevel != nullptr; }
	bool IsLevelVisible() const { return CurrentState == ELevelStreamingState::LoadedVisible; }
	UWorld* GetWorld() const override;

	// One step towards the wanted state: Unloaded → Loading → LoadedNotVisible → MakingVisible → LoadedVisible, and
	// back LoadedVisible → MakingInvisible → LoadedNotVisible → Unloaded. Answers whether the state changed.
	bool UpdateStreamingState();
	// Drops the level at once (its actors silently invalidated) and sets the state to Removed.
	void RemoveFromWorld();

	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	void SetState(ELevelStreamingState NewState);
	void LoadLevel();
	void DiscardLevel();

	ELevelStreamingState CurrentState = ELevelStreamingState::Unloaded;
	ULevel* LoadedLevel = nullptr;
	bool bShouldBeLoaded = false;
	bool bShouldBeVisible = false;
};
