/*
 * Turns a player's input into view rotation and action calls, and sets up the objects that go with
 * a player. Initialization registers the controller with the world, spawns a player state where
 * one is needed, and then the camera manager; BeginPlay adds an input component for a local
 * controller. Input components are held weakly in a stack ordered by priority, and the pawn's own
 * is merged in when an action is dispatched. On each local tick the gathered RotationInput is
 * applied to the control rotation and cleared.
 */
#include "GameFramework/PlayerController.h"

#include "Camera/PlayerCameraManager.h"
#include "Components/InputComponent.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/InputSettings.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerState.h"

#include <algorithm>

IMPLEMENT_CLASS(APlayerController, Engine)

void APlayerController::RegisterReflection(TClassBuilder<APlayerController>& B)
{
	B.Property("InputComponent", &APlayerController::InputComponent);
	B.Property("SpectatorPawn", &APlayerController::SpectatorPawn);
	B.Property("PlayerCameraManager", &APlayerController::PlayerCameraManager, CPF_Transient);
	B.Property("PlayerCameraManagerClass", &APlayerController::PlayerCameraManagerClass);
}

APlayerController::APlayerController()
{
	PrimaryActorTick.bCanEverTick = true;
	SetReplicates(true);
	bOnlyRelevantToOwner = true;
	// The controller's view rotation is updated after input, before pawns move.
	PrimaryActorTick.SetTickGroup(TG_PrePhysics);
}

APawn* APlayerController::GetPawnOrSpectator() const
{
	// The spectator pawn is used only while no pawn is possessed.
	return Pawn ? Pawn : SpectatorPawn;
}

void APlayerController::SpawnPlayerCameraManager()
{
	UWorld* World = GetWorld();
	// An existing manager is kept, so calling this again has no effect.
	if (!PlayerCameraManagerClass || !World || PlayerCameraManager)
		return;
	FActorSpawnParameters Params;
	Params.Owner = this;
	Params.NameMode = ESpawnActorNameMode::Requested;
	PlayerCameraManager = Cast<APlayerCameraManager>(World->SpawnActor(PlayerCameraManagerClass, nullptr, Params));
	if (PlayerCameraManager)
		PlayerCameraManager->InitializeFor(this);
}

void APlayerController::UpdateRotation(float DeltaTime)
{
	FRotator ViewRotation = GetControlRotation();
	FRotator DeltaRot = RotationInput;
	// Applying the delta is left to the camera manager when there is one. Adding it here as well
	// would turn the view twice.
	if (IsValid(PlayerCameraManager))
		PlayerCameraManager->ProcessViewRotation(DeltaTime, ViewRotation, DeltaRot);
	else
		ViewRotation += DeltaRot;
	SetControlRotation(ViewRotation);
	// The input has been used up. Without this reset the same turn would be applied again on the
	// next tick.
	RotationInput = FRotator();
}

void APlayerController::PushInputComponent(UInputComponent* Input)
{
	if (!IsValid(Input))
		return;
	// Removing the component first means that a second push moves it instead of listing it twice.
	// Dead entries go as well, which is why the loop below can use Get() without a null check.
	CurrentInputStack.RemoveAll([Input](const TWeakObjectPtr<UInputComponent>& W)
	                            { return W.Get() == Input || !W.IsValid(); });
	int32 Index = CurrentInputStack.Num();
	// Stops below higher priorities but above equal ones, so the latest push wins a tie. With
	// priorities 0, 1, 5 on the stack, pushing another 1 takes Index from 3 to 2 and gives 0, 1,
	// 1, 5, the new one being the second 1.
	while (Index > 0 && CurrentInputStack[Index - 1].Get()->Priority > Input->Priority)
		--Index;
	CurrentInputStack.Insert(TWeakObjectPtr<UInputComponent>(Input), Index);
}

bool APlayerController::PopInputComponent(UInputComponent* Input)
{
	if (!Input)
		return false;
	return CurrentInputStack.RemoveAll([Input](const TWeakObjectPtr<UInputComponent>& W) { return W.Get() == Input; }) >
	       0;
}

bool APlayerController::IsInputComponentInStack(const UInputComponent* Input) const
{
	return Input && CurrentInputStack.ContainsByPredicate([Input](const TWeakObjectPtr<UInputComponent>& W)
	                                                      { return W.Get() == Input; });
}

