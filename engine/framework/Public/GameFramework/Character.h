// ACharacter: a pawn with a skeletal mesh and character movement, raising LandedDelegate when it lands.
#pragma once

#include "Engine/HitResult.h"
#include "GameFramework/Pawn.h"
#include "UObject/DelegateMacros.h"

class USkeletalMeshComponent;
class UCharacterMovementComponent;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FLandedSignature, const FHitResult&, Hit);

class ACharacter : public APawn
{
	DECLARE_CLASS(ACharacter, APawn)
	static void RegisterReflection(TClassBuilder<ACharacter>& B);

	ACharacter();

	USkeletalMeshComponent* GetMesh() const { return Mesh; }
	UCharacterMovementComponent* GetCharacterMovement() const { return CharacterMovement; }
	UPawnMovementComponent* GetMovementComponent() const override;

	// Movement calls this when a fall ends; it raises LandedDelegate.
	virtual void Landed(const FHitResult& Hit);
	FLandedSignature LandedDelegate;

	USkeletalMeshComponent* Mesh = nullptr;
	UCharacterMovementComponent* CharacterMovement = nullptr;
};
