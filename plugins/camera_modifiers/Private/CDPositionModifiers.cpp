// The six position modifiers: base position, forward distance, dynamic height, lag, offset and velocity offset.
#include "CDCameraModifier_Position_Base.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Position_DynamicZ.h"
#include "CDCameraModifier_Position_Lag.h"
#include "CDCameraModifier_Position_Offset.h"
#include "CDCameraModifier_Position_VelocityOffset.h"

#include "Camera/PlayerCameraManager.h"
#include "CameraDynamicsFunctionLibrary.h"
#include "Components/SceneComponent.h"
#include "Engine/Canvas.h"
#include "GameFramework/Character.h"
#include "GameFramework/CharacterMovementComponent.h"
#include "GameFramework/PlayerController.h"

IMPLEMENT_CLASS(UCDCameraModifier_Position_Base, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Position_Distance, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Position_DynamicZ, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Position_Lag, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Position_Offset, CameraDynamics)
IMPLEMENT_CLASS(UCDCameraModifier_Position_VelocityOffset, CameraDynamics)

namespace
{
constexpr EPropertyFlags Edit = CPF_Edit | CPF_BlueprintVisible;
constexpr EPropertyFlags EditReadOnly = CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly;

// The priority in front, as in "3 : Velocity offset", tells apart the labels of several modifiers
// of one class.
FString Label(const UCameraModifier* Modifier, const char* Text)
{
	return FString::Printf("%i : %s", int32(Modifier->Priority), Text);
}
} // namespace

// ---- base position ----

void UCDCameraModifier_Position_Base::RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Base>& B)
{
	B.Property("CameraBasePosition", &ThisClass::CameraBasePosition, Edit);
	B.Property("AxisInfluence", &ThisClass::AxisInfluence, Edit);
}

UCDCameraModifier_Position_Base::UCDCameraModifier_Position_Base()
{
	FriendlyName = FText::FromString("Base Position");
	DebugColour = FColor(243, 156, 18);
}

// Moves the location built so far toward the source position, axis by axis. Without a pawn there
// is no source, and the location passes through unchanged.
void UCDCameraModifier_Position_Base::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation,
                                                            FRotator ViewRotation, float FOV, FVector& NewViewLocation,
                                                            FRotator& NewViewRotation, float& NewFOV)
{
	const APawn* Pawn = GetOwnerControlledPawn();
	if (!IsValid(Pawn))
		return;
	NewViewLocation = AxisInfluence.BlendVectors(NewViewLocation, CameraBasePosition.GetSourcePosition(Pawn));
	// Kept before the strength blend in ModifyCamera, so the debug line shows the full-strength
	// position and not the one on screen during a fade.
	ComputedPosition = NewViewLocation;
}

void UCDCameraModifier_Position_Base::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                   float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	// Set after the base call, which switches the canvas to its own colour.
	Canvas->SetDrawColor(DebugColour);
	FDebugLines Lines(Canvas, YL, YPos);
	Lines.Draw("Camera initial position: " + CompactVectorText(ComputedPosition));
	YPos = Lines.End();
}

// ---- forward distance ----

void UCDCameraModifier_Position_Distance::RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Distance>& B)
{
	B.Property("TargetDistance", &ThisClass::TargetDistance, Edit);
	B.Property("bSmoothDistanceChanges", &ThisClass::bSmoothDistanceChanges, Edit);
	B.Property("ChangeSmoothing", &ThisClass::ChangeSmoothing, Edit);
}

UCDCameraModifier_Position_Distance::UCDCameraModifier_Position_Distance()
{
	FriendlyName = FText::FromString("Forward Distance Offset");
}

// Starting at the target keeps smoothing from sweeping the camera in when the modifier is added.
void UCDCameraModifier_Position_Distance::AddedToCamera(APlayerCameraManager* Camera)
{
	Super::AddedToCamera(Camera);
	CurrentDistance = TargetDistance;
}

