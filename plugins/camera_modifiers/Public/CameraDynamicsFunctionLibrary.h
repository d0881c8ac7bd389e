// UCameraDynamicsFunctionLibrary: the camera math for Blueprints and the modifiers: axis blends, camera-flavoured
// interpolation, curve evaluation, offsets and an orientation-aware composition of rotations and transforms.
#pragma once

#include "CameraDynamicsTypes.h"
#include "Curves/CurveFloat.h"
#include "Curves/CurveVector.h"
#include "Kismet/BlueprintFunctionLibrary.h"
#include "Math/Quat.h"
#include "Math/Transform.h"

class ACDPlayerCameraManager;
class APlayerController;

class UCameraDynamicsFunctionLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UCameraDynamicsFunctionLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UCameraDynamicsFunctionLibrary>& B);

	static FVector BlendVectorsByAxisData(const FVector& A, const FVector& B, const FCDCameraAxisData& AxisData);
	// Single precision. A speed at or below a non-negative MinInterpSpeed stays at A; at or above a non-negative
	// MaxInterpSpeed snaps to B; else a constant step of at most InterpSpeed * DeltaTime, or the exponential step
	// (a fraction InterpSpeed * DeltaTime of the gap, clamped to 1; B for a speed of 0 or less).
	static float CameraFInterp(const float& A, const float& B, const float& DeltaTime, const float& InterpSpeed,
	                           bool bConstantStep, float MinInterpSpeed, float MaxInterpSpeed);
	static FVector CameraVInterp(FVector A, FVector B, float DeltaTime, float InterpSpeed, bool bConstantStep,
	                             float MinInterpSpeed, float MaxInterpSpeed);
	// The effective curve (an external asset wins) at Time, default 0.
	static float EvaluateRuntimeFloatCurve(const FRuntimeFloatCurve& Curve, const float& Time);
	static FVector EvaluateRuntimeVectorCurve(const FRuntimeVectorCurve& Curve, const float& Time);
	static ACDPlayerCameraManager* GetCameraDynamicsCameraManager(const APlayerController* Controller);
	static FVector GetOffsetPosition(const FCameraOffsetPositionData& PositionData, const FVector& CurrentPosition,
	                                 const FRotator& CurrentRotation);
	// Parent * Child, turned about its own forward axis by the angle whose sine is the height of its right axis
	// along Orientation, then the child's roll relative to the parent's (measured from ReferenceQuat) applied.
	static FQuat OrientationAwareComposeRotations(const FQuat& Child, const FQuat& Parent, const FQuat& ReferenceQuat,
	                                              const FVector& Orientation);
	static FTransform OrientationAwareComposeTransforms(const FTransform& Child, const FTransform& Parent,
	                                                    const FQuat& ReferenceQuat, const FVector& Orientation);
	static FVector ScaleAxis(const FVector& InVector, const FCDCameraAxisData& AxisData);
};
