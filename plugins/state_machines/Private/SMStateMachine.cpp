// State machines: start, update and end of a machine, the evaluation run, taking chains and the queries.
#include "SMStateMachine.h"

#include "SMConduit.h"
#include "SMInstance.h"
#include "SMPrefetch.h"
#include "SMState.h"
#include "SMStateMachineInstance.h"
#include "SMTransaction.h"
#include "SMTransition.h"

#include <atomic>

// The work list, the start/end snapshot, the states processed and the chain list of one evaluation run.
struct FSMEvaluationScratch
{
	// States still to process, in order. RunWorkList walks it by index and inserts destinations
	// behind the current entry, so it can grow during the walk.
	TArray<FSMState_Base*> Work;
	// Start and end time of a state at the moment it was queued. If they no longer match when its
	// turn comes, something moved the state in between and the entry is skipped.
	TSMStateTable<TPair<FDateTime, FDateTime>> Snapshot;
	// Used as a set: only the presence of a state counts, the stored value is never read.
	TSMStateTable<bool> Processed;
	TArray<FSMTransitionChain> Chains;
};

// The list holds owning raw pointers, so the scratch objects are freed here and nowhere else in
// this code. A run that still holds a reference into one of them must have ended by now.
FSMEvaluationBuffers::~FSMEvaluationBuffers()
{
	for (FSMEvaluationScratch* Scratch : Buffers)
		delete Scratch;
}

// Adds a scratch and hands out the one at Depth, which is the new one only if Depth equalled the
// old count. The list stores pointers, so growing it leaves the scratch objects that outer runs
// hold references to where they are.
FSMEvaluationScratch& FSMEvaluationBuffers::Grow()
{
	Buffers.Add(new FSMEvaluationScratch);
	return *Buffers[Depth++];
}

namespace
{
// Buffers for the runs of a machine without an instance, per thread.
thread_local FSMEvaluationBuffers GLooseBuffers;

// Borrows one scratch for the length of a run and hands it back empty. Runs nest, because an event
// raised by one run can start another; each scope pushes its own level and pops it on exit, so
// scopes must end in reverse order of their creation.
class FScratchScope
{
public:
	explicit FScratchScope(USMInstance* Instance)
	    : Buffers(Instance ? Instance->GetEvaluationBuffers() : GLooseBuffers), Scratch(Buffers.Push())
	{
	}
	// Inlined: it runs on every run, and a run that took nothing has little else to do.
	[[gnu::always_inline]] ~FScratchScope()
	{
		Scratch.Work.Reset();
		if (!Scratch.Snapshot.IsEmpty())
			Scratch.Snapshot.Reset();
		if (!Scratch.Processed.IsEmpty())
			Scratch.Processed.Reset();
		// The chains go back to the buffers instead of being destroyed with the list, and this has
		// to happen before Pop gives up the level.
		if (!Scratch.Chains.IsEmpty())
			Buffers.GiveBackChains(Scratch.Chains);
		Buffers.Pop();
	}
	// A copy would pop the same level a second time.
	FScratchScope(const FScratchScope&) = delete;
	FScratchScope& operator=(const FScratchScope&) = delete;
	FSMEvaluationScratch* operator->() const { return &Scratch; }
	FSMEvaluationBuffers& GetBuffers() const { return Buffers; }

private:
	// Declared before Scratch on purpose: members are initialized in declaration order, and
	// Scratch is obtained by a Push on Buffers.
	FSMEvaluationBuffers& Buffers;
	FSMEvaluationScratch& Scratch;
};
} // namespace

const FSMEvaluationRun FSMEvaluationRun::NoneValue;

FSMStateMachine::FSMStateMachine()
{
	bCanBeEndState = true;
	// Checked in place of a virtual call before a static_cast to FSMStateMachine, for example in
	// UpdateStateDirect and TryFastUpdate, so it must be set on objects of this class only.
	bIsStateMachineNode = true;
}

// ---- node model ----

void FSMStateMachine::Initialize(UObject* Instance)
{
	FSMState_Base::Initialize(Instance);
	if (ReferencedStateMachine)
	{
		// Ties the root of the referenced instance to this node. ReferencingNode is what lets
		// GetOwnerNode, GetNodeInstance and PropagateEndStateReached step from the inner instance
		// out into this machine.
		ReferencedStateMachine->GetRootStateMachine().IsReferencedByInstance = Cast<USMInstance>(Instance);
		ReferencedStateMachine->GetRootStateMachine().ReferencingNode = this;
	}
	for (FSMState_Base* State : States)
		State->Initialize(Instance);
	for (FSMTransition* Transition : Transitions)
		Transition->Initialize(Instance);
}

void FSMStateMachine::LinkFunctionHandlers()
{
	LinkStateFunctionHandlers();
}

void FSMStateMachine::InitializeFunctionHandlers()
{
	InitializeStateFunctionHandlers();
	for (FSMState_Base* State : States)
		State->InitializeFunctionHandlers();
	for (FSMTransition* Transition : Transitions)
		Transition->InitializeFunctionHandlers();
	// Caches per state whether its outgoing transitions all have a plain target; a state without
	// transitions counts as plain. TryFastUpdate relies on this flag, so it has to be computed
	// again if a state's transitions change after this call.
	for (FSMState_Base* State : States)
	{
		State->bPlainTargets = true;
		for (const FSMTransition* T : State->OutgoingTransitions)
			State->bPlainTargets = State->bPlainTargets && T->HasPlainTarget();
	}
}

void FSMStateMachine::ResetNodeRuntimeData()
{
	FSMState_Base::ResetNodeRuntimeData();
	GetEffectiveRoot()->ClearTemporaryInitialStates(false);
}

void FSMStateMachine::OnRootStateMachineStarted(USMInstance* Instance)
{
	if (bHasAdditionalLogic)
		FSMState_Base::OnRootStateMachineStarted(Instance);
	// The root of a referenced instance stays silent here. Its GetNodeInstance forwards to the
	// reference node, which raises the event itself, so the same node instance would otherwise
	// hear it twice.
	if (!IsReferencedByInstance && !(Instance && Instance->GetReferenceOwner()))
		if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
			Node->OnRootStateMachineStart();
}

void FSMStateMachine::OnRootStateMachineStopped(USMInstance* Instance)
{
	if (bHasAdditionalLogic)
		FSMState_Base::OnRootStateMachineStopped(Instance);
	if (!IsReferencedByInstance && !(Instance && Instance->GetReferenceOwner()))
		if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
			Node->OnRootStateMachineStop();
}

