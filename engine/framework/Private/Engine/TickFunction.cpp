#include "Components/ActorComponent.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "WorldTickList.h"

FTickFunction::~FTickFunction()
{
	UnRegisterTickFunction();
}

void FTickFunction::RegisterTickFunction(ULevel* Level)
{
	RegisterTickFunction(Level ? Level->OwningWorld : nullptr);
}

void FTickFunction::RegisterTickFunction(UWorld* World)
{
	if (!World || !bCanEverTick || RegisteredWorld)
		return;
	World->GetTickList().Add(this, World);
}

void FTickFunction::UnRegisterTickFunction()
{
	if (RegisteredWorld)
		RegisteredWorld->GetTickList().Remove(this);
}

void FTickFunction::SetTickFunctionEnable(bool bEnabled)
{
	bTickEnabled = bEnabled;
}

void FTickFunction::SetTickGroup(ETickingGroup Group)
{
	if (Group >= TG_MAX)
		return;
	TickGroup = Group;
	if (UWorld* World = RegisteredWorld; World && RegisteredGroup != Group)
	{
		World->GetTickList().Remove(this);
		World->GetTickList().Add(this, World);
	}
}

void FWorldTickList::Add(FTickFunction* Function, UWorld* World)
{
	Function->RegisteredWorld = World;
	Function->RegisteredGroup = Function->TickGroup < TG_MAX ? Function->TickGroup : TG_PrePhysics;
	Function->ListIndex = Groups[Function->RegisteredGroup].Add(Function);
}

void FWorldTickList::Remove(FTickFunction* Function)
{
	Groups[Function->RegisteredGroup][Function->ListIndex] = nullptr;
	++NumHoles[Function->RegisteredGroup];
	Function->RegisteredWorld = nullptr;
	Function->ListIndex = INDEX_NONE;
}

void FWorldTickList::Compact(int32 Group)
{
	TArray<FTickFunction*>& List = Groups[Group];
	int32 Out = 0;
	for (int32 I = 0; I < List.Num(); ++I)
		if (FTickFunction* Function = List[I])
		{
			Function->ListIndex = Out;
			List[Out++] = Function;
		}
	List.SetNum(Out);
	NumHoles[Group] = 0;
}

void FWorldTickList::RunGroups(float DeltaSeconds, ELevelTick TickType, bool bPaused)
{
	int32 Counts[TG_MAX];
	for (int32 G = 0; G < TG_MAX; ++G)
	{
		if (NumHoles[G] > 0)
			Compact(G);
		Counts[G] = Groups[G].Num();
	}
	for (int32 G = 0; G < TG_MAX; ++G)
		for (int32 I = 0; I < Counts[G]; ++I)
		{
			// Tick functions live inside their objects all over the heap; fetching a few ahead hides the misses.
			// Those nearer then ask for what their ticks read, a step each, so each step finds its lines in.
			if (I + 8 < Counts[G])
				__builtin_prefetch(Groups[G].GetData()[I + 8]);
			for (int32 Step = 0; Step < FTickFunction::TickPrefetchSteps; ++Step)
				if (const int32 Ahead = I + FTickFunction::TickPrefetchSteps - Step; Ahead < Counts[G])
					if (const FTickFunction* Function = Groups[G][Ahead])
						Function->PrefetchTickTarget(Step);
			FTickFunction* Function = Groups[G][I];
			if (!Function || !Function->IsTickFunctionEnabled() || (bPaused && !Function->bTickEvenWhenPaused))
				continue;
			Function->ExecuteTick(DeltaSeconds, TickType);
		}
}

void FWorldTickList::UnregisterAll()
{
	for (int32 G = 0; G < TG_MAX; ++G)
	{
		for (FTickFunction* Function : Groups[G])
			if (Function)
			{
				Function->RegisteredWorld = nullptr;
				Function->ListIndex = INDEX_NONE;
			}
		Groups[G].Empty();
		NumHoles[G] = 0;
	}
}

int32 FWorldTickList::Num() const
{
	int32 Count = 0;
	for (int32 G = 0; G < TG_MAX; ++G)
		Count += Groups[G].Num() - NumHoles[G];
	return Count;
}

void FActorTickFunction::ExecuteTick(float DeltaTime, ELevelTick TickType)
{
	if (IsValid(Target) && !Target->IsActorBeingDestroyed())
		Target->Tick(DeltaTime * Target->CustomTimeDilation);
}

void FActorComponentTickFunction::PrefetchTickTarget(int32 Step) const
{
	if (!Target)
		return;
	if (Step == 0)
		__builtin_prefetch(Target);
	else
		Target->PrefetchForTick(Step - 1);
}

void FActorComponentTickFunction::ExecuteTick(float DeltaTime, ELevelTick TickType)
{
	if (!IsValid(Target) || !Target->IsRegistered() || Target->IsBeingDestroyed())
		return;
	const AActor* Owner = Target->GetOwner();
	Target->TickComponent(Owner ? DeltaTime * Owner->CustomTimeDilation : DeltaTime, TickType, this);
}
