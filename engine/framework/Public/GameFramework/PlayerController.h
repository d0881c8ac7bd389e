// APlayerController: a player's controller: its player state, camera manager, rotation input and input stack.
#pragma once

#include "Components/InputComponent.h"
#include "GameFramework/Controller.h"

#include <functional>

class APlayerCameraManager;
class UInputComponent;
class UNetConnection;

class APlayerController : public AController
{
	DECLARE_CLASS(APlayerController, AController)
	static void RegisterReflection(TClassBuilder<APlayerController>& B);

	APlayerController();

	// The possessed pawn, else the spectator pawn.
	APawn* GetPawnOrSpectator() const;
	APawn* GetSpectatorPawn() const { return SpectatorPawn; }
	void SetSpectatorPawn(APawn* NewSpectatorPawn) { SpectatorPawn = NewSpectatorPawn; }

	// Null unless PlayerCameraManagerClass is set: SpawnPlayerCameraManager then spawns a manager of that class
	// owned by this controller, sets this pointer and initialises the manager for this controller.
	APlayerCameraManager* PlayerCameraManager = nullptr;
	UClass* PlayerCameraManagerClass = nullptr;
	virtual void SpawnPlayerCameraManager();

	// The connection of a remote player; null for local players (networking fills it in).
	UNetConnection* NetConnection = nullptr;

	// Rotation input gathered this frame; UpdateRotation applies and clears it.
	FRotator RotationInput;
	void AddPitchInput(float Value) { RotationInput.Pitch += Value; }
	void AddYawInput(float Value) { RotationInput.Yaw += Value; }
	void AddRollInput(float Value) { RotationInput.Roll += Value; }
	// The control rotation plus the input, through the camera manager's ProcessViewRotation when there is one
	// (RotationInput stays readable during it); then the input is cleared.
	virtual void UpdateRotation(float DeltaTime);

	// The controller's own input component, made when it begins play.
	UInputComponent* InputComponent = nullptr;
	// Higher priorities go above lower ones; among equals the later push is on top. Pushing again moves it up.
	void PushInputComponent(UInputComponent* Input);
	// False when it was not on the stack.
	bool PopInputComponent(UInputComponent* Input);
	bool IsInputComponentInStack(const UInputComponent* Input) const;
	// The effective stack, bottom to top: the pushed components and, while possessed, the pawn's input component,
	// ordered by priority then push order (the pawn's below pushed components of its priority).
	void BuildInputStack(TArray<UInputComponent*>& OutStack) const;
	// Offers an input event to the stack from the top; a component that consumes it or blocks input stops it
	// going lower. Answers whether any binding ran.
	bool InputAction(FName ActionName, EInputEvent KeyEvent);

	void PostInitializeComponents() override;
	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;
	void Tick(float DeltaSeconds) override;
	void Destroyed() override;

protected:
	bool HasRemoteConnection() const override { return NetConnection != nullptr; }
	void OnPossess(APawn* InPawn) override;

	APawn* SpectatorPawn = nullptr;
	TArray<TWeakObjectPtr<UInputComponent>> CurrentInputStack;
};