// One PathCounts is passed by reference through the whole tree: this node, the referenced root,
// the states, then the transitions. A reference chosen through a variable turns the cache off for
// everything below it, while the rest of the tree may still use it.
void FSMStateMachine::CalculatePathGuid(FSMPathCounts& PathCounts, bool bUseCache)
{
	FSMNode_Base::CalculatePathGuid(PathCounts, bUseCache);
	if (ReferencedStateMachine)
		ReferencedStateMachine->GetRootStateMachine().CalculatePathGuid(
		    PathCounts, bUseCache && DynamicStateMachineReferenceVariable.IsNone());
	for (FSMState_Base* State : States)
		State->CalculatePathGuid(PathCounts, bUseCache);
	for (FSMTransition* Transition : Transitions)
		Transition->CalculatePathGuid(PathCounts, bUseCache);
}

// The reference node takes precedence over the stored owner, so a walk up the owners crosses from
// a referenced instance into the machine that refers to it.
FSMNode_Base* FSMStateMachine::GetOwnerNode() const
{
	return ReferencingNode ? ReferencingNode : OwnerNode;
}

void FSMStateMachine::RunConstructionScripts()
{
	FSMNode_Base::RunConstructionScripts();
	for (FSMState_Base* State : States)
		State->RunConstructionScripts();
	for (FSMTransition* Transition : Transitions)
		Transition->RunConstructionScripts();
}

bool FSMStateMachine::IsNodeInstanceClassCompatible(UClass* Class) const
{
	return Class && Class->IsChildOf(USMStateMachineInstance::StaticClass());
}

USMNodeInstance* FSMStateMachine::GetNodeInstance() const
{
	return ReferencingNode ? ReferencingNode->GetNodeInstance() : NodeInstance;
}

USMNodeInstance* FSMStateMachine::GetOrCreateNodeInstance()
{
	return ReferencingNode ? ReferencingNode->GetOrCreateNodeInstance() : FSMNode_Base::GetOrCreateNodeInstance();
}

bool FSMStateMachine::CanCreateNodeInstance() const
{
	// The root of a referenced instance uses the reference node's node instance; its owner is known before
	// IsReferencedByInstance is written.
	if (IsReferencedByInstance)
		return false;
	return !(OwningInstance && OwningInstance->GetReferenceOwner() && this == &OwningInstance->GetRootStateMachine());
}

UClass* FSMStateMachine::GetDefaultNodeInstanceClass() const
{
	return USMStateMachineInstance::StaticClass();
}

void FSMStateMachine::NotifyNodeInitialized()
{
	// Makes a repeated call harmless to the node's events. NotifyNodeShutdown clears the flag,
	// after which the node can be initialized again.
	if (bIsNodeInitialized)
		return;
	InitializeNodeInstanceAndHandlers();
	if (!IsReferencedByInstance)
		if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
			Node->OnStateInitialized();
}

void FSMStateMachine::NotifyNodeShutdown()
{
	// The graph evaluators run first, while the node instance has not yet had its native shutdown;
	// the shutdown event comes last.
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	bIsNodeInitialized = false;
	ShutdownNodeInstanceNative();
	if (!IsReferencedByInstance)
		if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
			Node->OnStateShutdown();
}

void FSMStateMachine::SetServerTimeInState(float Time)
{
	if (ReferencedStateMachine)
	{
		ReferencedStateMachine->GetRootStateMachine().SetServerTimeInState(Time);
		return;
	}
	FSMNode_Base::SetServerTimeInState(Time);
	for (FSMState_Base* State : GetActiveOrInitialStates())
		State->SetServerTimeInState(Time);
}

// Stamps the states that StartState would activate: the temporary initial ones if there are any,
// else the entry states. For a reference the time goes to the inner root only, and this node's own
// StartTime stays as it was.
void FSMStateMachine::SetStartTime(const FDateTime& Time)
{
	if (ReferencedStateMachine)
	{
		ReferencedStateMachine->GetRootStateMachine().SetStartTime(Time);
		return;
	}
	for (FSMState_Base* State : TemporaryInitialStates.IsEmpty() ? EntryStates : TemporaryInitialStates)
		State->SetStartTime(Time);
	StartTime = Time;
}

void FSMStateMachine::SetEndTime(const FDateTime& Time)
{
	if (ReferencedStateMachine)
	{
		ReferencedStateMachine->GetRootStateMachine().SetEndTime(Time);
		return;
	}
	for (FSMState_Base* State : GetActiveOrInitialStates())
		State->SetEndTime(Time);
	EndTime = Time;
}

void FSMStateMachine::ResetTimeInState()
{
	FSMState_Base::ResetTimeInState();
	// The latch belongs to one stay in the state. Left set, a machine that waits for its end state
	// would count as finished as soon as it is entered again.
	bEndStateReached = false;
}

// A machine that waits for its end state cannot count as one itself until PropagateEndStateReached
// has set bEndStateReached; after that the usual rule of the base decides.
bool FSMStateMachine::ComputeIsEndState() const
{
	if (bWaitForEndState && !bEndStateReached)
		return false;
	return FSMState_Base::ComputeIsEndState();
}

void FSMStateMachine::NotifyInstanceStateStarted()
{
	if (!IsReferencedByInstance)
		FSMState_Base::NotifyInstanceStateStarted();
}

