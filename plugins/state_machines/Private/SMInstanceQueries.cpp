// What Blueprints and the component read and steer of a running instance from outside its update: lookups by
// path guid and qualified name, collections, info records, switching, loading and transition chains.
#include "SMInstance.h"

#include "SMEventName.h"
#include "SMStateInstance_Base.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"

namespace
{
// Creates the node's instance on demand, so even a lookup can bring a new object into being. The
// result is null for a null node and for an instance that is not a T, which lets callers pass a
// failed search straight in.
template <typename T>
T* InstanceOf(FSMNode_Base* Node)
{
	return Node ? Cast<T>(Node->GetOrCreateNodeInstance()) : nullptr;
}

// The machine a state is active in: its owner (a state of a referenced instance has that instance's root).
FSMStateMachine* ActivationOwner(FSMState_Base* State)
{
	// A node without an owner ends the upward walks below, which test this result for null.
	return State ? State->OwnerNode : nullptr;
}

// The parent that is collected after Machine: a referenced root is skipped for the node that references it.
FSMState_Base* ParentForActivation(FSMStateMachine* Machine)
{
	// Without the skip, a walk would stop at the referenced root instead of going on into the
	// graph that holds the referencing node. A null Machine comes back as null.
	return Machine && Machine->ReferencingNode ? Machine->ReferencingNode : Machine;
}
} // namespace

// ---- settings and status ----

void USMInstance::SetCanEverTick(bool bValue)
{
	// The flag is stored on a referenced instance too, but only the instance without a
	// ReferenceOwner passes it on to the network interface.
	bCanEverTick = bValue;
	if (ReferenceOwner)
		return;
	if (ISMStateMachineNetworkedInterface* Net = NetworkInterface.GetInterface();
	    Net && Net->IsConfiguredForNetworking())
		Net->SetInstanceNetworkTick(bValue);
}

bool USMInstance::IsActive() const
{
	return IsInitialized() && RootStateMachine.IsActive();
}

bool USMInstance::IsInEndState() const
{
	return RootStateMachine.IsStateMachineInEndState();
}

// ---- lookups ----

USMNodeInstance* USMInstance::GetNodeInstanceByGuid(const FGuid& Guid)
{
	// The guid maps belong to the primary instance, so a call on a referenced instance is sent
	// there first. The other guid lookups do the same.
	FSMNode_Base* Node = GetPrimaryReferenceOwner()->FindNodeByPathGuid(Guid);
	return Node ? Node->GetOrCreateNodeInstance() : nullptr;
}

USMStateInstance_Base* USMInstance::GetStateInstanceByGuid(const FGuid& Guid)
{
	return InstanceOf<USMStateInstance_Base>(GetPrimaryReferenceOwner()->FindStateByPathGuid(Guid));
}

USMTransitionInstance* USMInstance::GetTransitionInstanceByGuid(const FGuid& Guid)
{
	return InstanceOf<USMTransitionInstance>(GetPrimaryReferenceOwner()->FindTransitionByPathGuid(Guid));
}

USMInstance* USMInstance::GetReferencedInstanceByGuid(const FGuid& Guid)
{
	FSMState_Base* State = GetPrimaryReferenceOwner()->FindStateByPathGuid(Guid);
	// A guid that names a plain state, or a machine that references nothing, gives null just as an
	// unknown guid does. The cast is valid only after IsStateMachine has been checked.
	return State && State->IsStateMachine() ? static_cast<FSMStateMachine*>(State)->ReferencedStateMachine : nullptr;
}

USMStateMachineInstance* USMInstance::GetRootStateMachineNodeInstance()
{
	return InstanceOf<USMStateMachineInstance>(&RootStateMachine);
}

