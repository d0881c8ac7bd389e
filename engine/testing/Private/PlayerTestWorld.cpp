/*
 * Builds a world in which a controller possesses a character, and moves that character by script.
 * Make returns early when the world, controller or character cannot be made, so callers must check
 * the later pointers for null. The FScriptedMover methods write straight to the actor or its
 * movement component and do nothing without a character.
 */
#include "Testing/PlayerTestWorld.h"

#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Character.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "Testing/TestEngine.h"

FPlayerTestWorld FPlayerTestWorld::Make(FTestEngine& Engine, UClass* CameraManagerClass, const FVector& Location,
                                        float EyeHeight, UClass* CharacterClass, bool bSpawnCharacter)
{
	FPlayerTestWorld Out;
	Out.World = Engine.CreateWorld();
	if (!Out.World)
		return Out;
	Out.GameMode = AGameModeBase::StartGame(Out.World);
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	// Deferring leaves a gap before FinishSpawning in which the camera manager class can be set;
	// the controller must have it by the time it initialises.
	Params.bDeferConstruction = true;
	Out.Controller = Cast<APlayerController>(Out.World->SpawnActor(APlayerController::StaticClass(), nullptr, Params));
	if (!Out.Controller)
		return Out;
	Out.Controller->PlayerCameraManagerClass = CameraManagerClass;
	Out.Controller->FinishSpawning(FTransform());
	if (!bSpawnCharacter)
		return Out;
	// Params is reused, and no FinishSpawning follows for the character, so it has to be
	// constructed at once.
	Params.bDeferConstruction = false;
	const FTransform At(FRotator(), Location);
	Out.Character = Cast<ACharacter>(
	    Out.World->SpawnActor(CharacterClass ? CharacterClass : ACharacter::StaticClass(), &At, Params));
	if (!Out.Character)
		return Out;
	Out.Character->BaseEyeHeight = EyeHeight;
	Out.Controller->Possess(Out.Character);
	return Out;
}

void FScriptedMover::SetLocation(const FVector& Location)
{
	if (Character)
		Character->SetActorLocation(Location);
}

void FScriptedMover::SetRotation(const FRotator& Rotation)
{
	if (Character)
		Character->SetActorRotation(Rotation);
}

void FScriptedMover::SetVelocity(const FVector& Velocity)
{
	if (Character && Character->GetCharacterMovement())
		Character->GetCharacterMovement()->Velocity = Velocity;
}

void FScriptedMover::SetMovementMode(EMovementMode Mode)
{
	if (Character && Character->GetCharacterMovement())
		Character->GetCharacterMovement()->SetMovementMode(Mode);
}

void FScriptedMover::Advance(float DeltaSeconds)
{
	if (Character)
		Character->SetActorLocation(Character->GetActorLocation() + Character->GetVelocity() * double(DeltaSeconds));
}

void FScriptedMover::Land()
{
	if (!Character)
		return;
	// Walking comes first, so code run by Landed already finds the character on the ground.
	SetMovementMode(MOVE_Walking);
	FHitResult Hit;
	Hit.bBlockingHit = true;
	Hit.Time = 0.0f;
	Hit.Location = Character->GetActorLocation();
	// A flat floor 88 units under the actor's location: a character at Z 100 gets an impact point
	// at Z 12 with the normal pointing up.
	Hit.ImpactPoint = Hit.Location - FVector(0, 0, 88);
	Hit.Normal = Hit.ImpactNormal = FVector(0, 0, 1);
	Character->Landed(Hit);
}
