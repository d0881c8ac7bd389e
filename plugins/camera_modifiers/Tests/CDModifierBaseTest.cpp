// The instanced base: shaped alpha, blending in and out frame by frame, custom strengths, view-target fades,
// removal, Blueprint events and the shared debug text.
#include "CDTestFixture.h"

#include "CDCameraModifier_FOV_Adjust.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Rotation_Override.h"
#include "Engine/Canvas.h"
#include "UObject/ScriptClassBuilder.h"

#include <cmath>

namespace
{
// The ramp as the engine runs it, in single precision.
float RampedAlpha(int32 Frames, float DeltaTime, float BlendTime, float From = 0.0f, float To = 1.0f)
{
	// The steps are added one at a time, not computed as Frames * DeltaTime / BlendTime, so that
	// rounding builds up just as it does in the running modifier.
	float A = From;
	for (int32 I = 0; I < Frames; ++I)
	{
		A = To > A ? FMath::Min(A + DeltaTime / BlendTime, To) : FMath::Max(A - DeltaTime / BlendTime, To);
		// The snap absorbs that rounding: 60 steps of 1/60 may end a hair short of 1, and tests
		// compare the final alpha exactly.
		if (FMath::Abs(A - To) <= UCameraModifier::AlphaArrivalTolerance)
			A = To;
	}
	return A;
}

// Passing null as the tag gives an actor without tags, the counterpart to the cinematic targets
// tagged "SequencerActor".
AActor* SpawnTagged(UWorld* World, const char* Tag)
{
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	AActor* Actor = World->SpawnActor<AActor>(Params);
	if (Tag)
		Actor->Tags.Add(FName(Tag));
	return Actor;
}
} // namespace

// Checks the shaping formulas without a camera, by setting Alpha directly. Exponent 0 is included
// because an ease-out divides by it; there the alpha has to come back unshaped.
TEST(CDModifierAlphaTest, ShapedAlphaForEveryFunctionAndExponent)
{
	FTestEngine Engine;
	UCDTestProbeModifier* M = NewObject<UCDTestProbeModifier>(GetTransientPackage(), "Shaped");
	for (const float E : {0.0f, 2.0f, 3.0f})
		for (const float A : {0.25f, 0.5f, 0.75f})
		{
			// The rows are indexed by the enum value, so their order must follow
			// EViewTargetBlendFunction. For alpha 0.25 and exponent 2 they give 0.25, 0.15625,
			// 0.0625, 0.5, 0.125 and 1.
			const float Expected[] = {
			    A,
			    3 * A * A - 2 * A * A * A,
			    std::pow(A, E),
			    E != 0.0f ? std::pow(A, 1.0f / E) : A,
			    A < 0.5f ? 0.5f * std::pow(2 * A, E) : 0.5f * (2 - std::pow(2 - 2 * A, E)),
			    1.0f,
			};
			M->Alpha = A;
			for (int32 F = VTBlend_Linear; F <= VTBlend_PreBlended; ++F)
			{
				// The -1 values set neither a target nor a time, so only the function and the
				// exponent change.
				M->BlendToNewTargetAlpha(-1, -1, EViewTargetBlendFunction(F), E);
				EXPECT_NEAR(M->GetCustomBlendAlpha(true), Expected[F], 1e-6) << "f" << F << " e" << E << " a" << A;
			}
		}
	M->Alpha = 0.5f;
	M->BlendToNewTargetAlpha(-1, -1, VTBlend_EaseOut, 2.0f);
	EXPECT_NEAR(M->GetCustomBlendAlpha(true), 0.7071068f, 1e-6);
	// 0 and 1 come back as they are.
	M->BlendToNewTargetAlpha(-1, -1, VTBlend_PreBlended, 2.0f);
	// The pre-blended function yields 1 for the alphas in the table, so getting 0 here shows that
	// the end values bypass the shaping.
	M->Alpha = 0.0f;
	EXPECT_EQ(M->GetCustomBlendAlpha(true), 0.0f);
	M->Alpha = 1.0f;
	EXPECT_EQ(M->GetCustomBlendAlpha(false), 1.0f);
	// Custom curves are sampled at Alpha; the blend-out curve also serves blending in when it is the only one.
	M->Alpha = 0.5f;
	M->CustomBlendOut.EditorCurveData.AddKey(0, 0);
	M->CustomBlendOut.EditorCurveData.AddKey(1, 0.2f);
	M->bUseCustomBlendOut = true;
	// The curve runs from 0 to 0.2, so its middle is 0.1. The pre-blended function is still
	// selected and would give 1, so this also shows that a curve takes precedence over the
	// function.
	EXPECT_NEAR(M->GetCustomBlendAlpha(true), 0.1f, 1e-6);
	M->CustomBlendIn.EditorCurveData.AddKey(0, 1);
	M->bUseCustomBlendIn = true;
	// With its own curve, blending in now reads the constant 1, while blending out stays on the
	// other curve at 0.1.
	EXPECT_NEAR(M->GetCustomBlendAlpha(true), 1.0f, 1e-6);
	EXPECT_NEAR(M->GetCustomBlendAlpha(false), 0.1f, 1e-6);
}

