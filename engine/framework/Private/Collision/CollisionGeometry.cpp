// Sphere sweeps against spheres, capsules and oriented boxes. Each shape grown by the sweep radius is convex (a
// larger sphere; a capsule of summed radius; a box with rounded edges and corners), so the first contact is the
// earliest entry into any piece of its surface: the flat faces, the edge cylinders and the corner spheres.
#include "Engine/CollisionGeometry.h"

#include <cmath>

namespace
{
constexpr double NoHit = 2.0;

// Earliest t in [0, 1] at which Start + t * Delta enters the sphere (Center, Radius); NoHit when it does not.
double EnterSphere(const FVector& Start, const FVector& Delta, const FVector& Center, double Radius)
{
	const FVector M = Start - Center;
	const double A = Delta | Delta;
	const double B = M | Delta;
	const double C = (M | M) - Radius * Radius;
	if (A <= 0.0 || B >= 0.0)
		return NoHit;
	const double Disc = B * B - A * C;
	if (Disc < 0.0)
		return NoHit;
	const double T = (-B - std::sqrt(Disc)) / A;
	return T >= 0.0 && T <= 1.0 ? T : (T < 0.0 && C <= 0.0 ? 0.0 : NoHit);
}

// Earliest t at which the point enters the side of the cylinder of Radius about axis Axis (0, 1, 2) through
// (OffU, OffV) in the other two axes, between Lo and Hi along Axis.
double EnterCylinder(const FVector& Start, const FVector& Delta, int32 Axis, double OffU, double OffV, double Radius,
                     double Lo, double Hi)
{
	const double* S = &Start.X;
	const double* D = &Delta.X;
	const int32 U = (Axis + 1) % 3, V = (Axis + 2) % 3;
	const double SU = S[U] - OffU, SV = S[V] - OffV;
	const double A = D[U] * D[U] + D[V] * D[V];
	const double B = SU * D[U] + SV * D[V];
	const double C = SU * SU + SV * SV - Radius * Radius;
	if (A <= 0.0 || B >= 0.0)
		return NoHit;
	const double Disc = B * B - A * C;
	if (Disc < 0.0)
		return NoHit;
	double T = (-B - std::sqrt(Disc)) / A;
	if (T < 0.0)
	{
		if (C > 0.0)
			return NoHit;
		T = 0.0;
	}
	if (T > 1.0)
		return NoHit;
	const double Along = S[Axis] + T * D[Axis];
	return Along >= Lo && Along <= Hi ? T : NoHit;
}

FVector ClosestOnBox(const FVector& P, const FVector& E)
{
	return FVector(FMath::Clamp(P.X, -E.X, E.X), FMath::Clamp(P.Y, -E.Y, E.Y), FMath::Clamp(P.Z, -E.Z, E.Z));
}

double CapsuleSegmentHalf(const FCollisionGeometry& Shape)
{
	return FMath::Max(Shape.HalfHeight - Shape.Radius, 0.0);
}

// Start and delta in the shape's own frame (box and capsule); world for a sphere.
void ToLocal(const FCollisionGeometry& Shape, const FVector& Start, const FVector& Delta, FVector& OutStart,
             FVector& OutDelta)
{
	OutStart = Shape.Rotation.UnrotateVector(Start - Shape.Center);
	OutDelta = Shape.Rotation.UnrotateVector(Delta);
}

bool StartsInside(const FCollisionGeometry& Shape, const FVector& LocalStart, double R)
{
	switch (Shape.Kind)
	{
	case FCollisionGeometry::EKind::Sphere:
		return LocalStart.SizeSquared() < FMath::Square(Shape.Radius + R);
	case FCollisionGeometry::EKind::Capsule:
	{
		const double H = CapsuleSegmentHalf(Shape);
		const FVector Q(0, 0, FMath::Clamp(LocalStart.Z, -H, H));
		return (LocalStart - Q).SizeSquared() < FMath::Square(Shape.Radius + R);
	}
	case FCollisionGeometry::EKind::Box:
	{
		const FVector& E = Shape.HalfExtent;
		if (R > 0.0)
			return (LocalStart - ClosestOnBox(LocalStart, E)).SizeSquared() < R * R;
		return FMath::Abs(LocalStart.X) < E.X && FMath::Abs(LocalStart.Y) < E.Y && FMath::Abs(LocalStart.Z) < E.Z;
	}
	default:
		return false;
	}
}

double EnterBox(const FVector& S, const FVector& D, const FVector& E, double R)
{
	double Best = NoHit;
	const double* SP = &S.X;
	const double* DP = &D.X;
	const double* EP = &E.X;
	for (int32 Axis = 0; Axis < 3; ++Axis)
		for (const double Sign : {-1.0, 1.0})
		{
			const double Plane = Sign * (EP[Axis] + R);
			if (DP[Axis] * Sign >= 0.0 || SP[Axis] * Sign < EP[Axis] + R)
				continue;
			const double T = (Plane - SP[Axis]) / DP[Axis];
			if (T < 0.0 || T > 1.0 || T >= Best)
				continue;
			const int32 U = (Axis + 1) % 3, V = (Axis + 2) % 3;
			const double PU = SP[U] + T * DP[U], PV = SP[V] + T * DP[V];
			if (FMath::Abs(PU) <= EP[U] && FMath::Abs(PV) <= EP[V])
				Best = T;
		}
	if (R <= 0.0)
		return Best;
	for (int32 Axis = 0; Axis < 3; ++Axis)
	{
		const int32 U = (Axis + 1) % 3, V = (Axis + 2) % 3;
		for (const double SU : {-1.0, 1.0})
			for (const double SV : {-1.0, 1.0})
				Best = FMath::Min(Best, EnterCylinder(S, D, Axis, SU * EP[U], SV * EP[V], R, -EP[Axis], EP[Axis]));
	}
	for (const double SX : {-1.0, 1.0})
		for (const double SY : {-1.0, 1.0})
			for (const double SZ : {-1.0, 1.0})
				Best = FMath::Min(Best, EnterSphere(S, D, FVector(SX * E.X, SY * E.Y, SZ * E.Z), R));
	return Best;
}

double EnterShape(const FCollisionGeometry& Shape, const FVector& S, const FVector& D, double R)
{
	switch (Shape.Kind)
	{
	case FCollisionGeometry::EKind::Sphere:
		return EnterSphere(S, D, FVector::ZeroVector, Shape.Radius + R);
	case FCollisionGeometry::EKind::Capsule:
	{
		const double H = CapsuleSegmentHalf(Shape);
		const double Rad = Shape.Radius + R;
		double Best = EnterCylinder(S, D, 2, 0.0, 0.0, Rad, -H, H);
		Best = FMath::Min(Best, EnterSphere(S, D, FVector(0, 0, -H), Rad));
		return FMath::Min(Best, EnterSphere(S, D, FVector(0, 0, H), Rad));
	}
	case FCollisionGeometry::EKind::Box:
		return EnterBox(S, D, Shape.HalfExtent, R);
	default:
		return NoHit;
	}
}

// The touched point on the shape and the outward normal there, for a local point at (or near) the surface grown
// by the sweep radius.
void SurfaceAt(const FCollisionGeometry& Shape, const FVector& P, FVector& OutPoint, FVector& OutNormal)
{
	FVector Core;
	double CoreRadius = 0.0;
	switch (Shape.Kind)
	{
	case FCollisionGeometry::EKind::Sphere:
		Core = FVector::ZeroVector;
		CoreRadius = Shape.Radius;
		break;
	case FCollisionGeometry::EKind::Capsule:
	{
		const double H = CapsuleSegmentHalf(Shape);
		Core = FVector(0, 0, FMath::Clamp(P.Z, -H, H));
		CoreRadius = Shape.Radius;
		break;
	}
	default:
		Core = ClosestOnBox(P, Shape.HalfExtent);
		break;
	}
	const FVector Away = P - Core;
	if (Away.SizeSquared() > 1e-18)
		OutNormal = Away / Away.Size();
	else if (Shape.Kind == FCollisionGeometry::EKind::Box)
	{
		// On a face of the box itself (a ray): the face whose plane the point is nearest.
		const double* PP = &P.X;
		const double* EP = &Shape.HalfExtent.X;
		int32 Axis = 0;
		for (int32 I = 1; I < 3; ++I)
			if (FMath::Abs(PP[I]) - EP[I] > FMath::Abs(PP[Axis]) - EP[Axis])
				Axis = I;
		OutNormal = FVector::ZeroVector;
		(&OutNormal.X)[Axis] = PP[Axis] < 0.0 ? -1.0 : 1.0;
	}
	else
		OutNormal = FVector(0, 0, 1);
	OutPoint = Core + OutNormal * CoreRadius;
}

bool SweepLocal(const FCollisionGeometry& Shape, const FVector& Start, const FVector& Delta, double R,
                FVector& OutLocalStart, FVector& OutLocalDelta, double& OutTime, bool& bOutStartPenetrating)
{
	if (Shape.Kind == FCollisionGeometry::EKind::None)
		return false;
	ToLocal(Shape, Start, Delta, OutLocalStart, OutLocalDelta);
	if (StartsInside(Shape, OutLocalStart, R))
	{
		OutTime = 0.0;
		bOutStartPenetrating = true;
		return true;
	}
	bOutStartPenetrating = false;
	if (OutLocalDelta.IsZero())
		return false;
	OutTime = EnterShape(Shape, OutLocalStart, OutLocalDelta, R);
	return OutTime <= 1.0;
}
} // namespace

