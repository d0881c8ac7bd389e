// FSMConduit: a state-like node that is passed through; with bEvalWithTransitions it is evaluated as part of the
// transitions that lead into it.
#pragma once

#include "SMState_Base.h"

struct FSMConduit final : FSMState_Base
{
	bool bCanEnterTransition = false;
	bool bCanEvaluate = true;
	bool bEvalWithTransitions = false;
	ESMConditionalEvaluationType ConditionalEvaluationType = ESMConditionalEvaluationType::SM_Graph;
	bool bConduitEvaluating = false;
	bool bCollectingChains = false;

	void LinkFunctionHandlers() override;
	void InitializeFunctionHandlers() override;
	bool IsNodeInstanceClassCompatible(UClass* Class) const override;
	UClass* GetDefaultNodeInstanceClass() const override;
	void NotifyNodeInitialized() override;
	void NotifyNodeShutdown() override;
	FSMConduit() { bIsConduitNode = true; }
	bool IsConduit() const override { return true; }
	bool CanAutoEvaluateGraphProperties(int32 EventKind, const USMNodeInstance* ForNodeInstance) const override;
	bool StartState() override;
	bool UpdateState(float DeltaSeconds) override;
	bool EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn = nullptr) override;
	bool CollectPassingTransitionChains(TArray<FSMTransitionChain>& OutChains) override;
	// Runs the conduit's entered handlers (when a transition leading into it is entered).
	void ExecuteConduitEntered();
};
DECLARE_STRUCT(FSMConduit, SMSystem)
