/*
 * Carries out the per-node work of a mission graph: switching a node on, checking whether its
 * parents allow that, counting repetitions and marking an objective done. Activation passes
 * through ActivateAsText, which sets the active flag, runs the node's scripted actions and stamps
 * the time; an objective then clears its progress. Completion is separate: AddRepetition only
 * counts, and MarkCompleted sets the flag and runs the done actions. Nothing here walks to child
 * nodes, so callers must drive the graph.
 */
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "MOMissionNode.h"
#include "MOMissionsManager.h"
#include "MOObjectiveNode.h"
#include "Mission.h"
#include "ObjectiveAsset.h"
#include "ScriptedAction.h"

IMPLEMENT_CLASS(UObjectiveAsset, MissionObjectives)
IMPLEMENT_CLASS(UMOBaseNode, MissionObjectives)
IMPLEMENT_CLASS(UMOTextNode, MissionObjectives)
IMPLEMENT_CLASS(UMOMissionNode, MissionObjectives)
IMPLEMENT_CLASS(UMOObjectiveNode, MissionObjectives)

DEFINE_LOG_CATEGORY(LogMissionObjectives)

namespace
{
constexpr EPropertyFlags Editable = CPF_Edit | CPF_BlueprintVisible;
constexpr EPropertyFlags Visible = CPF_BlueprintVisible;
// Used for the two action lists, so that a node holds its own action objects, edited in place,
// rather than references to shared ones.
constexpr EPropertyFlags Instanced = CPF_Edit | CPF_BlueprintVisible | CPF_InstancedReference | CPF_ExportObject;

// The world an activation runs its actions in, or null when the manager or its world is missing.
UWorld* ManagerWorld(UMOMissionsManager* Manager)
{
	return Manager ? Manager->GetWorld() : nullptr;
}

// Null entries are skipped. The first local player's controller is looked up for each action; when
// there is none, RunAction returns early and the action has no effect.
void RunActions(const TArray<UScriptedAction*>& Actions, UWorld* World, UMOBaseNode* Node,
                EMOScriptedTriggerReason Reason)
{
	// A copy: an action may change the node it runs for.
	for (UScriptedAction* Action : TArray<UScriptedAction*>(Actions))
		if (Action && Action->IsA<UScriptedAction>())
			Action->RunAction(UGameplayStatics::GetPlayerController(World, 0), Node, Reason);
}
} // namespace

void UObjectiveAsset::RegisterReflection(TClassBuilder<UObjectiveAsset>& B)
{
	B.Property("ObjectiveID", &UObjectiveAsset::ObjectiveID, CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly);
}

