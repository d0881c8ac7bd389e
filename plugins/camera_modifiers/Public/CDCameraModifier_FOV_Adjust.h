// UCDCameraModifier_FOV_Adjust: sets, adds to or scales the field of view, optionally easing to a new target.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CDModifierTypes.h"

class UCDCameraModifier_FOV_Adjust : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_FOV_Adjust, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_FOV_Adjust>& B);
	UCDCameraModifier_FOV_Adjust();

	float DefaultFOVChange = 90.0f;
	// Blueprints change the field of view by writing this.
	float TargetFOVChange = 90.0f;
	bool bUseSmoothing = false;
	float SmoothingSpeed = 2.0f;
	ECameraModOpType ModificationType = CMO_Absolute;

	void AddedToCamera(APlayerCameraManager* Camera) override;
	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	float GetCurrentFOVChange() const { return CurrentFOVChange; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	float CurrentFOVChange = 90.0f;
	float ResultingFOV = 90.0f;
};
