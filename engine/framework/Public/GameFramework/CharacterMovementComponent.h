// UCharacterMovementComponent: a character's movement state: the movement mode and the velocity.
#pragma once

#include "GameFramework/PawnMovementComponent.h"

enum EMovementMode : uint8
{
	MOVE_None,
	MOVE_Walking,
	MOVE_NavWalking,
	MOVE_Falling,
	MOVE_Swimming,
	MOVE_Flying,
	MOVE_Custom,
};

class UCharacterMovementComponent : public UPawnMovementComponent
{
	DECLARE_CLASS(UCharacterMovementComponent, UPawnMovementComponent)

	EMovementMode MovementMode = MOVE_Walking;
	// Only stores the mode: changing from MOVE_Falling to MOVE_Walking here does not call the
	// character's Landed, so LandedDelegate is not raised.
	void SetMovementMode(EMovementMode NewMode) { MovementMode = NewMode; }
	// Both walking modes count as ground; MOVE_None, MOVE_Swimming, MOVE_Flying and MOVE_Custom
	// fail this test and IsFalling alike.
	bool IsMovingOnGround() const { return MovementMode == MOVE_Walking || MovementMode == MOVE_NavWalking; }
	bool IsFalling() const { return MovementMode == MOVE_Falling; }
};
