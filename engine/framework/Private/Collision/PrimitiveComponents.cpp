/*
 * Ties primitive components to their world's collision scene and describes boxes, spheres and
 * capsules to it. Registering adds the component and unregistering removes it. In between, the
 * setters and transform updates only mark it dirty, and the scene calls GetCollisionGeometry again
 * when it refreshes the entry. Each shape is given in world space, with the component's scale
 * already folded into its dimensions.
 */
#include "Components/BoxComponent.h"
#include "Components/CapsuleComponent.h"
#include "Components/SphereComponent.h"
#include "Engine/CollisionScene.h"
#include "Engine/World.h"

IMPLEMENT_CLASS(UPrimitiveComponent, Engine)
IMPLEMENT_CLASS(UBoxComponent, Engine)
IMPLEMENT_CLASS(USphereComponent, Engine)
IMPLEMENT_CLASS(UCapsuleComponent, Engine)

void UPrimitiveComponent::RegisterReflection(TClassBuilder<UPrimitiveComponent>& B)
{
	B.Property("ObjectType", &UPrimitiveComponent::ObjectType, CPF_Edit);
}

void UPrimitiveComponent::SetCollisionEnabled(ECollisionEnabled::Type NewType)
{
	CollisionEnabled = NewType;
	MarkCollisionDirty();
}

void UPrimitiveComponent::SetCollisionObjectType(ECollisionChannel Channel)
{
	ObjectType = Channel;
	MarkCollisionDirty();
}

void UPrimitiveComponent::SetCollisionResponseToChannel(ECollisionChannel Channel, ECollisionResponse NewResponse)
{
	Responses.SetResponse(Channel, NewResponse);
	MarkCollisionDirty();
}

void UPrimitiveComponent::SetCollisionResponseToAllChannels(ECollisionResponse NewResponse)
{
	Responses.SetAllChannels(NewResponse);
	MarkCollisionDirty();
}

void UPrimitiveComponent::OnRegister()
{
	Super::OnRegister();
	if (UWorld* World = GetWorld())
		World->GetCollisionScene().AddComponent(this);
}

void UPrimitiveComponent::OnUnregister()
{
	if (UWorld* World = GetWorld())
		World->GetCollisionScene().RemoveComponent(this);
	Super::OnUnregister();
}

void UPrimitiveComponent::OnUpdateTransform()
{
	Super::OnUpdateTransform();
	MarkCollisionDirty();
}

void UPrimitiveComponent::MarkCollisionDirty()
{
	// Setters also run on components that are in no scene. Nothing is lost by returning, as
	// AddComponent reads the current state when they register.
	if (CollisionSceneSlot == INDEX_NONE)
		return;
	if (UWorld* World = GetWorld())
		World->GetCollisionScene().MarkDirty(this);
}

namespace
{
FVector AbsScale(const FTransform& Transform)
{
	// A mirrored component has negative scale; its sign is dropped so that extents and radii do
	// not turn negative.
	const FVector S = Transform.GetScale3D();
	return FVector(FMath::Abs(S.X), FMath::Abs(S.Y), FMath::Abs(S.Z));
}
} // namespace

void UBoxComponent::RegisterReflection(TClassBuilder<UBoxComponent>& B)
{
	B.Property("BoxExtent", &UBoxComponent::BoxExtent, CPF_Edit);
}

void UBoxComponent::SetBoxExtent(const FVector& InBoxExtent)
{
	BoxExtent = FVector(FMath::Abs(InBoxExtent.X), FMath::Abs(InBoxExtent.Y), FMath::Abs(InBoxExtent.Z));
	MarkCollisionDirty();
}

bool UBoxComponent::GetCollisionGeometry(FCollisionGeometry& Out) const
{
	const FTransform World = GetComponentTransform();
	Out.Kind = FCollisionGeometry::EKind::Box;
	Out.Center = World.GetLocation();
	// Only a unit quaternion rotates without changing lengths, and the sweeps rotate into the
	// shape's frame and back.
	Out.Rotation = World.GetRotation().GetNormalized();
	Out.HalfExtent = BoxExtent * AbsScale(World);
	return true;
}

void USphereComponent::RegisterReflection(TClassBuilder<USphereComponent>& B)
{
	B.Property("SphereRadius", &USphereComponent::SphereRadius, CPF_Edit);
}

void USphereComponent::SetSphereRadius(float InSphereRadius)
{
	SphereRadius = FMath::Abs(InSphereRadius);
	MarkCollisionDirty();
}

bool USphereComponent::GetCollisionGeometry(FCollisionGeometry& Out) const
{
	const FTransform World = GetComponentTransform();
	const FVector S = AbsScale(World);
	Out.Kind = FCollisionGeometry::EKind::Sphere;
	Out.Center = World.GetLocation();
	Out.Rotation = World.GetRotation().GetNormalized();
	// A sphere cannot stretch, so the smallest axis decides: radius 50 under scale (1, 2, 3) stays
	// 50.
	Out.Radius = SphereRadius * FMath::Min(S.X, FMath::Min(S.Y, S.Z));
	return true;
}

void UCapsuleComponent::RegisterReflection(TClassBuilder<UCapsuleComponent>& B)
{
	B.Property("CapsuleRadius", &UCapsuleComponent::CapsuleRadius, CPF_Edit);
	B.Property("CapsuleHalfHeight", &UCapsuleComponent::CapsuleHalfHeight, CPF_Edit);
}

void UCapsuleComponent::SetCapsuleSize(float InRadius, float InHalfHeight)
{
	CapsuleRadius = FMath::Abs(InRadius);
	// The half height includes the round cap, so it may not be less than the radius: a request for
	// radius 50 and half height 20 is stored as 50 and 50.
	CapsuleHalfHeight = FMath::Max(FMath::Abs(InHalfHeight), CapsuleRadius);
	MarkCollisionDirty();
}

bool UCapsuleComponent::GetCollisionGeometry(FCollisionGeometry& Out) const
{
	const FTransform World = GetComponentTransform();
	const FVector S = AbsScale(World);
	Out.Kind = FCollisionGeometry::EKind::Capsule;
	Out.Center = World.GetLocation();
	Out.Rotation = World.GetRotation().GetNormalized();
	Out.Radius = CapsuleRadius * FMath::Min(S.X, S.Y);
	// Scaling can break that rule again, so it is reapplied. Radius 30 and half height 90 under
	// scale (1, 1, 0.25) give 22.5, raised to 30, which is a plain sphere.
	Out.HalfHeight = FMath::Max(double(CapsuleHalfHeight) * S.Z, Out.Radius);
	return true;
}
