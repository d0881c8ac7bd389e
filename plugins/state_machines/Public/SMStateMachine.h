// FSMStateMachine: a node that contains states and transitions (the root, a nested machine, or a reference to
// another state-machine class), with its active set, the evaluation and the queries over its nodes.
#pragma once

#include "SMInlineList.h"
#include "SMStateMachineNetworkedInterface.h"
#include "SMState_Base.h"
#include "UObject/ScriptInterface.h"

struct FSMTransitionTransaction;

// One evaluation run's arguments.
struct FSMEvaluationRun
{
	TArray<FSMState_Base*> StatesToEvaluate;
	TSet<FSMState_Base*> StartedStates;

	// The run of every state in the machine's own list, with nothing started beforehand.
	static const FSMEvaluationRun& None() { return NoneValue; }

private:
	static const FSMEvaluationRun NoneValue;
};

struct FSMEvaluationScratch;

// The buffers of the evaluation runs in progress on one instance, by nesting depth (nested machines, events that
// evaluate again), kept between runs so a run allocates nothing once warmed up. A copy starts without any.
class FSMEvaluationBuffers
{
public:
	FSMEvaluationBuffers() = default;
	FSMEvaluationBuffers(const FSMEvaluationBuffers&) {}
	FSMEvaluationBuffers& operator=(const FSMEvaluationBuffers&) { return *this; }
	~FSMEvaluationBuffers();
	FSMEvaluationScratch& Push() { return Depth < Buffers.Num() ? *Buffers[Depth++] : Grow(); }
	void Pop() { --Depth; }
	// A chain with no links, reusing the storage of one given back.
	FSMTransitionChain TakeChain()
	{
		if (SpareChains.IsEmpty())
			return {};
		FSMTransitionChain Chain = std::move(SpareChains.Last());
		SpareChains.pop_back();
		return Chain;
	}
	void GiveBackChain(FSMTransitionChain&& Chain)
	{
		Chain.Reset();
		SpareChains.Add(std::move(Chain));
	}
	// Empties a chain list, keeping the storage of its chains for the next ones.
	void GiveBackChains(TArray<FSMTransitionChain>& Chains)
	{
		for (FSMTransitionChain& Chain : Chains)
			GiveBackChain(std::move(Chain));
		Chains.Reset();
	}

private:
	FSMEvaluationScratch& Grow();
	TArray<FSMEvaluationScratch*> Buffers;
	int32 Depth = 0;
	TArray<FSMTransitionChain> SpareChains;
};

// A small map keyed by state: a flat list while it is short (the usual run touches a state or two), a hash map
// once it grows, so large parallel machines stay linear. Reset keeps the storage.
template <typename V>
class TSMStateTable
{
public:
	int32 Num() const { return bLarge ? Large.Num() : Small.Num(); }
	bool IsEmpty() const { return Num() == 0; }
	V* Find(const FSMState_Base* State)
	{
		if (bLarge)
			return Large.Find(const_cast<FSMState_Base*>(State));
		for (TPair<FSMState_Base*, V>& Entry : Small)
			if (Entry.Key == State)
				return &Entry.Value;
		return nullptr;
	}
	// Adds or replaces; answers whether the key was new.
	bool Add(FSMState_Base* State, const V& Value)
	{
		if (V* Found = Find(State))
		{
			*Found = Value;
			return false;
		}
		if (!bLarge && Small.Num() >= SmallLimit)
		{
			for (const TPair<FSMState_Base*, V>& Entry : Small)
				Large.Add(Entry.Key, Entry.Value);
			Small.Reset();
			bLarge = true;
		}
		if (bLarge)
			Large.Add(State, Value);
		else
			Small.Add({State, Value});
		return true;
	}
	void Remove(const FSMState_Base* State)
	{
		if (bLarge)
		{
			Large.Remove(const_cast<FSMState_Base*>(State));
			return;
		}
		for (int32 I = 0; I < Small.Num(); ++I)
			if (Small[I].Key == State)
			{
				Small.RemoveAt(I);
				return;
			}
	}
	void Reset()
	{
		Small.Reset();
		if (bLarge)
			Large.Reset();
		bLarge = false;
	}

private:
	static constexpr int32 SmallLimit = 16;
	TArray<TPair<FSMState_Base*, V>> Small;
	TMap<FSMState_Base*, V> Large;
	bool bLarge = false;
};

