/*
 * Connects native mission code to script-implemented events on mission helper objects and actions.
 * The public wrappers call by name the functions that RegisterReflection declares, so a script
 * version can take part. Construct and MissionStarted also have native bodies, which store the
 * manager and the player controller; GetWorld later derives the world from those references. An
 * action gets its controller in RunAction, just before its event fires.
 */
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "MOBaseNode.h"
#include "MOMissionsManager.h"
#include "MOTextNode.h"
#include "Mission.h"
#include "ReferencedMissionObject.h"
#include "ScriptedAction.h"
#include "UObject/FunctionCall.h"

IMPLEMENT_CLASS(UReferencedMissionObject, MissionObjectives)
IMPLEMENT_CLASS(UScriptedAction, MissionObjectives)

namespace
{
// These must equal the strings passed to RegisterReflection, since the wrappers find the functions
// by these names.
const FName NAME_Construct("Construct");
const FName NAME_MissionStarted("MissionStarted");
const FName NAME_NodeActivated("NodeActivated");
const FName NAME_ExecuteAction("ExecuteAction");

// A live actor that is not a default object.
bool IsUsableActor(const AActor* Actor)
{
	return IsValid(Actor) && !Actor->HasAnyFlags(RF_ClassDefaultObject);
}
} // namespace

void UReferencedMissionObject::RegisterReflection(TClassBuilder<UReferencedMissionObject>& B)
{
	// Transient, because both refer to objects of the running world and have no meaning in a save.
	B.Property("PlayerControllerRef", &UReferencedMissionObject::PlayerControllerRef, CPF_Transient);
	B.Property("MOMissionsManager", &UReferencedMissionObject::MOMissionsManager, CPF_Transient);
	// The native body runs unless a script class overrides the event. An override that doesn't
	// call its parent leaves the manager unset, and GetWorld then depends on the controller alone.
	B.NativeEvent("Construct", &UReferencedMissionObject::Construct_Implementation, {"MissionManager", "Mission"});
	B.NativeEvent("MissionStarted", &UReferencedMissionObject::MissionStarted_Implementation,
	              {"PlayerController", "IsRecovered"});
	// Has no native body, so without a script implementation the call does nothing.
	B.ImplementableEvent<void(UMOTextNode*)>("NodeActivated", {"ActivatedNode"});
}

void UReferencedMissionObject::Construct(UMOMissionsManager* MissionManager, UMission* Mission)
{
	CallFunctionByName(this, NAME_Construct, MissionManager, Mission);
}

void UReferencedMissionObject::MissionStarted(APlayerController* PlayerController, bool IsRecovered)
{
	CallFunctionByName(this, NAME_MissionStarted, PlayerController, IsRecovered);
}

void UReferencedMissionObject::NodeActivated(UMOTextNode* ActivatedNode)
{
	CallFunctionByName(this, NAME_NodeActivated, ActivatedNode);
}

void UReferencedMissionObject::MissionStarted_Implementation(APlayerController* PlayerController, bool IsRecovered)
{
	PlayerControllerRef = PlayerController;
}

void UReferencedMissionObject::Construct_Implementation(UMOMissionsManager* MissionManager, UMission* Mission)
{
	MOMissionsManager = MissionManager;
}

// The controller is preferred. Between Construct and MissionStarted only the manager is known, so
// the world comes from the manager's owning actor.
UWorld* UReferencedMissionObject::GetWorld() const
{
	if (APlayerController* PlayerController = PlayerControllerRef.Get())
		return PlayerController->GetWorld();
	if (UMOMissionsManager* Manager = MOMissionsManager.Get())
	{
		AActor* Owner = Manager->GetOwner();
		return IsUsableActor(Owner) ? Owner->GetWorld() : nullptr;
	}
	return nullptr;
}

void UScriptedAction::RegisterReflection(TClassBuilder<UScriptedAction>& B)
{
	B.Property("PlayerControllerRef", &UScriptedAction::PlayerControllerRef, CPF_Transient);
	B.ImplementableEvent<void(APlayerController*, UMOBaseNode*, EMOScriptedTriggerReason, UMission*)>(
	    "ExecuteAction", {"PlayerController", "TriggeredNode", "TriggerReason", "Mission"});
}

// Does nothing without both a controller and a node. The mission passed on may be null, since
// GetMission can return null.
void UScriptedAction::RunAction(APlayerController* PlayerController, UMOBaseNode* Node, EMOScriptedTriggerReason Reason)
{
	if (!PlayerController || !Node)
		return;
	// Stored before the event fires, because GetWorld reads it while the script runs.
	PlayerControllerRef = PlayerController;
	ExecuteAction(PlayerController, Node, Reason, Node->GetMission());
}

void UScriptedAction::ExecuteAction(APlayerController* PlayerController, UMOBaseNode* TriggeredNode,
                                    EMOScriptedTriggerReason TriggerReason, UMission* Mission)
{
	CallFunctionByName(this, NAME_ExecuteAction, PlayerController, TriggeredNode, TriggerReason, Mission);
}

// Null until the first RunAction, and again once the controller is gone.
UWorld* UScriptedAction::GetWorld() const
{
	APlayerController* PlayerController = PlayerControllerRef.Get();
	return IsUsableActor(PlayerController) ? PlayerController->GetWorld() : nullptr;
}
