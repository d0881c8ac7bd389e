// The position modifiers frame by frame against closed forms, their bindings and their debug labels.
#include "CDTestFixture.h"

#include "CDCameraModifier_Position_Base.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Position_DynamicZ.h"
#include "CDCameraModifier_Position_Lag.h"
#include "CDCameraModifier_Position_Offset.h"
#include "CDCameraModifier_Position_VelocityOffset.h"
#include "Components/SkeletalMeshComponent.h"
#include "Engine/Canvas.h"

#include <cmath>

namespace
{
// One key is enough because a curve with a single key returns that key's value at every time,
// before and after it.
void Constant(FRuntimeFloatCurve& Curve, float Value)
{
	Curve.EditorCurveData.AddKey(0, Value, RCIM_Constant);
}

// A probe first in the list that sets the incoming view location.
UCDTestProbeModifier* Incoming(UCDCameraData* Asset, const FVector& Location)
{
	UCDTestProbeModifier* Probe = NewObject<UCDTestProbeModifier>(Asset, "Incoming");
	Probe->AlphaInTime = 0;
	// Priority 0 puts the live copy at index 0 of ModifierList, ahead of the modifier under test,
	// so its location is what that modifier receives as input.
	Probe->bUseCustomPriority = true;
	Probe->Priority = 0;
	Asset->CameraModifiers.Add(Probe);
	return Probe;
}
} // namespace

class FCDPositionTest : public FCDCameraTest
{
};
// Steps at 1/30 second instead of 1/60, so a speed of 2 covers 1/15 of a gap per frame.
class FCDPositionTest30 : public FCDCameraTest30
{
};

// The incoming view is at the origin and the pawn's eye point is (100, 200, 64). An XY scale of
// 0.5 goes half of the way in X and Y, to 50 and 100, while Z goes all the way to 64.
TEST_F(FCDPositionTest, BasePositionMovesTowardThePawnPointPerAxisPart)
{
	Mover->SetLocation(FVector(100, 200, 0));
	Game.Character->BaseEyeHeight = 64;
	Game.Character->GetMesh()->SetSocket("head", FTransform(FVector(0, 0, 150)));
	UCDCameraData* Asset = NewAsset();
	Incoming(Asset, FVector::ZeroVector);
	UCDCameraModifier_Position_Base* Template =
	    AddTemplate<UCDCameraModifier_Position_Base>(Asset,
	                                                 [](UCDCameraModifier_Position_Base* M)
	                                                 {
		                                                 M->AlphaInTime = 0;
		                                                 M->AxisInfluence.XYScale = 0.5f;
	                                                 });
	Camera->AddCameraData(Asset);
	// The asset's probe is only a template once AddCameraData has made the live list, so the flag
	// is set on the live copy. The cast relies on the probe being first.
	static_cast<UCDTestProbeModifier*>(Camera->ModifierList[0])->bSetLocation = true;
	// Three frames must give the same point. The probe resets the input each frame, so the half
	// step must not build up toward the pawn.
	for (int32 N = 1; N <= 3; ++N)
	{
		Engine.Frame();
		EXPECT_TRUE(VectorNear(ViewLocation(), FVector(50, 100, 64))) << N;
	}
	// Switching the source changes only the target point. The socket at height 150 replaces the
	// eye height of 64, and X and Y still go half way.
	Live(Template)->CameraBasePosition.CameraSourcePosition = CDPOS_Socket;
	Engine.Frame();
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(50, 100, 150)));
	EXPECT_TRUE(VectorNear(Live(Template)->GetComputedPosition(), FVector(50, 100, 150)));
}

// The default target distance is -350, and a negative distance lies behind the view. With no pitch
// or yaw the whole offset falls on X.
TEST_F(FCDPositionTest, DistancePullsALevelViewBack)
{
	PushOne<UCDCameraModifier_Position_Distance>();
	Run(2);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-350, 0, 0)));
}