TEST(CDModifierAlphaTest, ColourAdjustmentAndCompactText)
{
	// The offset goes to red, green and blue, each clamped to 0..255, and alpha is kept: 200 - 64
	// = 136, 30 - 64 becomes 0, 255 - 64 = 191.
	EXPECT_EQ(UCDCameraModifierInstanced::AdjustColourValue(-64, FColor(200, 30, 255, 128)), FColor(136, 0, 191, 128));
	const std::tuple<int32, FColor, FColor> Colours[] = {
	    {100, FColor(200, 30, 255, 7), FColor(255, 130, 255, 7)},
	    {-300, FColor(200, 30, 255, 7), FColor(0, 0, 0, 7)},
	    {0, FColor(1, 2, 3, 4), FColor(1, 2, 3, 4)},
	};
	for (const auto& [Offset, In, Out] : Colours)
		EXPECT_EQ(UCDCameraModifierInstanced::AdjustColourValue(Offset, In), Out) << Offset;

	// Components that are nearly zero are left out, and a vector made only of such components
	// reads "V(0)". A component of 0.001 is large enough to be printed, even though two decimals
	// show it as 0.00.
	const std::pair<FVector, const char*> Vectors[] = {
	    {{0, 0, 0}, "V(0)"},
	    {{0.00005, -0.00009, 0}, "V(0)"},
	    {{1.5, 0, -2}, "V(X=1.50, Z=-2.00)"},
	    {{0.001, 1e-9, 0}, "V(X=0.00)"},
	    {{1, 2, 3}, "V(X=1.00, Y=2.00, Z=3.00)"},
	};
	for (const auto& [V, Text] : Vectors)
		EXPECT_EQ(UCDCameraModifierInstanced::CompactVectorText(V), Text);
	// Whole turns count as zero, so 360 and -720 vanish from the text. The labels P, Y and R stand
	// for pitch, yaw and roll.
	const std::pair<FRotator, const char*> Rotators[] = {
	    {{0, 360, -720}, "R(0)"},
	    {{0, 90, 0}, "R(Y=90.00)"},
	    {{-10, 0, 5.25}, "R(P=-10.00, R=5.25)"},
	};
	for (const auto& [R, Text] : Rotators)
		EXPECT_EQ(UCDCameraModifierInstanced::CompactRotatorText(R), Text);
}

class FCDModifierBaseTest : public FCDCameraTest
{
};

// Follows a distance of 350 behind the origin through a one-second blend-in and compares each
// frame with the shaped ramp, for three blend functions in turn.
TEST_F(FCDModifierBaseTest, DistanceBlendsInByTheShapedAlphaFrameByFrame)
{
	for (const EViewTargetBlendFunction Function : {VTBlend_Linear, VTBlend_Cubic, VTBlend_EaseIn})
	{
		SCOPED_TRACE(int32(Function));
		Camera->RemoveAllCameraData();
		// Removing the data only starts a fade, so the list is also emptied by hand; otherwise the
		// previous round's modifier would still move the view.
		Camera->ModifierList.Reset();
		UCDCameraModifier_Position_Distance* Distance = PushOne<UCDCameraModifier_Position_Distance>(
		    [&](UCDCameraModifier_Position_Distance* M) { M->DefaultBlendFunction = Function; }, false);
		ASSERT_TRUE(Distance);
		for (int32 N = 1; N <= 60; ++N)
		{
			Engine.Frame();
			const float A = RampedAlpha(N, Engine.FixedDeltaSeconds, 1.0f);
			const float S = Function == VTBlend_Linear  ? A
			                : Function == VTBlend_Cubic ? 3 * A * A - 2 * A * A * A
			                                            : A * A;
			ASSERT_NEAR(Distance->Alpha, float(N) / 60.0f, 1e-4) << N;
			// The view uses the shaped alpha, not the raw one: at frame 30 the linear and cubic
			// blends both stand at -175, the ease-in with its exponent of 2 at -87.5.
			ASSERT_NEAR(ViewLocation().X, -350.0 * (A >= 1.0f ? 1.0 : double(S)), 1e-4) << N;
		}
		EXPECT_EQ(ViewLocation(), FVector(-350, 0, 0));
	}
}

