/*
 * Computes a player's view each frame and caches it in CameraCachePOV. SetViewTarget either snaps
 * to an actor or starts a timed blend, with ViewTarget as the outgoing side and PendingViewTarget
 * as the incoming one. UpdateCamera recomputes the poses, mixes them, passes the result through
 * the modifiers in list order and stores it. ProcessViewRotation separately applies look input and
 * its limits. A frame hook registered at start-up calls UpdateCamera for local players.
 */
#include "Camera/PlayerCameraManager.h"

#include "Camera/CameraModifier.h"
#include "Camera/XRTrackingSystem.h"
#include "Engine/Canvas.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"

#include <cmath>

IMPLEMENT_CLASS(APlayerCameraManager, Engine)
IMPLEMENT_STRUCT(FMinimalViewInfo, Engine)
IMPLEMENT_STRUCT(FViewTargetTransitionParams, Engine)
IMPLEMENT_STRUCT(FTViewTarget, Engine)
IMPLEMENT_STRUCT(FPostProcessSettings, Engine)

void RegisterStructMembers(TStructBuilder<FMinimalViewInfo>& B)
{
	B.Property("Location", &FMinimalViewInfo::Location);
	B.Property("Rotation", &FMinimalViewInfo::Rotation);
	B.Property("FOV", &FMinimalViewInfo::FOV);
}

void RegisterStructMembers(TStructBuilder<FViewTargetTransitionParams>& B)
{
	B.Property("BlendTime", &FViewTargetTransitionParams::BlendTime, CPF_Edit | CPF_BlueprintVisible);
	B.Property("BlendFunction", &FViewTargetTransitionParams::BlendFunction, CPF_Edit | CPF_BlueprintVisible);
	B.Property("BlendExp", &FViewTargetTransitionParams::BlendExp, CPF_Edit | CPF_BlueprintVisible);
	B.Property("bLockOutgoing", &FViewTargetTransitionParams::bLockOutgoing, CPF_Edit | CPF_BlueprintVisible);
}

void RegisterStructMembers(TStructBuilder<FTViewTarget>& B)
{
	B.Property("Target", &FTViewTarget::Target);
	B.Property("POV", &FTViewTarget::POV);
}

// Registered without members, so reflection knows the type but none of its fields.
void RegisterStructMembers(TStructBuilder<FPostProcessSettings>& B) {}

// Turns the elapsed share of a blend into a weight, clamping the share to 0..1 first. An unknown
// blend function gives 1, which is the full weight of the new target.
float FViewTargetTransitionParams::GetBlendAlpha(float TimePct) const
{
	const float T = FMath::Clamp(TimePct, 0.0f, 1.0f);
	switch (BlendFunction)
	{
	case VTBlend_Linear:
		return T;
	case VTBlend_Cubic:
		return T * T * (3.0f - 2.0f * T);
	case VTBlend_EaseIn:
		return std::pow(T, BlendExp);
	case VTBlend_EaseOut:
		return 1.0f - std::pow(1.0f - T, BlendExp);
	case VTBlend_EaseInOut:
		// Two mirrored halves that meet at 0.5. With BlendExp 2, a T of 0.25 gives 0.5 * 0.25 =
		// 0.125 and a T of 0.75 gives 1 - 0.125 = 0.875.
		return T < 0.5f ? 0.5f * std::pow(2.0f * T, BlendExp) : 1.0f - 0.5f * std::pow(2.0f - 2.0f * T, BlendExp);
	default:
		return 1.0f;
	}
}

