#include "Core/Archive.h"
#include "Math/MathUtility.h"
#include "Math/Quat.h"
#include "Math/RotationMatrix.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"

#include <cstring>

const FVector FVector::ZeroVector(0.0, 0.0, 0.0);
const FVector FVector::OneVector(1.0, 1.0, 1.0);
const FVector FVector::ForwardVector(1.0, 0.0, 0.0);
const FVector FVector::RightVector(0.0, 1.0, 0.0);
const FVector FVector::UpVector(0.0, 0.0, 1.0);
const FVector2D FVector2D::ZeroVector(0.0, 0.0);
const FVector2D FVector2D::UnitVector(1.0, 1.0);
const FRotator FRotator::ZeroRotator(0.0, 0.0, 0.0);
const FQuat FQuat::Identity(0.0, 0.0, 0.0, 1.0);
const FTransform FTransform::Identity;

namespace
{
// Widened on read and narrowed on write when the archive predates double-precision math.
void SerializeReal(FArchive& Ar, double& Value)
{
	if (Ar.UsesDoublePrecisionMath())
	{
		Ar << Value;
		return;
	}
	float Narrow = float(Value);
	Ar << Narrow;
	if (Ar.IsLoading())
		Value = Narrow;
}

// Saving writes the fields in one piece (the same bytes as one by one). Loading takes them in one piece from bytes
// the archive shows in place when all are there; otherwise it reads them one by one, so a short read fills the same
// fields it always did.
template <int32 N>
void SerializeReals(FArchive& Ar, double* const (&Values)[N])
{
	if (Ar.IsLoading())
	{
		constexpr int64 Bytes = int64(sizeof(double)) * N;
		if (Ar.UsesDoublePrecisionMath() && !Ar.IsError())
			if (const uint8* InPlace = Ar.Peek(Bytes))
			{
				for (int32 I = 0; I < N; ++I)
					std::memcpy(Values[I], InPlace + I * sizeof(double), sizeof(double));
				Ar.Seek(Ar.Tell() + Bytes);
				return;
			}
		for (double* Value : Values)
			SerializeReal(Ar, *Value);
	}
	else if (Ar.UsesDoublePrecisionMath())
	{
		double Out[N];
		for (int32 I = 0; I < N; ++I)
			Out[I] = *Values[I];
		Ar.Serialize(Out, sizeof(Out));
	}
	else
	{
		float Out[N];
		for (int32 I = 0; I < N; ++I)
			Out[I] = float(*Values[I]);
		Ar.Serialize(Out, sizeof(Out));
	}
}

// The quaternions of the three single-axis turns; pitch is the negative turn about Y so that it raises X toward Z,
// roll the negative turn about X so that it dips Y toward -Z (a clockwise tilt seen from behind).
FQuat YawQuat(double Degrees)
{
	return FQuat(FVector(0, 0, 1), FMath::DegreesToRadians(Degrees));
}
FQuat PitchQuat(double Degrees)
{
	return FQuat(FVector(0, 1, 0), -FMath::DegreesToRadians(Degrees));
}
FQuat RollQuat(double Degrees)
{
	return FQuat(FVector(1, 0, 0), -FMath::DegreesToRadians(Degrees));
}
} // namespace

// FMath

double FMath::UnwindDegrees(double Degrees)
{
	return FRotator::NormalizeAxis(Degrees);
}

double FMath::UnwindRadians(double Radians)
{
	double A = std::fmod(Radians, 2.0 * UE_PI);
	if (A <= -UE_PI)
		A += 2.0 * UE_PI;
	else if (A > UE_PI)
		A -= 2.0 * UE_PI;
	return A;
}

double FMath::ClampAngle(double Angle, double MinAngle, double MaxAngle)
{
	if (MaxAngle - MinAngle >= 360.0)
		return Angle;
	const double Arc = FRotator::ClampAxis(MaxAngle - MinAngle);
	const double Offset = FRotator::ClampAxis(Angle - MinAngle);
	if (Offset <= Arc)
		return Angle;
	const double PastMax = Offset - Arc;
	const double BeforeMin = 360.0 - Offset;
	return PastMax <= BeforeMin ? MaxAngle : MinAngle;
}

double FMath::FInterpTo(double Current, double Target, double DeltaTime, double InterpSpeed)
{
	if (InterpSpeed <= 0.0)
		return Target;
	const double Dist = Target - Current;
	if (Square(Dist) < UE_SMALL_NUMBER)
		return Target;
	return Current + Dist * Clamp(DeltaTime * InterpSpeed, 0.0, 1.0);
}

