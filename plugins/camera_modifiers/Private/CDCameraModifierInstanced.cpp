/*
 * Mixes a camera modifier's effect into the view at a strength that ramps over time. UpdateAlpha
 * moves a linear Alpha toward the current target, GetCustomBlendAlpha shapes it with a curve or
 * blend function, and the camera and rotation hooks blend subclass and script results with the
 * incoming view by that strength. Direct requests and view target changes steer the ramp through
 * the same two fields, a custom target and a custom time, where a negative value means unset.
 * Removal is a fade to zero followed by a timer, so the fade time must not change while the
 * modifier is being disabled.
 */
#include "CDCameraModifierInstanced.h"

#include "CDCameraData.h"
#include "CDPlayerCameraManager.h"
#include "Camera/ScriptEvents.h"
#include "CameraDynamicsFunctionLibrary.h"
#include "Engine/Canvas.h"
#include "Engine/World.h"
#include "GameFramework/Character.h"
#include "GameFramework/PlayerController.h"
#include "TimerManager.h"
#include "UObject/FunctionCall.h"

#include <cmath>

IMPLEMENT_CLASS(UCDCameraModifierInstanced, CameraDynamics)

void UCDCameraModifierInstanced::RegisterReflection(TClassBuilder<UCDCameraModifierInstanced>& B)
{
	constexpr EPropertyFlags Edit = CPF_Edit | CPF_BlueprintVisible;
	constexpr EPropertyFlags EditReadOnly = CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly;
	B.Property("ModifierGameplayTags", &ThisClass::ModifierGameplayTags, CPF_Edit);
	B.Property("bUseCustomPriority", &ThisClass::bUseCustomPriority, EditReadOnly);
	B.Property("DebugLevel", &ThisClass::DebugLevel, EditReadOnly);
	B.Property("FriendlyName", &ThisClass::FriendlyName, Edit);
	B.Property("bUseCustomBlendIn", &ThisClass::bUseCustomBlendIn, Edit);
	B.Property("bUseCustomBlendOut", &ThisClass::bUseCustomBlendOut, Edit);
	B.Property("DefaultBlendFunction", &ThisClass::DefaultBlendFunction, Edit);
	B.Property("DefaultBlendExponent", &ThisClass::DefaultBlendExponent, Edit);
	B.Property("CustomBlendIn", &ThisClass::CustomBlendIn, Edit);
	B.Property("CustomBlendOut", &ThisClass::CustomBlendOut, Edit);
	B.Property("bBlendOutForViewTargetWithMatchingTag", &ThisClass::bBlendOutForViewTargetWithMatchingTag, Edit);
	B.Property("ViewTargetBlendOutTag", &ThisClass::ViewTargetBlendOutTag, Edit);
	B.Property("bWatchForViewTargetChange", &ThisClass::bWatchForViewTargetChange, EditReadOnly);
	B.Property("DebugColour", &ThisClass::DebugColour, EditReadOnly);
	B.Property("DebugTextBaseOffset", &ThisClass::DebugTextBaseOffset, EditReadOnly);

	B.Function("BlendToNewTargetAlpha", &ThisClass::BlendToNewTargetAlpha, FUNC_BlueprintCallable,
	           {"NewTargetAlpha", "BlendTime", "BlendFunction", "BlendExponent"});
	B.Function("ResetBlendState", &ThisClass::ResetBlendState);
	B.Function("GetCustomBlendAlpha", &ThisClass::GetCustomBlendAlpha, FUNC_BlueprintCallable | FUNC_Const,
	           {"bBlendIn"});
	B.Function("IsDebugEnabled", &ThisClass::IsDebugEnabled, FUNC_BlueprintCallable | FUNC_Const);
	B.Function("ShouldDrawDebug", &ThisClass::ShouldDrawDebug, FUNC_BlueprintCallable | FUNC_Const);
	B.Function("GetOwnerController", &ThisClass::GetOwnerController, FUNC_BlueprintCallable | FUNC_Const);
	B.Function("GetOwnerControlledPawn", &ThisClass::GetOwnerControlledPawn, FUNC_BlueprintCallable | FUNC_Const);
	B.Function("GetOwnerControlledCharacter", &ThisClass::GetOwnerControlledCharacter,
	           FUNC_BlueprintCallable | FUNC_Const);
	B.Function("AdjustColourValue", &ThisClass::AdjustColourValue, FUNC_BlueprintCallable | FUNC_Static,
	           {"ValueOffset", "InColour"});
	B.Function("GetRuntimeFloatCurveValue", &ThisClass::GetRuntimeFloatCurveValue, FUNC_BlueprintCallable | FUNC_Static,
	           {"Curve", "InTime"});
	B.Function("AddedToCamera", &ThisClass::AddedToCamera, FUNC_None, {"Camera"});
	// Registered because dynamic delegates bind by function name, and AddedToCamera binds this one
	// to the manager's broadcast.
	B.Function("OnViewTargetChangeStart", &ThisClass::OnViewTargetChangeStart, FUNC_None,
	           {"NewViewTarget", "TransitionParams"});
	// The three event names must match the FName constants in AddedToCamera, ModifyCamera and
	// ProcessViewRotation, which find script overrides by name.
	B.NativeEvent("BlueprintAddedToCamera", &ThisClass::BlueprintAddedToCamera_Implementation, {"Camera"},
	              FUNC_BlueprintCosmetic);
	B.NativeEvent("BlueprintModifyCameraBlended", &ThisClass::BlueprintModifyCameraBlended_Implementation,
	              {"BlendAlpha", "DeltaTime", "ViewLocation", "ViewRotation", "FOV", "NewViewLocation",
	               "NewViewRotation", "NewFOV"},
	              FUNC_BlueprintCosmetic);
	B.NativeEvent("BlueprintProcessViewRotationBlended", &ThisClass::BlueprintProcessViewRotationBlended_Implementation,
	              {"BlendAlpha", "DeltaTime", "ViewRotation", "DeltaRot", "OutViewRotation", "OutDeltaRot"},
	              FUNC_BlueprintCosmetic);
}

