// The rotation, field-of-view and sweep modifiers: follow velocity to yaw, FOV adjust, FOV from pitch, rotation
// override and the collision sweep.
#include "CDCameraModifier_FOV_Adjust.h"
#include "CDCameraModifier_FOV_PitchMod.h"
#include "CDCameraModifier_Follow_VelocityToYaw.h"
#include "CDCameraModifier_Rotation_Override.h"
#include "CDCameraModifier_Sweep_Basic.h"

#include "Camera/PlayerCameraManager.h"
#include "Components/SceneComponent.h"
#include "Engine/Canvas.h"
#include "Engine/HitResult.h"
#include "Engine/RangeStructs.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "UObject/Enum.h"

IMPLEMENT_CLASS(UCDCameraModifier_Follow_VelocityToYaw, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_FOV_Adjust, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_FOV_PitchMod, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Rotation_Override, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Sweep_Basic, CameraDynamics)
IMPLEMENT_STRUCT(FCameraCurveModData, CameraDynamics)
IMPLEMENT_STRUCT(FCameraTraceData, CameraDynamics)

namespace
{
// Properties registered with this can be edited in the editor and read or written from Blueprint.
// Values meant to be assigned at run time, such as TargetFOVChange and LookAtActor, are registered
// without CPF_Edit instead.
constexpr EPropertyFlags Edit = CPF_Edit | CPF_BlueprintVisible;

// Puts the modifier's priority before the text so on-screen labels from several modifiers can be
// told apart: priority 3 with "Trace start" and the default separator reads "3 : Trace start".
FString Label(const UCameraModifier* Modifier, const char* Text, const char* Separator = " : ")
{
	return FString::Printf("%i%s%s", int32(Modifier->Priority), Separator, Text);
}

// A null actor and an actor without a root component both give the world origin, which a caller
// can't tell from an actor really standing there. Only null is tested here, so the callers check
// IsValid first.
FVector RootLocation(const AActor* Actor)
{
	const USceneComponent* Root = Actor ? Actor->GetRootComponent() : nullptr;
	return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}

// Angle between the two forward directions, from the dot product of their unit vectors: yaw 0
// against yaw 90 gives a dot of 0 and so 90 degrees. Roll doesn't change a forward vector, so it
// has no effect. The clamp keeps a dot that rounding pushed just past 1 inside the domain of Acos.
double DegreesBetween(const FRotator& A, const FRotator& B)
{
	return FMath::RadiansToDegrees(FMath::Acos(FMath::Clamp(A.Vector() | B.Vector(), -1.0, 1.0)));
}
} // namespace

void RegisterStructMembers(TStructBuilder<FCameraCurveModData>& B)
{
	B.Property("Curve", &FCameraCurveModData::Curve, Edit);
	B.Property("CurveEvaluationType", &FCameraCurveModData::CurveEvaluationType, Edit);
}

void RegisterStructMembers(TStructBuilder<FCameraTraceData>& B)
{
	B.Property("TraceStartPoint", &FCameraTraceData::TraceStartPoint, Edit);
	B.Property("TraceRadius", &FCameraTraceData::TraceRadius, Edit);
	B.Property("TraceChannel", &FCameraTraceData::TraceChannel, Edit);
}

// ---- follow velocity to yaw ----

void UCDCameraModifier_Follow_VelocityToYaw::RegisterReflection(
    TClassBuilder<UCDCameraModifier_Follow_VelocityToYaw>& B)
{
	B.Property("bWaitForNoInput", &ThisClass::bWaitForNoInput, Edit);
	B.Property("InterpolationSpeed", &ThisClass::InterpolationSpeed, Edit);
	B.Property("InfluenceTimeSinceInput", &ThisClass::InfluenceTimeSinceInput, Edit);
	B.Property("InfluenceTargetToCurrentDifference", &ThisClass::InfluenceTargetToCurrentDifference, Edit);
	B.Property("MinTimeSinceRotationInput", &ThisClass::MinTimeSinceRotationInput, Edit);
	B.Property("PitchInfluenceType", &ThisClass::PitchInfluenceType, Edit);
	B.Property("VelocityScale", &ThisClass::VelocityScale, Edit);
	B.Property("StaticPitchValue", &ThisClass::StaticPitchValue, Edit);
	B.Property("VelocityYawInfluence", &ThisClass::VelocityYawInfluence, Edit);
	B.Property("VelocityRotationOffset", &ThisClass::VelocityRotationOffset, Edit);
}