// Activates the initial states, raises the begin event and then evaluates, which is what really
// starts the listed states. A reference is handled earlier: with additional logic only its graph
// evaluator runs and the method returns, without it the referenced instance is started directly.
bool FSMStateMachine::StartState()
{
	if (!FSMState_Base::StartState())
		return false;
	if (bHasAdditionalLogic)
	{
		if (bCanExecuteLogic)
		{
			RefreshStatusFlagsIfInitialized();
			ExecuteKindHandlers(&FSMState_FunctionHandlers::BeginStateGraphEvaluator);
		}
		if (ReferencedStateMachine)
			return true;
	}
	else if (ReferencedStateMachine)
	{
		ReferencedStateMachine->Start();
		return true;
	}
	// A copy, not a reference: TemporaryInitialStates is emptied below while Initial is still read
	// for bNoStates.
	const TArray<FSMState_Base*> Initial = TemporaryInitialStates.IsEmpty() ? EntryStates : TemporaryInitialStates;
	// With reuse on, states kept by the last EndState stay the active ones and the initial states
	// are not added. The temporary initial states are then left in place as well.
	if (!bReuseCurrentState || ActiveStates.IsEmpty())
	{
		for (FSMState_Base* State : Initial)
			AddActiveState(State);
		TemporaryInitialStates.Empty();
	}
	// Taken before the begin event and the evaluation, which may activate states. A machine with
	// nothing to start never gets the end-state check that AddActiveState makes, so it is made at
	// the end of this method if the machine is still empty.
	const bool bNoStates = Initial.IsEmpty() && ActiveStates.IsEmpty();
	if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
		Node->OnStateBegin();
	// A state activated while the machine was stopped is running already. Where a transition it takes now travels
	// as a record behind this start, the start's own states start first: a receiver applies the whole start before
	// that record, and every peer raises the same events in the same order.
	bool bEvaluated = false;
	if (NetworkedInterface.GetObject())
	{
		FSMEvaluationRun WaitingFirst;
		bEvaluated = MakeWaitingStatesFirstRun(WaitingFirst);
		if (bEvaluated)
			EvaluateActiveStates(0.f, false, WaitingFirst);
	}
	if (!bEvaluated)
		EvaluateActiveStates(0.f, false, FSMEvaluationRun::None());
	BroadcastPostStateBegin();
	if (bNoStates && ActiveStates.IsEmpty() && !bEndStateReached)
		PropagateEndStateReached();
	return true;
}

bool FSMStateMachine::UpdateState(float DeltaSeconds)
{
	if (!FSMState_Base::UpdateState(DeltaSeconds))
		return false;
	if (bHasAdditionalLogic)
	{
		if (bCanExecuteLogic)
			ExecuteKindHandlers(&FSMState_FunctionHandlers::UpdateStateGraphEvaluator, &DeltaSeconds);
		if (ReferencedStateMachine)
			return true;
	}
	else if (ReferencedStateMachine)
	{
		// Without additional logic the referenced instance is driven from here; none of this
		// node's own states are evaluated.
		ReferencedStateMachine->Internal_Update(DeltaSeconds);
		return true;
	}
	if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance()))
		Node->OnStateUpdate(DeltaSeconds);
	// EvaluateActiveStates' update run, one call less.
	if (ReferencedStateMachine)
		EvaluateActiveStates(DeltaSeconds, false, FSMEvaluationRun::None());
	else if (!TryFastUpdate(DeltaSeconds))
		RunGeneral(DeltaSeconds, false, FSMEvaluationRun::None());
	return true;
}

// Ends the active states and drops them from the list unless they are to be reused, then raises
// the completion event. Each path that gets past the base's EndState shuts down the outgoing
// transitions before it returns.
bool FSMStateMachine::EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn)
{
	if (!FSMState_Base::EndState(DeltaSeconds, TransitionToTakeIn))
		return false;
	if (bHasAdditionalLogic)
	{
		if (bCanExecuteLogic)
			ExecuteKindHandlers(&FSMState_FunctionHandlers::EndStateGraphEvaluator);
		if (ReferencedStateMachine)
		{
			ShutdownOutgoingTransitions();
			return true;
		}
	}
	else if (ReferencedStateMachine)
	{
		FSMStateMachine& Root = ReferencedStateMachine->GetRootStateMachine();
		// The inner root has to know the transition and its server time before Stop, since Stop
		// itself is given neither.
		Root.TransitionToTake = TransitionToTakeIn;
		if (TransitionToTakeIn)
			Root.SetServerTimeInState(TransitionToTakeIn->GetServerTimeInState());
		ReferencedStateMachine->Stop();
		ShutdownOutgoingTransitions();
		return true;
	}
	USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(GetNodeInstance());
	if (Node)
		Node->OnStateEnd();
	// GetActiveStates returns a copy, so removing states from ActiveStates inside the loop does
	// not disturb the walk.
	for (FSMState_Base* State : GetActiveStates())
	{
		State->EndState(DeltaSeconds, nullptr);
		// A kept state has ended but stays listed, so the next StartState resumes with it, and no
		// state change is reported for it. With bOnlyReuseIfNotEndState a machine that finished in
		// an end state drops its states and begins afresh.
		const bool bKeep = bReuseCurrentState && (!IsStateMachineInEndState() || !bOnlyReuseIfNotEndState);
		if (bKeep)
			continue;
		// Read before the removal, because an empty machine counts as being in its end state. Only
		// a removal that newly brings about the end is propagated; one from a machine already
		// there is not.
		const bool bWasEnd = IsStateMachineInEndState();
		if (!State->bStayActiveOnStateChange && ActiveStates.Remove(State) > 0 && ActiveStates.IsEmpty() && !bWasEnd)
			PropagateEndStateReached();
		if (OwningInstance)
			OwningInstance->NotifyStateChanged(nullptr, State);
	}
	if (Node)
		Node->OnStateMachineCompleted();
	ShutdownOutgoingTransitions();
	return true;
}

// ---- queries ----

FSMStateMachine* FSMStateMachine::GetEffectiveRoot()
{
	FSMStateMachine* Machine = this;
	for (int32 Guard = 0; Machine->ReferencedStateMachine && Guard < 1024; ++Guard)
		Machine = &Machine->ReferencedStateMachine->GetRootStateMachine();
	return Machine;
}

const FSMStateMachine* FSMStateMachine::GetEffectiveRoot() const
{
	return const_cast<FSMStateMachine*>(this)->GetEffectiveRoot();
}

FSMStateMachine* FSMStateMachine::GetInnermostMachine()
{
	return GetEffectiveRoot();
}

// Appends states, transitions and, if asked, the machine itself, and only then descends, so a
// machine's own nodes come before those of the machines inside it. With bSkipReferenceContents the
// root of a reference is still added, but nothing below it.
void FSMStateMachine::GetAllNodes(TArray<FSMNode_Base*>& Out, bool bIncludeNested, bool bSkipReferenceContents,
                                  bool bIncludeSelf)
{
	for (FSMState_Base* State : States)
		Out.Add(State);
	for (FSMTransition* Transition : Transitions)
		Out.Add(Transition);
	if (bIncludeSelf)
		Out.Add(this);
	if (!bIncludeNested)
		return;
	for (FSMState_Base* State : States)
	{
		if (!State->IsStateMachine())
			continue;
		FSMStateMachine* Machine = static_cast<FSMStateMachine*>(State);
		if (Machine->ReferencedStateMachine)
		{
			FSMStateMachine& Root = Machine->ReferencedStateMachine->GetRootStateMachine();
			Out.Add(&Root);
			if (!bSkipReferenceContents)
				Root.GetAllNodes(Out, bIncludeNested, bSkipReferenceContents, bIncludeSelf);
		}
		else
			Machine->GetAllNodes(Out, bIncludeNested, bSkipReferenceContents, bIncludeSelf);
	}
}

