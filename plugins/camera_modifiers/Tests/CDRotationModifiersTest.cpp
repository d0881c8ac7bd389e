// Follow velocity to yaw, the field-of-view modifiers, the rotation override and the collision sweep, frame by
// frame, and the modifiers working together in stacks.
#include "CDTestFixture.h"

#include "CDCameraModifier_FOV_Adjust.h"
#include "CDCameraModifier_FOV_PitchMod.h"
#include "CDCameraModifier_Follow_VelocityToYaw.h"
#include "CDCameraModifier_Position_Base.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Position_Lag.h"
#include "CDCameraModifier_Rotation_Override.h"
#include "CDCameraModifier_Sweep_Basic.h"
#include "Components/BoxComponent.h"
#include "Engine/Canvas.h"

#include "CameraDynamicsFunctionLibrary.h"

#include <cmath>
#include <limits>

namespace
{
// Strength and speed curves made this way do not depend on time, angle or velocity, which is what
// lets the tests use closed forms.
void Constant(FRuntimeFloatCurve& Curve, float Value)
{
	Curve.EditorCurveData.AddKey(0, Value, RCIM_Constant);
}

// Returns the template held by the asset. Priority 0 puts its live copy first, so later modifiers
// see its field of view or rotation as their input. Tests set those values through Live() after
// AddCameraData.
UCDTestProbeModifier* AddIncomingProbe(UCDCameraData* Asset)
{
	UCDTestProbeModifier* Probe = NewObject<UCDTestProbeModifier>(Asset, "Incoming");
	Probe->AlphaInTime = 0;
	Probe->bUseCustomPriority = true;
	Probe->Priority = 0;
	Asset->CameraModifiers.Add(Probe);
	return Probe;
}

// Each text ends with a bar, so a search for "|text|" matches one whole line and not part of a
// longer one.
std::string Texts(const URecordingCanvas* Canvas)
{
	std::string Out;
	for (const FCanvasDrawCall& Call : Canvas->Calls)
		Out += std::string(*Call.Text) + "|";
	return Out;
}
} // namespace

class FCDRotationTest : public FCDCameraTest
{
protected:
	// A wall whose face toward the origin is at X = FaceX, blocking every channel.
	AActor* AddWall(double FaceX)
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		AActor* Wall = Game.World->SpawnActor<AActor>(Params);
		UBoxComponent* Box = NewObject<UBoxComponent>(Wall, "Box");
		// Extents are half sizes: the wall is 20 thick and reaches 500 to each side of its centre.
		Box->SetBoxExtent(FVector(10, 500, 500));
		Wall->SetRootComponent(Box);
		// The centre sits one half thickness beyond the face. For FaceX = -200 it is at -210 and
		// the near face at -200. This fits walls on the negative X side, where the tests pull the
		// view.
		Box->SetWorldLocation(FVector(FaceX - 10, 0, 64));
		// Registered last, so the box enters the world with its size and place already set.
		Box->RegisterComponent();
		return Wall;
	}
	// Makes a new canvas for each call, so texts from an earlier draw cannot satisfy a later
	// check.
	URecordingCanvas* DrawDebug()
	{
		URecordingCanvas* Canvas = NewObject<URecordingCanvas>(Game.World);
		float YL = 10, YPos = 0;
		Camera->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, YPos);
		return Canvas;
	}
};
class FCDRotationTest30 : public FCDCameraTest30
{
};

