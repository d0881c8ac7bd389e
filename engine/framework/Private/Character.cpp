#include "GameFramework/Character.h"

#include "Components/SkeletalMeshComponent.h"
#include "GameFramework/CharacterMovementComponent.h"

IMPLEMENT_CLASS(ACharacter, Engine)
IMPLEMENT_CLASS(UCharacterMovementComponent, Engine)

void ACharacter::RegisterReflection(TClassBuilder<ACharacter>& B)
{
	B.Property("Mesh", &ACharacter::Mesh);
	B.Property("CharacterMovement", &ACharacter::CharacterMovement);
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
