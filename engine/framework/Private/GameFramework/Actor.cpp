/*
 * Carries an actor from spawn to destruction and forwards its transform calls to the root
 * component. Spawning places the root, registers the components, initializes them and begins play;
 * the last two steps run only if the world has already reached that stage. Destroy ends play,
 * uninitializes, detaches, destroys the components, empties the level slot and marks the actor as
 * garbage. The initialized, beginning-play, begun-play and being-destroyed flags guard these steps
 * against repeats and re-entry.
 */
#include "GameFramework/Actor.h"

#include "Components/ChildActorComponent.h"
#include "Components/SceneComponent.h"
#include "Core/GameThread.h"
#include "Core/Log.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "UObject/GarbageCollection.h"

DEFINE_LOG_CATEGORY_STATIC(LogActor, Log, All);

IMPLEMENT_CLASS(AActor, Engine)

// Roles travel by value; their names are the text forms.
DECLARE_ENUM(ENetRole, Engine, {"ROLE_None", ROLE_None}, {"ROLE_SimulatedProxy", ROLE_SimulatedProxy},
             {"ROLE_AutonomousProxy", ROLE_AutonomousProxy}, {"ROLE_Authority", ROLE_Authority})

namespace UE::Framework::Private
{
void MoveToTrash(UObject* Object);
}

void AActor::RegisterReflection(TClassBuilder<AActor>& B)
{
	B.Property("Tags", &AActor::Tags);
	// Replicated by the net layer only.
	B.Property("Owner", &AActor::Owner, CPF_Net | CPF_Transient | CPF_DuplicateTransient);
	B.Property("RemoteRole", &AActor::RemoteRole, CPF_Net | CPF_Transient | CPF_DuplicateTransient);
}

AActor::AActor()
{
	PrimaryActorTick.Target = this;
	PrimaryActorTick.TickGroup = TG_PrePhysics;
}

// The world is reached through the level that is the actor's outer, so an actor whose outer is not
// a level has no world, and GetNetMode then answers standalone.
UWorld* AActor::GetWorld() const
{
	if (ULevel* Level = GetLevel())
		return Level->OwningWorld;
	return nullptr;
}

ULevel* AActor::GetLevel() const
{
	return Cast<ULevel>(GetOuter());
}

ENetMode AActor::GetNetMode() const
{
	UWorld* World = GetWorld();
	return World ? World->GetNetMode() : NM_Standalone;
}

UChildActorComponent* AActor::GetParentComponent() const
{
	// The unchecked cast relies on SetParentComponent, which accepts nothing but a
	// UChildActorComponent.
	return static_cast<UChildActorComponent*>(ParentComponent.Get());
}

void AActor::SetParentComponent(UChildActorComponent* Component)
{
	ParentComponent = Component;
}

AActor* AActor::GetParentActor() const
{
	UChildActorComponent* Parent = GetParentComponent();
	return Parent ? Parent->GetOwner() : nullptr;
}

// Follows scene attachment, whereas GetParentActor follows the child-actor component; the two can
// name different actors.
AActor* AActor::GetAttachParentActor() const
{
	USceneComponent* Parent = RootComponent ? RootComponent->GetAttachParent() : nullptr;
	return Parent ? Parent->GetOwner() : nullptr;
}

bool AActor::SetRootComponent(USceneComponent* NewRoot)
{
	// The root must already belong to this actor, and a refused call keeps the old root. Null is
	// accepted and clears it.
	if (NewRoot && NewRoot->GetOwner() != this)
		return false;
	RootComponent = NewRoot;
	return true;
}

void AActor::GetComponents(TArray<UActorComponent*>& Out) const
{
	Out.Reset();
	for (UActorComponent* Component : OwnedComponents)
		if (Component)
			Out.Add(Component);
}

UActorComponent* AActor::FindComponentByClass(const UClass* Class) const
{
	// Subclasses match too, and the first match in OwnedComponents order wins.
	for (UActorComponent* Component : OwnedComponents)
		if (Component && Component->IsA(Class))
			return Component;
	return nullptr;
}

void AActor::AddOwnedComponent(UActorComponent* Component)
{
	if (Component && !OwnedComponents.Contains(Component))
		OwnedComponents.Add(Component);
}

void AActor::RemoveOwnedComponent(UActorComponent* Component)
{
	OwnedComponents.Remove(Component);
	BlueprintCreatedComponents.Remove(Component);
	// Without this the transform getters would go on reading a component the actor no longer owns;
	// with a null root they return their defaults.
	if (RootComponent == Component)
		RootComponent = nullptr;
}