TEST_F(FCDRotationTest, FollowTurnsTheViewTowardTheVelocityOnceSteeringStops)
{
	UCDCameraModifier_Follow_VelocityToYaw* Follow = PushOne<UCDCameraModifier_Follow_VelocityToYaw>(
	    [](UCDCameraModifier_Follow_VelocityToYaw* M)
	    {
		    M->InterpolationSpeed = 3;
		    Constant(M->InfluenceTimeSinceInput, 1);
		    Constant(M->InfluenceTargetToCurrentDifference, 1);
		    Constant(M->VelocityYawInfluence, 1);
	    });
	Mover->SetVelocity(FVector(0, 300, 0));
	// Frame 1 blends the modifier in; its rotation step runs from frame 2.
	Run(1);
	for (int32 N = 1; N <= 40; ++N)
	{
		Engine.Frame();
		// The power is worked out afresh from N, so an error in any single frame shows instead of
		// being carried along in the expected value.
		const double Keep = std::pow(1.0 - 3.0 * double(1.0f / 60.0f), N);
		const FRotator View = Game.Controller->GetControlRotation();
		ASSERT_NEAR(View.Pitch, 15.0 * (1.0 - Keep), 1e-6) << N;
		ASSERT_NEAR(View.Yaw, 90.0 * (1.0 - Keep), 1e-6) << N;
		ASSERT_NEAR(View.Roll, 0.0, 1e-9) << N;
	}
	// A frame with input resets the wait and leaves the view to the input.
	const FRotator Before = Game.Controller->GetControlRotation();
	Game.Controller->AddYawInput(1);
	Engine.Frame();
	EXPECT_EQ(Follow->GetTimeSinceInput(), 0.0f);
	// The yaw changes by exactly the input of 1 degree. Any following in the same frame would add
	// to it.
	EXPECT_NEAR(Game.Controller->GetControlRotation().Yaw, Before.Yaw + 1, 1e-9);
	EXPECT_EQ(Follow->GetStrength(), 0.0f);
}

// Three cases: a velocity with no horizontal part has no yaw to follow, default curves give no
// influence, and a linear curve exposes the exact time it is read at.
TEST_F(FCDRotationTest, FollowIgnoresVerticalVelocityAndDefaultCurvesAndWaitsOnItsInputCurve)
{
	UCDCameraModifier_Follow_VelocityToYaw* Vertical = PushOne<UCDCameraModifier_Follow_VelocityToYaw>(
	    [](UCDCameraModifier_Follow_VelocityToYaw* M)
	    {
		    Constant(M->InfluenceTimeSinceInput, 1);
		    Constant(M->InfluenceTargetToCurrentDifference, 1);
		    Constant(M->VelocityYawInfluence, 1);
	    });
	Mover->SetVelocity(FVector(0, 0, 300));
	Run(10);
	EXPECT_EQ(Game.Controller->GetControlRotation(), FRotator());
	Camera->ModifierList.Reset();
	PushOne<UCDCameraModifier_Follow_VelocityToYaw>();
	// This velocity points to yaw 45, so a rotation of zero shows that the default curves stop the
	// turn and not a missing direction.
	Mover->SetVelocity(FVector(300, 300, 0));
	Run(10);
	EXPECT_EQ(Game.Controller->GetControlRotation(), FRotator());

	// The input-time curve is read at the time since input minus the wait: dt - 2.5 on the first quiet frame.
	Camera->ModifierList.Reset();
	UCDCameraModifier_Follow_VelocityToYaw* Waiting = PushOne<UCDCameraModifier_Follow_VelocityToYaw>(
	    [](UCDCameraModifier_Follow_VelocityToYaw* M)
	    {
		    // The two keys make a straight line where output equals input, so the strength shows
		    // directly the time the curve was read at.
		    M->InfluenceTimeSinceInput.EditorCurveData.AddKey(-10, -10);
		    M->InfluenceTimeSinceInput.EditorCurveData.AddKey(10, 10);
	    });
	Run(1);
	Game.Controller->AddYawInput(1);
	// The frame with input sets the time since input to 0. The quiet frame after it is the one
	// measured.
	Run(1);
	Run(1);
	// The expected value is about -2.483. A negative strength is passed on as it is, not clamped
	// to 0.
	EXPECT_NEAR(Waiting->GetStrength(), 1.0f / 60.0f - 2.5f, 1e-6);
	(void)Vertical;
}