TArray<FSMState_Base*> FSMStateMachine::GetActiveStates() const
{
	const FSMStateMachine* Root = GetEffectiveRoot();
	const std::span<FSMState_Base* const> States = Root->GetActiveOrInitialStates();
	return TArray<FSMState_Base*>(States.data(), int32(States.size()));
}

// Depth first: the states of this level come before those of its nested machines. The loop does
// not ask whether a nested machine is active itself.
void FSMStateMachine::GetAllActiveStates(TArray<FSMState_Base*>& Out) const
{
	const FSMStateMachine* Root = GetEffectiveRoot();
	Out.Append(Root->GetActiveStates());
	for (const FSMStateMachine* Machine : Root->NestedStateMachines)
		Machine->GetAllActiveStates(Out);
}

FSMState_Base* FSMStateMachine::GetFirstTemporaryInitialState() const
{
	const FSMStateMachine* Root = GetEffectiveRoot();
	return Root->TemporaryInitialStates.IsEmpty() ? nullptr : Root->TemporaryInitialStates[0];
}

// Tries the referenced root first, then the own active list, then the temporary initial states.
// With several active states it returns the first in the list; null means none was found.
FSMState_Base* FSMStateMachine::GetSingleActiveState() const
{
	if (ReferencedStateMachine)
		if (FSMState_Base* State = ReferencedStateMachine->GetRootStateMachine().GetSingleActiveState())
			return State;
	if (!ActiveStates.IsEmpty())
		return ActiveStates[0];
	if (ReferencedStateMachine)
		return GetFirstTemporaryInitialState();
	return TemporaryInitialStates.IsEmpty() ? nullptr : TemporaryInitialStates[0];
}

// Asks the list, not the state. A state is listed as soon as a transition leads into it, but its
// own IsActive turns true only once StartPendingState has started it, so the two answers can
// differ during a run.
bool FSMStateMachine::IsStateActive(const FSMState_Base* State) const
{
	return GetEffectiveRoot()->ActiveStates.Contains(const_cast<FSMState_Base*>(State));
}

bool FSMStateMachine::HasTemporaryInitialStates() const
{
	return !GetEffectiveRoot()->TemporaryInitialStates.IsEmpty();
}

void FSMStateMachine::ClearTemporaryInitialStates(bool bRecursive)
{
	FSMStateMachine* Root = GetEffectiveRoot();
	Root->TemporaryInitialStates.Empty();
	if (bRecursive)
		for (FSMState_Base* State : Root->States)
			if (State->IsStateMachine())
				static_cast<FSMStateMachine*>(State)->ClearTemporaryInitialStates(true);
}

// A null state or one of another machine is ignored without notice, and adding the same state
// twice leaves one entry.
void FSMStateMachine::AddEntryState(FSMState_Base* State)
{
	FSMStateMachine* Root = GetEffectiveRoot();
	if (State && Root->States.Contains(State))
		Root->EntryStates.AddUnique(State);
}

void FSMStateMachine::AddTemporaryInitialState(FSMState_Base* State)
{
	FSMStateMachine* Root = GetEffectiveRoot();
	if (State && Root->States.Contains(State))
		Root->TemporaryInitialStates.AddUnique(State);
}

bool FSMStateMachine::HasActiveStates() const
{
	return !GetEffectiveRoot()->ActiveStates.IsEmpty();
}

// Conduits are passed through. For A to conduit to B the first link enters a conduit and is
// skipped, so the result is B. If each link ends in a conduit, the last one is returned; an empty
// chain gives null.
FSMState_Base* FSMStateMachine::GetChainDestinationState(const FSMTransitionChain& Chain)
{
	for (const FSMTransition* T : Chain)
		if (T->ToState && !T->ToState->IsConduit())
			return T->ToState;
	return Chain.IsEmpty() ? nullptr : Chain.Last()->ToState;
}

// ---- evaluation ----

bool FSMStateMachine::ShouldAbortRun() const
{
	return !IsActive() || (OwningInstance && (OwningInstance->IsStopping() || !OwningInstance->HasStarted()));
}

namespace
{
// Relaxed access is enough, as the flag guards no other data: a thread that sees a change late
// just takes the other path for one more update.
std::atomic<bool> GFastEvaluation{true};
} // namespace

void FSMStateMachine::SetFastEvaluationEnabled(bool bEnabled)
{
	GFastEvaluation.store(bEnabled, std::memory_order_relaxed);
}

bool FSMStateMachine::IsFastEvaluationEnabled()
{
	return GFastEvaluation.load(std::memory_order_relaxed);
}

namespace
{
// The update of a state of either final kind called directly: an idle update then never reads the line with the
// state's virtual table pointer.
void UpdateStateDirect(FSMState_Base* S, float DeltaSeconds)
{
	// The static_cast trusts these flags without a check, so each must be set on exactly the class
	// it stands for.
	if (S->bIsPlainStateNode)
		static_cast<FSMState*>(S)->UpdateState(DeltaSeconds);
	else if (S->bIsStateMachineNode)
		static_cast<FSMStateMachine*>(S)->UpdateState(DeltaSeconds);
	else
		S->UpdateState(DeltaSeconds);
}

// Taking Passed out of From reads lines no update asks for ahead: the source's virtual table and times, the
// passed transition's taken line, the destination's lines and the instance's state-change members. Asked for
// together once the transition passed, not found one after another. Plain transitions are set up, shut down and
// entered from their evaluated line alone.
[[gnu::always_inline]] inline void PrefetchTaking(const FSMState_Base* From, const FSMTransition* Passed,
                                                  const USMInstance* Instance)
{
	SMPrefetch(From);
	SMPrefetch(&From->StartTime);
	SMPrefetch(&Passed->Priority);
	if (const FSMState_Base* To = Passed->ToState)
	{
		SMPrefetch(To);
		SMPrefetch(&To->FunctionHandlers);
		SMPrefetch(&To->TimeInState);
		SMPrefetch(&To->StartTime);
	}
	if (Instance)
		Instance->PrefetchForStateChange();
}

// The destination's transitions, which its start sets up: asked for once the destination's own line is on its
// way, ahead of the source's end.
[[gnu::always_inline]] inline void PrefetchEntry(const FSMState_Base* To)
{
	for (const FSMTransition* T : To->OutgoingTransitions)
		SMPrefetch(&T->TimeInState);
}
} // namespace

