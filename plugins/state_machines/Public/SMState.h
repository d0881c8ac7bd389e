// FSMState: a plain state whose begin, update and end graphs run through its handlers.
#pragma once

#include "SMState_Base.h"

struct FSMState final : FSMState_Base
{
	FSMState() { bIsPlainStateNode = true; }

	void LinkFunctionHandlers() override;
	void InitializeFunctionHandlers() override;
	bool IsNodeInstanceClassCompatible(UClass* Class) const override;
	UClass* GetDefaultNodeInstanceClass() const override;
	void NotifyNodeInitialized() override;
	void NotifyNodeShutdown() override;
	void OnRootStateMachineStarted(USMInstance* Instance) override;
	void OnRootStateMachineStopped(USMInstance* Instance) override;
	bool StartState() override;
	bool UpdateState(float DeltaSeconds) override;
	bool EndState(float DeltaSeconds, FSMTransition* TransitionToTakeIn = nullptr) override;
	// The node instance, then every state stack entry with its own template guid.
	bool AutoEvaluateGraphProperties(int32 EventKind) override;
};
DECLARE_STRUCT(FSMState, SMSystem)