// Pushes the view along its own forward axis; a negative distance pulls it back. Each frame closes
// a share of the gap: from 100 toward 200 with smoothing 5 and DeltaTime 0.1 the share is 0.5,
// which gives 150.
void UCDCameraModifier_Position_Distance::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation,
                                                                FRotator ViewRotation, float FOV,
                                                                FVector& NewViewLocation, FRotator& NewViewRotation,
                                                                float& NewFOV)
{
	float Distance = TargetDistance;
	const float Gap = TargetDistance - CurrentDistance;
	// The clamp to 1 keeps a long frame from overshooting. Gaps under 0.0001 go straight to the
	// target, as does every change when smoothing is off or not positive.
	if (bSmoothDistanceChanges && ChangeSmoothing > 0.0f && Gap * Gap >= 1e-8f)
		Distance = CurrentDistance + Gap * FMath::Clamp(ChangeSmoothing * DeltaTime, 0.0f, 1.0f);
	CurrentDistance = Distance;
	NewViewLocation += NewViewRotation.Vector() * double(CurrentDistance);
}

// ---- dynamic height ----

void UCDCameraModifier_Position_DynamicZ::RegisterReflection(TClassBuilder<UCDCameraModifier_Position_DynamicZ>& B)
{
	B.Property("AirborneInterpSpeed", &ThisClass::AirborneInterpSpeed, Edit);
	B.Property("SnapThreshold", &ThisClass::SnapThreshold, Edit);
	B.Property("ReturnSpeed", &ThisClass::ReturnSpeed, Edit);
	B.Function("OnCharacterLanded", &ThisClass::OnCharacterLanded, FUNC_None, {"Hit"});
	B.Function("OnOwnerPossessedPawnChanged", &ThisClass::OnOwnerPossessedPawnChanged, FUNC_None,
	           {"OldPawn", "NewPawn"});
}

UCDCameraModifier_Position_DynamicZ::UCDCameraModifier_Position_DynamicZ()
{
	FriendlyName = FText::FromString("Dynamic Z Position");
	DebugColour = FColor(169, 7, 228);
}

// Sets the starting height and follows the controller's pawn changes, so that landings of
// whichever character is possessed reach OnCharacterLanded.
void UCDCameraModifier_Position_DynamicZ::AddedToCamera(APlayerCameraManager* Camera)
{
	Super::AddedToCamera(Camera);
	// Makes the next camera update seed LastOutput from its own input instead of a height left
	// from earlier use.
	bHasOutput = false;
	if (!Camera)
		return;
	GroundReference = Camera->GetCameraLocation();
	APlayerController* Controller = Camera->GetOwningPlayerController();
	if (!IsValid(Controller))
		return;
	if (!Controller->OnPossessedPawnChanged.IsAlreadyBound(this, "OnOwnerPossessedPawnChanged"))
		Controller->OnPossessedPawnChanged.AddUniqueDynamic(this, &ThisClass::OnOwnerPossessedPawnChanged);
	// A pawn possessed before this point sends no change event, so the handler is called by hand
	// for it.
	if (APawn* Pawn = GetOwnerControlledPawn(); IsValid(Pawn))
		OnOwnerPossessedPawnChanged(nullptr, Pawn);
}

// Landing events come from characters, so another kind of pawn binds nothing.
void UCDCameraModifier_Position_DynamicZ::OnOwnerPossessedPawnChanged(APawn* OldPawn, APawn* NewPawn)
{
	ACharacter* Character = Cast<ACharacter>(NewPawn);
	if (IsValid(Character) && !Character->LandedDelegate.IsAlreadyBound(this, "OnCharacterLanded"))
		Character->LandedDelegate.AddUniqueDynamic(this, &ThisClass::OnCharacterLanded);
}

// Sets a flag and no more; ModifyCameraUnblended eases the height on the following ground frames
// and clears it when the view has caught up.
void UCDCameraModifier_Position_DynamicZ::OnCharacterLanded(const FHitResult& Hit)
{
	bLanded = true;
}

// The lookups after the base call go through CameraOwner, so they need it to be still set once the
// modifier has left the list.
void UCDCameraModifier_Position_DynamicZ::RemoveFromCameraOwner()
{
	Super::RemoveFromCameraOwner();
	if (ACharacter* Character = GetOwnerControlledCharacter(); IsValid(Character))
		Character->LandedDelegate.RemoveDynamic(this, &ThisClass::OnCharacterLanded);
	// Also without a character, or the modifier would keep binding itself to later characters.
	if (APlayerController* Controller = GetOwnerController(); IsValid(Controller))
		Controller->OnPossessedPawnChanged.RemoveDynamic(this, &ThisClass::OnOwnerPossessedPawnChanged);
}