UCDCameraModifier_Follow_VelocityToYaw::UCDCameraModifier_Follow_VelocityToYaw()
{
	DebugColour = FColor(255, 0, 255);
}

// Turns the view toward the pawn's direction of travel. Strength starts at the full interpolation
// speed and is scaled down by up to three curves; once it falls to zero the function leaves with
// OutDeltaRot untouched. The turn is reported only through OutDeltaRot, OutViewRotation is read
// but not written, and the return value is false on every path. Intermediate results are kept in
// members because DisplayDebug prints them.
bool UCDCameraModifier_Follow_VelocityToYaw::ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime,
                                                                          FRotator& OutViewRotation,
                                                                          FRotator& OutDeltaRot)
{
	// Has to be reset on each call, because the steps below multiply it in place and would
	// otherwise compound from frame to frame.
	Strength = InterpolationSpeed;
	const APlayerController* Controller = GetOwnerController();
	if (!Controller)
		return false;
	LastRotationInput = Controller->RotationInput;
	// Normalising first makes a full turn such as 360 count as 0, so it isn't mistaken for player
	// input.
	const FRotator Input = LastRotationInput.GetNormalized();
	if (FMath::Abs(Input.Pitch) > 0.0001 || FMath::Abs(Input.Yaw) > 0.0001 || FMath::Abs(Input.Roll) > 0.0001)
	{
		// Player input wins at once: the timer restarts and Strength goes to zero, which also
		// hides the direction markers in DisplayDebug.
		TimeSinceInput = 0.0f;
		Strength = 0.0f;
		return false;
	}
	TimeSinceInput += DeltaTime;
	if (bWaitForNoInput)
	{
		// The curve is read at the time elapsed beyond the minimum wait. With a minimum of 2
		// seconds and 2.5 seconds since input it is sampled at 0.5. During the wait the time is
		// negative, so what the curve yields before zero decides whether the modifier already
		// acts.
		Strength *= GetRuntimeFloatCurveValue(InfluenceTimeSinceInput, TimeSinceInput - MinTimeSinceRotationInput);
		if (Strength <= 0.0f)
			return false;
	}
	const APawn* Pawn = GetOwnerControlledPawn();
	if (!IsValid(Pawn))
		return false;
	ScaledVelocity = Pawn->GetVelocity() * VelocityScale;
	// Stored before the zero test so that DisplayDebug shows the rotation of the current velocity
	// even when the pawn stands still and the function leaves on the next check.
	TargetRotation = ScaledVelocity.Rotation();
	if (ScaledVelocity.IsNearlyZero(0.0001))
		return false;
	// The curve is read at the scaled speed, not the pawn's raw speed: if VelocityScale brings 600
	// down to 300, the curve is sampled at 300. Changing the scale therefore shifts this response
	// as well as the direction.
	Strength *= GetRuntimeFloatCurveValue(VelocityYawInfluence, float(ScaledVelocity.Size()));
	if (Strength <= 0.0f)
		return false;
	// Pitch_Ignored keeps the view's current pitch so that just the yaw is followed, and
	// Pitch_Static uses a fixed one. With any other type the pitch of the velocity itself stays,
	// so a falling pawn tilts the target downward.
	if (PitchInfluenceType == Pitch_Ignored)
		TargetRotation.Pitch = OutViewRotation.Pitch;
	else if (PitchInfluenceType == Pitch_Static)
		TargetRotation.Pitch = StaticPitchValue;
	// Added after the pitch choice, so the offset also shifts an ignored or static pitch: a static
	// pitch of -15 with an offset pitch of 5 aims at -10.
	TargetRotation += VelocityRotationOffset;
	Strength *= GetRuntimeFloatCurveValue(InfluenceTargetToCurrentDifference,
	                                      float(DegreesBetween(TargetRotation, OutViewRotation)));
	// This guard matters for the next call: RInterpTo treats a speed of zero or less as a request
	// to jump straight to the target, so a curve value of 0 would snap the view instead of leaving
	// it alone.
	if (Strength <= 0.0f)
		return false;
	// The step covers Strength times DeltaTime of the remaining angle, at most all of it. With
	// Strength 5 and a frame of 0.1 seconds, a view at yaw 0 and a target at yaw 90 give a delta
	// of 45.
	const FRotator Stepped = FMath::RInterpTo(OutViewRotation, TargetRotation, DeltaTime, Strength);
	OutDeltaRot = Stepped - OutViewRotation;
	return false;
}

