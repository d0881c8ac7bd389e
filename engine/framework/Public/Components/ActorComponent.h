// UActorComponent: a reusable part of an actor: registration with the world, initialisation, begin/end play,
// its own tick function and destruction. Overrides call the engine's version (Super) where each hook says.
#pragma once

#include "Engine/EngineBaseTypes.h"
#include "Engine/EngineTypes.h"
#include "UObject/ClassBuilder.h"
#include "UObject/ObjectGlobals.h"

class AActor;
class UWorld;
class UActorChannel;
class FOutBunch;
struct FReplicationFlags;

class UActorComponent : public UObject
{
	DECLARE_CLASS(UActorComponent, UObject)
	static void RegisterReflection(TClassBuilder<UActorComponent>& B);

	UActorComponent();

	// Constructor settings.
	FActorComponentTickFunction PrimaryComponentTick;
	bool bAutoActivate = false;
	bool bWantsInitializeComponent = false;
	EComponentCreationMethod CreationMethod = EComponentCreationMethod::Native;
	void SetIsReplicatedByDefault(bool bInReplicates) { bReplicates = bInReplicates; }

	// Queries.
	AActor* GetOwner() const { return OwnerPrivate; }
	template <typename T>
	T* GetOwner() const
	{
		return Cast<T>(GetOwner());
	}
	UWorld* GetWorld() const override;
	ENetRole GetOwnerRole() const;
	bool IsRegistered() const { return bRegistered; }
	bool IsActive() const { return bIsActive; }
	bool GetIsReplicated() const { return bReplicates; }
	bool IsNetAddressable() const { return bNetAddressable; }
	bool HasBeenInitialized() const { return bHasBeenInitialized; }
	bool HasBegunPlay() const { return bHasBegunPlay; }
	bool IsBeingDestroyed() const { return bIsBeingDestroyed; }
	bool IsCreatedByConstructionScript() const
	{
		return CreationMethod == EComponentCreationMethod::UserConstructionScript;
	}

	// Operations.
	void SetIsReplicated(bool bShouldReplicate) { bReplicates = bShouldReplicate; }
	void SetNetAddressable() { bNetAddressable = true; }
	// Registers with the owner's world; then InitializeComponent when the owner is initialised and it wants it,
	// and BeginPlay when the owner has begun play. Nothing without an owner in a world.
	void RegisterComponent();
	void UnregisterComponent();
	// End play, uninitialise, unregister, OnComponentDestroyed, leave the owner, garbage.
	void DestroyComponent(bool bPromoteChildren = false);
	virtual void Activate(bool bReset = false);
	virtual void Deactivate();
	void SetComponentTickEnabled(bool bEnabled) { PrimaryComponentTick.SetTickFunctionEnable(bEnabled); }
	bool IsComponentTickEnabled() const { return PrimaryComponentTick.IsTickFunctionEnabled(); }
	void SetTickGroup(ETickingGroup Group) { PrimaryComponentTick.SetTickGroup(Group); }

	// Lifecycle hooks, with where the engine's version belongs in an override.
	virtual void OnRegister();
	virtual void OnUnregister();
	// Engine's first.
	virtual void InitializeComponent();
	virtual void UninitializeComponent();
	// Engine's last.
	virtual void BeginPlay();
	// Engine's in the middle.
	virtual void EndPlay(EEndPlayReason::Type Reason);
	// Engine's last; an override may skip it.
	virtual void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) {}
	// Asked by its tick function ahead of its tick (see FTickFunction::PrefetchTickTarget). Only prefetches.
	virtual void PrefetchForTick(int32 Step) const {}
	// Engine's after the override's own work.
	virtual void OnComponentDestroyed(bool bDestroyingHierarchy);

	void PostInitProperties() override;

	// Net functions route through the owner actor, with the component as the object called.
	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override;
	bool CallRemoteFunction(UFunction* Function, void* Parms) override;
	// The active flag; a subclass adds its own after the engine's version.
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
	bool IsSupportedForNetworking() const override { return bReplicates || bNetAddressable; }
	// Replicates the component's own sub-objects on Channel; nothing by default.
	virtual bool ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags);

	// Engine internals.
	void RegisterComponentTickFunctions(bool bRegister);

private:
	AActor* OwnerPrivate = nullptr;
	bool bRegistered = false;
	bool bIsActive = false;
	bool bReplicates = false;
	bool bNetAddressable = false;
	bool bHasBeenInitialized = false;
	bool bHasBegunPlay = false;
	bool bIsBeingDestroyed = false;
};
