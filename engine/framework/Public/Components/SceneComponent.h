// USceneComponent: a component with a transform relative to its attach parent, mobility and attachment.
#pragma once

#include "Components/ActorComponent.h"
#include "Math/Transform.h"

struct FHitResult;

enum class EAttachmentRule : uint8
{
	KeepRelative,
	KeepWorld,
	SnapToTarget,
};

struct FAttachmentTransformRules
{
	EAttachmentRule Rule = EAttachmentRule::KeepRelative;
	static const FAttachmentTransformRules KeepRelativeTransform;
	static const FAttachmentTransformRules KeepWorldTransform;
	static const FAttachmentTransformRules SnapToTargetNotIncludingScale;
};

class USceneComponent : public UActorComponent
{
	DECLARE_CLASS(USceneComponent, UActorComponent)

	EComponentMobility::Type Mobility = EComponentMobility::Movable;
	void SetMobility(EComponentMobility::Type NewMobility) { Mobility = NewMobility; }
	// Set by movement; there is no physics.
	FVector ComponentVelocity;

	// Relative transform (to the attach parent, or to the world without one).
	FVector GetRelativeLocation() const { return RelativeLocation; }
	FRotator GetRelativeRotation() const { return RelativeRotation; }
	FVector GetRelativeScale3D() const { return RelativeScale3D; }
	FTransform GetRelativeTransform() const;
	void SetRelativeLocation(const FVector& Location, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                         ETeleportType Teleport = ETeleportType::None);
	void SetRelativeRotation(const FRotator& Rotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                         ETeleportType Teleport = ETeleportType::None);
	void SetRelativeScale3D(const FVector& Scale)
	{
		RelativeScale3D = Scale;
		PropagateTransformUpdate();
	}
	void SetRelativeTransform(const FTransform& Transform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                          ETeleportType Teleport = ETeleportType::None);

	// World transform.
	FTransform GetComponentTransform() const;
	FVector GetComponentLocation() const { return GetComponentTransform().GetLocation(); }
	FRotator GetComponentRotation() const { return GetComponentTransform().Rotator(); }
	FVector GetForwardVector() const { return GetComponentTransform().GetRotation().GetAxisX(); }
	void SetWorldLocation(const FVector& Location, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                      ETeleportType Teleport = ETeleportType::None);
	void SetWorldRotation(const FRotator& Rotation, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                      ETeleportType Teleport = ETeleportType::None);
	void SetWorldTransform(const FTransform& Transform, bool bSweep = false, FHitResult* OutSweepHitResult = nullptr,
	                       ETeleportType Teleport = ETeleportType::None);
	// The socket's world location; the component's own location here (meshes override).
	virtual FVector GetSocketLocation(FName SocketName) const { return GetComponentLocation(); }
	virtual bool DoesSocketExist(FName SocketName) const { return false; }

	// Attachment. SetupAttachment is for constructors (no rules applied); a cycle is refused.
	void SetupAttachment(USceneComponent* Parent, FName SocketName = NAME_None);
	bool AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& Rules,
	                       FName SocketName = NAME_None);
	void DetachFromComponent();
	USceneComponent* GetAttachParent() const { return AttachParent; }
	FName GetAttachSocketName() const { return AttachSocketName; }
	const TArray<USceneComponent*>& GetAttachChildren() const { return AttachChildren; }

	void OnComponentDestroyed(bool bDestroyingHierarchy) override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
	// Called on this component and every attached descendant after its world transform may have changed.
	virtual void OnUpdateTransform() {}
	void PropagateTransformUpdate();

	FVector RelativeLocation;
	FRotator RelativeRotation;
	FVector RelativeScale3D{1.0};

private:
	USceneComponent* AttachParent = nullptr;
	FName AttachSocketName;
	TArray<USceneComponent*> AttachChildren;
};
