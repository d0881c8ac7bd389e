/*
 * Checks the maths types against worked values and against each other: rotators, quaternions and
 * matrices must turn vectors alike, conversions must come back to the same rotation, and
 * transforms, interpolation, ranges and archives must give the listed results. Many tests run a
 * table of inputs and expected values through a loop, while others take the shared sample rotators
 * and vectors and compare two routes to one answer. Rotators are written as pitch, yaw, roll in
 * degrees. Comparison is by tolerance except where stored values or exact bits matter.
 */
#include "TestArchive.h"

#include "Math/Color.h"
#include "Math/MathUtility.h"
#include "Math/Quat.h"
#include "Math/Range.h"
#include "Math/RotationMatrix.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double Tol = 1e-9;

::testing::AssertionResult VectorNear(const FVector& Actual, const FVector& Expected, double Tolerance = Tol)
{
	// The result carries both vectors as text, so a failure shows the values and not just that the
	// check was false.
	if (Actual.Equals(Expected, Tolerance))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << *Actual.ToString() << " != " << *Expected.ToString();
}

// A spread of orientations away from straight up and down.
const FRotator SampleRotators[] = {
    {0, 0, 0}, {10, 20, 30}, {-45, 170, -60}, {80, -135, 179}, {-89, 1, 0}, {30, -179.5, 90}, {5, 360 + 45, -10},
};
// The three axes show each column of a rotation by itself; the last vector mixes them with unequal
// lengths and signs.
const FVector SampleVectors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, -2, 3.5}};
} // namespace

TEST(RotationTest, SingleAxisTurns)
{
	struct FCase
	{
		FRotator Rot;
		FVector In;
		FVector Out;
	};
	// The cases with two turns fix the order. With yaw 90 and roll 90, Y first rolls to -Z, which
	// yaw leaves alone; yaw first would take Y to -X, which roll leaves alone.
	const FCase Cases[] = {
	    {{0, 90, 0}, {1, 0, 0}, {0, 1, 0}}, // yaw turns X toward Y
	    {{0, 90, 0}, {0, 1, 0}, {-1, 0, 0}},
	    {{0, -90, 0}, {1, 0, 0}, {0, -1, 0}},
	    {{90, 0, 0}, {1, 0, 0}, {0, 0, 1}}, // pitch turns X toward Z
	    {{90, 0, 0}, {0, 0, 1}, {-1, 0, 0}},
	    {{0, 0, 90}, {0, 1, 0}, {0, 0, -1}}, // roll dips Y toward -Z
	    {{0, 0, 90}, {0, 0, 1}, {0, 1, 0}},
	    {{0, 180, 0}, {1, 0, 0}, {-1, 0, 0}},
	    // Roll is applied first, then pitch, then yaw.
	    {{0, 90, 90}, {0, 1, 0}, {0, 0, -1}},
	    {{0, 90, 90}, {0, 0, 1}, {-1, 0, 0}},
	    {{90, 90, 0}, {1, 0, 0}, {0, 0, 1}},
	    {{90, 0, 90}, {0, 1, 0}, {1, 0, 0}},
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(*C.Rot.ToString());
		// The quaternion, the matrix and the rotator's own method are three routes to the same
		// turn, so a sign or order slip in one of them shows up here.
		EXPECT_TRUE(VectorNear(C.Rot.Quaternion().RotateVector(C.In), C.Out));
		EXPECT_TRUE(VectorNear(FRotationMatrix(C.Rot).TransformVector(C.In), C.Out));
		EXPECT_TRUE(VectorNear(C.Rot.RotateVector(C.In), C.Out));
		// The inverse must take the expected output back to the input.
		EXPECT_TRUE(VectorNear(C.Rot.UnrotateVector(C.Out), C.In));
	}
}