void UCDCameraModifier_Follow_VelocityToYaw::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay,
                                                          float& YL, float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	const APawn* Pawn = GetOwnerControlledPawn();
	// The markers need a direction and an active turn, while the text lines further down are
	// printed in either case.
	if (IsValid(Pawn) && !ScaledVelocity.IsNearlyZero() && Strength > 0.0f)
	{
		const UFont* Font = UFont::GetSmallFont();
		const FVector Root = RootLocation(Pawn);
		Canvas->SetDrawColor(AdjustColourValue(-64, DebugColour));
		// Both markers sit 100 units from the pawn's root, so they show direction and not speed.
		// The first follows the scaled velocity, the second the target after the pitch choice and
		// offset; the gap between them is what those settings add.
		DrawDebugText(Canvas, Font, Label(this, "Pawn true velocity", " "),
		              Root + ScaledVelocity.GetSafeNormal() * 100.0, FVector2D(0, 0));
		Canvas->SetDrawColor(DebugColour);
		DrawDebugText(Canvas, Font, Label(this, "Pawn adjusted target velocity", " "),
		              Root + TargetRotation.Vector() * 100.0, FVector2D(0, 0));
	}
	FDebugLines Lines(Canvas, YL, YPos);
	Lines.Draw("Current rotation input: " + CompactRotatorText(LastRotationInput));
	Lines.Draw(FString::Printf("Time since last detected rotation input: %f", TimeSinceInput));
	Lines.Draw("Pawn velocity rotator: " + CompactRotatorText(TargetRotation));
	Lines.Draw(FString::Printf("Velocity rotation interpolation speed: %f", Strength));
	// Hands the position after the last printed line back to the caller, so that later debug text
	// continues below this block.
	YPos = Lines.End();
}

// ---- FOV adjust ----

void UCDCameraModifier_FOV_Adjust::RegisterReflection(TClassBuilder<UCDCameraModifier_FOV_Adjust>& B)
{
	B.Property("DefaultFOVChange", &ThisClass::DefaultFOVChange, Edit);
	// Not editable in the editor, since AddedToCamera overwrites it with DefaultFOVChange.
	B.Property("TargetFOVChange", &ThisClass::TargetFOVChange, CPF_BlueprintVisible);
	B.Property("bUseSmoothing", &ThisClass::bUseSmoothing, Edit);
	B.Property("SmoothingSpeed", &ThisClass::SmoothingSpeed, Edit);
	B.Property("ModificationType", &ThisClass::ModificationType, Edit);
}

UCDCameraModifier_FOV_Adjust::UCDCameraModifier_FOV_Adjust()
{
	FriendlyName = FText::FromString("FOV Adjustment");
	DebugColour = FColor(26, 188, 156);
}

// Target and current value start out equal, so the default change applies in full from the first
// frame with no smoothing. A TargetFOVChange assigned before the modifier is added is lost; one
// assigned afterwards is approached gradually if smoothing is on.
void UCDCameraModifier_FOV_Adjust::AddedToCamera(APlayerCameraManager* Camera)
{
	Super::AddedToCamera(Camera);
	TargetFOVChange = CurrentFOVChange = DefaultFOVChange;
}

