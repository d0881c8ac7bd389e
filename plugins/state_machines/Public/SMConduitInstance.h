// USMConduitInstance: the node instance of a conduit, with its condition event.
#pragma once

#include "SMEventName.h"
#include "SMStateInstance_Base.h"

class USMConduitInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMConduitInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMConduitInstance>& B);

	bool bEvalGraphsOnInitialize = true;
	bool bEvalGraphsOnTransitionEval = true;
	// This default and the next match those of FSMConduit: evaluated apart from the incoming
	// transitions, and allowed to evaluate.
	bool bEvalWithTransitions = false;
	bool bCanEvaluate = true;

	// Goes through the reflected event by name instead of calling the native body below directly,
	// so a Blueprint's override can answer.
	bool CanEnterTransition() { return CallFunctionByName<bool>(this, SM_EVENT_NAME("CanEnterTransition")); }
	// Without an override the answer is no.
	virtual bool CanEnterTransition_Implementation() { return false; }
	virtual void OnConduitEntered_Implementation() {}
	virtual void OnConduitInitialized_Implementation() {}
	virtual void OnConduitShutdown_Implementation() {}

	bool GetCanEvaluate() const;
	void SetCanEvaluate(bool bValue);
	bool GetEvalWithTransitions() const;
	void SetEvalWithTransitions(bool bValue);
};
