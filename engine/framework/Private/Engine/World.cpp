#include "Engine/World.h"

#include "Core/GameThread.h"
#include "Core/Log.h"
#include "Engine/Engine.h"
#include "Engine/Level.h"
#include "Engine/LevelStreaming.h"
#include "GameFramework/Actor.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"
#include "WorldPartition/WorldPartition.h"
#include "WorldTickList.h"

#include <cmath>

DEFINE_LOG_CATEGORY_STATIC(LogWorld, Log, All);

IMPLEMENT_CLASS(UWorld, Engine)

FWorldDelegates::FWorldEvent FWorldDelegates::OnPostWorldCreation;
FWorldDelegates::FWorldInitializationEvent FWorldDelegates::OnPreWorldInitialization;
FWorldDelegates::FWorldInitializationEvent FWorldDelegates::OnPostWorldInitialization;
FWorldDelegates::FWorldCleanupEvent FWorldDelegates::OnWorldCleanup;
FWorldDelegates::FWorldEvent FWorldDelegates::OnWorldBeginTearDown;
FWorldDelegates::FWorldEvent FWorldDelegates::OnPreWorldFinishDestroy;

namespace UE::Framework::Private
{
// Moves an object that is going away into the transient package, so its name is free at once.
void MoveToTrash(UObject* Object)
{
	const FName Trash =
	    MakeUniqueObjectName(GetTransientPackage(), Object->GetClass(), FName(FString("TRASH_") + Object->GetName()));
	Object->Rename(*Trash.ToString(), GetTransientPackage(),
	               REN_DontCreateRedirectors | REN_DoNotDirty | REN_ForceNoResetLoaders);
}
} // namespace UE::Framework::Private

UWorld::UWorld() : TickList(std::make_unique<FWorldTickList>()) {}

UWorld::~UWorld()
{
	TickList->UnregisterAll();
}

FWorldFrameHooks& UWorld::GetDefaultFrameHooks()
{
	static FWorldFrameHooks Hooks;
	return Hooks;
}

UWorld* UWorld::CreateWorld(EWorldType::Type Type, bool bInformEngineOfWorld, FName WorldName, UPackage* Package,
                            const FWorldInitializationValues& IVS)
{
	if (WorldName.IsNone())
	{
		static int32 Untitled = 0;
		WorldName = FName(FString::Printf("Untitled_%d", Untitled++));
	}
	if (!Package)
		Package = CreatePackage(FString("/Game/Maps/") + WorldName.ToString());
	if (!Package || StaticFindObjectFast(UWorld::StaticClass(), Package, WorldName))
	{
		UE_LOG(LogWorld, Warning, "CreateWorld: a world \"%s\" already exists", *WorldName.ToString());
		return nullptr;
	}
	UWorld* World = NewObject<UWorld>(Package, WorldName, RF_Transactional);
	if (!World)
		return nullptr;
	World->WorldType = Type;
	World->FrameHooks = GetDefaultFrameHooks();
	ULevel* Level = NewObject<ULevel>(World, FName("PersistentLevel"));
	Level->OwningWorld = World;
	Level->bIsVisible = true;
	World->PersistentLevel = Level;
	World->Levels.Add(Level);
	if (bInformEngineOfWorld && GEngine)
		GEngine->AddWorld(World);
	if (IVS.bCreateWorldPartition && !IVS.bCreateWorldPartitionLate)
		World->CreateWorldPartition();
	FWorldDelegates::OnPostWorldCreation.Broadcast(World);
	World->InitWorld(IVS);
	if (const TArray<FLevelActorDesc>* Placed = FLevelAssets::Find(World->GetPackageName()))
		Level->LoadPlacedActors(*Placed);
	return World;
}

void UWorld::InitWorld(const FWorldInitializationValues& IVS)
{
	checkf(IsInGameThread(), "worlds initialise on the game thread");
	FWorldDelegates::OnPreWorldInitialization.Broadcast(this, IVS);
	bInitialized = true;
	FWorldDelegates::OnPostWorldInitialization.Broadcast(this, IVS);
	if (IVS.bCreateWorldPartition && IVS.bCreateWorldPartitionLate)
		CreateWorldPartition();
}

void UWorld::CreateWorldPartition()
{
	if (!WorldPartition)
		WorldPartition = NewObject<UWorldPartition>(this, FName("WorldPartition"));
}

FString UWorld::GetPackageName() const
{
	UObject* Outermost = GetOutermost();
	return Outermost && Outermost != this ? Outermost->GetName() : FString();
}

void UWorld::InitializeActorsForPlay()
{
	if (bActorsInitialized)
		return;
	bActorsInitialized = true;
	for (ULevel* Level : TArray<ULevel*>(Levels))
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (IsValid(Actor) && !Actor->IsActorInitialized())
			{
				Actor->PreInitializeComponents();
				Actor->InitializeComponents();
				Actor->PostInitializeComponents();
			}
}

void UWorld::BeginPlay()
{
	if (bBegunPlay || bIsTearingDown)
		return;
	InitializeActorsForPlay();
	bBegunPlay = true;
	for (ULevel* Level : TArray<ULevel*>(Levels))
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (IsValid(Actor))
				Actor->DispatchBeginPlay();
}

