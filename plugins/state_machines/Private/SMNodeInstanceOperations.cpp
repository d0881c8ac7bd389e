// What state, conduit, machine and transition node instances read and steer of their nodes: mirrored flags,
// navigation, stacks and switching along linked transitions.
#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateInfo.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"

namespace
{
// Compares names without regard to case. The length test comes first, so names of different length
// are turned down without comparing characters: "Idle" and "IDLE" match, "Idle" and "Idle2" stop
// at 4 against 5.
bool NamesMatch(const FString& A, const FString& B)
{
	return A.Len() == B.Len() && A.Equals(B, ESearchCase::IgnoreCase);
}

// Turns a node into its typed instance, and creates that instance if the node has none yet, so
// even the const getters built on this can bring instances into being. The result is null for a
// null node and for an instance of another class, and callers must be ready for both.
template <typename T>
T* InstanceOf(FSMNode_Base* Node)
{
	return Node ? Cast<T>(Node->GetOrCreateNodeInstance()) : nullptr;
}

// A getter reads the node when there is one; a setter writes the instance, then the node.
#define SM_MIRRORED_FLAG(Class, NodeType, Name, Member, NodeMember)                                                    \
	bool Class::Get##Name() const                                                                                      \
	{                                                                                                                  \
		const NodeType* N = Node<NodeType>();                                                                          \
		return N ? N->NodeMember : Member;                                                                             \
	}                                                                                                                  \
	void Class::Set##Name(bool bValue)                                                                                 \
	{                                                                                                                  \
		Member = bValue;                                                                                               \
		if (NodeType* N = Node<NodeType>())                                                                            \
			N->NodeMember = bValue;                                                                                    \
	}
} // namespace

// ---- states ----

SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, AllowParallelReentry, bAllowParallelReentry,
                 bAllowParallelReentry)
SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, AlwaysUpdate, bAlwaysUpdate, bAlwaysUpdate)
SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, CanBeEndState, bCanBeEndState, bCanBeEndState)
SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, DisableTickTransitionEvaluation,
                 bDisableTickTransitionEvaluation, bDisableTickTransitionEvaluation)
SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, EvalTransitionsOnStart, bEvalTransitionsOnStart,
                 bEvalTransitionsOnStart)
SM_MIRRORED_FLAG(USMStateInstance_Base, FSMState_Base, StayActiveOnStateChange, bStayActiveOnStateChange,
                 bStayActiveOnStateChange)

bool USMStateInstance_Base::IsInEndState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	// Without a node the answer is false, not an error; the other yes/no queries on states and
	// transitions keep the same rule.
	return State && State->IsInEndState();
}

bool USMStateInstance_Base::IsEntryState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State && State->bIsRootNode;
}

bool USMStateInstance_Base::IsEndState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	// Works the answer out on each call through ComputeIsEndState, whereas IsInEndState asks the
	// node a different question, so the two can disagree.
	return State && State->ComputeIsEndState();
}

bool USMStateInstance_Base::IsStateMachine() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State && State->IsStateMachine();
}

const FDateTime& USMStateInstance_Base::GetStartTime() const
{
	// The getter returns a reference, so the fallback has to outlive the call; a static default
	// date does, where a local one would leave the caller with a dangling reference.
	static const FDateTime None;
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? State->StartTime : None;
}

float USMStateInstance_Base::GetServerTimeInState(bool& bOutUsedLocalTime) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	// A negative ServerTimeInState marks that no server time is known. With -1 the flag becomes
	// true and the local time is returned; with 0 the flag is false and 0 is returned, because
	// zero counts as a real server time.
	bOutUsedLocalTime = !State || State->ServerTimeInState < 0.f;
	return bOutUsedLocalTime ? GetTimeInState() : State->ServerTimeInState;
}

void USMStateInstance_Base::GetStateInfo(FSMStateInfo& State) const
{
	// The node is handed over without a null check, so the FSMStateInfo constructor receives null
	// when this instance has no node.
	State = FSMStateInfo(Node<FSMState_Base>());
}