// Each frame covers 2/30 = 1/15 of what is left, so 14/15 of the gap remains. From a gap of 200,
// frame 1 leaves 186.667 (X = -336.667) and frame 30 leaves 25.243 (X = -175.243).
TEST_F(FCDPositionTest30, DistanceSmoothsAChangeByTheSameFractionEachUpdate)
{
	UCDCameraModifier_Position_Distance* Distance = PushOne<UCDCameraModifier_Position_Distance>();
	// This frame settles the distance at -350, so the smoothing below has a known start.
	Run(1);
	Distance->TargetDistance = -150;
	Distance->bSmoothDistanceChanges = true;
	float Expected = -350.0f;
	for (int32 N = 1; N <= 30; ++N)
	{
		Engine.Frame();
		// The float steps are repeated here so rounding matches closely. The closed form two lines
		// down is computed in double and needs the wider tolerance.
		Expected = Expected + (-150.0f - Expected) * FMath::Clamp(2.0f * (1.0f / 30.0f), 0.0f, 1.0f);
		ASSERT_NEAR(ViewLocation().X, Expected, 1e-4) << N;
		ASSERT_NEAR(ViewLocation().X, -150.0 - 200.0 * std::pow(14.0 / 15.0, N), 1e-3) << N;
		// Taking a fixed fraction of the gap approaches the target from one side and must never
		// pass it.
		ASSERT_LT(ViewLocation().X, -150.0);
		if (N == 1)
		{
			EXPECT_NEAR(ViewLocation().X, -336.667, 1e-3);
		}
	}
	EXPECT_NEAR(ViewLocation().X, -175.243, 1e-3);
}

TEST_F(FCDPositionTest, DynamicHeightDampsJumpsAndEasesBackAfterLanding)
{
	UCDCameraModifier_Position_DynamicZ* DynamicZ = PushOne<UCDCameraModifier_Position_DynamicZ>(
	    [](UCDCameraModifier_Position_DynamicZ* M)
	    {
		    Constant(M->AirborneInterpSpeed, 5);
		    Constant(M->ReturnSpeed, 4);
	    });
	Run(1);
	EXPECT_EQ(ViewLocation().Z, 0.0);
	// In the air the view closes 5/60 of the gap to the rising character each frame.
	float Z = 0.0f;
	Mover->SetMovementMode(MOVE_Falling);
	// The pawn climbs 10 units a frame to 200. The view trails further each frame: 10 * 5/60 =
	// 0.833 after the first, 2.431 after the second and about 109.3 after the twentieth.
	Run(20, [&](int32 N) { Mover->SetLocation(FVector(0, 0, 10.0 * N)); });
	for (int32 N = 1; N <= 20; ++N)
		Z = Z + (10.0f * N - Z) * (5.0f / 60.0f);
	EXPECT_NEAR(ViewLocation().Z, Z, 1e-4);
	// Back on the ground: 4/60 of the gap until within 0.1, then it follows.
	Mover->Land();
	EXPECT_TRUE(DynamicZ->HasLanded());
	int32 Frames = 0;
	// The gap of about 90.7 shrinks by 14/15 a frame and needs 99 frames to get within 0.1. The
	// limit of 400 makes a state that never clears fail the test instead of hanging it.
	while (DynamicZ->HasLanded() && Frames < 400)
	{
		// The gap is measured before the frame's step, so the frame that starts within 0.1 is the
		// one that clears the landed state.
		const float Gap = FMath::Abs(Z - 200.0f);
		if (Gap > 0.1f)
			Z = Z + (200.0f - Z) * (4.0f / 60.0f);
		Engine.Frame();
		++Frames;
		if (DynamicZ->HasLanded())
		{
			ASSERT_NEAR(ViewLocation().Z, Z, 1e-4) << Frames;
		}
	}
	EXPECT_FALSE(DynamicZ->HasLanded());
	// Exact equality holds because the height is taken straight from the pawn again once the
	// landed state is gone, not eased over the last 0.1.
	EXPECT_EQ(ViewLocation().Z, 200.0);

	// A 0.05 gap at landing clears the landed state at once.
	DynamicZ->OnCharacterLanded(FHitResult());
	Mover->SetLocation(FVector(0, 0, 200.05));
	Engine.Frame();
	EXPECT_FALSE(DynamicZ->HasLanded());
	// The tolerance is finer than a float can hold near 200, so the height must come through in
	// double precision here.
	EXPECT_NEAR(ViewLocation().Z, 200.05, 1e-9);
}

