// UCDCameraModifier_Position_Lag: lets the view trail its target, faster while the view turns.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CameraDynamicsTypes.h"

class UCDCameraModifier_Position_Lag : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_Lag, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Lag>& B);
	UCDCameraModifier_Position_Lag();

	float InterpSpeedMod = 1.0f;
	// XY and Z carry separate flags and scales, so height can be treated differently from
	// horizontal movement.
	FCDCameraAxisData AxisInfluence;
	float MaxDistanceBeforeSnap = 100.0f;
	bool bUseMaxDistance = false;
	bool bUseInterpSpeedCurve = false;
	bool bZeroValueSnaps = true;
	FRuntimeFloatCurve InterpSpeedCurve;
	bool bAddDeltaRotationToInterpSpeed = true;
	float DeltaRotationToInterpSpeedScale = 2.0f;
	bool bVelocityInfluencesRotInterpSpeed = false;
	FRuntimeFloatCurve DeltaYawVelocityInfluenceCurve;
	// Held apart from AxisInfluence although the type is the same, so tuning one leaves the
	// other's flags and scales alone.
	FCDCameraAxisData DeltaYawVelocityAxisInfluence;

	void AddedToCamera(APlayerCameraManager* Camera) override;
	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;

	float GetInterpSpeed() const { return InterpSpeed; }
	float GetDistanceToTarget() const { return DistanceToTarget; }
	FVector GetLaggedLocation() const { return LaggedLocation; }

protected:
	// Yields the full-strength result; the base class does the blending by alpha, which therefore
	// stays out of the lag itself.
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	float InterpSpeed = 0.0f;
	float DistanceToTarget = 0.0f;
	FVector TargetLocation;
	// Trailing depends on where the view was before, so this has to survive from one update to the
	// next.
	FVector LaggedLocation;
	// The previous rotation is what a turn is measured against.
	FRotator LastViewRotation;
};
