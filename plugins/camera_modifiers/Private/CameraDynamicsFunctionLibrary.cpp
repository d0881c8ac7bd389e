/*
 * Exposes the camera maths to Blueprint as static functions that keep no state, so calls can be
 * made in any order and results depend on the arguments and the objects they refer to. The axis
 * and offset functions hand their work to the data structs passed in, and the curve functions read
 * a runtime curve at a given time. The interpolation functions add lower and upper speed limits
 * before any stepping is done. The transform composition builds on the rotation composition and
 * adds its own handling of translation and scale.
 */
#include "CameraDynamicsFunctionLibrary.h"

#include "CDPlayerCameraManager.h"
#include "GameFramework/PlayerController.h"

#include <cmath>

IMPLEMENT_CLASS(UCameraDynamicsFunctionLibrary, CameraDynamics)

void UCameraDynamicsFunctionLibrary::RegisterReflection(TClassBuilder<UCameraDynamicsFunctionLibrary>& B)
{
	constexpr EFunctionFlags Pure = FUNC_BlueprintCallable | FUNC_Static;
	B.Function("BlendVectorsByAxisData", &ThisClass::BlendVectorsByAxisData, Pure, {"A", "B", "AxisData"});
	B.Function("CameraFInterp", &ThisClass::CameraFInterp, Pure,
	           {"A", "B", "DeltaTime", "InterpSpeed", "bConstantStep", "MinInterpSpeed", "MaxInterpSpeed"});
	B.Function("CameraVInterp", &ThisClass::CameraVInterp, Pure,
	           {"A", "B", "DeltaTime", "InterpSpeed", "bConstantStep", "MinInterpSpeed", "MaxInterpSpeed"});
	B.Function("EvaluateRuntimeFloatCurve", &ThisClass::EvaluateRuntimeFloatCurve, Pure, {"Curve", "Time"});
	B.Function("EvaluateRuntimeVectorCurve", &ThisClass::EvaluateRuntimeVectorCurve, Pure, {"Curve", "Time"});
	B.Function("GetCameraDynamicsCameraManager", &ThisClass::GetCameraDynamicsCameraManager, Pure, {"Controller"});
	B.Function("GetOffsetPosition", &ThisClass::GetOffsetPosition, Pure,
	           {"PositionData", "CurrentPosition", "CurrentRotation"});
	B.Function("OrientationAwareComposeRotations", &ThisClass::OrientationAwareComposeRotations, Pure,
	           {"Child", "Parent", "ReferenceQuat", "Orientation"});
	B.Function("OrientationAwareComposeTransforms", &ThisClass::OrientationAwareComposeTransforms, Pure,
	           {"Child", "Parent", "ReferenceQuat", "Orientation"});
	B.Function("ScaleAxis", &ThisClass::ScaleAxis, Pure, {"InVector", "AxisData"});
}

FVector UCameraDynamicsFunctionLibrary::BlendVectorsByAxisData(const FVector& A, const FVector& B,
                                                               const FCDCameraAxisData& AxisData)
{
	return AxisData.BlendVectors(A, B);
}

// The limits are tested before any stepping: a speed at or below the minimum holds A, and one at
// or above the maximum jumps to B. With limits 1 and 50, speed 0.5 returns A and speed 60 returns
// B. A negative limit turns that test off, and the minimum wins if both match.
float UCameraDynamicsFunctionLibrary::CameraFInterp(const float& A, const float& B, const float& DeltaTime,
                                                    const float& InterpSpeed, bool bConstantStep, float MinInterpSpeed,
                                                    float MaxInterpSpeed)
{
	if (MinInterpSpeed >= 0.0f && InterpSpeed <= MinInterpSpeed)
		return A;
	if (MaxInterpSpeed >= 0.0f && InterpSpeed >= MaxInterpSpeed)
		return B;
	const float Dist = B - A;
	if (bConstantStep)
	{
		if (Dist * Dist < 1e-8f)
			return B;
		// In this mode the speed is in units per second: from 0 to 10 at speed 4, a frame of 0.5
		// seconds gives 2. The clamp makes the last, shorter step land exactly on B.
		const float Step = InterpSpeed * DeltaTime;
		return A + FMath::Clamp(Dist, -Step, Step);
	}
	// Reached with such a speed only if MinInterpSpeed is negative, since otherwise the first test
	// has already returned A. Constant-step mode differs here: a speed of 0 stays at A.
	if (InterpSpeed <= 0.0f)
		return B;
	if (Dist * Dist < 1e-8f)
		return B;
	// Covers a share of the remaining distance, so the motion slows near B: from 0 to 10 at speed
	// 4, frames of 0.1 seconds give 4, then 6.4.
	return A + Dist * FMath::Clamp(InterpSpeed * DeltaTime, 0.0f, 1.0f);
}