// Handles the common update: one running state whose transitions are plain and not parallel. False
// means that no condition and no event has run yet, so the caller can still do the general run;
// true means the update is finished, whether or not a transition was taken.
bool FSMStateMachine::TryFastUpdate(float DeltaSeconds)
{
	// Everything the general run would do differently for this state is ruled out before any condition runs:
	// a fall-back after a condition ran would run it twice.
	FSMState_Base* S = ActiveStates.GetSingle();
	if (!S || bWaitingForTransaction || !bCanEvaluateTransitions || !bCanTakeTransitionsLocally ||
	    !IsFastEvaluationEnabled() || ShouldAbortRun())
		return false;
	if (!S->IsActive() || S->IsReentryQueued() || S->bDisableTickTransitionEvaluation || S->bStayActiveOnStateChange ||
	    S->bIsConduitNode)
		return false;
	// Into any conduit, not only one evaluated with transitions.
	if (!S->bPlainTargets)
		return false;
	// A parallel transition lets several exits pass in one update, whereas the loop below stops at
	// the first that passes.
	for (const FSMTransition* T : S->OutgoingTransitions)
		if (T->bRunParallel)
			return false;

	// A nested machine that waits for its end state holds back its exits until it reaches it. The
	// conditions are then not even evaluated and the state is simply updated.
	bool bMayLeave = true;
	if (S->bIsStateMachineNode)
	{
		const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(S);
		bMayLeave = !Machine->bWaitForEndState || Machine->IsStateMachineInEndState();
	}
	FSMTransition* Passed = nullptr;
	// None of the transitions is parallel: with no re-entry queued in the machine, no destination can refuse.
	const bool bNoReentryQueued = S->OwnerNode && S->OwnerNode->QueuedReentries == 0;
	if (bMayLeave)
		for (FSMTransition* T : S->OutgoingTransitions)
			if ((bNoReentryQueued || !T->IsRefusedByDestination()) && T->EvaluateCondition())
			{
				Passed = T;
				break;
			}
	if (!Passed)
		UpdateStateDirect(S, DeltaSeconds);
	else
	{
		if (USMInstance::IsAskingAhead())
			PrefetchTaking(S, Passed, OwningInstance);
		FastTakeAndStart(S, Passed, DeltaSeconds);
	}
	return true;
}

// Does what RunWorkList would do for a lone state with one passing transition: take it, update the
// source if it is still active, start the destination. It asks whether to stop after each step
// that can raise events.
void FSMStateMachine::FastTakeAndStart(FSMState_Base* S, FSMTransition* Passed, float DeltaSeconds)
{
	FSMState_Base* From = Passed->FromState;
	FSMState_Base* To = Passed->ToState;
	// A passing transition into another active state that may not enter it ends the evaluation of S.
	if (To && To != From && To->IsActive() && !Passed->bEvalIfNextStateActive)
		To = nullptr;
	if (To && USMInstance::IsAskingAhead())
		PrefetchEntry(To);
	// Nothing was taken, so S gets its ordinary update, unless an event has stopped the machine.
	if (!To || !TakeTransition(Passed, From, To, nullptr, DeltaSeconds, nullptr))
	{
		if (!ShouldAbortRun())
			S->UpdateState(DeltaSeconds);
		return;
	}
	// Recorded right after the transition and before S is updated, since that update may move the
	// destination. These times play the part of the snapshot in the general run.
	const TPair<FDateTime, FDateTime> Times{To->StartTime, To->EndTime};
	if (ShouldAbortRun())
		return;
	if (S->IsActive())
	{
		S->UpdateState(DeltaSeconds);
		if (ShouldAbortRun())
			return;
	}
	// The destination, as the general run's next entry: started unless something moved it meanwhile; the rest
	// of the run is the general one's when it asks to be evaluated on start (a self-transition never is).
	const bool bMoved = To->StartTime != Times.Key || To->EndTime != Times.Value;
	// The re-entry mark is read now because StartPendingState clears it.
	FStartedEntry Started{To->IsReentryQueued(), false, false};
	const bool bStarts = !bMoved && !(To->IsActive() && !To->IsReentryQueued());
	if (bStarts)
	{
		Started.bJustStarted = StartPendingState(To, Started.bShouldEvaluate);
		if (!Started.bShouldEvaluate || To == S)
			return;
	}
	// Builds the list as the general run would have it at this point: S at index 0, already
	// processed, and To at index 1, where the walk resumes. Marking S keeps it from being
	// evaluated again if the run leads back to it. Started is passed only if To was started above;
	// otherwise RunWorkList compares the times and decides for itself.
	FScratchScope Scratch(OwningInstance);
	Scratch->Work.Add(S);
	Scratch->Work.Add(To);
	Scratch->Snapshot.Add(To, Times);
	Scratch->Processed.Add(S, true);
	RunWorkList(*Scratch.operator->(), Scratch.GetBuffers(), 1, DeltaSeconds, false, FSMEvaluationRun::None(), true,
	            bStarts ? &Started : nullptr);
}

void FSMStateMachine::EvaluateActiveStates(float DeltaSeconds, bool bEvaluateOnly, const FSMEvaluationRun& Run)
{
	if (ReferencedStateMachine)
	{
		ReferencedStateMachine->GetRootStateMachine().EvaluateActiveStates(DeltaSeconds, bEvaluateOnly, Run);
		return;
	}
	// The test is on the address of the run, not its content: an empty run built by a caller does
	// not take the fast path.
	if (!bEvaluateOnly && &Run == &FSMEvaluationRun::None() && TryFastUpdate(DeltaSeconds))
		return;
	RunGeneral(DeltaSeconds, bEvaluateOnly, Run);
}

void FSMStateMachine::RunGeneral(float DeltaSeconds, bool bEvaluateOnly, const FSMEvaluationRun& Run)
{
	FScratchScope Scratch(OwningInstance);
	// A Blueprint event may stop the machine mid-run; the run then ends instead of starting states in it.
	const bool bCanAbort = !ShouldAbortRun();

	TArray<FSMState_Base*>& Work = Scratch->Work;
	TSMStateTable<TPair<FDateTime, FDateTime>>& Snapshot = Scratch->Snapshot;
	const FSMStateMachine* Root = GetEffectiveRoot();
	// The span may look straight into the active list, which changes as transitions are taken. It
	// is therefore copied into Work before anything runs.
	const std::span<FSMState_Base* const> Initial = !Run.StatesToEvaluate.IsEmpty()
	                                                    ? std::span<FSMState_Base* const>(Run.StatesToEvaluate)
	                                                    : Root->GetActiveOrInitialStates();
	// Usually one or two states: adding them one by one beats a block copy.
	for (FSMState_Base* State : Initial)
		Work.Add(State);
	// A lone first state is checked before anything runs, and any later visit of it is re-recorded when queued:
	// its run-start times would never be read.
	if (Work.Num() > 1)
		for (FSMState_Base* State : Work)
			Snapshot.Add(State, {State->StartTime, State->EndTime});
	RunWorkList(*Scratch.operator->(), Scratch.GetBuffers(), 0, DeltaSeconds, bEvaluateOnly, Run, bCanAbort);
}