struct FSMStateMachine final : FSMState_Base
{
	FSMStateMachine();

	// From a line of its own on: with the active states and the reference links, what every update of the
	// machine reads.
	alignas(SMCacheLineSize) bool bHasAdditionalLogic = false;
	bool bReuseCurrentState = false;
	bool bOnlyReuseIfNotEndState = false;
	bool bAllowIndependentTick = false;
	bool bCallReferenceTickOnManualUpdate = true;
	bool bWaitForEndState = false;
	bool bWaitingForTransaction = false;
	bool bCanEvaluateTransitions = true;
	bool bCanTakeTransitionsLocally = true;
	bool bEndStateReached = false;
	// The states of this machine with a re-entry queued (kept by FSMState_Base::SetReentryQueued).
	int32 QueuedReentries = 0;
	// Usually one: held inside the machine, so the update finds it without reading a separate block.
	TSMInlineList<FSMState_Base*, 2> ActiveStates;
	USMInstance* ReferencedStateMachine = nullptr;
	FSMStateMachine* ReferencingNode = nullptr;
	TScriptInterface<ISMStateMachineNetworkedInterface> NetworkedInterface;
	TArray<FSMState_Base*> States;
	TArray<FSMTransition*> Transitions;
	TArray<FSMState_Base*> EntryStates;
	TArray<FSMState_Base*> TemporaryInitialStates;
	// Keyed by the lower-case name.
	TMap<FString, FSMState_Base*> StatesByName;
	// The states that are machines, in state order.
	TArray<FSMStateMachine*> NestedStateMachines;
	UClass* ReferencedStateMachineClass = nullptr;
	FName ReferencedTemplateName;
	FName DynamicStateMachineReferenceVariable;
	USMInstance* IsReferencedByInstance = nullptr;

