// UReferencedMissionObject: the designer's companion object of a mission, duplicated into each running copy;
// script subclasses implement its events.
#pragma once

#include "UObject/ClassBuilder.h"
#include "UObject/WeakObjectPtr.h"

class APlayerController;
class UMission;
class UMOMissionsManager;
class UMOTextNode;

class UReferencedMissionObject : public UObject
{
	DECLARE_CLASS(UReferencedMissionObject, UObject)
	static void RegisterReflection(TClassBuilder<UReferencedMissionObject>& B);

	TWeakObjectPtr<APlayerController> PlayerControllerRef;
	TWeakObjectPtr<UMOMissionsManager> MOMissionsManager;

	// Raise the events through process-event, so script overrides run.
	void Construct(UMOMissionsManager* MissionManager, UMission* Mission);
	void MissionStarted(APlayerController* PlayerController, bool IsRecovered);
	void NodeActivated(UMOTextNode* ActivatedNode);

	// The default bodies keep the manager and the player controller.
	virtual void MissionStarted_Implementation(APlayerController* PlayerController, bool IsRecovered);
	virtual void Construct_Implementation(UMOMissionsManager* MissionManager, UMission* Mission);

	// The player controller's world, else the world of the manager's owner; null for a missing or default owner.
	UWorld* GetWorld() const override;
};
