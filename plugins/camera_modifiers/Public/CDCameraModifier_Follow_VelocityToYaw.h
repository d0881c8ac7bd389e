// UCDCameraModifier_Follow_VelocityToYaw: once the player stops steering, turns the view toward the pawn's
// direction of travel, as strongly as its curves say.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CDModifierTypes.h"

class UCDCameraModifier_Follow_VelocityToYaw : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Follow_VelocityToYaw, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Follow_VelocityToYaw>& B);
	UCDCameraModifier_Follow_VelocityToYaw();

	bool bWaitForNoInput = true;
	float InterpolationSpeed = 1.0f;
	// By the time past MinTimeSinceRotationInput.
	FRuntimeFloatCurve InfluenceTimeSinceInput;
	// By the angle between the view and the target direction.
	FRuntimeFloatCurve InfluenceTargetToCurrentDifference;
	float MinTimeSinceRotationInput = 2.5f;
	EFollowCamPitchInfluence PitchInfluenceType = Pitch_Static;
	FVector VelocityScale{1.0, 1.0, 0.0};
	float StaticPitchValue = 15.0f;
	// By the length of the scaled velocity.
	FRuntimeFloatCurve VelocityYawInfluence;
	FRotator VelocityRotationOffset;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	float GetTimeSinceInput() const { return TimeSinceInput; }
	float GetStrength() const { return Strength; }
	FRotator GetTargetRotation() const { return TargetRotation; }

protected:
	bool ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                                  FRotator& OutDeltaRot) override;

	FRotator LastRotationInput;
	FVector ScaledVelocity;
	FRotator TargetRotation;
	float TimeSinceInput = 0.0f;
	float Strength = 0.0f;
};
