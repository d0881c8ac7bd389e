// States, conduits and transitions: start, update, end, conditions and chains.
#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachine.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "SMUpdateClock.h"

#include <algorithm>

namespace
{
// Chain storage from the instance's run buffers, so a busy machine allocates nothing once warmed up.
FSMTransitionChain TakeChain(USMInstance* Instance)
{
	// With no instance the caller gets an empty chain of its own, so there is still something to
	// fill.
	return Instance ? Instance->GetEvaluationBuffers().TakeChain() : FSMTransitionChain();
}

void GiveBackChain(USMInstance* Instance, FSMTransitionChain&& Chain)
{
	// Without an instance nothing is moved out, and the caller's chain simply frees its storage
	// when it goes out of scope.
	if (Instance)
		Instance->GetEvaluationBuffers().GiveBackChain(std::move(Chain));
}
} // namespace

// ---- FSMState_Base ----

void FSMState_Base::SortTransitions()
{
	// Stable, so equal priorities keep their authored order on every peer.
	auto ByPriority = [](const FSMTransition* A, const FSMTransition* B) { return A->Priority < B->Priority; };
	// Evaluation walks this list front to back, so the lowest number is asked first: priorities 2,
	// 0, 1 are tried as 0, 1, 2.
	std::stable_sort(OutgoingTransitions.begin(), OutgoingTransitions.end(), ByPriority);
	std::stable_sort(IncomingTransitions.begin(), IncomingTransitions.end(), ByPriority);
}

void FSMState_Base::Initialize(UObject* Instance)
{
	FSMNode_Base::Initialize(Instance);
	ResetTimeInState();
	SortTransitions();
}

void FSMState_Base::ResetNodeRuntimeData()
{
	FSMNode_Base::ResetNodeRuntimeData();
	// Clearing this flag costs only speed: LeadsIntoEvalConduit then looks at the targets instead
	// of taking its shortcut.
	bPlainTargets = false;
	ResetTimeInState();
}

void FSMState_Base::RefreshStatusFlags()
{
	// Both calls named: a virtual one would read the node's first line, which an update otherwise never needs.
	bIsInEndState = bIsStateMachineNode
	                    ? static_cast<const FSMStateMachine*>(this)->FSMStateMachine::ComputeIsEndState()
	                    : FSMState_Base::ComputeIsEndState();
	bHasUpdated = HasUpdated();
}

void FSMState_Base::ChangeReentryQueued(bool bQueued)
{
	// The owner's counter moves on every call, even when the flag already has that value, so call
	// this only on a real change. Two calls with true and one with false would leave the flag down
	// but the counter one too high.
	bReentryQueued = bQueued;
	if (OwnerNode)
		OwnerNode->QueuedReentries += bQueued ? 1 : -1;
}

void FSMState_Base::ResetTimeInState()
{
	bIsInEndState = false;
	bHasUpdated = false;
	TimeInState = 0.f;
	// EndState later replaces the -1 with the server time carried by the transition taken, if
	// there is one.
	SetServerTimeInState(-1.f);
}

void FSMState_Base::RootStartStop(USMInstance* Instance, bool bStarted)
{
	// A start or stop reported for an instance other than the owner is ignored.
	if (!bCanExecuteLogic || Instance != OwningInstance)
		return;
	// The flags come first so that the graph properties and handlers below read current values.
	RefreshStatusFlags();
	AutoEvaluateGraphPropertiesIfAny(bStarted ? 4 : 5);
	ExecuteHandlers(bStarted ? &FSMNode_FunctionHandlers::OnRootStateMachineStartedGraphEvaluator
	                         : &FSMNode_FunctionHandlers::OnRootStateMachineStoppedGraphEvaluator);
}

void FSMState_Base::OnRootStateMachineStarted(USMInstance* Instance)
{
	RootStartStop(Instance, true);
}

void FSMState_Base::OnRootStateMachineStopped(USMInstance* Instance)
{
	RootStartStop(Instance, false);
}

bool FSMState_Base::ComputeIsEndState() const
{
	// An end state must be allowed to be one and have no way out. An empty transition list falls
	// through to true, while a single transition that is not bAlwaysFalse gives false. No
	// condition is evaluated here.
	if (!bCanBeEndState)
		return false;
	for (const FSMTransition* T : OutgoingTransitions)
		if (!T->bAlwaysFalse)
			return false;
	return true;
}

