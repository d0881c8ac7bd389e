// USMStateInstance_Base: the node-instance base of every state-like node (states, conduits, state machines),
// with its state flags, the state events and the four state delegates.
#pragma once

#include "SMEventName.h"
#include "SMNodeInstance.h"

class USMStateInstance_Base : public USMNodeInstance
{
	DECLARE_CLASS(USMStateInstance_Base, USMNodeInstance)
	static void RegisterReflection(TClassBuilder<USMStateInstance_Base>& B);

	bool bEvalGraphsOnStart = true;
	bool bEvalGraphsOnUpdate = false;
	bool bEvalGraphsOnEnd = false;
	bool bEvalGraphsOnRootStateMachineStart = false;
	bool bEvalGraphsOnRootStateMachineStop = false;
	bool bDisableTickTransitionEvaluation = false;
	bool bEvalTransitionsOnStart = false;
	bool bAlwaysUpdate = false;
	bool bCanBeEndState = true;
	bool bDefaultToParallel = false;
	bool bAllowParallelReentry = false;
	bool bStayActiveOnStateChange = false;
	bool bExcludeFromAnyState = false;
	FOnStateBeginSignature OnStateBeginEvent;
	FOnStateBeginSignature OnPostStateBeginEvent;
	FOnStateUpdateSignature OnStateUpdateEvent;
	FOnStateEndSignature OnStateEndEvent;

	void OnStateBegin() { CallFunctionByName(this, SM_EVENT_NAME("OnStateBegin")); }
	void OnStateUpdate(float DeltaSeconds) { CallFunctionByName(this, SM_EVENT_NAME("OnStateUpdate"), DeltaSeconds); }
	void OnStateEnd() { CallFunctionByName(this, SM_EVENT_NAME("OnStateEnd")); }
	virtual void OnStateBegin_Implementation() {}
	virtual void OnStateUpdate_Implementation(float DeltaSeconds) {}
	virtual void OnStateEnd_Implementation() {}
};