TEST(RotationTest, MatrixQuaternionAndDirectionAgree)
{
	for (const FRotator& R : SampleRotators)
	{
		SCOPED_TRACE(*R.ToString());
		const FQuat Q = R.Quaternion();
		const FRotationMatrix M(R);
		// RotateVector keeps lengths only for a unit quaternion, so the conversion has to give one
		// without a later Normalize.
		EXPECT_NEAR(Q.Size(), 1.0, Tol);
		for (const FVector& V : SampleVectors)
			EXPECT_TRUE(VectorNear(Q.RotateVector(V), M.TransformVector(V)));
		EXPECT_TRUE(VectorNear(Q.GetAxisX(), M.GetUnitAxis(EAxis::X)));
		EXPECT_TRUE(VectorNear(Q.GetAxisY(), M.GetUnitAxis(EAxis::Y)));
		EXPECT_TRUE(VectorNear(Q.GetAxisZ(), M.GetUnitAxis(EAxis::Z)));
		// A rotator's direction is where it takes the X axis, which is why roll has no part in it.
		EXPECT_TRUE(VectorNear(R.Vector(), Q.GetAxisX()));
		// The rotator is yaw * pitch * roll, and A * B applies B first.
		const FQuat Composed = FRotator(0, R.Yaw, 0).Quaternion() * FRotator(R.Pitch, 0, 0).Quaternion() *
		                       FRotator(0, 0, R.Roll).Quaternion();
		EXPECT_TRUE(Composed.Equals(Q, Tol));
		// A quarter roll does not commute with a general Q, so swapping the factors in the product
		// would fail for samples that pitch or yaw.
		const FQuat B = FRotator(0, 0, 90).Quaternion();
		for (const FVector& V : SampleVectors)
			EXPECT_TRUE(VectorNear((Q * B).RotateVector(V), Q.RotateVector(B.RotateVector(V))));
	}
}

TEST(RotationTest, AxisAngleQuaternionsOfZeroAnglesHaveTheLibrarysExactBits)
{
	// Saved transforms carry these bits: a zero angle must give what the sine and cosine of its half give, the sign
	// of a negative zero included.
	const auto Bits = [](double V)
	{
		// The raw bits are compared because == takes 0.0 and -0.0 as equal, and this test has to
		// tell them apart.
		uint64 B;
		std::memcpy(&B, &V, sizeof(B));
		return B;
	};
	// The last axis has a negative part: at angle 0 the sine is 0, and -0.6 * 0 gives -0.0 for X,
	// a sign that a shortcut returning plain zeros would lose.
	const FVector Axes[] = {FVector(0, 0, 1), FVector(0, 1, 0), FVector(1, 0, 0), FVector(-0.6, 0, 0.8)};
	for (const FVector& Axis : Axes)
		for (const double Angle : {0.0, -0.0, 1e-300, -2.5})
		{
			SCOPED_TRACE(testing::Message() << *Axis.ToString() << " angle " << Angle);
			const FQuat Q(Axis, Angle);
			// The expected values use the same half angle and the same products as a direct
			// calculation. At angle -0.0 the sine is -0.0 too, so the zero's sign depends on both
			// the axis and the angle.
			const double S = std::sin(Angle * 0.5);
			EXPECT_EQ(Bits(Q.X), Bits(Axis.X * S));
			EXPECT_EQ(Bits(Q.Y), Bits(Axis.Y * S));
			EXPECT_EQ(Bits(Q.Z), Bits(Axis.Z * S));
			EXPECT_EQ(Bits(Q.W), Bits(std::cos(Angle * 0.5)));
		}
	// Rotators with zero and negative-zero axes as the three turns make them.
	for (const FRotator& R : {FRotator(0, 0, 0), FRotator(-0.0, 0, -0.0), FRotator(0, 90, 0), FRotator(-0.0, -0.0, 45)})
	{
		SCOPED_TRACE(*R.ToString());
		// Builds each turn from its four components, so the expected value does not go through the
		// axis and angle constructor checked above.
		const auto Turn = [](const FVector& Axis, double Radians)
		{
			const double S = std::sin(Radians * 0.5);
			return FQuat(Axis.X * S, Axis.Y * S, Axis.Z * S, std::cos(Radians * 0.5));
		};
		// Pitch and roll are negated because pitch lifts X toward Z and roll dips Y toward -Z,
		// both against the right-handed turn about their axes. The negation also turns a zero into
		// -0.0, and the products are taken from the left, so changing either can change the bits.
		const FQuat Expected = Turn(FVector(0, 0, 1), FMath::DegreesToRadians(R.Yaw)) *
		                       Turn(FVector(0, 1, 0), -FMath::DegreesToRadians(R.Pitch)) *
		                       Turn(FVector(1, 0, 0), -FMath::DegreesToRadians(R.Roll));
		const FQuat Q = R.Quaternion();
		EXPECT_EQ(Bits(Q.X), Bits(Expected.X));
		EXPECT_EQ(Bits(Q.Y), Bits(Expected.Y));
		EXPECT_EQ(Bits(Q.Z), Bits(Expected.Z));
		EXPECT_EQ(Bits(Q.W), Bits(Expected.W));
	}
}