void FSMState_Base::NotifyInstanceStateStarted()
{
	if (OwningInstance)
		OwningInstance->NotifyStateStarted(this);
}

void FSMState_Base::BroadcastStateBegin()
{
	if (USMStateInstance_Base* State = Cast<USMStateInstance_Base>(NodeInstance))
		State->OnStateBeginEvent.Broadcast(State);
}

void FSMState_Base::BroadcastPostStateBegin()
{
	if (USMStateInstance_Base* State = Cast<USMStateInstance_Base>(NodeInstance))
		State->OnPostStateBeginEvent.Broadcast(State);
}

void FSMState_Base::CollectTransitionsToInitialize(TArray<FSMTransition*>& Out) const
{
	for (FSMTransition* T : OutgoingTransitions)
	{
		// Out doubles as the visited set. Conduits that lead back to each other would otherwise
		// recurse without end, and a transition reached by two routes would be listed twice.
		if (Out.Contains(T))
			continue;
		Out.Add(T);
		// The walk goes on through conduits that are evaluated with their transitions. With A->C
		// and C->B, where C is such a conduit, starting from A collects both A->C and C->B.
		if (FSMConduit* Conduit = T->GetEvalWithTransitionsConduit())
			Conduit->CollectTransitionsToInitialize(Out);
	}
}

bool FSMState_Base::LeadsIntoEvalConduit() const
{
	// bPlainTargets set means no target is such a conduit, so the loop can be skipped. It must be
	// cleared whenever the targets may change.
	if (bPlainTargets)
		return false;
	for (const FSMTransition* T : OutgoingTransitions)
		if (T->GetEvalWithTransitionsConduit())
			return true;
	return false;
}

void FSMState_Base::ShutdownOutgoingTransitions()
{
	// Without a conduit evaluated with transitions the set is the outgoing list itself (each transition once).
	if (!LeadsIntoEvalConduit())
		for (FSMTransition* T : OutgoingTransitions)
			T->NotifyNodeShutdown();
	else
	{
		TArray<FSMTransition*> Transitions;
		CollectTransitionsToInitialize(Transitions);
		for (FSMTransition* T : Transitions)
			T->NotifyNodeShutdown();
	}
	// The state's own shutdown comes after that of its transitions, the reverse of the order in
	// StartState.
	NotifyNodeShutdown();
}

bool FSMState_Base::StartState()
{
	// Cleared before the activity check, so a refused start also forgets the transition recorded
	// by the last EndState.
	TransitionToTake = nullptr;
	// An active state may start again only when a re-entry is queued and parallel re-entry is
	// allowed; otherwise the running activation keeps its times and variables.
	if (IsActive() && !(IsReentryQueued() && bAllowParallelReentry))
		return false;
	SetStartTime(FSMUpdateClock::Now());
	ResetTimeInState();
	// Nothing to reset without node or stack instances (no node kind overrides the reset).
	if (NodeInstance || !StackNodeInstances.IsEmpty())
		ResetNodeInstanceVariables();
	// Properties are evaluated after the reset above, which would otherwise overwrite their
	// results, and before the begin event, so listeners see the evaluated values.
	AutoEvaluateGraphPropertiesIfAny(1);
	// Listeners of the begin event and of the instance notification already find the state active.
	SetIsActive(true);
	BroadcastStateBegin();
	NotifyInstanceStateStarted();
	NotifyNodeInitialized();
	// The same set is initialised here as ShutdownOutgoingTransitions shuts down. Keep the two
	// selections in step, or a transition is left initialised after its state has ended.
	if (!LeadsIntoEvalConduit())
		for (FSMTransition* T : OutgoingTransitions)
			T->NotifyNodeInitialized();
	else
	{
		TArray<FSMTransition*> Transitions;
		CollectTransitionsToInitialize(Transitions);
		for (FSMTransition* T : Transitions)
			T->NotifyNodeInitialized();
	}
	return true;
}

bool FSMState_Base::UpdateState(float DeltaSeconds)
{
	if (!IsActive())
		return false;
	// Time is added before the flags, properties and event, so on the first update with a delta of
	// 0.1 they already see 0.1 rather than 0.
	TimeInState += DeltaSeconds;
	RefreshStatusFlags();
	AutoEvaluateGraphPropertiesIfAny(2);
	if (USMStateInstance_Base* State = Cast<USMStateInstance_Base>(NodeInstance))
		State->OnStateUpdateEvent.Broadcast(State, DeltaSeconds);
	bHasUpdated = true;
	return true;
}