// The fade of 0.5 seconds takes 30 frames, and the modifier has to stay listed until the last of
// them.
TEST_F(FCDModifierBaseTest, BlendOutAndRemoveFadesThenLeavesTheListWhenItsTimerFires)
{
	UCDCameraModifier_Position_Distance* Distance =
	    PushOne<UCDCameraModifier_Position_Distance>([](auto* M) { M->AlphaOutTime = 0.5f; });
	Run(2);
	Camera->RemoveCameraData(Camera->CameraDataList[0]);
	Run(29,
	    [&](int32 N)
	    {
		    // The callback for frame N sees the view after N - 1 fade steps, so at N = 16 half of
		    // the distance is left, -175.
		    if (N > 1)
		    {
			    EXPECT_NEAR(ViewLocation().X, -350.0 * (1.0 - (N - 1) / 30.0), 1e-3) << N;
		    }
	    });
	EXPECT_TRUE(Camera->ModifierList.Contains(Distance));
	EXPECT_GT(Distance->Alpha, 0.0f);
	// The thirtieth frame brings the alpha to 0 in the view update; the timer after it removes the modifier.
	Engine.Frame();
	EXPECT_EQ(Distance->Alpha, 0.0f);
	EXPECT_EQ(ViewLocation(), FVector(0, 0, 0));
	EXPECT_FALSE(Camera->ModifierList.Contains(Distance));
}

// The two blends behave differently over time. The control rotation persists, so each frame closes
// a share of the remaining gap, while the field of view starts from 90 again every frame.
TEST_F(FCDModifierBaseTest, RotationBlendsBySlerpAndFieldOfViewLinearly)
{
	PushOne<UCDCameraModifier_Rotation_Override>(
	    [](UCDCameraModifier_Rotation_Override* M)
	    {
		    M->RotationOverrideType = CAMROT_Absolute;
		    M->RotationOverride = FRotator(0, 90, 0);
	    },
	    false);
	PushOne<UCDCameraModifier_FOV_Adjust>([](UCDCameraModifier_FOV_Adjust* M) { M->DefaultFOVChange = 120; }, false);
	double Yaw = 0;
	for (int32 N = 1; N <= 40; ++N)
	{
		Engine.Frame();
		// The rotation step of frame n runs on the alpha of frame n - 1.
		const double Previous = RampedAlpha(N - 1, Engine.FixedDeltaSeconds, 1.0f);
		// With the alphas 0, 1/60 and 2/60, the yaw goes 0, 1.5 and 1.5 + 88.5 / 30 = 4.45 over
		// the first three frames.
		Yaw += Previous * (90.0 - Yaw);
		ASSERT_NEAR(Game.Controller->GetControlRotation().Yaw, Yaw, 1e-4) << N;
		ASSERT_NEAR(ViewRotation().Yaw, Yaw, 1e-4) << N;
		// The view update uses the alpha of the current frame, so N stands here where the rotation
		// above needs N - 1: at frame 30 the angle is 105.
		ASSERT_NEAR(Camera->GetFOVAngle(), 90.0 + 30.0 * RampedAlpha(N, Engine.FixedDeltaSeconds, 1.0f), 1e-4) << N;
	}
}