TEST_F(FCDRotationTest, FieldOfViewAdjustSetsAddsOrScales)
{
	struct FCase
	{
		ECameraModOpType Type;
		float Change;
		float Incoming;
		float Expected;
	};
	// Absolute ignores the incoming 60 and gives 90, additive gives 90 + 10 = 100, and
	// multiplicative gives 90 * 1.1 = 99.
	const FCase Cases[] = {{CMO_Absolute, 90, 60, 90}, {CMO_Additive, 10, 90, 100}, {CMO_Multiplicative, 1.1f, 90, 99}};
	for (const FCase& C : Cases)
	{
		// The list is emptied for every case, as a leftover modifier from the case before would
		// change the result as well.
		Camera->ModifierList.Reset();
		UCDCameraData* Asset = NewAsset();
		UCDTestProbeModifier* Probe = AddIncomingProbe(Asset);
		AddTemplate<UCDCameraModifier_FOV_Adjust>(Asset,
		                                          [&](UCDCameraModifier_FOV_Adjust* M)
		                                          {
			                                          M->AlphaInTime = 0;
			                                          M->ModificationType = C.Type;
			                                          M->DefaultFOVChange = C.Change;
		                                          });
		Camera->AddCameraData(Asset);
		// Set after AddCameraData and on the live copy, because that is the one that runs in the
		// frame.
		Live(Probe)->SetFOV = C.Incoming;
		Run(1);
		EXPECT_NEAR(Camera->GetFOVAngle(), C.Expected, 1e-4) << int32(C.Type);
	}
}

// The two modifiers run in push order: the first turns 90 into 100, and the second reports that
// 100 as incoming. Its curve has no keys and adds nothing, so both its numbers are 100.
TEST_F(FCDRotationTest, FieldOfViewDebugLinesNameTheOperation)
{
	PushOne<UCDCameraModifier_FOV_Adjust>(
	    [](UCDCameraModifier_FOV_Adjust* M)
	    {
		    M->ModificationType = CMO_Additive;
		    M->DefaultFOVChange = 10;
	    });
	PushOne<UCDCameraModifier_FOV_PitchMod>();
	Run(1);
	URecordingCanvas* Canvas = DrawDebug();
	const std::string Text = Texts(Canvas);
	EXPECT_NE(Text.find("|FOV Change: 10.000000, CMO_Additive | New FOV = 100.000000|"), std::string::npos) << Text;
	EXPECT_NE(Text.find("|Incoming FOV = 100.000000 | Modified FOV = 100.000000|"), std::string::npos) << Text;
}

TEST_F(FCDRotationTest, NonFiniteInputsLeaveADefinedView)
{
	const float NaN = std::numeric_limits<float>::quiet_NaN();
	// NaN as the second argument comes back as NaN, while NaN as the fourth argument yields the
	// second one, here 2.
	EXPECT_TRUE(std::isnan(UCameraDynamicsFunctionLibrary::CameraFInterp(0, NaN, 0.1f, 5, false, -1, -1)));
	EXPECT_EQ(UCameraDynamicsFunctionLibrary::CameraFInterp(1, 2, 0.1f, NaN, false, 0, -1), 2.0f);
	FCDCameraAxisData Axis;
	Axis.XYScale = NaN;
	// A NaN scale is passed through to the vector and not replaced by a default.
	EXPECT_TRUE(UCameraDynamicsFunctionLibrary::ScaleAxis(FVector(1, 1, 1), Axis).ContainsNaN());
	// A pawn at a non-finite place: the sweep finds nothing to hit and the frame goes on.
	PushOne<UCDCameraModifier_Position_Distance>();
	UCDCameraModifier_Sweep_Basic* Sweep = PushOne<UCDCameraModifier_Sweep_Basic>();
	AddWall(-200);
	Mover->SetLocation(FVector(std::numeric_limits<double>::infinity(), 0, 0));
	Run(2);
	EXPECT_FALSE(Sweep->WasBlocked());
	// Back at a finite place the sweep must find the wall in the very next frame, so the infinite
	// frames may leave nothing behind that stops it.
	Mover->SetLocation(FVector(0, 0, 0));
	Run(1);
	EXPECT_TRUE(Sweep->WasBlocked());
}