TEST(RotationTest, TheIdentitysRotatorHasTheBitsTheGeneralStepsGive)
{
	const auto Bits = [](double V)
	{
		// As above, equality of doubles would hide the sign of a zero.
		uint64 B;
		std::memcpy(&B, &V, sizeof(B));
		return B;
	};
	// A longer identity normalises to the same quaternion and is turned back by the general steps.
	const FRotator Identity = FQuat(0, 0, 0, 1).Rotator();
	// Length 2 keeps this one from being equal to the identity, yet dividing by 2 gives exactly
	// the same components.
	const FRotator Longer = FQuat(0, 0, 0, 2).Rotator();
	EXPECT_EQ(Bits(Identity.Pitch), Bits(Longer.Pitch));
	EXPECT_EQ(Bits(Identity.Yaw), Bits(Longer.Yaw));
	EXPECT_EQ(Bits(Identity.Roll), Bits(Longer.Roll));
	// Quaternions near it are not taken for it.
	for (const FQuat& Q : {FQuat(-0.0, 0, 0, 1), FQuat(0, 0, 1e-300, 1), FQuat(0, 0, 0, -1)})
	{
		const FRotator R = Q.Rotator();
		// Doubling is exact in binary floating point and keeps the signs of zeros, so the doubled
		// quaternion stands for the same rotation down to the last bit.
		const FRotator Expected = FQuat(Q.X * 2, Q.Y * 2, Q.Z * 2, Q.W * 2).Rotator();
		EXPECT_EQ(Bits(R.Pitch), Bits(Expected.Pitch));
		EXPECT_EQ(Bits(R.Yaw), Bits(Expected.Yaw));
		EXPECT_EQ(Bits(R.Roll), Bits(Expected.Roll));
	}
}

TEST(RotationTest, QuaternionAndRotatorAreInverses)
{
	for (const FRotator& R : SampleRotators)
	{
		SCOPED_TRACE(*R.ToString());
		const FQuat Q = R.Quaternion();
		const FRotator Back = Q.Rotator();
		// The samples include yaw 405, which comes back as 45. Equals compares angles around the
		// circle, so the two still agree.
		EXPECT_TRUE(Back.Equals(R, 1e-7)) << *Back.ToString();
		EXPECT_TRUE(Back.Equals(Back.GetNormalized(), 0.0)); // axes come back in (-180, 180]
		// q and -q are the same rotation.
		const FQuat NegQ = -Q;
		// Negating the four components must not change the angles, or one orientation could give
		// two different rotators.
		EXPECT_TRUE(NegQ.Rotator().Equals(Back, 1e-7));
		EXPECT_TRUE(FRotator(NegQ).Equals(Back, 1e-7));
		for (const FVector& V : SampleVectors)
			EXPECT_TRUE(VectorNear(NegQ.RotateVector(V), Q.RotateVector(V)));
		EXPECT_TRUE(Back.Quaternion().Equals(Q, 1e-9));
	}
	// Straight up or down, yaw and roll trade off; the rotation itself must survive.
	for (const FRotator& R : {FRotator(90, 30, 20), FRotator(-90, -100, 45), FRotator(90, 0, 0)})
	{
		const FQuat Q = R.Quaternion();
		// With pitch at 90 or -90, many yaw and roll pairs give one orientation, so the
		// quaternions are compared and not the yaw and roll.
		EXPECT_TRUE(Q.Rotator().Quaternion().Equals(Q, 1e-7)) << *R.ToString();
		// The sine is flat near 90 degrees, so a small rounding error in the quaternion becomes a
		// larger error in the angle; the tolerance is wider than the 1e-7 above.
		EXPECT_NEAR(Q.Rotator().Pitch, R.Pitch, 1e-6);
	}
	// Worked by hand from the half-angle turns, roll then pitch then yaw.
	EXPECT_TRUE(FRotator(10, 20, 30).Quaternion().Equals(FQuat(-0.2392983, -0.1276794, 0.1448781, 0.9515485), 1e-7));
	// Unnormalised quaternions are read as their unit rotation.
	EXPECT_TRUE((FRotator(10, 20, 30).Quaternion() * 3.0).Rotator().Equals(FRotator(10, 20, 30), 1e-7));
}

