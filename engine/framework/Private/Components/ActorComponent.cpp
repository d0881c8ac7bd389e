/*
 * Runs the life cycle of an actor component: it joins its owning actor when its properties are
 * initialised, then registers, initialises, begins play, and is torn down again. State flags guard
 * the steps against running twice. RegisterComponent also catches up on stages the owner has
 * already passed, so a component added during play ends up level with the others.
 */
#include "Components/ActorComponent.h"

#include "Core/GameThread.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"

IMPLEMENT_CLASS(UActorComponent, Engine)

void UActorComponent::RegisterReflection(TClassBuilder<UActorComponent>& B)
{
	// Replicated by the net layer only.
	B.Property("bIsActive", &UActorComponent::bIsActive, CPF_Net | CPF_Transient | CPF_DuplicateTransient);
}

UActorComponent::UActorComponent()
{
	PrimaryComponentTick.Target = this;
	PrimaryComponentTick.TickGroup = TG_DuringPhysics;
}

void UActorComponent::PostInitProperties()
{
	Super::PostInitProperties();
	OwnerPrivate = GetTypedOuter<AActor>();
	if (OwnerPrivate)
		OwnerPrivate->AddOwnedComponent(this);
}

UWorld* UActorComponent::GetWorld() const
{
	return OwnerPrivate ? OwnerPrivate->GetWorld() : nullptr;
}

ENetRole UActorComponent::GetOwnerRole() const
{
	return OwnerPrivate ? OwnerPrivate->GetLocalRole() : ROLE_None;
}

void UActorComponent::RegisterComponent()
{
	checkf(IsInGameThread(), "components register on the game thread");
	if (bRegistered || bIsBeingDestroyed || IsGarbage() || !OwnerPrivate || !GetWorld() || IsTemplate())
		return;
	// Set before OnRegister so that a nested call returns early, and because tick registration
	// below checks it.
	bRegistered = true;
	OnRegister();
	if (bAutoActivate && !bIsActive)
		Activate(true);
	if (OwnerPrivate->IsActorInitialized() && bWantsInitializeComponent && !bHasBeenInitialized)
		InitializeComponent();
	if ((OwnerPrivate->HasActorBegunPlay() || OwnerPrivate->IsActorBeginningPlay()) && !bHasBegunPlay)
	{
		RegisterComponentTickFunctions(true);
		BeginPlay();
	}
}

void UActorComponent::UnregisterComponent()
{
	if (!bRegistered)
		return;
	// Ticking stops before OnUnregister takes anything apart, and the component still counts as
	// registered inside that call.
	RegisterComponentTickFunctions(false);
	OnUnregister();
	bRegistered = false;
}

void UActorComponent::DestroyComponent(bool bPromoteChildren)
{
	checkf(IsInGameThread(), "components are destroyed on the game thread");
	if (bIsBeingDestroyed || IsGarbage())
		return;
	// Set first: it blocks a second destroy, and RegisterComponent refuses the component from here
	// on.
	bIsBeingDestroyed = true;
	if (bHasBegunPlay)
		EndPlay(EEndPlayReason::Destroyed);
	if (bHasBeenInitialized)
		UninitializeComponent();
	UnregisterComponent();
	// Runs while the owner still lists the component; garbage marking comes last, after the hooks
	// have finished.
	OnComponentDestroyed(false);
	if (OwnerPrivate)
		OwnerPrivate->RemoveOwnedComponent(this);
	MarkAsGarbage();
}

void UActorComponent::Activate(bool bReset)
{
	bIsActive = true;
}

void UActorComponent::Deactivate()
{
	bIsActive = false;
}

void UActorComponent::OnRegister() {}

void UActorComponent::OnUnregister() {}

void UActorComponent::InitializeComponent()
{
	// DestroyComponent calls UninitializeComponent only when this flag is set, so overrides need
	// to call up to this version.
	bHasBeenInitialized = true;
}

void UActorComponent::UninitializeComponent()
{
	bHasBeenInitialized = false;
}

void UActorComponent::BeginPlay()
{
	bHasBegunPlay = true;
}

void UActorComponent::EndPlay(EEndPlayReason::Type Reason)
{
	RegisterComponentTickFunctions(false);
	bHasBegunPlay = false;
}

void UActorComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	if (bIsActive)
		Deactivate();
}

void UActorComponent::RegisterComponentTickFunctions(bool bRegister)
{
	if (bRegister)
	{
		if (PrimaryComponentTick.bCanEverTick && bRegistered)
		{
			PrimaryComponentTick.Target = this;
			PrimaryComponentTick.RegisterTickFunction(GetWorld());
		}
	}
	else
		PrimaryComponentTick.UnRegisterTickFunction();
}