// At 30 frames a second, 14/15 of the gap from 90 to 120 remains after each frame: 92 after the
// first and about 112.5 after the twentieth.
TEST_F(FCDRotationTest30, FieldOfViewAdjustSmoothsTowardANewTarget)
{
	UCDCameraModifier_FOV_Adjust* Adjust =
	    PushOne<UCDCameraModifier_FOV_Adjust>([](UCDCameraModifier_FOV_Adjust* M) { M->bUseSmoothing = true; });
	// One frame at the default of 90 gives the smoothing its starting value before the target
	// moves.
	Run(1);
	Adjust->TargetFOVChange = 120;
	for (int32 N = 1; N <= 20; ++N)
	{
		Engine.Frame();
		ASSERT_NEAR(Camera->GetFOVAngle(), 120.0 - 30.0 * std::pow(14.0 / 15.0, N), 1e-4) << N;
	}
}

// Every expected value is the base 90 plus what the curve returns. At -45 the line from 30 to 0
// gives 15. At -92.5 the remap gives (-92.5 + 160) / 135 = 0.5, so 90.5.
TEST_F(FCDRotationTest, FieldOfViewFromPitchReadsTheCurveAtThePitchItSees)
{
	struct FCase
	{
		double Pitch;
		bool bRemap;
		float Lower, Upper;
		float Expected;
	};
	const FCase Cases[] = {
	    {-45, false, -160, -25, 105},   // linear curve: 15 more
	    {300, false, -160, -25, 90},    // above 90 reads as 0
	    {-92.5, true, -160, -25, 90.5}, // remapped into 0..1 then read on the identity part
	    {-30, true, -25, -25, 90},      // an empty range: 0 below the bound
	    {-20, true, -25, -25, 91},      // and 1 at or above it
	};
	for (const FCase& C : Cases)
	{
		Camera->ModifierList.Reset();
		UCDCameraData* Asset = NewAsset();
		UCDTestProbeModifier* Probe = AddIncomingProbe(Asset);
		AddTemplate<UCDCameraModifier_FOV_PitchMod>(Asset,
		                                            [&](UCDCameraModifier_FOV_PitchMod* M)
		                                            {
			                                            M->AlphaInTime = 0;
			                                            FRichCurve& Curve = M->PitchToFOVData.Curve.EditorCurveData;
			                                            if (C.bRemap)
			                                            {
				                                            Curve.AddKey(0, 0);
				                                            Curve.AddKey(1, 1);
				                                            M->bRemapPitch = true;
				                                            // The lower bound belongs to the range and the upper
				                                            // does not. When both are -25 the range is empty and
				                                            // has no width to divide by, which is why the last
				                                            // two rows expect a plain step from 0 to 1.
				                                            M->PitchRange =
				                                                FFloatRange(FFloatRangeBound::Inclusive(C.Lower),
				                                                            FFloatRangeBound::Exclusive(C.Upper));
			                                            }
			                                            else
			                                            {
				                                            Curve.AddKey(-90, 30);
				                                            Curve.AddKey(0, 0);
			                                            }
		                                            });
		Camera->AddCameraData(Asset);
		Live(Probe)->bSetRotation = true;
		// The probe writes the pitch straight into the view, so values such as -45 and 300 reach
		// the modifier without being wrapped by the controller.
		Live(Probe)->SetRotation = FRotator(C.Pitch, 0, 0);
		Run(1);
		EXPECT_NEAR(Camera->GetFOVAngle(), C.Expected, 1e-4) << C.Pitch;
	}
	// In the frame the limiters store a downward view in [0, 360), so without a blend it reads as level.
	Camera->ModifierList.Reset();
	PushOne<UCDCameraModifier_FOV_PitchMod>(
	    [](UCDCameraModifier_FOV_PitchMod* M)
	    {
		    M->PitchToFOVData.Curve.EditorCurveData.AddKey(-90, 30);
		    M->PitchToFOVData.Curve.EditorCurveData.AddKey(0, 0);
	    });
	Game.Controller->AddPitchInput(-45);
	Run(2);
	// -45 is stored as 315, which is above 90 and so reads as 0 on the curve. The field of view
	// stays at 90, where the probe's -45 above gave 105.
	EXPECT_NEAR(Game.Controller->GetControlRotation().Pitch, 315.0, 1e-9);
	EXPECT_NEAR(Camera->GetFOVAngle(), 90.0f, 1e-4);
}

