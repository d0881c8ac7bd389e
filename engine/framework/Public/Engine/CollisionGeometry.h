// FCollisionGeometry: one collision shape in world space, and the exact sweep of a sphere against it.
#pragma once

#include "Math/Quat.h"
#include "Math/Vector.h"

struct FCollisionGeometry
{
	enum class EKind : uint8
	{
		None,
		Box,
		Sphere,
		Capsule,
	};
	EKind Kind = EKind::None;
	FVector Center;
	FQuat Rotation;
	// Box.
	FVector HalfExtent;
	// Sphere and capsule.
	double Radius = 0.0;
	// Capsule: half the length along its local Z, caps included (never below Radius).
	double HalfHeight = 0.0;

	// World-space bounds.
	void GetBounds(FVector& OutMin, FVector& OutMax) const;
};

// The result of one sphere sweep against one shape.
struct FGeometrySweepHit
{
	// Fraction of the sweep at first contact, in [0, 1]; 0 when the sweep starts inside.
	double Time = 0.0;
	bool bStartPenetrating = false;
	FVector Location;
	FVector ImpactPoint;
	FVector Normal;
};

// Sweeps a sphere of SweepRadius (0 for a ray) from Start by Delta against Shape. A sweep that starts inside (or
// touching) the shape hits at time 0; a zero Delta only tests that. False when it misses.
bool SweepSphereAgainstGeometry(const FVector& Start, const FVector& Delta, double SweepRadius,
                                const FCollisionGeometry& Shape, FGeometrySweepHit& OutHit);
// Only the contact time (cheaper; the same time as the full sweep gives).
bool SweepSphereTimeAgainstGeometry(const FVector& Start, const FVector& Delta, double SweepRadius,
                                    const FCollisionGeometry& Shape, double& OutTime, bool& bOutStartPenetrating);
