/*
 * Runs missions as duplicates of mission assets, which move from the ongoing list to the
 * successful or the failed one. Starts and completions asked for on the authority go out as
 * multicasts, and a machine that receives them applies them one after another through RunRequest.
 * Activated nodes come back through delegates: objectives wait, end nodes finish the mission and
 * other nodes activate their children. An index from objective name to waiting copies spares a
 * completion the walk over the whole ongoing list; it has to follow changes of that list and is
 * rebuilt when the sizes disagree.
 */
#include "MOMissionsManager.h"

#include "GameFramework/Actor.h"
#include "Kismet/GameplayStatics.h"
#include "MOMissionNode.h"
#include "MOObjectiveNode.h"
#include "Mission.h"
#include "MissionSaveGame.h"
#include "ObjectiveAsset.h"
#include "ReferencedMissionObject.h"
#include "UObject/FunctionCall.h"
#include "UObject/ObjectDuplication.h"

IMPLEMENT_CLASS(UMOMissionsManager, MissionObjectives)

namespace
{
// A mission is identified by its asset and its ID together, so one asset can run twice at once
// under two IDs, such as Run1 and Run2.
bool SamePair(const UMission* Copy, const UMission* Mission, FName MissionID)
{
	return Copy && Copy->MissionTemplate == Mission && Copy->MissionID == MissionID;
}

bool AnyCopyOf(const TArray<UMission*>& List, const UMission* Mission, FName MissionID)
{
	for (const UMission* Copy : List)
		if (SamePair(Copy, Mission, MissionID))
			return true;
	return false;
}

UFunction* ManagerFunction(const char* Name)
{
	return UMOMissionsManager::StaticClass()->FindFunctionByName(FName(Name));
}
} // namespace

