// FTickableGameObject: a plain object ticked once per frame after the worlds, by the tickable manager. It registers
// when made and unregisters when destroyed; both are safe from any thread. One made off the game thread waits,
// unticked, until its owner hands it over on the game thread (ActivateTickable): until then another thread may
// still be building it.
#pragma once

#include "Core/CoreTypes.h"

#include <functional>

class UWorld;

struct TStatId
{
	const char* Name = nullptr;
};
#define RETURN_QUICK_DECLARE_CYCLE_STAT(StatName, GroupName) return TStatId{#StatName};

enum class ETickableTickType : uint8
{
	// Ticks only while IsTickable answers true.
	Conditional,
	Always,
	Never,
};

class FTickableGameObject
{
public:
	FTickableGameObject();
	virtual ~FTickableGameObject();
	FTickableGameObject(const FTickableGameObject&) = delete;
	FTickableGameObject& operator=(const FTickableGameObject&) = delete;

	virtual void Tick(float DeltaTime) = 0;
	virtual ETickableTickType GetTickableTickType() const { return ETickableTickType::Conditional; }
	virtual bool IsTickable() const { return true; }
	virtual bool IsTickableWhenPaused() const { return false; }
	virtual bool IsTickableInEditor() const { return false; }
	virtual TStatId GetStatId() const = 0;
	// The world whose pause applies; objects with none tick every frame.
	virtual UWorld* GetTickableGameObjectWorld() const { return nullptr; }

	// The manager's frame step: every registered object that is not Never (Conditional ones when IsTickable), and
	// in a paused world only those tickable when paused. Objects made during the step first tick next frame.
	static void TickObjects(float DeltaSeconds);
	// Starts ticking an object made off the game thread; nothing for one already ticking.
	void ActivateTickable();
	// Stops ticking the object until ActivateTickable hands it over again (another thread is about to build it).
	// From any thread; off the game thread it first waits for a tick of the object under way.
	void DeactivateTickable();
	static int32 GetNumTickableObjects();
	// Game thread: runs before each object ticks, with its world (null when it has none), so a test with several
	// peers in one process can make that peer's state current (its date-time clock). Empty clears it.
	static void SetBeforeTickHook(std::function<void(const UWorld* World)> Hook);
};
