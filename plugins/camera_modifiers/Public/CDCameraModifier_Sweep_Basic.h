// UCDCameraModifier_Sweep_Basic: sweeps a sphere from a point of the pawn to the view and pulls the view in front
// of whatever blocks it.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CDModifierTypes.h"

class UCDCameraModifier_Sweep_Basic : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Sweep_Basic, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Sweep_Basic>& B);
	UCDCameraModifier_Sweep_Basic();

	FCameraTraceData CameraTraceData;
	// Sweep only at full strength.
	bool bRequireFullAlpha = false;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;
	FVector GetTraceStart() const { return TraceStart; }
	FVector GetResultLocation() const { return ResultLocation; }
	bool WasBlocked() const { return bBlocked; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	FVector TraceStart;
	FVector TraceEnd;
	FVector ResultLocation;
	bool bBlocked = false;
};