// Starts from the root's single active state and, when nested states are wanted, goes down one
// machine at a time until it meets a plain state or a machine with nothing below it. With machine
// A active in the root and plain state B active in A, it returns A without nesting and B with it.
FSMState_Base* USMInstance::FindSingleActiveState(bool bCheckNested) const
{
	FSMState_Base* Current = RootStateMachine.GetSingleActiveState();
	if (!bCheckNested)
		return Current;
	while (Current && Current->IsStateMachine())
	{
		const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(Current);
		FSMState_Base* Next = nullptr;
		// The referenced instance's own root is asked first; the effective root is the fallback
		// when that gives nothing.
		if (Machine->ReferencedStateMachine)
			Next = Machine->ReferencedStateMachine->RootStateMachine.GetSingleActiveState();
		if (!Next)
		{
			const FSMStateMachine* Root = Machine->GetEffectiveRoot();
			// Before the machine has an active state, the state it was told to begin from stands
			// in for one. That is how a nested state set by LoadFromState can be reported early.
			Next = !Root->ActiveStates.IsEmpty() ? Root->ActiveStates[0] : Machine->GetFirstTemporaryInitialState();
		}
		// With nothing further down, the machine itself is the answer, so a nested search may
		// return a state machine. The comparison with Current keeps a machine that yields itself
		// from looping forever.
		if (!Next || Next == Current)
			return Current;
		Current = Next;
	}
	return Current;
}

FGuid USMInstance::GetSingleActiveStateGuid(bool bCheckNested) const
{
	const FSMState_Base* State = FindSingleActiveState(bCheckNested);
	// No active state gives a default, invalid guid, so callers can test the result with IsValid.
	return State ? State->PathGuid : FGuid();
}

USMStateInstance_Base* USMInstance::GetSingleActiveStateInstance(bool bCheckNested)
{
	return InstanceOf<USMStateInstance_Base>(FindSingleActiveState(bCheckNested));
}

void USMInstance::GetAllActiveStateGuids(TArray<FGuid>& ActiveGuids) const
{
	ActiveGuids.Reset();
	TArray<FSMState_Base*> States;
	RootStateMachine.GetAllActiveStates(States);
	for (const FSMState_Base* State : States)
		ActiveGuids.Add(State->PathGuid);
}

void USMInstance::GetAllActiveStateInstances(TArray<USMStateInstance_Base*>& ActiveStateInstances)
{
	ActiveStateInstances.Reset();
	TArray<FSMState_Base*> States;
	RootStateMachine.GetAllActiveStates(States);
	// States whose instance is missing or of another class are left out, so positions here need
	// not match those from GetAllActiveStateGuids.
	for (FSMState_Base* State : States)
		if (USMStateInstance_Base* Instance = InstanceOf<USMStateInstance_Base>(State))
			ActiveStateInstances.Add(Instance);
}

void USMInstance::GetAllStateInstances(TArray<USMStateInstance_Base*>& StateInstances)
{
	StateInstances.Reset();
	if (!ReferenceOwner)
	{
		// CanCreateNodeInstance is asked first because InstanceOf would otherwise request an
		// instance from a node that may not have one.
		for (const auto& Pair : PathGuidToState)
			if (Pair.Value->CanCreateNodeInstance())
				if (USMStateInstance_Base* Instance = InstanceOf<USMStateInstance_Base>(Pair.Value))
					StateInstances.Add(Instance);
		return;
	}
	// A referenced instance has no maps: its own graph.
	TArray<FSMNode_Base*> Nodes;
	RootStateMachine.GetAllNodes(Nodes, true, false, true);
	// The list mixes states and transitions. The class is tested before InstanceOf so that
	// transitions do not get instances created only to fail the cast.
	for (FSMNode_Base* Node : Nodes)
		if (Node->CanCreateNodeInstance() && Node->NodeInstanceClass &&
		    Node->NodeInstanceClass->IsChildOf(USMStateInstance_Base::StaticClass()))
			if (USMStateInstance_Base* Instance = InstanceOf<USMStateInstance_Base>(Node))
				StateInstances.Add(Instance);
}

