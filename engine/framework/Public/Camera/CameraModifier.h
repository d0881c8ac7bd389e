// UCameraModifier: one step of the camera's view computation and rotation processing, with a strength (Alpha)
// that ramps toward its target over AlphaInTime or AlphaOutTime. The camera manager runs its list of modifiers in
// priority order every view update.
#pragma once

#include "Camera/CameraTypes.h"
#include "UObject/Object.h"

class AActor;
class APlayerCameraManager;
class UCanvas;
struct FDebugDisplayInfo;

class UCameraModifier : public UObject
{
	DECLARE_CLASS(UCameraModifier, UObject)
	static void RegisterReflection(TClassBuilder<UCameraModifier>& B);

	// The manager this modifier was added to.
	APlayerCameraManager* CameraOwner = nullptr;
	float AlphaInTime = 0.0f;
	float AlphaOutTime = 0.0f;
	// Current strength; a new modifier starts at 0 and blends in.
	float Alpha = 0.0f;
	// Lower runs first.
	uint8 Priority = 127;
	bool bDebug = false;
	// No other modifier of the same priority may be added while this one is listed.
	bool bExclusive = false;

	// Called by the manager's insertion; stores the owner.
	virtual void AddedToCamera(APlayerCameraManager* Camera);
	// The view update: UpdateAlpha, the location/rotation/FOV step, the script event, the post-process step and its
	// event; a pending disable completes once Alpha reaches 0. True stops the later modifiers.
	virtual bool ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV);
	// Rotation processing before the controller applies its input; true stops the later modifiers.
	virtual bool ProcessViewRotation(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                                 FRotator& OutDeltaRot);
	// 0 while a disable is pending, else 1.
	virtual float GetTargetAlpha();
	// Moves Alpha toward the target at the rate of the matching blend time (at once when that time is not positive);
	// within AlphaArrivalTolerance of the target it arrives.
	static constexpr float AlphaArrivalTolerance = 1e-5f;
	virtual void UpdateAlpha(float DeltaTime);
	// Clears the disabled and pending-disable flags.
	virtual void EnableModifier();
	// At once: disabled, nothing pending. Otherwise, unless already disabled, fades out and disables at Alpha 0.
	virtual void DisableModifier(bool bImmediate = false);
	bool IsDisabled() const { return bDisabled; }
	bool IsPendingDisable() const { return bPendingDisable; }
	virtual void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) {}

	// Script events; a script class overrides them by name.
	void BlueprintModifyCamera_Implementation(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                                          FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV);
	void BlueprintModifyPostProcess_Implementation(float DeltaTime, float& PostProcessBlendWeight,
	                                               FPostProcessSettings& PostProcessSettings)
	{
	}

protected:
	// The location/rotation/FOV step: ViewLocation, ViewRotation and FOV are copies of the incoming view; the New
	// values are the view's own fields and arrive equal to them.
	virtual void ModifyCamera(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                          FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV)
	{
	}
	virtual void ModifyPostProcess(float DeltaTime, float& PostProcessBlendWeight,
	                               FPostProcessSettings& PostProcessSettings)
	{
	}

	bool bDisabled = false;
	bool bPendingDisable = false;
};
