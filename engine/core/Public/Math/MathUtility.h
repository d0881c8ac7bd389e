// FMath: the scalar helpers and interpolators gameplay code uses. Angles are degrees unless a name says radians.
#pragma once

#include "Core/CoreTypes.h"

#include <cmath>

#define UE_PI (3.1415926535897932384626433832795)
#define UE_SMALL_NUMBER (1.e-8)
#define UE_KINDA_SMALL_NUMBER (1.e-4)
#define UE_DOUBLE_SMALL_NUMBER (1.e-8)
#define UE_DOUBLE_KINDA_SMALL_NUMBER (1.e-4)

struct FVector;
struct FRotator;

struct FMath
{
	template <typename T>
	static constexpr T Clamp(const T X, const T Min, const T Max)
	{
		return X < Min ? Min : (X < Max ? X : Max);
	}
	template <typename T>
	static constexpr T Abs(const T A)
	{
		return A < T(0) ? -A : A;
	}
	template <typename T>
	static constexpr T Min(const T A, const T B)
	{
		return A <= B ? A : B;
	}
	template <typename T>
	static constexpr T Max(const T A, const T B)
	{
		return A >= B ? A : B;
	}
	template <typename T>
	static constexpr T Square(const T A)
	{
		return A * A;
	}
	template <typename T, typename U>
	static constexpr T Lerp(const T& A, const T& B, const U& Alpha)
	{
		return T(A + (B - A) * Alpha);
	}

	static double Sqrt(double X) { return std::sqrt(X); }
	static double InvSqrt(double X) { return 1.0 / std::sqrt(X); }
	static double Sin(double X) { return std::sin(X); }
	static double Cos(double X) { return std::cos(X); }
	static double Tan(double X) { return std::tan(X); }
	static double Asin(double X) { return std::asin(X); }
	static double Acos(double X) { return std::acos(X); }
	static double Atan2(double Y, double X) { return std::atan2(Y, X); }
	static double Fmod(double X, double Y) { return std::fmod(X, Y); }
	static void SinCos(double* OutSin, double* OutCos, double X)
	{
		*OutSin = std::sin(X);
		*OutCos = std::cos(X);
	}
	static bool IsFinite(double X) { return std::isfinite(X); }
	static bool IsNaN(double X) { return std::isnan(X); }

	static bool IsNearlyEqual(double A, double B, double Tolerance = UE_SMALL_NUMBER)
	{
		return Abs(A - B) <= Tolerance;
	}
	static bool IsNearlyZero(double Value, double Tolerance = UE_SMALL_NUMBER) { return Abs(Value) <= Tolerance; }

	static constexpr double DegreesToRadians(double Degrees) { return Degrees * (UE_PI / 180.0); }
	static constexpr double RadiansToDegrees(double Radians) { return Radians * (180.0 / UE_PI); }
	// Into (-180, 180].
	static double UnwindDegrees(double Degrees);
	// Into (-pi, pi].
	static double UnwindRadians(double Radians);
	// Keeps Angle on the arc from MinAngle to MaxAngle, walked the positive way round the circle; an angle off the
	// arc goes to the nearer end, measured on the circle (a tie goes to MaxAngle). Angles inside come back as given;
	// an arc of 360 degrees or more holds every angle.
	static double ClampAngle(double Angle, double MinAngle, double MaxAngle);

	// Moves Current toward Target by the fraction Speed * DeltaTime (at most all the way); Speed <= 0 jumps.
	static double FInterpTo(double Current, double Target, double DeltaTime, double InterpSpeed);
	static FVector VInterpTo(const FVector& Current, const FVector& Target, double DeltaTime, double InterpSpeed);
	// Moves at most InterpSpeed * DeltaTime along the straight line; arrives exactly when closer than that.
	static FVector VInterpConstantTo(const FVector& Current, const FVector& Target, double DeltaTime,
	                                 double InterpSpeed);
	// Steps along the shortest angular difference by the fraction Speed * DeltaTime; the result is not
	// normalised, so Result - Current is the step taken.
	static FRotator RInterpTo(const FRotator& Current, const FRotator& Target, double DeltaTime, double InterpSpeed);
};