// Applies the same limits as CameraFInterp, then leaves the step to the engine. The constant step
// is measured along the straight line and not per axis: from the origin to (30, 40, 0) at speed
// 100, a frame of 0.1 seconds moves 10 units, to (6, 8, 0).
FVector UCameraDynamicsFunctionLibrary::CameraVInterp(FVector A, FVector B, float DeltaTime, float InterpSpeed,
                                                      bool bConstantStep, float MinInterpSpeed, float MaxInterpSpeed)
{
	if (MinInterpSpeed >= 0.0f && InterpSpeed <= MinInterpSpeed)
		return A;
	if (MaxInterpSpeed >= 0.0f && InterpSpeed >= MaxInterpSpeed)
		return B;
	return bConstantStep ? FMath::VInterpConstantTo(A, B, DeltaTime, InterpSpeed)
	                     : FMath::VInterpTo(A, B, DeltaTime, InterpSpeed);
}

float UCameraDynamicsFunctionLibrary::EvaluateRuntimeFloatCurve(const FRuntimeFloatCurve& Curve, const float& Time)
{
	// The 0 is what a curve without keys evaluates to.
	return Curve.GetRichCurveConst()->Eval(Time, 0.0f);
}

FVector UCameraDynamicsFunctionLibrary::EvaluateRuntimeVectorCurve(const FRuntimeVectorCurve& Curve, const float& Time)
{
	FVector Out;
	// Channels 0, 1 and 2 fill X, Y and Z by indexing from the address of X, which relies on the
	// three lying next to each other in FVector. A channel without a curve gives 0.
	for (int32 Channel = 0; Channel < 3; ++Channel)
	{
		const FRichCurve* Rich = Curve.GetRichCurveConst(Channel);
		(&Out.X)[Channel] = Rich ? Rich->Eval(Time, 0.0f) : 0.0;
	}
	return Out;
}

// Gives null for a null controller, for one without a camera manager and for one whose manager is
// of another class, so callers must test the result.
ACDPlayerCameraManager*
UCameraDynamicsFunctionLibrary::GetCameraDynamicsCameraManager(const APlayerController* Controller)
{
	return Controller ? Cast<ACDPlayerCameraManager>(Controller->PlayerCameraManager) : nullptr;
}

FVector UCameraDynamicsFunctionLibrary::GetOffsetPosition(const FCameraOffsetPositionData& PositionData,
                                                          const FVector& CurrentPosition,
                                                          const FRotator& CurrentRotation)
{
	return PositionData.GetOffsetPosition(CurrentPosition, CurrentRotation);
}

// Applies Child first, then Parent, and then changes only the roll: both corrections turn about
// the composed forward axis, so the result still points where Parent * Child does. Orientation
// should be a unit vector, because its dot product with the right axis is used as a sine.
FQuat UCameraDynamicsFunctionLibrary::OrientationAwareComposeRotations(const FQuat& Child, const FQuat& Parent,
                                                                       const FQuat& ReferenceQuat,
                                                                       const FVector& Orientation)
{
	const FQuat Composed = Parent * Child;
	const double Height = FMath::Clamp(Composed.GetAxisY() | Orientation, -1.0, 1.0);
	// Theta is in radians, as the axis and angle constructor of FQuat expects: a height of 0.5
	// gives about 0.524, or 30 degrees.
	const double Theta = FMath::Asin(Height);
	const FQuat Level(Composed.GetAxisX(), Theta);
	// Parent's roll is measured relative to ReferenceQuat, so a parent equal to the reference
	// subtracts nothing and Child's roll is used as it is. This value is in degrees, to suit
	// FRotator.
	const double Roll = Child.Rotator().Roll - (ReferenceQuat.Inverse() * Parent).Rotator().Roll;
	return Level * Composed * FRotator(0, 0, Roll).Quaternion();
}

FTransform UCameraDynamicsFunctionLibrary::OrientationAwareComposeTransforms(const FTransform& Child,
                                                                             const FTransform& Parent,
                                                                             const FQuat& ReferenceQuat,
                                                                             const FVector& Orientation)
{
	const FVector& T = Child.GetTranslation();
	const bool bMoves = FMath::Abs(T.X) > 0.0001 || FMath::Abs(T.Y) > 0.0001 || FMath::Abs(T.Z) > 0.0001;
	// Child's offset is turned by Parent's rotation but not multiplied by its scale: a parent at
	// (100, 0, 0) with yaw 90 and an offset of (10, 0, 0) give (100, 10, 0). The result carries
	// Parent's scale, and Child's scale is not used.
	const FVector Translation =
	    bMoves ? Parent.GetTranslation() + Parent.GetRotation().RotateVector(T) : Parent.GetTranslation();
	return FTransform(
	    OrientationAwareComposeRotations(Child.GetRotation(), Parent.GetRotation(), ReferenceQuat, Orientation),
	    Translation, Parent.GetScale3D());
}

FVector UCameraDynamicsFunctionLibrary::ScaleAxis(const FVector& InVector, const FCDCameraAxisData& AxisData)
{
	// Scaling is expressed as a blend from the zero vector to InVector, so it follows the same
	// axis rules as BlendVectorsByAxisData.
	return AxisData.BlendVectors(FVector::ZeroVector, InVector);
}