void AActor::RegisterAllComponents()
{
	// The root first, so attached children see a registered parent.
	if (RootComponent)
		RootComponent->RegisterComponent();
	// Walks a copy, so the loop stays valid if a registration changes OwnedComponents. The
	// registered test skips the root handled above and whatever was registered along the way.
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && !Component->IsRegistered() && !Component->IsBeingDestroyed())
			Component->RegisterComponent();
}

void AActor::UnregisterAllComponents()
{
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && Component->IsRegistered())
			Component->UnregisterComponent();
}

FVector AActor::GetActorLocation() const
{
	return RootComponent ? RootComponent->GetComponentLocation() : FVector::ZeroVector;
}

FRotator AActor::GetActorRotation() const
{
	return RootComponent ? RootComponent->GetComponentRotation() : FRotator::ZeroRotator;
}

FTransform AActor::GetActorTransform() const
{
	return RootComponent ? RootComponent->GetComponentTransform() : FTransform::Identity;
}

FVector AActor::GetActorForwardVector() const
{
	return RootComponent ? RootComponent->GetForwardVector() : FVector::ForwardVector;
}

FVector AActor::GetActorScale3D() const
{
	return RootComponent ? RootComponent->GetComponentTransform().GetScale3D() : FVector(1.0);
}

// True means only that there was a root to move. The outcome of the sweep is not examined here, so
// a caller that cares must pass OutSweepHitResult.
bool AActor::SetActorLocation(const FVector& NewLocation, bool bSweep, FHitResult* OutSweepHitResult,
                              ETeleportType Teleport)
{
	if (!RootComponent)
		return false;
	RootComponent->SetWorldLocation(NewLocation, bSweep, OutSweepHitResult, Teleport);
	return true;
}

bool AActor::SetActorRotation(const FRotator& NewRotation, ETeleportType Teleport)
{
	if (!RootComponent)
		return false;
	RootComponent->SetWorldRotation(NewRotation, false, nullptr, Teleport);
	return true;
}

bool AActor::SetActorTransform(const FTransform& NewTransform, bool bSweep, FHitResult* OutSweepHitResult,
                               ETeleportType Teleport)
{
	if (!RootComponent)
		return false;
	RootComponent->SetWorldTransform(NewTransform, bSweep, OutSweepHitResult, Teleport);
	return true;
}

FVector AActor::GetVelocity() const
{
	return RootComponent ? RootComponent->ComponentVelocity : FVector::ZeroVector;
}

void AActor::InitializeComponents()
{
	// Only registered components qualify, which is why PostSpawnInitialize registers them before
	// calling this.
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && Component->IsRegistered() && Component->bWantsInitializeComponent &&
		    !Component->HasBeenInitialized() && !Component->IsBeingDestroyed())
			Component->InitializeComponent();
}

void AActor::PostInitializeComponents()
{
	bActorInitialized = true;
}

void AActor::RegisterActorTickFunctions(bool bRegister)
{
	if (bRegister)
	{
		if (PrimaryActorTick.bCanEverTick)
		{
			PrimaryActorTick.Target = this;
			// Keeps a tick that was switched on before play began: with bStartWithTickEnabled
			// false but the function already enabled, the result is still true.
			PrimaryActorTick.SetTickFunctionEnable(PrimaryActorTick.bStartWithTickEnabled ||
			                                       PrimaryActorTick.IsTickFunctionEnabled());
			PrimaryActorTick.RegisterTickFunction(GetWorld());
		}
	}
	else
		PrimaryActorTick.UnRegisterTickFunction();
}

void AActor::BeginPlay()
{
	RegisterActorTickFunctions(true);
	// Components begin play after the actor's own tick is registered but before bActorHasBegunPlay
	// is set, so during their BeginPlay the actor does not yet count as begun.
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && Component->IsRegistered() && !Component->HasBegunPlay() && !Component->IsBeingDestroyed())
		{
			Component->RegisterComponentTickFunctions(true);
			Component->BeginPlay();
		}
	bActorHasBegunPlay = true;
}

void AActor::EndPlay(EEndPlayReason::Type Reason)
{
	bActorHasBegunPlay = false;
	RegisterActorTickFunctions(false);
	// A component that never began play gets no EndPlay.
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && Component->HasBegunPlay())
			Component->EndPlay(Reason);
}

