// FVector2D: a 2D point or direction in doubles.
#pragma once

#include "Core/String.h"
#include "Math/MathUtility.h"

// Keeps two doubles that start at zero; arithmetic returns new values, and the length derives from
// the squared length.
class FArchive;

struct FVector2D
{
	double X = 0.0;
	double Y = 0.0;

	static const FVector2D ZeroVector;
	static const FVector2D UnitVector;

	constexpr FVector2D() = default;
	constexpr FVector2D(double InX, double InY) : X(InX), Y(InY) {}
	// Ignores its argument; the member initialisers supply the zeros.
	constexpr explicit FVector2D(EForceInit) {}

	constexpr FVector2D operator+(const FVector2D& V) const { return {X + V.X, Y + V.Y}; }
	constexpr FVector2D operator-(const FVector2D& V) const { return {X - V.X, Y - V.Y}; }
	constexpr FVector2D operator*(double S) const { return {X * S, Y * S}; }
	constexpr FVector2D operator/(double S) const { return {X / S, Y / S}; }
	constexpr FVector2D operator-() const { return {-X, -Y}; }
	// Dot product: (1,2)|(3,4) is 3 + 8 = 11. Binds looser than + and ==, so parenthesise it in
	// comparisons.
	constexpr double operator|(const FVector2D& V) const { return X * V.X + Y * V.Y; }
	// Exact comparison, so rounding differences count and a NaN component never matches.
	friend constexpr bool operator==(const FVector2D& A, const FVector2D& B) = default;

	// Tests each axis separately, limit included: at tolerance 1, (0,0) equals (1,1) although they
	// are about 1.41 apart.
	bool Equals(const FVector2D& V, double Tolerance = UE_KINDA_SMALL_NUMBER) const
	{
		return FMath::Abs(X - V.X) <= Tolerance && FMath::Abs(Y - V.Y) <= Tolerance;
	}
	bool IsNearlyZero(double Tolerance = UE_KINDA_SMALL_NUMBER) const
	{
		return FMath::Abs(X) <= Tolerance && FMath::Abs(Y) <= Tolerance;
	}
	constexpr double SizeSquared() const { return X * X + Y * Y; }
	double Size() const { return FMath::Sqrt(SizeSquared()); }

	// Rounds to three decimals, so 0.0004 prints as 0.000.
	FString ToString() const { return FString::Printf("X=%3.3f Y=%3.3f", X, Y); }
};

// Doubles when the archive uses double-precision math, floats otherwise.
FArchive& operator<<(FArchive& Ar, FVector2D& V);