TEST_F(FCDRotationTest, RotationOverrideSetsOrLooksAt)
{
	Mover->SetLocation(FVector(0, 0, 100));
	UCDCameraModifier_Rotation_Override* Override = PushOne<UCDCameraModifier_Rotation_Override>(
	    [](UCDCameraModifier_Rotation_Override* M)
	    {
		    M->RotationOverrideType = CAMROT_Absolute;
		    M->RotationOverride = FRotator(10, 20, 0);
	    });
	// The first frame blends the modifier in, and the second shows its full effect.
	Run(2);
	EXPECT_TRUE(RotatorNear(ViewRotation(), FRotator(10, 20, 0)));
	Override->RotationOverrideType = CAMROT_LookAtLocation;
	Override->LookAtLocation = FVector(100, 100, 0);
	Run(1);
	// From (0, 0, 100) to (100, 100, 0) the direction is (100, 100, -100): yaw 45, and a drop of
	// 100 over a horizontal 141.42, which is a pitch of -35.264.
	const double Pitch = FMath::RadiansToDegrees(std::atan2(-100.0, std::sqrt(20000.0)));
	EXPECT_TRUE(RotatorNear(ViewRotation(), FRotator(Pitch, 45, 0)));
	EXPECT_NEAR(Pitch, -35.2644, 1e-4);
	// No actor has been set. The view reads as zero rotation and does not keep the angle of the
	// look-at before it.
	Override->RotationOverrideType = CAMROT_LookAtActor;
	Run(1);
	EXPECT_TRUE(RotatorNear(ViewRotation(), FRotator::ZeroRotator));

	URecordingCanvas* Canvas = DrawDebug();
	EXPECT_NE(Texts(Canvas).find("Look At Actor: None"), std::string::npos);
	const FCanvasDrawCall& Label = Canvas->Calls.Last();
	EXPECT_EQ(Label.Text, FString::Printf("%i : Look At Target", int32(Override->Priority)));
	// At the world origin, projected through the view from (0, 0, 100) looking along +X: behind the near plane.
	const FVector Screen = Canvas->Project(FVector::ZeroVector);
	// The label is drawn 100 to the right of the projected point.
	EXPECT_EQ(Label.X, float(Screen.X + 100.0));
	EXPECT_EQ(Label.Color, FColor(255, 0, 0));
}

TEST_F(FCDRotationTest, SweepPullsTheViewInFrontOfAWall)
{
	Game.Character->BaseEyeHeight = 64;
	// Makes the pawn's own root block every channel, so the first check fails if the sweep does
	// not ignore the pawn it starts from.
	Cast<UPrimitiveComponent>(Game.Character->GetRootComponent())->SetCollisionResponseToAllChannels(ECR_Block);
	// The order matters: the distance has to move the view back before the sweep tests the path to
	// it.
	PushOne<UCDCameraModifier_Position_Distance>();
	UCDCameraModifier_Sweep_Basic* Sweep = PushOne<UCDCameraModifier_Sweep_Basic>();
	Run(1);
	// The pawn's own capsule blocks the camera channel but is ignored.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-350, 0, 64)));
	EXPECT_FALSE(Sweep->WasBlocked());
	AActor* Wall = AddWall(-200);
	Run(1);
	// The view stops 10 units short of the wall's face at -200, and it gets there in a single
	// frame.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-190, 0, 64)));
	URecordingCanvas* Canvas = DrawDebug();
	// Points into the canvas's call list, so it must be read before Canvas is replaced or drawn on
	// again.
	const FCanvasDrawCall* HitLine = nullptr;
	for (const FCanvasDrawCall& Call : Canvas->Calls)
		if (Call.Text.Find("Camera trace end/hit location") == 0)
			HitLine = &Call;
	ASSERT_TRUE(HitLine);
	// The line is green when something was hit and red, checked below, when the path was free.
	EXPECT_EQ(HitLine->Color, FColor(0, 255, 0));
	EXPECT_EQ(HitLine->Text, "Camera trace end/hit location: V(X=-190.00, Z=64.00)");
	Wall->Destroy();
	Run(1);
	// The sweep keeps no easing of its own: the view is back at full distance one frame after the
	// wall is gone.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-350, 0, 64)));
	Canvas = DrawDebug();
	for (const FCanvasDrawCall& Call : Canvas->Calls)
		if (Call.Text.Find("Camera trace end/hit location") == 0)
		{
			EXPECT_EQ(Call.Color, FColor(255, 0, 0));
		}
	EXPECT_EQ(Canvas->Calls.Last().Text, FString::Printf("%i : Trace start", int32(Sweep->Priority)));
}

