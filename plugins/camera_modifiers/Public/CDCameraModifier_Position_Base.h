// UCDCameraModifier_Position_Base: puts the view at a point of the pawn, per axis part.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CameraDynamicsTypes.h"

class UCDCameraModifier_Position_Base : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_Base, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Base>& B);
	UCDCameraModifier_Position_Base();

	FCameraSourcePositionData CameraBasePosition;
	// Through BlendVectors, a part whose flag is off keeps its first input whatever its scale, so
	// a scale has an effect only together with its flag.
	FCDCameraAxisData AxisInfluence;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	FVector GetComputedPosition() const { return ComputedPosition; }

protected:
	// Must return the full-strength position: the base class blends it with the incoming view, and
	// applying alpha here too would weaken it twice.
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	FVector ComputedPosition;
};
