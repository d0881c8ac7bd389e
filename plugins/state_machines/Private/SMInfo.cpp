/*
 * Copies what events and queries need from a node into plain records, so a listener reads the
 * values as they were when the record was made. The node pointer is kept as well, and the text of
 * a transition is still built through it.
 */
#include "SMInstance.h"
#include "SMStateInfo.h"
#include "SMStateMachine.h"
#include "SMTransition.h"

FSMInfo_Base::FSMInfo_Base(const FSMNode_Base* InNode) : Node(InNode)
{
	if (!Node)
		return;
	NodeName = Node->NodeName;
	// Guid and OwnerGuid are path guids, the keys of the primary instance's maps. The guids stored
	// in the node structs themselves go to NodeGuid and OwnerNodeGuid.
	Guid = Node->PathGuid;
	if (const FSMNode_Base* Owner = Node->GetOwnerNode())
		OwnerGuid = Owner->PathGuid;
	NodeGuid = Node->Guid;
	OwnerNodeGuid = Node->OwnerGuid;
	NodeInstance = Node->GetNodeInstance();
}

FSMTransitionInfo::FSMTransitionInfo(const FSMTransition* Transition) : FSMInfo_Base(Transition)
{
	if (!Transition)
		return;
	FromStateGuid = Transition->FromState ? Transition->FromState->PathGuid : FGuid();
	ToStateGuid = Transition->ToState ? Transition->ToState->PathGuid : FGuid();
	Priority = Transition->Priority;
	LastNetworkTimestamp = Transition->LastNetworkTimestamp;
}

FSMStateInfo::FSMStateInfo(const FSMState_Base* State) : FSMInfo_Base(State)
{
	if (!State)
		return;
	OutgoingTransitions.Reserve(State->OutgoingTransitions.Num());
	for (const FSMTransition* T : State->OutgoingTransitions)
		OutgoingTransitions.Add(FSMTransitionInfo(T));
	bIsEndState = State->ComputeIsEndState();
}

FString FSMInfo_Base::ToString() const
{
	return Guid.IsValid() ? "(" + NodeName + ")" : FString("(null)");
}

FString FSMTransitionInfo::ToString() const
{
	const FSMTransition* Transition = static_cast<const FSMTransition*>(Node);
	const USMInstance* Owner = Transition ? Transition->OwningInstance : nullptr;
	if (!Owner)
		return FString();
	// Both records start without a valid guid, and such a record prints as "(null)", so the text
	// stays complete when a state is not found.
	FSMStateInfo From;
	FSMStateInfo To;
	bool bFound = false;
	Owner->TryGetStateInfo(FromStateGuid, From, bFound);
	Owner->TryGetStateInfo(ToStateGuid, To, bFound);
	const UClass* Class = Transition->NodeInstanceClass;
	return FString::Printf("from %s to %s by transition %s with priority %d.", *From.ToString(), *To.ToString(),
	                       Class ? *Class->GetName() : "unknown", Priority);
}