// Holds back vertical movement so jumps do not jerk the view; X and Y always follow the input. In
// the air the height eases at a speed chosen by how far it is above the last ground height, and
// after a landing it eases back at a speed chosen by the remaining gap. Walking without a recent
// landing follows the input height directly.
void UCDCameraModifier_Position_DynamicZ::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation,
                                                                FRotator ViewRotation, float FOV,
                                                                FVector& NewViewLocation, FRotator& NewViewRotation,
                                                                float& NewFOV)
{
	InputLocation = NewViewLocation;
	// Added mid-air, the view holds the height it had rather than dropping to zero.
	if (!bHasOutput)
	{
		LastOutput = NewViewLocation;
		bHasOutput = true;
	}
	const ACharacter* Character = GetOwnerControlledCharacter();
	const UCharacterMovementComponent* Movement = IsValid(Character) ? Character->GetCharacterMovement() : nullptr;
	// Without a movement component there is no telling ground from air, so the input location
	// stands.
	if (!IsValid(Movement))
		return;
	if (Movement->IsMovingOnGround())
	{
		if (bLanded)
		{
			// With the last output at 150 and the input at 100, Height is 50 and the curve is read
			// there. As the gap shrinks the speed follows the curve, until a gap of 0.1 or less
			// ends the landing phase.
			const float Height = FMath::Abs(float(LastOutput.Z) - float(NewViewLocation.Z));
			if (Height > 0.1f)
				NewViewLocation.Z = UCameraDynamicsFunctionLibrary::CameraFInterp(
				    float(LastOutput.Z), float(NewViewLocation.Z), DeltaTime,
				    GetRuntimeFloatCurveValue(ReturnSpeed, Height), false, -1.0f, SnapThreshold);
			else
				bLanded = false;
		}
		// The output height becomes the base for the next jump, so one that starts before the
		// landing has settled is measured from the eased height.
		LastOutput = GroundReference = NewViewLocation;
		return;
	}
	// Z is left alone and stays at the last ground height while the character is airborne.
	GroundReference.X = NewViewLocation.X;
	GroundReference.Y = NewViewLocation.Y;
	// Negative when the view drops below the height it left, as in a fall off a ledge: from ground
	// height 100, an input of 40 reads the speed curve at -60.
	const float Above = float(NewViewLocation.Z) - float(GroundReference.Z);
	NewViewLocation.Z = UCameraDynamicsFunctionLibrary::CameraFInterp(
	    float(LastOutput.Z), float(NewViewLocation.Z), DeltaTime, GetRuntimeFloatCurveValue(AirborneInterpSpeed, Above),
	    false, 0.0f, SnapThreshold);
	LastOutput = NewViewLocation;
}

void UCDCameraModifier_Position_DynamicZ::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay,
                                                       float& YL, float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(DebugColour);
	// The label appears just while the modifier changes something, a difference of more than 0.01
	// on some axis.
	if (!LastOutput.Equals(InputLocation, 0.01))
		DrawDebugText(Canvas, UFont::GetSmallFont(), Label(this, "Dynamic Z position"), LastOutput,
		              DebugTextBaseOffset);
}

// ---- lag ----