bool FSMState_Base::EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn)
{
	if (!IsActive())
		return false;
	SetEndTime(FSMUpdateClock::Now());
	TransitionToTake = TransitionToTakeIn;
	// Without a transition, as when the state is ended from outside, the server time stays as it
	// was.
	if (TransitionToTakeIn)
		SetServerTimeInState(TransitionToTakeIn->GetServerTimeInState());
	// Either branch counts the delta once, because UpdateState adds it itself. A state that must
	// always update but has not done so yet gets that update here, before its end event; otherwise
	// only the time moves on.
	if (bAlwaysUpdate && !HasUpdated())
		UpdateState(DeltaSeconds);
	else
		TimeInState += DeltaSeconds;
	RefreshStatusFlags();
	AutoEvaluateGraphPropertiesIfAny(3);
	if (USMStateInstance_Base* State = Cast<USMStateInstance_Base>(NodeInstance))
		State->OnStateEndEvent.Broadcast(State);
	// Listeners of the end event still find the state active, but FSMState::EndState runs its end
	// handlers after this point, with bEndingInProgress raised.
	SetIsActive(false);
	return true;
}

bool FSMState_Base::CollectPassingTransitionChains(TArray<FSMTransitionChain>& OutChains)
{
	// Transitions are tried in priority order until one that is not parallel passes. If T1 is
	// parallel and passes, T2 fails, T3 is not parallel and passes, then OutChains holds T1 and
	// T3, and T4 is not evaluated.
	for (FSMTransition* T : OutgoingTransitions)
	{
		// Most conditions fail: those need no chain.
		if (!T->EvaluateTransition())
			continue;
		FSMTransitionChain Chain = TakeChain(OwningInstance);
		// A condition that passed can still lead nowhere: if the conduit behind it refuses or has
		// no passing exit, the chain goes back to the buffers and the next transition is tried.
		if (T->CompleteChain(Chain))
		{
			OutChains.Add(std::move(Chain));
			if (!T->bRunParallel)
				break;
		}
		else
			GiveBackChain(OwningInstance, std::move(Chain));
	}
	// The answer looks at the whole array, so callers must pass it in empty; chains left from an
	// earlier call would count as a pass.
	return !OutChains.IsEmpty();
}

bool FSMState_Base::CanEvaluateTransitionsOnTick()
{
	// With tick evaluation switched off, the state is still evaluated when an event has marked one
	// of its transitions as enterable.
	if (!bDisableTickTransitionEvaluation)
		return true;
	for (FSMTransition* T : OutgoingTransitions)
	{
		T->bIsEvaluating = false;
		if (T->bCanEnterTransitionFromEvent)
			return true;
	}
	return false;
}

// ---- FSMState ----

void FSMState_Base::LinkStateFunctionHandlers()
{
	if (FSMExposedNodeFunctions* Record = FindExposedNodeFunctions();
	    Record && !Record->StateFunctionHandlers.IsEmpty())
	{
		// This points into the record's own array, so the array must not be reallocated while the
		// node is linked. Only the first entry is used.
		FunctionHandlers = &Record->StateFunctionHandlers[0];
		FunctionHandlers->ExposedFunctionsOwner = Record;
	}
}

void FSMState_Base::InitializeStateFunctionHandlers()
{
	FSMNode_Base::InitializeFunctionHandlers();
	// The cast is unchecked and relies on LinkStateFunctionHandlers having stored a state handler
	// record; a node without handlers keeps a null pointer and binds nothing here.
	if (auto* H = static_cast<FSMState_FunctionHandlers*>(FunctionHandlers))
	{
		BindHandlers(H->BeginStateGraphEvaluator);
		BindHandlers(H->UpdateStateGraphEvaluator);
		BindHandlers(H->EndStateGraphEvaluator);
	}
}

void FSMState::LinkFunctionHandlers()
{
	LinkStateFunctionHandlers();
}

void FSMState::InitializeFunctionHandlers()
{
	InitializeStateFunctionHandlers();
}

bool FSMState::IsNodeInstanceClassCompatible(UClass* Class) const
{
	return Class && Class->IsChildOf(USMStateInstance::StaticClass());
}

UClass* FSMState::GetDefaultNodeInstanceClass() const
{
	return USMStateInstance::StaticClass();
}

