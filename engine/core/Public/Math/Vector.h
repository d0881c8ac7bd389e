// FVector: a 3D point or direction in doubles; X forward, Y right, Z up.
#pragma once

#include "Core/String.h"
#include "Math/MathUtility.h"

class FArchive;
struct FRotator;

struct FVector
{
	double X = 0.0;
	double Y = 0.0;
	double Z = 0.0;

	static const FVector ZeroVector;
	static const FVector OneVector;
	static const FVector ForwardVector;
	static const FVector RightVector;
	static const FVector UpVector;

	constexpr FVector() = default;
	constexpr explicit FVector(double InF) : X(InF), Y(InF), Z(InF) {}
	constexpr FVector(double InX, double InY, double InZ) : X(InX), Y(InY), Z(InZ) {}
	constexpr explicit FVector(EForceInit) {}

	constexpr FVector operator+(const FVector& V) const { return {X + V.X, Y + V.Y, Z + V.Z}; }
	constexpr FVector operator-(const FVector& V) const { return {X - V.X, Y - V.Y, Z - V.Z}; }
	constexpr FVector operator*(const FVector& V) const { return {X * V.X, Y * V.Y, Z * V.Z}; }
	constexpr FVector operator*(double S) const { return {X * S, Y * S, Z * S}; }
	constexpr FVector operator/(double S) const { return {X / S, Y / S, Z / S}; }
	constexpr FVector operator-() const { return {-X, -Y, -Z}; }
	constexpr FVector& operator+=(const FVector& V)
	{
		X += V.X, Y += V.Y, Z += V.Z;
		return *this;
	}
	constexpr FVector& operator-=(const FVector& V)
	{
		X -= V.X, Y -= V.Y, Z -= V.Z;
		return *this;
	}
	constexpr FVector& operator*=(double S)
	{
		X *= S, Y *= S, Z *= S;
		return *this;
	}
	friend constexpr FVector operator*(double S, const FVector& V) { return V * S; }
	// Dot product.
	constexpr double operator|(const FVector& V) const { return X * V.X + Y * V.Y + Z * V.Z; }
	// Cross product.
	constexpr FVector operator^(const FVector& V) const
	{
		return {Y * V.Z - Z * V.Y, Z * V.X - X * V.Z, X * V.Y - Y * V.X};
	}
	static constexpr double DotProduct(const FVector& A, const FVector& B) { return A | B; }
	static constexpr FVector CrossProduct(const FVector& A, const FVector& B) { return A ^ B; }
	friend constexpr bool operator==(const FVector& A, const FVector& B) = default;

	bool Equals(const FVector& V, double Tolerance = UE_KINDA_SMALL_NUMBER) const
	{
		return FMath::Abs(X - V.X) <= Tolerance && FMath::Abs(Y - V.Y) <= Tolerance && FMath::Abs(Z - V.Z) <= Tolerance;
	}
	bool IsNearlyZero(double Tolerance = UE_KINDA_SMALL_NUMBER) const
	{
		return FMath::Abs(X) <= Tolerance && FMath::Abs(Y) <= Tolerance && FMath::Abs(Z) <= Tolerance;
	}
	constexpr bool IsZero() const { return X == 0.0 && Y == 0.0 && Z == 0.0; }
	bool ContainsNaN() const { return !FMath::IsFinite(X) || !FMath::IsFinite(Y) || !FMath::IsFinite(Z); }

	constexpr double SizeSquared() const { return X * X + Y * Y + Z * Z; }
	double Size() const { return FMath::Sqrt(SizeSquared()); }
	static double Dist(const FVector& A, const FVector& B) { return (B - A).Size(); }
	static constexpr double DistSquared(const FVector& A, const FVector& B) { return (B - A).SizeSquared(); }
	// The unit vector, or zero when the squared size is at most Tolerance.
	FVector GetSafeNormal(double Tolerance = UE_SMALL_NUMBER) const;
	// Normalises in place; false (and unchanged) when the squared size is at most Tolerance.
	bool Normalize(double Tolerance = UE_SMALL_NUMBER);

	// Pitch and yaw that point X along this direction; roll 0. The zero vector gives the zero rotator.
	FRotator Rotation() const;

	FString ToString() const;
};

// Doubles when the archive uses double-precision math, floats otherwise.
FArchive& operator<<(FArchive& Ar, FVector& V);