void UCDCameraModifier_Position_Lag::RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Lag>& B)
{
	B.Property("InterpSpeedMod", &ThisClass::InterpSpeedMod, Edit);
	B.Property("AxisInfluence", &ThisClass::AxisInfluence, Edit);
	B.Property("MaxDistanceBeforeSnap", &ThisClass::MaxDistanceBeforeSnap, Edit);
	B.Property("bUseMaxDistance", &ThisClass::bUseMaxDistance, Edit);
	B.Property("bUseInterpSpeedCurve", &ThisClass::bUseInterpSpeedCurve, Edit);
	B.Property("bZeroValueSnaps", &ThisClass::bZeroValueSnaps, Edit);
	B.Property("InterpSpeedCurve", &ThisClass::InterpSpeedCurve, Edit);
	B.Property("bAddDeltaRotationToInterpSpeed", &ThisClass::bAddDeltaRotationToInterpSpeed, Edit);
	B.Property("DeltaRotationToInterpSpeedScale", &ThisClass::DeltaRotationToInterpSpeedScale, Edit);
	B.Property("bVelocityInfluencesRotInterpSpeed", &ThisClass::bVelocityInfluencesRotInterpSpeed, Edit);
	B.Property("DeltaYawVelocityInfluenceCurve", &ThisClass::DeltaYawVelocityInfluenceCurve, Edit);
	B.Property("DeltaYawVelocityAxisInfluence", &ThisClass::DeltaYawVelocityAxisInfluence, Edit);
}

UCDCameraModifier_Position_Lag::UCDCameraModifier_Position_Lag()
{
	FriendlyName = FText::FromString("Position Lag");
	DebugColour = FColor(200, 200, 200);
	DebugTextBaseOffset = FVector2D(150, 25);
}

// Lag starts from where the camera already is; otherwise the first frames would drag the view in
// from an old or zero location.
void UCDCameraModifier_Position_Lag::AddedToCamera(APlayerCameraManager* Camera)
{
	Super::AddedToCamera(Camera);
	if (!Camera)
		return;
	TargetLocation = LaggedLocation = Camera->GetCameraLocation();
	LastViewRotation = Camera->GetCameraRotation();
}

// Chases the incoming location with a point that persists between frames. The speed is worked out
// first, then the point moves, then the axis influence and the maximum distance are applied to it.
// The stored point is the full-strength one, so the strength blend made afterwards does not feed
// back into the next frame.
void UCDCameraModifier_Position_Lag::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                           float FOV, FVector& NewViewLocation,
                                                           FRotator& NewViewRotation, float& NewFOV)
{
	TargetLocation = ViewLocation;
	float Speed = InterpSpeedMod;
	// Measures the gap as the axis influence sees it and before this frame's move. The speed curve
	// and the maximum distance check both use this value.
	DistanceToTarget = float((AxisInfluence.BlendVectors(LaggedLocation, TargetLocation) - LaggedLocation).Size());
	if (bUseInterpSpeedCurve)
		Speed *= GetRuntimeFloatCurveValue(InterpSpeedCurve, DistanceToTarget);
	// Turning the view speeds up the chase. A turn of 4 degrees since the last update with a scale
	// of 0.5 adds 2 to the speed; the pawn's velocity can scale that further.
	if (bAddDeltaRotationToInterpSpeed)
	{
		float Scale = DeltaRotationToInterpSpeedScale;
		if (const APawn* Pawn = GetOwnerControlledPawn(); bVelocityInfluencesRotInterpSpeed && IsValid(Pawn))
			Scale *= GetRuntimeFloatCurveValue(
			    DeltaYawVelocityInfluenceCurve,
			    float(DeltaYawVelocityAxisInfluence.BlendVectors(FVector::ZeroVector, Pawn->GetVelocity()).Size()));
		// Rounding can push the dot product of two unit vectors just past 1, where Acos has no
		// answer.
		const double Dot = FMath::Clamp(LastViewRotation.Vector() | ViewRotation.Vector(), -1.0, 1.0);
		Speed += Scale * float(FMath::RadiansToDegrees(FMath::Acos(Dot)));
	}
	// Stored even when the rotation option is off, so switching it on does not see one large turn
	// built up over many frames.
	LastViewRotation = ViewRotation;
	InterpSpeed = Speed;
	// VInterpTo jumps to the target when the speed is not positive. With bZeroValueSnaps off, the
	// move is skipped instead and the point stays where it is.
	if (bZeroValueSnaps || Speed > 0.0f)
		LaggedLocation = FMath::VInterpTo(LaggedLocation, TargetLocation, DeltaTime, Speed);
	// Shrinks the horizontal lag: with a scale of 0.5, a point 40 units behind on X ends up 20
	// behind.
	const double XYScale = AxisInfluence.GetXYScale();
	LaggedLocation.X = TargetLocation.X + (LaggedLocation.X - TargetLocation.X) * XYScale;
	LaggedLocation.Y = TargetLocation.Y + (LaggedLocation.Y - TargetLocation.Y) * XYScale;
	LaggedLocation = AxisInfluence.BlendVectors(TargetLocation, LaggedLocation);
	if (bUseMaxDistance && DistanceToTarget > MaxDistanceBeforeSnap)
	{
		// Keeps the direction of the lag and caps its length: 300 units behind with a maximum of
		// 200 becomes 200 behind on the same line. The length is checked again because this
		// frame's move may already have brought it inside the limit. A maximum near zero means no
		// lag.
		const FVector Offset = LaggedLocation - TargetLocation;
		if (MaxDistanceBeforeSnap < 0.0001f)
			LaggedLocation = TargetLocation;
		else if (Offset.SizeSquared() > double(MaxDistanceBeforeSnap) * MaxDistanceBeforeSnap)
			LaggedLocation = TargetLocation + Offset / Offset.Size() * double(MaxDistanceBeforeSnap);
	}
	NewViewLocation = LaggedLocation;
}