USMStateInstance_Base* USMStateInstance_Base::GetPreviousActiveState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? InstanceOf<USMStateInstance_Base>(State->PreviousActiveState) : nullptr;
}

USMTransitionInstance* USMStateInstance_Base::GetPreviousActiveTransition() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? InstanceOf<USMTransitionInstance>(State->PreviousActiveTransition) : nullptr;
}

USMTransitionInstance* USMStateInstance_Base::GetTransitionToTake() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? InstanceOf<USMTransitionInstance>(State->TransitionToTake) : nullptr;
}

namespace
{
// Fills Out with the instances of the given transitions, in their order, and tells whether any
// were found. Given three transitions, one always false and one whose instance is of another
// class, excluding the always-false ones leaves one entry and the result true. The list itself
// must hold no null pointers, since its entries are dereferenced.
bool CollectTransitions(std::span<FSMTransition* const> From, TArray<USMTransitionInstance*>& Out,
                        bool bExcludeAlwaysFalse)
{
	Out.Reset();
	for (FSMTransition* T : From)
		if (!(bExcludeAlwaysFalse && T->bAlwaysFalse))
			if (USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(T))
				Out.Add(Instance);
	return !Out.IsEmpty();
}

// The first transition with a matching name settles the search, even if its instance turns out to
// be null; later transitions with the same name are not looked at.
USMTransitionInstance* FirstByName(std::span<FSMTransition* const> List, const FString& Name)
{
	for (FSMTransition* T : List)
		if (NamesMatch(T->NodeName, Name))
			return InstanceOf<USMTransitionInstance>(T);
	return nullptr;
}

// Asks whether the transitions that count all come from an any-state. Always-false transitions and
// those without a transition instance do not count, and a list where nothing counts gives false.
// For example, one any-state transition plus one always-false ordinary transition gives true.
bool AllFromAnyState(std::span<FSMTransition* const> List)
{
	bool bAny = false;
	for (FSMTransition* T : List)
	{
		if (T->bAlwaysFalse)
			continue;
		USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(T);
		if (!Instance)
			continue;
		// One ordinary transition is enough to decide, so the rest need no visit.
		if (!T->bFromAnyState)
			return false;
		// Set only once a transition has passed the checks above, which is what keeps an empty or
		// fully skipped list from being reported as true.
		bAny = true;
	}
	return bAny;
}
} // namespace

bool USMStateInstance_Base::GetIncomingTransitions(TArray<USMTransitionInstance*>& Transitions,
                                                   bool bExcludeAlwaysFalse) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	if (!State)
	{
		// The output is emptied even when there is no node, so a caller that reuses its array
		// never reads entries from an earlier call.
		Transitions.Reset();
		return false;
	}
	return CollectTransitions(State->IncomingTransitions, Transitions, bExcludeAlwaysFalse);
}

bool USMStateInstance_Base::GetOutgoingTransitions(TArray<USMTransitionInstance*>& Transitions,
                                                   bool bExcludeAlwaysFalse) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	if (!State)
	{
		Transitions.Reset();
		return false;
	}
	return CollectTransitions(State->OutgoingTransitions, Transitions, bExcludeAlwaysFalse);
}

USMTransitionInstance* USMStateInstance_Base::GetIncomingTransitionByName(const FString& Name) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? FirstByName(State->IncomingTransitions, Name) : nullptr;
}

USMTransitionInstance* USMStateInstance_Base::GetOutgoingTransitionByName(const FString& Name) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State ? FirstByName(State->OutgoingTransitions, Name) : nullptr;
}

// The index counts the node's full outgoing list, always-false transitions included. If the list
// is an always-false A followed by B, B has index 1 here but position 0 in what
// GetOutgoingTransitions returns with the exclusion on. An index out of range gives null.
USMTransitionInstance* USMStateInstance_Base::GetTransitionByIndex(int32 Index) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State && State->OutgoingTransitions.IsValidIndex(Index)
	           ? InstanceOf<USMTransitionInstance>(State->OutgoingTransitions[Index])
	           : nullptr;
}