TEST_F(FCDModifierBaseTest, ZeroShapedAlphaLeavesTheViewAndSkipsTheModifier)
{
	UCDTestProbeModifier* Probe = PushOne<UCDTestProbeModifier>(
	    [](UCDTestProbeModifier* M)
	    {
		    M->bSetLocation = true;
		    M->SetLocation = FVector(100, 0, 0);
	    });
	// A blend time of 0 reaches the target in the next frame, so the three frames that follow run
	// at alpha 0 and never call the probe.
	Probe->BlendToNewTargetAlpha(0.0f, 0.0f, VTBlend_Linear, 2.0f);
	Run(3);
	EXPECT_EQ(Probe->ModifyCalls, 0);
	EXPECT_EQ(ViewLocation(), FVector(0, 0, 0));
	// A rotation step that changes nothing reports false, whatever the native step said.
	Probe->BlendToNewTargetAlpha(1.0f, 0.0f, VTBlend_Linear, 2.0f);
	Run(1);
	Probe->bRotationResult = true;
	FRotator View(0, 10, 0), Delta(1, 2, 3);
	EXPECT_FALSE(Probe->ProcessViewRotation(nullptr, 0.1f, View, Delta));
	// The single call is the direct one above. The frame before it ran its rotation step on the
	// previous alpha of 0 and skipped the probe.
	EXPECT_EQ(Probe->RotationCalls, 1);
}

class FCDModifierBaseTest30 : public FCDCameraTest30
{
};

// The blend time is the time for a full change of 1, not for the distance to the target: at 2
// seconds and 30 frames a second each frame moves 1/60, so going from 1 to 0.5 takes 30 frames.
TEST_F(FCDModifierBaseTest30, BlendToNewTargetAlphaRampsSnapsAndWaitsWhilePendingDisable)
{
	UCDTestProbeModifier* Probe = PushOne<UCDTestProbeModifier>();
	Run(1);
	ASSERT_EQ(Probe->Alpha, 1.0f);
	Probe->BlendToNewTargetAlpha(0.5f, 2.0f, VTBlend_Linear, 2.0f);
	Run(15);
	EXPECT_NEAR(Probe->Alpha, 0.75f, 1e-4);
	Run(15);
	EXPECT_NEAR(Probe->Alpha, 0.5f, 1e-4);
	Run(10);
	EXPECT_EQ(Probe->Alpha, 0.5f);
	Probe->BlendToNewTargetAlpha(0.2f, 0.0f, VTBlend_Linear, 2.0f);
	Run(1);
	EXPECT_EQ(Probe->Alpha, 0.2f);
	Probe->DisableModifier();
	// While a disable is pending, the new target and time are ignored, so the fade-out cannot be
	// cancelled this way. The blend function and exponent are still taken over.
	Probe->BlendToNewTargetAlpha(0.9f, 5.0f, VTBlend_EaseOut, 4.0f);
	EXPECT_EQ(Probe->GetCustomTargetAlpha(), 0.2f);
	EXPECT_EQ(Probe->GetCustomBlendTime(), 0.0f);
	EXPECT_EQ(Probe->GetBlendState().BlendFunction, VTBlend_EaseOut);
	EXPECT_EQ(Probe->GetBlendState().BlendExp, 4.0f);
}

// Only a switch between tagged and untagged targets starts a fade. The strength to return to is
// saved on the way out, used on the way back and then reset to -1.
TEST_F(FCDModifierBaseTest, TaggedViewTargetsFadeModifiersOutAndUntaggedOnesBack)
{
	UCDTestProbeModifier* Probe = PushOne<UCDTestProbeModifier>();
	Run(1);
	AActor* Cinematic = SpawnTagged(Game.World, "SequencerActor");
	AActor* OtherCinematic = SpawnTagged(Game.World, "SequencerActor");
	AActor* Plain = SpawnTagged(Game.World, nullptr);
	FViewTargetTransitionParams Half;
	Half.BlendTime = 0.5f;
	Camera->SetViewTarget(Cinematic, Half);
	EXPECT_TRUE(Probe->IsBlendedOutByViewTarget());
	EXPECT_EQ(Probe->GetSavedAlpha(), 1.0f);
	Run(15);
	EXPECT_NEAR(Probe->Alpha, 0.5f, 1e-4);
	Run(15);
	EXPECT_EQ(Probe->Alpha, 0.0f);
	// Tagged to tagged changes nothing.
	Camera->SetViewTarget(OtherCinematic, Half);
	// The first fade already went to 0. Saving the strength again at this point would store that 0
	// and lose the 1.
	EXPECT_EQ(Probe->GetCustomTargetAlpha(), 0.0f);
	// Untagged (null counts as untagged) fades back to the saved alpha over the new blend time.
	FViewTargetTransitionParams Quarter;
	Quarter.BlendTime = 0.25f;
	Camera->SetViewTarget(nullptr, Quarter);
	EXPECT_FALSE(Probe->IsBlendedOutByViewTarget());
	EXPECT_EQ(Probe->GetCustomTargetAlpha(), 1.0f);
	EXPECT_EQ(Probe->GetSavedAlpha(), -1.0f);
	Run(15);
	EXPECT_EQ(Probe->Alpha, 1.0f);
	Camera->SetViewTarget(Plain, Quarter);
	EXPECT_EQ(Probe->GetCustomTargetAlpha(), 1.0f);
}

