// USMStateMachineInstance: the node instance of a nested or referenced state machine (and of an instance's root).
#pragma once

#include "SMEventName.h"
#include "SMStateInstance_Base.h"

class USMStateMachineInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMStateMachineInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMStateMachineInstance>& B);

	bool bWaitForEndState = false;
	bool bReuseCurrentState = false;
	bool bReuseIfNotEndState = false;

	FSMNode_Base* GetOwningNode() const override;
	void OnStateMachineCompleted() { CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineCompleted")); }
	void OnEndStateReached() { CallFunctionByName(this, SM_EVENT_NAME("OnEndStateReached")); }
	void OnStateInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnStateInitialized")); }
	void OnStateShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnStateShutdown")); }
	virtual void OnStateMachineCompleted_Implementation() {}
	virtual void OnEndStateReached_Implementation() {}
	virtual void OnStateInitialized_Implementation() {}
	virtual void OnStateShutdown_Implementation() {}
};