USMStateInstance_Base* USMStateInstance_Base::GetNextStateByTransitionIndex(int32 Index) const
{
	const USMTransitionInstance* Transition = GetTransitionByIndex(Index);
	return Transition ? Transition->GetNextStateInstance() : nullptr;
}

// Resolves the name first, among the states of the owning machine, and then accepts that state
// only if one of this state's own transitions leads to it, or comes from it when bOutgoing is
// false. A state that exists in the machine but is not linked therefore gives null.
USMStateInstance_Base* USMStateInstance_Base::FindLinkedStateByName(const FString& StateName, bool bOutgoing) const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	const USMStateMachineInstance* Owner = GetOwningStateMachineNodeInstance();
	USMStateInstance_Base* Target = Owner ? Owner->GetContainedStateByName(StateName) : nullptr;
	if (!State || !Target)
		return nullptr;
	// The comparison is by instance pointer, not by name, so it relies on both lookups reaching
	// the same instance for one node.
	for (FSMTransition* T :
	     bOutgoing ? State->OutgoingTransitions.AsSpan() : std::span<FSMTransition* const>(State->IncomingTransitions))
		if (const USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(T))
			if ((bOutgoing ? Instance->GetNextStateInstance() : Instance->GetPreviousStateInstance()) == Target)
				return Target;
	return nullptr;
}

USMStateInstance_Base* USMStateInstance_Base::GetNextStateByName(const FString& StateName) const
{
	return FindLinkedStateByName(StateName, true);
}

USMStateInstance_Base* USMStateInstance_Base::GetPreviousStateByName(const FString& StateName) const
{
	return FindLinkedStateByName(StateName, false);
}

bool USMStateInstance_Base::AreAllIncomingTransitionsFromAnAnyState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State && AllFromAnyState(State->IncomingTransitions);
}

bool USMStateInstance_Base::AreAllOutgoingTransitionsFromAnAnyState() const
{
	const FSMState_Base* State = Node<FSMState_Base>();
	return State && AllFromAnyState(State->OutgoingTransitions);
}

void USMStateInstance_Base::EvaluateTransitions()
{
	// The request goes to the whole state machine instance, so the evaluation is not limited to
	// the transitions of this state. Without an instance nothing happens.
	if (USMInstance* Instance = GetStateMachineInstance(true))
		Instance->EvaluateTransitions();
}

// Asks for this state to be switched on or off by its PathGuid. With a network interface
// configured the change is only requested through it; otherwise it is applied directly. Exactly
// one of the two paths runs, so a caller on a networked instance must not count on the state
// having changed when this returns.
void USMStateInstance_Base::SetActive(bool bValue, bool bSetAllParents, bool bActivateNow)
{
	FSMNode_Base* State = GetOwningNode();
	USMInstance* Instance = State ? State->OwningInstance : nullptr;
	if (!Instance)
		return;
	if (ISMStateMachineNetworkedInterface* Net = Instance->GetConfiguredNetworkInterface())
		Net->RequestActivateState(State->PathGuid, bValue, bSetAllParents, bActivateNow);
	else
		Instance->ApplyStateActivation(State->PathGuid, bValue, bSetAllParents, bActivateNow);
}

// The common end of the SwitchToLinkedState family: checks that the switch is allowed, takes the
// transition through the owning machine and, if asked, starts the destination within the same
// call.
bool USMStateInstance_Base::SwitchToLinkedStateByTransitionNode(FSMTransition* Transition,
                                                                bool bRequireTransitionToPass, bool bActivateNow)
{
	FSMState_Base* State = Node<FSMState_Base>();
	// The order matters: the transition's condition runs last, and only if the caller requires it,
	// so an inactive state never triggers an evaluation. With bRequireTransitionToPass false the
	// condition is not consulted at all.
	if (!State || !Transition || !State->IsActive() || (bRequireTransitionToPass && !Transition->EvaluateTransition()))
		return false;
	FSMStateMachine* Machine = State->OwnerNode;
	// The machine can still refuse after the condition has run, so an evaluated, passing
	// transition does not guarantee a switch.
	if (!Machine || !Machine->bCanEvaluateTransitions)
		return false;
	FSMState_Base* Destination = Transition->ToState;
	Machine->TakeTransition(Transition, State, Destination, nullptr, 0.f);
	// From here the answer is true whether or not the transition was taken: a client may only have asked.
	bool bShouldEvaluate = false;
	// StartPendingState has to come before the test of bShouldEvaluate, because it is the call
	// that fills it in. Without bActivateNow the destination is not started here.
	if (bActivateNow && Destination && Machine->StartPendingState(Destination, bShouldEvaluate) && bShouldEvaluate)
	{
		// The run is seeded with the destination alone, listed both as a state to evaluate and as
		// one already started, and the evaluation passes a time step of zero because no time has
		// gone by since the switch.
		FSMEvaluationRun Run;
		Run.StatesToEvaluate.Add(Destination);
		Run.StartedStates.Add(Destination);
		Machine->EvaluateActiveStates(0.f, true, Run);
	}
	return true;
}

