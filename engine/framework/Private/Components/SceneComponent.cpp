/*
 * Holds the attachment tree of scene components and derives world transforms from it. Only
 * relative values are stored: GetComponentTransform walks up through the parents on each call, so
 * a moved parent needs no cached values corrected below it. Changes are announced downwards by
 * PropagateTransformUpdate, which lets each component react in OnUpdateTransform. Attaching and
 * detaching edit the parent pointer and the parent's child list together.
 */
#include "Components/SceneComponent.h"

#include "UObject/GarbageCollection.h"

IMPLEMENT_CLASS(USceneComponent, Engine)

const FAttachmentTransformRules FAttachmentTransformRules::KeepRelativeTransform{EAttachmentRule::KeepRelative};
const FAttachmentTransformRules FAttachmentTransformRules::KeepWorldTransform{EAttachmentRule::KeepWorld};
const FAttachmentTransformRules FAttachmentTransformRules::SnapToTargetNotIncludingScale{EAttachmentRule::SnapToTarget};

namespace
{
// Child relative to Parent, in world space.
FTransform Compose(const FTransform& Child, const FTransform& Parent)
{
	// With the parent's rotation on the left, the child's rotation applies first and the parent's
	// after it.
	return FTransform(Parent.GetRotation() * Child.GetRotation(), Parent.TransformPosition(Child.GetLocation()),
	                  Parent.GetScale3D() * Child.GetScale3D());
}

double SafeDivide(double A, double B)
{
	// A parent scale of zero flattens that axis and the original value cannot be recovered; zero
	// keeps infinities and NaN out of the relative transform.
	return B == 0 ? 0 : A / B;
}

// The transform that composed with Parent gives World.
FTransform RelativeTo(const FTransform& World, const FTransform& Parent)
{
	const FQuat InverseRotation = Parent.GetRotation().Inverse();
	const FVector& S = Parent.GetScale3D();
	// Undoes the parent's steps in reverse: translation, rotation, then scale. For an unrotated
	// parent at X = 100 with scale 2, a world X of 120 becomes 20 here and 10 after the division.
	const FVector Local = InverseRotation.RotateVector(World.GetLocation() - Parent.GetLocation());
	const FVector& WS = World.GetScale3D();
	return FTransform(InverseRotation * World.GetRotation(),
	                  FVector(SafeDivide(Local.X, S.X), SafeDivide(Local.Y, S.Y), SafeDivide(Local.Z, S.Z)),
	                  FVector(SafeDivide(WS.X, S.X), SafeDivide(WS.Y, S.Y), SafeDivide(WS.Z, S.Z)));
}
} // namespace

FTransform USceneComponent::GetRelativeTransform() const
{
	return FTransform(RelativeRotation, RelativeLocation, RelativeScale3D);
}

void USceneComponent::SetRelativeLocation(const FVector& Location, bool bSweep, FHitResult* OutSweepHitResult,
                                          ETeleportType Teleport)
{
	RelativeLocation = Location;
	PropagateTransformUpdate();
}

void USceneComponent::SetRelativeRotation(const FRotator& Rotation, bool bSweep, FHitResult* OutSweepHitResult,
                                          ETeleportType Teleport)
{
	RelativeRotation = Rotation;
	PropagateTransformUpdate();
}

void USceneComponent::SetRelativeTransform(const FTransform& Transform, bool bSweep, FHitResult* OutSweepHitResult,
                                           ETeleportType Teleport)
{
	RelativeLocation = Transform.GetLocation();
	RelativeRotation = Transform.Rotator();
	RelativeScale3D = Transform.GetScale3D();
	PropagateTransformUpdate();
}

void USceneComponent::PropagateTransformUpdate()
{
	// The component reacts before its children. The loop runs over the live child list, so
	// OnUpdateTransform must not attach or detach components in this tree.
	OnUpdateTransform();
	for (USceneComponent* Child : AttachChildren)
		if (Child)
			Child->PropagateTransformUpdate();
}