	// Node model.
	void Initialize(UObject* Instance) override;
	void LinkFunctionHandlers() override;
	void InitializeFunctionHandlers() override;
	void ResetNodeRuntimeData() override;
	void OnRootStateMachineStarted(USMInstance* Instance) override;
	void OnRootStateMachineStopped(USMInstance* Instance) override;
	void CalculatePathGuid(FSMPathCounts& PathCounts, bool bUseCache) override;
	FSMNode_Base* GetOwnerNode() const override;
	void RunConstructionScripts() override;
	bool IsNodeInstanceClassCompatible(UClass* Class) const override;
	USMNodeInstance* GetNodeInstance() const override;
	USMNodeInstance* GetOrCreateNodeInstance() override;
	bool CanCreateNodeInstance() const override;
	UClass* GetDefaultNodeInstanceClass() const override;
	void NotifyNodeInitialized() override;
	void NotifyNodeShutdown() override;
	void SetServerTimeInState(float Time) override;
	void ResetTimeInState() override;
	bool StartState() override;
	bool UpdateState(float DeltaSeconds) override;
	bool EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn = nullptr) override;
	bool ComputeIsEndState() const override;
	bool IsInEndState() const override { return IsStateMachineInEndState(); }
	bool IsStateMachine() const override { return true; }
	void SetStartTime(const FDateTime& Time) override;
	void SetEndTime(const FDateTime& Time) override;
	void NotifyInstanceStateStarted() override;

	// Queries.
	FSMStateMachine* GetEffectiveRoot();
	const FSMStateMachine* GetEffectiveRoot() const;
	void GetAllNodes(TArray<FSMNode_Base*>& Out, bool bIncludeNested, bool bSkipReferenceContents, bool bIncludeSelf);
	TArray<FSMState_Base*> GetActiveStates() const;
	// This machine's own active states, or its temporary initial states while none is active.
	std::span<FSMState_Base* const> GetActiveOrInitialStates() const
	{
		return ActiveStates.IsEmpty() ? std::span<FSMState_Base* const>(TemporaryInitialStates) : ActiveStates.AsSpan();
	}
	void GetAllActiveStates(TArray<FSMState_Base*>& Out) const;
	FSMState_Base* GetSingleActiveState() const;
	FSMState_Base* GetFirstTemporaryInitialState() const;
	bool IsStateActive(const FSMState_Base* State) const;
	bool HasTemporaryInitialStates() const;
	void ClearTemporaryInitialStates(bool bRecursive);
	void AddEntryState(FSMState_Base* State);
	void AddTemporaryInitialState(FSMState_Base* State);
	bool HasActiveStates() const;
	static FSMState_Base* GetChainDestinationState(const FSMTransitionChain& Chain);

	// Evaluation.
	void EvaluateActiveStates(float DeltaSeconds, bool bEvaluateOnly, const FSMEvaluationRun& Run);
	// The update of a lone active state with plain transitions skips the general run's work list (on by default;
	// tests turn it off to compare both runs). Either way the events, records and history are the same.
	static void SetFastEvaluationEnabled(bool bEnabled);
	static bool IsFastEvaluationEnabled();
	bool StartPendingState(FSMState_Base* State, bool& bOutShouldEvaluate);
	// A run over the active states that starts those still waiting to start before any running one is evaluated;
	// false (OutRun untouched) when the active states already come in that order.
	bool MakeWaitingStatesFirstRun(FSMEvaluationRun& OutRun) const;
	bool TryTakeChain(const FSMTransitionChain& Chain, float DeltaSeconds, bool bSourceJustStarted,
	                  FSMState_Base*& OutDestination);
	bool TakeTransitionChain(const FSMTransitionChain& Chain);
	bool TakeTransition(FSMTransition* Transition, FSMState_Base* From, FSMState_Base* To,
	                    const FSMTransitionTransaction* Transaction, float DeltaSeconds,
	                    const FDateTime* Timestamp = nullptr);
	void StartDestinationState(FSMState_Base* Destination, FSMState_Base* Source, FSMState_Base* ChainSource);
	void AddActiveState(FSMState_Base* State);
	void RemoveActiveState(FSMState_Base* State);
	bool IsStateMachineInEndState() const;
	void PropagateEndStateReached();

private:
	// The run must stop: the machine's instance stopped or this machine ended inside an event.
	bool ShouldAbortRun() const;
	// The update of one active state whose transitions are neither parallel nor into a conduit; false (and
	// nothing done) when the general run is needed.
	bool TryFastUpdate(float DeltaSeconds);
	// The fast update's take of a transition that passed, and the start of its destination (handing the rest of
	// the run to the general one when the destination asks to be evaluated).
	void FastTakeAndStart(FSMState_Base* S, FSMTransition* Passed, float DeltaSeconds);
	// The general run: the work list from the active (or temporary initial, or given) states, the snapshot of
	// their times, then RunWorkList.
	void RunGeneral(float DeltaSeconds, bool bEvaluateOnly, const FSMEvaluationRun& Run);
	// A work-list entry whose start already ran: what the start gave.
	struct FStartedEntry
	{
		bool bRequeued;
		bool bJustStarted;
		bool bShouldEvaluate;
	};
	// The general run's work list from First on (the scratch filled up to there); with Started, the entry at
	// First has been started already.
	void RunWorkList(FSMEvaluationScratch& Scratch, FSMEvaluationBuffers& Buffers, int32 First, float DeltaSeconds,
	                 bool bEvaluateOnly, const FSMEvaluationRun& Run, bool bCanAbort,
	                 const FStartedEntry* Started = nullptr);
	FSMStateMachine* GetInnermostMachine();
};
DECLARE_STRUCT(FSMStateMachine, SMSystem)