TEST(RotationTest, VectorRotationAndDirection)
{
	// The lengths differ on purpose: {0, 5, 0} and {0, 0, -2} are not unit vectors, and their
	// direction alone sets the angles. For {1, 0, 1} the rise equals the run, which gives pitch
	// 45.
	const std::pair<FVector, FRotator> Cases[] =
	    {
	        {{1, 0, 0}, {0, 0, 0}},          {{0, 5, 0}, {0, 90, 0}},   {{-1, 0, 0}, {0, 180, 0}},
	        {{1, 0, 1}, {45, 0, 0}},         {{0, 0, -2}, {-90, 0, 0}}, {{0, 0, 0}, {0, 0, 0}},
	        {{-0.0, -0.0, -0.0}, {0, 0, 0}}, // signed zeros are still the zero vector
	    };
	for (const auto& [V, R] : Cases)
	{
		const FRotator Got = V.Rotation();
		EXPECT_TRUE(Got.Equals(R, 1e-9)) << *V.ToString() << " -> " << *Got.ToString();
		// A direction says nothing about roll, so it is exactly zero and not just close to it.
		EXPECT_EQ(Got.Roll, 0.0);
		// A zero vector has no direction. Its rotation is the zero rotator, which points along +X,
		// so there is no normal to compare it with.
		if (!V.IsZero())
		{
			EXPECT_TRUE(VectorNear(Got.Vector(), V.GetSafeNormal()));
		}
	}
	EXPECT_TRUE(VectorNear(FRotator(0, 0, 77).Vector(), FVector(1, 0, 0))); // roll does not move the direction
}

TEST(RotatorTest, AxisNormalisationAndTolerance)
{
	// The ends of the ranges matter: -180 becomes 180 because the lower end is left out. For
	// -720.5, two whole turns leave -0.5, which ClampAxis lifts to 359.5. For -1e-20, adding 360
	// rounds to 360 itself, which lies outside [0, 360) and has to come out as 0.
	const std::tuple<double, double, double> Axes[] = {
	    // angle, NormalizeAxis (-180, 180], ClampAxis [0, 360)
	    {0, 0, 0},   {180, 180, 180}, {-180, 180, 180},      {190, -170, 190}, {-190, 170, 170},
	    {360, 0, 0}, {540, 180, 180}, {-720.5, -0.5, 359.5}, {-1e-20, 0, 0},
	};
	for (auto [In, Normalized, Clamped] : Axes)
	{
		// EXPECT_DOUBLE_EQ allows four units in the last place, so near zero it is almost exact:
		// -1e-20 would not pass for 0.
		EXPECT_DOUBLE_EQ(FRotator::NormalizeAxis(In), Normalized) << In;
		EXPECT_DOUBLE_EQ(FRotator::ClampAxis(In), Clamped) << In;
		EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(In), Normalized) << In;
	}
	const FRotator R(370, -190, 180);
	// 370 - 360 = 10 and -190 + 360 = 170, while 180 is kept. These results are not negative, so
	// Clamp gives the same rotator.
	EXPECT_EQ(R.GetNormalized(), FRotator(10, 170, 180));
	EXPECT_EQ(R.Clamp(), FRotator(10, 170, 180));
	// Sums go axis by axis and are not wrapped: for yaw, 2 + 20 - 1 = 21.
	EXPECT_EQ(FRotator(1, 2, 3) + FRotator(10, 20, 30) - FRotator(1, 1, 1), FRotator(10, 21, 32));

	// Across the seam the two yaws are 2 degrees apart, not 358, so 2.01 accepts them and 1.0 does
	// not.
	EXPECT_TRUE(FRotator(0, 179, 0).Equals(FRotator(0, -179, 0), 2.01));
	EXPECT_FALSE(FRotator(0, 179, 0).Equals(FRotator(0, -179, 0), 1.0));
	// Whole turns count as zero on each axis.
	EXPECT_TRUE(FRotator(360, -360, 720).IsNearlyZero());
	EXPECT_FALSE(FRotator(0, 0.01, 0).IsNearlyZero());
}

