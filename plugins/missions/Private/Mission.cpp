/*
 * Runs one mission over its node graph. BeginMission() stores the manager, clears the run state
 * and activates the start node; activation then spreads through the OnNodeActivated listener, and
 * AdvanceObjective() carries it past completed objectives. CurrentlyActiveNodes, NodesHistory and
 * RegisteredObjectives hold the progress, and ActivationStack guards against endless recursion.
 * The companion object, when set, is told about construction, start and node activations.
 */
#include "Mission.h"

#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "MOMissionsManager.h"
#include "MOObjectiveNode.h"
#include "ReferencedMissionObject.h"

IMPLEMENT_CLASS(UMission, MissionObjectives)

void UMission::RegisterReflection(TClassBuilder<UMission>& B)
{
	constexpr EPropertyFlags Editable = CPF_Edit | CPF_BlueprintVisible;
	B.Property("BotRichText", &UMission::BotRichText, Editable);
	B.Property("AssetName", &UMission::AssetName, CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("bUseAssetNameAsMissionName", &UMission::bUseAssetNameAsMissionName, CPF_Edit);
	B.Property("MissionName", &UMission::MissionName, Editable);
	B.Property("MissionCongratulateText", &UMission::MissionCongratulateText, Editable);
	B.Property("MissionIcon", &UMission::MissionIcon, Editable);
	B.Property("MissionDescription", &UMission::MissionDescription, Editable);
	B.Property("ChangeLastActiveReasons", &UMission::ChangeLastActiveReasons,
	           CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("ReferencedMissionObject", &UMission::ReferencedMissionObject,
	           Editable | CPF_InstancedReference | CPF_ExportObject);
	// Of the properties listed here, this one alone carries CPF_SaveGame.
	B.Property("MissionState", &UMission::MissionState, CPF_BlueprintVisible | CPF_SaveGame);
	B.Property("MissionObjectivesRoot", &UMission::MissionObjectivesRoot, CPF_BlueprintVisible);
	B.Property("UpdateGraph", &UMission::UpdateGraph);
	B.Property("UniqueID", &UMission::UniqueID);
	B.Property("RegisteredObjectives", &UMission::RegisteredObjectives);
	B.Property("CurrentlyActiveNodes", &UMission::CurrentlyActiveNodes);
	B.Property("NodesHistory", &UMission::NodesHistory, CPF_BlueprintVisible);
	B.Property("MissionTemplate", &UMission::MissionTemplate, CPF_BlueprintVisible);
	B.Property("MissionID", &UMission::MissionID, CPF_BlueprintVisible);

	constexpr EFunctionFlags Callable = FUNC_BlueprintCallable | FUNC_Final;
	B.Function("GetObjectiveByName", &UMission::GetObjectiveByName, Callable, {"ObjectiveName"});
	B.Function("IsObjectiveActive", &UMission::IsObjectiveActive, Callable, {"ObjectiveName"});
	B.Function("IsObjectiveCompleted", &UMission::IsObjectiveCompleted, Callable, {"ObjectiveName"});
}

void UMission::PostInitProperties()
{
	Super::PostInitProperties();
	UpdateAssetName();
}

// Loading can overwrite AssetName, which is a derived value, so it is worked out again afterwards.
void UMission::Serialize(FArchive& Ar)
{
	Super::Serialize(Ar);
	UpdateAssetName();
}

// Sees registered objectives only, and looks them up by objective key, which need not be the
// node's object name.
UMOObjectiveNode* UMission::GetObjectiveByName(FName ObjectiveName) const
{
	UMOObjectiveNode* const* Found = RegisteredObjectives.Find(ObjectiveName);
	return Found ? *Found : nullptr;
}

bool UMission::IsObjectiveActive(FName ObjectiveName) const
{
	const UMOObjectiveNode* Node = GetObjectiveByName(ObjectiveName);
	return Node && !Node->bIsObjectiveCompleted;
}

bool UMission::IsObjectiveCompleted(FName ObjectiveName) const
{
	const UMOObjectiveNode* Node = GetObjectiveByName(ObjectiveName);
	return Node && Node->bIsObjectiveCompleted;
}

// A copy takes its template's name, as its own object name may differ. With the flag set,
// "Find_The_Key" gives the mission name "Find The Key" and replaces what was there.
void UMission::UpdateAssetName()
{
	AssetName = MissionTemplate ? MissionTemplate->GetFName() : GetFName();
	if (bUseAssetNameAsMissionName)
		MissionName = FText::FromString(AssetName.ToString().Replace("_", " "));
}

// The manager is stored first because Construct and node activation use it. InProgress is set
// before activation, since an end node reached at once may set the final state, which a later
// assignment would overwrite. The companion hears NodeActivated for the start node before
// MissionStarted.
void UMission::BeginMission(UMOMissionsManager* Manager)
{
	MissionsManager = Manager;
	ResetMissionState();
	MissionState = EMissionState::InProgress;
	if (IsValid(MissionObjectivesRoot))
		ActivateNode(GetStartNode());
	NotifyMissionStarted(false);
}

void UMission::ResetMissionState()
{
	if (ReferencedMissionObject)
		ReferencedMissionObject->Construct(MissionsManager.Get(), this);
	NodesHistory.Reset();
	RegisteredObjectives.Reset();
	CurrentlyActiveNodes.Reset();
}

UMOTextNode* UMission::GetStartNode()
{
	TArray<UMOBaseNode*> Path;
	UMOTextNode* Forced = MissionObjectivesRoot ? FindForcedStartNode(MissionObjectivesRoot, Path) : nullptr;
	return Forced ? Forced : MissionObjectivesRoot;
}

// Depth-first search for the first descendant marked DebugForceToActivate. Path holds the current
// branch only, so a node reached by two branches is no cycle, but a child already on the branch
// is. Children that are not text nodes are skipped with all below them.
UMOTextNode* UMission::FindForcedStartNode(UMOBaseNode* Node, TArray<UMOBaseNode*>& Path)
{
	Path.Add(Node);
	UMOTextNode* Result = nullptr;
	for (UMOBaseNode* Child : Node->ChildNodes)
	{
		UMOTextNode* Text = Cast<UMOTextNode>(Child);
		if (!Text)
			continue;
		// The starting node's own flag is not tested first; if nothing is found, GetStartNode()
		// falls back to the root anyway.
		if (Text->DebugForceToActivate)
		{
			Result = Text;
			break;
		}
		if (Path.Contains(Text))
		{
			ReportCycle(Text);
			continue;
		}
		if ((Result = FindForcedStartNode(Text, Path)))
			break;
	}
	// Both ways out of the loop pass here, which keeps Path balanced for the caller.
	Path.Pop();
	return Result;
}

// ActivationStack holds nodes whose activation has not returned yet. With A -> B -> A, the second
// A is refused while the first is still running, but A may be activated again once the stack has
// unwound.
void UMission::ActivateNode(UMOTextNode* Node)
{
	if (!Node)
		return;
	// A loop of text nodes would activate itself without end.
	if (ActivationStack.Contains(Node))
	{
		ReportCycle(Node);
		return;
	}
	ActivationStack.Add(Node);
	// Both lists are filled before any callback, so listeners already find the node there.
	CurrentlyActiveNodes.Add(Node);
	NodesHistory.Add(Node);
	UMOMissionsManager* Manager = MissionsManager.Get();
	Node->Activate(Manager);
	// The manager's listener registers objectives, ends the mission at an end node or activates the children.
	OnNodeActivated.Broadcast(this, Node);
	// Children activated during the broadcast reach the companion before this node does.
	if (ReferencedMissionObject)
		ReferencedMissionObject->NodeActivated(Node);
	ActivationStack.Pop();
}

void UMission::ActivateChildNodes(UMOBaseNode* Node)
{
	if (!Node)
		return;
	// A copy: activation may reach this node again.
	for (UMOBaseNode* Child : TArray<UMOBaseNode*>(Node->ChildNodes))
	{
		UMOTextNode* Text = Cast<UMOTextNode>(Child);
		if (Text && Text->CanActivate())
			ActivateNode(Text);
	}
}

// Unknown names are ignored. The broadcast at the end fires on each counted repetition, not just
// the last, and after any children were activated.
void UMission::AdvanceObjective(FName Name)
{
	UMOObjectiveNode* const* Found = RegisteredObjectives.Find(Name);
	UMOObjectiveNode* Node = Found ? *Found : nullptr;
	if (!Node)
		return;
	if (Node->AddRepetition())
	{
		Node->MarkCompleted(MissionsManager.Get());
		RemoveActiveNode(Node);
		// Must come before the children are activated: a child objective with the same key would
		// otherwise be registered and then removed again.
		UnregisterObjective(Name);
		ActivateChildNodes(Node);
	}
	OnObjectiveCompleted.Broadcast(this, Node);
}

// A node already stored under the same key is replaced.
void UMission::RegisterObjective(UMOObjectiveNode* Node)
{
	if (!Node)
		return;
	Node->OwningMission = this;
	const FName Key = Node->GetObjectiveKey();
	RegisteredObjectives.FindOrAdd(Key) = Node;
	if (UMOMissionsManager* Manager = MissionsManager.Get())
		Manager->NoteObjectiveRegistered(this, Key);
}

void UMission::UnregisterObjective(FName Key)
{
	RegisteredObjectives.Remove(Key);
}

// Removes all matches, because ActivateNode() adds without checking for duplicates.
void UMission::RemoveActiveNode(UMOTextNode* Node)
{
	CurrentlyActiveNodes.RemoveAll([Node](const UMOTextNode* X) { return X == Node; });
}

void UMission::NotifyMissionStarted(bool IsRecovered)
{
	UMOMissionsManager* Manager = MissionsManager.Get();
	if (!ReferencedMissionObject || !IsValid(Manager))
		return;
	if (UWorld* World = Manager->GetWorld())
		ReferencedMissionObject->MissionStarted(UGameplayStatics::GetPlayerController(World, 0), IsRecovered);
}

void UMission::SetFinalState(bool bSuccess)
{
	MissionState = bSuccess ? EMissionState::Successful : EMissionState::Failure;
}

namespace
{
// Null entries become an empty FName, so positions still match the source list.
template <typename Range>
TArray<FName> NamesOf(const Range& Nodes)
{
	TArray<FName> Names;
	for (const UObject* Node : Nodes)
		Names.Add(Node ? Node->GetFName() : FName());
	return Names;
}
} // namespace

TArray<FName> UMission::CollectActiveNodeNames() const
{
	return NamesOf(CurrentlyActiveNodes);
}

TArray<FName> UMission::CollectHistoryNodeNames() const
{
	return NamesOf(NodesHistory);
}

// Returns node names, not the objective keys they are registered under.
TArray<FName> UMission::CollectRegisteredObjectiveNames() const
{
	TArray<FName> Names;
	for (const auto& Pair : RegisteredObjectives)
		Names.Add(Pair.Value ? Pair.Value->GetFName() : FName());
	return Names;
}

// The stable sort keeps nodes with equal ticks in their existing order.
void UMission::SortHistoryByActivationTime()
{
	NodesHistory.StableSort([](const UMOTextNode* A, const UMOTextNode* B)
	                        { return A && B && A->ActivationTime.GetTicks() < B->ActivationTime.GetTicks(); });
}

// Logs once per mission object; ResetMissionState() does not clear the flag.
void UMission::ReportCycle(const UMOBaseNode* Node)
{
	if (bCycleReported)
		return;
	bCycleReported = true;
	UE_LOG(LogMissionObjectives, Warning, "mission %s: its node graph loops back to %s; the loop is not followed",
	       *GetPathName(), Node ? *Node->GetName() : "None");
}
