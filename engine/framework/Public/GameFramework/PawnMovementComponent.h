// UPawnMovementComponent: moves a pawn; here it only holds the velocity.
#pragma once

#include "Components/ActorComponent.h"
#include "Math/Vector.h"

class UPawnMovementComponent : public UActorComponent
{
	DECLARE_CLASS(UPawnMovementComponent, UActorComponent)
	FVector Velocity;
};