void AActor::DispatchBeginPlay()
{
	UWorld* World = GetWorld();
	// bActorHasBegunPlay is set only at the end of BeginPlay, so bActorBeginningPlay is what stops
	// a second dispatch made from inside it.
	if (bActorHasBegunPlay || bActorBeginningPlay || bActorIsBeingDestroyed || !World)
		return;
	bActorBeginningPlay = true;
	BeginPlay();
	bActorBeginningPlay = false;
	// An override that skipped the engine's version still counts as begun.
	bActorHasBegunPlay = true;
}

void AActor::RouteEndPlay(EEndPlayReason::Type Reason)
{
	if (bActorHasBegunPlay)
		EndPlay(Reason);
	// Done whether or not play had begun, because components can be initialized in a world that
	// has not started play.
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && Component->HasBeenInitialized())
			Component->UninitializeComponent();
	// Cleared again in case an override of EndPlay did not call the engine's version.
	bActorHasBegunPlay = false;
}

void AActor::PostSpawnInitialize(const FTransform* SpawnTransform)
{
	UWorld* World = GetWorld();
	// Placed before registration, so the components register with the root already at its spawn
	// position.
	if (SpawnTransform && RootComponent)
		RootComponent->SetWorldTransform(*SpawnTransform);
	RegisterAllComponents();
	// In a world whose actors are not initialized yet, the actor is only placed and registered
	// here, and bActorInitialized stays false.
	if (World && World->AreActorsInitialized() && !bActorInitialized)
	{
		PreInitializeComponents();
		InitializeComponents();
		PostInitializeComponents();
	}
	// An actor in a hidden level does not begin play here, even when the world has.
	if (World && World->HasBegunPlay() && GetLevel() && GetLevel()->bIsVisible)
		DispatchBeginPlay();
}

void AActor::FinishSpawning(const FTransform& Transform)
{
	// Finishing an actor that is already initialized or being destroyed does nothing.
	if (bActorInitialized || bActorIsBeingDestroyed)
		return;
	PostSpawnInitialize(&Transform);
}

bool AActor::Destroy(bool bNetForce, bool bShouldModifyLevel)
{
	checkf(IsInGameThread(), "actors are destroyed on the game thread");
	// A nested call, for instance from EndPlay or Destroyed, returns true at once because the flag
	// below is set before either runs.
	if (bActorIsBeingDestroyed || IsGarbage())
		return true;
	bActorIsBeingDestroyed = true;
	UWorld* World = GetWorld();
	// The world hears of it while the actor still has its components and its level slot.
	if (World)
		World->NotifyActorDestroyed(this);
	RouteEndPlay(EEndPlayReason::Destroyed);
	Destroyed();
	if (RootComponent)
		RootComponent->DetachFromComponent();
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (Component && !Component->IsBeingDestroyed())
			Component->DestroyComponent();
	// RouteEndPlay skips EndPlay for an actor that never began play, so the tick function is
	// unregistered here for that case as well.
	RegisterActorTickFunctions(false);
	if (ULevel* Level = GetLevel())
		if (const int32 Index = Level->Actors.Find(this); Index != INDEX_NONE)
			Level->Actors[Index] = nullptr;
	MarkAsGarbage();
	UE::Framework::Private::MoveToTrash(this);
	return true;
}

// Retires the actor without EndPlay, UninitializeComponent or DestroyComponent; only tick
// functions are unregistered before the marking. Passing false for bClearLevelSlot leaves the
// level's array untouched, so the caller has to deal with the slot.
void AActor::MarkComponentsAndSelfAsGarbage(bool bClearLevelSlot)
{
	RegisterActorTickFunctions(false);
	for (UActorComponent* Component : OwnedComponents)
		if (Component)
		{
			Component->RegisterComponentTickFunctions(false);
			Component->MarkAsGarbage();
		}
	if (ULevel* Level = bClearLevelSlot ? GetLevel() : nullptr)
		if (const int32 Index = Level->Actors.Find(this); Index != INDEX_NONE)
			Level->Actors[Index] = nullptr;
	MarkAsGarbage();
	UE::Framework::Private::MoveToTrash(this);
}

void AActor::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Collector.AddReferencedObject(Owner);
	Collector.AddReferencedObject(RootComponent);
	Collector.AddReferencedObjects(OwnedComponents);
	Collector.AddReferencedObjects(BlueprintCreatedComponents);
}
