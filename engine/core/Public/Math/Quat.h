// FQuat: a rotation quaternion (X, Y, Z, W) in doubles. A * B is the rotation that applies B first, then A.
#pragma once

#include "Math/Vector.h"

struct FRotator;

struct FQuat
{
	double X = 0.0;
	double Y = 0.0;
	double Z = 0.0;
	double W = 1.0;

	static const FQuat Identity;

	constexpr FQuat() = default;
	constexpr FQuat(double InX, double InY, double InZ, double InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
	explicit FQuat(const FRotator& R);
	// Rotation by AngleRad radians about the unit vector Axis.
	FQuat(const FVector& Axis, double AngleRad);

	constexpr FQuat operator*(const FQuat& Q) const
	{
		return {W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
		        W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z};
	}
	FQuat& operator*=(const FQuat& Q) { return *this = *this * Q; }
	// Same as RotateVector.
	FVector operator*(const FVector& V) const { return RotateVector(V); }
	constexpr FQuat operator*(double S) const { return {X * S, Y * S, Z * S, W * S}; }
	constexpr FQuat operator+(const FQuat& Q) const { return {X + Q.X, Y + Q.Y, Z + Q.Z, W + Q.W}; }
	constexpr FQuat operator-() const { return {-X, -Y, -Z, -W}; }
	// Dot product of the four components.
	constexpr double operator|(const FQuat& Q) const { return X * Q.X + Y * Q.Y + Z * Q.Z + W * Q.W; }
	friend constexpr bool operator==(const FQuat& A, const FQuat& B) = default;

	// Component-wise, also accepting -Q (the same rotation).
	bool Equals(const FQuat& Q, double Tolerance = UE_KINDA_SMALL_NUMBER) const;
	bool ContainsNaN() const;

	constexpr double SizeSquared() const { return X * X + Y * Y + Z * Z + W * W; }
	double Size() const { return FMath::Sqrt(SizeSquared()); }
	// Unit size within 0.01 on the squared size.
	bool IsNormalized() const { return FMath::Abs(1.0 - SizeSquared()) <= 0.01; }
	// Scales to unit size; becomes the identity when the squared size is below Tolerance.
	void Normalize(double Tolerance = UE_SMALL_NUMBER);
	FQuat GetNormalized(double Tolerance = UE_SMALL_NUMBER) const;
	// The conjugate, which is the inverse of a unit quaternion.
	constexpr FQuat Inverse() const { return {-X, -Y, -Z, W}; }

	FVector RotateVector(const FVector& V) const;
	FVector UnrotateVector(const FVector& V) const;
	FVector GetAxisX() const { return RotateVector(FVector(1, 0, 0)); }
	FVector GetAxisY() const { return RotateVector(FVector(0, 1, 0)); }
	FVector GetAxisZ() const { return RotateVector(FVector(0, 0, 1)); }
	FVector GetForwardVector() const { return GetAxisX(); }
	FVector GetRightVector() const { return GetAxisY(); }
	FVector GetUpVector() const { return GetAxisZ(); }

	// Axes in (-180, 180]; q and -q give the same rotator.
	FRotator Rotator() const;

	// Spherical interpolation along the shorter arc; the result is normalised.
	static FQuat Slerp(const FQuat& A, const FQuat& B, double Alpha);

	FString ToString() const;
};

// Doubles when the archive uses double-precision math, floats otherwise.
FArchive& operator<<(FArchive& Ar, FQuat& Q);
