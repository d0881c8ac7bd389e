// USMTransitionInstance: the node instance of a transition, with its condition and entry events.
#pragma once

#include "SMEventName.h"
#include "SMNodeInstance.h"

class USMTransitionInstance : public USMNodeInstance
{
	DECLARE_CLASS(USMTransitionInstance, USMNodeInstance)
	static void RegisterReflection(TClassBuilder<USMTransitionInstance>& B);

	int32 PriorityOrder = 0;
	bool bRunParallel = false;
	bool bEvalIfNextStateActive = true;
	bool bCanEvaluate = true;
	bool bCanEvaluateFromEvent = true;
	bool bCanEvalWithStartState = true;
	FOnTransitionEnteredSignature OnTransitionEnteredEvent;

	bool CanEnterTransition() { return CallFunctionByName<bool>(this, SM_EVENT_NAME("CanEnterTransition")); }
	void OnTransitionEntered() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionEntered")); }
	void OnTransitionInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionInitialized")); }
	void OnTransitionShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionShutdown")); }
	virtual bool CanEnterTransition_Implementation() { return false; }
	virtual void OnTransitionEntered_Implementation() {}
	virtual void OnTransitionInitialized_Implementation() {}
	virtual void OnTransitionShutdown_Implementation() {}
};