// Speeds 10 and 12 must reach the pawn's height outright. Plain easing over three frames at 1/60
// would only reach about 63 and 73 of the 150. A speed of 0 keeps the height held at takeoff.
TEST_F(FCDPositionTest, DynamicHeightSpeedsAtTheSnapThresholdFollowAndZeroHolds)
{
	struct FCase
	{
		float Speed;
		double Expected;
	};
	for (const FCase& C : {FCase{12.0f, 150.0}, FCase{10.0f, 150.0}, FCase{0.0f, 0.0}})
	{
		// Each case starts with an empty list and a pawn standing at the origin, so the new
		// modifier's first frame records height 0 before the jump to 150.
		Camera->ModifierList.Reset();
		Mover->SetMovementMode(MOVE_Walking);
		Mover->SetLocation(FVector::ZeroVector);
		PushOne<UCDCameraModifier_Position_DynamicZ>([&](UCDCameraModifier_Position_DynamicZ* M)
		                                             { Constant(M->AirborneInterpSpeed, C.Speed); });
		Run(1);
		Mover->SetMovementMode(MOVE_Falling);
		Mover->SetLocation(FVector(0, 0, 150));
		Run(3);
		EXPECT_NEAR(ViewLocation().Z, C.Expected, 1e-9) << C.Speed;
	}
}

// The airborne speed curve is left at its default, so the height is held. The pawn climbs from 100
// to 200 and the view stays at 100.
TEST_F(FCDPositionTest, DynamicHeightAddedMidAirHoldsTheHeightItWasAddedAt)
{
	Mover->SetMovementMode(MOVE_Falling);
	Mover->SetLocation(FVector(0, 0, 100));
	Run(1);
	PushOne<UCDCameraModifier_Position_DynamicZ>();
	// One frame with the pawn still at 100 lets the modifier take its starting height before the
	// climb begins.
	Run(1);
	Run(10, [&](int32 N) { Mover->SetLocation(FVector(0, 0, 100 + 10.0 * N)); });
	EXPECT_NEAR(ViewLocation().Z, 100.0, 1e-9);
}

TEST_F(FCDPositionTest, DynamicHeightBindsThroughTheEngineDelegatesAndUnbindsOnRemoval)
{
	UCDCameraModifier_Position_DynamicZ* DynamicZ = PushOne<UCDCameraModifier_Position_DynamicZ>();
	// These names must match the handler functions exactly, since the bindings are looked up by
	// object and function name.
	const FName Landed("OnCharacterLanded"), Possessed("OnOwnerPossessedPawnChanged");
	EXPECT_TRUE(Game.Character->LandedDelegate.IsAlreadyBound(DynamicZ, Landed));
	EXPECT_TRUE(Game.Controller->OnPossessedPawnChanged.IsAlreadyBound(DynamicZ, Possessed));
	// Adding again does not bind twice.
	DynamicZ->AddedToCamera(Camera);
	Mover->Land();
	EXPECT_TRUE(DynamicZ->HasLanded());

	FActorSpawnParameters Params;
	// Requested mode lets the world pick another name if the default one is taken, so a second
	// character can be spawned.
	Params.NameMode = ESpawnActorNameMode::Requested;
	ACharacter* Next = Game.World->SpawnActor<ACharacter>(Params);
	// Possessing another character goes through the possession delegate, whose handler must bind
	// landing on the new character.
	Game.Controller->Possess(Next);
	EXPECT_TRUE(Next->LandedDelegate.IsAlreadyBound(DynamicZ, Landed));
	// Removal has to drop both bindings: landing on the current character and possession on the
	// controller.
	DynamicZ->RemoveFromCameraOwner();
	EXPECT_FALSE(Next->LandedDelegate.IsAlreadyBound(DynamicZ, Landed));
	EXPECT_FALSE(Game.Controller->OnPossessedPawnChanged.IsAlreadyBound(DynamicZ, Possessed));

	// Removed while the controller has no character: the controller binding still goes.
	UCDCameraModifier_Position_DynamicZ* Second = PushOne<UCDCameraModifier_Position_DynamicZ>();
	Game.Controller->UnPossess();
	Second->RemoveFromCameraOwner();
	EXPECT_FALSE(Game.Controller->OnPossessedPawnChanged.IsAlreadyBound(Second, Possessed));
}