void FSMState::NotifyNodeInitialized()
{
	// Repeated calls are harmless until a shutdown clears the flag, after which the next start
	// initialises again.
	if (bIsNodeInitialized)
		return;
	// A state without node, stack instances or initialised handlers only changes its flag.
	if (!NodeInstance && StackNodeInstances.IsEmpty() &&
	    (!FunctionHandlers || FunctionHandlers->NodeInitializedGraphEvaluators.IsEmpty()))
	{
		bIsNodeInitialized = true;
		return;
	}
	InitializeNodeInstanceAndHandlers();
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
		{
			State->NativeInitialize();
			State->OnStateInitialized();
		}
}

void FSMState::NotifyNodeShutdown()
{
	// There is no check of bIsNodeInitialized, so each call runs the shutdown handlers again. They
	// run before the instances below are shut down.
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	bIsNodeInitialized = false;
	if (NodeInstance)
		ShutdownNodeInstanceNative();
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
		{
			// The order mirrors the set-up: NativeInitialize comes before OnStateInitialized
			// there, and NativeShutdown comes last here.
			State->OnStateShutdown();
			State->NativeShutdown();
		}
}

void FSMState::OnRootStateMachineStarted(USMInstance* Instance)
{
	FSMState_Base::OnRootStateMachineStarted(Instance);
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
			State->OnRootStateMachineStart();
}

void FSMState::OnRootStateMachineStopped(USMInstance* Instance)
{
	FSMState_Base::OnRootStateMachineStopped(Instance);
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
			State->OnRootStateMachineStop();
}

bool FSMState::StartState()
{
	if (!FSMState_Base::StartState())
		return false;
	// bCanExecuteLogic holds back the handlers and stack instances only. The begin event sent by
	// the base call and the post-begin event below go out either way.
	if (bCanExecuteLogic)
	{
		// The events and initialisation in the base call may have run user code, so the flags are
		// refreshed before the begin handlers read them.
		RefreshStatusFlagsIfInitialized();
		ExecuteKindHandlers(&FSMState_FunctionHandlers::BeginStateGraphEvaluator);
		for (USMNodeInstance* Stack : StackNodeInstances)
			if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
			{
				State->OnStateBeginEvent.Broadcast(State);
				State->OnStateBegin();
				State->OnPostStateBeginEvent.Broadcast(State);
			}
	}
	BroadcastPostStateBegin();
	return true;
}

bool FSMState::UpdateState(float DeltaSeconds)
{
	if (!FSMState_Base::UpdateState(DeltaSeconds))
		return false;
	// Still reported as updated, since the base call has already counted the time and sent the
	// update event.
	if (!bCanExecuteLogic)
		return true;
	ExecuteKindHandlers(&FSMState_FunctionHandlers::UpdateStateGraphEvaluator, &DeltaSeconds);
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
		{
			State->OnStateUpdateEvent.Broadcast(State, DeltaSeconds);
			State->OnStateUpdate(DeltaSeconds);
		}
	return true;
}

bool FSMState::EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn)
{
	if (!FSMState_Base::EndState(DeltaSeconds, TransitionToTakeIn))
		return false;
	if (bCanExecuteLogic)
	{
		bEndingInProgress = true;
		ExecuteKindHandlers(&FSMState_FunctionHandlers::EndStateGraphEvaluator);
		for (USMNodeInstance* Stack : StackNodeInstances)
			if (USMStateInstance* State = Cast<USMStateInstance>(Stack))
			{
				State->OnStateEndEvent.Broadcast(State);
				State->OnStateEnd();
			}
		bEndingInProgress = false;
	}
	// Transitions are shut down after the end handlers, so those handlers still find them
	// initialised. This happens with logic disabled too, because StartState initialised them
	// regardless.
	ShutdownOutgoingTransitions();
	return true;
}

// ---- FSMConduit ----

void FSMConduit::LinkFunctionHandlers()
{
	if (FSMExposedNodeFunctions* Record = FindExposedNodeFunctions();
	    Record && !Record->ConduitFunctionHandlers.IsEmpty())
	{
		FunctionHandlers = &Record->ConduitFunctionHandlers[0];
		FunctionHandlers->ExposedFunctionsOwner = Record;
	}
}

void FSMConduit::InitializeFunctionHandlers()
{
	FSMNode_Base::InitializeFunctionHandlers();
	if (auto* H = static_cast<FSMConduit_FunctionHandlers*>(FunctionHandlers))
	{
		BindHandlers(H->CanEnterConduitGraphEvaluator);
		BindHandlers(H->ConduitEnteredGraphEvaluator);
	}
}

