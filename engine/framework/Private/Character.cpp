#include "GameFramework/Character.h"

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
}

void ACharacter::RegisterReflection(TClassBuilder<ACharacter>& B)
{
	B.Property("Mesh", &ACharacter::Mesh);
	B.Property("CharacterMovement", &ACharacter::CharacterMovement);
	B.Property("LandedDelegate", &ACharacter::LandedDelegate);
}

ACharacter::ACharacter()
{
	USceneComponent* Root = CreateDefaultSubobject<USceneComponent>("CollisionCylinder");
	SetRootComponent(Root);
	Mesh = CreateDefaultSubobject<USkeletalMeshComponent>("CharacterMesh0");
	if (Mesh && Root)
		Mesh->SetupAttachment(Root);
	CharacterMovement = CreateDefaultSubobject<UCharacterMovementComponent>("CharMoveComp");
}

UPawnMovementComponent* ACharacter::GetMovementComponent() const
{
	return CharacterMovement;
}

void ACharacter::Landed(const FHitResult& Hit)
{
	LandedDelegate.Broadcast(Hit);
}