bool USMStateInstance_Base::SwitchToLinkedState(USMStateInstance_Base* NextStateInstance, bool bRequireTransitionToPass,
                                                bool bActivateNow)
{
	FSMState_Base* State = Node<FSMState_Base>();
	if (!State || !NextStateInstance)
		return false;
	// Only the first transition leading to the target is used. If two transitions lead there and
	// the first does not pass, the result is false and the second is not tried. Reading the
	// instance without creating it is enough, since the caller already holds the one being sought.
	for (FSMTransition* T : State->OutgoingTransitions)
		if (T->ToState && T->ToState->GetNodeInstance() == NextStateInstance)
			return SwitchToLinkedStateByTransitionNode(T, bRequireTransitionToPass, bActivateNow);
	return false;
}

bool USMStateInstance_Base::SwitchToLinkedStateByName(const FString& NextStateName, bool bRequireTransitionToPass,
                                                      bool bActivateNow)
{
	FSMState_Base* State = Node<FSMState_Base>();
	// This lookup already demands an outgoing link and creates the target's instance on the way,
	// so the loop below can compare against existing instances.
	USMStateInstance_Base* Target = GetNextStateByName(NextStateName);
	if (!State || !Target || !State->IsActive())
		return false;
	for (FSMTransition* T : State->OutgoingTransitions)
		if (T->ToState && T->ToState->GetNodeInstance() == Target)
			return SwitchToLinkedStateByTransitionNode(T, bRequireTransitionToPass, bActivateNow);
	return false;
}

bool USMStateInstance_Base::SwitchToLinkedStateByTransition(USMTransitionInstance* TransitionInstance,
                                                            bool bRequireTransitionToPass, bool bActivateNow)
{
	// A transition may only be used from the state it leaves. Passing one that belongs to another
	// state returns false before anything is evaluated.
	if (!TransitionInstance || TransitionInstance->GetPreviousStateInstance() != this)
		return false;
	// The cast is unchecked; it leans on the test above, where GetPreviousStateInstance could only
	// give this state by reading a transition node.
	return SwitchToLinkedStateByTransitionNode(static_cast<FSMTransition*>(TransitionInstance->GetOwningNode()),
	                                           bRequireTransitionToPass, bActivateNow);
}

bool USMStateInstance_Base::SwitchToLinkedStateByTransitionName(const FString& TransitionName,
                                                                bool bRequireTransitionToPass, bool bActivateNow)
{
	FSMState_Base* State = Node<FSMState_Base>();
	if (!State)
		return false;
	for (FSMTransition* T : State->OutgoingTransitions)
	{
		if (!NamesMatch(T->NodeName, TransitionName))
			continue;
		// Only the first name match is tried.
		const USMTransitionInstance* Instance = InstanceOf<USMTransitionInstance>(T);
		// Besides the name, the transition's previous state must resolve to this very instance,
		// otherwise the switch is refused.
		if (Instance && Instance->GetPreviousStateInstance() == this)
			return SwitchToLinkedStateByTransitionNode(T, bRequireTransitionToPass, bActivateNow);
		return false;
	}
	return false;
}

// ---- state stacks ----