void UWorld::CleanupWorld(bool bSessionEnded, bool bCleanupResources)
{
	if (bCleanedUp)
		return;
	checkf(IsInGameThread(), "worlds clean up on the game thread");
	bIsTearingDown = true;
	FWorldDelegates::OnWorldBeginTearDown.Broadcast(this);
	if (bBegunPlay)
	{
		const EEndPlayReason::Type Reason = bSessionEnded ? EEndPlayReason::Quit : EEndPlayReason::LevelTransition;
		for (ULevel* Level : TArray<ULevel*>(Levels))
			for (AActor* Actor : TArray<AActor*>(Level->Actors))
				if (IsValid(Actor))
					Actor->RouteEndPlay(Reason);
	}
	FWorldDelegates::OnWorldCleanup.Broadcast(this, bSessionEnded, bCleanupResources);
	bCleanedUp = true;
}

void UWorld::DestroyWorld(bool bInformEngineOfWorld)
{
	if (IsGarbage())
		return;
	CleanupWorld();
	FWorldDelegates::OnPreWorldFinishDestroy.Broadcast(this);
	for (ULevelStreaming* Streaming : TArray<ULevelStreaming*>(StreamingLevels))
		if (Streaming)
			Streaming->RemoveFromWorld();
	for (ULevel* Level : TArray<ULevel*>(Levels))
	{
		for (AActor* Actor : TArray<AActor*>(Level->Actors))
			if (Actor && !Actor->IsGarbage())
				Actor->MarkComponentsAndSelfAsGarbage(false);
		Level->MarkAsGarbage();
	}
	TickList->UnregisterAll();
	if (WorldPartition)
		WorldPartition->MarkAsGarbage();
	Levels.Reset();
	StreamingLevels.Reset();
	Subsystems.Reset();
	PlayerControllers.Reset();
	OnActorDestroyed.Clear();
	OnActorSpawned.Clear();
	if (GEngine)
		GEngine->RemoveWorld(this);
	MarkAsGarbage();
	UE::Framework::Private::MoveToTrash(this);
}

void UWorld::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Collector.AddReferencedObject(PersistentLevel);
	Collector.AddReferencedObjects(Levels);
	Collector.AddReferencedObjects(StreamingLevels);
	Collector.AddReferencedObject(WorldPartition);
	Collector.AddReferencedObjects(Subsystems);
}

void UWorld::AddSubsystem(UObject* Subsystem)
{
	if (Subsystem)
		Subsystems.AddUnique(Subsystem);
}

void UWorld::RemoveSubsystem(UObject* Subsystem)
{
	Subsystems.Remove(Subsystem);
}

UObject* UWorld::GetSubsystemBase(const UClass* Class) const
{
	for (UObject* Subsystem : Subsystems)
		if (Subsystem && Subsystem->IsA(Class))
			return Subsystem;
	return nullptr;
}

void UWorld::AddController(AActor* PlayerController)
{
	if (IsValid(PlayerController) && !PlayerControllers.Contains(TWeakObjectPtr<AActor>(PlayerController)))
		PlayerControllers.Add(PlayerController);
}

void UWorld::RemoveController(AActor* PlayerController)
{
	PlayerControllers.RemoveAll([PlayerController](const TWeakObjectPtr<AActor>& Weak)
	                            { return !Weak.IsValid() || Weak.Get() == PlayerController; });
}

void UWorld::AddStreamingLevel(ULevelStreaming* StreamingLevel)
{
	if (StreamingLevel && !StreamingLevels.Contains(StreamingLevel))
		StreamingLevels.Add(StreamingLevel);
}

void UWorld::RemoveStreamingLevel(ULevelStreaming* StreamingLevel)
{
	if (!StreamingLevel || !StreamingLevels.Contains(StreamingLevel))
		return;
	StreamingLevel->RemoveFromWorld();
	StreamingLevels.Remove(StreamingLevel);
}

bool UWorld::UpdateLevelStreaming()
{
	bool bChanged = false;
	for (ULevelStreaming* Streaming : TArray<ULevelStreaming*>(StreamingLevels))
		if (IsValid(Streaming))
			bChanged |= Streaming->UpdateStreamingState();
	return bChanged;
}

void UWorld::FlushLevelStreaming()
{
	// Each level needs at most four steps per request; the bound only guards against handlers that keep
	// flipping requests.
	for (int32 Pass = 0; Pass < 64 && UpdateLevelStreaming(); ++Pass)
	{
	}
}

void UWorld::NotifyLevelVisible(ULevel* Level)
{
	if (Level && !Levels.Contains(Level))
		Levels.Add(Level);
}

void UWorld::NotifyLevelHidden(ULevel* Level)
{
	Levels.Remove(Level);
}

