// UEngine: the running engine: its worlds, the frame (UEngine::Tick) and world lookup from a context object.
// GEngine is the one instance while the engine runs; the test engine makes and resets it.
#pragma once

#include "Engine/World.h"

enum class EGetWorldErrorMode : uint8
{
	ReturnNull,
	LogAndReturnNull,
	Assert,
};

class UEngine : public UObject
{
	DECLARE_CLASS(UEngine, UObject)

	// Makes GEngine (rooted) and registers worlds and game instances as collection roots, and the global thread
	// pool (GThreadPool) when there is none. Call on the game thread.
	static UEngine* CreateEngine();
	// Destroys every world, unroots the engine and clears GEngine; destroys the pool it made once the work in
	// flight has finished (queued work is abandoned, which runs it).
	static void ShutdownEngine();
	// Workers of the pool the next CreateEngine makes: negative for the machine's count (at least 2), 0 for no
	// pool (work then runs inline).
	static void SetThreadPoolWorkerCount(int32 Count);

	// The world of an actor, a component, any object with a world, or the world itself. A null context or one
	// without a world gives null (with a warning in the logging mode; the assert mode also only logs).
	UWorld* GetWorldFromContextObject(const UObject* Object, EGetWorldErrorMode ErrorMode) const;
	UWorld* GetWorldFromContextObjectChecked(const UObject* Object) const
	{
		return GetWorldFromContextObject(Object, EGetWorldErrorMode::Assert);
	}
	ENetMode GetNetMode(const UWorld* World) const { return World ? World->GetNetMode() : NM_Standalone; }

	// Worlds that tick in the frame, in creation order.
	const TArray<UWorld*>& GetWorlds() const { return Worlds; }
	void AddWorld(UWorld* World);
	void RemoveWorld(UWorld* World);

	// Game instances kept alive by the engine (the game framework registers them).
	void AddGameInstance(UObject* GameInstance);
	void RemoveGameInstance(UObject* GameInstance);
	const TArray<UObject*>& GetGameInstances() const { return GameInstances; }

	// One frame, in this order:
	//   1. the core ticker;
	//   2. the game-thread task queue until it is empty (tasks posted by tasks run too, in posted order);
	//   3. the frame counter advances; per world: network receive, clocks, level streaming, tick groups with the
	//      camera update after the last group, timers, latent actions (UWorld::Tick);
	//   4. tickable objects;
	//   5. per world: network send;
	//   then garbage collection when one was requested.
	void Tick(float DeltaSeconds);
	// Collects garbage at the end of the next frame.
	void ForceGarbageCollection() { bGarbageCollectionRequested = true; }
	bool IsGarbageCollectionRequested() const { return bGarbageCollectionRequested; }

	// Runs the game-thread queue until empty; answers the number of tasks run.
	static int32 DrainGameThreadTasks();

private:
	TArray<UWorld*> Worlds;
	TArray<UObject*> GameInstances;
	int32 RootProviderHandle = INDEX_NONE;
	bool bGarbageCollectionRequested = false;
};

extern UEngine* GEngine;
// Engine frames run so far; advances once per frame before the worlds tick.
extern uint64 GFrameCounter;