FVector FMath::VInterpTo(const FVector& Current, const FVector& Target, double DeltaTime, double InterpSpeed)
{
	if (InterpSpeed <= 0.0)
		return Target;
	const FVector Dist = Target - Current;
	if (Dist.SizeSquared() < UE_KINDA_SMALL_NUMBER)
		return Target;
	return Current + Dist * Clamp(DeltaTime * InterpSpeed, 0.0, 1.0);
}

FVector FMath::VInterpConstantTo(const FVector& Current, const FVector& Target, double DeltaTime, double InterpSpeed)
{
	const FVector Delta = Target - Current;
	const double DeltaSize = Delta.Size();
	const double MaxStep = InterpSpeed * DeltaTime;
	if (DeltaSize > MaxStep)
		return MaxStep > 0.0 ? Current + Delta / DeltaSize * MaxStep : Current;
	return Target;
}

FRotator FMath::RInterpTo(const FRotator& Current, const FRotator& Target, double DeltaTime, double InterpSpeed)
{
	if (InterpSpeed <= 0.0)
		return Target;
	const FRotator Delta = (Target - Current).GetNormalized();
	if (Delta.IsNearlyZero())
		return Target;
	return Current + Delta * Clamp(DeltaTime * InterpSpeed, 0.0, 1.0);
}

// FVector

FVector FVector::GetSafeNormal(double Tolerance) const
{
	const double SquareSum = SizeSquared();
	if (SquareSum == 1.0)
		return *this;
	if (SquareSum <= Tolerance)
		return ZeroVector;
	return *this * FMath::InvSqrt(SquareSum);
}

bool FVector::Normalize(double Tolerance)
{
	const double SquareSum = SizeSquared();
	if (SquareSum <= Tolerance)
		return false;
	*this *= FMath::InvSqrt(SquareSum);
	return true;
}

FRotator FVector::Rotation() const
{
	// Checked by value so that signed zeros do not turn the zero vector round.
	const double Yaw = (X == 0.0 && Y == 0.0) ? 0.0 : FMath::RadiansToDegrees(FMath::Atan2(Y, X));
	const double Pitch = Z == 0.0 ? 0.0 : FMath::RadiansToDegrees(FMath::Atan2(Z, FMath::Sqrt(X * X + Y * Y)));
	return FRotator(Pitch, Yaw, 0.0);
}

FString FVector::ToString() const
{
	return FString::Printf("X=%3.3f Y=%3.3f Z=%3.3f", X, Y, Z);
}

FArchive& operator<<(FArchive& Ar, FVector& V)
{
	SerializeReals(Ar, {&V.X, &V.Y, &V.Z});
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FVector2D& V)
{
	SerializeReals(Ar, {&V.X, &V.Y});
	return Ar;
}

// FRotator

FRotator::FRotator(const FQuat& Q) : FRotator(Q.Rotator()) {}

double FRotator::ClampAxis(double Angle)
{
	// The remainder of an angle already below a turn is the angle itself.
	if (!(Angle > -360.0 && Angle < 360.0))
		Angle = std::fmod(Angle, 360.0);
	if (Angle < 0.0)
	{
		Angle += 360.0;
		// A tiny negative angle rounds up to exactly 360.
		if (Angle >= 360.0)
			Angle = 0.0;
	}
	return Angle;
}

double FRotator::NormalizeAxis(double Angle)
{
	Angle = ClampAxis(Angle);
	return Angle > 180.0 ? Angle - 360.0 : Angle;
}

void FRotator::Normalize()
{
	Pitch = NormalizeAxis(Pitch);
	Yaw = NormalizeAxis(Yaw);
	Roll = NormalizeAxis(Roll);
}

FRotator FRotator::GetNormalized() const
{
	FRotator R = *this;
	R.Normalize();
	return R;
}

FRotator FRotator::Clamp() const
{
	return FRotator(ClampAxis(Pitch), ClampAxis(Yaw), ClampAxis(Roll));
}

bool FRotator::Equals(const FRotator& R, double Tolerance) const
{
	return FMath::Abs(NormalizeAxis(Pitch - R.Pitch)) <= Tolerance &&
	       FMath::Abs(NormalizeAxis(Yaw - R.Yaw)) <= Tolerance && FMath::Abs(NormalizeAxis(Roll - R.Roll)) <= Tolerance;
}

bool FRotator::IsNearlyZero(double Tolerance) const
{
	return FMath::Abs(NormalizeAxis(Pitch)) <= Tolerance && FMath::Abs(NormalizeAxis(Yaw)) <= Tolerance &&
	       FMath::Abs(NormalizeAxis(Roll)) <= Tolerance;
}

