// FHitResult: what a sweep or a landing hit: where, the surface normal and the actor hit.
#pragma once

#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"
#include "UObject/WeakObjectPtr.h"

class AActor;
class UPrimitiveComponent;

// For a sweep: Location is the swept shape's centre at contact, ImpactPoint the touched point, both normals face
// the start, Time is the fraction of the sweep in [0, 1]. A sweep that starts inside a shape hits at time 0 with
// bStartPenetrating set.
struct FHitResult
{
	bool bBlockingHit = false;
	bool bStartPenetrating = false;
	int32 FaceIndex = INDEX_NONE;
	float Time = 1.f;
	float Distance = 0.f;
	FVector Location;
	FVector ImpactPoint;
	FVector Normal;
	FVector ImpactNormal;
	FVector TraceStart;
	FVector TraceEnd;
	TWeakObjectPtr<AActor> HitActor;
	TWeakObjectPtr<UPrimitiveComponent> Component;
	AActor* GetActor() const;
	UPrimitiveComponent* GetComponent() const;
};
DECLARE_STRUCT_EXTERN(FHitResult)
