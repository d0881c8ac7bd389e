// UCDCameraModifier_FOV_PitchMod: derives the field of view from the view pitch through a curve. A pitch above 90
// (a downward view as the limiters store it, in [0, 360)) is read as 0.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CDModifierTypes.h"
#include "Math/Range.h"

class UCDCameraModifier_FOV_PitchMod : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_FOV_PitchMod, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_FOV_PitchMod>& B);
	UCDCameraModifier_FOV_PitchMod();

	FCameraCurveModData PitchToFOVData;
	bool bRemapPitch = false;
	// Only the bound values are read, not their types.
	FFloatRange PitchRange{FFloatRangeBound::Inclusive(-160.0f), FFloatRangeBound::Exclusive(-25.0f)};
	FFloatRange PitchOutRange{FFloatRangeBound::Inclusive(0.0f), FFloatRangeBound::Exclusive(1.0f)};

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	float GetModifiedFOV() const { return ModifiedFOV; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	float IncomingFOV = 0.0f;
	float ModifiedFOV = 0.0f;
};
