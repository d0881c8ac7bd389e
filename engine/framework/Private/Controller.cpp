/*
 * Links a controller to its pawn and keeps both sides in step. Possess releases the pawn's former
 * controller and this controller's former pawn before OnPossess joins the two, and UnPossess and
 * Destroyed undo the link. Pawn changes go through SetPawn, which announces them.
 */
#include "GameFramework/Controller.h"

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"

IMPLEMENT_CLASS(AController, Engine)
IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE(FOnPossessedPawnChanged, "OldPawn", "NewPawn")

void AController::RegisterReflection(TClassBuilder<AController>& B)
{
	B.Property("Pawn", &AController::Pawn);
	B.Property("PlayerState", &AController::PlayerState);
	B.Property("ControlRotation", &AController::ControlRotation);
	B.Property("OnPossessedPawnChanged", &AController::OnPossessedPawnChanged);
}

void AController::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	Super::GetLifetimeReplicatedProps(OutLifetimeProps);
	for (const char* Name : {"Pawn", "PlayerState"})
		if (FProperty* Property = StaticClass()->FindPropertyByName(Name))
			OutLifetimeProps.Add({Property, 0, NAME_None});
}

bool AController::IsPlayerController() const
{
	return IsA<APlayerController>();
}

bool AController::IsLocalController() const
{
	// A negative override means none; 1 forces local and any other value forces not local.
	if (LocalOverride >= 0)
		return LocalOverride == 1;
	const UWorld* World = GetWorld();
	if (World && World->IsNetworkClient())
		return IsPlayerController() && GetLocalRole() == ROLE_AutonomousProxy;
	return !HasRemoteConnection();
}

bool AController::IsLocalPlayerController() const
{
	return IsPlayerController() && IsLocalController();
}

void AController::Possess(APawn* InPawn)
{
	if (!IsValid(InPawn) || InPawn == Pawn || InPawn->IsActorBeingDestroyed() || IsActorBeingDestroyed())
		return;
	if (AController* Old = InPawn->GetController())
		Old->UnPossess();
	if (Pawn)
		UnPossess();
	OnPossess(InPawn);
}

void AController::UnPossess()
{
	if (Pawn)
		OnUnPossess();
}

void AController::OnPossess(APawn* InPawn)
{
	// The pawn is told first, so listeners to the broadcast in SetPawn run after PossessedBy.
	InPawn->PossessedBy(this);
	SetPawn(InPawn);
	SetControlRotation(InPawn->GetActorRotation());
	InPawn->Restart();
}

void AController::OnUnPossess()
{
	APawn* Old = Pawn;
	// If the pawn already has another controller, only this side is cleared.
	if (Old && Old->GetController() == this)
		Old->UnPossessed();
	SetPawn(nullptr);
}

void AController::SetPawn(APawn* InPawn)
{
	if (Pawn == InPawn)
		return;
	APawn* Old = Pawn;
	// Pawn is set before the broadcast, so listeners that read it see the new one.
	Pawn = InPawn;
	OnPossessedPawnChanged.Broadcast(Old, InPawn);
}

void AController::Destroyed()
{
	UnPossess();
	Super::Destroyed();
}