bool FSMConduit::IsNodeInstanceClassCompatible(UClass* Class) const
{
	return Class && Class->IsChildOf(USMConduitInstance::StaticClass());
}

UClass* FSMConduit::GetDefaultNodeInstanceClass() const
{
	return USMConduitInstance::StaticClass();
}

void FSMConduit::NotifyNodeInitialized()
{
	// Several transitions can lead into one conduit and each of them initialises it; only the
	// first call does the work.
	if (bIsNodeInitialized)
		return;
	// Only the reset and the graph evaluation belong to conduits evaluated with their transitions.
	if (bEvalWithTransitions)
	{
		// EnterTransition passes through such a conduit without calling StartState, which is where
		// a conduit entered as a state gets its reset and property evaluation.
		ResetNodeInstanceVariables();
		AutoEvaluateGraphPropertiesIfAny(100);
	}
	InitializeNodeInstanceAndHandlers();
}

void FSMConduit::NotifyNodeShutdown()
{
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	bIsNodeInitialized = false;
	ShutdownNodeInstanceNative();
}

void FSMConduit::ExecuteConduitEntered()
{
	ExecuteKindHandlers(&FSMConduit_FunctionHandlers::ConduitEnteredGraphEvaluator);
}

bool FSMConduit::StartState()
{
	// The steps below run whatever the base call answers; the result is only passed on to the
	// caller.
	const bool bStarted = FSMState_Base::StartState();
	ExecuteConduitEntered();
	if (USMConduitInstance* Conduit = Cast<USMConduitInstance>(GetNodeInstance()))
		Conduit->OnStateBegin();
	BroadcastPostStateBegin();
	return bStarted;
}

bool FSMConduit::UpdateState(float DeltaSeconds)
{
	const bool bUpdated = FSMState_Base::UpdateState(DeltaSeconds);
	if (USMConduitInstance* Conduit = Cast<USMConduitInstance>(GetNodeInstance()))
		Conduit->OnStateUpdate(DeltaSeconds);
	return bUpdated;
}

bool FSMConduit::EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn)
{
	const bool bEnded = FSMState_Base::EndState(DeltaSeconds, TransitionToTakeIn);
	if (USMConduitInstance* Conduit = Cast<USMConduitInstance>(GetNodeInstance()))
		Conduit->OnStateEnd();
	ShutdownOutgoingTransitions();
	return bEnded;
}

bool FSMConduit::CollectPassingTransitionChains(TArray<FSMTransitionChain>& OutChains)
{
	// bCollectingChains stops conduits that lead into each other from recursing for ever. With
	// C1->C2->C1, the inner call on C1 returns false, so C2 moves on to its next transition.
	if (bCollectingChains || !bCanEvaluate)
		return false;
	bConduitEvaluating = true;
	AutoEvaluateGraphPropertiesIfAny(101);
	RefreshStatusFlagsIfInitialized();
	switch (ConditionalEvaluationType)
	{
	case ESMConditionalEvaluationType::SM_AlwaysTrue:
		bCanEnterTransition = true;
		break;
	case ESMConditionalEvaluationType::SM_NodeInstance:
	{
		USMConduitInstance* Conduit = Cast<USMConduitInstance>(GetOrCreateNodeInstance());
		// A missing instance, or one of another class, counts as a refusal.
		bCanEnterTransition = Conduit && Conduit->CanEnterTransition();
		break;
	}
	default:
		// SM_AlwaysFalse runs the graph too; the graph writes the result.
		RefreshStatusFlagsIfInitialized();
		// bCanEnterTransition is not cleared beforehand, so the graph has to write it on each run;
		// otherwise the result of the previous evaluation stands.
		ExecuteKindHandlers(&FSMConduit_FunctionHandlers::CanEnterConduitGraphEvaluator);
		break;
	}
	bConduitEvaluating = false;
	if (!bCanEnterTransition)
		return false;
	bCollectingChains = true;
	// The first passing exit wins and bRunParallel is not consulted, unlike in a state, so a
	// conduit adds at most one chain.
	for (FSMTransition* T : OutgoingTransitions)
	{
		FSMTransitionChain Chain = TakeChain(OwningInstance);
		if (T->BuildTransitionChain(Chain))
		{
			OutChains.Add(std::move(Chain));
			break;
		}
		GiveBackChain(OwningInstance, std::move(Chain));
	}
	// The flag has to come down on the way out, or the conduit would refuse every later
	// evaluation. Add no return between here and where it is raised.
	bCollectingChains = false;
	return !OutChains.IsEmpty();
}

