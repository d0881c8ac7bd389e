// UScriptedAction: an action placed on a node, run when the node is activated or its objective completed; script
// subclasses implement ExecuteAction.
#pragma once

#include "MissionTypes.h"
#include "UObject/WeakObjectPtr.h"

class APlayerController;
class UMission;
class UMOBaseNode;

class UScriptedAction : public UObject
{
	DECLARE_CLASS(UScriptedAction, UObject)
	static void RegisterReflection(TClassBuilder<UScriptedAction>& B);

	TWeakObjectPtr<APlayerController> PlayerControllerRef;

	// Raises ExecuteAction with the node's mission when both the controller and the node are given.
	void RunAction(APlayerController* PlayerController, UMOBaseNode* Node, EMOScriptedTriggerReason Reason);
	void ExecuteAction(APlayerController* PlayerController, UMOBaseNode* TriggeredNode,
	                   EMOScriptedTriggerReason TriggerReason, UMission* Mission);

	// The player controller's world when it is a live actor that is not a default object; null otherwise.
	UWorld* GetWorld() const override;
};