namespace
{
// IsChildOf also accepts the class itself, so bIncludeChildren widens the match and never drops
// the exact class. A null entry or null class matches nothing.
bool MatchesClass(const UObject* Entry, const UClass* Class, bool bIncludeChildren)
{
	return Entry && Class && (bIncludeChildren ? Entry->GetClass()->IsChildOf(Class) : Entry->GetClass() == Class);
}

// Gathers the stack entries of type T in stack order. bFilter is separate from Class so that a
// null class can be told apart from no filter: filtering by null yields an empty list, while no
// filter yields every entry of type T.
template <typename T>
void CollectStack(const FSMNode_Base* Node, TArray<T*>& Out, const UClass* Class, bool bFilter, bool bIncludeChildren)
{
	Out.Reset();
	// A filter class that does not derive from T is turned away before the stack is walked.
	if (!Node || (bFilter && (!Class || !Class->IsChildOf(T::StaticClass()))))
		return;
	for (USMNodeInstance* Entry : Node->StackNodeInstances)
		if (T* Typed = Cast<T>(Entry); Typed && (!bFilter || MatchesClass(Entry, Class, bIncludeChildren)))
			Out.Add(Typed);
}

template <typename T>
T* FirstInStack(const FSMNode_Base* Node, const UClass* Class, bool bIncludeChildren)
{
	// Because Class must derive from T here, any entry that matches it is a T as well, so the cast
	// below cannot fail on a match.
	if (!Node || !Class || !Class->IsChildOf(T::StaticClass()))
		return nullptr;
	for (USMNodeInstance* Entry : Node->StackNodeInstances)
		if (MatchesClass(Entry, Class, bIncludeChildren))
			return Cast<T>(Entry);
	return nullptr;
}

// The index counts every entry of the stack, whatever its type. An entry that is not a T gives
// null, the same as an index out of range, so null does not prove that the end was reached.
template <typename T>
T* StackEntry(const FSMNode_Base* Node, int32 Index)
{
	return Node && Node->StackNodeInstances.IsValidIndex(Index) ? Cast<T>(Node->StackNodeInstances[Index]) : nullptr;
}

int32 StackIndex(const FSMNode_Base* Node, const USMNodeInstance* Entry)
{
	// The const is cast away only because the array stores non-const pointers and Find expects
	// that type; the entry is not modified. A missing node, a null entry and an entry not in the
	// stack all give INDEX_NONE.
	return Node && Entry ? Node->StackNodeInstances.Find(const_cast<USMNodeInstance*>(Entry)) : INDEX_NONE;
}
} // namespace

void USMStateInstance::GetAllStateStackInstances(TArray<USMStateInstance_Base*>& StateStackInstances) const
{
	CollectStack(GetOwningNode(), StateStackInstances, nullptr, false, false);
}

void USMStateInstance::GetAllStatesInStackOfClass(UClass* StateClass,
                                                  TArray<USMStateInstance_Base*>& StateStackInstances,
                                                  bool bIncludeChildren) const
{
	CollectStack(GetOwningNode(), StateStackInstances, StateClass, true, bIncludeChildren);
}

USMStateInstance_Base* USMStateInstance::GetStateInStack(int32 Index) const
{
	return StackEntry<USMStateInstance_Base>(GetOwningNode(), Index);
}

USMStateInstance_Base* USMStateInstance::GetStateInStackByClass(UClass* StateClass, bool bIncludeChildren) const
{
	return FirstInStack<USMStateInstance_Base>(GetOwningNode(), StateClass, bIncludeChildren);
}

int32 USMStateInstance::GetStateIndexInStack(USMStateInstance_Base* StateInstance) const
{
	return StackIndex(GetOwningNode(), StateInstance);
}

int32 USMStateInstance::GetStateStackCount() const
{
	return OwningNode ? OwningNode->StackNodeInstances.Num() : 0;
}

USMStateInstance_Base* USMStateInstance::GetStackOwnerInstance() const
{
	// Goes through the node to its main instance, so a call made on a stack entry leads back to
	// the owner and not to the entry itself.
	return InstanceOf<USMStateInstance_Base>(OwningNode);
}

