// USMStateInstance: the node instance of a plain state (also used for state stacks).
#pragma once

#include "SMEventName.h"
#include "SMStateInstance_Base.h"

class USMStateInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMStateInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMStateInstance>& B);

	void OnStateInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnStateInitialized")); }
	void OnStateShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnStateShutdown")); }
	virtual void OnStateInitialized_Implementation() {}
	virtual void OnStateShutdown_Implementation() {}
};