void UCDCameraModifier_Position_Lag::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                  float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(DebugColour);
	FDebugLines Lines(Canvas, YL, YPos);
	Lines.Draw(FString::Printf("Distance to target: %f", DistanceToTarget));
	Lines.Draw(FString::Printf("Lagged Target Interp Speed: %f", InterpSpeed));
	YPos = Lines.End();
	DrawDebugText(Canvas, UFont::GetSmallFont(), Label(this, "Lagged camera position"), LaggedLocation,
	              DebugTextBaseOffset);
}

// ---- offset ----

void UCDCameraModifier_Position_Offset::RegisterReflection(TClassBuilder<UCDCameraModifier_Position_Offset>& B)
{
	B.Property("CameraOffsetPosition", &ThisClass::CameraOffsetPosition, Edit);
}

UCDCameraModifier_Position_Offset::UCDCameraModifier_Position_Offset()
{
	FriendlyName = FText::FromString("Position Offset");
	DebugColour = FColor(255, 255, 0);
}

// Works from the incoming location and rotation and replaces the result, with no memory between
// frames. Both locations are stored at full strength, so the debug label marks where the offset
// leads once the fade is complete.
void UCDCameraModifier_Position_Offset::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation,
                                                              FRotator ViewRotation, float FOV,
                                                              FVector& NewViewLocation, FRotator& NewViewRotation,
                                                              float& NewFOV)
{
	InputLocation = ViewLocation;
	OutputLocation = CameraOffsetPosition.GetOffsetPosition(ViewLocation, ViewRotation);
	NewViewLocation = OutputLocation;
}

void UCDCameraModifier_Position_Offset::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                                     float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(DebugColour);
	DrawDebugText(Canvas, UFont::GetSmallFont(), Label(this, "Camera offset position"), OutputLocation,
	              DebugTextBaseOffset);
}

// ---- velocity offset ----

void UCDCameraModifier_Position_VelocityOffset::RegisterReflection(
    TClassBuilder<UCDCameraModifier_Position_VelocityOffset>& B)
{
	B.Property("VelocityOffsetScale", &ThisClass::VelocityOffsetScale, EditReadOnly);
	B.Property("bUseOffsetCurve", &ThisClass::bUseOffsetCurve, EditReadOnly);
	B.Property("LinearVelocityScale", &ThisClass::LinearVelocityScale, EditReadOnly);
	B.Property("VelocityOffsetCurve", &ThisClass::VelocityOffsetCurve, EditReadOnly);
	B.Property("bUseInterpSpeedCurve", &ThisClass::bUseInterpSpeedCurve, EditReadOnly);
	B.Property("VelocityOffsetInterpSpeedScale", &ThisClass::VelocityOffsetInterpSpeedScale, EditReadOnly);
	B.Property("InterpSpeedCurve", &ThisClass::InterpSpeedCurve, EditReadOnly);
	B.Property("bWorldSpace", &ThisClass::bWorldSpace, EditReadOnly);
}

UCDCameraModifier_Position_VelocityOffset::UCDCameraModifier_Position_VelocityOffset()
{
	FriendlyName = FText::FromString("Velocity-Driven Offset");
	DebugColour = FColor(0, 255, 255);
}

