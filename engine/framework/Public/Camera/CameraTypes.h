// The camera's value types: one computed view, a view target with its view, and how the camera blends from one
// view target to the next.
#pragma once

#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

class AActor;

// One computed view: where the camera is, where it looks and its horizontal field of view in degrees.
struct FMinimalViewInfo
{
	FVector Location;
	FRotator Rotation;
	float FOV = 90.0f;
};
DECLARE_STRUCT_EXTERN(FMinimalViewInfo)

// Shapes of the view-target blend.
enum EViewTargetBlendFunction : uint8
{
	VTBlend_Linear,
	VTBlend_Cubic,
	VTBlend_EaseIn,
	VTBlend_EaseOut,
	VTBlend_EaseInOut,
	// The target blends itself; the camera takes it at full weight.
	VTBlend_PreBlended,
	VTBlend_MAX,
};
DECLARE_ENUM(EViewTargetBlendFunction, Engine, {"VTBlend_Linear", VTBlend_Linear}, {"VTBlend_Cubic", VTBlend_Cubic},
             {"VTBlend_EaseIn", VTBlend_EaseIn}, {"VTBlend_EaseOut", VTBlend_EaseOut},
             {"VTBlend_EaseInOut", VTBlend_EaseInOut}, {"VTBlend_PreBlended", VTBlend_PreBlended},
             {"VTBlend_MAX", VTBlend_MAX})

struct FViewTargetTransitionParams
{
	float BlendTime = 0.0f;
	EViewTargetBlendFunction BlendFunction = VTBlend_Cubic;
	// For the ease functions.
	float BlendExp = 2.0f;
	// Freezes the outgoing view where it was when the blend began.
	bool bLockOutgoing = false;

	// The blend weight at TimePct (0..1) of the blend: linear, 3t^2 - 2t^3, t^e, 1 - (1 - t)^e, the two eases
	// joined at the middle, or 1 when pre-blended.
	float GetBlendAlpha(float TimePct) const;
};
DECLARE_STRUCT_EXTERN(FViewTargetTransitionParams)

// A view target: the actor the camera looks from and the view computed for it.
struct FTViewTarget
{
	AActor* Target = nullptr;
	FMinimalViewInfo POV;
};
DECLARE_STRUCT_EXTERN(FTViewTarget)

// Post-process settings; nothing is rendered here, so the struct carries no settings.
struct FPostProcessSettings
{
};
DECLARE_STRUCT_EXTERN(FPostProcessSettings)