AActor* UWorld::SpawnActor(UClass* Class, const FTransform* Transform, const FActorSpawnParameters& Params)
{
	checkf(IsInGameThread(), "actors spawn on the game thread");
	if (!Class || !Class->IsChildOf(AActor::StaticClass()) || Class->HasAnyClassFlags(CLASS_Abstract))
	{
		UE_LOG(LogWorld, Warning, "SpawnActor failed: class %s is not a spawnable actor class",
		       Class ? *Class->GetName() : "None");
		return nullptr;
	}
	if (bIsTearingDown)
	{
		UE_LOG(LogWorld, Warning, "SpawnActor failed: world %s is being torn down", *GetName());
		return nullptr;
	}
	ULevel* Level = Params.OverrideLevel ? Params.OverrideLevel : PersistentLevel;
	if (!IsValid(Level) || Level->OwningWorld != this)
	{
		UE_LOG(LogWorld, Warning, "SpawnActor failed: the level is not part of world %s", *GetName());
		return nullptr;
	}
	if (Params.Template && Params.Template->GetClass() != Class)
	{
		UE_LOG(LogWorld, Warning, "SpawnActor failed: the template is not of class %s", *Class->GetName());
		return nullptr;
	}
	if (Transform && !Transform->IsValid())
	{
		UE_LOG(LogWorld, Warning, "SpawnActor failed: invalid transform for %s", *Class->GetName());
		return nullptr;
	}
	FName Name = Params.Name;
	if (!Name.IsNone() && StaticFindObjectFast(nullptr, Level, Name))
	{
		if (Params.NameMode != ESpawnActorNameMode::Requested)
		{
			if (Params.NameMode != ESpawnActorNameMode::Required_ReturnNull)
				UE_LOG(LogWorld, Error, "SpawnActor failed: the name %s is taken in %s", *Name.ToString(),
				       *Level->GetPathName());
			return nullptr;
		}
		Name = MakeUniqueObjectName(Level, Class, Name);
	}
	AActor* Actor = NewObject<AActor>(Level, Class, Name, Params.ObjectFlags, Params.Template);
	if (!Actor)
		return nullptr;
	Level->Actors.Add(Actor);
	if (Params.Owner)
		Actor->SetOwner(Params.Owner);
	if (Params.bDeferConstruction)
		return Actor;
	Actor->PostSpawnInitialize(Transform);
	OnActorSpawned.Broadcast(Actor);
	return Actor;
}

bool UWorld::DestroyActor(AActor* Actor, bool bNetForce, bool bShouldModifyLevel)
{
	return Actor && Actor->Destroy(bNetForce, bShouldModifyLevel);
}

FDelegateHandle UWorld::AddOnActorDestroyedHandler(const FOnActorDestroyed::FDelegate& Handler)
{
	return OnActorDestroyed.Add(Handler);
}

void UWorld::RemoveOnActorDestroyedHandler(FDelegateHandle Handle)
{
	OnActorDestroyed.Remove(Handle);
}

FDelegateHandle UWorld::AddOnActorSpawnedHandler(const FOnActorSpawned::FDelegate& Handler)
{
	return OnActorSpawned.Add(Handler);
}

void UWorld::RemoveOnActorSpawnedHandler(FDelegateHandle Handle)
{
	OnActorSpawned.Remove(Handle);
}

void UWorld::NotifyActorDestroyed(AActor* Actor)
{
	OnActorDestroyed.Broadcast(Actor);
	RemoveController(Actor);
}

bool UWorld::SetTimeDilation(float Dilation)
{
	if (!std::isfinite(Dilation) || Dilation < 0.f)
		return false;
	TimeDilation = Dilation;
	return true;
}

void UWorld::Tick(ELevelTick TickType, float DeltaSeconds)
{
	if (bIsTearingDown)
		return;
	for (const FWorldFrameHooks::FHook& Hook : TArray<FWorldFrameHooks::FHook>(FrameHooks.NetworkReceive))
		Hook(*this, DeltaSeconds);

	// Real time runs on the frame's own delta; everything game-side sees the dilated one.
	const float RealDelta = DeltaSeconds;
	DeltaSeconds *= TimeDilation;
	++FrameNumber;
	UndilatedDeltaSeconds = RealDelta;
	DeltaTimeSeconds = DeltaSeconds;
	RealTimeSeconds += RealDelta;
	UnpausedTimeSeconds += DeltaSeconds;
	if (!bPaused)
		TimeSeconds += DeltaSeconds;

	UpdateLevelStreaming();
	RunTickGroups(DeltaSeconds, bPaused ? LEVELTICK_PauseTick : TickType);
	for (const FWorldFrameHooks::FHook& Hook : TArray<FWorldFrameHooks::FHook>(FrameHooks.UpdateCameras))
		Hook(*this, DeltaSeconds);

	if (!bPaused || bTickTimersWhenPaused)
		for (const FWorldFrameHooks::FHook& Hook : TArray<FWorldFrameHooks::FHook>(FrameHooks.TickTimers))
			Hook(*this, DeltaSeconds);
	if (!bPaused)
		for (const FWorldFrameHooks::FHook& Hook : TArray<FWorldFrameHooks::FHook>(FrameHooks.TickLatentActions))
			Hook(*this, DeltaSeconds);
}

void UWorld::RunTickGroups(float DeltaSeconds, ELevelTick TickType)
{
	TickList->RunGroups(DeltaSeconds, TickType, bPaused);
}
