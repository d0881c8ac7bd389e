#include "Camera/PlayerCameraManager.h"

#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"

IMPLEMENT_CLASS(APlayerCameraManager, Engine)

void APlayerCameraManager::RegisterReflection(TClassBuilder<APlayerCameraManager>& B)
{
	B.Property("PCOwner", &ThisClass::PCOwner);
}

void APlayerCameraManager::InitializeFor(APlayerController* Controller)
{
	PCOwner = Controller;
	SetOwner(Controller);
	if (Controller)
		Controller->PlayerCameraManager = this;
}

AActor* APlayerCameraManager::GetViewTarget() const
{
	if (AActor* Target = ViewTarget.Get(); IsValid(Target))
		return Target;
	return PCOwner ? PCOwner->GetPawnOrSpectator() : nullptr;
}

void APlayerCameraManager::UpdateCamera(float DeltaTime)
{
	const AActor* Target = GetViewTarget();
	if (!IsValid(Target) || !Target->GetRootComponent())
		return;
	CameraLocation = Target->GetRootComponent()->GetComponentLocation();
	CameraRotation = PCOwner ? PCOwner->GetControlRotation() : Target->GetRootComponent()->GetComponentRotation();
}

void APlayerCameraManager::SetCameraView(const FVector& Location, const FRotator& Rotation)
{
	CameraLocation = Location;
	CameraRotation = Rotation;
}

namespace
{
// The frame's camera slot: every player controller's manager, in the order the controllers were made.
void UpdateCameras(UWorld& World, float DeltaSeconds)
{
	for (APlayerController* Controller : World.GetPlayerControllers<APlayerController>())
		if (APlayerCameraManager* Manager = Controller ? Controller->PlayerCameraManager : nullptr; IsValid(Manager))
			Manager->UpdateCamera(DeltaSeconds);
}

const bool bRegistered = []
{
	UWorld::GetDefaultFrameHooks().UpdateCameras.Add(&UpdateCameras);
	return true;
}();
} // namespace
