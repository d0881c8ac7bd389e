/*
 * Applies one camera modifier to the view each frame and fades it in and out through Alpha.
 * ModifyCamera first moves Alpha towards its target, then runs the native hooks, each followed by
 * its script event if a script overrides it. A gradual disable only sets bPendingDisable; the
 * per-frame call finishes the job once Alpha reaches zero, so the fade advances only while
 * ModifyCamera keeps being called.
 */
#include "Camera/CameraModifier.h"

#include "Camera/PlayerCameraManager.h"
#include "Camera/ScriptEvents.h"
#include "UObject/FunctionCall.h"

IMPLEMENT_CLASS(UCameraModifier, Engine)

void UCameraModifier::RegisterReflection(TClassBuilder<UCameraModifier>& B)
{
	B.Property("CameraOwner", &UCameraModifier::CameraOwner, CPF_Transient | CPF_DuplicateTransient);
	B.Property("AlphaInTime", &UCameraModifier::AlphaInTime, CPF_Edit | CPF_BlueprintVisible);
	B.Property("AlphaOutTime", &UCameraModifier::AlphaOutTime, CPF_Edit | CPF_BlueprintVisible);
	B.Property("Alpha", &UCameraModifier::Alpha, CPF_Transient | CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("Priority", &UCameraModifier::Priority, CPF_Edit | CPF_BlueprintVisible);
	B.Property("bDebug", &UCameraModifier::bDebug, CPF_Edit);
	B.Property("bExclusive", &UCameraModifier::bExclusive, CPF_Edit);
	// The names are listed in the parameter order of the function and must be kept in step with
	// its signature.
	B.NativeEvent("BlueprintModifyCamera", &UCameraModifier::BlueprintModifyCamera_Implementation,
	              {"DeltaTime", "ViewLocation", "ViewRotation", "FOV", "NewViewLocation", "NewViewRotation", "NewFOV"},
	              FUNC_BlueprintCosmetic);
	B.NativeEvent("BlueprintModifyPostProcess", &UCameraModifier::BlueprintModifyPostProcess_Implementation,
	              {"DeltaTime", "PostProcessBlendWeight", "PostProcessSettings"}, FUNC_BlueprintCosmetic);
}

void UCameraModifier::AddedToCamera(APlayerCameraManager* Camera)
{
	CameraOwner = Camera;
}

bool UCameraModifier::ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV)
{
	// Alpha is updated before the hooks so that they see this frame's weight.
	UpdateAlpha(DeltaTime);
	ModifyCamera(DeltaTime, InOutPOV.Location, InOutPOV.Rotation, InOutPOV.FOV, InOutPOV.Location, InOutPOV.Rotation,
	             InOutPOV.FOV);
	static const FName ModifyEvent("BlueprintModifyCamera");
	if (IsEventOverriddenByScript(this, ModifyEvent))
	{
		// The outputs start as copies of the current view, since the native implementation writes
		// nothing and would otherwise leave them without a meaningful value. The script sees the
		// view as already changed by the native overload above.
		FVector NewLocation = InOutPOV.Location;
		FRotator NewRotation = InOutPOV.Rotation;
		float NewFOV = InOutPOV.FOV;
		CallFunctionByName(this, ModifyEvent, DeltaTime, InOutPOV.Location, InOutPOV.Rotation, InOutPOV.FOV,
		                   NewLocation, NewRotation, NewFOV);
		InOutPOV.Location = NewLocation;
		InOutPOV.Rotation = NewRotation;
		InOutPOV.FOV = NewFOV;
	}
	float PostProcessBlendWeight = 1.0f;
	FPostProcessSettings PostProcessSettings;
	ModifyPostProcess(DeltaTime, PostProcessBlendWeight, PostProcessSettings);
	static const FName PostProcessEvent("BlueprintModifyPostProcess");
	if (IsEventOverriddenByScript(this, PostProcessEvent))
		CallFunctionByName(this, PostProcessEvent, DeltaTime, PostProcessBlendWeight, PostProcessSettings);
	// Tested after the hooks, so they run once with Alpha at zero before the modifier is switched
	// off.
	if (bPendingDisable && Alpha <= 0.0f)
		DisableModifier(true);
	// False lets the modifiers further down the camera manager's list run as well; true would end
	// its loop.
	return false;
}

void UCameraModifier::BlueprintModifyCamera_Implementation(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                           float FOV, FVector& NewViewLocation,
                                                           FRotator& NewViewRotation, float& NewFOV)
{
}

bool UCameraModifier::ProcessViewRotation(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
                                          FRotator& OutDeltaRot)
{
	return false;
}

float UCameraModifier::GetTargetAlpha()
{
	return bPendingDisable ? 0.0f : 1.0f;
}

// Moves Alpha linearly, with the blend time covering the full range from 0 to 1. With AlphaInTime
// 0.5 and frames of 0.1 s, Alpha rises by 0.2 a frame and arrives after five. A fade that starts
// at 0.5 takes half the time. A blend time of zero or less jumps to the target, and Min and Max
// prevent overshoot.
void UCameraModifier::UpdateAlpha(float DeltaTime)
{
	const float Target = GetTargetAlpha();
	const float BlendTime = Target == 0.0f ? AlphaOutTime : AlphaInTime;
	if (BlendTime <= 0.0f)
		Alpha = Target;
	else if (Alpha > Target)
		Alpha = FMath::Max(Alpha - DeltaTime / BlendTime, Target);
	else
		Alpha = FMath::Min(Alpha + DeltaTime / BlendTime, Target);
	// A ramp of whole frames arrives on its last frame despite float rounding.
	if (FMath::Abs(Alpha - Target) <= AlphaArrivalTolerance)
		Alpha = Target;
}

// Alpha is left alone, so enabling during a fade-out ramps back up from the value reached.
void UCameraModifier::EnableModifier()
{
	bDisabled = false;
	bPendingDisable = false;
}

// An immediate disable sets the flag at once and keeps Alpha as it is. A gradual one changes the
// target to zero and is ignored if the modifier is already disabled.
void UCameraModifier::DisableModifier(bool bImmediate)
{
	if (bImmediate)
	{
		bDisabled = true;
		bPendingDisable = false;
	}
	else if (!bDisabled)
		bPendingDisable = true;
}