void FCollisionGeometry::GetBounds(FVector& OutMin, FVector& OutMax) const
{
	FVector Half;
	switch (Kind)
	{
	case EKind::Sphere:
		Half = FVector(Radius);
		break;
	case EKind::Capsule:
	{
		const FVector Axis = Rotation.GetAxisZ() * CapsuleSegmentHalf(*this);
		Half = FVector(FMath::Abs(Axis.X), FMath::Abs(Axis.Y), FMath::Abs(Axis.Z)) + FVector(Radius);
		break;
	}
	case EKind::Box:
	{
		const FVector AX = Rotation.GetAxisX() * HalfExtent.X;
		const FVector AY = Rotation.GetAxisY() * HalfExtent.Y;
		const FVector AZ = Rotation.GetAxisZ() * HalfExtent.Z;
		Half = FVector(FMath::Abs(AX.X) + FMath::Abs(AY.X) + FMath::Abs(AZ.X),
		               FMath::Abs(AX.Y) + FMath::Abs(AY.Y) + FMath::Abs(AZ.Y),
		               FMath::Abs(AX.Z) + FMath::Abs(AY.Z) + FMath::Abs(AZ.Z));
		break;
	}
	default:
		break;
	}
	OutMin = Center - Half;
	OutMax = Center + Half;
}