UCDCameraModifierInstanced::UCDCameraModifierInstanced()
{
	AlphaInTime = 1.0f;
	AlphaOutTime = 1.0f;
	bDebug = true;
}

// Subclass constructors, which may set a FriendlyName of their own, have run by now, so the object
// name fills in just where none was given.
void UCDCameraModifierInstanced::PostInitProperties()
{
	Super::PostInitProperties();
	if (FriendlyName.IsEmpty())
		FriendlyName = FText::FromString(GetName());
}

// A pending disable outranks a custom target, which therefore cannot hold up a modifier on its way
// out. A custom target of 0 counts as set.
float UCDCameraModifierInstanced::GetTargetAlpha()
{
	if (bPendingDisable)
		return 0.0f;
	return CustomTargetAlpha >= 0.0f ? CustomTargetAlpha : 1.0f;
}

// Time is the length of a full 0 to 1 ramp, not of the current move. With Time 0.5 and DeltaTime
// 0.1 the step is 0.2, so 0.3 becomes 0.5; a move from 1 to 0.4 with Time 2 takes 1.2 seconds.
void UCDCameraModifierInstanced::UpdateAlpha(float DeltaTime)
{
	const float Target = GetTargetAlpha();
	// A custom time of 0 is valid and means a jump. Without one, the out time serves a target of
	// zero and the in time every other target.
	const float Time = CustomBlendTime >= 0.0f ? CustomBlendTime : (Target != 0.0f ? AlphaInTime : AlphaOutTime);
	if (Time <= 0.0f)
		Alpha = Target;
	else if (Alpha > Target)
		Alpha = FMath::Max(Alpha - DeltaTime / Time, Target);
	else
		Alpha = FMath::Min(Alpha + DeltaTime / Time, Target);
	// Other methods compare the strength with exactly 0 and 1, so a tiny remainder must not be
	// left over.
	if (FMath::Abs(Alpha - Target) <= AlphaArrivalTolerance)
		Alpha = Target;
}