// Takes each entry through the same steps: skip it if it was moved, start it if it is pending,
// take its passing chains, else update it. Started carries the outcome of a start made before the
// call and applies to the entry at First only. With bEvaluateOnly no state is updated; nested
// machines are evaluated instead.
void FSMStateMachine::RunWorkList(FSMEvaluationScratch& Scratch, FSMEvaluationBuffers& Buffers, int32 First,
                                  float DeltaSeconds, bool bEvaluateOnly, const FSMEvaluationRun& Run, bool bCanAbort,
                                  const FStartedEntry* Started)
{
	TArray<FSMState_Base*>& Work = Scratch.Work;
	TSMStateTable<TPair<FDateTime, FDateTime>>& Snapshot = Scratch.Snapshot;
	TSMStateTable<bool>& Processed = Scratch.Processed;
	TArray<FSMTransitionChain>& Chains = Scratch.Chains;
	const bool bAnyStarted = !Run.StartedStates.IsEmpty();
	// Some event may have run since the run last asked whether to stop; until then the answer cannot change.
	bool bUnchecked = false;

	// The work list is consumed from the front: Next is the first state still to process.
	for (int32 Next = First; Next < Work.Num(); ++Next)
	{
		FSMState_Base* S = Work[Next];
		const bool bResumed = Started && Next == First;
		if (!bResumed && !Snapshot.IsEmpty())
			if (const auto* Snap = Snapshot.Find(S); Snap && (S->StartTime != Snap->Key || S->EndTime != Snap->Value))
				continue;
		// Has to be read before StartPendingState, which clears the mark.
		const bool bRequeued = bResumed ? Started->bRequeued : S->IsReentryQueued();
		// These defaults apply to a state in Run.StartedStates: it is evaluated like one started
		// in this run and gets no update.
		bool bJustStarted = true;
		bool bShouldEvaluate = true;
		if (bResumed)
		{
			bJustStarted = Started->bJustStarted;
			bShouldEvaluate = Started->bShouldEvaluate;
			bUnchecked = bJustStarted;
		}
		else if (!bAnyStarted || !Run.StartedStates.Contains(S))
		{
			// An active state that is not queued again is the usual case: nothing to start.
			bJustStarted = !(S->IsActive() && !S->IsReentryQueued()) && StartPendingState(S, bShouldEvaluate);
			// A state that was not started ran no event.
			bUnchecked = bUnchecked || bJustStarted;
		}
		if (bUnchecked && bCanAbort && ShouldAbortRun())
			break;
		bUnchecked = false;
		// The restart has changed the times of S. If S stands in the list once more, its snapshot
		// is renewed, or that later entry would be taken for a moved state and dropped.
		if (bJustStarted && bRequeued)
			for (int32 I = Next + 1; I < Work.Num(); ++I)
				if (Work[I] == S)
				{
					Snapshot.Add(S, {S->StartTime, S->EndTime});
					break;
				}
		if (!bShouldEvaluate || (!Processed.IsEmpty() && Processed.Find(S)))
			continue;

		// A run that only evaluates ignores the state's setting for evaluation on tick. While an
		// answer to a requested transition is pending, no state is evaluated.
		if (!bWaitingForTransaction && bCanEvaluateTransitions && (bEvaluateOnly || S->CanEvaluateTransitionsOnTick()))
		{
			bool bMayLeave = true;
			if (S->IsStateMachine())
			{
				const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(S);
				bMayLeave = !Machine->bWaitForEndState || Machine->IsStateMachineInEndState();
			}
			// The list still holds the chains of the state before; they go back to the pool before
			// new ones are collected.
			if (!Chains.IsEmpty())
				Buffers.GiveBackChains(Chains);
			bUnchecked = bUnchecked || bMayLeave;
			if (bMayLeave && S->CollectPassingTransitionChains(Chains))
			{
				int32 Inserted = 0;
				bool bTaken = false;
				bool bAborted = false;
				// Runs started by the events of a chain use deeper buffers, so this list stays put.
				for (const FSMTransitionChain& Chain : Chains)
				{
					if (Chain.IsEmpty())
						continue;
					// Marked before the chain is taken, and unmarked only if this chain set the
					// mark and failed. With two parallel chains where the first is taken and the
					// second refused, bNew is false for the second and the mark stays.
					const bool bNew = Processed.Add(S, true);
					FSMState_Base* Destination = nullptr;
					if (TryTakeChain(Chain, DeltaSeconds, bJustStarted, Destination))
					{
						bTaken = true;
						// Destinations go right behind the current entry in the order taken. With
						// S at index 0 and chains into A and B, A lands at 1 and B at 2, ahead of
						// the states that were waiting there.
						Work.Insert(Destination, Next + 1 + Inserted++);
						Snapshot.Add(Destination, {Destination->StartTime, Destination->EndTime});
					}
					else if (bNew)
						Processed.Remove(S);
					if (bCanAbort && ShouldAbortRun())
					{
						bAborted = true;
						break;
					}
					bUnchecked = false;
				}
				if (bAborted)
					break;
				// S has been left, so it gets no update. If it stayed active it falls through and
				// is updated like a state that took nothing.
				if (bTaken && !S->IsActive())
					continue;
			}
		}

		// A state started in this run gets its first update in a later one.
		if (!bJustStarted)
		{
			if (!bEvaluateOnly)
			{
				// Only a state queued again later in this run can meet its mark.
				if (Next + 1 < Work.Num())
					Processed.Add(S, true);
				S->UpdateState(DeltaSeconds);
				if (bCanAbort && ShouldAbortRun())
					break;
				bUnchecked = false;
			}
			else if (S->IsStateMachine())
			{
				static_cast<FSMStateMachine*>(S)->EvaluateActiveStates(DeltaSeconds, true, FSMEvaluationRun::None());
				bUnchecked = true;
			}
		}
	}
}