void UMOMissionsManager::RegisterReflection(TClassBuilder<UMOMissionsManager>& B)
{
	constexpr EPropertyFlags Assignable = CPF_BlueprintVisible;
	B.Property("OnMissionStarted", &UMOMissionsManager::OnMissionStarted, Assignable);
	B.Property("OnMissionEnded", &UMOMissionsManager::OnMissionEnded, Assignable);
	B.Property("OnLastActiveMissionChanged", &UMOMissionsManager::OnLastActiveMissionChanged, Assignable);
	B.Property("OnMissionsChanged", &UMOMissionsManager::OnMissionsChanged, Assignable);
	B.Property("OnMissionNodeActivated", &UMOMissionsManager::OnMissionNodeActivated, Assignable);
	B.Property("OnMissionObjectiveActivated", &UMOMissionsManager::OnMissionObjectiveActivated, Assignable);
	B.Property("OnMissionObjectiveCompleted", &UMOMissionsManager::OnMissionObjectiveCompleted, Assignable);
	B.Property("OnMissionRecovered", &UMOMissionsManager::OnMissionRecovered, Assignable);
	B.Property("SaveGameTemplate", &UMOMissionsManager::SaveGameTemplate, CPF_Edit);
	B.Property("OngoingMissions", &UMOMissionsManager::OngoingMissions, CPF_Edit | CPF_BlueprintVisible);
	B.Property("SuccessfulMissions", &UMOMissionsManager::SuccessfulMissions, CPF_Edit | CPF_BlueprintVisible);
	B.Property("FailureMissions", &UMOMissionsManager::FailureMissions, CPF_Edit | CPF_BlueprintVisible);

	constexpr EFunctionFlags Callable = FUNC_BlueprintCallable | FUNC_Final;
	B.Function("StartMission", &UMOMissionsManager::StartMission, Callable,
	           {"Mission", "MissionID", "ReferencedMissionObject"});
	// Reflection gets the _Implementation body under the plain name, so a call made through
	// CallFunction lands in the body and not in the sending wrapper again.
	B.Function("MultiStartMission", &UMOMissionsManager::MultiStartMission_Implementation,
	           FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast, {"Mission", "MissionID", "ReferencedMissionObject"});
	B.Function("CompleteObjective", &UMOMissionsManager::CompleteObjective, Callable, {"ObjectiveName"});
	B.Function("CompleteObjectiveByAsset", &UMOMissionsManager::CompleteObjectiveByAsset, Callable, {"ObjectiveAsset"});
	B.Function("MultiCompleteObjective", &UMOMissionsManager::MultiCompleteObjective_Implementation,
	           FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast, {"ObjectiveName"});
	B.Function("EndMission", &UMOMissionsManager::EndMission, Callable, {"Mission", "IsSuccesfull"});
	B.Function("IsMissionInProgress", &UMOMissionsManager::IsMissionInProgress, Callable, {"Mission", "MissionID"});
	B.Function("IsMissionCompleted", &UMOMissionsManager::IsMissionCompleted, Callable, {"Mission", "MissionID"});
	B.Function("IsMissionObjectiveInProgress", &UMOMissionsManager::IsMissionObjectiveInProgress, Callable,
	           {"Mission", "MissionID", "ObjectiveName"});
	B.Function("GetMissionByTemplate", &UMOMissionsManager::GetMissionByTemplate, Callable | FUNC_Const,
	           {"MissionTemplate"});
	B.Function("GetMissionsInProgress", &UMOMissionsManager::GetMissionsInProgress, Callable);
	B.Function("GetMissionsFinished", &UMOMissionsManager::GetMissionsFinished, Callable);
	B.Function("HandleNodeActivated", &UMOMissionsManager::HandleNodeActivated, FUNC_Final, {"Mission", "Node"});
	B.Function("HandleObjectiveCompleted", &UMOMissionsManager::HandleObjectiveCompleted, FUNC_Final,
	           {"Mission", "OObjectiveNode"});
	B.Function("GetSavegameMissionsObject", &UMOMissionsManager::GetSavegameMissionsObject, Callable);
	B.Function("SaveMissionsToObject", &UMOMissionsManager::SaveMissionsToObject, Callable, {"SaveGameObject"});
	B.Function("SaveMissionsToSlot", &UMOMissionsManager::SaveMissionsToSlot, Callable, {"SlotName", "UserIndex"});
	B.Function("LoadMissionsFromObject", &UMOMissionsManager::LoadMissionsFromObject, Callable, {"SaveGameObject"});
	B.Function("LoadMissionsFromSlot", &UMOMissionsManager::LoadMissionsFromSlot, Callable, {"SlotName", "UserIndex"});
	B.Function("ClientRecovery", &UMOMissionsManager::ClientRecovery_Implementation,
	           FUNC_Net | FUNC_NetReliable | FUNC_NetClient, {"MissionSavegameData"});
}

bool UMOMissionsManager::HasAuthority() const
{
	return GetOwnerRole() == ROLE_Authority;
}

// Keeps requests from running inside one another. A listener that makes a request while one runs
// only queues it, and the outermost call drains the queue in order before it returns. If listeners
// of a GoalA completion ask for GoalB and then for a start, the order is GoalA, GoalB, start.
void UMOMissionsManager::RunRequest(std::function<void()> Request)
{
	if (bRunningRequest)
	{
		PendingRequests.push_back(std::move(Request));
		return;
	}
	bRunningRequest = true;
	Request();
	while (!PendingRequests.empty())
	{
		std::function<void()> Next = std::move(PendingRequests.front());
		PendingRequests.pop_front();
		Next();
	}
	bRunningRequest = false;
}

// A pair that already finished, won or lost, is refused just like a running one, so a repeat needs
// a new ID. Checking here spares the multicast; the body checks again.
void UMOMissionsManager::StartMission(UMission* Mission, const FName MissionID,
                                      UReferencedMissionObject* ReferencedMissionObject)
{
	if (!Mission || !HasAuthority())
		return;
	if (IsMissionInProgress(Mission, MissionID) || IsMissionCompleted(Mission, MissionID))
		return;
	MultiStartMission(Mission, MissionID, ReferencedMissionObject);
}

void UMOMissionsManager::MultiStartMission(UMission* Mission, const FName MissionID,
                                           UReferencedMissionObject* ReferencedMissionObject)
{
	static UFunction* const Function = ManagerFunction("MultiStartMission");
	CallFunction(this, Function, Mission, MissionID, ReferencedMissionObject);
}

