#include "Engine/LevelStreaming.h"

#include "Core/GameThread.h"
#include "Core/Log.h"
#include "Engine/Engine.h"
#include "Engine/Level.h"
#include "Engine/LevelStreamingDelegates.h"
#include "Engine/LevelStreamingDynamic.h"
#include "GameFramework/Actor.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

DEFINE_LOG_CATEGORY_STATIC(LogLevelStreaming, Log, All);

IMPLEMENT_CLASS(ULevelStreaming, Engine)
IMPLEMENT_CLASS(ULevelStreamingDynamic, Engine)

FLevelStreamingDelegates::FOnLevelStreamingStateChanged FLevelStreamingDelegates::OnLevelStreamingStateChanged;
FLevelStreamingDelegates::FOnLevelBeginMakingInvisible FLevelStreamingDelegates::OnLevelBeginMakingInvisible;

namespace UE::Framework::Private
{
void MoveToTrash(UObject* Object);
}

UWorld* ULevelStreaming::GetWorld() const
{
	return GetTypedOuter<UWorld>();
}

void ULevelStreaming::SetState(ELevelStreamingState NewState)
{
	const ELevelStreamingState Previous = CurrentState;
	CurrentState = NewState;
	FLevelStreamingDelegates::OnLevelStreamingStateChanged.Broadcast(GetWorld(), this, LoadedLevel, Previous, NewState);
}

void ULevelStreaming::LoadLevel()
{
	UWorld* World = GetWorld();
	const TArray<FLevelActorDesc>* Placed = FLevelAssets::Find(PackageNameToLoad);
	if (!World || !Placed)
	{
		UE_LOG(LogLevelStreaming, Warning, "Streaming level %s: no map \"%s\"", *GetName(), *PackageNameToLoad);
		SetState(ELevelStreamingState::FailedToLoad);
		return;
	}
	// The level lives in its map's package, as loaded levels do, and belongs to the streaming world.
	UPackage* Package = CreatePackage(PackageNameToLoad);
	const FName LevelName("PersistentLevel");
	ULevel* Level = NewObject<ULevel>(Package,
		StaticFindObjectFast(nullptr, Package, LevelName) ? MakeUniqueObjectName(Package, ULevel::StaticClass(), LevelName) : LevelName);
	if (!Level)
	{
		SetState(ELevelStreamingState::FailedToLoad);
		return;
	}
	Level->OwningWorld = World;
	Level->OwningStreamingLevel = this;
	TArray<FLevelActorDesc> Descs = *Placed;
	for (FLevelActorDesc& Desc : Descs)
	{
		const FTransform& T = Desc.Transform;
		Desc.Transform = FTransform(LevelTransform.GetRotation() * T.GetRotation(), LevelTransform.TransformPosition(T.GetLocation()),
			LevelTransform.GetScale3D() * T.GetScale3D());
	}
	LoadedLevel = Level;
	Level->LoadPlacedActors(Descs);
	SetState(ELevelStreamingState::LoadedNotVisible);
}

void ULevelStreaming::DiscardLevel()
{
	ULevel* Level = LoadedLevel;
	if (!Level)
		return;
	// Unloading invalidates the actors without raising actor-destroyed.
	for (AActor* Actor : TArray<AActor*>(Level->Actors))
		if (Actor && !Actor->IsGarbage())
			Actor->MarkComponentsAndSelfAsGarbage(false);
	Level->Actors.Reset();
	Level->MarkAsGarbage();
	UE::Framework::Private::MoveToTrash(Level);
	LoadedLevel = nullptr;
}

bool ULevelStreaming::UpdateStreamingState()
{
	checkf(IsInGameThread(), "streaming runs on the game thread");
	UWorld* World = GetWorld();
	if (!World || CurrentState == ELevelStreamingState::Removed)
		return false;
	const bool bWantLoaded = ShouldBeLoaded();
	const bool bWantVisible = ShouldBeVisible();
	switch (CurrentState)
	{
	case ELevelStreamingState::Unloaded:
		if (!bWantLoaded)
			return false;
		SetState(ELevelStreamingState::Loading);
		return true;
	case ELevelStreamingState::FailedToLoad:
		return false;
	case ELevelStreamingState::Loading:
		if (!bWantLoaded)
		{
			SetState(ELevelStreamingState::Unloaded);
			return true;
		}
		LoadLevel();
		return true;
	case ELevelStreamingState::LoadedNotVisible:
		if (bWantVisible)
		{
			SetState(ELevelStreamingState::MakingVisible);
			return true;
		}
		if (!bWantLoaded)
		{
			DiscardLevel();
			SetState(ELevelStreamingState::Unloaded);
			return true;
		}
		return false;
	case ELevelStreamingState::MakingVisible:
	{
		ULevel* Level = LoadedLevel;
		Level->bIsVisible = true;
		World->NotifyLevelVisible(Level);
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (IsValid(Actor))
				Actor->PostSpawnInitialize(nullptr);
		SetState(ELevelStreamingState::LoadedVisible);
		return true;
	}
	case ELevelStreamingState::LoadedVisible:
		if (bWantVisible)
			return false;
		// Raised before anything leaves, so handlers still see every actor valid.
		FLevelStreamingDelegates::OnLevelBeginMakingInvisible.Broadcast(World, this, LoadedLevel);
		SetState(ELevelStreamingState::MakingInvisible);
		return true;
	case ELevelStreamingState::MakingInvisible:
	{
		ULevel* Level = LoadedLevel;
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (IsValid(Actor))
				Actor->RouteEndPlay(EEndPlayReason::RemovedFromWorld);
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (IsValid(Actor))
				Actor->UnregisterAllComponents();
		Level->bIsVisible = false;
		World->NotifyLevelHidden(Level);
		SetState(ELevelStreamingState::LoadedNotVisible);
		return true;
	}
	case ELevelStreamingState::Removed:
		return false;
	}
	return false;
}

void ULevelStreaming::RemoveFromWorld()
{
	if (CurrentState == ELevelStreamingState::Removed)
		return;
	if (LoadedLevel)
	{
		if (UWorld* World = GetWorld())
			World->NotifyLevelHidden(LoadedLevel);
		DiscardLevel();
	}
	CurrentState = ELevelStreamingState::Removed;
}

void ULevelStreaming::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Collector.AddReferencedObject(LoadedLevel);
}

ULevelStreamingDynamic* ULevelStreamingDynamic::LoadLevelInstance(UObject* WorldContextObject, const FString& LevelName,
	const FVector& Location, const FRotator& Rotation, bool& bOutSuccess)
{
	bOutSuccess = false;
	UWorld* World = GEngine ? GEngine->GetWorldFromContextObject(WorldContextObject, EGetWorldErrorMode::LogAndReturnNull)
							: (WorldContextObject ? WorldContextObject->GetWorld() : nullptr);
	if (!World || !FLevelAssets::Find(LevelName))
		return nullptr;
	ULevelStreamingDynamic* Streaming = NewObject<ULevelStreamingDynamic>(World);
	if (!Streaming)
		return nullptr;
	Streaming->PackageNameToLoad = LevelName;
	Streaming->LevelTransform = FTransform(Rotation, Location);
	Streaming->SetShouldBeLoaded(true);
	Streaming->SetShouldBeVisible(true);
	World->AddStreamingLevel(Streaming);
	bOutSuccess = true;
	return Streaming;
}
