// USMTransitionInstance: the node instance of a transition, with its condition and entry events.
#pragma once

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

	bool CanEnterTransition() { return CallFunctionByName<bool>(this, "CanEnterTransition"); }
	void OnTransitionEntered() { CallFunctionByName(this, "OnTransitionEntered"); }
	void OnTransitionInitialized() { CallFunctionByName(this, "OnTransitionInitialized"); }
	void OnTransitionShutdown() { CallFunctionByName(this, "OnTransitionShutdown"); }
	virtual bool CanEnterTransition_Implementation() { return false; }
	virtual void OnTransitionEntered_Implementation() {}
	virtual void OnTransitionInitialized_Implementation() {}
	virtual void OnTransitionShutdown_Implementation() {}
};
