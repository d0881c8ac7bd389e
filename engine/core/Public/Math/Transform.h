// FTransform: rotation, translation and non-uniform scale. Positions are scaled, then rotated, then translated.
#pragma once

#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"

template <typename T>
struct TStructBuilder;

struct FTransform
{
	static const FTransform Identity;

	FTransform() = default;
	explicit FTransform(const FVector& InTranslation) : Translation(InTranslation) {}
	FTransform(const FQuat& InRotation, const FVector& InTranslation, const FVector& InScale3D = FVector(1.0))
	    : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale3D)
	{
	}
	FTransform(const FRotator& InRotation, const FVector& InTranslation, const FVector& InScale3D = FVector(1.0));

	// No NaN or infinite component, and a rotation of unit size within 0.01.
	bool IsValid() const;
	FVector TransformPosition(const FVector& V) const { return Rotation.RotateVector(Scale3D * V) + Translation; }

	const FVector& GetLocation() const { return Translation; }
	const FVector& GetTranslation() const { return Translation; }
	const FQuat& GetRotation() const { return Rotation; }
	const FVector& GetScale3D() const { return Scale3D; }
	FRotator Rotator() const;
	void SetLocation(const FVector& V) { Translation = V; }
	void SetTranslation(const FVector& V) { Translation = V; }
	void SetRotation(const FQuat& Q) { Rotation = Q; }
	void SetScale3D(const FVector& S) { Scale3D = S; }

	// Rotation, translation, scale.
	friend FArchive& operator<<(FArchive& Ar, FTransform& T);
	// Reflection names the members.
	friend void RegisterStructMembers(TStructBuilder<FTransform>& B);

private:
	FQuat Rotation;
	FVector Translation;
	FVector Scale3D{1.0};
};