TEST(QuatTest, BasicsAndSlerp)
{
	const FQuat Q = FRotator(20, 40, 60).Quaternion();
	EXPECT_TRUE((Q * Q.Inverse()).Equals(FQuat::Identity, Tol));
	// The vector is not of unit length, so this also shows that the two turns do not scale it.
	EXPECT_TRUE(VectorNear(Q.UnrotateVector(Q.RotateVector(FVector(1, 2, 3))), FVector(1, 2, 3)));
	// A default quaternion must be the identity, not four zeros, which would be no rotation at
	// all.
	EXPECT_EQ(FQuat().W, 1.0);

	FQuat Scaled(0, 0, 3, 4);
	// The root of 3 * 3 + 4 * 4 is 5, and dividing by it gives 0.6 and 0.8.
	EXPECT_DOUBLE_EQ(Scaled.Size(), 5.0);
	Scaled.Normalize();
	EXPECT_TRUE(Scaled.Equals(FQuat(0, 0, 0.6, 0.8), Tol));
	EXPECT_EQ(FQuat(0, 0, 0, 1e-5).GetNormalized(), FQuat::Identity); // too small to carry a direction

	const FQuat Yaw90 = FRotator(0, 90, 0).Quaternion();
	const FQuat Yaw45 = FRotator(0, 45, 0).Quaternion();
	EXPECT_TRUE(FQuat::Slerp(FQuat::Identity, Yaw90, 0.0).Equals(FQuat::Identity, Tol));
	EXPECT_TRUE(FQuat::Slerp(FQuat::Identity, Yaw90, 1.0).Equals(Yaw90, Tol));
	EXPECT_TRUE(FQuat::Slerp(FQuat::Identity, Yaw90, 0.5).Equals(Yaw45, Tol));
	// -Yaw90 is the same rotation; the shorter way round still passes through yaw 45, not 225.
	const FQuat Half = FQuat::Slerp(FQuat::Identity, -Yaw90, 0.5);
	EXPECT_TRUE(Half.Equals(Yaw45, Tol)) << *Half.ToString();
	// With almost equal ends the angle is near zero, where the usual slerp weights divide by a
	// sine near zero. The result must still have unit length.
	EXPECT_NEAR(FQuat::Slerp(Yaw45, Yaw45 * 1.0000001, 0.3).Size(), 1.0, Tol);
	// Ends of length 2 must also give a unit result, so callers need not normalise them first.
	EXPECT_NEAR(FQuat::Slerp(FQuat(0, 0, 0, 2), Yaw90 * 2.0, 0.25).Size(), 1.0, Tol);
}

TEST(TransformTest, ValidityAndPositions)
{
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	const double Inf = std::numeric_limits<double>::infinity();
	// A rotation may be slightly off unit length: 1.004 passes and 0.9 does not. One NaN or
	// infinity in the rotation, translation or scale makes the transform invalid.
	const std::pair<FTransform, bool> Cases[] = {
	    {FTransform::Identity, true},
	    {FTransform(FQuat(0, 0, 0, 1.004), FVector(1, 2, 3)), true},
	    {FTransform(FQuat(0, 0, 0, 0.9), FVector()), false},
	    {FTransform(FQuat::Identity, FVector(NaN, 0, 0)), false},
	    {FTransform(FQuat::Identity, FVector(), FVector(1, Inf, 1)), false},
	    {FTransform(FQuat(NaN, 0, 0, 1), FVector()), false},
	};
	for (const auto& [T, bValid] : Cases)
		EXPECT_EQ(T.IsValid(), bValid) << *T.GetRotation().ToString();

	// Scale, then rotate, then translate.
	const FTransform T(FRotator(0, 90, 0), FVector(10, 0, 0), FVector(2, 1, 1));
	// (1, 0, 0) is scaled to (2, 0, 0), turned by yaw 90 to (0, 2, 0) and moved to (10, 2, 0).
	// Rotating before scaling would give (10, 1, 0), since Y has scale 1.
	EXPECT_TRUE(VectorNear(T.TransformPosition(FVector(1, 0, 0)), FVector(10, 2, 0)));
	EXPECT_TRUE(T.Rotator().Equals(FRotator(0, 90, 0), 1e-9));
	// The getters are compared exactly because location and scale are stored as given, with no
	// arithmetic on them.
	EXPECT_EQ(T.GetLocation(), FVector(10, 0, 0));
	EXPECT_EQ(T.GetScale3D(), FVector(2, 1, 1));
	EXPECT_EQ(FTransform::Identity.TransformPosition(FVector(1, 2, 3)), FVector(1, 2, 3));
}