// What gets smoothed is the change, not the final FOV, so a change in the incoming FOV passes
// through without delay. With additive mode, a current change of 0, a target of 20, speed 5 and
// frames of 0.1 seconds, the change becomes 10, then 15; an incoming FOV of 90 gives 100, then
// 105.
void UCDCameraModifier_FOV_Adjust::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                         float FOV, FVector& NewViewLocation, FRotator& NewViewRotation,
                                                         float& NewFOV)
{
	float Change = TargetFOVChange;
	const float Gap = TargetFOVChange - CurrentFOVChange;
	// Gaps below 0.0001 (squared, 1e-8) snap to the target, which ends the otherwise endless
	// approach. The clamp stops a long frame from overshooting: speed 5 over 0.3 seconds would be
	// 1.5 gaps and is held to 1.
	if (bUseSmoothing && SmoothingSpeed > 0.0f && Gap * Gap >= 1e-8f)
		Change = CurrentFOVChange + Gap * FMath::Clamp(SmoothingSpeed * DeltaTime, 0.0f, 1.0f);
	CurrentFOVChange = Change;
	// The same number means something different in each mode, so the default and target must be
	// chosen to suit it. No effect is 0 in additive mode but 1 in multiplicative mode, where 1.1
	// turns 90 into 99; in absolute mode the number is the FOV itself.
	switch (ModificationType)
	{
	case CMO_Absolute:
		ResultingFOV = Change;
		break;
	case CMO_Additive:
		ResultingFOV = Change + FOV;
		break;
	case CMO_Multiplicative:
		ResultingFOV = Change * FOV;
		break;
	default:
		break;
	}
	NewFOV = ResultingFOV;
}

void UCDCameraModifier_FOV_Adjust::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(DebugColour);
	FDebugLines Lines(Canvas, YL, YPos);
	const FString TypeName = StaticEnum<ECameraModOpType>()->GetNameStringByValue(ModificationType);
	Lines.Draw(FString::Printf("FOV Change: %f, %s | New FOV = %f", CurrentFOVChange, *TypeName, ResultingFOV));
	YPos = Lines.End();
}

// ---- FOV from pitch ----

void UCDCameraModifier_FOV_PitchMod::RegisterReflection(TClassBuilder<UCDCameraModifier_FOV_PitchMod>& B)
{
	B.Property("PitchToFOVData", &ThisClass::PitchToFOVData, Edit);
	B.Property("bRemapPitch", &ThisClass::bRemapPitch, Edit);
	B.Property("PitchRange", &ThisClass::PitchRange, Edit);
	B.Property("PitchOutRange", &ThisClass::PitchOutRange, Edit);
}

UCDCameraModifier_FOV_PitchMod::UCDCameraModifier_FOV_PitchMod()
{
	FriendlyName = FText::FromString("Pitch Driven FOV Modifier");
	DebugColour = FColor(46, 204, 113);
}

// Pitch is taken from NewViewRotation and the result builds on NewFOV, so values already placed in
// these in/out arguments are respected. The FOV argument is only recorded for the debug text.
void UCDCameraModifier_FOV_PitchMod::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                           float FOV, FVector& NewViewLocation,
                                                           FRotator& NewViewRotation, float& NewFOV)
{
	IncomingFOV = FOV;
	float Pitch = float(NewViewRotation.Pitch);
	// Pitch above 90 is replaced by 0 before the remap and the curve see it, so 350 is read as 0
	// and not as -10.
	if (Pitch > 90.0f)
		Pitch = 0.0f;
	if (bRemapPitch)
	{
		// Both ranges need closed or exclusive bounds, because an open bound has no value to read.
		const float L = PitchRange.GetLowerBoundValue(), U = PitchRange.GetUpperBoundValue();
		const float OutL = PitchOutRange.GetLowerBoundValue(), OutU = PitchOutRange.GetUpperBoundValue();
		// A range of no width would divide by zero, so it acts as a step instead: 1 at or above
		// the bound, 0 below it.
		const float T = FMath::Abs(U - L) > 1e-8f ? (Pitch - L) / (U - L) : (Pitch >= U ? 1.0f : 0.0f);
		// With PitchRange -90 to 90 and PitchOutRange 0 to 1, a pitch of 0 gives T 0.5 and the
		// curve is read at 0.5. Pitch outside PitchRange holds at the nearest end of the output
		// range.
		Pitch = OutL + (OutU - OutL) * FMath::Clamp(T, 0.0f, 1.0f);
	}
	// With bRemapPitch on, the curve's time axis is in PitchOutRange units, otherwise in degrees
	// of pitch. Toggling the flag means the curve has to be authored again to match.
	const float Value = GetRuntimeFloatCurveValue(PitchToFOVData.Curve, Pitch);
	switch (PitchToFOVData.CurveEvaluationType)
	{
	case ECM_Additive:
		NewFOV += Value;
		break;
	case ECM_Multiplicative:
		NewFOV *= Value;
		break;
	case ECM_Absolute:
		NewFOV = Value;
		break;
	default:
		break;
	}
	ModifiedFOV = NewFOV;
}