void APlayerCameraManager::RegisterReflection(TClassBuilder<APlayerCameraManager>& B)
{
	B.Property("PCOwner", &APlayerCameraManager::PCOwner, CPF_Transient);
	B.Property("DefaultFOV", &APlayerCameraManager::DefaultFOV, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewPitchMin", &APlayerCameraManager::ViewPitchMin, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewPitchMax", &APlayerCameraManager::ViewPitchMax, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewYawMin", &APlayerCameraManager::ViewYawMin, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewYawMax", &APlayerCameraManager::ViewYawMax, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewRollMin", &APlayerCameraManager::ViewRollMin, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ViewRollMax", &APlayerCameraManager::ViewRollMax, CPF_Edit | CPF_BlueprintVisible);
	B.Property("ModifierList", &APlayerCameraManager::ModifierList, CPF_Transient);
	B.Property("ViewTarget", &APlayerCameraManager::ViewTarget, CPF_Transient);
	B.Property("PendingViewTarget", &APlayerCameraManager::PendingViewTarget, CPF_Transient);
	B.Function("GetCameraLocation", &APlayerCameraManager::GetCameraLocation);
	B.Function("GetCameraRotation", &APlayerCameraManager::GetCameraRotation);
	B.Function("GetFOVAngle", &APlayerCameraManager::GetFOVAngle);
	B.Function("GetOwningPlayerController", &APlayerCameraManager::GetOwningPlayerController);
	B.Function("RemoveCameraModifier", &APlayerCameraManager::RemoveCameraModifier, FUNC_BlueprintCallable,
	           {"ModifierToRemove"});
}

APlayerCameraManager::APlayerCameraManager()
{
	// Gives the cache a usable field of view before the first update.
	CameraCachePOV.FOV = DefaultFOV;
}

// Keeps the list in ascending priority, which is also the order in which modifiers run. Null,
// invalid and already listed modifiers are refused, as is an exclusive newcomer whose priority is
// already present.
bool APlayerCameraManager::AddCameraModifierToList(UCameraModifier* NewModifier)
{
	if (!IsValid(NewModifier) || ModifierList.Contains(NewModifier))
		return false;
	if (NewModifier->bExclusive)
		for (const UCameraModifier* Listed : ModifierList)
			if (Listed && Listed->Priority == NewModifier->Priority)
				return false;
	// Stops at the first entry of equal or higher priority, so a newcomer goes ahead of its
	// equals: adding 5 to 1, 5, 9 puts it at index 1. Null entries are passed over.
	int32 Index = 0;
	while (Index < ModifierList.Num() &&
	       !(ModifierList[Index] && ModifierList[Index]->Priority >= NewModifier->Priority))
		++Index;
	ModifierList.Insert(NewModifier, Index);
	NewModifier->AddedToCamera(this);
	return true;
}

// Returns null for a class that is not a modifier, and also when the list refuses the new object.
UCameraModifier* APlayerCameraManager::AddNewCameraModifier(UClass* ModifierClass)
{
	if (!ModifierClass || !ModifierClass->IsChildOf(UCameraModifier::StaticClass()))
		return nullptr;
	UCameraModifier* Modifier = Cast<UCameraModifier>(NewObject<UObject>(this, ModifierClass));
	return AddCameraModifierToList(Modifier) ? Modifier : nullptr;
}

bool APlayerCameraManager::RemoveCameraModifier(UCameraModifier* ModifierToRemove)
{
	if (!ModifierToRemove)
		return false;
	const int32 Index = ModifierList.Find(ModifierToRemove);
	if (Index == INDEX_NONE)
		return false;
	ModifierList.RemoveAt(Index);
	return true;
}

void APlayerCameraManager::InitializeFor(APlayerController* PC)
{
	// The owner must be set first, since SetViewTarget falls back to it when given null.
	PCOwner = PC;
	CameraCachePOV.FOV = DefaultFOV;
	SetViewTarget(PC);
	// A zero-length update fills the cache, so the view can be read before the first frame.
	UpdateCamera(0.0f);
}

void APlayerCameraManager::SetViewTarget(AActor* NewViewTarget, FViewTargetTransitionParams TransitionParams)
{
	if (!NewViewTarget)
		NewViewTarget = PCOwner;
	// Without a blend time the switch is immediate and drops any blend in progress.
	if (TransitionParams.BlendTime <= 0.0f)
	{
		ViewTarget.Target = NewViewTarget;
		ViewTarget.POV = CalcViewTargetPOV(NewViewTarget);
		PendingViewTarget = FTViewTarget();
		BlendTimeToGo = 0.0f;
		return;
	}
	if (NewViewTarget == GetViewTarget())
		return;
	// A blend that was running is cut short: its target becomes the outgoing one.
	if (PendingViewTarget.Target)
		ViewTarget = PendingViewTarget;
	// Freezes the view last computed, modifiers included. With bLockOutgoing the blend starts from
	// this view instead of following the old target.
	LockedOutgoingPOV = CameraCachePOV;
	PendingViewTarget.Target = NewViewTarget;
	PendingViewTarget.POV = CalcViewTargetPOV(NewViewTarget);
	BlendParams = TransitionParams;
	BlendTimeToGo = TransitionParams.BlendTime;
}