bool FRotator::ContainsNaN() const
{
	return !FMath::IsFinite(Pitch) || !FMath::IsFinite(Yaw) || !FMath::IsFinite(Roll);
}

FVector FRotator::Vector() const
{
	double SP, CP, SY, CY;
	FMath::SinCos(&SP, &CP, FMath::DegreesToRadians(Pitch));
	FMath::SinCos(&SY, &CY, FMath::DegreesToRadians(Yaw));
	return FVector(CP * CY, CP * SY, SP);
}

FQuat FRotator::Quaternion() const
{
	// Most components are not turned against their parent: a rotator of three positive zeros gives the quaternion
	// the turns below make of it, made once by them.
	static const FQuat OfZero = YawQuat(0.0) * PitchQuat(0.0) * RollQuat(0.0);
	uint64 Bits[3];
	std::memcpy(&Bits[0], &Pitch, sizeof(uint64));
	std::memcpy(&Bits[1], &Yaw, sizeof(uint64));
	std::memcpy(&Bits[2], &Roll, sizeof(uint64));
	if ((Bits[0] | Bits[1] | Bits[2]) == 0)
		return OfZero;
	return YawQuat(Yaw) * PitchQuat(Pitch) * RollQuat(Roll);
}

FVector FRotator::RotateVector(const FVector& V) const
{
	return FRotationMatrix(*this).TransformVector(V);
}

FVector FRotator::UnrotateVector(const FVector& V) const
{
	return Quaternion().UnrotateVector(V);
}

FString FRotator::ToString() const
{
	return FString::Printf("P=%f Y=%f R=%f", Pitch, Yaw, Roll);
}

FArchive& operator<<(FArchive& Ar, FRotator& R)
{
	SerializeReals(Ar, {&R.Pitch, &R.Yaw, &R.Roll});
	return Ar;
}

// FRotationMatrix

FRotationMatrix::FRotationMatrix(const FRotator& Rot)
{
	double SP, CP, SY, CY, SR, CR;
	FMath::SinCos(&SP, &CP, FMath::DegreesToRadians(Rot.Pitch));
	FMath::SinCos(&SY, &CY, FMath::DegreesToRadians(Rot.Yaw));
	FMath::SinCos(&SR, &CR, FMath::DegreesToRadians(Rot.Roll));
	// Images of X, Y and Z under roll, then pitch, then yaw.
	Axes[0] = FVector(CP * CY, CP * SY, SP);
	Axes[1] = FVector(SR * SP * CY - CR * SY, SR * SP * SY + CR * CY, -SR * CP);
	Axes[2] = FVector(-CR * SP * CY - SR * SY, -CR * SP * SY + SR * CY, CR * CP);
}

FVector FRotationMatrix::GetUnitAxis(EAxis::Type Axis) const
{
	switch (Axis)
	{
	case EAxis::X:
		return Axes[0];
	case EAxis::Y:
		return Axes[1];
	case EAxis::Z:
		return Axes[2];
	default:
		return FVector::ZeroVector;
	}
}

// FQuat

FQuat::FQuat(const FRotator& R) : FQuat(R.Quaternion()) {}

FQuat::FQuat(const FVector& Axis, double AngleRad)
{
	double S, C;
	// A zero angle (of either sign) is common, in rotators above all: its sine is the half angle itself and its
	// cosine 1, exactly what the library gives, without the call.
	if (AngleRad == 0.0)
	{
		S = AngleRad * 0.5;
		C = 1.0;
	}
	else
		FMath::SinCos(&S, &C, AngleRad * 0.5);
	X = Axis.X * S;
	Y = Axis.Y * S;
	Z = Axis.Z * S;
	W = C;
}

bool FQuat::Equals(const FQuat& Q, double Tolerance) const
{
	const auto Near = [Tolerance](double A, double B) { return FMath::Abs(A - B) <= Tolerance; };
	return (Near(X, Q.X) && Near(Y, Q.Y) && Near(Z, Q.Z) && Near(W, Q.W)) ||
	       (Near(X, -Q.X) && Near(Y, -Q.Y) && Near(Z, -Q.Z) && Near(W, -Q.W));
}

bool FQuat::ContainsNaN() const
{
	return !FMath::IsFinite(X) || !FMath::IsFinite(Y) || !FMath::IsFinite(Z) || !FMath::IsFinite(W);
}

