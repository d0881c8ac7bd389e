#include "EngineUtils.h"

void GetWorldActors(const UWorld* World, const UClass* Class, TArray<AActor*>& Out)
{
	Out.Reset();
	if (!World)
		return;
	for (const ULevel* Level : World->GetLevels())
		if (Level && Level->bIsVisible)
			for (AActor* Actor : Level->Actors)
				if (IsValid(Actor) && !Actor->IsActorBeingDestroyed() && (!Class || Actor->IsA(Class)))
					Out.Add(Actor);
}