void USMInstance::GetAllTransitionInstances(TArray<USMTransitionInstance*>& TransitionInstances)
{
	TransitionInstances.Reset();
	if (!ReferenceOwner)
	{
		for (const auto& Pair : PathGuidToTransition)
			if (USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(Pair.Value))
				TransitionInstances.Add(Instance);
		return;
	}
	// Same split as in GetAllStateInstances: the graph is walked because the guid maps are empty
	// on a referenced instance.
	TArray<FSMNode_Base*> Nodes;
	RootStateMachine.GetAllNodes(Nodes, true, false, true);
	for (FSMNode_Base* Node : Nodes)
		if (Node->NodeInstanceClass && Node->NodeInstanceClass->IsChildOf(USMTransitionInstance::StaticClass()))
			if (USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(Node))
				TransitionInstances.Add(Instance);
}

TArray<USMInstance*> USMInstance::GetAllReferencedInstances(bool bIncludeChildren) const
{
	TArray<USMInstance*> Out;
	for (const FGuid& Guid : StateMachinePathGuids)
	{
		const FSMState_Base* State = PathGuidToState.FindRef(Guid);
		if (!State || !State->IsStateMachine())
			continue;
		USMInstance* Referenced = static_cast<const FSMStateMachine*>(State)->ReferencedStateMachine;
		// Without children, only instances whose root is referenced directly by this one pass. An
		// instance referenced from inside another referenced instance has a different
		// IsReferencedByInstance and is left out.
		if (Referenced && (bIncludeChildren || Referenced->RootStateMachine.IsReferencedByInstance == this))
			Out.Add(Referenced);
	}
	return Out;
}

// Resolves the path one name at a time from the primary's root, ignoring case. For "A.B" the first
// pass finds A in the root and the second finds B in A; one name that fails makes the whole path
// fail.
USMStateInstance_Base* USMInstance::GetStateInstanceByQualifiedName(const FString& InFullPath)
{
	USMInstance* Primary = GetPrimaryReferenceOwner();
	TArray<FString> Parts;
	// Empty parts are dropped, so "A..B" reads as "A.B", and a path made only of dots has no parts
	// and gives null.
	InFullPath.ParseIntoArray(Parts, ".", true);
	if (Parts.IsEmpty())
		return nullptr;
	USMStateInstance_Base* Current = Primary->GetRootStateMachineNodeInstance();
	if (!Current)
		return nullptr;
	for (const FString& Part : Parts)
	{
		const FSMNode_Base* Node = Current->GetOwningNode();
		// A path that goes on below a plain state names nothing.
		if (!Node || !static_cast<const FSMState_Base*>(Node)->IsStateMachine())
			return nullptr;
		const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(Node);
		USMStateInstance_Base* Candidate =
		    static_cast<USMStateMachineInstance*>(Current)->GetContainedStateByName(Part);
		// Lets a path begin with the root's own name: for "Root.A" the first pass stays on the
		// root and the second looks for A there. A contained state that is really called Root is
		// found first and wins.
		if (!Candidate && !Machine->ReferencedStateMachine && Part.Equals("Root", ESearchCase::IgnoreCase) &&
		    Machine->NodeName.Equals("Root", ESearchCase::IgnoreCase))
			Candidate = Current;
		if (!Candidate || !Candidate->GetNodeName().Equals(Part, ESearchCase::IgnoreCase))
			return nullptr;
		Current = Candidate;
	}
	return Current;
}

void USMInstance::TryGetStateInfo(const FGuid& Guid, FSMStateInfo& StateInfo, bool& bSuccess) const
{
	const FSMState_Base* State = GetPrimaryReferenceOwner()->FindStateByPathGuid(Guid);
	bSuccess = State != nullptr;
	// StateInfo is left as the caller passed it when the guid is unknown, so bSuccess must be read
	// before it. The two methods below follow the same rule.
	if (State)
		StateInfo = FSMStateInfo(State);
}

