// Tick functions and tick groups: a tick function registered with a world runs once per frame in its group,
// groups in order, functions of one group in registration order.
#pragma once

#include "Core/CoreTypes.h"

class UWorld;
class ULevel;
class AActor;
class UActorComponent;

// The engine's tick-group values.
enum ETickingGroup : uint8
{
	TG_PrePhysics,
	TG_StartPhysics,
	TG_DuringPhysics,
	TG_EndPhysics,
	TG_PostPhysics,
	TG_PostUpdateWork,
	TG_LastDemotable,
	TG_NewlySpawned,
	TG_MAX,
};

enum ELevelTick : uint8
{
	LEVELTICK_TimeOnly,
	LEVELTICK_ViewportsOnly,
	LEVELTICK_All,
	LEVELTICK_PauseTick,
};

struct FTickFunction
{
	FTickFunction() = default;
	virtual ~FTickFunction();
	FTickFunction(const FTickFunction&) = delete;
	FTickFunction& operator=(const FTickFunction&) = delete;

	ETickingGroup TickGroup = TG_PrePhysics;
	bool bCanEverTick = false;
	bool bStartWithTickEnabled = true;
	// Runs in a paused world too.
	bool bTickEvenWhenPaused = false;

	// Adds the function to the level's world; nothing when it cannot ever tick or is already registered.
	void RegisterTickFunction(ULevel* Level);
	void RegisterTickFunction(UWorld* World);
	void UnRegisterTickFunction();
	bool IsTickFunctionRegistered() const { return RegisteredWorld != nullptr; }
	void SetTickFunctionEnable(bool bEnabled);
	bool IsTickFunctionEnabled() const { return bTickEnabled; }
	// Moves a registered function to the end of its new group.
	void SetTickGroup(ETickingGroup Group);

	virtual void ExecuteTick(float DeltaTime, ELevelTick TickType) = 0;
	// Asked by the tick list for the functions a few ahead of the one it runs, one step a function (step 0 the
	// furthest ahead): each step may ask for the memory the tick will read that the step before brought in. Only
	// prefetches; nothing may change.
	static constexpr int32 TickPrefetchSteps = 4;
	virtual void PrefetchTickTarget(int32 Step) const {}

private:
	friend struct FWorldTickList;
	UWorld* RegisteredWorld = nullptr;
	int32 ListIndex = INDEX_NONE;
	ETickingGroup RegisteredGroup = TG_PrePhysics;
	bool bTickEnabled = true;
};

struct FActorTickFunction : FTickFunction
{
	AActor* Target = nullptr;
	void ExecuteTick(float DeltaTime, ELevelTick TickType) override;
};

struct FActorComponentTickFunction : FTickFunction
{
	UActorComponent* Target = nullptr;
	void ExecuteTick(float DeltaTime, ELevelTick TickType) override;
	// Step 0 the component's first line, later steps the component's own (one step less).
	void PrefetchTickTarget(int32 Step) const override;
};
