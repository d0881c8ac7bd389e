// The tick functions registered with one world, by group. Removal during a tick leaves a hole that the next
// frame compacts, so indices held by functions stay valid while the groups run.
#pragma once

#include "Engine/EngineBaseTypes.h"
#include "Core/Array.h"

struct FWorldTickList
{
	TArray<FTickFunction*> Groups[TG_MAX];
	int32 NumHoles[TG_MAX] = {};

	void Add(FTickFunction* Function, UWorld* World);
	void Remove(FTickFunction* Function);
	// Runs the functions registered when the call began, group by group.
	void RunGroups(float DeltaSeconds, ELevelTick TickType, bool bPaused);
	// Forgets every function (the world goes away).
	void UnregisterAll();
	int32 Num() const;

private:
	void Compact(int32 Group);
};
