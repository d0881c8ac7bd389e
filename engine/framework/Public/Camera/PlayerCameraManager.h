// APlayerCameraManager: the view of one player controller. The frame's camera update refreshes the view from the
// view target (the controller's pawn unless one is set); GetCameraLocation answers the last completed view.
#pragma once

#include "GameFramework/Actor.h"

class APlayerController;

class APlayerCameraManager : public AActor
{
	DECLARE_CLASS(APlayerCameraManager, AActor)
	static void RegisterReflection(TClassBuilder<APlayerCameraManager>& B);

	// Makes this the controller's manager: it owns it and its view follows the controller's view target.
	virtual void InitializeFor(APlayerController* Controller);
	APlayerController* GetOwningPlayerController() const { return PCOwner; }

	// Null follows the controller's pawn (or spectator).
	virtual void SetViewTarget(AActor* NewViewTarget) { ViewTarget = NewViewTarget; }
	AActor* GetViewTarget() const;

	// The frame's refresh of the view from the view target; a target without a root keeps the last view.
	virtual void UpdateCamera(float DeltaTime);
	// Sets the view directly, as if a frame had completed it.
	void SetCameraView(const FVector& Location, const FRotator& Rotation);

	FVector GetCameraLocation() const { return CameraLocation; }
	FRotator GetCameraRotation() const { return CameraRotation; }

	APlayerController* PCOwner = nullptr;

private:
	TWeakObjectPtr<AActor> ViewTarget;
	FVector CameraLocation;
	FRotator CameraRotation;
};
