// APawn: an actor a controller can possess: its controller and player state, eye height, velocity and the
// restart event.
#pragma once

#include "GameFramework/Actor.h"
#include "UObject/DelegateMacros.h"

class APawn;
class AController;
class APlayerState;
class UInputComponent;
class UPawnMovementComponent;

// (Pawn); reflected as a sparse member, so code that knows only its name can bind to it.
DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_EXTERN(FPawnRestartedSignature, APawn*);

class APawn : public AActor
{
	DECLARE_CLASS(APawn, AActor)
	static void RegisterReflection(TClassBuilder<APawn>& B);

	// Pawns replicate unless a subclass says otherwise.
	APawn();
	// The controller and the player state, after the actor's.
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;

	AController* GetController() const { return Controller; }
	template <typename T>
	T* GetController() const
	{
		return Cast<T>(Controller);
	}
	APlayerState* GetPlayerState() const { return PlayerState; }
	bool IsControlled() const { return Controller != nullptr; }
	bool IsPlayerControlled() const;
	bool IsLocallyControlled() const;
	FRotator GetControlRotation() const;

	float BaseEyeHeight = 64.f;

	// The movement component's velocity when there is one, else the actor's.
	FVector GetVelocity() const override;
	virtual UPawnMovementComponent* GetMovementComponent() const { return nullptr; }

	// Made when a local player controller restarts the pawn; a possessing controller's stack includes it.
	UInputComponent* InputComponent = nullptr;

	// Called by the controller.
	virtual void PossessedBy(AController* NewController);
	virtual void UnPossessed();
	// Raises ReceiveRestartedDelegate; with a local player controller, first makes the input component.
	virtual void Restart();

	FPawnRestartedSignature ReceiveRestartedDelegate;

	void Destroyed() override;

protected:
	virtual void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent) {}
	void CreatePlayerInputComponent();
	// Raises the game instance's pawn-controller event.
	virtual void NotifyControllerChanged();

	AController* Controller = nullptr;
	AController* PreviousController = nullptr;
	APlayerState* PlayerState = nullptr;
};
