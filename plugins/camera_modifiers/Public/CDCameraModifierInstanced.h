// UCDCameraModifierInstanced: the base of every modifier of the module. A concrete modifier computes its result at
// full strength (ModifyCameraUnblended, ProcessViewRotationUnblended); the base blends it with the incoming view by
// a shaped alpha, runs the Blueprint events, fades out while the view target carries a tag, blends out and removes
// itself on request, and draws the shared part of the debug text.
#pragma once

#include "Camera/CameraModifier.h"
#include "Core/GameplayTagContainer.h"
#include "Core/Text.h"
#include "Curves/CurveFloat.h"
#include "Engine/TimerHandle.h"
#include "Math/Color.h"
#include "Math/Vector2D.h"
#include "UObject/WeakObjectPtr.h"

class ACharacter;
class APawn;
class APlayerController;
class UCDCameraData;
class UFont;

enum EDebugLevel : uint8
{
	DL_Light,
	DL_Verbose,
};
DECLARE_ENUM(EDebugLevel, CameraDynamics, {"DL_Light", DL_Light}, {"DL_Verbose", DL_Verbose})

class UCDCameraModifierInstanced : public UCameraModifier
{
	DECLARE_CLASS(UCDCameraModifierInstanced, UCameraModifier)
	static void RegisterReflection(TClassBuilder<UCDCameraModifierInstanced>& B);

	UCDCameraModifierInstanced();
	void PostInitProperties() override;

	// Authored members (reflected, copied into every duplicate).
	FGameplayTagContainer ModifierGameplayTags;
	// Keeps Priority as authored when the manager pushes the asset.
	bool bUseCustomPriority = false;
	EDebugLevel DebugLevel = DL_Light;
	FText FriendlyName;
	bool bUseCustomBlendIn = false;
	bool bUseCustomBlendOut = false;
	EViewTargetBlendFunction DefaultBlendFunction = VTBlend_Linear;
	float DefaultBlendExponent = 2.0f;
	// The blend curves map Alpha (0..1) to the blend strength, so a curve means the same whatever the blend time.
	FRuntimeFloatCurve CustomBlendIn;
	FRuntimeFloatCurve CustomBlendOut;
	bool bBlendOutForViewTargetWithMatchingTag = true;
	FName ViewTargetBlendOutTag = FName("SequencerActor");
	bool bWatchForViewTargetChange = true;
	FColor DebugColour = FColor::White;
	FVector2D DebugTextBaseOffset{100.0, 0.0};

	// Links kept outside reflection, so duplicates start without them.
	TWeakObjectPtr<UCDCameraData> SourceData;
	// On a template: its most recent duplicate.
	TWeakObjectPtr<UCDCameraModifierInstanced> LastInstance;