// Starts a state that is listed but not running, or queued for re-entry. Returns whether
// StartState was called; bOutShouldEvaluate tells separately whether its transitions may be looked
// at in this run. A state that is simply running gives false and true.
bool FSMStateMachine::StartPendingState(FSMState_Base* State, bool& bOutShouldEvaluate)
{
	bOutShouldEvaluate = true;
	if (State->IsActive() && !State->IsReentryQueued())
		return false;
	// A later link of the same run may have taken a queued state out of the active set again (a parallel
	// self-transition beside another parallel exit); starting it would leave an active state nobody lists.
	if (!ActiveStates.Contains(State))
	{
		bOutShouldEvaluate = false;
		return false;
	}
	// An event raised while the state is ending can lead back here. The state is left alone, with
	// its re-entry mark in place, and is not evaluated.
	if (State->bEndingInProgress)
	{
		bOutShouldEvaluate = false;
		return false;
	}
	bool bStarted = false;
	// A running state queued again is restarted only if it allows parallel re-entry. Otherwise
	// just the mark is cleared, and no start is reported.
	if (!(State->IsActive() && State->IsReentryQueued() && !State->bAllowParallelReentry))
	{
		State->StartState();
		bStarted = true;
	}
	State->SetReentryQueued(false);
	// The list is asked again because the state's own start may have taken it out.
	bOutShouldEvaluate = State->bEvalTransitionsOnStart && ActiveStates.Contains(State);
	return bStarted;
}

// Returns true only if a waiting state stands behind a running one. Active states [R running, W
// waiting] give the order W, R; for [W, R] the order is right already, so the result is false and
// OutRun stays untouched. Within each group the list order is kept.
bool FSMStateMachine::MakeWaitingStatesFirstRun(FSMEvaluationRun& OutRun) const
{
	const TSMInlineList<FSMState_Base*, 2>& Active = GetEffectiveRoot()->ActiveStates;
	bool bRunningSeen = false;
	bool bWaitingBehind = false;
	for (const FSMState_Base* State : Active)
	{
		bWaitingBehind = bWaitingBehind || (bRunningSeen && !State->IsActive());
		bRunningSeen = bRunningSeen || State->IsActive();
	}
	if (!bWaitingBehind)
		return false;
	OutRun.StatesToEvaluate.Reset();
	for (FSMState_Base* State : Active)
		if (!State->IsActive())
			OutRun.StatesToEvaluate.Add(State);
	for (FSMState_Base* State : Active)
		if (State->IsActive())
			OutRun.StatesToEvaluate.Add(State);
	return true;
}

bool FSMStateMachine::TryTakeChain(const FSMTransitionChain& Chain, float DeltaSeconds, bool bSourceJustStarted,
                                   FSMState_Base*& OutDestination)
{
	OutDestination = nullptr;
	if (Chain.IsEmpty())
		return false;
	// One link that may not be taken together with the start of its source blocks the whole chain.
	if (bSourceJustStarted)
		for (const FSMTransition* T : Chain)
			if (!T->bCanEvalWithStartState)
				return false;
	FSMState_Base* From = Chain[0]->FromState;
	FSMState_Base* To = GetChainDestinationState(Chain);
	// For a destination that is already active it is the other way round: a single link that
	// allows entering it is enough. A chain back to its own source is exempt.
	if (To != From && To && To->IsActive())
	{
		bool bAny = false;
		for (const FSMTransition* T : Chain)
			bAny = bAny || T->bEvalIfNextStateActive;
		if (!bAny)
			return false;
	}
	bool bTaken = false;
	// The call stands left of the || so that each link is taken even after an earlier one
	// succeeded; swapped, the chain would stop at its first success.
	for (FSMTransition* T : Chain)
		bTaken = TakeTransition(T, From, To, nullptr, DeltaSeconds, nullptr) || bTaken;
	if (bTaken)
		OutDestination = To;
	return bTaken;
}

bool FSMStateMachine::TakeTransitionChain(const FSMTransitionChain& Chain)
{
	// Only a real chain of this machine: every link here, each leaving the state the previous one entered.
	FSMStateMachine* M = GetInnermostMachine();
	if (Chain.IsEmpty())
		return false;
	for (int32 I = 0; I < Chain.Num(); ++I)
	{
		const FSMTransition* T = Chain[I];
		if (!T || T->OwnerNode != M || !T->FromState || !T->ToState || (I > 0 && T->FromState != Chain[I - 1]->ToState))
			return false;
	}
	FSMState_Base* To = nullptr;
	// The source counts as not just started, so bCanEvalWithStartState does not hold back a chain
	// taken by hand.
	if (!TryTakeChain(Chain, 0.f, false, To))
		return false;
	if (!M->bCanTakeTransitionsLocally)
		return true;
	// Runs the destination at once in evaluate-only mode: it is started and its own transitions
	// may fire, but nothing is updated for the elapsed time.
	FSMEvaluationRun Run;
	Run.StatesToEvaluate.Add(To);
	M->EvaluateActiveStates(0.f, true, Run);
	return true;
}

