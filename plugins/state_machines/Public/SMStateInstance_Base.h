// USMStateInstance_Base: the node-instance base of every state-like node (states, conduits, state machines),
// with its state flags, the state events, the four state delegates, navigation and linked-state switching.
#pragma once

#include "Core/DateTime.h"
#include "SMEventName.h"
#include "SMNodeInstance.h"

// Gives designer logic its handle on a running state: settings, events to override or bind to, and
// calls that inspect the surrounding graph or move along it. Six of the settings also exist on the
// owning node, and the node's copy wins when read. The switching calls all come down to one
// transition leaving this state, which a shared helper then follows.
struct FSMStateInfo;
struct FSMTransition;
class USMTransitionInstance;

class USMStateInstance_Base : public USMNodeInstance
{
	DECLARE_CLASS(USMStateInstance_Base, USMNodeInstance)
	static void RegisterReflection(TClassBuilder<USMStateInstance_Base>& B);

	bool bEvalGraphsOnStart = true;
	bool bEvalGraphsOnUpdate = false;
	bool bEvalGraphsOnEnd = false;
	bool bEvalGraphsOnRootStateMachineStart = false;
	bool bEvalGraphsOnRootStateMachineStop = false;
	// Change a mirrored flag through its setter once a node exists. Writing bAlwaysUpdate = true
	// directly leaves the node's false in place, and GetAlwaysUpdate still answers false.
	bool bDisableTickTransitionEvaluation = false;
	bool bEvalTransitionsOnStart = false;
	bool bAlwaysUpdate = false;
	bool bCanBeEndState = true;
	// This flag and bExcludeFromAnyState have no copy on the node, so a direct write does the same
	// as the setter.
	bool bDefaultToParallel = false;
	bool bAllowParallelReentry = false;
	bool bStayActiveOnStateChange = false;
	bool bExcludeFromAnyState = false;
	// ResetVariables leaves delegates alone, so listeners bound to these four stay bound when the
	// other values return to the template's.
	FOnStateBeginSignature OnStateBeginEvent;
	FOnStateBeginSignature OnPostStateBeginEvent;
	FOnStateUpdateSignature OnStateUpdateEvent;
	FOnStateEndSignature OnStateEndEvent;

	// Raise events through these wrappers: calling an _Implementation directly skips the lookup by
	// name. The native bodies are empty, so a subclass overrides just the ones it needs.
	void OnStateBegin() { CallFunctionByName(this, SM_EVENT_NAME("OnStateBegin")); }
	void OnStateUpdate(float DeltaSeconds) { CallFunctionByName(this, SM_EVENT_NAME("OnStateUpdate"), DeltaSeconds); }
	void OnStateEnd() { CallFunctionByName(this, SM_EVENT_NAME("OnStateEnd")); }
	virtual void OnStateBegin_Implementation() {}
	virtual void OnStateUpdate_Implementation(float DeltaSeconds) {}
	virtual void OnStateEnd_Implementation() {}

	bool IsInEndState() const override;

	// Mirrored flags: read from the node when there is one; written to the instance, then the node.
	bool GetAllowParallelReentry() const;
	void SetAllowParallelReentry(bool bValue);
	bool GetAlwaysUpdate() const;
	void SetAlwaysUpdate(bool bValue);
	bool GetCanBeEndState() const;
	void SetCanBeEndState(bool bValue);
	bool GetDisableTickTransitionEvaluation() const;
	void SetDisableTickTransitionEvaluation(bool bValue);
	bool GetEvalTransitionsOnStart() const;
	void SetEvalTransitionsOnStart(bool bValue);
	bool GetStayActiveOnStateChange() const;
	void SetStayActiveOnStateChange(bool bValue);
	// Instance only: the node has no such flag.
	bool GetDefaultToParallel() const { return bDefaultToParallel; }
	void SetDefaultToParallel(bool bValue) { bDefaultToParallel = bValue; }
	bool GetExcludeFromAnyState() const { return bExcludeFromAnyState; }
	void SetExcludeFromAnyState(bool bValue) { bExcludeFromAnyState = bValue; }

	bool IsEntryState() const;
	bool IsEndState() const;
	bool IsStateMachine() const;
	const FDateTime& GetStartTime() const;
	// The node holds -1 until a server time is set, so check bOutUsedLocalTime before treating the
	// result as the server's.
	float GetServerTimeInState(bool& bOutUsedLocalTime) const;
	void GetStateInfo(FSMStateInfo& State) const;
	// A state entered first has no predecessor, so test these results for null.
	USMStateInstance_Base* GetPreviousActiveState() const;
	USMTransitionInstance* GetPreviousActiveTransition() const;
	USMTransitionInstance* GetTransitionToTake() const;

	// By default the list can be shorter than the authored one, as transitions set to
	// SM_AlwaysFalse are left out; pass false to get them too.
	bool GetIncomingTransitions(TArray<USMTransitionInstance*>& Transitions, bool bExcludeAlwaysFalse = true) const;
	bool GetOutgoingTransitions(TArray<USMTransitionInstance*>& Transitions, bool bExcludeAlwaysFalse = true) const;
	USMTransitionInstance* GetIncomingTransitionByName(const FString& Name) const;
	USMTransitionInstance* GetOutgoingTransitionByName(const FString& Name) const;
	USMTransitionInstance* GetTransitionByIndex(int32 Index) const;
	USMStateInstance_Base* GetNextStateByTransitionIndex(int32 Index) const;
	USMStateInstance_Base* GetNextStateByName(const FString& StateName) const;
	USMStateInstance_Base* GetPreviousStateByName(const FString& StateName) const;
	bool AreAllIncomingTransitionsFromAnAnyState() const;
	bool AreAllOutgoingTransitionsFromAnAnyState() const;

	// Called from a state event, this can nest one evaluation inside another. Do not assume the
	// state is still active afterwards.
	void EvaluateTransitions();
	void SetActive(bool bValue, bool bSetAllParents = false, bool bActivateNow = true);
	// When several transitions lead to the same state, use one of the transition forms below to
	// choose which is followed.
	bool SwitchToLinkedState(USMStateInstance_Base* NextStateInstance, bool bRequireTransitionToPass = true,
	                         bool bActivateNow = true);
	bool SwitchToLinkedStateByName(const FString& NextStateName, bool bRequireTransitionToPass = true,
	                               bool bActivateNow = true);
	bool SwitchToLinkedStateByTransition(USMTransitionInstance* TransitionInstance,
	                                     bool bRequireTransitionToPass = true, bool bActivateNow = true);
	bool SwitchToLinkedStateByTransitionName(const FString& TransitionName, bool bRequireTransitionToPass = true,
	                                         bool bActivateNow = true);

protected:
	// The switch the four forms share, along a transition leaving this state.
	bool SwitchToLinkedStateByTransitionNode(FSMTransition* Transition, bool bRequireTransitionToPass,
	                                         bool bActivateNow);
	// The contained state StateName when some outgoing (or incoming) transition's instance leads to (comes from) it.
	USMStateInstance_Base* FindLinkedStateByName(const FString& StateName, bool bOutgoing) const;
};
