/*
 * Ties a pawn to the controller that drives it. PossessedBy and UnPossessed update the controller,
 * player state and owner together, and then announce a change to the net driver and the game
 * instance. The owner matters beyond bookkeeping, because an actor finds its net connection by
 * walking up its owners. Restart creates the input component, so possession by a local player
 * controller has to come first.
 */
#include "GameFramework/Pawn.h"

#include "Components/InputComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/InputDelegateBinding.h"
#include "Engine/NetDriver.h"
#include "Engine/World.h"
#include "GameFramework/Controller.h"
#include "GameFramework/InputSettings.h"
#include "GameFramework/PawnMovementComponent.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"

IMPLEMENT_CLASS(APawn, Engine)
IMPLEMENT_CLASS(UPawnMovementComponent, Engine)
IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE(FPawnRestartedSignature, "Pawn")

void APawn::RegisterReflection(TClassBuilder<APawn>& B)
{
	B.Property("Controller", &APawn::Controller);
	B.Property("PlayerState", &APawn::PlayerState);
	B.Property("BaseEyeHeight", &APawn::BaseEyeHeight, CPF_Edit | CPF_BlueprintVisible);
	B.Property("InputComponent", &APawn::InputComponent);
	B.Property("ReceiveRestartedDelegate", &APawn::ReceiveRestartedDelegate);
}

APawn::APawn()
{
	SetReplicates(true);
}

void APawn::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	Super::GetLifetimeReplicatedProps(OutLifetimeProps);
	// These names must match the ones given in RegisterReflection, since a name that is not found
	// is skipped silently.
	for (const char* Name : {"Controller", "PlayerState"})
		if (FProperty* Property = StaticClass()->FindPropertyByName(Name))
			OutLifetimeProps.Add({Property, 0, NAME_None});
}

bool APawn::IsPlayerControlled() const
{
	return Cast<APlayerController>(Controller) != nullptr;
}

bool APawn::IsLocallyControlled() const
{
	return Controller && Controller->IsLocalController();
}

FRotator APawn::GetControlRotation() const
{
	// A pawn without a controller reports a zero rotation, not its own facing.
	return Controller ? Controller->GetControlRotation() : FRotator();
}

FVector APawn::GetVelocity() const
{
	// A movement component takes precedence, even when its velocity is zero.
	if (const UPawnMovementComponent* Movement = GetMovementComponent())
		return Movement->Velocity;
	return Super::GetVelocity();
}

void APawn::PossessedBy(AController* NewController)
{
	PreviousController = Controller;
	Controller = NewController;
	SetOwner(NewController);
	if (NewController)
		PlayerState = NewController->PlayerState;
	// Being possessed again by the same controller refreshes the owner and player state but is not
	// announced.
	if (PreviousController != Controller)
		NotifyControllerChanged();
}

void APawn::UnPossessed()
{
	PreviousController = Controller;
	Controller = nullptr;
	PlayerState = nullptr;
	SetOwner(nullptr);
	// PreviousController is null if the pawn had no controller, so a repeated call announces
	// nothing.
	if (PreviousController)
		NotifyControllerChanged();
}

// Runs after the fields are updated, so listeners that read the pawn see the new state. Controller
// is null after UnPossessed.
void APawn::NotifyControllerChanged()
{
	const UWorld* World = GetWorld();
	if (UNetDriver* Driver = World ? World->GetNetDriver() : nullptr)
		Driver->NotifyPawnControllerChanged(this, Controller);
	if (World)
		if (UGameInstance* GameInstance = World->GetGameInstance())
			GameInstance->OnPawnControllerChangedDelegates.Broadcast(this, Controller);
}

void APawn::CreatePlayerInputComponent()
{
	InputComponent =
	    NewObject<UInputComponent>(this, UInputSettings::GetDefaultInputComponentClass(), "PawnInputComponent0");
	if (!InputComponent)
		return;
	SetupPlayerInputComponent(InputComponent);
	InputComponent->RegisterComponent();
	if (UInputDelegateBinding::SupportsInputDelegate(GetClass()))
		UInputDelegateBinding::BindInputDelegates(GetClass(), InputComponent, this);
}

void APawn::Restart()
{
	// An existing input component is kept, so a second restart does not bind the input twice. The
	// delegate below fires whether or not a component was made.
	if (!InputComponent && Controller && Controller->IsLocalPlayerController())
		CreatePlayerInputComponent();
	ReceiveRestartedDelegate.Broadcast(this);
}

void APawn::Destroyed()
{
	// The controller lets go before the base class handles the destruction.
	if (Controller)
		Controller->UnPossess();
	Super::Destroyed();
}