// ---- FSMTransition ----

FSMConduit* FSMTransition::EvalWithTransitionsConduitOf(FSMState_Base* State)
{
	// The cast is unchecked: State must be a conduit and must not be null.
	FSMConduit* Conduit = static_cast<FSMConduit*>(State);
	return Conduit->bEvalWithTransitions ? Conduit : nullptr;
}

bool FSMTransition::IsSourceMachineInEndState() const
{
	// Valid only when the source state is itself a state machine, since the cast is not checked.
	return static_cast<const FSMStateMachine*>(FromState)->IsStateMachineInEndState();
}

void FSMTransition::LinkFunctionHandlers()
{
	if (FSMExposedNodeFunctions* Record = FindExposedNodeFunctions();
	    Record && !Record->TransitionFunctionHandlers.IsEmpty())
	{
		FunctionHandlers = &Record->TransitionFunctionHandlers[0];
		FunctionHandlers->ExposedFunctionsOwner = Record;
	}
}

void FSMTransition::InitializeFunctionHandlers()
{
	FSMNode_Base::InitializeFunctionHandlers();
	if (auto* H = static_cast<FSMTransition_FunctionHandlers*>(FunctionHandlers))
	{
		BindHandlers(H->CanEnterTransitionGraphEvaluator);
		BindHandlers(H->TransitionEnteredGraphEvaluator);
		BindHandlers(H->TransitionPreEvaluateGraphEvaluator);
		BindHandlers(H->TransitionPostEvaluateGraphEvaluator);
		const bool bLone = H->CanEnterTransitionGraphEvaluator.Num() == 1 &&
		                   H->TransitionPreEvaluateGraphEvaluator.IsEmpty() &&
		                   H->TransitionPostEvaluateGraphEvaluator.IsEmpty();
		// The shortcut needs exactly one condition handler and no pre- or post-evaluation
		// handlers. The pointer goes into the handler array, so the array must stay in place while
		// the pointer is kept.
		const FSMExposedFunctionHandler* Condition = bLone ? &H->CanEnterTransitionGraphEvaluator[0] : nullptr;
		const bool bDirect = Condition && OwningInstance && Condition->DirectTarget == OwningInstance;
		DirectCondition = bDirect ? Condition : nullptr;
	}
	else
		DirectCondition = nullptr;
	bPlainTarget = ToState && !ToState->bIsConduitNode;
	// Plain means that set-up and shutdown have nothing to run: no instances, no initialise or
	// shutdown handlers, and no conduit behind the transition. A missing target state counts as
	// not plain.
	bPlainSetUp = bPlainTarget && !NodeInstance && StackNodeInstances.IsEmpty() &&
	              (!FunctionHandlers || (FunctionHandlers->NodeInitializedGraphEvaluators.IsEmpty() &&
	                                     FunctionHandlers->NodeShutdownGraphEvaluators.IsEmpty()));
	bPlainEntry =
	    !FunctionHandlers ||
	    static_cast<FSMTransition_FunctionHandlers*>(FunctionHandlers)->TransitionEnteredGraphEvaluator.IsEmpty();
	// Bodies are set when the class is built, before any instance binds to them.
	DirectConditionTarget = DirectCondition ? DirectCondition->DirectTarget : nullptr;
	// Each cached pointer depends on the one before it, so losing the direct condition also clears
	// the thunk and its data.
	ConditionThunk = DirectCondition ? DirectCondition->Function->GetNativeThunk() : nullptr;
	ConditionData = ConditionThunk ? DirectCondition->Function->GetNativeData() : nullptr;
	RefreshPlainCondition();
}

void FSMTransition::Initialize(UObject* Instance)
{
	FSMNode_Base::Initialize(Instance);
	// The base call may set the owning instance, which PlainConditionSelf is compared against, so
	// the comparison is repeated afterwards.
	RefreshPlainCondition();
}

void FSMTransition::RefreshPlainCondition()
{
	// Non-null only when the condition has a native thunk and targets the owning instance, so this
	// one pointer tells whether the thunk can be used.
	PlainConditionSelf = ConditionThunk && DirectConditionTarget == OwningInstance
	                         ? const_cast<UObject*>(DirectConditionTarget)
	                         : nullptr;
}

