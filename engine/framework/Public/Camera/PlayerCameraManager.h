// APlayerCameraManager: a player controller's camera. Every frame, after the tick groups, it computes the view
// from its view target (blending toward a pending one), runs its modifiers on it and keeps the result; the
// controller's rotation step goes through ProcessViewRotation first.
#pragma once

#include "Camera/CameraTypes.h"
#include "GameFramework/Actor.h"

class APlayerController;
class UCameraModifier;
class UCanvas;
struct FDebugDisplayInfo;

class APlayerCameraManager : public AActor
{
	DECLARE_CLASS(APlayerCameraManager, AActor)
	static void RegisterReflection(TClassBuilder<APlayerCameraManager>& B);

	APlayerCameraManager();

	APlayerController* PCOwner = nullptr;
	APlayerController* GetOwningPlayerController() const { return PCOwner; }

	float DefaultFOV = 90.0f;
	float ViewPitchMin = -89.9f;
	float ViewPitchMax = 89.9f;
	float ViewYawMin = 0.0f;
	float ViewYawMax = 359.999f;
	float ViewRollMin = -89.9f;
	float ViewRollMax = 89.9f;

	// The live modifiers in run order; entries may be empty. The list keeps its modifiers alive.
	TArray<UCameraModifier*> ModifierList;
	// Inserts before the first listed modifier whose priority is at least the new one's, so the newest comes first
	// among equals. Refuses a modifier already listed, and an exclusive one whose priority is taken. On success
	// calls the modifier's AddedToCamera.
	virtual bool AddCameraModifierToList(UCameraModifier* NewModifier);
	// A new modifier of Class (outer: this manager), added to the list; null when refused.
	UCameraModifier* AddNewCameraModifier(UClass* ModifierClass);
	virtual bool RemoveCameraModifier(UCameraModifier* ModifierToRemove);

	// Sets the owner, makes the controller the view target (through the virtual SetViewTarget) and computes a first
	// view with no time passed, so the cached view is the target's before the first frame.
	virtual void InitializeFor(APlayerController* PC);
	// A null target means the owning controller. With a blend time the new target is pending and the view blends
	// toward it; it becomes the view target when the blend ends.
	virtual void SetViewTarget(AActor* NewViewTarget,
	                           FViewTargetTransitionParams TransitionParams = FViewTargetTransitionParams());
	AActor* GetViewTarget() const { return PendingViewTarget.Target ? PendingViewTarget.Target : ViewTarget.Target; }
	const FTViewTarget& GetCurrentViewTarget() const { return ViewTarget; }
	const FTViewTarget& GetPendingViewTarget() const { return PendingViewTarget; }
	float GetBlendTimeToGo() const { return BlendTimeToGo; }

	// The modifiers' rotation hooks in list order (the first true ends the walk), then the delta is added and
	// zeroed, then the limiters (or, when the XR system allows head tracking, no limits).
	virtual void ProcessViewRotation(float DeltaTime, FRotator& OutViewRotation, FRotator& OutDeltaRot);
	// Clamp on the circle, then store the axis in [0, 360).
	virtual void LimitViewPitch(FRotator& ViewRotation, float InViewPitchMin, float InViewPitchMax);
	virtual void LimitViewYaw(FRotator& ViewRotation, float InViewYawMin, float InViewYawMax);
	virtual void LimitViewRoll(FRotator& ViewRotation, float InViewRollMin, float InViewRollMax);

	// The frame's view update.
	virtual void UpdateCamera(float DeltaTime);

	// The last completed view.
	FVector GetCameraLocation() const { return CameraCachePOV.Location; }
	FRotator GetCameraRotation() const { return CameraCachePOV.Rotation; }
	float GetFOVAngle() const { return CameraCachePOV.FOV; }
	const FMinimalViewInfo& GetCameraCacheView() const { return CameraCachePOV; }

	// With the "camera" display on: every listed modifier whose bDebug is set draws its lines, in list order. The
	// canvas projects through the cached view.
	virtual void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos);

	// The view of one target: a pawn's eyes (raised by its eye height) looking along its control rotation, a
	// controller's pawn (else the controller with its control rotation), any other actor's location and rotation.
	FMinimalViewInfo CalcViewTargetPOV(const AActor* Target) const;

protected:
	FTViewTarget ViewTarget;
	FTViewTarget PendingViewTarget;
	FViewTargetTransitionParams BlendParams;
	float BlendTimeToGo = 0.0f;
	// The outgoing view at the start of a locked blend.
	FMinimalViewInfo LockedOutgoingPOV;
	FMinimalViewInfo CameraCachePOV;
};
