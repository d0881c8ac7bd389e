// USMStateInstance: the node instance of a plain state (also used for state stacks).
#pragma once

#include "SMEventName.h"
#include "SMStateInstance_Base.h"

// Extends the shared state behaviour with two lifecycle events, raised by name, and with lookups
// over the states stacked on the same node. The lookups return the base state type, so a caller
// must cast to reach members of this class. Stack editing is stubbed out, so a stack cannot be
// changed through this object.
class USMStateInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMStateInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMStateInstance>& B);

	void OnStateInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnStateInitialized")); }
	void OnStateShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnStateShutdown")); }
	virtual void OnStateInitialized_Implementation() {}
	virtual void OnStateShutdown_Implementation() {}

	// The node's stack; the authoring operations change nothing at run time.
	void GetAllStateStackInstances(TArray<USMStateInstance_Base*>& StateStackInstances) const;
	void GetAllStatesInStackOfClass(UClass* StateClass, TArray<USMStateInstance_Base*>& StateStackInstances,
	                                bool bIncludeChildren = false) const;
	USMStateInstance_Base* GetStateInStack(int32 Index) const;
	USMStateInstance_Base* GetStateInStackByClass(UClass* StateClass, bool bIncludeChildren = false) const;
	int32 GetStateIndexInStack(USMStateInstance_Base* StateInstance) const;
	int32 GetStateStackCount() const;
	USMStateInstance_Base* GetStackOwnerInstance() const;
	// The answer is null whatever is passed, so a caller must test it before use.
	USMStateInstance* AddStateToStack(UClass* StateClass, int32 StackIndex) { return nullptr; }
	void ClearStateStack() {}
	void RemoveStateFromStack(int32 StackIndex) {}
};