void FSMTransition::ResetNodeRuntimeData()
{
	FSMNode_Base::ResetNodeRuntimeData();
	// The cached pointers belong to the binding being dropped and must go together. The plain
	// flags fall back to false, which selects the complete path until the handlers are initialised
	// again.
	DirectCondition = nullptr;
	DirectConditionTarget = nullptr;
	ConditionThunk = nullptr;
	ConditionData = nullptr;
	PlainConditionSelf = nullptr;
	bPlainTarget = false;
	bPlainSetUp = false;
	bPlainEntry = false;
}

USMNodeInstance* FSMTransition::GetOrCreateNodeInstance()
{
	USMNodeInstance* Instance = FSMNode_Base::GetOrCreateNodeInstance();
	// An instance can be created as late as the first evaluation. Leaving the flag set would make
	// EnterTransition skip that instance's entered event.
	if (Instance)
		bPlainSetUp = false;
	return Instance;
}

bool FSMTransition::IsNodeInstanceClassCompatible(UClass* Class) const
{
	return Class && Class->IsChildOf(USMTransitionInstance::StaticClass());
}

UClass* FSMTransition::GetDefaultNodeInstanceClass() const
{
	return USMTransitionInstance::StaticClass();
}

void FSMTransition::InitializeWithInstances()
{
	ResetNodeInstanceVariables();
	// An event received before this activation is dropped and cannot open the transition now.
	bCanEnterTransitionFromEvent = false;
	InitializeNodeInstanceAndHandlers();
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMTransitionInstance* T = Cast<USMTransitionInstance>(Stack))
		{
			T->NativeInitialize();
			T->OnTransitionInitialized();
		}
	if (FSMConduit* Conduit = GetEvalWithTransitionsConduit())
		Conduit->NotifyNodeInitialized();
}

void FSMTransition::ShutdownWithInstances()
{
	bCanEnterTransitionFromEvent = false;
	bIsEvaluating = false;
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	bIsNodeInitialized = false;
	ShutdownNodeInstanceNative();
	for (USMNodeInstance* Stack : StackNodeInstances)
		if (USMTransitionInstance* T = Cast<USMTransitionInstance>(Stack))
		{
			T->OnTransitionShutdown();
			T->NativeShutdown();
		}
	if (FSMConduit* Conduit = GetEvalWithTransitionsConduit())
		Conduit->NotifyNodeShutdown();
}

bool FSMTransition::EvaluateHandlers()
{
	// One condition bound to this very instance is called directly, skipping the pre- and
	// post-evaluation steps, which bLone has shown to be empty.
	if (DirectCondition && ConditionalEvaluationType == ESMConditionalEvaluationType::SM_Graph &&
	    DirectConditionTarget == OwningInstance)
		return EvaluateLoneCondition([this] { DirectCondition->InvokeDirect(OwningInstance); });
	// The flags are read from the source state; refreshing them again when no handler ran since the last refresh
	// would write the same values.
	auto* H = static_cast<FSMTransition_FunctionHandlers*>(FunctionHandlers);
	RefreshStatusFlags();
	// From here on this records whether user code has run since the last refresh, in which case
	// the flags may be out of date.
	bool bRanSinceRefresh = H && !H->TransitionPreEvaluateGraphEvaluator.IsEmpty();
	if (bRanSinceRefresh)
		ExecuteKindHandlers(&FSMTransition_FunctionHandlers::TransitionPreEvaluateGraphEvaluator);
	bool bResult = false;
	// A pending event wins over the condition and also works when bCanEvaluate is off or the type
	// is SM_AlwaysFalse. It is used up here, so one event opens the transition once.
	if (bCanEnterTransitionFromEvent && bCanEvaluateFromEvent)
	{
		bCanEnterTransitionFromEvent = false;
		bCanEnterTransition = true;
		bResult = true;
	}
	else if (bCanEvaluate && ConditionalEvaluationType != ESMConditionalEvaluationType::SM_AlwaysFalse)
	{
		bIsEvaluating = true;
		if (ConditionalEvaluationType == ESMConditionalEvaluationType::SM_AlwaysTrue)
			bCanEnterTransition = true;
		else if (ConditionalEvaluationType == ESMConditionalEvaluationType::SM_NodeInstance)
		{
			// Evaluation creates the instance on first use; if there is none, or it is of another
			// class, the transition stays closed.
			USMTransitionInstance* T = Cast<USMTransitionInstance>(GetOrCreateNodeInstance());
			bCanEnterTransition = T && T->CanEnterTransition();
			bRanSinceRefresh = true;
		}
		else
		{
			if (bRanSinceRefresh)
			{
				RefreshStatusFlagsIfInitialized();
				// The call above refreshes only when the handlers are initialised; otherwise the
				// flags still count as stale.
				bRanSinceRefresh = !bFunctionHandlersInitialized;
			}
			if (H && !H->CanEnterTransitionGraphEvaluator.IsEmpty())
			{
				ExecuteKindHandlers(&FSMTransition_FunctionHandlers::CanEnterTransitionGraphEvaluator);
				bRanSinceRefresh = true;
			}
		}
		// Read from the field because the graph writes its result there. The copy is taken before
		// the post-evaluation handlers run, so they cannot change what this evaluation returns.
		bResult = bCanEnterTransition;
	}
	else
		bCanEnterTransition = false;
	if (bRanSinceRefresh)
		RefreshStatusFlags();
	// Runs on every path through the branches above, including a closed transition.
	ExecuteKindHandlers(&FSMTransition_FunctionHandlers::TransitionPostEvaluateGraphEvaluator);
	bIsEvaluating = false;
	return bResult;
}

