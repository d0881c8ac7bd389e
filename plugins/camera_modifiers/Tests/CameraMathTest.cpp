// The camera math: interpolation gates, axis blends, source and offset positions, curve evaluation and the
// orientation-aware composition, each against values worked by hand or closed forms.
#include "CDTestFixture.h"
#include "CameraDynamicsFunctionLibrary.h"

#include "Camera/PlayerCameraManager.h"
#include "Components/SkeletalMeshComponent.h"
#include "Curves/CurveBase.h"
#include "GameFramework/Pawn.h"

#include <cmath>
#include <limits>

using Lib = UCameraDynamicsFunctionLibrary;

TEST(CameraMathTest, CameraFInterpGatesStepsAndRunsInSinglePrecision)
{
	struct FCase
	{
		float A, B, DeltaTime, Speed;
		bool bConstant;
		float Min, Max, Expected;
	};
	const FCase Cases[] = {
	    {1, 5, 0.1f, 0, false, 0, -1, 1},               // at the minimum speed: stays
	    {1, 5, 0.1f, 0, false, -1, -1, 5},              // no minimum, speed 0: snaps
	    {1, 5, 0.1f, 12, false, -1, 10, 5},             // above the maximum: snaps
	    {0, 10, 0.5f, 5, true, -1, -1, 2.5f},           // constant step
	    {0, -10, 0.5f, 5, true, -1, -1, -2.5f},         // constant step downwards
	    {0, 10, 0.5f, 5, false, -1, -1, 10},            // exponential, factor clamped at 1
	    {0, 10, 0.1f, 5, false, -1, -1, 5},             // exponential, half the gap
	    {3, 3.00001f, 0.1f, 5, true, -1, -1, 3.00001f}, // within the small gap: arrives
	};
	for (const FCase& C : Cases)
		EXPECT_FLOAT_EQ(Lib::CameraFInterp(C.A, C.B, C.DeltaTime, C.Speed, C.bConstant, C.Min, C.Max), C.Expected)
		    << C.A << "->" << C.B << " speed " << C.Speed;
	// Single precision: the float product, not the double one.
	const float Expected = 0.1f + (0.7f - 0.1f) * (3.0f * (1.0f / 60.0f));
	EXPECT_EQ(Lib::CameraFInterp(0.1f, 0.7f, 1.0f / 60.0f, 3.0f, false, -1, -1), Expected);
}

TEST(CameraMathTest, CameraVInterpInBothModes)
{
	const FVector A(0, 0, 0), B(30, 40, 0);
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.5f, 10, true, -1, -1), FVector(3, 4, 0), 1e-6));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.5f, 100, true, -1, -1), B));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.1f, 2, false, -1, -1), FVector(6, 8, 0), 1e-6));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.1f, 0, false, -1, -1), B));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.1f, 0, false, 0, -1), A));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.1f, 12, true, -1, 10), B));
	EXPECT_TRUE(VectorNear(Lib::CameraVInterp(A, B, 0.1f, -1, true, -1, -1), A)); // no positive step
}

TEST(CameraMathTest, AxisDataBlendsAndScalesEachPart)
{
	FCDCameraAxisData Axis;
	Axis.bXYActive = false;
	Axis.ZScale = 0.5f;
	EXPECT_TRUE(VectorNear(Lib::ScaleAxis(FVector(3, 4, 5), Axis), FVector(0, 0, 2.5)));
	EXPECT_EQ(Axis.GetXYScale(), 0.0f);
	FCDCameraAxisData Half;
	Half.XYScale = 0.5f;
	Half.bZActive = false;
	EXPECT_TRUE(
	    VectorNear(Lib::BlendVectorsByAxisData(FVector(0, 0, 1), FVector(10, 20, 30), Half), FVector(5, 10, 1)));
	EXPECT_EQ(Half.GetXYScale(), 0.5f);
	EXPECT_TRUE(VectorNear(FCDCameraAxisData().BlendVectors(FVector(1, 2, 3), FVector(4, 5, 6)), FVector(4, 5, 6)));
}

TEST(CameraMathTest, OffsetPositionTurnsTheSocketOffsetWithTheRotation)
{
	FCameraOffsetPositionData Offset;
	Offset.TargetOffset = FVector(0, 0, 20);
	Offset.SocketOffset = FVector(0, 50, 0);
	EXPECT_TRUE(
	    VectorNear(Lib::GetOffsetPosition(Offset, FVector(1, 2, 3), FRotator(0, 90, 0)), FVector(1 - 50, 2, 23), 1e-9));
}

