// USMTransitionInstance: the node instance of a transition, with its condition and entry events.
#pragma once

#include "Core/DateTime.h"
#include "SMEventName.h"
#include "SMNodeInstance.h"

// Forward declarations are enough here, since both types appear only by pointer or reference. A
// caller of GetTransitionInfo must include SMTransitionInfo.h to make the record it passes in.
struct FSMTransitionInfo;
class USMStateInstance_Base;

class USMTransitionInstance : public USMNodeInstance
{
	DECLARE_CLASS(USMTransitionInstance, USMNodeInstance)
	static void RegisterReflection(TClassBuilder<USMTransitionInstance>& B);

	// These six values start with the same defaults as their counterparts in FSMTransition: 0,
	// then false for running parallel, then true for the other four. A default changed in one
	// place alone makes the two disagree.
	int32 PriorityOrder = 0;
	bool bRunParallel = false;
	bool bEvalIfNextStateActive = true;
	bool bCanEvaluate = true;
	bool bCanEvaluateFromEvent = true;
	bool bCanEvalWithStartState = true;
	FOnTransitionEnteredSignature OnTransitionEnteredEvent;

	// The four events go through a lookup by function name instead of a direct virtual call, so a
	// function of that name on a script class can answer. Calling an _Implementation directly
	// bypasses such a function. The name given here must match the reflected one exactly.
	bool CanEnterTransition() { return CallFunctionByName<bool>(this, SM_EVENT_NAME("CanEnterTransition")); }
	void OnTransitionEntered() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionEntered")); }
	void OnTransitionInitialized() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionInitialized")); }
	void OnTransitionShutdown() { CallFunctionByName(this, SM_EVENT_NAME("OnTransitionShutdown")); }
	// The native answer is a refusal, so a class that relies on this event has to override it
	// before it lets a transition through.
	virtual bool CanEnterTransition_Implementation() { return false; }
	virtual void OnTransitionEntered_Implementation() {}
	virtual void OnTransitionInitialized_Implementation() {}
	virtual void OnTransitionShutdown_Implementation() {}

	int32 GetPriorityOrder() const;
	void SetPriorityOrder(int32 Value);
	bool GetRunParallel() const;
	void SetRunParallel(bool bValue);
	bool GetEvalIfNextStateActive() const;
	void SetEvalIfNextStateActive(bool bValue);
	bool GetCanEvaluate() const;
	void SetCanEvaluate(bool bValue);
	bool GetCanEvaluateFromEvent() const;
	void SetCanEvaluateFromEvent(bool bValue);
	bool GetCanEvalWithStartState() const;
	void SetCanEvalWithStartState(bool bValue);

	USMStateInstance_Base* GetNextStateInstance() const;
	USMStateInstance_Base* GetPreviousStateInstance() const;
	USMStateInstance_Base* GetSourceStateForActiveTransition() const;
	USMStateInstance_Base* GetDestinationStateForActiveTransition() const;
	// This hands out a reference, not a copy: copy the value if it has to outlive the object that
	// holds it.
	const FDateTime& GetServerTimestamp() const;
	void GetTransitionInfo(FSMTransitionInfo& Transition) const;
	bool IsTransitionFromAnyState() const;
	bool IsTransitionFromLinkState() const;
	bool DoesTransitionPass() const;

	void GetAllTransitionStackInstances(TArray<USMTransitionInstance*>& TransitionStackInstances) const;
	void GetAllTransitionsInStackOfClass(UClass* TransitionClass,
	                                     TArray<USMTransitionInstance*>& TransitionStackInstances,
	                                     bool bIncludeChildren = false) const;
	USMTransitionInstance* GetTransitionInStack(int32 Index) const;
	USMTransitionInstance* GetTransitionInStackByClass(UClass* TransitionClass, bool bIncludeChildren = false) const;
	int32 GetTransitionIndexInStack(USMTransitionInstance* TransitionInstance) const;
	int32 GetTransitionStackCount() const;
	USMTransitionInstance* GetStackOwnerInstance() const;

	// For transitions a Blueprint event evaluates by hand: evaluates and takes this transition's chain now.
	bool EvaluateFromManuallyBoundEvent();
};
