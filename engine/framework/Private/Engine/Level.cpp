#include "Engine/Level.h"

#include "Core/Log.h"
#include "Engine/LevelScriptActor.h"
#include "Engine/World.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

DEFINE_LOG_CATEGORY_STATIC(LogLevel, Log, All);

IMPLEMENT_CLASS(ULevel, Engine)
IMPLEMENT_CLASS(ALevelScriptActor, Engine)

namespace
{
TMap<FString, TArray<FLevelActorDesc>>& LevelAssets()
{
	static TMap<FString, TArray<FLevelActorDesc>> Assets;
	return Assets;
}
} // namespace

void FLevelAssets::Register(const FString& PackageName, TArray<FLevelActorDesc> Actors)
{
	LevelAssets().Add(PackageName, std::move(Actors));
}

void FLevelAssets::Unregister(const FString& PackageName)
{
	LevelAssets().Remove(PackageName);
}

const TArray<FLevelActorDesc>* FLevelAssets::Find(const FString& PackageName)
{
	return LevelAssets().Find(PackageName);
}

void FLevelAssets::Reset()
{
	LevelAssets().Empty();
}

bool ULevel::IsPersistentLevel() const
{
	return OwningWorld && OwningWorld->PersistentLevel == this;
}

TArray<AActor*> ULevel::LoadPlacedActors(const TArray<FLevelActorDesc>& Descs)
{
	TArray<AActor*> Made;
	if (!OwningWorld)
		return Made;
	for (const FLevelActorDesc& Desc : Descs)
	{
		if (!Desc.Class || !Desc.Class->IsChildOf(AActor::StaticClass()) || Desc.Class->HasAnyClassFlags(CLASS_Abstract) ||
			(!Desc.Name.IsNone() && StaticFindObjectFast(nullptr, this, Desc.Name)))
		{
			UE_LOG(LogLevel, Warning, "Placed actor %s of %s skipped: bad class or taken name", *Desc.Name.ToString(),
				*GetPathName());
			continue;
		}
		AActor* Actor = NewObject<AActor>(this, Desc.Class, Desc.Name, RF_Transactional);
		if (!Actor)
			continue;
		Actor->SetNetStartup(true);
		Actor->Tags.Append(Desc.Tags);
		Actors.Add(Actor);
		if (ALevelScriptActor* Script = Cast<ALevelScriptActor>(Actor); Script && !LevelScriptActor)
			LevelScriptActor = Script;
		Actor->SetActorTransform(Desc.Transform);
		Made.Add(Actor);
	}
	// Visible levels bring their actors into play at once; hidden ones when they become visible.
	if (bIsVisible)
		for (AActor* Actor : Made)
			Actor->PostSpawnInitialize(nullptr);
	return Made;
}

void ULevel::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Collector.AddReferencedObjects(Actors);
	Collector.AddReferencedObject(LevelScriptActor);
}
