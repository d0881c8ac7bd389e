// Exposed function handlers: which compiled functions run for which event of a node, bound by name at
// initialisation and run through process-event.
#pragma once

#include "Core/Guid.h"
#include "Core/Map.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"
#include "UObject/Function.h"

class USMInstance;
class USMNodeInstance;

enum class ESMExposedFunctionExecutionType : uint8
{
	SM_Graph,
	SM_NodeInstance,
	SM_None,
};
DECLARE_ENUM(ESMExposedFunctionExecutionType, SMSystem, {"SM_Graph", ESMExposedFunctionExecutionType::SM_Graph},
	{"SM_NodeInstance", ESMExposedFunctionExecutionType::SM_NodeInstance},
	{"SM_None", ESMExposedFunctionExecutionType::SM_None})

struct FSMExposedFunctionHandler
{
	FName BoundFunction;
	ESMExposedFunctionExecutionType ExecutionType = ESMExposedFunctionExecutionType::SM_Graph;
	// Filled at run time only; a reflected copy never carries it.
	UFunction* Function = nullptr;
	// Bound on an owner whose process-event is the plain one and to a function that is neither networked nor
	// cosmetic: running it is calling its body, so the dispatch is skipped.
	bool bInvokeDirectly = false;
	// The class of the object bound on, when the function may run on it: a target of that class needs no check.
	const UClass* BoundClass = nullptr;
	// Set at binding when running the handler on the object it was bound on is nothing but calling its body: a
	// direct call on the owner, of a function without parameters, whose class check passed once and for all.
	const UObject* DirectTarget = nullptr;

	// Runs a handler that has a direct target on that target, which the caller has checked.
	void InvokeDirect(UObject* Target) const
	{
		if (!Target->IsGarbage() && !Target->IsUnreachable())
			Function->Invoke(Target, nullptr);
	}
	static void BindFunctions(TArray<FSMExposedFunctionHandler>& Handlers, USMInstance* Owner, USMNodeInstance* NodeInstance);
	static void ExecuteHandlers(TArray<FSMExposedFunctionHandler>& Handlers, USMInstance* Owner,
		USMNodeInstance* NodeInstance, void* Parms = nullptr);
};
DECLARE_STRUCT(FSMExposedFunctionHandler, SMSystem)

struct FSMExposedFunctionContainer
{
	TArray<FSMExposedFunctionHandler> ExposedFunctionHandlers;
};
DECLARE_STRUCT(FSMExposedFunctionContainer, SMSystem)

struct FSMExposedNodeFunctions;

struct FSMNode_FunctionHandlers
{
	TArray<FSMExposedFunctionHandler> NodeInitializedGraphEvaluators;
	TArray<FSMExposedFunctionHandler> NodeShutdownGraphEvaluators;
	TArray<FSMExposedFunctionHandler> OnRootStateMachineStartedGraphEvaluator;
	TArray<FSMExposedFunctionHandler> OnRootStateMachineStoppedGraphEvaluator;
	FSMExposedNodeFunctions* ExposedFunctionsOwner = nullptr;
};
DECLARE_STRUCT(FSMNode_FunctionHandlers, SMSystem)

struct FSMState_FunctionHandlers : FSMNode_FunctionHandlers
{
	TArray<FSMExposedFunctionHandler> BeginStateGraphEvaluator;
	TArray<FSMExposedFunctionHandler> UpdateStateGraphEvaluator;
	TArray<FSMExposedFunctionHandler> EndStateGraphEvaluator;
};
DECLARE_STRUCT(FSMState_FunctionHandlers, SMSystem)

struct FSMConduit_FunctionHandlers : FSMNode_FunctionHandlers
{
	TArray<FSMExposedFunctionHandler> CanEnterConduitGraphEvaluator;
	TArray<FSMExposedFunctionHandler> ConduitEnteredGraphEvaluator;
};
DECLARE_STRUCT(FSMConduit_FunctionHandlers, SMSystem)

struct FSMTransition_FunctionHandlers : FSMNode_FunctionHandlers
{
	TArray<FSMExposedFunctionHandler> CanEnterTransitionGraphEvaluator;
	TArray<FSMExposedFunctionHandler> TransitionEnteredGraphEvaluator;
	TArray<FSMExposedFunctionHandler> TransitionPreEvaluateGraphEvaluator;
	TArray<FSMExposedFunctionHandler> TransitionPostEvaluateGraphEvaluator;
};
DECLARE_STRUCT(FSMTransition_FunctionHandlers, SMSystem)

// All handlers of one node; reflected under the member names "FSMState_FunctionHandlers" and so on.
struct FSMExposedNodeFunctions
{
	TArray<FSMState_FunctionHandlers> StateFunctionHandlers;
	TArray<FSMConduit_FunctionHandlers> ConduitFunctionHandlers;
	TArray<FSMTransition_FunctionHandlers> TransitionFunctionHandlers;
	TMap<FGuid, FSMExposedFunctionContainer> GraphPropertyFunctionHandlers;
};
DECLARE_STRUCT(FSMExposedNodeFunctions, SMSystem)
