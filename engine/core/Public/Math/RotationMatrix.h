// FRotationMatrix: the 3x3 rotation of a rotator, for turning many vectors by one rotation or reading its axes.
#pragma once

#include "Math/Rotator.h"
#include "Math/Vector.h"

namespace EAxis
{
enum Type
{
	None,
	X,
	Y,
	Z,
};
}

class FRotationMatrix
{
public:
	explicit FRotationMatrix(const FRotator& Rot);

	FVector TransformVector(const FVector& V) const { return Axes[0] * V.X + Axes[1] * V.Y + Axes[2] * V.Z; }
	// The image of a unit axis; None gives the zero vector.
	FVector GetUnitAxis(EAxis::Type Axis) const;

private:
	FVector Axes[3];
};
