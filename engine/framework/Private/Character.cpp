/*
 * Builds the standard character: a capsule as root, a skeletal mesh attached to it and a movement
 * component. It also registers the hit result struct, and passes landings on to listeners through
 * LandedDelegate.
 */
#include "GameFramework/Character.h"

#include "Components/CapsuleComponent.h"
#include "Components/SkeletalMeshComponent.h"
#include "GameFramework/CharacterMovementComponent.h"

IMPLEMENT_CLASS(ACharacter, Engine)
IMPLEMENT_CLASS(UCharacterMovementComponent, Engine)
IMPLEMENT_STRUCT(FHitResult, Engine)

void RegisterStructMembers(TStructBuilder<FHitResult>& B)
{
	B.Property("bBlockingHit", &FHitResult::bBlockingHit);
	B.Property("Time", &FHitResult::Time);
	B.Property("Distance", &FHitResult::Distance);
	B.Property("Location", &FHitResult::Location);
	B.Property("ImpactPoint", &FHitResult::ImpactPoint);
	B.Property("Normal", &FHitResult::Normal);
	B.Property("ImpactNormal", &FHitResult::ImpactNormal);
	B.Property("HitActor", &FHitResult::HitActor);
	B.Property("bStartPenetrating", &FHitResult::bStartPenetrating);
	B.Property("FaceIndex", &FHitResult::FaceIndex);
	B.Property("TraceStart", &FHitResult::TraceStart);
	B.Property("TraceEnd", &FHitResult::TraceEnd);
	B.Property("Component", &FHitResult::Component);
}

// The stored reference is resolved at the time of the call, so the result should be tested for
// null. GetComponent works the same way.
AActor* FHitResult::GetActor() const
{
	return HitActor.Get();
}

UPrimitiveComponent* FHitResult::GetComponent() const
{
	return Component.Get();
}

void ACharacter::RegisterReflection(TClassBuilder<ACharacter>& B)
{
	B.Property("Mesh", &ACharacter::Mesh);
	B.Property("CharacterMovement", &ACharacter::CharacterMovement);
	B.Property("LandedDelegate", &ACharacter::LandedDelegate);
}

ACharacter::ACharacter()
{
	UCapsuleComponent* Root = CreateDefaultSubobject<UCapsuleComponent>("CollisionCylinder");
	if (Root)
	{
		// Radius 34 and half-height 88, so the capsule is 176 units tall.
		Root->SetCapsuleSize(34.0f, 88.0f);
		Root->SetCollisionObjectType(ECC_Pawn);
	}
	// The capsule is the root, so moving the actor moves the capsule and the attached mesh goes
	// with it.
	SetRootComponent(Root);
	Mesh = CreateDefaultSubobject<USkeletalMeshComponent>("CharacterMesh0");
	if (Mesh && Root)
		Mesh->SetupAttachment(Root);
	// Not attached to the root, because a movement component has no transform of its own.
	CharacterMovement = CreateDefaultSubobject<UCharacterMovementComponent>("CharMoveComp");
}

UPawnMovementComponent* ACharacter::GetMovementComponent() const
{
	return CharacterMovement;
}

// Does nothing but notify listeners, so an override that leaves out this base call silences
// LandedDelegate.
void ACharacter::Landed(const FHitResult& Hit)
{
	LandedDelegate.Broadcast(Hit);
}
