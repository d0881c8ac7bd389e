// Collision vocabulary: channels, responses, what a component takes part in, the swept shape and the parameters
// of a query.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"

class AActor;
class UPrimitiveComponent;

enum ECollisionChannel : uint8
{
	ECC_WorldStatic,
	ECC_WorldDynamic,
	ECC_Pawn,
	ECC_Visibility,
	ECC_Camera,
	ECC_PhysicsBody,
	ECC_Vehicle,
	ECC_Destructible,
	ECC_MAX,
};
DECLARE_ENUM(ECollisionChannel, Engine, {"ECC_WorldStatic", ECC_WorldStatic}, {"ECC_WorldDynamic", ECC_WorldDynamic},
             {"ECC_Pawn", ECC_Pawn}, {"ECC_Visibility", ECC_Visibility}, {"ECC_Camera", ECC_Camera},
             {"ECC_PhysicsBody", ECC_PhysicsBody}, {"ECC_Vehicle", ECC_Vehicle}, {"ECC_Destructible", ECC_Destructible},
             {"ECC_MAX", ECC_MAX})

// Ordered so that the weaker of two responses is the smaller.
enum ECollisionResponse : uint8
{
	ECR_Ignore,
	ECR_Overlap,
	ECR_Block,
	ECR_MAX,
};
DECLARE_ENUM(ECollisionResponse, Engine, {"ECR_Ignore", ECR_Ignore}, {"ECR_Overlap", ECR_Overlap},
             {"ECR_Block", ECR_Block}, {"ECR_MAX", ECR_MAX})

namespace ECollisionEnabled
{
enum Type : uint8
{
	NoCollision,
	QueryOnly,
	PhysicsOnly,
	QueryAndPhysics,
};
}

// One response per channel; every channel blocks unless set otherwise.
struct FCollisionResponseContainer
{
	ECollisionResponse Responses[ECC_MAX];
	FCollisionResponseContainer() { SetAllChannels(ECR_Block); }
	explicit FCollisionResponseContainer(ECollisionResponse Response) { SetAllChannels(Response); }
	void SetAllChannels(ECollisionResponse Response)
	{
		for (ECollisionResponse& R : Responses)
			R = Response;
	}
	void SetResponse(ECollisionChannel Channel, ECollisionResponse Response)
	{
		if (Channel < ECC_MAX)
			Responses[Channel] = Response;
	}
	ECollisionResponse GetResponse(ECollisionChannel Channel) const
	{
		return Channel < ECC_MAX ? Responses[Channel] : ECR_Ignore;
	}
};

// The swept shape. Sweeps support a sphere (a line is a sphere of radius 0).
struct FCollisionShape
{
	enum class EShape : uint8
	{
		Line,
		Box,
		Sphere,
		Capsule,
	};
	EShape ShapeType = EShape::Line;
	FVector HalfExtent;
	float Radius = 0.0f;
	float HalfHeight = 0.0f;

	static FCollisionShape MakeSphere(float InRadius)
	{
		FCollisionShape Shape;
		Shape.ShapeType = EShape::Sphere;
		Shape.Radius = InRadius;
		return Shape;
	}
	bool IsLine() const { return ShapeType == EShape::Line; }
	bool IsSphere() const { return ShapeType == EShape::Sphere; }
	float GetSphereRadius() const { return Radius; }
};

struct FCollisionQueryParams
{
	FCollisionQueryParams() = default;
	explicit FCollisionQueryParams(FName InTraceTag, bool bInTraceComplex = false,
	                               const AActor* InIgnoreActor = nullptr)
	    : TraceTag(InTraceTag), bTraceComplex(bInTraceComplex)
	{
		AddIgnoredActor(InIgnoreActor);
	}

	FName TraceTag;
	// There are no complex meshes here; accepted and ignored.
	bool bTraceComplex = false;
	// Every shape of an ignored actor is skipped.
	void AddIgnoredActor(const AActor* Actor)
	{
		if (Actor)
			IgnoredActors.AddUnique(Actor);
	}
	void AddIgnoredActors(const TArray<AActor*>& Actors)
	{
		for (const AActor* Actor : Actors)
			AddIgnoredActor(Actor);
	}
	void AddIgnoredComponent(const UPrimitiveComponent* Component)
	{
		if (Component)
			IgnoredComponents.AddUnique(Component);
	}
	const TArray<const AActor*>& GetIgnoredActors() const { return IgnoredActors; }
	const TArray<const UPrimitiveComponent*>& GetIgnoredComponents() const { return IgnoredComponents; }

	static const FCollisionQueryParams DefaultQueryParam;

private:
	TArray<const AActor*> IgnoredActors;
	TArray<const UPrimitiveComponent*> IgnoredComponents;
};

// The query's response to each object type (all block by default).
struct FCollisionResponseParams
{
	FCollisionResponseParams() = default;
	explicit FCollisionResponseParams(ECollisionResponse DefaultResponse) : CollisionResponse(DefaultResponse) {}
	FCollisionResponseContainer CollisionResponse;
	static const FCollisionResponseParams DefaultResponseParam;
};
