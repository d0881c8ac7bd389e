// FHitResult: what a sweep or a landing hit: where, the surface normal and the actor hit.
#pragma once

#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"
#include "UObject/WeakObjectPtr.h"

class AActor;

struct FHitResult
{
	bool bBlockingHit = false;
	float Time = 1.f;
	float Distance = 0.f;
	FVector Location;
	FVector ImpactPoint;
	FVector Normal;
	FVector ImpactNormal;
	TWeakObjectPtr<AActor> HitActor;
	AActor* GetActor() const { return HitActor.Get(); }
};
DECLARE_STRUCT_EXTERN(FHitResult)