// Shifts the view by an offset that follows the pawn's velocity. The target offset is built from
// the velocity, turned into the pawn's frame unless world space is chosen, eased there, and turned
// back before it is added. Easing in the pawn's frame lets the offset turn with the pawn at once,
// while changes of speed still ease in.
void UCDCameraModifier_Position_VelocityOffset::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation,
                                                                      FRotator ViewRotation, float FOV,
                                                                      FVector& NewViewLocation,
                                                                      FRotator& NewViewRotation, float& NewFOV)
{
	// Kept as the base point for the debug labels, since the location itself is about to move.
	InputLocation = NewViewLocation;
	const APawn* Pawn = GetOwnerControlledPawn();
	if (!IsValid(Pawn))
		return;
	const FVector Velocity = Pawn->GetVelocity();
	// The curve turns speed into offset length and the velocity gives the direction. A pawn at
	// rest has no direction, so GetSafeNormal gives zero and there is no offset, whatever the
	// curve holds at 0.
	if (bUseOffsetCurve)
	{
		const FVector Scaled = Velocity * VelocityOffsetScale;
		const float Length = float(Scaled.Size());
		TargetOffset = Scaled.GetSafeNormal(1e-8) * double(GetRuntimeFloatCurveValue(VelocityOffsetCurve, Length));
	}
	else
		TargetOffset = Velocity * double(LinearVelocityScale);
	// In the linear case, a velocity of 600 on X with LinearVelocityScale 0.1 gives 60 before this
	// scale is applied.
	TargetOffset = TargetOffset * VelocityOffsetScale;
	const USceneComponent* Root = Pawn->GetRootComponent();
	// A zero frame makes the rotations here and in DisplayDebug change nothing, which covers world
	// space and a pawn without a root.
	PawnFrame = bWorldSpace || !Root ? FRotator::ZeroRotator : Root->GetComponentRotation();
	if (!bWorldSpace)
		TargetOffset = PawnFrame.UnrotateVector(TargetOffset);
	float Speed = VelocityOffsetInterpSpeedScale;
	if (bUseInterpSpeedCurve)
		Speed *= GetRuntimeFloatCurveValue(InterpSpeedCurve, float(Velocity.Size()));
	// A speed of zero or less makes VInterpTo jump, so the offset then follows the velocity
	// without easing.
	CurrentOffset = FMath::VInterpTo(CurrentOffset, TargetOffset, DeltaTime, Speed);
	NewViewLocation += bWorldSpace ? CurrentOffset : PawnFrame.RotateVector(CurrentOffset);
}

void UCDCameraModifier_Position_VelocityOffset::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay,
                                                             float& YL, float& YPos)
{
	Super::DisplayDebug(Canvas, DebugDisplay, YL, YPos);
	if (!Canvas)
		return;
	Canvas->SetDrawColor(DebugColour);
	FDebugLines Lines(Canvas, YL, YPos);
	Lines.Draw("Velocity offset target: " + CompactVectorText(TargetOffset));
	// Without a positive speed scale the current offset normally sits on the target, and a second
	// line and label would repeat the first.
	const bool bEased = VelocityOffsetInterpSpeedScale > 0.0f;
	if (bEased)
		Lines.Draw("Lagged velocity offset: " + CompactVectorText(CurrentOffset));
	YPos = Lines.End();
	const UFont* Font = UFont::GetSmallFont();
	// Rotating by PawnFrame is right in both modes, because the frame is zero in world space.
	DrawDebugText(Canvas, Font, Label(this, "Velocity offset"), InputLocation + PawnFrame.RotateVector(CurrentOffset),
	              DebugTextBaseOffset);
	if (!bEased)
		return;
	// This colour stays set for whatever draws next.
	Canvas->SetDrawColor(AdjustColourValue(-100, DebugColour));
	// Drawn darker and 50 pixels higher, so it stays readable when the offset has nearly reached
	// its target.
	DrawDebugText(Canvas, Font, Label(this, "Velocity offset target"),
	              InputLocation + PawnFrame.RotateVector(TargetOffset), DebugTextBaseOffset - FVector2D(0, 50));
}