// The alpha is at about 0.167 when the cinematic begins, but the saved strength is the 1 it was
// heading for. Restoring the momentary alpha would leave the modifier weak for good.
TEST_F(FCDModifierBaseTest, ACinematicDuringTheBlendInRestoresTheFullStrengthAfterwards)
{
	UCDTestProbeModifier* Probe = PushOne<UCDTestProbeModifier>({}, false);
	Run(10);
	ASSERT_NEAR(Probe->Alpha, 10.0f / 60.0f, 1e-4);
	FViewTargetTransitionParams Blend;
	Blend.BlendTime = 0.1f;
	Camera->SetViewTarget(SpawnTagged(Game.World, "SequencerActor"), Blend);
	EXPECT_EQ(Probe->GetSavedAlpha(), 1.0f);
	// The blend of 0.1 seconds needs 6 frames, so 10 are enough in both directions.
	Run(10);
	EXPECT_EQ(Probe->Alpha, 0.0f);
	Camera->SetViewTarget(Game.Character, Blend);
	Run(10);
	EXPECT_EQ(Probe->Alpha, 1.0f);
}

TEST_F(FCDModifierBaseTest, RemovalIsImmediateTimedOrOnlyAFade)
{
	UCDTestProbeModifier* Instant = PushOne<UCDTestProbeModifier>([](auto* M) { M->AlphaOutTime = 0.0f; });
	UCDTestProbeModifier* Timed = PushOne<UCDTestProbeModifier>();
	Run(1);
	// A fade-out time of 0 leaves nothing to wait for, so the modifier leaves the list within this
	// call.
	Instant->BlendOutAndRemove();
	EXPECT_FALSE(Camera->ModifierList.Contains(Instant));
	Timed->BlendOutAndRemove();
	EXPECT_TRUE(Timed->IsPendingDisable());
	Run(10);
	// Enabling clears the removal mark but does not stop the timer: the modifier is still listed
	// after 10 + 49 = 59 frames and gone after the 60th.
	Timed->EnableModifier();
	EXPECT_FALSE(Timed->IsMarkedForRemoval());
	Run(49);
	EXPECT_TRUE(Camera->ModifierList.Contains(Timed));
	Run(1);
	EXPECT_FALSE(Camera->ModifierList.Contains(Timed));

	// Without an owner only the fade starts.
	UCDTestProbeModifier* Loose = NewObject<UCDTestProbeModifier>(Game.World, "Loose");
	Loose->BlendOutAndRemove();
	EXPECT_TRUE(Loose->IsPendingDisable());
	EXPECT_TRUE(Loose->IsMarkedForRemoval());
	// The timer belongs to the removal from a camera's list, so a modifier without a camera gets
	// none.
	EXPECT_FALSE(Loose->GetRemovalTimer().IsValid());
}

TEST_F(FCDModifierBaseTest, RemovalWaitsForTheCustomBlendTimeOfTheFade)
{
	UCDTestProbeModifier* Probe = PushOne<UCDTestProbeModifier>();
	Run(1);
	FViewTargetTransitionParams TwoSeconds;
	TwoSeconds.BlendTime = 2.0f;
	Camera->SetViewTarget(SpawnTagged(Game.World, "SequencerActor"), TwoSeconds);
	// The quick change away and back leaves the alpha at 1 but stores a custom blend time of 2
	// seconds, which the later fade uses in place of the default second.
	Camera->SetViewTarget(Game.Character, TwoSeconds);
	Run(120);
	ASSERT_EQ(Probe->Alpha, 1.0f);
	Camera->RemoveAllCameraData();
	// The fade takes two seconds, so does the removal.
	Run(60);
	EXPECT_TRUE(Camera->ModifierList.Contains(Probe));
	EXPECT_NEAR(Probe->Alpha, 0.5f, 1e-4);
	Run(60);
	EXPECT_EQ(Probe->Alpha, 0.0f);
	EXPECT_FALSE(Camera->ModifierList.Contains(Probe));
}

