// UCDCameraModifier_Position_Distance: moves the view along its own direction (backwards for a negative distance),
// optionally easing toward a changed target distance.
#pragma once

#include "CDCameraModifierInstanced.h"

class UCDCameraModifier_Position_Distance : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_Distance, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Distance>& B);
	UCDCameraModifier_Position_Distance();

	float TargetDistance = -350.0f;
	bool bSmoothDistanceChanges = false;
	float ChangeSmoothing = 2.0f;

	void AddedToCamera(APlayerCameraManager* Camera) override;
	float GetCurrentDistance() const { return CurrentDistance; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	float CurrentDistance = -350.0f;
};
