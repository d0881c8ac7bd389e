// UCDCameraModifier_Rotation_Override: replaces the view rotation by a fixed rotation or the direction toward a
// location, an actor or a component (the zero rotator when that actor or component is missing).
#pragma once

#include "CDCameraModifierInstanced.h"
#include "CDModifierTypes.h"

class USceneComponent;

class UCDCameraModifier_Rotation_Override : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Rotation_Override, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Rotation_Override>& B);
	UCDCameraModifier_Rotation_Override();

	ECDRotationOverrideType RotationOverrideType = CAMROT_None;
	FRotator RotationOverride;
	FVector LookAtLocation;
	AActor* LookAtActor = nullptr;
	USceneComponent* LookAtComponent = nullptr;

	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;

protected:
	bool ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                                  FRotator& OutDeltaRot) override;
};