TEST_F(FCDModifierBaseTest, BlueprintEventsRunThroughAScriptSubclassExceptOnADedicatedServer)
{
	// The string is static because the script lambdas capture nothing and could not reach a local
	// variable. It is cleared since it outlives a single run of the test.
	static std::string Events;
	Events.clear();
	FScriptClassBuilder Builder("/Game/BP_Probe.BP_Probe_C", UCDTestProbeModifier::StaticClass());
	Builder.AddFunction<void(APlayerCameraManager*)>("BlueprintAddedToCamera", {"Camera"},
	                                                 [](UObject*, APlayerCameraManager* C)
	                                                 { Events += C ? "added " : "null "; });
	Builder.AddFunction<void(float, float, FVector, FRotator, float, FVector&, FRotator&, float&)>(
	    "BlueprintModifyCameraBlended",
	    {"BlendAlpha", "DeltaTime", "ViewLocation", "ViewRotation", "FOV", "NewViewLocation", "NewViewRotation",
	     "NewFOV"},
	    [](UObject*, float BlendAlpha, float, FVector Location, FRotator, float FOV, FVector& NewLocation, FRotator&,
	       float& NewFOV)
	    {
		    // The logged values tell the inputs apart: with half the blend done, the text is alpha
		    // 0.50, the native location 100, the incoming angle 90 and the native result 50.
		    Events += *FString::Printf("view(%.2f,%.0f,%.0f,%.0f) ", BlendAlpha, Location.X, FOV, NewFOV);
		    NewLocation.Y = 10;
	    });
	Builder.AddFunction<bool(float, float, FRotator, FRotator, FRotator&, FRotator&)>(
	    "BlueprintProcessViewRotationBlended",
	    {"BlendAlpha", "DeltaTime", "ViewRotation", "DeltaRot", "OutViewRotation", "OutDeltaRot"},
	    [](UObject*, float, float, FRotator, FRotator Delta, FRotator&, FRotator& OutDelta)
	    {
		    Events += "rotation ";
		    OutDelta = Delta + FRotator(0, 1, 0);
		    return true;
	    });
	UClass* Class = Builder.Build();
	UCDCameraData* Asset = NewAsset();
	UCDTestProbeModifier* Template = Cast<UCDTestProbeModifier>(NewObject<UObject>(Asset, Class, "Scripted"));
	Template->AlphaInTime = 0.5f;
	Asset->CameraModifiers.Add(Template);
	Camera->AddCameraData(Asset);
	UCDTestProbeModifier* Scripted = Live(Template);
	Scripted->bSetLocation = true;
	Scripted->SetLocation = FVector(100, 0, 0);
	Scripted->SetFOV = 50;
	Run(15);
	// The event sees the unblended location, the incoming field of view and the blend alpha; its change is blended.
	EXPECT_EQ(Events.substr(0, 6), "added ");
	EXPECT_NE(Events.find("view(0.50,100,90,50)"), std::string::npos) << Events;
	// The script sets Y to 10, and half of it arrives because 15 of the 30 blend frames have run.
	EXPECT_NEAR(ViewLocation().Y, 5.0, 1e-4);
	EXPECT_NE(Events.find("rotation"), std::string::npos);
	// The event's extra degree of yaw a frame, blended by the previous frame's alpha (n - 1) / 30: 105 / 30.
	EXPECT_NEAR(Game.Controller->GetControlRotation().Yaw, 3.5, 1e-4);

	Events.clear();
	// On a dedicated server neither the copy already running nor the newly pushed one raises an
	// event, so the log stays empty after two frames.
	Game.World->SetNetMode(NM_DedicatedServer);
	Camera->AddCameraData(Asset);
	Run(2);
	EXPECT_EQ(Events, "");
	Game.World->SetNetMode(NM_Standalone);
}