TEST(CameraMathTest, OrientationAwareCompositionKeepsTheViewLevel)
{
	const FVector Down(0, 0, -1);
	// Identity parent, a yaw-only child: the child's yaw and no roll.
	const FRotator YawOnly =
	    Lib::OrientationAwareComposeRotations(FRotator(0, 37, 0).Quaternion(), FQuat::Identity, FQuat::Identity, Down)
	        .Rotator();
	EXPECT_TRUE(RotatorNear(YawOnly, FRotator(0, 37, 0)));
	const FQuat Level = FRotator(0, 10, 0).Quaternion();
	EXPECT_TRUE(
	    RotatorNear(Lib::OrientationAwareComposeRotations(FRotator(0, 5, 0).Quaternion(), Level, Level, Down).Rotator(),
	                FRotator(0, 15, 0)));

	// A pitched view turned by yaw: pitch asin(cos d sin p), yaw atan2(sin d, cos d cos p), and the roll that
	// follows from the height of the right axis.
	const double P = FMath::DegreesToRadians(-30.0), D = FMath::DegreesToRadians(2.0);
	const FQuat Pitched = FRotator(-30, 0, 0).Quaternion();
	const FQuat Result = Lib::OrientationAwareComposeRotations(FRotator(0, 2, 0).Quaternion(), Pitched, Pitched, Down);
	const FRotator R = Result.Rotator();
	const double Pitch = std::asin(std::cos(D) * std::sin(P));
	EXPECT_NEAR(R.Pitch, FMath::RadiansToDegrees(Pitch), 1e-9);
	EXPECT_NEAR(R.Yaw, FMath::RadiansToDegrees(std::atan2(std::sin(D), std::cos(D) * std::cos(P))), 1e-9);
	const double Height = Result.GetAxisY().Z;
	EXPECT_NEAR(R.Roll, FMath::RadiansToDegrees(-std::asin(Height / std::cos(Pitch))), 1e-9);
	EXPECT_TRUE(RotatorNear(R, FRotator(-29.97985, 2.30909, -0.1545), 1e-4));
	// Repeated, the roll stays near zero.
	FQuat View = Pitched;
	for (int32 Frame = 0; Frame < 180; ++Frame)
		View = Lib::OrientationAwareComposeRotations(FRotator(0, 2, 0).Quaternion(), View, View, Down);
	EXPECT_LE(FMath::Abs(View.Rotator().Roll), 0.18);

	// Transforms: a tiny child translation keeps the parent's, a larger one is turned by it; the scale is the
	// parent's.
	const FTransform Parent(FRotator(0, 90, 0), FVector(10, 20, 30), FVector(2, 2, 2));
	const FTransform Tiny(FRotator(), FVector(0.00005, 0, 0), FVector(5));
	const FTransform Moved(FRotator(), FVector(100, 0, 0), FVector(5));
	const FQuat Ref = Parent.GetRotation();
	EXPECT_EQ(Lib::OrientationAwareComposeTransforms(Tiny, Parent, Ref, Down).GetTranslation(), FVector(10, 20, 30));
	const FTransform Out = Lib::OrientationAwareComposeTransforms(Moved, Parent, Ref, Down);
	EXPECT_TRUE(VectorNear(Out.GetTranslation(), FVector(10, 120, 30)));
	EXPECT_EQ(Out.GetScale3D(), FVector(2));
}

TEST(CameraMathTest, RuntimeCurvesEvaluateTheirEffectiveCurve)
{
	FRuntimeFloatCurve Curve;
	EXPECT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 3.0f), 0.0f);
	Curve.EditorCurveData.SetDefaultValue(7.0f);
	EXPECT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 3.0f), 7.0f);
	// Flat tangents from (0, 0) to (1, 1): the Hermite segment gives 3t^2 - 2t^3.
	Curve.EditorCurveData.AddKey(0, 0, RCIM_Cubic);
	Curve.EditorCurveData.AddKey(1, 1, RCIM_Cubic);
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 0.5f), 0.5f);
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 0.25f), 0.15625f);
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, -3.0f), 0.0f); // constant before
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 9.0f), 1.0f);  // and after
	Curve.EditorCurveData.PostInfinityExtrap = RCCE_Linear;
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 2.0f), 1.0f); // a flat end tangent continues flat
	// An external asset wins over the struct's own keys.
	UCurveFloat* External = NewObject<UCurveFloat>(GetTransientPackage(), "ExternalCurve");
	External->FloatCurve.AddKey(0, 10, RCIM_Linear);
	External->FloatCurve.AddKey(1, 20, RCIM_Constant);
	Curve.ExternalCurve = External;
	EXPECT_FLOAT_EQ(Lib::EvaluateRuntimeFloatCurve(Curve, 0.5f), 15.0f);
	// Non-finite times give a defined value.
	EXPECT_TRUE(std::isfinite(Lib::EvaluateRuntimeFloatCurve(Curve, std::numeric_limits<float>::infinity())));

	FRuntimeVectorCurve Vector;
	Vector.VectorCurves[0].AddKey(0, 1);
	Vector.VectorCurves[1].AddKey(0, 0);
	Vector.VectorCurves[1].AddKey(2, 4);
	Vector.VectorCurves[2].SetDefaultValue(-3);
	EXPECT_TRUE(VectorNear(Lib::EvaluateRuntimeVectorCurve(Vector, 1.0f), FVector(1, 2, -3)));
	UCurveVector* ExternalVector = NewObject<UCurveVector>(GetTransientPackage(), "ExternalVector");
	ExternalVector->FloatCurves[2].AddKey(0, 5);
	Vector.ExternalCurve = ExternalVector;
	EXPECT_TRUE(VectorNear(Lib::EvaluateRuntimeVectorCurve(Vector, 1.0f), FVector(0, 0, 5)));
}