void UCDCameraModifier_FOV_PitchMod::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                  float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	FDebugLines Lines(Canvas, YL, YPos);
	Lines.Draw(FString::Printf("Incoming FOV = %f | Modified FOV = %f", IncomingFOV, ModifiedFOV));
	YPos = Lines.End();
}

// ---- rotation override ----

void UCDCameraModifier_Rotation_Override::RegisterReflection(TClassBuilder<UCDCameraModifier_Rotation_Override>& B)
{
	B.Property("RotationOverrideType", &ThisClass::RotationOverrideType, Edit);
	B.Property("RotationOverride", &ThisClass::RotationOverride, Edit);
	B.Property("LookAtLocation", &ThisClass::LookAtLocation, Edit);
	// The actor and the component below are live objects, so they are assigned from Blueprint at
	// run time and not in the editor.
	B.Property("LookAtActor", &ThisClass::LookAtActor, CPF_BlueprintVisible);
	B.Property("LookAtComponent", &ThisClass::LookAtComponent, CPF_BlueprintVisible | CPF_InstancedReference);
}

UCDCameraModifier_Rotation_Override::UCDCameraModifier_Rotation_Override()
{
	FriendlyName = FText::FromString("Rotation Override");
	DebugColour = FColor(0, 0, 0);
}

// Replaces the view rotation outright and leaves OutDeltaRot alone. The look-at modes take the
// direction from the camera to the target, which has no roll: a camera at (0, 0, 100) and a target
// at (100, 0, 0) give pitch -45 and yaw 0. Without a CameraOwner the direction is measured from
// the world origin.
bool UCDCameraModifier_Rotation_Override::ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime,
                                                                       FRotator& OutViewRotation, FRotator& OutDeltaRot)
{
	const FVector Camera = CameraOwner ? CameraOwner->GetCameraLocation() : FVector::ZeroVector;
	switch (RotationOverrideType)
	{
	case CAMROT_Absolute:
		OutViewRotation = RotationOverride;
		break;
	case CAMROT_LookAtLocation:
		OutViewRotation = (LookAtLocation - Camera).Rotation();
		break;
	case CAMROT_LookAtActor:
		// A missing or destroyed target gives the zero rotation, so the view faces along world +X
		// and doesn't hold its last direction. The component case does the same.
		OutViewRotation =
		    IsValid(LookAtActor) ? (RootLocation(LookAtActor) - Camera).Rotation() : FRotator::ZeroRotator;
		break;
	case CAMROT_SceneComponent:
		OutViewRotation = IsValid(LookAtComponent) ? (LookAtComponent->GetComponentLocation() - Camera).Rotation()
		                                           : FRotator::ZeroRotator;
		break;
	default:
		break;
	}
	return false;
}

void UCDCameraModifier_Rotation_Override::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay,
                                                       float& YL, float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(255, 0, 0);
	FDebugLines Lines(Canvas, YL, YPos);
	FVector Target;
	// Stays true for the modes that aim at a point in the world; a fixed rotation has no such
	// point to label.
	bool bLabel = true;
	switch (RotationOverrideType)
	{
	case CAMROT_Absolute:
		Lines.Draw("Rotation Override: " + CompactRotatorText(RotationOverride));
		bLabel = false;
		break;
	case CAMROT_LookAtLocation:
		Lines.Draw("Look At Location: " + CompactVectorText(LookAtLocation));
		Target = LookAtLocation;
		break;
	case CAMROT_LookAtActor:
		Lines.Draw("Look At Actor: " + (IsValid(LookAtActor) ? LookAtActor->GetName() : FString("None")));
		Target = IsValid(LookAtActor) ? RootLocation(LookAtActor) : FVector::ZeroVector;
		break;
	case CAMROT_SceneComponent:
		Lines.Draw("Look At Component: " + (IsValid(LookAtComponent) ? LookAtComponent->GetName() : FString("None")));
		Target = IsValid(LookAtComponent) ? LookAtComponent->GetComponentLocation() : FVector::ZeroVector;
		break;
	default:
		Lines.Draw("");
		bLabel = false;
		break;
	}
	YPos = Lines.End();
	if (bLabel)
		DrawDebugText(Canvas, UFont::GetSmallFont(), Label(this, "Look At Target"), Target, DebugTextBaseOffset);
}

