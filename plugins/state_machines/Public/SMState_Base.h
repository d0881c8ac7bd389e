// FSMState_Base: what every state-like node shares (plain states, conduits, state machines): activation flags,
// times, entry and exit transitions, and the start, update and end operations.
#pragma once

#include "SMInlineList.h"
#include "SMNode_Base.h"

struct FSMTransition;
using FSMTransitionChain = TArray<FSMTransition*>;

struct FSMState_Base : FSMNode_Base
{
	bool bIsRootNode = false;
	bool bAlwaysUpdate = false;
	bool bEvalTransitionsOnStart = false;
	bool bDisableTickTransitionEvaluation = false;
	bool bStayActiveOnStateChange = false;
	bool bAllowParallelReentry = false;
	bool bCanBeEndState = true;

private:
	// Behind SetReentryQueued, which keeps the owning machine's count.
	bool bReentryQueued = false;

public:
	bool bCanExecuteLogic = true;
	bool bEndingInProgress = false;
	// IsConduit() and IsStateMachine() without the virtual call, for the tests made on every evaluation.
	bool bIsConduitNode = false;
	bool bIsStateMachineNode = false;
	// A plain state (FSMState, a final type): its update can be called without reading the virtual table.
	bool bIsPlainStateNode = false;
	// Set when the owning machine's handlers are initialised: every outgoing transition has a destination that
	// is no conduit.
	bool bPlainTargets = false;
	// Next to the flags: every update of an active state walks them, so the usual few are held in the state.
	TSMInlineList<FSMTransition*, 3> OutgoingTransitions;
	FSMState_Base* PreviousActiveState = nullptr;
	FSMTransition* PreviousActiveTransition = nullptr;
	FDateTime StartTime;
	FDateTime EndTime;
	FSMTransition* TransitionToTake = nullptr;
	TArray<FSMTransition*> IncomingTransitions;

	void Initialize(UObject* Instance) override;
	void ResetNodeRuntimeData() override;
	void RefreshStatusFlags() final;
	void OnRootStateMachineStarted(USMInstance* Instance) override;
	void OnRootStateMachineStopped(USMInstance* Instance) override;
	bool CanAutoEvaluateGraphProperties(int32 EventKind, const USMNodeInstance* ForNodeInstance) const override;

	virtual void ResetTimeInState();
	// The base steps; every kind runs them first.
	virtual bool StartState();
	virtual bool UpdateState(float DeltaSeconds);
	virtual bool EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn = nullptr);
	virtual bool CollectPassingTransitionChains(TArray<FSMTransitionChain>& OutChains);
	virtual bool ComputeIsEndState() const;
	virtual bool IsInEndState() const { return ComputeIsEndState(); }
	// IsInEndState without a virtual call for what is no machine (only machines override the test).
	bool IsInEndStateFast() const { return bIsStateMachineNode ? IsInEndState() : FSMState_Base::ComputeIsEndState(); }
	// Final: read by every guard's status refresh, so the call is a load.
	virtual bool HasUpdated() const final { return bHasUpdated; }
	bool IsActive() const final { return bIsActive; }
	void SetIsActive(bool bValue) final { bIsActive = bValue; }
	virtual bool IsStateMachine() const { return false; }
	virtual bool IsConduit() const { return false; }
	virtual void SetStartTime(const FDateTime& Time) { StartTime = Time; }
	virtual void SetEndTime(const FDateTime& Time) { EndTime = Time; }
	virtual void NotifyInstanceStateStarted();
	virtual void BroadcastStateBegin();
	virtual void BroadcastPostStateBegin();

	bool IsReentryQueued() const { return bReentryQueued; }
	// Also kept in the owning machine's count, which lets its update skip the destination reads when it is zero.
	void SetReentryQueued(bool bQueued)
	{
		if (bQueued != bReentryQueued)
			ChangeReentryQueued(bQueued);
	}

	bool CanEvaluateTransitionsOnTick();
	// The outgoing transitions and, behind each that leads into a conduit evaluated with transitions, that
	// conduit's outgoing ones, recursively, each once.
	void CollectTransitionsToInitialize(TArray<FSMTransition*>& Out) const;
	void ShutdownOutgoingTransitions();
	// Some outgoing transition enters a conduit evaluated with transitions.
	bool LeadsIntoEvalConduit() const;

private:
	void ChangeReentryQueued(bool bQueued);

protected:
	void SortTransitions();

	void RootStartStop(USMInstance* Instance, bool bStarted);
	// The begin, update and end handlers that states and state machines share.
	void LinkStateFunctionHandlers();
	void InitializeStateFunctionHandlers();
};
DECLARE_STRUCT(FSMState_Base, SMSystem)
