// AController: the actor that possesses a pawn and holds the control rotation; player controllers and AI derive
// from it.
#pragma once

#include "GameFramework/Actor.h"
#include "Math/Rotator.h"
#include "UObject/DelegateMacros.h"

class APawn;
class APlayerState;

// (OldPawn, NewPawn), either may be null.
DECLARE_DYNAMIC_MULTICAST_DELEGATE_EXTERN(FOnPossessedPawnChanged, APawn*, APawn*);

class AController : public AActor
{
	DECLARE_CLASS(AController, AActor)
	static void RegisterReflection(TClassBuilder<AController>& B);

	// The pawn and the player state, after the actor's.
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;

	APawn* GetPawn() const { return Pawn; }
	template <typename T>
	T* GetPawn() const
	{
		return Cast<T>(Pawn);
	}
	APlayerState* PlayerState = nullptr;
	template <typename T = APlayerState>
	T* GetPlayerState() const
	{
		return Cast<T>(PlayerState);
	}

	virtual FRotator GetControlRotation() const { return ControlRotation; }
	virtual void SetControlRotation(const FRotator& NewRotation) { ControlRotation = NewRotation; }

	// On the server every controller without a remote connection is local; on a client only its own player
	// controller. A test may decide per controller.
	virtual bool IsLocalController() const;
	bool IsLocalPlayerController() const;
	bool IsPlayerController() const;
	void SetIsLocalControllerOverride(bool bLocal) { LocalOverride = bLocal ? 1 : 0; }
	void ClearIsLocalControllerOverride() { LocalOverride = -1; }

	// Takes the pawn (from its old controller if it had one) and raises the game instance's pawn-controller event
	// and OnPossessedPawnChanged.
	void Possess(APawn* InPawn);
	void UnPossess();

	FOnPossessedPawnChanged OnPossessedPawnChanged;

	void Destroyed() override;

protected:
	virtual void OnPossess(APawn* InPawn);
	virtual void OnUnPossess();
	// Sets the pawn link and raises OnPossessedPawnChanged when it changes.
	virtual void SetPawn(APawn* InPawn);
	// Networking fills this in.
	virtual bool HasRemoteConnection() const { return false; }

	APawn* Pawn = nullptr;
	FRotator ControlRotation;
	int8 LocalOverride = -1;
};