bool SweepSphereTimeAgainstGeometry(const FVector& Start, const FVector& Delta, double SweepRadius,
                                    const FCollisionGeometry& Shape, double& OutTime, bool& bOutStartPenetrating)
{
	FVector LocalStart, LocalDelta;
	return SweepLocal(Shape, Start, Delta, SweepRadius, LocalStart, LocalDelta, OutTime, bOutStartPenetrating);
}

bool SweepSphereAgainstGeometry(const FVector& Start, const FVector& Delta, double SweepRadius,
                                const FCollisionGeometry& Shape, FGeometrySweepHit& OutHit)
{
	FVector LocalStart, LocalDelta;
	double Time = 0.0;
	bool bPenetrating = false;
	if (!SweepLocal(Shape, Start, Delta, SweepRadius, LocalStart, LocalDelta, Time, bPenetrating))
		return false;
	OutHit.Time = Time;
	OutHit.bStartPenetrating = bPenetrating;
	const FVector LocalHit = LocalStart + LocalDelta * Time;
	FVector LocalPoint, LocalNormal;
	SurfaceAt(Shape, LocalHit, LocalPoint, LocalNormal);
	OutHit.Location = Start + Delta * Time;
	if (bPenetrating)
	{
		// Inside: the contact is the start itself, and the normal points back along the sweep.
		OutHit.ImpactPoint = Start;
		const FVector Back = -Delta;
		OutHit.Normal = Back.SizeSquared() > 0.0 ? Back / Back.Size() : Shape.Rotation.RotateVector(LocalNormal);
		return true;
	}
	OutHit.ImpactPoint = Shape.Center + Shape.Rotation.RotateVector(LocalPoint);
	OutHit.Normal = Shape.Rotation.RotateVector(LocalNormal);
	return true;
}