TEST(InterpTest, VectorInterpolation)
{
	struct FCase
	{
		FVector From, To;
		double DeltaTime, Speed;
		FVector Expected;
	};
	// The fraction covered is DeltaTime * Speed, held between 0 and 1. The two short moves lie on
	// either side of the snap limit: 0.009 squared is 8.1e-5 and snaps, while 0.011 squared is
	// 1.21e-4 and moves by half, to 0.0055.
	const FCase Smooth[] = {
	    {{0, 0, 0}, {10, 0, 0}, 0.1, 2.0, {2, 0, 0}},  // fraction 0.2
	    {{0, 0, 0}, {10, 0, 0}, 1.0, 5.0, {10, 0, 0}}, // fraction clamped to 1
	    {{0, 0, 0}, {10, 0, 0}, 0.1, 0.0, {10, 0, 0}}, // no speed: jump
	    {{0, 0, 0}, {10, 0, 0}, 0.1, -1.0, {10, 0, 0}},
	    {{0, 0, 0}, {0.009, 0, 0}, 0.1, 1.0, {0.009, 0, 0}}, // squared distance below 1e-4 snaps
	    {{0, 0, 0}, {0.011, 0, 0}, 0.5, 1.0, {0.0055, 0, 0}},
	    {{0, 0, 0}, {10, 0, 0}, -1.0, 1.0, {0, 0, 0}}, // negative time: no move
	};
	for (const FCase& C : Smooth)
		EXPECT_TRUE(VectorNear(FMath::VInterpTo(C.From, C.To, C.DeltaTime, C.Speed), C.Expected, 1e-12))
		    << *C.To.ToString() << " dt " << C.DeltaTime << " speed " << C.Speed;

	// Here DeltaTime * Speed is a distance, not a fraction. The way to (3, 4, 0) is 5 long, so a
	// step of 1 covers a fifth of it, (0.6, 0.8, 0). Zero speed stays put, the opposite of
	// VInterpTo, which jumps to the target.
	const FCase Constant[] = {
	    {{0, 0, 0}, {3, 4, 0}, 1.0, 1.0, {0.6, 0.8, 0}}, // one unit along the line
	    {{0, 0, 0}, {3, 4, 0}, 1.0, 5.0, {3, 4, 0}},     // step equals the distance: arrives
	    {{0, 0, 0}, {3, 4, 0}, 1.0, 9.0, {3, 4, 0}},     {{1, 1, 1}, {3, 4, 0}, 1.0, 0.0, {1, 1, 1}}, // no step: stays
	    {{1, 1, 1}, {3, 4, 0}, 1.0, -2.0, {1, 1, 1}},    {{1, 1, 1}, {1, 1, 1}, 1.0, 0.0, {1, 1, 1}},
	};
	for (const FCase& C : Constant)
		EXPECT_TRUE(VectorNear(FMath::VInterpConstantTo(C.From, C.To, C.DeltaTime, C.Speed), C.Expected, 1e-12))
		    << *C.From.ToString() << " speed " << C.Speed;
}