// Picks the pose by kind of target. A controller stands for its pawn, or for itself if it has
// none; a pawn is seen from eye height; other actors use their own transform. The field of view is
// DefaultFOV in every case, and an invalid target gives a default pose.
FMinimalViewInfo APlayerCameraManager::CalcViewTargetPOV(const AActor* Target) const
{
	FMinimalViewInfo POV;
	POV.FOV = DefaultFOV;
	if (!IsValid(Target))
		return POV;
	const APawn* Pawn = Cast<APawn>(Target);
	if (const AController* Controller = Cast<AController>(Target))
	{
		Pawn = Controller->GetPawn();
		if (!IsValid(Pawn))
		{
			POV.Location = Controller->GetActorLocation();
			POV.Rotation = Controller->GetControlRotation();
			return POV;
		}
	}
	if (Pawn)
	{
		POV.Location = Pawn->GetActorLocation() + FVector(0, 0, Pawn->BaseEyeHeight);
		// A pawn without a controller has no control rotation to follow, so its own rotation is
		// used.
		POV.Rotation = Pawn->GetController() ? Pawn->GetControlRotation() : Pawn->GetActorRotation();
		return POV;
	}
	POV.Location = Target->GetActorLocation();
	POV.Rotation = Target->GetActorRotation();
	return POV;
}

// Lets the enabled modifiers adjust the rotation and its delta in list order until one returns
// true, then adds the delta and applies the limits.
void APlayerCameraManager::ProcessViewRotation(float DeltaTime, FRotator& OutViewRotation, FRotator& OutDeltaRot)
{
	for (int32 Index = 0; Index < ModifierList.Num(); ++Index)
	{
		UCameraModifier* Modifier = ModifierList[Index];
		if (Modifier && !Modifier->IsDisabled() &&
		    Modifier->ProcessViewRotation(ViewTarget.Target, DeltaTime, OutViewRotation, OutDeltaRot))
			break;
	}
	OutViewRotation += OutDeltaRot;
	// Cleared because it is now part of the view rotation; a caller that added it again would turn
	// twice as far.
	OutDeltaRot = FRotator::ZeroRotator;
	IXRTrackingSystem* XR = IXRTrackingSystem::Get();
	UWorld* World = GetWorld();
	// With head tracking the limits are skipped and the angles are only normalized, so the view
	// can follow the head past them. The world is asked about when there is one, otherwise the
	// global setting counts.
	if (XR && (World ? XR->IsHeadTrackingAllowedForWorld(*World) : XR->IsHeadTrackingAllowed()))
	{
		OutViewRotation.Normalize();
		return;
	}
	LimitViewPitch(OutViewRotation, ViewPitchMin, ViewPitchMax);
	LimitViewYaw(OutViewRotation, ViewYawMin, ViewYawMax);
	LimitViewRoll(OutViewRotation, ViewRollMin, ViewRollMax);
}

void APlayerCameraManager::LimitViewPitch(FRotator& ViewRotation, float InViewPitchMin, float InViewPitchMax)
{
	// The result is stored in the 0 to 360 range. With limits of -90 and 90, a pitch of -100 is
	// clamped to -90 and stored as 270, so readers that need signed angles must normalize it. Yaw
	// and roll work the same way.
	ViewRotation.Pitch = FRotator::ClampAxis(FMath::ClampAngle(ViewRotation.Pitch, InViewPitchMin, InViewPitchMax));
}

void APlayerCameraManager::LimitViewYaw(FRotator& ViewRotation, float InViewYawMin, float InViewYawMax)
{
	ViewRotation.Yaw = FRotator::ClampAxis(FMath::ClampAngle(ViewRotation.Yaw, InViewYawMin, InViewYawMax));
}