void FQuat::Normalize(double Tolerance)
{
	const double SquareSum = SizeSquared();
	if (SquareSum >= Tolerance)
		*this = *this * FMath::InvSqrt(SquareSum);
	else
		*this = Identity;
}

FQuat FQuat::GetNormalized(double Tolerance) const
{
	FQuat Q = *this;
	Q.Normalize(Tolerance);
	return Q;
}

FVector FQuat::RotateVector(const FVector& V) const
{
	// v' = v + w t + u x t, with u the vector part and t = 2 (u x v).
	const FVector U(X, Y, Z);
	const FVector T = (U ^ V) * 2.0;
	return V + T * W + (U ^ T);
}

FVector FQuat::UnrotateVector(const FVector& V) const
{
	return Inverse().RotateVector(V);
}

namespace
{
FRotator RotatorOf(const FQuat& Quat)
{
	const FQuat Q = Quat.GetNormalized();
	// Pitch and yaw come from where X ends up; roll is what remains once they are undone, which also holds when
	// X points straight up or down and yaw is arbitrary.
	const FVector Forward = Q.GetAxisX();
	const FRotator Direction = Forward.Rotation();
	const FQuat RollOnly = (YawQuat(Direction.Yaw) * PitchQuat(Direction.Pitch)).Inverse() * Q;
	const double Roll = FMath::RadiansToDegrees(-2.0 * FMath::Atan2(RollOnly.X, RollOnly.W));
	return FRotator(Direction.Pitch, Direction.Yaw, Roll).GetNormalized();
}
} // namespace

FRotator FQuat::Rotator() const
{
	// Most components are not turned against their parent (every load turns their quaternions back): the identity's
	// rotator, made once by the steps above.
	static const FRotator OfIdentity = RotatorOf(FQuat(0.0, 0.0, 0.0, 1.0));
	constexpr double One = 1.0;
	uint64 Bits[4], OneBits;
	std::memcpy(&Bits[0], &X, sizeof(uint64));
	std::memcpy(&Bits[1], &Y, sizeof(uint64));
	std::memcpy(&Bits[2], &Z, sizeof(uint64));
	std::memcpy(&Bits[3], &W, sizeof(uint64));
	std::memcpy(&OneBits, &One, sizeof(uint64));
	if ((Bits[0] | Bits[1] | Bits[2]) == 0 && Bits[3] == OneBits)
		return OfIdentity;
	return RotatorOf(*this);
}

FQuat FQuat::Slerp(const FQuat& A, const FQuat& B, double Alpha)
{
	double CosOmega = A | B;
	const FQuat Target = CosOmega < 0.0 ? -B : B;
	CosOmega = FMath::Abs(CosOmega);
	double ScaleA = 1.0 - Alpha, ScaleB = Alpha;
	// Nearly parallel: the straight line is as good and avoids dividing by a vanishing sine.
	if (CosOmega < 0.9999)
	{
		const double Omega = FMath::Acos(CosOmega);
		const double InvSin = 1.0 / FMath::Sin(Omega);
		ScaleA = FMath::Sin((1.0 - Alpha) * Omega) * InvSin;
		ScaleB = FMath::Sin(Alpha * Omega) * InvSin;
	}
	return (A * ScaleA + Target * ScaleB).GetNormalized();
}

FString FQuat::ToString() const
{
	return FString::Printf("X=%.9f Y=%.9f Z=%.9f W=%.9f", X, Y, Z, W);
}

FArchive& operator<<(FArchive& Ar, FQuat& Q)
{
	SerializeReals(Ar, {&Q.X, &Q.Y, &Q.Z, &Q.W});
	return Ar;
}

// FTransform

FTransform::FTransform(const FRotator& InRotation, const FVector& InTranslation, const FVector& InScale3D)
    : Rotation(InRotation.Quaternion()), Translation(InTranslation), Scale3D(InScale3D)
{
}

bool FTransform::IsValid() const
{
	if (Rotation.ContainsNaN() || Translation.ContainsNaN() || Scale3D.ContainsNaN())
		return false;
	return Rotation.IsNormalized();
}

FRotator FTransform::Rotator() const
{
	return Rotation.Rotator();
}

FArchive& operator<<(FArchive& Ar, FTransform& T)
{
	SerializeReals(Ar, {&T.Rotation.X, &T.Rotation.Y, &T.Rotation.Z, &T.Rotation.W, &T.Translation.X, &T.Translation.Y,
	                    &T.Translation.Z, &T.Scale3D.X, &T.Scale3D.Y, &T.Scale3D.Z});
	return Ar;
}
