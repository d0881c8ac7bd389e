// UCDCameraModifier_Position_Offset: adds a world offset and an offset turned with the view.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CameraDynamicsTypes.h"

class UCDCameraModifier_Position_Offset : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_Offset, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Offset>& B);
	UCDCameraModifier_Position_Offset();

	// In GetOffsetPosition a TargetOffset of (0, 0, 50) raises the point by 50 whatever the
	// rotation, while the same SocketOffset leans with pitch and roll.
	FCameraOffsetPositionData CameraOffsetPosition;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	// Has no public getter, unlike the results some sibling modifiers expose; subclasses can still
	// reach it.
	FVector InputLocation;
	FVector OutputLocation;
};