// ---- collision sweep ----

void UCDCameraModifier_Sweep_Basic::RegisterReflection(TClassBuilder<UCDCameraModifier_Sweep_Basic>& B)
{
	B.Property("CameraTraceData", &ThisClass::CameraTraceData, Edit);
	B.Property("bRequireFullAlpha", &ThisClass::bRequireFullAlpha, Edit);
}

UCDCameraModifier_Sweep_Basic::UCDCameraModifier_Sweep_Basic()
{
	FriendlyName = FText::FromString("Basic Collision Trace");
	DebugColour = FColor(255, 0, 0);
}

// Sweeps a sphere from the pawn's trace start point to the wanted view location and stops the view
// at the first blocking hit. The end is whatever NewViewLocation holds on entry, so movement added
// by a modifier that runs later is not covered by this sweep.
void UCDCameraModifier_Sweep_Basic::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                          float FOV, FVector& NewViewLocation,
                                                          FRotator& NewViewRotation, float& NewFOV)
{
	// Alpha has to be exactly 1. This leaves before any member is written, so during a blend
	// bBlocked and the trace points keep the values of the last full run.
	if (bRequireFullAlpha && Alpha != 1.0f)
		return;
	bBlocked = false;
	const APawn* Pawn = GetOwnerControlledPawn();
	UWorld* World = IsValid(Pawn) ? Pawn->GetWorld() : nullptr;
	// Without a pawn there is no start point: sweeping from the origin would pull the view to any wall near it.
	if (!World)
	{
		// Making all three points equal replaces those of an earlier sweep, so the debug text
		// doesn't show a stale trace.
		TraceStart = TraceEnd = ResultLocation = NewViewLocation;
		return;
	}
	TraceStart = CameraTraceData.TraceStartPoint.GetSourcePosition(Pawn);
	// Starting the result at the wanted end means a sweep without a hit leaves the view where it
	// was.
	TraceEnd = ResultLocation = NewViewLocation;
	FCollisionQueryParams Params;
	// The trace start can lie inside the pawn's own collision, which would otherwise block the
	// sweep at once.
	Params.AddIgnoredActor(Pawn);
	FHitResult Hit;
	if (World->SweepSingleByChannel(Hit, TraceStart, TraceEnd, FQuat::Identity, CameraTraceData.TraceChannel,
	                                FCollisionShape::MakeSphere(CameraTraceData.TraceRadius), Params))
	{
		// Location is the centre of the sphere at contact, not the point touched, so the view
		// keeps TraceRadius of clearance: with radius 12 and a wall met head-on at 300, it stops
		// at about 288.
		ResultLocation = Hit.Location;
		bBlocked = true;
	}
	NewViewLocation = ResultLocation;
}

void UCDCameraModifier_Sweep_Basic::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                 float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	FDebugLines Lines(Canvas, YL, YPos);
	Canvas->SetDrawColor(255, 0, 0);
	Lines.Draw("Camera trace start: " + CompactVectorText(TraceStart));
	// Compares the points and doesn't read bBlocked, so a hit that shortened the sweep by less
	// than half a unit counts as not shortened.
	if (TraceEnd.Equals(ResultLocation, 0.5))
		Canvas->SetDrawColor(255, 0, 0);
	else
		Canvas->SetDrawColor(0, 255, 0);
	Lines.Draw("Camera trace end/hit location: " + CompactVectorText(ResultLocation));
	YPos = Lines.End();
	Canvas->SetDrawColor(255, 0, 0);
	DrawDebugText(Canvas, UFont::GetSmallFont(), Label(this, "Trace start"), TraceStart, DebugTextBaseOffset);
}