// Alpha stays linear and is shaped on each read, so changing the curve in mid-fade alters the
// strength at once but not the time left.
float UCDCameraModifierInstanced::GetCustomBlendAlpha(bool bBlendIn) const
{
	const float A = Alpha;
	if (A == 0.0f || A == 1.0f)
		return A;
	if (bBlendIn && bUseCustomBlendIn)
		return UCameraDynamicsFunctionLibrary::EvaluateRuntimeFloatCurve(CustomBlendIn, A);
	if (bUseCustomBlendOut)
		return UCameraDynamicsFunctionLibrary::EvaluateRuntimeFloatCurve(CustomBlendOut, A);
	const float E = BlendState.BlendExp;
	switch (BlendState.BlendFunction)
	{
	case VTBlend_Linear:
		return A;
	case VTBlend_Cubic:
		return 3.0f * A * A - 2.0f * A * A * A;
	case VTBlend_EaseIn:
		return std::pow(A, E);
	// An exponent of 2 turns 0.25 into 0.5. Near zero the exponent is ignored, since 1 / E would
	// blow up.
	case VTBlend_EaseOut:
		return FMath::Abs(E) > 1e-8f ? std::pow(A, 1.0f / E) : A;
	// Two mirrored halves that meet at 0.5: an exponent of 2 gives 0.125 at 0.25 and 0.875 at
	// 0.75.
	case VTBlend_EaseInOut:
		return A < 0.5f ? 0.5f * std::pow(2.0f * A, E) : 0.5f * (2.0f - std::pow(2.0f - 2.0f * A, E));
	// Other blend functions hold full strength until Alpha reaches 0, then drop.
	default:
		return 1.0f;
	}
}

// Keeps script events off dedicated servers. With no world to ask, the answer is true and they
// still run.
bool UCDCameraModifierInstanced::IsCosmeticWorld() const
{
	const UWorld* World = CameraOwner ? CameraOwner->GetWorld() : GetWorld();
	return !(World && World->IsDedicatedServer());
}

// The subclass and then the script write full-strength results, and the blend toward the incoming
// view comes last. At zero strength neither runs and the New values stay as they came in.
void UCDCameraModifierInstanced::ModifyCamera(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
                                              FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV)
{
	const float A = GetCustomBlendAlpha(!bPendingDisable);
	if (A == 0.0f)
		return;
	ModifyCameraUnblended(DeltaTime, ViewLocation, ViewRotation, FOV, NewViewLocation, NewViewRotation, NewFOV);
	static const FName BlendedEvent("BlueprintModifyCameraBlended");
	if (IsCosmeticWorld() && IsEventOverriddenByScript(this, BlendedEvent))
	{
		// The event starts from the subclass result and writes back into the same variables, so
		// its inputs are copies.
		const FVector Location = NewViewLocation;
		const FRotator Rotation = NewViewRotation;
		CallFunctionByName(this, BlendedEvent, A, DeltaTime, Location, Rotation, FOV, NewViewLocation, NewViewRotation,
		                   NewFOV);
	}
	if (A == 1.0f)
		return;
	NewViewLocation = ViewLocation + (NewViewLocation - ViewLocation) * double(A);
	// Slerp takes the short way round: halfway from yaw 350 to yaw 10 is 0, where averaging the
	// angles would give 180.
	NewViewRotation =
	    FQuat::Slerp(ViewRotation.Quaternion(), NewViewRotation.Quaternion(), A).GetNormalized(1e-8).Rotator();
	NewFOV = FOV + (NewFOV - FOV) * A;
}

// The false return lets later modifiers act on the view. Clearing bDebugDrawn here makes it mean
// that DisplayDebug has run since the last camera update.
bool UCDCameraModifierInstanced::ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV)
{
	Super::ModifyCamera(DeltaTime, InOutPOV);
	bDebugDrawn = false;
	return false;
}

