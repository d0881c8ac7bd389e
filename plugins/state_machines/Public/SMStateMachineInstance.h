// USMStateMachineInstance: the node instance of a nested or referenced state machine (and of an instance's root).
#pragma once

#include "SMEventName.h"
#include "SMStateInstance_Base.h"

// Gives a nested machine's node its overridable events, its wait and reuse settings, and queries
// over the states it holds. Each event wrapper raises its function by name, and an empty virtual
// body of the same name plus _Implementation stands as the native default. The settings are plain
// flags, off by default, with a getter and setter each.
struct FSMStateMachine;

class USMStateMachineInstance : public USMStateInstance_Base
{
	DECLARE_CLASS(USMStateMachineInstance, USMStateInstance_Base)
	static void RegisterReflection(TClassBuilder<USMStateMachineInstance>& B);

	bool bWaitForEndState = false;
	bool bReuseCurrentState = false;
	bool bReuseIfNotEndState = false;

	FSMNode_Base* GetOwningNode() const override;
	// Not virtual: a native subclass overrides the _Implementation body, while callers keep using
	// this wrapper so the call still goes through the lookup by name.
	void OnStateMachineCompleted() { CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineCompleted")); }
	void OnEndStateReached() { CallFunctionByName(this, SM_EVENT_NAME("OnEndStateReached")); }
	void OnStateInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnStateInitialized")); }
	void OnStateShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnStateShutdown")); }
	// Empty rather than pure, so a subclass can handle one event and leave the others alone.
	virtual void OnStateMachineCompleted_Implementation() {}
	virtual void OnEndStateReached_Implementation() {}
	virtual void OnStateInitialized_Implementation() {}
	virtual void OnStateShutdown_Implementation() {}

	bool GetWaitForEndState() const;
	void SetWaitForEndState(bool bValue);
	bool GetReuseCurrentState() const;
	void SetReuseCurrentState(bool bValue);
	bool GetReuseIfNotEndState() const;
	void SetReuseIfNotEndState(bool bValue);

	USMInstance* GetStateMachineReference() const;
	bool IsStateMachineInEndState() const;
	void GetActiveStates(TArray<USMStateInstance_Base*>& ActiveStates) const;
	void GetAllStateInstances(TArray<USMStateInstance_Base*>& StateInstances) const;
	void GetEntryStates(TArray<USMStateInstance_Base*>& EntryStates) const;
	USMStateInstance_Base* GetContainedStateByName(const FString& StateName) const;

private:
	// The machine whose states this node holds: the innermost referenced root for a reference node.
	FSMStateMachine* GetContentMachine() const;
	// Both parameters are bool, so swapped arguments still compile; check their order at each
	// call.
	void SetReuseFlags(bool bReuseCurrent, bool bValue);
};