void APlayerCameraManager::LimitViewRoll(FRotator& ViewRotation, float InViewRollMin, float InViewRollMax)
{
	ViewRotation.Roll = FRotator::ClampAxis(FMath::ClampAngle(ViewRotation.Roll, InViewRollMin, InViewRollMax));
}

void APlayerCameraManager::UpdateCamera(float DeltaTime)
{
	FMinimalViewInfo POV;
	if (PendingViewTarget.Target)
	{
		BlendTimeToGo -= DeltaTime;
		// Recomputed each frame so that the blend follows a moving target.
		PendingViewTarget.POV = CalcViewTargetPOV(PendingViewTarget.Target);
		// Whole frames of float time end the blend on their last frame despite rounding.
		if (BlendTimeToGo <= 1e-6f)
		{
			// The incoming target becomes the current one, and clearing the pending slot sends the
			// next update down the plain path.
			ViewTarget = PendingViewTarget;
			PendingViewTarget = FTViewTarget();
			BlendTimeToGo = 0.0f;
			POV = ViewTarget.POV;
		}
		else
		{
			const FMinimalViewInfo From =
			    BlendParams.bLockOutgoing ? LockedOutgoingPOV : CalcViewTargetPOV(ViewTarget.Target);
			const FMinimalViewInfo& To = PendingViewTarget.POV;
			// Elapsed share of the blend: with BlendTime 2 and 0.5 s to go it is 1 - 0.25 = 0.75,
			// which the blend function then shapes.
			const float Weight =
			    BlendParams.GetBlendAlpha(BlendParams.BlendTime > 0 ? 1.0f - BlendTimeToGo / BlendParams.BlendTime : 1);
			ViewTarget.POV = From;
			POV.Location = FMath::Lerp(From.Location, To.Location, double(Weight));
			// Normalizing the difference turns the short way round. From yaw 350 to 10 the
			// difference of -340 becomes 20, so half weight gives 360 and not 180.
			POV.Rotation = From.Rotation + (To.Rotation - From.Rotation).GetNormalized() * double(Weight);
			POV.FOV = From.FOV + (To.FOV - From.FOV) * Weight;
		}
	}
	else
	{
		ViewTarget.POV = CalcViewTargetPOV(ViewTarget.Target);
		POV = ViewTarget.POV;
	}
	// By index: a modifier may add or remove others while it runs.
	for (int32 Index = 0; Index < ModifierList.Num(); ++Index)
	{
		UCameraModifier* Modifier = ModifierList[Index];
		if (Modifier && !Modifier->IsDisabled() && Modifier->ModifyCamera(DeltaTime, POV))
			break;
	}
	// Stored after the modifiers have run, so readers of the cache get the finished view.
	CameraCachePOV = POV;
}

void APlayerCameraManager::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos)
{
	static const FName CameraDisplay("camera");
	if (!Canvas || !DebugDisplay.IsDisplayOn(CameraDisplay))
		return;
	// The canvas needs the current view before the modifiers draw, since Project works from
	// SceneView.
	Canvas->SceneView = CameraCachePOV;
	for (int32 Index = 0; Index < ModifierList.Num(); ++Index)
		if (UCameraModifier* Modifier = ModifierList[Index]; Modifier && Modifier->bDebug)
			Modifier->DisplayDebug(Canvas, DebugDisplay, YL, YPos);
}

namespace
{
// The frame's camera slot: every local player controller's manager, in controller creation order.
void UpdatePlayerCameras(UWorld& World, float DeltaSeconds)
{
	for (APlayerController* PC : World.GetPlayerControllers())
		if (PC->IsLocalController() && IsValid(PC->PlayerCameraManager))
			PC->PlayerCameraManager->UpdateCamera(DeltaSeconds);
}

// Exists for its side effect: initializing it adds the camera hook during static initialization,
// without an explicit set-up call.
const bool bRegistered = []
{
	UWorld::GetDefaultFrameHooks().UpdateCameras.Add(&UpdatePlayerCameras);
	return true;
}();
} // namespace