void APlayerController::BuildInputStack(TArray<UInputComponent*>& OutStack) const
{
	OutStack.Reset();
	UInputComponent* PawnInput = Pawn && IsValid(Pawn->InputComponent) ? Pawn->InputComponent : nullptr;
	// The pawn's component is added first, so the stable sort leaves it below pushed components of
	// the same priority. If it was pushed explicitly, it is already in the stack and must not
	// appear twice.
	if (PawnInput && !IsInputComponentInStack(PawnInput))
		OutStack.Add(PawnInput);
	for (const TWeakObjectPtr<UInputComponent>& Weak : CurrentInputStack)
		if (UInputComponent* Input = Weak.Get(); Input && !Input->IsBeingDestroyed())
			OutStack.Add(Input);
	// Pushed components are already in order; this places the pawn's among them.
	std::stable_sort(OutStack.begin(), OutStack.end(),
	                 [](const UInputComponent* A, const UInputComponent* B) { return A->Priority < B->Priority; });
}

bool APlayerController::InputAction(FName ActionName, EInputEvent KeyEvent)
{
	TArray<UInputComponent*> Stack;
	BuildInputStack(Stack);
	const UWorld* World = GetWorld();
	const bool bPaused = World && World->IsPaused();
	bool bAnyHandled = false;
	// The highest priority is at the end, so the walk goes backwards. A component stops the ones
	// below it by consuming the action or through bBlockInput, which applies even if it had no
	// binding for the action.
	for (int32 I = Stack.Num() - 1; I >= 0; --I)
	{
		bool bHandled = false;
		const bool bConsumed = Stack[I]->ExecuteAction(ActionName, KeyEvent, bPaused, &bHandled);
		// Handled and consumed are separate results: an action that was handled but not consumed
		// carries on down the stack, and the caller still gets true.
		bAnyHandled |= bHandled;
		if (bConsumed || Stack[I]->bBlockInput)
			break;
	}
	return bAnyHandled;
}

void APlayerController::PostInitializeComponents()
{
	Super::PostInitializeComponents();
	if (UWorld* World = GetWorld())
	{
		World->AddController(this);
		// A network client does not spawn a player state of its own, and one that is already set
		// is kept.
		if (!PlayerState && !World->IsNetworkClient())
		{
			AGameModeBase* GameMode = World->GetAuthGameMode();
			// Falls back to the engine's class when there is no game mode or it names no class.
			UClass* StateClass =
			    GameMode && GameMode->PlayerStateClass ? GameMode->PlayerStateClass : APlayerState::StaticClass();
			FActorSpawnParameters Params;
			Params.Owner = this;
			Params.NameMode = ESpawnActorNameMode::Requested;
			PlayerState = Cast<APlayerState>(World->SpawnActor(StateClass, nullptr, Params));
		}
	}
	SpawnPlayerCameraManager();
}

void APlayerController::BeginPlay()
{
	Super::BeginPlay();
	// A controller that is not local gets no input component here.
	if (!InputComponent && IsLocalController())
	{
		InputComponent =
		    NewObject<UInputComponent>(this, UInputSettings::GetDefaultInputComponentClass(), "PC_InputComponent0");
		if (InputComponent)
		{
			InputComponent->RegisterComponent();
			PushInputComponent(InputComponent);
		}
	}
}

void APlayerController::EndPlay(EEndPlayReason::Type Reason)
{
	// Undoes the AddController call made in PostInitializeComponents.
	if (UWorld* World = GetWorld())
		World->RemoveController(this);
	Super::EndPlay(Reason);
}

void APlayerController::Tick(float DeltaSeconds)
{
	Super::Tick(DeltaSeconds);
	if (IsLocalController())
		UpdateRotation(DeltaSeconds);
}

void APlayerController::Destroyed()
{
	// The camera manager was spawned for this controller alone, so it is destroyed along with it.
	if (IsValid(PlayerCameraManager))
		PlayerCameraManager->Destroy();
	PlayerCameraManager = nullptr;
	Super::Destroyed();
}

void APlayerController::OnPossess(APawn* InPawn)
{
	Super::OnPossess(InPawn);
	// A null pawn leaves the current view target as it is.
	if (IsValid(PlayerCameraManager) && InPawn)
		PlayerCameraManager->SetViewTarget(InPawn);
}