TEST_F(FCDModifierBaseTest, DebugTextFollowsTheSharedLayout)
{
	UCDCameraData* Asset = NewAsset("LayoutData");
	UCDTestProbeModifier* Template = AddTemplate<UCDTestProbeModifier>(Asset, {}, "Layout");
	Template->bUseCustomPriority = true;
	Template->Priority = 7;
	Camera->AddCameraData(Asset);
	UCDTestProbeModifier* Probe = Live(Template);
	URecordingCanvas* Canvas = NewObject<URecordingCanvas>(Game.World, "Canvas");
	float YL = 12, YPos = 30;
	EXPECT_FALSE(Probe->IsDebugEnabled());
	// Text starts on whole lines of height YL, and YPos moves on past what was drawn: from 30 it
	// rounds up to 36 and ends at 48.
	Camera->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, YPos);
	ASSERT_EQ(Canvas->Calls.Num(), 1);
	EXPECT_EQ(Canvas->Calls[0].Text,
	          "Modifier_Instanced Layout from data " + Asset->GetName() + ", Priority 7, Alpha:0.000000");
	EXPECT_EQ(Canvas->Calls[0].X, 12.0f);
	EXPECT_EQ(Canvas->Calls[0].Y, 36.0f); // line ceil(30 / 12) = 3
	EXPECT_EQ(Canvas->Calls[0].Color, FColor(0, 255, 255));
	EXPECT_EQ(Canvas->Calls[0].Font, UFont::GetSmallFont());
	EXPECT_EQ(YPos, 48.0f);
	EXPECT_TRUE(Probe->IsDebugEnabled());
	Engine.Frame();
	// Drawing switches the debug flag on for the current frame only, so a modifier that is no
	// longer displayed stops by itself.
	EXPECT_FALSE(Probe->IsDebugEnabled());

	// A source that is gone reads "Unknown"; a modifier on its way out says so on the next line.
	Probe->SourceData.Reset();
	Probe->BlendOutAndRemove();
	Canvas->Calls.Reset();
	YPos = 0;
	Probe->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, YPos);
	ASSERT_EQ(Canvas->Calls.Num(), 2);
	EXPECT_NE(Canvas->Calls[0].Text.Find("from data Unknown"), INDEX_NONE);
	EXPECT_EQ(Canvas->Calls[1].Text, "Modifier marked for removal, waiting on alpha == 0.0f");
	EXPECT_EQ(Canvas->Calls[1].Y, 12.0f);
	EXPECT_EQ(YPos, 24.0f);

	// World labels: projected, raised by half the font height; a negative X offset ends the text there.
	Canvas->SceneView.Location = FVector::ZeroVector;
	// The camera looks along X at a point straight ahead, so the label projects to the centre of
	// the 1000 by 500 canvas, at 500, 250.
	Canvas->SceneView.Rotation = FRotator::ZeroRotator;
	Canvas->SceneView.FOV = 90;
	Canvas->SizeX = 1000;
	Canvas->SizeY = 500;
	Canvas->Calls.Reset();
	Canvas->SetDrawColor(9, 9, 9);
	UCDCameraModifierInstanced::DrawDebugText(Canvas, UFont::GetSmallFont(), "abc", FVector(100, 0, 0),
	                                          FVector2D(20, 4));
	UCDCameraModifierInstanced::DrawDebugText(Canvas, UFont::GetSmallFont(), "abc", FVector(100, 0, 0),
	                                          FVector2D(-20, 4));
	ASSERT_EQ(Canvas->Calls.Num(), 2);
	EXPECT_EQ(Canvas->Calls[0].X, 520.0f);
	EXPECT_EQ(Canvas->Calls[0].Y, 250.0f + 4.0f - 6.0f);
	EXPECT_TRUE(Canvas->Calls[0].bShadow);
	// The label is drawn in the colour last set on the canvas, so a caller chooses it beforehand.
	EXPECT_EQ(Canvas->Calls[0].Color, FColor(9, 9, 9));
	// The text is 21 wide. With the offset of -20 its right end lies at 480, so it starts at 459.
	EXPECT_EQ(Canvas->Calls[1].X, 500.0f - 20.0f - 21.0f);
}