bool FSMTransition::BuildTransitionChain(FSMTransitionChain& Chain)
{
	return EvaluateTransition() && CompleteChain(Chain);
}

bool FSMTransition::CompleteChain(FSMTransitionChain& Chain)
{
	// Expects this transition's own condition to have passed already; BuildTransitionChain does
	// both steps.
	FSMConduit* Conduit = GetEvalWithTransitionsConduit();
	if (!Conduit)
	{
		Chain.Add(this);
		return true;
	}
	TArray<FSMTransitionChain> ConduitChains;
	// Chain is still untouched on this path, so the caller can hand it straight back to the
	// buffers.
	if (!Conduit->CollectPassingTransitionChains(ConduitChains))
		return false;
	// The order is the order of travel: A->C followed by C->B gives the chain [A->C, C->B], and a
	// further conduit adds its exits behind them.
	Chain.Add(this);
	Chain.Append(ConduitChains[0]);
	// Append has copied the contents, so the storage of the conduit's chain can be reused.
	if (Conduit->OwningInstance)
		Conduit->OwningInstance->GetEvaluationBuffers().GiveBackChains(ConduitChains);
	return true;
}

void FSMTransition::EnterTransition()
{
	// The transition counts as active only while its entered events and handlers run.
	SetIsActive(true);
	// A plain set-up has neither node nor stack instance: their line is not read.
	const bool bInstances = !IsPlainSetUp();
	if (bInstances)
	{
		if (USMTransitionInstance* T = Cast<USMTransitionInstance>(NodeInstance))
			T->OnTransitionEnteredEvent.Broadcast(T);
		for (USMNodeInstance* Stack : StackNodeInstances)
			if (USMTransitionInstance* T = Cast<USMTransitionInstance>(Stack))
				T->OnTransitionEnteredEvent.Broadcast(T);
	}
	// The network gate holds back only entered handlers and stack instances: without them it is not asked.
	bool bGateOpen = !bPlainEntry || (bInstances && !StackNodeInstances.IsEmpty());
	if (bGateOpen && OwningInstance)
	{
		TScriptInterface<ISMStateMachineNetworkedInterface> Net = OwningInstance->GetNetworkInterface();
		// The interface can only close the gate; without a network interface it stays open. The
		// entered events above have already been sent either way.
		if (Net.GetObject() && Net.GetInterface() && !Net.GetInterface()->CanExecuteTransitionEnteredLogic())
			bGateOpen = false;
	}
	if (bGateOpen)
	{
		ExecuteKindHandlers(&FSMTransition_FunctionHandlers::TransitionEnteredGraphEvaluator);
		for (USMNodeInstance* Stack : StackNodeInstances)
			if (USMTransitionInstance* T = Cast<USMTransitionInstance>(Stack))
				T->OnTransitionEntered();
	}
	SetIsActive(false);
	if (FSMConduit* Conduit = GetEvalWithTransitionsConduit())
	{
		// A conduit evaluated with its transitions is not started as a state, so it is entered
		// here and is active only while its entered handlers run.
		Conduit->SetIsActive(true);
		Conduit->ExecuteConduitEntered();
		Conduit->SetIsActive(false);
	}
}