void UMOMissionsManager::MultiCompleteObjective(FName ObjectiveName)
{
	static UFunction* const Function = ManagerFunction("MultiCompleteObjective");
	CallFunction(this, Function, ObjectiveName);
}

void UMOMissionsManager::ClientRecovery(const FMissionSavegameData& MissionSavegameData)
{
	static UFunction* const Function = ManagerFunction("ClientRecovery");
	CallFunction(this, Function, MissionSavegameData);
}

void UMOMissionsManager::MultiStartMission_Implementation(UMission* Mission, const FName MissionID,
                                                          UReferencedMissionObject* ReferencedMissionObject)
{
	RunRequest(
	    [this, Mission, MissionID, ReferencedMissionObject]
	    {
		    // A mission this machine cannot resolve arrives as null; a pair that runs or ran is not started again,
		    // also when two starts of it were queued behind one running request.
		    if (!Mission || IsMissionInProgress(Mission, MissionID) || IsMissionCompleted(Mission, MissionID))
			    return;
		    UMission* Copy = CreateMissionInstance(Mission);
		    if (!Copy)
			    return;
		    Copy->MissionTemplate = Mission;
		    Copy->MissionID = MissionID;
		    if (ReferencedMissionObject)
			    Copy->ReferencedMissionObject = ReferencedMissionObject;
		    // Duplication named it before its template was known.
		    Copy->UpdateAssetName();
		    OngoingMissions.AddUnique(Copy);
		    // Has to precede BeginMission: NoteObjectiveRegistered ignores a copy without an order
		    // number, so objectives registered while the mission begins would be missing from the
		    // index.
		    NoteOngoing(Copy);
		    // Bound before BeginMission as well, so that nodes activated by it reach
		    // HandleNodeActivated. If one of them is an end node, OnMissionEnded goes out before
		    // OnMissionStarted.
		    BindCopy(Copy);
		    Copy->BeginMission(this);
		    OnMissionStarted.Broadcast(Copy);
		    if (Copy->ChangeLastActiveReasons & (1u << uint8(EChangeLastActiveReasons::MissionStarted)))
			    OnLastActiveMissionChanged.Broadcast(Copy);
		    BroadcastMissionsChanged();
	    });
}

void UMOMissionsManager::CompleteObjective(FName ObjectiveName)
{
	if (HasAuthority())
		MultiCompleteObjective(ObjectiveName);
}

void UMOMissionsManager::CompleteObjectiveByAsset(UObjectiveAsset* ObjectiveAsset)
{
	if (ObjectiveAsset && HasAuthority())
		MultiCompleteObjective(ObjectiveAsset->ObjectiveID);
}

void UMOMissionsManager::MultiCompleteObjective_Implementation(FName ObjectiveName)
{
	RunRequest(
	    [this, ObjectiveName]
	    {
		    // As a loop over a copy of the list, in its order: missions that end during it are still visited.
		    CompleteIndexed(ObjectiveName);
	    });
}

// Advances the copies waiting for one objective by ascending order number. Say copies 4 and 7 wait
// for GoalA and advancing 4 makes a listener end 7: EndMission acts at once, NoteNoLongerOngoing
// parks 7 in LeftDuringCompletion, and the loop still visits it. Its leftover entries go after the
// loop.
void UMOMissionsManager::CompleteIndexed(FName ObjectiveName)
{
	if (OngoingOrder.size() != size_t(OngoingMissions.Num()))
		ReindexOngoing();
	const auto Found = CopiesByObjective.find(ObjectiveName);
	if (Found == CopiesByObjective.end())
		return;
	// Registrations during the loop add to this map (a node of the outer table, so it stays put); one in a copy
	// further down the list is then visited, as the plain loop would.
	std::map<uint64, UMission*>& Copies = Found->second;
	// From here NoteNoLongerOngoing must not erase index entries, because the one the iterator
	// stands on could be among them.
	bCompleting = true;
	for (auto It = Copies.begin(); It != Copies.end();)
	{
		// Only a key until IsListedAs has confirmed it; reading through a stale pointer could
		// touch a destroyed object.
		UMission* Copy = It->second;
		// Copies that left the list before this completion began (their address may have been reused).
		if (!IsListedAs(Copy, It->first))
		{
			It = Copies.erase(It);
			continue;
		}
		if (IsValid(Copy))
			Copy->AdvanceObjective(ObjectiveName);
		// Asked after the advance: a copy that still has the objective registered keeps its entry
		// for the next completion. The next position is also taken only now, so entries added
		// further down by the advance are reached.
		It = Copy->RegisteredObjectives.Contains(ObjectiveName) ? std::next(It) : Copies.erase(It);
	}
	bCompleting = false;
	if (Copies.empty())
		CopiesByObjective.erase(ObjectiveName);
	// Swapped out so the member is empty again before the cleanup. Order numbers are unique, so
	// erasing one from an objective's map cannot hit another copy.
	std::unordered_map<const UMission*, uint64> Left;
	Left.swap(LeftDuringCompletion);
	for (const auto& [Copy, Order] : Left)
		for (const auto& Pair : Copy->RegisteredObjectives)
		{
			const auto Entry = CopiesByObjective.find(Pair.Key);
			if (Entry != CopiesByObjective.end())
				Entry->second.erase(Order);
		}
}