void USMInstance::TryGetTransitionInfo(const FGuid& Guid, FSMTransitionInfo& TransitionInfo, bool& bSuccess) const
{
	const FSMTransition* Transition = GetPrimaryReferenceOwner()->FindTransitionByPathGuid(Guid);
	bSuccess = Transition != nullptr;
	if (Transition)
		TransitionInfo = FSMTransitionInfo(Transition);
}

void USMInstance::TryGetNestedActiveState(FSMStateInfo& FoundState, bool& bSuccess) const
{
	const FSMState_Base* State = FindSingleActiveState(true);
	bSuccess = State != nullptr;
	if (State)
		FoundState = FSMStateInfo(State);
}

// ---- state control ----

void USMInstance::ApplyStateActivation(const FGuid& PathGuid, bool bActive, bool bSetAllParents, bool bRunLogic)
{
	// The guid can be resolved only through the primary's maps, so a referenced instance hands the
	// whole request over.
	if (ReferenceOwner)
	{
		GetPrimaryReferenceOwner()->ApplyStateActivation(PathGuid, bActive, bSetAllParents, bRunLogic);
		return;
	}
	FSMState_Base* State = FindStateByPathGuid(PathGuid);
	if (!State)
		return;
	// Filled from the inside out: for state S in machine M in the root, the order is S, M, root.
	// The second loop runs backwards over it and skips the root, which has no owner to be active
	// in.
	TArray<FSMState_Base*> Nodes;
	Nodes.Add(State);
	for (FSMState_Base* Current = State; bSetAllParents && ActivationOwner(Current);)
	{
		FSMStateMachine* Owner = ActivationOwner(Current);
		if (!bActive)
		{
			// An owner that keeps other active states stays; the states collected here are going anyway.
			bool bKeepsOthers = false;
			// With S and T active in M, ending S with its parents finds T outside Nodes, so the
			// climb stops and only S is removed. If S were alone, M would be collected as well.
			for (FSMState_Base* Active : Owner->GetEffectiveRoot()->ActiveStates)
				bKeepsOthers = bKeepsOthers || !Nodes.Contains(Active);
			if (bKeepsOthers)
				break;
		}
		Current = ParentForActivation(Owner);
		Nodes.Add(Current);
	}
	// Outermost first: a parent is active before its child joins it, and ends (with its children) first.
	for (int32 I = Nodes.Num() - 1; I >= 0; --I)
	{
		FSMState_Base* Node = Nodes[I];
		FSMStateMachine* Owner = ActivationOwner(Node);
		if (!Owner)
			continue;
		// Recorded only when the logic is not run here, and before the check for an already active
		// state, so such a state is recorded too.
		if (!bRunLogic)
			PendingStateActivations.Add(Node);
		if (!bActive)
		{
			Owner->RemoveActiveState(Node);
			continue;
		}
		// A state that is already active is neither added nor started a second time. This matters
		// for parents, which are often active before the child is requested.
		if (Owner->GetEffectiveRoot()->ActiveStates.Contains(Node))
			continue;
		Owner->AddActiveState(Node);
		bool bShouldEvaluate = false;
		if (bRunLogic && Owner->StartPendingState(Node, bShouldEvaluate) && bShouldEvaluate)
		{
			// A state that started and asks for it is evaluated at once with zero delta time. The
			// run names this state alone, both as one to evaluate and as one just started.
			FSMEvaluationRun Run;
			Run.StatesToEvaluate.Add(Node);
			Run.StartedStates.Add(Node);
			Owner->EvaluateActiveStates(0.f, true, Run);
		}
	}
}

namespace
{
// Uses the instance that owns the state, which may be a referenced one, and goes through the
// network interface if one is configured. Otherwise the change is applied locally, with its logic
// run in both cases.
void RequestActivation(FSMState_Base* State, bool bActive, bool bSetAllParents)
{
	USMInstance* Instance = State->OwningInstance;
	if (!Instance)
		return;
	if (ISMStateMachineNetworkedInterface* Net = Instance->GetConfiguredNetworkInterface())
		Net->RequestActivateState(State->PathGuid, bActive, bSetAllParents, true);
	else
		Instance->ApplyStateActivation(State->PathGuid, bActive, bSetAllParents, true);
}
} // namespace

