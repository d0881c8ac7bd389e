// AActor: an object placed or spawned in a level: tags, components with a root scene component, attachment,
// ticking, begin/end play and destruction.
#pragma once

#include "Engine/EngineBaseTypes.h"
#include "Engine/EngineTypes.h"
#include "Math/Transform.h"
#include "UObject/ClassBuilder.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

class ULevel;
class UWorld;
class UActorComponent;
class USceneComponent;
class UChildActorComponent;
class UActorChannel;
class UNetConnection;
class FOutBunch;
struct FHitResult;
struct FReplicationFlags;

class AActor : public UObject
{
	DECLARE_CLASS(AActor, UObject)
	static void RegisterReflection(TClassBuilder<AActor>& B);

	AActor();

	// Ticking: off unless a subclass sets PrimaryActorTick.bCanEverTick. Registered when play begins.
	FActorTickFunction PrimaryActorTick;
	virtual void Tick(float DeltaSeconds) {}
	// Scales the delta given to this actor's tick and its components' ticks.
	float CustomTimeDilation = 1.f;
	void SetActorTickEnabled(bool bEnabled) { PrimaryActorTick.SetTickFunctionEnable(bEnabled); }
	bool IsActorTickEnabled() const { return PrimaryActorTick.IsTickFunctionEnabled(); }
	void SetTickGroup(ETickingGroup Group) { PrimaryActorTick.SetTickGroup(Group); }

	// Relations.
	UWorld* GetWorld() const override;
	ULevel* GetLevel() const;
	AActor* GetOwner() const { return Owner; }
	virtual void SetOwner(AActor* NewOwner) { Owner = NewOwner; }
	// The actor whose child-actor component made this one.
	AActor* GetParentActor() const;
	UChildActorComponent* GetParentComponent() const;
	void SetParentComponent(UChildActorComponent* Component);
	// The owner of the component the root is attached to.
	AActor* GetAttachParentActor() const;

	// Tags. The none tag never matches.
	TArray<FName> Tags;
	bool ActorHasTag(FName Tag) const { return !Tag.IsNone() && Tags.Contains(Tag); }

	// Loaded with its level (placed), not spawned.
	bool IsNetStartupActor() const { return bNetStartup; }
	void SetNetStartup(bool bInNetStartup) { bNetStartup = bInNetStartup; }

	// Net (the networking layer fills these in).
	ENetRole GetLocalRole() const { return Role; }
	ENetRole GetRemoteRole() const { return RemoteRole; }
	void SetRole(ENetRole InRole) { Role = InRole; }
	void SetRemoteRole(ENetRole InRole) { RemoteRole = InRole; }
	bool HasAuthority() const { return Role == ROLE_Authority; }
	bool GetIsReplicated() const { return bReplicates; }
	virtual void SetReplicates(bool bInReplicates) { bReplicates = bInReplicates; }
	ENetMode GetNetMode() const;
	float NetUpdateFrequency = 100.f;
	// Relevant only to the connection that owns it (player controllers always are).
	bool bOnlyRelevantToOwner = false;
	// The connection of the player controller at the end of the owner chain; null for local players and actors
	// no remote player owns.
	UNetConnection* GetNetConnection() const;
	// Net functions go through the world's net driver (see Engine/NetDriver.h); without one they run here.
	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override;
	bool CallRemoteFunction(UFunction* Function, void* Parms) override;
	// The owner and the remote role; a subclass adds its own after the engine's version.
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
	bool IsSupportedForNetworking() const override { return true; }
	// Called for every channel on every replication of the actor; the engine's version calls its replicated
	// components'. Answers whether anything was written.
	virtual bool ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags);

	// Components, in the order they were made.
	USceneComponent* GetRootComponent() const { return RootComponent; }
	bool SetRootComponent(USceneComponent* NewRoot);
	void GetComponents(TArray<UActorComponent*>& Out) const;
	const TArray<UActorComponent*>& GetOwnedComponentsArray() const { return OwnedComponents; }
	UActorComponent* FindComponentByClass(const UClass* Class) const;
	template <typename T>
	T* FindComponentByClass() const
	{
		return static_cast<T*>(FindComponentByClass(T::StaticClass()));
	}
	void AddOwnedComponent(UActorComponent* Component);
	void RemoveOwnedComponent(UActorComponent* Component);
	// Components made by construction scripts (creation method user construction script).
	TArray<UActorComponent*> BlueprintCreatedComponents;
	void RegisterAllComponents();
	void UnregisterAllComponents();

	// Transforms (through the root component; an actor without one sits at the origin).
	FVector GetActorLocation() const;
	FRotator GetActorRotation() const;
	FTransform GetActorTransform() const;
	FVector GetActorForwardVector() const;
	FVector GetActorScale3D() const;
	bool SetActorLocation(const FVector& NewLocation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                      ETeleportType Teleport = ETeleportType::None);
	bool SetActorRotation(const FRotator& NewRotation, ETeleportType Teleport = ETeleportType::None);
	bool SetActorTransform(const FTransform& NewTransform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                       ETeleportType Teleport = ETeleportType::None);
	virtual FVector GetVelocity() const;

	// Lifecycle. Overrides call Super (BeginPlay: usually first; EndPlay: anywhere).
	virtual void PreInitializeComponents() {}
	// Runs InitializeComponent on registered components that want it.
	void InitializeComponents();
	virtual void PostInitializeComponents();
	virtual void BeginPlay();
	virtual void EndPlay(EEndPlayReason::Type Reason);
	// After end play and before the components go, from Destroy.
	virtual void Destroyed() {}
	bool IsActorInitialized() const { return bActorInitialized; }
	bool HasActorBegunPlay() const { return bActorHasBegunPlay; }
	bool IsActorBeginningPlay() const { return bActorBeginningPlay; }
	bool IsActorBeingDestroyed() const { return bActorIsBeingDestroyed; }

	// Raises the world's actor-destroyed handlers (the actor still valid), ends play, calls Destroyed, destroys the
	// components and marks the actor garbage (its name is freed at once). True also when already being destroyed.
	bool Destroy(bool bNetForce = false, bool bShouldModifyLevel = true);

	// Engine internals, used by the world and the level.
	// Registers components and initialises the actor; begins play when the world has.
	void PostSpawnInitialize(const FTransform* SpawnTransform);
	void FinishSpawning(const FTransform& Transform);
	void DispatchBeginPlay();
	void RouteEndPlay(EEndPlayReason::Type Reason);
	// Invalidates the actor without raising actor-destroyed (unload, clean-up). Callers that drop the whole level
	// skip clearing its slot.
	void MarkComponentsAndSelfAsGarbage(bool bClearLevelSlot = true);

	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	friend class UActorComponent;
	void RegisterActorTickFunctions(bool bRegister);

	AActor* Owner = nullptr;
	USceneComponent* RootComponent = nullptr;
	TArray<UActorComponent*> OwnedComponents;
	FWeakObjectPtr ParentComponent;
	ENetRole Role = ROLE_Authority;
	ENetRole RemoteRole = ROLE_None;
	bool bReplicates = false;
	bool bNetStartup = false;
	bool bActorInitialized = false;
	bool bActorHasBegunPlay = false;
	bool bActorBeginningPlay = false;
	bool bActorIsBeingDestroyed = false;
	bool bHasDeferredSpawn = false;
};
