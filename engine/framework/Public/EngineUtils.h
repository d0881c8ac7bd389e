// TActorIterator: the actors of a world's active levels (persistent and visible streamed ones) of a class,
// skipping null entries and actors pending destruction. Works on a snapshot, so spawning or destroying inside the
// loop is safe.
#pragma once

#include "Engine/Level.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"

void GetWorldActors(const UWorld* World, const UClass* Class, TArray<AActor*>& Out);

template <typename T = AActor>
class TActorIterator
{
public:
	explicit TActorIterator(const UWorld* World, UClass* Class = T::StaticClass()) { GetWorldActors(World, Class, Actors); }
	explicit operator bool() const { return Index < Actors.Num(); }
	TActorIterator& operator++()
	{
		++Index;
		while (Index < Actors.Num() && !IsValid(Actors[Index]))
			++Index;
		return *this;
	}
	T* operator*() const { return static_cast<T*>(Actors[Index]); }
	T* operator->() const { return **this; }

private:
	TArray<AActor*> Actors;
	int32 Index = 0;
};