bool UCDCameraModifierInstanced::ProcessViewRotation(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
                                                     FRotator& OutDeltaRot)
{
	const float A = GetCustomBlendAlpha(!bPendingDisable);
	if (A == 0.0f)
		return false;
	FRotator Rotation = OutViewRotation, Delta = OutDeltaRot;
	const bool bNative = ProcessViewRotationUnblended(ViewTarget, DeltaTime, Rotation, Delta);
	bool bScript = false;
	static const FName BlendedEvent("BlueprintProcessViewRotationBlended");
	if (IsCosmeticWorld() && IsEventOverriddenByScript(this, BlendedEvent))
	{
		const FRotator InRotation = Rotation, InDelta = Delta;
		bScript = CallFunctionByName<bool>(this, BlendedEvent, A, DeltaTime, InRotation, InDelta, Rotation, Delta);
	}
	// An unchanged result reports false even if a hook returned true, so it does not end the
	// manager's loop for later modifiers.
	if (Rotation == OutViewRotation && Delta == OutDeltaRot)
		return false;
	if (A == 1.0f)
	{
		OutViewRotation = Rotation;
		OutDeltaRot = Delta;
	}
	else
	{
		OutViewRotation =
		    FQuat::Slerp(OutViewRotation.Quaternion(), Rotation.Quaternion(), A).GetNormalized(1e-8).Rotator();
		OutDeltaRot = FQuat::Slerp(OutDeltaRot.Quaternion(), Delta.Quaternion(), A).GetNormalized(1e-8).Rotator();
	}
	return bNative || bScript;
}

// Replaces the whole struct, so settings copied from a view target transition do not linger. The
// custom target and time are left alone.
void UCDCameraModifierInstanced::ResetBlendFunction()
{
	BlendState = FViewTargetTransitionParams();
	BlendState.BlendFunction = DefaultBlendFunction;
	BlendState.BlendExp = DefaultBlendExponent;
}

void UCDCameraModifierInstanced::AddedToCamera(APlayerCameraManager* Camera)
{
	Super::AddedToCamera(Camera);
	static const FName AddedEvent("BlueprintAddedToCamera");
	if (IsCosmeticWorld() && IsEventOverriddenByScript(this, AddedEvent))
		CallFunctionByName(this, AddedEvent, Camera);
	ResetBlendFunction();
	// Blending out by view target tag depends on this manager class, which sends the broadcast.
	// The unique add keeps a repeated call from binding twice.
	if (ACDPlayerCameraManager* Manager = Cast<ACDPlayerCameraManager>(Camera))
		Manager->OnViewTargetChangeStart.AddUniqueDynamic(this, &ThisClass::OnViewTargetChangeStart);
	EnableModifier();
}

void UCDCameraModifierInstanced::EnableModifier()
{
	Super::EnableModifier();
	bMarkedForRemoval = false;
}

void UCDCameraModifierInstanced::BlendToNewTargetAlpha(float NewTargetAlpha, float BlendTime,
                                                       EViewTargetBlendFunction BlendFunction, float BlendExponent)
{
	BlendState.BlendFunction = BlendFunction;
	BlendState.BlendExp = BlendExponent;
	// A removal timer may already be running for the current fade time, so only the blend function
	// changes during a fade-out.
	if (bPendingDisable)
		return;
	CustomTargetAlpha = NewTargetAlpha;
	CustomBlendTime = BlendTime;
}

void UCDCameraModifierInstanced::ResetBlendState()
{
	CustomTargetAlpha = -1.0f;
	CustomBlendTime = -1.0f;
	ResetBlendFunction();
}