TEST_F(FCDRotationTest, SweepWaitsForFullAlphaWhenAskedAndNeedsAPawn)
{
	Game.Character->BaseEyeHeight = 64;
	AddWall(-200);
	PushOne<UCDCameraModifier_Position_Distance>();
	// This push does not start at full alpha. After 10 frames the sweep is still off, and after
	// 60, one second, it is on.
	UCDCameraModifier_Sweep_Basic* Sweep = PushOne<UCDCameraModifier_Sweep_Basic>(
	    [](UCDCameraModifier_Sweep_Basic* M) { M->bRequireFullAlpha = true; }, false);
	Run(10);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-350, 0, 64)));
	Run(50);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-190, 0, 64)));

	// Without a pawn nothing is swept, not even from the origin.
	Game.Controller->UnPossess();
	// The view target would otherwise still be the character after UnPossess, and the view would
	// not start from the controller at the origin.
	Camera->SetViewTarget(Game.Controller);
	AddWall(-100);
	Run(1);
	// The controller's view from the origin; a sweep from there would stop at the new wall.
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-350, 0, 0)));
	// With nothing swept, the trace start is the view's own location and not the pawn's or the
	// origin.
	EXPECT_TRUE(VectorNear(Sweep->GetTraceStart(), FVector(-350, 0, 0)));
}

// The order is base, distance, sweep, lag. The lag comes last and so eases what the sweep decided,
// both when the wall appears and when it goes.
TEST_F(FCDRotationTest, InAStackTheLagEasesTheViewToAndFromTheWall)
{
	Game.Character->BaseEyeHeight = 64;
	UCDCameraData* Asset = NewAsset();
	AddTemplate<UCDCameraModifier_Position_Base>(Asset, [](auto* M) { M->AlphaInTime = 0; });
	AddTemplate<UCDCameraModifier_Position_Distance>(Asset, [](auto* M) { M->AlphaInTime = 0; });
	AddTemplate<UCDCameraModifier_Sweep_Basic>(Asset, [](auto* M) { M->AlphaInTime = 0; });
	UCDCameraModifier_Position_Lag* LagTemplate =
	    AddTemplate<UCDCameraModifier_Position_Lag>(Asset,
	                                                [](UCDCameraModifier_Position_Lag* M)
	                                                {
		                                                M->AlphaInTime = 0;
		                                                M->InterpSpeedMod = 5;
		                                                // Keeps the speed at exactly 5, so the share kept
		                                                // per frame is a constant 11/12.
		                                                M->bAddDeltaRotationToInterpSpeed = false;
	                                                });
	Camera->AddCameraData(Asset);
	// Let the lag settle behind the pawn.
	Run(400);
	ASSERT_NEAR(ViewLocation().X, -350, 1e-6);
	const double Keep = 1.0 - 5.0 * double(1.0f / 60.0f);
	AActor* Wall = AddWall(-200);
	for (int32 N = 1; N <= 30; ++N)
	{
		Engine.Frame();
		// The move is 350 - 190 = 160 units, and 160 * (11/12)^N of it is left after N frames. At
		// frame 30 that is still 11.76, so the view is at -201.76, just beyond the wall's face at
		// -200.
		ASSERT_NEAR(ViewLocation().X, -190.0 - 160.0 * std::pow(Keep, N), 1e-6) << N;
	}
	// Settles the view at -190, so the way back also starts from a full 160 units.
	Run(400);
	Wall->Destroy();
	for (int32 N = 1; N <= 30; ++N)
	{
		Engine.Frame();
		const double Left = 160.0 * std::pow(Keep, N);
		ASSERT_NEAR(ViewLocation().X, -350.0 + Left, 1e-6) << N;
		if (N == 1)
		{
			EXPECT_NEAR(Left, 146.667, 1e-3);
		}
		if (N == 30)
		{
			EXPECT_NEAR(Left, 11.762, 1e-3);
		}
	}
	// Without the lag both moves are immediate.
	Camera->ModifierList.Remove(Live(LagTemplate));
	AddWall(-200);
	Run(1);
	EXPECT_TRUE(VectorNear(ViewLocation(), FVector(-190, 0, 64)));
}