// A null state with bDeactivateOtherStates set ends what is active and starts nothing.
void USMInstance::SwitchActiveState(USMStateInstance_Base* NewStateInstance, bool bDeactivateOtherStates)
{
	FSMState_Base* NewState =
	    NewStateInstance ? static_cast<FSMState_Base*>(NewStateInstance->GetOwningNode()) : nullptr;
	if (bDeactivateOtherStates)
	{
		// The machines around the new state are gathered so that they stay active while their
		// other children end. The new state is not among them, so if it is active already it is
		// asked to end before it is requested again.
		TArray<const FSMNode_Base*> Owners;
		for (const FSMNode_Base* Owner = NewState ? NewState->GetOwnerNode() : nullptr; Owner;
		     Owner = Owner->GetOwnerNode())
			Owners.Add(Owner);
		TArray<FSMState_Base*> Active;
		// Works on a copied list, because deactivating a state changes the ActiveStates arrays it
		// was collected from.
		RootStateMachine.GetAllActiveStates(Active);
		for (FSMState_Base* State : Active)
			if (!(State->IsStateMachine() && Owners.Contains(State)))
				RequestActivation(State, false, false);
	}
	if (NewState && NewState->OwningInstance)
		RequestActivation(NewState, true, true);
}

void USMInstance::SwitchActiveStateByQualifiedName(const FString& InFullPath, bool bDeactivateOtherStates)
{
	// A path that resolves to nothing leaves the active states alone, whereas passing null on to
	// SwitchActiveState could end them.
	if (USMStateInstance_Base* State = GetStateInstanceByQualifiedName(InFullPath))
		SwitchActiveState(State, bDeactivateOtherStates);
}

// Makes the state the temporary initial state of its owner and, with bAllParents, repeats this for
// each machine above. For S in M in the root, the first pass sets S in M, the second sets M in the
// root and returns there.
void USMInstance::LoadFromState(const FGuid& FromGuid, bool bAllParents, bool bNotify)
{
	FGuid Guid = FromGuid;
	bool bAnnounce = bNotify;
	// The count bounds the climb, so owner links that form a ring cannot hang the load.
	for (int32 Guard = 0; Guid.IsValid() && Guard < 1024; ++Guard)
	{
		FSMState_Base* State = FindStateByPathGuid(Guid);
		FSMStateMachine* Owner = State ? State->OwnerNode : nullptr;
		if (!Owner)
			return;
		if (!Owner->ReferencedStateMachine)
			Owner->AddTemporaryInitialState(State);
		if (bAnnounce)
		{
			// The status is set before the event is called, so a handler already sees it. On the
			// first pass both depend on bNotify.
			SetStatus(SF_InitialStatesSetFromLoad, true);
			CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineInitialStateLoaded"), Guid);
		}
		if (!bAllParents || Owner->Guid == RootStateMachineGuid)
			return;
		// Takes the referencing node's guid in place of a referenced root's, so the next lookup
		// continues in the outer graph.
		Guid = ParentForActivation(Owner)->PathGuid;
		// Parents are always announced.
		bAnnounce = true;
	}
}

void USMInstance::LoadFromMultipleStates(const TArray<FGuid>& FromGuids, bool bNotify)
{
	// Parents are not climbed here, so the list has to name each machine that should also begin
	// from a given state. Invalid guids are passed over.
	for (const FGuid& Guid : FromGuids)
		if (Guid.IsValid())
			LoadFromState(Guid, false, bNotify);
}