// Each frame adds 5 units to the gap and then keeps 55/60 of it. The gap settles where (55 + 5) *
// 55/60 = 55.
TEST_F(FCDPositionTest, LagTrailsAMovingPawnAndSettles)
{
	UCDCameraModifier_Position_Lag* Lag =
	    PushOne<UCDCameraModifier_Position_Lag>([](UCDCameraModifier_Position_Lag* M) { M->InterpSpeedMod = 5; });
	double Gap = 0;
	// The frame time is a float widened to double. Using an exact 1/60 here would drift from the
	// modifier's own arithmetic.
	const double Keep = 1.0 - 5.0 * double(1.0f / 60.0f);
	Run(200, [&](int32 N) { Mover->SetLocation(FVector(5.0 * N, 0, 0)); });
	for (int32 N = 1; N <= 200; ++N)
		Gap = (Gap + 5.0) * Keep;
	EXPECT_NEAR(1000.0 - ViewLocation().X, Gap, 1e-6);
	EXPECT_NEAR(Gap, 55.0, 1e-3);
	// The reported distance is taken before the frame's step, so it is 55 / Keep = 60 and not the
	// 55 left afterwards.
	EXPECT_NEAR(Lag->GetDistanceToTarget(), 55.0 / Keep, 1e-3);

	// A 10 degree turn in one update adds twice its angle to the speed.
	PushOne<UCDCameraModifier_Position_Lag>();
	// The first frame gives the modifier a previous rotation to compare the turn with.
	Run(1);
	UCDCameraModifier_Position_Lag* Turning = Cast<UCDCameraModifier_Position_Lag>(Camera->ModifierList.Last());
	Game.Controller->SetControlRotation(FRotator(0, 10, 0));
	Run(1);
	// 21 is the default speed of 1 plus 2 * 10 degrees.
	EXPECT_NEAR(Turning->GetInterpSpeed(), 21.0f, 1e-3);
}

TEST_F(FCDPositionTest, LagAxisScaleKeepsAQuarterAndTheMaxDistanceClamps)
{
	UCDCameraModifier_Position_Lag* Quarter = PushOne<UCDCameraModifier_Position_Lag>(
	    [](UCDCameraModifier_Position_Lag* M)
	    {
		    // With speed 0, snapping off and no speed from turning, interpolation does not close
		    // the gap. Only the axis scale moves the location.
		    M->InterpSpeedMod = 0;
		    M->bZeroValueSnaps = false;
		    M->bAddDeltaRotationToInterpSpeed = false;
		    M->AxisInfluence.XYScale = 0.5f;
	    });
	Run(1);
	Mover->SetLocation(FVector(100, 0, 0));
	Run(1);
	// A quarter of the 100 unit gap stays, 0.5 * 0.5, which leaves 75. Halving the gap only once
	// would give 50.
	EXPECT_NEAR(Quarter->GetLaggedLocation().X, 75.0, 1e-9);

	Camera->ModifierList.Reset();
	Mover->SetLocation(FVector::ZeroVector);
	// A frame with no modifiers brings the view back to the origin before the next lag starts from
	// it.
	Run(1);
	UCDCameraModifier_Position_Lag* Clamped = PushOne<UCDCameraModifier_Position_Lag>(
	    [](UCDCameraModifier_Position_Lag* M)
	    {
		    M->bUseMaxDistance = true;
		    M->bAddDeltaRotationToInterpSpeed = false;
	    });
	Run(1);
	Mover->SetLocation(FVector(150, 0, 0));
	Run(1);
	// At the default speed of 1 the step would close only 150/60 = 2.5 units. The default maximum
	// of 100 pulls the location up to 150 - 100 = 50.
	EXPECT_NEAR(Clamped->GetLaggedLocation().X, 50.0, 1e-9);
	EXPECT_NEAR(ViewLocation().X, 50.0, 1e-9);
}