// The modifier stays in the manager's list while it fades. The wait covers a full ramp: from Alpha
// 0.5 with a time of 1, the fade ends after half a second and the removal follows at one second.
void UCDCameraModifierInstanced::BlendOutAndRemove()
{
	ResetBlendFunction();
	bMarkedForRemoval = true;
	DisableModifier(false);
	if (!IsValid(CameraOwner))
		return;
	// The fade runs over the custom blend time when one is set, so the removal waits for the same time.
	const float FadeTime = CustomBlendTime >= 0.0f ? CustomBlendTime : AlphaOutTime;
	// The timer manager takes a rate of zero as a request to clear the timer, so an instant
	// removal has to be made directly.
	if (FadeTime <= 0.0f)
	{
		RemoveFromCameraOwner();
		return;
	}
	if (UWorld* World = CameraOwner->GetWorld())
		World->GetTimerManager().SetTimer(RemovalTimer, this, &ThisClass::RemoveFromCameraOwner, FadeTime, false);
}

void UCDCameraModifierInstanced::RemoveFromCameraOwner()
{
	if (IsValid(CameraOwner))
		CameraOwner->RemoveCameraModifier(this);
}

// Fades out for a view target that carries the tag and comes back for the next one without it.
// With a target of 0.6, the first change saves 0.6 and heads for 0, and the second heads back to
// 0.6. Moving between two tagged targets does nothing, which keeps 0 from being saved as the
// strength to restore.
void UCDCameraModifierInstanced::OnViewTargetChangeStart(AActor* NewViewTarget,
                                                         FViewTargetTransitionParams TransitionParams)
{
	const bool bTagged = NewViewTarget && NewViewTarget->ActorHasTag(ViewTargetBlendOutTag);
	if (bBlendedOutByViewTarget && SavedAlpha >= 0.0f && !bTagged)
	{
		bBlendedOutByViewTarget = false;
		BlendState.BlendFunction = TransitionParams.BlendFunction;
		BlendState.BlendExp = TransitionParams.BlendExp;
		if (!bPendingDisable)
		{
			// This time outlasts the transition: later fades use it until another blend or
			// ResetBlendState replaces it.
			CustomBlendTime = TransitionParams.BlendTime;
			CustomTargetAlpha = SavedAlpha;
		}
		SavedAlpha = -1.0f;
		return;
	}
	if (bTagged && !bBlendedOutByViewTarget)
	{
		// The strength the modifier was heading for, not where its ramp happens to be, so a cinematic that starts
		// during the blend-in does not leave it weak afterwards.
		SavedAlpha = CustomTargetAlpha >= 0.0f ? CustomTargetAlpha : 1.0f;
		BlendState = TransitionParams;
		bBlendedOutByViewTarget = true;
		if (!bPendingDisable)
		{
			CustomBlendTime = TransitionParams.BlendTime;
			CustomTargetAlpha = 0.0f;
		}
	}
}

APlayerController* UCDCameraModifierInstanced::GetOwnerController() const
{
	return IsValid(CameraOwner) ? CameraOwner->GetOwningPlayerController() : nullptr;
}

APawn* UCDCameraModifierInstanced::GetOwnerControlledPawn() const
{
	const APlayerController* Controller = GetOwnerController();
	return Controller ? Controller->GetPawn() : nullptr;
}

ACharacter* UCDCameraModifierInstanced::GetOwnerControlledCharacter() const
{
	return Cast<ACharacter>(GetOwnerControlledPawn());
}

// Widens to int32 and clamps so a channel cannot wrap: (0, 255, 255) with -100 gives (0, 155,
// 155). Opacity is kept.
FColor UCDCameraModifierInstanced::AdjustColourValue(int32 ValueOffset, const FColor& InColour)
{
	const auto Adjust = [ValueOffset](uint8 C) { return uint8(FMath::Clamp(int32(C) + ValueOffset, 0, 255)); };
	return FColor(Adjust(InColour.R), Adjust(InColour.G), Adjust(InColour.B), InColour.A);
}

float UCDCameraModifierInstanced::GetRuntimeFloatCurveValue(const FRuntimeFloatCurve& Curve, float InTime)
{
	return UCameraDynamicsFunctionLibrary::EvaluateRuntimeFloatCurve(Curve, InTime);
}