FTransform USceneComponent::GetComponentTransform() const
{
	const FTransform Relative = GetRelativeTransform();
	if (!AttachParent)
		return Relative;
	FTransform Parent = AttachParent->GetComponentTransform();
	// The socket replaces only the parent's location; rotation and scale still come from the
	// parent component.
	if (!AttachSocketName.IsNone() && AttachParent->DoesSocketExist(AttachSocketName))
		Parent.SetLocation(AttachParent->GetSocketLocation(AttachSocketName));
	return Compose(Relative, Parent);
}

void USceneComponent::SetWorldTransform(const FTransform& Transform, bool bSweep, FHitResult* OutSweepHitResult,
                                        ETeleportType Teleport)
{
	if (!AttachParent)
	{
		// Without a parent, relative and world space are the same.
		SetRelativeTransform(Transform);
		return;
	}
	SetRelativeTransform(RelativeTo(Transform, AttachParent->GetComponentTransform()));
}

void USceneComponent::SetWorldLocation(const FVector& Location, bool bSweep, FHitResult* OutSweepHitResult,
                                       ETeleportType Teleport)
{
	FTransform World = GetComponentTransform();
	World.SetLocation(Location);
	SetWorldTransform(World);
}

void USceneComponent::SetWorldRotation(const FRotator& Rotation, bool bSweep, FHitResult* OutSweepHitResult,
                                       ETeleportType Teleport)
{
	FTransform World = GetComponentTransform();
	World.SetRotation(Rotation.Quaternion());
	SetWorldTransform(World);
}

void USceneComponent::SetupAttachment(USceneComponent* Parent, FName SocketName)
{
	AttachToComponent(Parent, FAttachmentTransformRules::KeepRelativeTransform, SocketName);
}

bool USceneComponent::AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules,
                                        FName SocketName)
{
	if (!Parent || Parent == this)
		return false;
	// Refuses a parent that already hangs below this component. Such a loop would make
	// GetComponentTransform recurse without end.
	for (const USceneComponent* P = Parent; P; P = P->AttachParent)
		if (P == this)
			return false;
	// Taken before the tree changes, since the result depends on the current parent.
	const FTransform World = GetComponentTransform();
	DetachFromComponent();
	AttachParent = Parent;
	AttachSocketName = SocketName;
	Parent->AttachChildren.Add(this);
	if (Rules.Rule == EAttachmentRule::KeepWorld)
		SetWorldTransform(World);
	else if (Rules.Rule == EAttachmentRule::SnapToTarget)
	{
		// The snap writes the fields directly, so the propagation below is what announces the
		// move. Scale is left alone.
		RelativeLocation = FVector::ZeroVector;
		RelativeRotation = FRotator::ZeroRotator;
	}
	PropagateTransformUpdate();
	return true;
}

void USceneComponent::DetachFromComponent()
{
	if (!AttachParent)
		return;
	// Read while the parent is still set. With the parent cleared, writing this back as the
	// relative transform leaves the component where it stood.
	const FTransform World = GetComponentTransform();
	AttachParent->AttachChildren.Remove(this);
	AttachParent = nullptr;
	AttachSocketName = FName();
	SetRelativeTransform(World);
	PropagateTransformUpdate();
}

void USceneComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	// Iterates over a copy, because each detach removes the child from AttachChildren. The
	// children keep their world placement and become roots.
	for (USceneComponent* Child : TArray<USceneComponent*>(AttachChildren))
		if (Child)
			Child->DetachFromComponent();
	DetachFromComponent();
	Super::OnComponentDestroyed(bDestroyingHierarchy);
}

void USceneComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	// Reports links in both directions, so reaching one component of an attached tree keeps its
	// parent and children alive too.
	Collector.AddReferencedObject(AttachParent);
	Collector.AddReferencedObjects(AttachChildren);
}