// An entry counts only if pointer and order number both match, which rejects a new copy sitting at
// an old address. A parked copy still counts as listed while the completion runs.
bool UMOMissionsManager::IsListedAs(const UMission* Copy, uint64 Order) const
{
	auto It = OngoingOrder.find(Copy);
	if (It != OngoingOrder.end())
		return It->second == Order;
	It = LeftDuringCompletion.find(Copy);
	return It != LeftDuringCompletion.end() && It->second == Order;
}

void UMOMissionsManager::NoteOngoing(UMission* Copy)
{
	// Neither ForgetOngoing nor a reindex sets the counter back, so an old number is not handed
	// out again and later missions sort behind earlier ones.
	OngoingOrder[Copy] = NextOrder++;
}

// Needs the copy's RegisteredObjectives as they were while it was listed, since they tell which
// index entries to erase.
void UMOMissionsManager::NoteNoLongerOngoing(UMission* Copy)
{
	const auto It = OngoingOrder.find(Copy);
	if (It == OngoingOrder.end())
		return;
	const uint64 Order = It->second;
	OngoingOrder.erase(It);
	if (bCompleting)
	{
		// The running completion still visits it; its entries go when that returns.
		LeftDuringCompletion[Copy] = Order;
		return;
	}
	for (const auto& Pair : Copy->RegisteredObjectives)
	{
		const auto Entry = CopiesByObjective.find(Pair.Key);
		if (Entry != CopiesByObjective.end())
			Entry->second.erase(Order);
	}
}

void UMOMissionsManager::ForgetOngoing()
{
	OngoingOrder.clear();
	CopiesByObjective.clear();
	LeftDuringCompletion.clear();
}

// Null entries get no number and a copy listed twice gets one. With NextOrder at 5, the list X,
// null, Y gives X 5 and Y 6; the sizes still differ, 2 against 3, so the next completion rebuilds
// again.
void UMOMissionsManager::ReindexOngoing()
{
	ForgetOngoing();
	for (UMission* Copy : OngoingMissions)
		if (Copy && OngoingOrder.emplace(Copy, NextOrder).second)
		{
			for (const auto& Pair : Copy->RegisteredObjectives)
				CopiesByObjective[Pair.Key].emplace(NextOrder, Copy);
			++NextOrder;
		}
}

// A parked copy is accepted under its old number, so the running loop can still meet it; any other
// unlisted copy is ignored.
void UMOMissionsManager::NoteObjectiveRegistered(UMission* Copy, FName Key)
{
	auto It = OngoingOrder.find(Copy);
	if (It == OngoingOrder.end())
	{
		It = LeftDuringCompletion.find(Copy);
		if (It == LeftDuringCompletion.end())
			return;
	}
	CopiesByObjective[Key].emplace(It->second, Copy);
}