bool USMInstance::EvaluateAndFindTransitionChain(USMTransitionInstance* InFirstTransitionInstance,
                                                 TArray<USMTransitionInstance*>& OutTransitionChain,
                                                 USMStateInstance_Base*& OutDestinationState,
                                                 bool bRequirePreviousStateActive)
{
	if (ReferenceOwner)
		return GetPrimaryReferenceOwner()->EvaluateAndFindTransitionChain(InFirstTransitionInstance, OutTransitionChain,
		                                                                  OutDestinationState, true);
	// Outputs are cleared before the checks, so a false return from them leaves an empty chain and
	// no destination. Nothing is taken by this method; it only builds the chain and reports it.
	OutTransitionChain.Reset();
	OutDestinationState = nullptr;
	FSMTransition* First =
	    InFirstTransitionInstance ? static_cast<FSMTransition*>(InFirstTransitionInstance->GetOwningNode()) : nullptr;
	if (!First)
		return false;
	if (bRequirePreviousStateActive && !(First->FromState && First->FromState->IsActive()))
		return false;
	FSMTransitionChain Chain;
	if (!First->BuildTransitionChain(Chain))
		return false;
	OutDestinationState = InstanceOf<USMStateInstance_Base>(FSMStateMachine::GetChainDestinationState(Chain));
	// Links without a transition instance are left out, so the array can be shorter than the chain
	// that was built.
	for (FSMTransition* Link : Chain)
		if (USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(Link))
			OutTransitionChain.Add(Instance);
	return true;
}

bool USMInstance::TakeTransitionFromNode(FSMTransition* Transition)
{
	FSMStateMachine* Machine = Transition ? Transition->OwnerNode : nullptr;
	// The source state must still be active and its machine must allow evaluation. Both are
	// checked before the chain is built, so a refused request evaluates no conditions.
	if (!Machine || !Machine->bCanEvaluateTransitions || !Transition->FromState || !Transition->FromState->IsActive())
		return false;
	FSMTransitionChain Chain;
	if (!Transition->BuildTransitionChain(Chain))
		return false;
	return Machine->TakeTransitionChain(Chain);
}

bool USMInstance::EvaluateAndTakeTransitionChain(USMTransitionInstance* InFirstTransitionInstance)
{
	FSMNode_Base* Node = InFirstTransitionInstance ? InFirstTransitionInstance->GetOwningNode() : nullptr;
	// The cast relies on a transition instance being attached to a transition node.
	return Node && GetPrimaryReferenceOwner()->TakeTransitionFromNode(static_cast<FSMTransition*>(Node));
}

bool USMInstance::Internal_EvaluateAndTakeTransitionChainByGuid(const FGuid& PathGuid)
{
	USMInstance* Primary = GetPrimaryReferenceOwner();
	FSMTransition* Transition = Primary->FindTransitionByPathGuid(PathGuid);
	return Transition && Primary->TakeTransitionFromNode(Transition);
}

void USMInstance::Internal_EventCleanup(const FGuid& PathGuid)
{
	// Clears the evaluating mark so that it does not outlast the event. A guid that is no longer
	// known is ignored.
	if (FSMTransition* Transition = GetPrimaryReferenceOwner()->FindTransitionByPathGuid(PathGuid))
		Transition->bIsEvaluating = false;
}

bool USMInstance::TakeTransitionChain(const TArray<USMTransitionInstance*>& InTransitionChain)
{
	// Every element is checked before anything is taken: a none entry or one without a node takes nothing.
	FSMTransitionChain Chain;
	for (USMTransitionInstance* Instance : InTransitionChain)
	{
		FSMNode_Base* Node = Instance ? Instance->GetOwningNode() : nullptr;
		if (!Node)
			return false;
		Chain.Add(static_cast<FSMTransition*>(Node));
	}
	// The chain is handed to the machine that owns its first link, so that link must have an
	// owner. Conditions are not evaluated here; the caller's list is taken as given.
	if (Chain.IsEmpty() || !Chain[0]->OwnerNode)
		return false;
	return Chain[0]->OwnerNode->TakeTransitionChain(Chain);
}