// ---- conduits ----

SM_MIRRORED_FLAG(USMConduitInstance, FSMConduit, CanEvaluate, bCanEvaluate, bCanEvaluate)
SM_MIRRORED_FLAG(USMConduitInstance, FSMConduit, EvalWithTransitions, bEvalWithTransitions, bEvalWithTransitions)

// ---- state machines ----

SM_MIRRORED_FLAG(USMStateMachineInstance, FSMStateMachine, WaitForEndState, bWaitForEndState, bWaitForEndState)

bool USMStateMachineInstance::GetReuseCurrentState() const
{
	const FSMStateMachine* Machine = Node<FSMStateMachine>();
	return Machine ? Machine->bReuseCurrentState : bReuseCurrentState;
}

bool USMStateMachineInstance::GetReuseIfNotEndState() const
{
	const FSMStateMachine* Machine = Node<FSMStateMachine>();
	// The node holds this flag under another name, bOnlyReuseIfNotEndState; the instance's own
	// member answers only while there is no node.
	return Machine ? Machine->bOnlyReuseIfNotEndState : bReuseIfNotEndState;
}

void USMStateMachineInstance::SetReuseCurrentState(bool bValue)
{
	// The instance keeps the value even if there is no node to receive it, because SetReuseFlags
	// returns early in that case.
	bReuseCurrentState = bValue;
	SetReuseFlags(true, bValue);
}

void USMStateMachineInstance::SetReuseIfNotEndState(bool bValue)
{
	bReuseIfNotEndState = bValue;
	SetReuseFlags(false, bValue);
}

// Writes one flag on the node, chosen by bReuseCurrent: true selects bReuseCurrentState, false
// selects bOnlyReuseIfNotEndState.
void USMStateMachineInstance::SetReuseFlags(bool bReuseCurrent, bool bValue)
{
	FSMStateMachine* Machine = Node<FSMStateMachine>();
	if (!Machine)
		return;
	// The node keeps both flags, reference or not, so the getters read what was set and the other setter
	// keeps it; a reference also pushes both into its innermost referenced root.
	(bReuseCurrent ? Machine->bReuseCurrentState : Machine->bOnlyReuseIfNotEndState) = bValue;
	if (!Machine->ReferencedStateMachine)
		return;
	FSMStateMachine* Innermost = Machine->GetEffectiveRoot();
	// Both flags overwrite the referenced root, not just the one being set. If the node holds
	// false for bOnlyReuseIfNotEndState, calling SetReuseCurrentState(true) leaves the root with
	// true and false, even where the root's second flag was true before.
	Innermost->bReuseCurrentState = Machine->bReuseCurrentState;
	Innermost->bOnlyReuseIfNotEndState = Machine->bOnlyReuseIfNotEndState;
}

// The machine whose states are listed and searched below. Going through the effective root means
// that a node which references another machine reports the states of that machine, not its own.
FSMStateMachine* USMStateMachineInstance::GetContentMachine() const
{
	FSMStateMachine* Machine = Node<FSMStateMachine>();
	return Machine ? Machine->GetEffectiveRoot() : nullptr;
}

USMInstance* USMStateMachineInstance::GetStateMachineReference() const
{
	const FSMStateMachine* Machine = Node<FSMStateMachine>();
	return Machine ? Machine->ReferencedStateMachine : nullptr;
}

bool USMStateMachineInstance::IsStateMachineInEndState() const
{
	const FSMStateMachine* Machine = Node<FSMStateMachine>();
	// Both the recorded flag and the live check must hold. The flag is tested first, so a machine
	// that has not reached an end state skips the check.
	return Machine && Machine->bEndStateReached && Machine->IsStateMachineInEndState();
}

namespace
{
// Replaces the content of Out with the instances of the given states, creating those that do not
// exist yet and leaving out states that yield none.
void CollectStates(std::span<FSMState_Base* const> From, TArray<USMStateInstance_Base*>& Out)
{
	Out.Reset();
	for (FSMState_Base* State : From)
		if (USMStateInstance_Base* Instance = InstanceOf<USMStateInstance_Base>(State))
			Out.Add(Instance);
}
} // namespace