TEST(InterpTest, RotatorAndScalarInterpolation)
{
	struct FCase
	{
		FRotator From, To;
		double DeltaTime, Speed;
		FRotator Expected;
	};
	// The difference is normalised before it is scaled. From 350 to 10 it is -340, taken as +20,
	// and half of that ends at 360. From 10 to 350 it is -20, and half ends at 0.
	const FCase Cases[] = {
	    {{0, 0, 0}, {10, 20, -30}, 0.1, 5.0, {5, 10, -15}},
	    {{0, 350, 0}, {0, 10, 0}, 0.1, 5.0, {0, 360, 0}}, // the short way, and not wrapped
	    {{0, 10, 0}, {0, 350, 0}, 0.25, 2.0, {0, 0, 0}},
	    {{0, 0, 0}, {10, 20, 30}, 1.0, 3.0, {10, 20, 30}},           // fraction clamped to 1
	    {{0, 0, 0}, {10, 20, 30}, 0.1, 0.0, {10, 20, 30}},           // no speed: the target
	    {{0, 0, 0}, {0, 360.00001, 0}, 0.1, 1.0, {0, 360.00001, 0}}, // no real difference: snaps
	};
	for (const FCase& C : Cases)
	{
		const FRotator Got = FMath::RInterpTo(C.From, C.To, C.DeltaTime, C.Speed);
		// Equals takes 360 and 0 as the same angle, so yaw is also compared as a plain number to
		// show that the result was not wrapped.
		EXPECT_TRUE(Got.Equals(C.Expected, 1e-9) && FMath::IsNearlyEqual(Got.Yaw, C.Expected.Yaw, 1e-9))
		    << *C.From.ToString() << " -> " << *Got.ToString();
	}

	// A fraction of 0.1 * 2.0 = 0.2 of the way to 10 gives 2; the next two lines repeat the jump
	// without speed and the clamp to 1.
	EXPECT_DOUBLE_EQ(FMath::FInterpTo(0.0, 10.0, 0.1, 2.0), 2.0);
	EXPECT_DOUBLE_EQ(FMath::FInterpTo(0.0, 10.0, 0.1, 0.0), 10.0);
	EXPECT_DOUBLE_EQ(FMath::FInterpTo(0.0, 10.0, 1.0, 2.0), 10.0);
}

TEST(MathUtilityTest, ScalarsAndRanges)
{
	EXPECT_EQ(FMath::Clamp(5, 0, 3), 3);
	EXPECT_EQ(FMath::Clamp(-1.5, -1.0, 1.0), -1.0);
	EXPECT_NEAR(FMath::RadiansToDegrees(FMath::Acos(0.5)), 60.0, 1e-12);
	// Three half turns less one whole turn leave half a turn, and the upper end of the range is
	// kept: the result is pi, not -pi.
	EXPECT_NEAR(FMath::UnwindRadians(3 * UE_PI), UE_PI, 1e-12);
	// The default tolerance accepts a difference of 1e-9, and the next line shows that it refuses
	// 1e-7.
	EXPECT_TRUE(FMath::IsNearlyEqual(1.0, 1.0 + 1e-9));
	EXPECT_FALSE(FMath::IsNearlyZero(1e-7));
	EXPECT_EQ(FMath::Lerp(2.0, 4.0, 0.25), 2.5);

	const FFloatRange Pitch(FFloatRangeBound::Inclusive(-160), FFloatRangeBound::Exclusive(-25));
	EXPECT_EQ(Pitch.GetLowerBoundValue(), -160.0f);
	EXPECT_EQ(Pitch.GetUpperBoundValue(), -25.0f);
	EXPECT_TRUE(Pitch.GetLowerBound().IsInclusive());
	EXPECT_TRUE(Pitch.GetUpperBound().IsExclusive());
	// -160 is in because its bound is inclusive and -25 is out because its bound is exclusive,
	// while -25.001 lies just below it.
	const std::pair<float, bool> Inside[] = {{-160, true}, {-25, false}, {-25.001f, true}, {-161, false}};
	for (auto [Value, bIn] : Inside)
		EXPECT_EQ(Pitch.Contains(Value), bIn) << Value;
	const FFloatRange Open(FFloatRangeBound::Open(), FFloatRangeBound::Inclusive(1));
	EXPECT_FALSE(Open.HasLowerBound());
	// An open bound sets no limit on that side, so even -1e30 is inside, while the inclusive upper
	// bound keeps 1 and refuses 1.01.
	EXPECT_TRUE(Open.Contains(-1e30f) && Open.Contains(1) && !Open.Contains(1.01f));
	// A range made from two plain numbers includes the lower and excludes the upper.
	EXPECT_EQ(FFloatRange(0, 1), FFloatRange(FFloatRangeBound::Inclusive(0), FFloatRangeBound::Exclusive(1)));

	// Angles clamped on the circle: off the arc they go to the nearer end.
	const std::tuple<double, double, double, double> Clamps[] = {
	    // angle, min, max, expected
	    {95, -89.9, 89.9, 89.9},   {-95, -89.9, 89.9, -89.9},
	    {185, -89.9, 89.9, -89.9}, {270.2, -89.9, 89.9, 270.2},
	    {10, -89.9, 89.9, 10},     {-10, 0, 359.999, -10},
	    {359.9999, 0, 359.999, 0}, {100, 350, 10, 10},
	    {355, 350, 10, 355},       {180, 0, 0, 0},
	    {42, -180, 180, 42},       {750.5, -30, 30, 30},
	};
	// 185 is the same angle as -175, which is 85.1 from -89.9 and 95.1 from 89.9, so it goes to
	// the minimum. 270.2 is -89.8, already on the arc, and comes back as given, not wrapped. With
	// 350 to 10 the arc runs through zero, and 100 is nearer to 10. For 0 to 359.999 the gap is
	// tiny, and 359.9999 is nearer to 0 than to the maximum.
	for (auto [Angle, Min, Max, Expected] : Clamps)
		EXPECT_DOUBLE_EQ(FMath::ClampAngle(Angle, Min, Max), Expected) << Angle << " in " << Min << ".." << Max;

	EXPECT_EQ(FColor::White, FColor(255, 255, 255, 255));
	EXPECT_EQ(FLinearColor::White, FLinearColor(1, 1, 1, 1));
}