namespace
{
// Parts at zero are left out, so (1, 0, -2.5) reads "V(X=1.00, Z=-2.50)".
FString CompactText(const char* Prefix, const double* Values, const char* const* Names, bool bZero)
{
	if (bZero)
		return FString(Prefix) + "(0)";
	FString Out = FString(Prefix) + "(";
	bool bFirst = true;
	for (int32 I = 0; I < 3; ++I)
	{
		if (FMath::Abs(Values[I]) <= 1e-8)
			continue;
		if (!bFirst)
			Out += ", ";
		Out += FString::Printf("%s=%.2f", Names[I], Values[I]);
		bFirst = false;
	}
	return Out + ")";
}
} // namespace

FString UCDCameraModifierInstanced::CompactVectorText(const FVector& V)
{
	static const char* const Names[] = {"X", "Y", "Z"};
	const double Values[] = {V.X, V.Y, V.Z};
	return CompactText("V", Values, Names, V.IsNearlyZero(0.0001));
}

// Zero is judged on normalized angles but the raw ones are printed: yaw 360 gives "R(0)", yaw 370
// gives "R(Y=370.00)".
FString UCDCameraModifierInstanced::CompactRotatorText(const FRotator& R)
{
	static const char* const Names[] = {"P", "Y", "R"};
	const double Values[] = {R.Pitch, R.Yaw, R.Roll};
	const FRotator N = R.GetNormalized();
	const bool bZero = FMath::Abs(N.Pitch) <= 0.0001 && FMath::Abs(N.Yaw) <= 0.0001 && FMath::Abs(N.Roll) <= 0.0001;
	return CompactText("R", Values, Names, bZero);
}

// A negative X offset puts the text left of the point: at scale 1, -20 with a width of 80 starts
// it 100 pixels to the left and ends it 20 short of the point.
void UCDCameraModifierInstanced::DrawDebugText(UCanvas* Canvas, const UFont* Font, const FString& Text,
                                               const FVector& WorldLocation, const FVector2D& ScreenOffset, float Scale)
{
	if (!Canvas || !Font)
		return;
	const FVector Screen = Canvas->Project(WorldLocation);
	double OffsetX = ScreenOffset.X;
	if (OffsetX < 0.0)
	{
		float Width = 0, Height = 0;
		UCanvas::TextSize(Font, Text, Width, Height);
		OffsetX -= Width;
	}
	const float X = float(Screen.X + OffsetX);
	const float Y = float(Screen.Y + ScreenOffset.Y - Font->GetMaxCharHeight() * 0.5f);
	Canvas->DrawText(Font, Text, X, Y, Scale, true);
}

UCDCameraModifierInstanced::FDebugLines::FDebugLines(UCanvas* InCanvas, float InYL, float YPos)
    : Canvas(InCanvas), YL(InYL), Index(InYL > 0.0f ? int32(std::ceil(YPos / InYL)) : 0)
{
}

void UCDCameraModifierInstanced::FDebugLines::Draw(const FString& Text, int32 Indent)
{
	if (Canvas)
		Canvas->DrawText(UFont::GetSmallFont(), Text, float(Indent) * YL, float(Index) * YL, 1.0f, false);
	++Index;
}

// Subclasses call this first and continue from the YPos it leaves, so YPos has to move past these
// lines before the return.
void UCDCameraModifierInstanced::DisplayDebug(UCanvas* Canvas, const FDebugDisplayInfo& DebugDisplay, float& YL,
                                              float& YPos)
{
	if (!Canvas)
		return;
	Canvas->SetDrawColor(0, 255, 255);
	FDebugLines Lines(Canvas, YL, YPos);
	const UCDCameraData* Data = SourceData.Get();
	Lines.Draw(FString::Printf("Modifier_Instanced %s from data %s, Priority %i, Alpha:%f", *GetName(),
	                           Data ? *Data->GetName() : "Unknown", int32(Priority), Alpha),
	           1);
	if (bMarkedForRemoval)
		Lines.Draw("Modifier marked for removal, waiting on alpha == 0.0f", 1);
	YPos = Lines.End();
	bDebugDrawn = true;
}