// At yaw 90 the view's right points along -X, so the socket offset of 50 to the right becomes X =
// -50. The target offset points straight up and is not changed by yaw.
TEST_F(FCDPositionTest, OffsetTurnsItsSocketPartWithTheView)
{
	Game.Controller->SetControlRotation(FRotator(0, 90, 0));
	PushOne<UCDCameraModifier_Position_Offset>(
	    [](UCDCameraModifier_Position_Offset* M)
	    {
		    M->CameraOffsetPosition.TargetOffset = FVector(0, 0, 20);
		    M->CameraOffsetPosition.SocketOffset = FVector(0, 50, 0);
	    });
	Run(1);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-50, 0, 20)));
}

TEST_F(FCDPositionTest, VelocityOffsetFollowsAtOnceOrEasesAndTurnsWithThePawn)
{
	Mover->SetVelocity(FVector(300, 0, 100));
	UCDCameraModifier_Position_VelocityOffset* World = PushOne<UCDCameraModifier_Position_VelocityOffset>(
	    [](UCDCameraModifier_Position_VelocityOffset* M) { M->bWorldSpace = true; });
	Run(1);
	// Vertical velocity is left out by default: the 100 in Z does not reach the view.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(300, 0, 0)));

	World->VelocityOffsetInterpSpeedScale = 4;
	Camera->ModifierList.Reset();
	UCDCameraModifier_Position_VelocityOffset* Eased = PushOne<UCDCameraModifier_Position_VelocityOffset>(
	    [](UCDCameraModifier_Position_VelocityOffset* M) { M->VelocityOffsetInterpSpeedScale = 4; });
	// Speed 4 at 1/60 keeps 14/15 of the gap each frame, so after 15 frames the offset is 300 * (1
	// - 0.3553) = 193.42.
	const double Keep = 1.0 - 4.0 * double(1.0f / 60.0f);
	for (int32 N = 1; N <= 15; ++N)
	{
		Engine.Frame();
		ASSERT_NEAR(ViewLocation().X, 300.0 * (1.0 - std::pow(Keep, N)), 1e-6) << N;
	}
	EXPECT_NEAR(ViewLocation().X, 193.42, 1e-2);

	// The pawn turns 90 degrees and keeps moving forward: in its frame the offset turns with it at once.
	const double Before = Eased->GetCurrentOffset().X;
	Mover->SetRotation(FRotator(0, 90, 0));
	Mover->SetVelocity(FVector(0, 300, 0));
	Engine.Frame();
	// The turn itself costs nothing in the pawn's frame, so this is just one more step: 193.42 +
	// 106.58/15 = 200.53, now along world Y.
	const double After = Before + (300.0 - Before) * (1.0 - Keep);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(0, After, 0), 1e-6));
	// In world space the offset lags behind the turn.
	Camera->ModifierList.Reset();
	Mover->SetRotation(FRotator());
	Mover->SetVelocity(FVector(300, 0, 0));
	PushOne<UCDCameraModifier_Position_VelocityOffset>(
	    [](UCDCameraModifier_Position_VelocityOffset* M)
	    {
		    M->VelocityOffsetInterpSpeedScale = 4;
		    M->bWorldSpace = true;
	    });
	Run(15);
	const double Forward = 300.0 * (1.0 - std::pow(Keep, 15));
	Mover->SetRotation(FRotator(0, 90, 0));
	Mover->SetVelocity(FVector(0, 300, 0));
	Engine.Frame();
	// X decays toward 0 while Y starts from 0: 193.42 * 14/15 = 180.53 and 300/15 = 20.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(Forward * Keep, 300.0 * (1.0 - Keep), 0), 1e-6));
}