void USMStateMachineInstance::GetActiveStates(TArray<USMStateInstance_Base*>& ActiveStates) const
{
	const FSMStateMachine* Machine = GetContentMachine();
	if (!Machine)
	{
		ActiveStates.Reset();
		return;
	}
	CollectStates(Machine->GetActiveOrInitialStates(), ActiveStates);
}

void USMStateMachineInstance::GetAllStateInstances(TArray<USMStateInstance_Base*>& StateInstances) const
{
	const FSMStateMachine* Machine = GetContentMachine();
	// The conditional produces a temporary array, which lives until the whole statement ends, so
	// the span taken by CollectStates stays valid during the call. Without a machine the array is
	// empty and the output is simply cleared.
	CollectStates(Machine ? Machine->States : TArray<FSMState_Base*>(), StateInstances);
}

void USMStateMachineInstance::GetEntryStates(TArray<USMStateInstance_Base*>& EntryStates) const
{
	const FSMStateMachine* Machine = GetContentMachine();
	CollectStates(Machine ? Machine->EntryStates : TArray<FSMState_Base*>(), EntryStates);
}

USMStateInstance_Base* USMStateMachineInstance::GetContainedStateByName(const FString& StateName) const
{
	const FSMStateMachine* Machine = GetContentMachine();
	// The name is lowered before the lookup, so the search ignores case as long as the keys of
	// StatesByName are stored in lower case. Code that fills the map has to keep to that.
	FSMState_Base* const* Found = Machine ? Machine->StatesByName.Find(StateName.ToLower()) : nullptr;
	return Found ? InstanceOf<USMStateInstance_Base>(*Found) : nullptr;
}

// ---- transitions ----

int32 USMTransitionInstance::GetPriorityOrder() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T ? T->Priority : PriorityOrder;
}

void USMTransitionInstance::SetPriorityOrder(int32 Value)
{
	// Stored on the instance first, so the value survives for GetPriorityOrder when no node is
	// present.
	PriorityOrder = Value;
	if (FSMTransition* T = Node<FSMTransition>())
		T->Priority = Value;
}

// These setters bring instance and node to the same value, but a direct write to the node is not
// copied back to the instance. The getters prefer the node, so they show such a write while the
// instance's member stays behind.
SM_MIRRORED_FLAG(USMTransitionInstance, FSMTransition, RunParallel, bRunParallel, bRunParallel)
SM_MIRRORED_FLAG(USMTransitionInstance, FSMTransition, EvalIfNextStateActive, bEvalIfNextStateActive,
                 bEvalIfNextStateActive)
SM_MIRRORED_FLAG(USMTransitionInstance, FSMTransition, CanEvaluate, bCanEvaluate, bCanEvaluate)
SM_MIRRORED_FLAG(USMTransitionInstance, FSMTransition, CanEvaluateFromEvent, bCanEvaluateFromEvent,
                 bCanEvaluateFromEvent)
SM_MIRRORED_FLAG(USMTransitionInstance, FSMTransition, CanEvalWithStartState, bCanEvalWithStartState,
                 bCanEvalWithStartState)

USMStateInstance_Base* USMTransitionInstance::GetNextStateInstance() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T ? InstanceOf<USMStateInstance_Base>(T->ToState) : nullptr;
}

USMStateInstance_Base* USMTransitionInstance::GetPreviousStateInstance() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T ? InstanceOf<USMStateInstance_Base>(T->FromState) : nullptr;
}

USMStateInstance_Base* USMTransitionInstance::GetSourceStateForActiveTransition() const
{
	const FSMTransition* T = Node<FSMTransition>();
	// Read from a field of its own and not from FromState, so this can differ from
	// GetPreviousStateInstance; the destination below is likewise separate from ToState.
	return T ? InstanceOf<USMStateInstance_Base>(T->ActiveTransitionSourceState) : nullptr;
}

USMStateInstance_Base* USMTransitionInstance::GetDestinationStateForActiveTransition() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T ? InstanceOf<USMStateInstance_Base>(T->ActiveTransitionDestinationState) : nullptr;
}