void UMOBaseNode::RegisterReflection(TClassBuilder<UMOBaseNode>& B)
{
	B.Property("ChildNodes", &UMOBaseNode::ChildNodes, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	// CPF_SaveGame puts a field into the bytes that UMissionSaveGame writes; runtime state without
	// it is lost on a load.
	B.Property("bNodeIsActive", &UMOBaseNode::bNodeIsActive, Visible | CPF_SaveGame);
	B.Property("UniqueId", &UMOBaseNode::UniqueId);
	B.Property("ParentNodes", &UMOBaseNode::ParentNodes);
	B.Function("GetMission", &UMOBaseNode::GetMission, FUNC_BlueprintCallable | FUNC_Final);
	B.Function("K2_IsActive", &UMOBaseNode::K2_IsActive, FUNC_BlueprintCallable | FUNC_Final | FUNC_Const);
}

void UMOBaseNode::PostInitProperties()
{
	Super::PostInitProperties();
	UniqueId = uint32(GetUniqueID());
}

void UMOBaseNode::Activate(UMOMissionsManager* Manager)
{
	bNodeIsActive = true;
}

bool UMOBaseNode::IsActive() const
{
	return bNodeIsActive;
}

void UMOBaseNode::ResetNode()
{
	bNodeIsActive = false;
}

// Null for a node whose OwningMission was never set, so actions run for such a node receive a null
// mission.
UMission* UMOBaseNode::GetMission() const
{
	UMission* Mission = OwningMission.Get();
	return IsValid(Mission) ? Mission : nullptr;
}

void UMOTextNode::RegisterReflection(TClassBuilder<UMOTextNode>& B)
{
	B.Property("Title", &UMOTextNode::Title, Editable);
	B.Property("Text", &UMOTextNode::Text, Editable);
	B.Property("BotText", &UMOTextNode::BotText, Editable);
	B.Property("ShowNext", &UMOTextNode::ShowNext, Editable);
	B.Property("Icon", &UMOTextNode::Icon, Editable);
	B.Property("NodeCharacter", &UMOTextNode::NodeCharacter, Visible);
	B.Property("ActivationTime", &UMOTextNode::ActivationTime, Visible | CPF_SaveGame);
	B.Property("Activation_Actions", &UMOTextNode::Activation_Actions, Instanced);
	B.Property("DebugForceToActivate", &UMOTextNode::DebugForceToActivate, Editable);
	B.Property("bShowNarration", &UMOTextNode::bShowNarration, Editable);
	B.Property("bActivateWhenAllParentsDone", &UMOTextNode::bActivateWhenAllParentsDone, Editable);
}

void UMOTextNode::Activate(UMOMissionsManager* Manager)
{
	ActivateAsText(Manager);
}

// The flag is set even when there is no world, but then no action runs and ActivationTime keeps
// its old value. Actions run before the time is stamped, so they still see the time of an earlier
// activation.
void UMOTextNode::ActivateAsText(UMOMissionsManager* Manager)
{
	UMOBaseNode::Activate(Manager);
	UWorld* World = ManagerWorld(Manager);
	if (!World)
		return;
	RunActions(Activation_Actions, World, this, EMOScriptedTriggerReason::NodeActivated);
	ActivationTime = FTimespan::FromSeconds(World->GetRealTimeSeconds());
}

// Without the flag a node may start after any one parent; with it, a single unfinished parent
// blocks. Null parents are ignored, and an empty parent list gives true.
bool UMOTextNode::CanActivate() const
{
	if (!bActivateWhenAllParentsDone)
		return true;
	for (UMOBaseNode* Parent : GetParentNodes())
	{
		if (!Parent)
			continue;
		// An objective is active from the moment it starts, so its active flag can't stand for
		// done; the completed flag is asked instead. An active objective at 1 of 3 repetitions
		// still blocks.
		const bool bDone = Parent->IsA<UMOObjectiveNode>()
		                       ? static_cast<UMOObjectiveNode*>(Parent)->bIsObjectiveCompleted
		                       : Parent->IsActive();
		if (!bDone)
			return false;
	}
	return true;
}

void UMOMissionNode::RegisterReflection(TClassBuilder<UMOMissionNode>& B)
{
	B.Property("NodeMissionState", &UMOMissionNode::NodeMissionState, Editable);
}

void UMOObjectiveNode::RegisterReflection(TClassBuilder<UMOObjectiveNode>& B)
{
	B.Property("ObjectiveAsset", &UMOObjectiveNode::ObjectiveAsset, Editable);
	B.Property("ShowInObjectiveList", &UMOObjectiveNode::ShowInObjectiveList, Editable);
	B.Property("ShowCompletedObjective", &UMOObjectiveNode::ShowCompletedObjective, Editable);
	B.Property("ShowObjectivePrompt", &UMOObjectiveNode::ShowObjectivePrompt, Editable);
	B.Property("bIsObjectiveCompleted", &UMOObjectiveNode::bIsObjectiveCompleted, Visible | CPF_SaveGame);
	B.Property("ObjectiveDone_Actions", &UMOObjectiveNode::ObjectiveDone_Actions, Instanced);
	B.Property("CurrentRepetitionsCount", &UMOObjectiveNode::CurrentRepetitionsCount, Visible | CPF_SaveGame);
	B.Property("RepetitionsCount", &UMOObjectiveNode::RepetitionsCount, Editable);
}

void UMOObjectiveNode::Activate(UMOMissionsManager* Manager)
{
	ActivateAsText(Manager);
	bIsObjectiveCompleted = false;
	CurrentRepetitionsCount = 0;
}

void UMOObjectiveNode::ResetNode()
{
	bIsObjectiveCompleted = false;
	CurrentRepetitionsCount = 0;
}

// With RepetitionsCount 3 the calls return false, false, true; with 1 or less the first call
// returns true. The completed flag is untouched, so the caller has to follow up with
// MarkCompleted.
bool UMOObjectiveNode::AddRepetition()
{
	++CurrentRepetitionsCount;
	return CurrentRepetitionsCount >= RepetitionsCount;
}

// The flag is set before the actions run, so an action that asks CanActivate on a child sees this
// parent as done. Without a world the objective still counts as completed.
void UMOObjectiveNode::MarkCompleted(UMOMissionsManager* Manager)
{
	bIsObjectiveCompleted = true;
	if (UWorld* World = ManagerWorld(Manager))
		RunActions(ObjectiveDone_Actions, World, this, EMOScriptedTriggerReason::ObjectiveCompleted);
}

// An asset takes precedence even when its ObjectiveID is None; Title is used only when no asset is
// set.
FName UMOObjectiveNode::GetObjectiveKey() const
{
	return ObjectiveAsset ? ObjectiveAsset->ObjectiveID : Title;
}
