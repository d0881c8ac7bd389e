// UCDCameraModifier_Position_VelocityOffset: offsets the view by the pawn's velocity, in the pawn's frame or the
// world's, optionally shaped by curves and eased.
#pragma once

#include "CDCameraModifierInstanced.h"

class UCDCameraModifier_Position_VelocityOffset : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_VelocityOffset, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_VelocityOffset>& B);
	UCDCameraModifier_Position_VelocityOffset();

	FVector VelocityOffsetScale{1.0, 1.0, 0.0};
	bool bUseOffsetCurve = false;
	float LinearVelocityScale = 1.0f;
	FRuntimeFloatCurve VelocityOffsetCurve;
	bool bUseInterpSpeedCurve = false;
	float VelocityOffsetInterpSpeedScale = 0.0f;
	FRuntimeFloatCurve InterpSpeedCurve;
	bool bWorldSpace = false;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	FVector GetCurrentOffset() const { return CurrentOffset; }
	FVector GetTargetOffset() const { return TargetOffset; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	FVector InputLocation;
	FVector CurrentOffset;
	FVector TargetOffset;
	// The pawn's root rotation at the last update (the zero rotator in world space or without a root).
	FRotator PawnFrame;
};
