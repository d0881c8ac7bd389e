// UCDCameraModifier_Position_DynamicZ: damps the view height while the character is in the air and eases it back
// after landing, bound to the controller's possession event and each possessed character's landing.
#pragma once

#include "CDCameraModifierInstanced.h"
#include "Engine/HitResult.h"

class UCDCameraModifier_Position_DynamicZ : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDCameraModifier_Position_DynamicZ, UCDCameraModifierInstanced)
	static void RegisterReflection(TClassBuilder<UCDCameraModifier_Position_DynamicZ>& B);
	UCDCameraModifier_Position_DynamicZ();

	// Speed by the height above the last ground contact.
	FRuntimeFloatCurve AirborneInterpSpeed;
	float SnapThreshold = 10.0f;
	// Speed by the remaining height difference after landing.
	FRuntimeFloatCurve ReturnSpeed;

	void OnCharacterLanded(const FHitResult& Hit);
	void OnOwnerPossessedPawnChanged(APawn* OldPawn, APawn* NewPawn);

	void AddedToCamera(APlayerCameraManager* Camera) override;
	void RemoveFromCameraOwner() override;
	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;

	FVector GetGroundReference() const { return GroundReference; }
	FVector GetLastOutput() const { return LastOutput; }
	bool HasLanded() const { return bLanded; }

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;

	FVector GroundReference;
	FVector LastOutput;
	FVector InputLocation;
	bool bLanded = false;
	// The first update after being added starts from the incoming height, not from zero.
	bool bHasOutput = false;
};