	// Engine hooks.
	float GetTargetAlpha() override;
	void UpdateAlpha(float DeltaTime) override;
	void AddedToCamera(APlayerCameraManager* Camera) override;
	bool ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV) override;
	bool ProcessViewRotation(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                         FRotator& OutDeltaRot) override;
	void EnableModifier() override;
	void DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL, float& YPos) override;

	// Fades out (pending disable) and leaves the camera when faded: at once for a fade time of 0, else by a timer.
	virtual void BlendOutAndRemove();
	virtual void RemoveFromCameraOwner();

	// A new target strength over BlendTime (negative: the engine's blend times; 0 snaps). While a disable is pending
	// only the function and exponent change.
	void BlendToNewTargetAlpha(float NewTargetAlpha, float BlendTime, EViewTargetBlendFunction BlendFunction,
	                           float BlendExponent);
	void ResetBlendState();
	// The shaped alpha: the blend curves when enabled, else the blend function applied to Alpha.
	float GetCustomBlendAlpha(bool bBlendIn) const;
	bool IsDebugEnabled() const { return bDebugDrawn; }
	bool IsMarkedForRemoval() const { return bMarkedForRemoval; }
	bool IsBlendedOutByViewTarget() const { return bBlendedOutByViewTarget; }
	float GetCustomTargetAlpha() const { return CustomTargetAlpha; }
	float GetCustomBlendTime() const { return CustomBlendTime; }
	float GetSavedAlpha() const { return SavedAlpha; }
	const FViewTargetTransitionParams& GetBlendState() const { return BlendState; }
	FTimerHandle GetRemovalTimer() const { return RemovalTimer; }

	// Bound by name to the manager's view-target event.
	void OnViewTargetChangeStart(AActor* NewViewTarget, FViewTargetTransitionParams TransitionParams);

	// Blueprint events' native bodies (a script subclass overrides them by name).
	void BlueprintAddedToCamera_Implementation(APlayerCameraManager* Camera) {}
	void BlueprintModifyCameraBlended_Implementation(float BlendAlpha, float DeltaTime, FVector ViewLocation,
	                                                 FRotator ViewRotation, float FOV, FVector& NewViewLocation,
	                                                 FRotator& NewViewRotation, float& NewFOV)
	{
	}
	bool BlueprintProcessViewRotationBlended_Implementation(float BlendAlpha, float DeltaTime, FRotator ViewRotation,
	                                                        FRotator DeltaRot, FRotator& OutViewRotation,
	                                                        FRotator& OutDeltaRot)
	{
		return false;
	}

	// Adds ValueOffset to R, G and B, each clamped to 0..255.
	static FColor AdjustColourValue(int32 ValueOffset, const FColor& InColour);
	static float GetRuntimeFloatCurveValue(const FRuntimeFloatCurve& Curve, float InTime);
	// "V(0)" when every component is within 0.0001 of 0, else "V(X=..., Y=..., Z=...)" with the components above
	// 1e-8 in magnitude; rotators likewise ("R(0)", "P=", "Y=", "R=") on axes normalised to (-180, 180].
	static FString CompactVectorText(const FVector& V);
	static FString CompactRotatorText(const FRotator& R);
	// A label at a world point: projected, then offset (a negative X offset ends the text there), raised by half
	// the font's height; drawn with a shadow in the canvas's colour.
	static void DrawDebugText(UCanvas* Canvas, const UFont* Font, const FString& Text, const FVector& WorldLocation,
	                          const FVector2D& ScreenOffset, float Scale = 1.0f);

	APlayerController* GetOwnerController() const;
	APawn* GetOwnerControlledPawn() const;
	ACharacter* GetOwnerControlledCharacter() const;
	bool ShouldDrawDebug() const { return bDebugDrawn; }

protected:
	void ModifyCamera(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV, FVector& NewViewLocation,
	                  FRotator& NewViewRotation, float& NewFOV) override;
	// The full-strength result; the outputs arrive equal to the inputs.
	virtual void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                                   FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV)
	{
	}
	virtual bool ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                                          FRotator& OutDeltaRot)
	{
		return false;
	}

	// Debug layout shared by the modifiers: lines of height YL, the first at index ceil(YPos / YL).
	struct FDebugLines
	{
		FDebugLines(UCanvas* InCanvas, float InYL, float YPos);
		// At X = Indent * YL, Y = index * YL, in the small font at scale 1.
		void Draw(const FString& Text, int32 Indent = 2);
		// YPos past the last line.
		float End() const { return float(Index) * YL; }
		UCanvas* Canvas;
		float YL;
		int32 Index;
	};
	bool IsCosmeticWorld() const;
	void ResetBlendFunction();

	float CustomTargetAlpha = -1.0f;
	float CustomBlendTime = -1.0f;
	bool bDebugDrawn = false;
	FViewTargetTransitionParams BlendState;
	bool bMarkedForRemoval = false;
	FTimerHandle RemovalTimer;
	float SavedAlpha = -1.0f;
	bool bBlendedOutByViewTarget = false;
};