TEST_F(FCDPositionTest, WithoutAPawnEveryPositionModifierLeavesTheView)
{
	PushOne<UCDCameraModifier_Position_Base>([](UCDCameraModifier_Position_Base* M)
	                                         { M->CameraBasePosition.CameraSourcePosition = CDPOS_AbsPosition; });
	PushOne<UCDCameraModifier_Position_DynamicZ>();
	PushOne<UCDCameraModifier_Position_VelocityOffset>();
	Mover->SetLocation(FVector(10, 20, 30));
	Game.Controller->UnPossess();
	// The controller is moved away from the character, so a modifier that fell back on the
	// controller's place would shift the view and be caught.
	Game.Controller->SetActorLocation(FVector(1, 2, 3));
	Run(2);
	// The view target is still the character, so the view comes from it untouched.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(10, 20, 30)));
}

TEST_F(FCDPositionTest, DebugLabelsAppearUnderTheirConditions)
{
	URecordingCanvas* Canvas = NewObject<URecordingCanvas>(Game.World, "Canvas");
	const FDebugDisplayInfo Display({FName("camera")});
	// Clears the recorded calls first, so each check sees one draw only, and returns how far down
	// the text has moved.
	const auto Draw = [&]()
	{
		Canvas->Calls.Reset();
		float YL = 10, YPos = 0;
		Camera->DisplayDebug(Canvas, Display, YL, YPos);
		return YPos;
	};
	const auto Texts = [&]()
	{
		std::string Out;
		for (const FCanvasDrawCall& Call : Canvas->Calls)
			Out += std::string(*Call.Text) + "|";
		return Out;
	};
	UCDCameraModifier_Position_DynamicZ* DynamicZ = PushOne<UCDCameraModifier_Position_DynamicZ>();
	Run(1);
	Draw();
	// On the ground the modifier passes the height through, so there is no difference to label.
	EXPECT_EQ(Texts().find("Dynamic Z position"), std::string::npos);
	// Airborne with a held height: the output differs from the input by more than 0.01.
	Mover->SetMovementMode(MOVE_Falling);
	Mover->SetLocation(FVector(0, 0, 50));
	Run(1);
	Draw();
	EXPECT_NE(Texts().find(std::to_string(DynamicZ->Priority) + " : Dynamic Z position"), std::string::npos);
	EXPECT_EQ(Canvas->Calls.Last().Color, DynamicZ->DebugColour);

	Camera->ModifierList.Reset();
	Mover->SetVelocity(FVector(100, 0, 0));
	// A slow speed keeps the lagged offset well short of the target after one frame, so the two
	// lines show different values.
	UCDCameraModifier_Position_VelocityOffset* Velocity = PushOne<UCDCameraModifier_Position_VelocityOffset>(
	    [](UCDCameraModifier_Position_VelocityOffset* M) { M->VelocityOffsetInterpSpeedScale = 1; });
	PushOne<UCDCameraModifier_Position_Base>();
	Run(1);
	const float YPos = Draw();
	const TArray<FCanvasDrawCall>& Calls = Canvas->Calls;
	ASSERT_GE(Calls.Num(), 6);
	EXPECT_EQ(Calls[1].Text, "Velocity offset target: V(X=100.00)");
	EXPECT_EQ(Calls[1].X, 20.0f);
	// Only the start of the text is compared, because the lagged value depends on the frame's
	// easing.
	EXPECT_EQ(Calls[2].Text.Find("Lagged velocity offset: V(X="), 0);
	EXPECT_EQ(Calls[4].Text, FString::Printf("%i : Velocity offset target", int32(Velocity->Priority)));
	EXPECT_EQ(Calls[4].Color, UCDCameraModifierInstanced::AdjustColourValue(-100, Velocity->DebugColour));
	// The next modifier's base line is cyan again, and its own line is in its colour.
	EXPECT_EQ(Calls[5].Color, FColor(0, 255, 255));
	EXPECT_EQ(Calls[6].Text.Find("Camera initial position: "), 0);
	// 50 is five text lines at the line height of 10. The label at index 4 is drawn at its own
	// place and does not move YPos.
	EXPECT_EQ(YPos, 50.0f);
	// The target label's colour stays set after the modifier has drawn.
	float YL = 10, Y = 0;
	// Drawing this modifier alone matters: in the full draw the next modifier would set its own
	// colour over the one checked here.
	Velocity->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, Y);
	EXPECT_EQ(Canvas->DrawColor, UCDCameraModifierInstanced::AdjustColourValue(-100, Velocity->DebugColour));
}