const FDateTime& USMTransitionInstance::GetServerTimestamp() const
{
	// As with GetStartTime, the returned reference needs a fallback that outlives the call.
	static const FDateTime None;
	const FSMTransition* T = Node<FSMTransition>();
	return T ? T->LastNetworkTimestamp : None;
}

void USMTransitionInstance::GetTransitionInfo(FSMTransitionInfo& Transition) const
{
	Transition = FSMTransitionInfo(Node<FSMTransition>());
}

bool USMTransitionInstance::IsTransitionFromAnyState() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T && T->bFromAnyState;
}

bool USMTransitionInstance::IsTransitionFromLinkState() const
{
	const FSMTransition* T = Node<FSMTransition>();
	return T && T->bFromLinkState;
}

bool USMTransitionInstance::DoesTransitionPass() const
{
	FSMTransition* T = Node<FSMTransition>();
	// Runs the transition's evaluation on each call but does not take the transition, so the
	// states stay as they are as far as this method goes.
	return T && T->EvaluateTransition();
}

void USMTransitionInstance::GetAllTransitionStackInstances(
    TArray<USMTransitionInstance*>& TransitionStackInstances) const
{
	// No class filter is wanted here, so the null class is ignored and every transition entry of
	// the stack is returned.
	CollectStack(GetOwningNode(), TransitionStackInstances, nullptr, false, false);
}

void USMTransitionInstance::GetAllTransitionsInStackOfClass(UClass* TransitionClass,
                                                            TArray<USMTransitionInstance*>& TransitionStackInstances,
                                                            bool bIncludeChildren) const
{
	CollectStack(GetOwningNode(), TransitionStackInstances, TransitionClass, true, bIncludeChildren);
}

USMTransitionInstance* USMTransitionInstance::GetTransitionInStack(int32 Index) const
{
	return StackEntry<USMTransitionInstance>(GetOwningNode(), Index);
}

USMTransitionInstance* USMTransitionInstance::GetTransitionInStackByClass(UClass* TransitionClass,
                                                                          bool bIncludeChildren) const
{
	return FirstInStack<USMTransitionInstance>(GetOwningNode(), TransitionClass, bIncludeChildren);
}

int32 USMTransitionInstance::GetTransitionIndexInStack(USMTransitionInstance* TransitionInstance) const
{
	return StackIndex(GetOwningNode(), TransitionInstance);
}

int32 USMTransitionInstance::GetTransitionStackCount() const
{
	return OwningNode ? OwningNode->StackNodeInstances.Num() : 0;
}

USMTransitionInstance* USMTransitionInstance::GetStackOwnerInstance() const
{
	return InstanceOf<USMTransitionInstance>(OwningNode);
}

// Lets a bound event evaluate this transition even when its evaluation is switched off. The flag
// is forced on for node and instance, the chain starting at this transition is evaluated and taken
// if possible, and both flags are then put back. If the node starts with false and the instance
// with true, both are true during the call and return to false and true.
bool USMTransitionInstance::EvaluateFromManuallyBoundEvent()
{
	FSMTransition* T = Node<FSMTransition>();
	// The node's and the instance's values are kept apart: they may differ before the call.
	const bool bNodeWas = T ? T->bCanEvaluate : bCanEvaluate;
	const bool bInstanceWas = bCanEvaluate;
	// The members are written directly, since SetCanEvaluate would give both sides one value and
	// could not restore two different ones.
	bCanEvaluate = true;
	if (T)
		T->bCanEvaluate = true;
	bool bResult = false;
	// Without a node or a state machine instance nothing is evaluated and the result stays false,
	// yet the restoring steps below still run.
	if (T)
		if (USMInstance* Instance = GetStateMachineInstance(true))
			bResult = Instance->EvaluateAndTakeTransitionChain(this);
	// Restored whatever the result was. A change made to either flag while the chain was being
	// evaluated is overwritten here and does not last.
	bCanEvaluate = bInstanceWas;
	if (T)
		T->bCanEvaluate = bNodeWas;
	return bResult;
}