class FCameraMathWorldTest : public FCDCameraTest
{
};

TEST_F(FCameraMathWorldTest, SourcePositionForEveryModeAndPawnKind)
{
	Mover->SetLocation(FVector(100, 200, 0));
	Game.Character->BaseEyeHeight = 64;
	Game.Character->GetMesh()->SetSocket("head", FTransform(FVector(0, 0, 150)));
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	APawn* RootlessPawn = Game.World->SpawnActor<APawn>(Params);
	ACharacter* Meshless = Game.World->SpawnActor<ACharacter>(Params);
	Meshless->SetActorLocation(FVector(5, 5, 5));
	Meshless->GetMesh()->DestroyComponent();

	FCameraSourcePositionData Data;
	Data.LocalPosition = FVector(1, 2, 3);
	Data.AbsolutePosition = FVector(7, 8, 9);
	struct FCase
	{
		ECameraSourcePosition Mode;
		const APawn* Pawn;
		FVector Expected;
	};
	const FCase Cases[] = {
	    {CDPOS_EyeHeight, Game.Character, {100, 200, 64}},
	    {CDPOS_EyeHeight, nullptr, {0, 0, 0}},
	    {CDPOS_EyeHeight, RootlessPawn, {0, 0, 64}},
	    {CDPOS_Socket, Game.Character, {100, 200, 150}},
	    {CDPOS_Socket, RootlessPawn, {0, 0, 0}}, // not a character
	    {CDPOS_Socket, Meshless, {0, 0, 0}},     // a character whose mesh is gone
	    {CDPOS_Socket, nullptr, {0, 0, 0}},
	    {CDPOS_LocalPosition, Game.Character, {101, 202, 3}},
	    {CDPOS_LocalPosition, nullptr, {1, 2, 3}},
	    {CDPOS_LocalPosition, RootlessPawn, {1, 2, 3}},
	    {CDPOS_AbsPosition, nullptr, {7, 8, 9}},
	    {ECameraSourcePosition(9), Game.Character, {0, 0, 0}},
	};
	for (const FCase& C : Cases)
	{
		Data.CameraSourcePosition = C.Mode;
		EXPECT_TRUE(VectorNear(Data.GetSourcePosition(C.Pawn), C.Expected))
		    << int32(C.Mode) << " " << (C.Pawn ? *C.Pawn->GetName() : "null");
	}
	// A pawn being destroyed counts as missing in eye-height mode.
	RootlessPawn->Destroy();
	Data.CameraSourcePosition = CDPOS_EyeHeight;
	EXPECT_TRUE(VectorNear(Data.GetSourcePosition(RootlessPawn), FVector::ZeroVector));
}

TEST_F(FCameraMathWorldTest, CameraManagerLookupAnswersOnlyTheModulesManager)
{
	EXPECT_EQ(Lib::GetCameraDynamicsCameraManager(nullptr), nullptr);
	EXPECT_EQ(Lib::GetCameraDynamicsCameraManager(Game.Controller), Camera);
	FPlayerTestWorld Plain = FPlayerTestWorld::Make(Engine, APlayerCameraManager::StaticClass());
	ASSERT_NE(Plain.Controller->PlayerCameraManager, nullptr);
	EXPECT_EQ(Lib::GetCameraDynamicsCameraManager(Plain.Controller), nullptr);
	FPlayerTestWorld None = FPlayerTestWorld::Make(Engine, nullptr);
	EXPECT_EQ(Lib::GetCameraDynamicsCameraManager(None.Controller), nullptr);
}