// Takes one link. Given a Transaction it applies that record even if this machine may not take
// transitions locally; without one it sends a record over the network interface, if there is one,
// and applies the link only if allowed. From and To are the ends of the chain, which differ from
// the ends of T when conduits lie between.
bool FSMStateMachine::TakeTransition(FSMTransition* T, FSMState_Base* From, FSMState_Base* To,
                                     const FSMTransitionTransaction* Transaction, float DeltaSeconds,
                                     const FDateTime* Timestamp)
{
	FSMStateMachine* M = GetInnermostMachine();
	const bool bApply = M->bCanTakeTransitionsLocally || Transaction;
	M->bWaitingForTransaction = false;
	if (Transaction)
	{
		if (!Transaction->bAppliedByAuthority)
			T->SetServerTimeInState(Transaction->ActiveTime);
		T->LastNetworkTimestamp = Transaction->Timestamp;
	}
	else
	{
		if (M->NetworkedInterface.GetObject())
		{
			FSMTransitionTransaction Record;
			Record.BaseGuid = T->PathGuid;
			// The ends of the chain are added only if T's own differ from them, source first and
			// destination second; a missing state is sent as an empty guid to keep the two
			// positions.
			if (From != T->FromState || To != T->ToState)
			{
				Record.AdditionalGuids.Add(From ? From->PathGuid : FGuid());
				Record.AdditionalGuids.Add(To ? To->PathGuid : FGuid());
			}
			Record.Timestamp = Timestamp ? *Timestamp : FDateTime::UtcNow();
			// Time spent in the source including this update: 2 seconds in the state and a delta
			// of 0.5 give 2.5. A machine that may not take the transition itself sends -1 instead.
			Record.ActiveTime = M->bCanTakeTransitionsLocally ? DeltaSeconds + (From ? From->TimeInState : 0.f) : -1.f;
			T->LastNetworkTimestamp = Record.Timestamp;
			T->SetServerTimeInState(-1.f);
			// Set before the request goes out. An answer that arrives within the call enters
			// TakeTransition with a Transaction and clears the flag; setting it afterwards would
			// leave the machine waiting for good.
			if (!bApply)
				M->bWaitingForTransaction = true;
			if (ISMStateMachineNetworkedInterface* Net = M->NetworkedInterface.GetInterface())
				Net->RequestTakeTransitions(Record);
		}
		if (!bApply)
			return false;
	}
	// The link's own ends are ended and entered here, not those of the chain, so conduits in
	// between are passed through one by one. The order is fixed: the source ends, the transition
	// is entered and reported, then the destination is listed.
	FSMState_Base* Src = T->FromState;
	FSMState_Base* Dst = T->ToState;
	if (Src && Src->IsActive() && !Src->bStayActiveOnStateChange)
		Src->EndState(DeltaSeconds, T);
	// Usually the pair of the transition's last take: written only when it changes, so the line stays clean.
	if (T->ActiveTransitionSourceState != From)
		T->ActiveTransitionSourceState = From;
	if (T->ActiveTransitionDestinationState != To)
		T->ActiveTransitionDestinationState = To;
	T->EnterTransition();
	if (Dst)
		Dst->PreviousActiveTransition = T;
	if (M->OwningInstance)
		M->OwningInstance->NotifyTransitionTaken(T);
	// This only lists the destination. Its StartState is called by StartPendingState when the run
	// gets to it.
	M->StartDestinationState(Dst, Src, From);
	// Asked after the events above, which may have removed the destination again; the caller then
	// does not queue it.
	return Dst && M->ActiveStates.Contains(Dst);
}

void FSMStateMachine::StartDestinationState(FSMState_Base* Destination, FSMState_Base* Source,
                                            FSMState_Base* ChainSource)
{
	const bool bWaits =
	    Destination && Destination->bIsStateMachineNode && static_cast<FSMStateMachine*>(Destination)->bWaitForEndState;
	// Read only when this change may empty the machine without a destination that propagates anyway.
	const bool bLeaves = Source && !Source->bStayActiveOnStateChange;
	const bool bWasEnd = bLeaves && (!Destination || bWaits) && IsStateMachineInEndState();
	bool bEmptied = false;
	if (bLeaves)
	{
		// Usually the lone active state leaves.
		if (ActiveStates.GetSingle() == Source)
		{
			ActiveStates.Reset();
			bEmptied = true;
		}
		else
			bEmptied = ActiveStates.Remove(Source) > 0 && ActiveStates.IsEmpty();
	}
	if (Destination)
	{
		// In a chain the previous state is the one the chain left, not the conduit before this
		// link: for A to conduit to B, B gets A.
		Destination->PreviousActiveState = ChainSource ? ChainSource : Source;
		// A state is listed once. Entering it while it is listed queues a re-entry instead of
		// adding a second entry.
		if (ActiveStates.Contains(Destination))
			Destination->SetReentryQueued(true);
		else
			ActiveStates.Add(Destination);
		// PropagateEndStateReached checks the end state itself, so calling it for a destination
		// that is none has no effect.
		if (!bWaits || (bEmptied && !bWasEnd))
			PropagateEndStateReached();
	}
	else if (bEmptied && !bWasEnd)
		PropagateEndStateReached();
	if (OwningInstance)
		OwningInstance->NotifyStateChanged(Destination, Source);
}

// The counterpart of StartDestinationState for a state entered without a transition: there is no
// previous state and none leaves. The state is listed, not started; the next run starts it.
void FSMStateMachine::AddActiveState(FSMState_Base* State)
{
	if (!State)
		return;
	State->PreviousActiveState = nullptr;
	if (ActiveStates.Contains(State))
		State->SetReentryQueued(true);
	else
		ActiveStates.Add(State);
	const bool bWaits = State->IsStateMachine() && static_cast<FSMStateMachine*>(State)->bWaitForEndState;
	if (!bWaits)
		PropagateEndStateReached();
	if (OwningInstance)
		OwningInstance->NotifyStateChanged(State, nullptr);
}

void FSMStateMachine::RemoveActiveState(FSMState_Base* State)
{
	if (!State || !IsStateActive(State))
		return;
	State->EndState(0.f, nullptr);
	// Read after the state has ended but before it is removed, since removing the last state would
	// make the answer true in any case.
	const bool bWasEnd = IsStateMachineInEndState();
	if (ActiveStates.Remove(State) > 0 && ActiveStates.IsEmpty() && !bWasEnd)
		PropagateEndStateReached();
	if (OwningInstance)
		OwningInstance->NotifyStateChanged(nullptr, State);
}

// An empty machine counts as ended, and with several active states a single one in its end state
// is enough.
bool FSMStateMachine::IsStateMachineInEndState() const
{
	const FSMStateMachine* Root = GetEffectiveRoot();
	if (Root->ActiveStates.IsEmpty())
		return true;
	for (const FSMState_Base* State : Root->ActiveStates)
		if (State->IsInEndStateFast())
			return true;
	return false;
}

// Climbs outward from this machine. Each level must be in its end state to be marked and to raise
// its event, and only a level that waits for its end state passes the news on, since reaching it
// can make that level an end state of its owner. The guard bounds the climb.
void FSMStateMachine::PropagateEndStateReached()
{
	FSMStateMachine* M = this;
	for (int32 Guard = 0; M && Guard < 1024; ++Guard)
	{
		// The root of a referenced instance is replaced by the node that refers to it, which
		// carries the latch and the settings that the outer machine reads.
		while (M->ReferencingNode)
			M = M->ReferencingNode;
		if (!M->IsStateMachineInEndState())
			return;
		// Set before the event, so that a query made from inside it already sees the end as
		// reached.
		M->bEndStateReached = true;
		if (USMStateMachineInstance* Node = Cast<USMStateMachineInstance>(M->GetNodeInstance()))
			Node->OnEndStateReached();
		if (!M->bWaitForEndState)
			return;
		M = static_cast<FSMStateMachine*>(M->GetOwnerNode());
	}
}
