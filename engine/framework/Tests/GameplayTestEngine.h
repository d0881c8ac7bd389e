// A small engine for the game-framework tests: the engine object, worlds that begin play with the game instance
// set, fixed-delta frames and a clean teardown.
#pragma once

#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "Engine/LevelActorDesc.h"
#include "UObject/GarbageCollection.h"

class FGameplayTestEngine
{
public:
	FGameplayTestEngine()
	{
		SetGameThreadToCurrent();
		GFrameCounter = 0;
		Engine = UEngine::CreateEngine();
	}
	~FGameplayTestEngine()
	{
		for (UWorld* World : TArray<UWorld*>(Engine->GetWorlds()))
			DestroyWorld(World);
		UEngine::ShutdownEngine();
		::CollectGarbage();
		FLevelAssets::Reset();
		GFrameCounter = 0;
	}
	void SetGameInstance(UGameInstance* InGameInstance) { GameInstance = InGameInstance; }
	UWorld* CreateWorld(FName Name, EWorldType::Type Type = EWorldType::Game)
	{
		UWorld* World = UWorld::CreateWorld(Type, true, Name);
		if (!World)
			return nullptr;
		World->SetGameInstance(GameInstance);
		World->InitializeActorsForPlay();
		World->BeginPlay();
		return World;
	}
	void DestroyWorld(UWorld* World)
	{
		World->CleanupWorld(true, true);
		World->DestroyWorld(true);
	}
	void Frame() { Engine->Tick(1.f / 60.f); }
	void Frames(int32 Count)
	{
		for (int32 I = 0; I < Count; ++I)
			Frame();
	}
	void CollectGarbage() { ::CollectGarbage(); }

private:
	UEngine* Engine = nullptr;
	UGameInstance* GameInstance = nullptr;
};