// Takes a running copy or the asset itself; an asset, known by its empty MissionTemplate, stands
// for its first ongoing copy whatever the ID. It acts at once, outside the request queue, and on
// this machine only.
void UMOMissionsManager::EndMission(UMission* Mission, bool IsSuccesfull)
{
	if (!Mission)
		return;
	UMission* Target = Mission;
	if (!Mission->MissionTemplate)
	{
		Target = GetMissionByTemplate(Mission);
		if (!Target)
			return;
	}
	// Removing nothing means the copy already ended or was not listed here. This stops a second
	// end from filing it under the other outcome as well.
	if (OngoingMissions.RemoveAll([Target](const UMission* X) { return X == Target; }) == 0)
		return;
	NoteNoLongerOngoing(Target);
	// Nodes activated from now on no longer reach this manager. OnObjectiveCompleted stays bound,
	// so a completion reported after the end is still broadcast.
	Target->OnNodeActivated.RemoveAll(this);
	Target->SetFinalState(IsSuccesfull);
	(IsSuccesfull ? SuccessfulMissions : FailureMissions).AddUnique(Target);
	OnMissionEnded.Broadcast(Target, IsSuccesfull);
	BroadcastMissionsChanged();
}

bool UMOMissionsManager::IsMissionInProgress(UMission* Mission, const FName MissionID) const
{
	return AnyCopyOf(OngoingMissions, Mission, MissionID);
}

bool UMOMissionsManager::IsMissionCompleted(UMission* Mission, const FName MissionID) const
{
	return AnyCopyOf(SuccessfulMissions, Mission, MissionID) || AnyCopyOf(FailureMissions, Mission, MissionID);
}

bool UMOMissionsManager::IsMissionObjectiveInProgress(UMission* Mission, const FName MissionID,
                                                      const FName ObjectiveName) const
{
	for (UMission* Copy : OngoingMissions)
		if (SamePair(Copy, Mission, MissionID))
			return Copy->IsObjectiveActive(ObjectiveName);
	return false;
}

UMission* UMOMissionsManager::GetMissionByTemplate(UMission* MissionTemplate) const
{
	for (UMission* Copy : OngoingMissions)
		if (Copy && Copy->MissionTemplate == MissionTemplate)
			return Copy;
	return nullptr;
}

TArray<UMission*> UMOMissionsManager::GetMissionsFinished() const
{
	TArray<UMission*> Finished = SuccessfulMissions;
	Finished.Append(FailureMissions);
	return Finished;
}

// An objective is registered and its children are left alone here, so the mission waits at it. A
// node that is neither objective nor end passes activation to its children within the same call.
void UMOMissionsManager::HandleNodeActivated(UMission* Mission, UMOTextNode* Node)
{
	if (!IsValid(Mission))
		return;
	OnMissionNodeActivated.Broadcast(Mission, Node);
	if (UMOObjectiveNode* Objective = Cast<UMOObjectiveNode>(Node))
	{
		Mission->RegisterObjective(Objective);
		OnMissionObjectiveActivated.Broadcast(Mission, Objective);
	}
	else if (UMOMissionNode* End = Cast<UMOMissionNode>(Node))
		EndMission(Mission, End->NodeMissionState == EMissionState::Successful);
	else
		Mission->ActivateChildNodes(Node);
}

void UMOMissionsManager::HandleObjectiveCompleted(UMission* Mission, UMOObjectiveNode* OObjectiveNode)
{
	OnMissionObjectiveCompleted.Broadcast(Mission, OObjectiveNode);
}

void UMOMissionsManager::BindCopy(UMission* Copy)
{
	Copy->OnNodeActivated.AddUObject(this, &UMOMissionsManager::HandleNodeActivated);
	Copy->OnObjectiveCompleted.AddUObject(this, &UMOMissionsManager::HandleObjectiveCompleted);
}

// The duplicate holds its own progress, so playing a mission leaves the asset unchanged; the
// manager becomes its outer.
UMission* UMOMissionsManager::CreateMissionInstance(UMission* Template)
{
	return Template ? DuplicateObject<UMission>(Template, this) : nullptr;
}

// Hands out array copies, as a listener may call EndMission, which edits the lists while the
// broadcast still runs.
void UMOMissionsManager::BroadcastMissionsChanged()
{
	OnMissionsChanged.Broadcast(TArray<UMission*>(OngoingMissions), TArray<UMission*>(SuccessfulMissions),
	                            TArray<UMission*>(FailureMissions));
}
