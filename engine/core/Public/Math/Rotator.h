// FRotator: an orientation as pitch (about Y), yaw (about Z) and roll (about X) in degrees. Positive yaw turns X
// toward Y, positive pitch turns X toward Z, positive roll turns Y toward -Z (a clockwise tilt seen from behind: the
// right axis dips). Applied roll first, then pitch, then yaw.
#pragma once

#include "Core/String.h"
#include "Math/MathUtility.h"

class FArchive;
struct FVector;
struct FQuat;

struct FRotator
{
	double Pitch = 0.0;
	double Yaw = 0.0;
	double Roll = 0.0;

	static const FRotator ZeroRotator;

	constexpr FRotator() = default;
	constexpr explicit FRotator(double InF) : Pitch(InF), Yaw(InF), Roll(InF) {}
	constexpr FRotator(double InPitch, double InYaw, double InRoll) : Pitch(InPitch), Yaw(InYaw), Roll(InRoll) {}
	constexpr explicit FRotator(EForceInit) {}
	explicit FRotator(const FQuat& Q);

	constexpr FRotator operator+(const FRotator& R) const { return {Pitch + R.Pitch, Yaw + R.Yaw, Roll + R.Roll}; }
	constexpr FRotator operator-(const FRotator& R) const { return {Pitch - R.Pitch, Yaw - R.Yaw, Roll - R.Roll}; }
	constexpr FRotator operator*(double S) const { return {Pitch * S, Yaw * S, Roll * S}; }
	constexpr FRotator& operator+=(const FRotator& R)
	{
		Pitch += R.Pitch, Yaw += R.Yaw, Roll += R.Roll;
		return *this;
	}
	constexpr FRotator& operator-=(const FRotator& R)
	{
		Pitch -= R.Pitch, Yaw -= R.Yaw, Roll -= R.Roll;
		return *this;
	}
	friend constexpr bool operator==(const FRotator& A, const FRotator& B) = default;

	// Into [0, 360).
	static double ClampAxis(double Angle);
	// Into (-180, 180].
	static double NormalizeAxis(double Angle);

	// Each axis into (-180, 180].
	void Normalize();
	FRotator GetNormalized() const;
	// Each axis into [0, 360).
	FRotator Clamp() const;

	// Compares axis by axis on the circle, so 179 and -179 are 2 degrees apart.
	bool Equals(const FRotator& R, double Tolerance = UE_KINDA_SMALL_NUMBER) const;
	// True when every axis is within Tolerance of 0 on the circle (360 counts as 0).
	bool IsNearlyZero(double Tolerance = UE_KINDA_SMALL_NUMBER) const;
	bool ContainsNaN() const;

	// The unit X axis turned by pitch and yaw.
	FVector Vector() const;
	FQuat Quaternion() const;
	FVector RotateVector(const FVector& V) const;
	FVector UnrotateVector(const FVector& V) const;

	FString ToString() const;
};

// Doubles when the archive uses double-precision math, floats otherwise.
FArchive& operator<<(FArchive& Ar, FRotator& R);
