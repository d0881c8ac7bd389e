// FPlayerTestWorld: a game world with a game mode, a local player controller whose camera manager is of a given
// class, and a character it possesses; FScriptedMover sets that character's location, rotation, velocity and
// movement mode before frames and lands it with a hit.
#pragma once

#include "Engine/HitResult.h"
#include "GameFramework/CharacterMovementComponent.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"

class FTestEngine;
class UWorld;
class UClass;
class AGameModeBase;
class APlayerController;
class ACharacter;

struct FPlayerTestWorld
{
	UWorld* World = nullptr;
	AGameModeBase* GameMode = nullptr;
	APlayerController* Controller = nullptr;
	ACharacter* Character = nullptr;

	// The controller is spawned with CameraManagerClass set before it initialises (null: no manager), then
	// possesses a character of CharacterClass (ACharacter when null; none when bSpawnCharacter is false) at
	// Location. The character's eye height is EyeHeight.
	static FPlayerTestWorld Make(FTestEngine& Engine, UClass* CameraManagerClass, const FVector& Location = FVector(),
	                             float EyeHeight = 64.0f, UClass* CharacterClass = nullptr,
	                             bool bSpawnCharacter = true);
};

class FScriptedMover
{
public:
	explicit FScriptedMover(ACharacter* InCharacter) : Character(InCharacter) {}

	void SetLocation(const FVector& Location);
	void SetRotation(const FRotator& Rotation);
	void SetVelocity(const FVector& Velocity);
	void SetMovementMode(EMovementMode Mode);
	// Location += Velocity * DeltaSeconds, for a character that keeps moving between frames.
	void Advance(float DeltaSeconds);
	// Back on the ground (walking), then Landed with a blocking hit below the character.
	void Land();

	ACharacter* GetCharacter() const { return Character; }

private:
	ACharacter* Character;
};