TEST(MathArchiveTest, DoublesFromLargeWorldVersionFloatsBefore)
{
	// The version on the archive chooses the width: doubles from this version on, floats one
	// version before it.
	const int32 Double = VER_UE5_LARGE_WORLD_COORDINATES, Float = VER_UE5_LARGE_WORLD_COORDINATES - 1;
	int64 Size = 0;

	// 0.1 and 1e10 + 0.5 lose digits when stored as floats, while -2.5 is exact in both widths, so
	// the old format shows up in the values as well as in the size.
	const FVector V(0.1, -2.5, 1e10 + 0.5);
	EXPECT_EQ(RoundTrip(V, Double, &Size), V);
	EXPECT_EQ(Size, 24);
	// Loading widens the stored float and does not bring back the lost digits: double(0.1f) is not
	// 0.1.
	EXPECT_EQ(RoundTrip(V, Float, &Size), FVector(double(0.1f), -2.5, double(float(1e10 + 0.5))));
	EXPECT_EQ(Size, 12);

	const FVector2D V2(0.1, 3);
	EXPECT_EQ(RoundTrip(V2, Double, &Size), V2);
	EXPECT_EQ(Size, 16);
	EXPECT_EQ(RoundTrip(V2, Float, &Size), FVector2D(double(0.1f), 3));
	EXPECT_EQ(Size, 8);

	const FRotator R(0.1, 200, -3);
	EXPECT_EQ(RoundTrip(R, Double, &Size), R);
	EXPECT_EQ(Size, 24);
	EXPECT_EQ(RoundTrip(R, Float, &Size), FRotator(double(0.1f), 200, -3));
	EXPECT_EQ(Size, 12);

	const FQuat Q = FRotator(10, 20, 30).Quaternion();
	EXPECT_EQ(RoundTrip(Q, Double, &Size), Q);
	EXPECT_EQ(Size, 32);
	// Rounding each component to a float changes it slightly, so this comparison needs a tolerance
	// where the double one is exact.
	EXPECT_TRUE(RoundTrip(Q, Float, &Size).Equals(Q, 1e-7));
	EXPECT_EQ(Size, 16);

	const FTransform T(Q, FVector(1, 2, 3), FVector(4, 5, 6));
	const FTransform Loaded = RoundTrip(T, Double, &Size);
	// Four numbers for the rotation and three each for translation and scale make ten: 80 bytes as
	// doubles, 40 as floats.
	EXPECT_EQ(Size, 80);
	EXPECT_EQ(Loaded.GetRotation(), Q);
	EXPECT_EQ(Loaded.GetTranslation(), FVector(1, 2, 3));
	EXPECT_EQ(Loaded.GetScale3D(), FVector(4, 5, 6));
	RoundTrip(T, Float, &Size);
	EXPECT_EQ(Size, 40);

	// Rotation comes first in the stream.
	FTestByteArchive Ar;
	// The stream operator works on an object it can change, since the same call also loads, so the
	// const transform is copied first.
	FTransform Copy = T;
	Ar << Copy;
	double FirstDouble = 0;
	// Copying the bytes reads the double without relying on how the byte array is aligned.
	std::memcpy(&FirstDouble, Ar.Bytes.GetData(), sizeof(double));
	EXPECT_EQ(FirstDouble, Q.X);
}
