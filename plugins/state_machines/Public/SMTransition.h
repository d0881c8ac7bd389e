// FSMTransition: a prioritised edge between two states of one state machine, with its condition and entry.
#pragma once

#include "SMState_Base.h"

struct FSMTransition final : FSMNode_Base
{
	// Declared in the order they lie: the first line behind the node's own hot members holds what evaluating a
	// plain condition, setting up and entering a plain transition read, the flags first in the base's tail, and
	// both states last, so that a passing transition names its destination without another line.
private:
	// Set at binding (the graph is linked by then, node and stack instances made): a destination that is no
	// conduit; neither initialised nor shutdown handlers, node instance nor stack instance (a node instance made
	// later clears it); no entered handlers.
	bool bPlainSetUp = false;
	bool bPlainTarget = false;
	bool bPlainEntry = false;

public:
	bool bCanEnterTransition = false;
	bool bCanEnterTransitionFromEvent = false;
	bool bIsEvaluating = false;

private:
	// The owner and the body of a direct condition (further down) that is a plain native body targeting it.
	UObject* PlainConditionSelf = nullptr;
	FNativeThunk ConditionThunk = nullptr;
	const void* ConditionData = nullptr;

public:
	bool bCanEvaluate = true;
	bool bCanEvaluateFromEvent = true;
	bool bRunParallel = false;
	bool bEvalIfNextStateActive = true;
	bool bCanEvalWithStartState = true;
	bool bAlwaysFalse = false;
	ESMConditionalEvaluationType ConditionalEvaluationType = ESMConditionalEvaluationType::SM_Graph;

private:
	// The server time is set (not the local -1): known here, a take reads the instances' line only then.
	bool bHasServerTime = false;

public:
	FSMState_Base* FromState = nullptr;
	FSMState_Base* ToState = nullptr;
	// On the next line: the priority, then what taking the transition writes.
	int32 Priority = 0;
	bool bFromAnyState = false;
	bool bFromLinkState = false;
	FDateTime LastNetworkTimestamp;
	FSMState_Base* ActiveTransitionSourceState = nullptr;
	FSMState_Base* ActiveTransitionDestinationState = nullptr;
	FGuid FromGuid;
	FGuid ToGuid;

	// Inline: every evaluation refreshes them around its condition.
	void RefreshStatusFlags() override
	{
		if (!FromState)
			return;
		bIsInEndState = FromState->bIsStateMachineNode && IsSourceMachineInEndState();
		bHasUpdated = FromState->HasUpdated();
		TimeInState = FromState->TimeInState;
	}
	void ResetNodeRuntimeData() override;
	void LinkFunctionHandlers() override;
	void InitializeFunctionHandlers() override;
	bool IsNodeInstanceClassCompatible(UClass* Class) const override;
	USMNodeInstance* GetOrCreateNodeInstance() override;
	void SetServerTimeInState(float Time) override
	{
		FSMNode_Base::SetServerTimeInState(Time);
		bHasServerTime = Time != -1.f;
	}
	// ServerTimeInState, read from the evaluated line when it is the local -1.
	float GetServerTimeInState() const { return bHasServerTime ? ServerTimeInState : -1.f; }
	UClass* GetDefaultNodeInstanceClass() const override;
	bool CanAutoEvaluate() const { return false; }
	// Inline for a plain transition, set up on every start and end of its source: only its flags change.
	void NotifyNodeInitialized() override
	{
		if (bIsNodeInitialized)
			return;
		if (!IsPlainSetUp())
		{
			InitializeWithInstances();
			return;
		}
		bCanEnterTransitionFromEvent = false;
		bIsNodeInitialized = true;
	}
	void NotifyNodeShutdown() override
	{
		if (!IsPlainSetUp())
		{
			ShutdownWithInstances();
			return;
		}
		bCanEnterTransitionFromEvent = false;
		bIsEvaluating = false;
		bIsNodeInitialized = false;
	}

	// Set at binding: the destination is a state that is no conduit.
	bool HasPlainTarget() const { return bPlainTarget; }
	// Inline for a lone condition that is a plain native body on the owner (the common compiled guard); every
	// other evaluation is out of line.
	bool EvaluateTransition() { return !IsRefusedByDestination() && EvaluateCondition(); }
	// The destination does not let a passing transition in (it is parallel into an active state that must not be
	// evaluated again, or the destination has a re-entry queued).
	bool IsRefusedByDestination() const
	{
		return ToState &&
		       ((bRunParallel && !bEvalIfNextStateActive && ToState->IsActive()) || ToState->IsReentryQueued());
	}
	// The condition itself; a caller that knows the destination cannot refuse skips reading it.
	bool EvaluateCondition()
	{
		if (!PlainConditionSelf || ConditionalEvaluationType != ESMConditionalEvaluationType::SM_Graph)
			return EvaluateHandlers();
		return EvaluateLoneCondition(
		    [this]
		    {
			    if (!PlainConditionSelf->IsGarbage() && !PlainConditionSelf->IsUnreachable())
				    ConditionThunk(PlainConditionSelf, nullptr, ConditionData);
		    });
	}
	void Initialize(UObject* Instance) override;
	bool BuildTransitionChain(FSMTransitionChain& Chain);
	// The chain of a transition whose condition just passed: itself, and the links on through a conduit evaluated
	// with transitions (false when that conduit lets nothing through).
	bool CompleteChain(FSMTransitionChain& Chain);
	void EnterTransition();
	// The destination when it is a conduit evaluated with transitions (inline: most destinations are no conduit).
	struct FSMConduit* GetEvalWithTransitionsConduit() const
	{
		return ToState && ToState->bIsConduitNode ? EvalWithTransitionsConduitOf(ToState) : nullptr;
	}

private:
	// A condition that is the only handler: an entry by event passes without it; otherwise Call runs it when the
	// transition may be evaluated and the result is what it left in bCanEnterTransition.
	template <class FCall>
	bool EvaluateLoneCondition(FCall&& Call)
	{
		RefreshStatusFlags();
		bool bResult = false;
		if (bCanEnterTransitionFromEvent && bCanEvaluateFromEvent)
		{
			bCanEnterTransitionFromEvent = false;
			bCanEnterTransition = true;
			bResult = true;
		}
		else if (bCanEvaluate)
		{
			bIsEvaluating = true;
			Call();
			bResult = bCanEnterTransition;
			RefreshStatusFlags();
		}
		else
			bCanEnterTransition = false;
		bIsEvaluating = false;
		return bResult;
	}
	bool IsSourceMachineInEndState() const;
	static struct FSMConduit* EvalWithTransitionsConduitOf(FSMState_Base* Conduit);
	// The condition when it is the only handler around an evaluation and calls its body directly on the owner:
	// the evaluation then skips the generic handler walk.
	const FSMExposedFunctionHandler* DirectCondition = nullptr;
	// Copied from the direct condition at binding (a bound handler keeps it).
	const UObject* DirectConditionTarget = nullptr;
	// Setting up or shutting down is writing flags: no handlers, node instance, stack instances or conduit behind.
	// Known from the evaluated line: the instances' own members lie on the line before.
	bool IsPlainSetUp() const { return bPlainSetUp; }
	void InitializeWithInstances();
	void ShutdownWithInstances();
	void RefreshPlainCondition();
	// The evaluation through the handler lists, the node instance or the function object.
	bool EvaluateHandlers();
};
DECLARE_STRUCT(FSMTransition, SMSystem)