// The first part checks call order across two assets and a custom priority; the second shows that
// swapping two modifiers changes the view.
TEST_F(FCDRotationTest, StacksRunInListOrderAndTheirOrderDecidesTheResult)
{
	UCDCameraData* Asset = NewAsset("Stack");
	for (const char* Name : {"S0", "S1", "S2", "S3"})
		AddTemplate<UCDTestProbeModifier>(
		    Asset, [](auto* M) { M->AlphaInTime = 0; }, Name);
	Camera->AddCameraData(Asset);
	UCDCameraData* Later = NewAsset("Later");
	AddTemplate<UCDTestProbeModifier>(
	    Later, [](auto* M) { M->AlphaInTime = 0; }, "L0");
	AddTemplate<UCDTestProbeModifier>(
	    Later,
	    [](auto* M)
	    {
		    M->AlphaInTime = 0;
		    M->bUseCustomPriority = true;
		    M->Priority = 1;
	    },
	    "Custom");
	Camera->AddCameraData(Later);
	// In the second frame all rotation calls come before the first view call, and both passes go
	// through the list in the same order.
	Run(2);
	// Frame 1 has no rotation calls (alphas were 0); the later asset follows the first, the custom one sits at 1.
	EXPECT_EQ(UCDTestProbeModifier::Log(),
	          "MS0 MCustom MS1 MS2 MS3 ML0 RS0 RCustom RS1 RS2 RS3 RL0 MS0 MCustom MS1 MS2 MS3 ML0 ");

	// The same two modifiers in both orders: distance then base pulls half way back; base then distance does not.
	struct FCase
	{
		bool bDistanceFirst;
		double ExpectedX;
	};
	// Distance first gives -100, and the base then goes half way back to the pawn at 0, leaving
	// -50. With the base first the view is already at the pawn, so it has nothing to correct and
	// the full -100 remains.
	for (const FCase& C : {FCase{true, -50.0}, FCase{false, -100.0}})
	{
		// Also removes the probes of the first part, so only the pair under test runs.
		Camera->ModifierList.Reset();
		UCDCameraData* Pair = NewAsset("Pair");
		const auto AddDistance = [&]
		{
			AddTemplate<UCDCameraModifier_Position_Distance>(Pair,
			                                                 [](auto* M)
			                                                 {
				                                                 M->AlphaInTime = 0;
				                                                 M->TargetDistance = -100;
			                                                 });
		};
		const auto AddBase = [&]
		{
			AddTemplate<UCDCameraModifier_Position_Base>(Pair,
			                                             [](auto* M)
			                                             {
				                                             M->AlphaInTime = 0;
				                                             M->AxisInfluence.XYScale = 0.5f;
			                                             });
		};
		// Neither modifier has a custom priority, so the order they are added to the asset is the
		// order they run in.
		if (C.bDistanceFirst)
		{
			AddDistance();
			AddBase();
		}
		else
		{
			AddBase();
			AddDistance();
		}
		Camera->AddCameraData(Pair);
		Run(1);
		EXPECT_NEAR(ViewLocation().X, C.ExpectedX, 1e-9) << C.bDistanceFirst;
	}
}
