// FSMNode_Base: the run-time value of one authored node (state, conduit, state machine or transition), owned by
// value by its state-machine instance and linked to its neighbours by plain pointers.
#pragma once

#include "Core/DateTime.h"
#include "Core/Set.h"
#include "Math/Vector2D.h"
#include "SMExposedFunctions.h"
#include "SMGraphProperty.h"

class UClass;
class USMInstance;
class USMNodeInstance;
struct FSMStateMachine;

enum class ESMConditionalEvaluationType : uint8
{
	SM_Graph,
	SM_NodeInstance,
	SM_AlwaysFalse,
	SM_AlwaysTrue,
};
DECLARE_ENUM(ESMConditionalEvaluationType, SMSystem, {"SM_Graph", ESMConditionalEvaluationType::SM_Graph},
             {"SM_NodeInstance", ESMConditionalEvaluationType::SM_NodeInstance},
             {"SM_AlwaysFalse", ESMConditionalEvaluationType::SM_AlwaysFalse},
             {"SM_AlwaysTrue", ESMConditionalEvaluationType::SM_AlwaysTrue})

// Path counts of one path-guid calculation: path string to the times it was produced.
using FSMPathCounts = TMap<FString, int32>;

// The cache line the node layout is arranged for.
inline constexpr size_t SMCacheLineSize = 64;

struct FSMNode_Base
{
	FSMNode_Base() = default;
	virtual ~FSMNode_Base() = default;
	FSMNode_Base(const FSMNode_Base&) = default;
	FSMNode_Base& operator=(const FSMNode_Base&) = default;

	// Read only outside updates and evaluations: ahead of what they read, which closes the struct so that a
	// derived node's own hot members (first in each) continue it. The path guid first, beside the virtual table
	// pointer: a state's history entry reads it.
	FGuid PathGuid;
	int32 DuplicateId = 0;
	FVector2D NodePosition;
	bool bHasInputEvents = false;
	FGuid Guid;
	FGuid OwnerGuid;
	FString NodeName;
	FName TemplateName;
	TArray<FName> StackTemplateNames;
	TArray<UClass*> NodeStackClasses;
	UClass* NodeInstanceClass = nullptr;
	// Graph-property values inside the node instance and its stack instances (owned by those objects).
	TArray<FSMGraphProperty_Base_Runtime*> GraphProperties;
	// The node's run-time graph properties per node-instance template guid.
	TMap<FGuid, FSMGraphPropertyTemplateOwner> TemplateVariableGraphProperties;
	// The template name each stack instance was made from, parallel to StackNodeInstances, so a skipped template
	// never shifts which template a reset copies from.
	TArray<FName> StackInstanceTemplateNames;

	// What an update and an evaluation read, at the end on two cache lines of their own (nodes are line-aligned,
	// so this holds in every instance whatever comes before the node). First who the node belongs to; then, from
	// the start of the next line, the time and status bits every evaluation writes, which a derived node's own
	// hot members continue (a plain transition's condition, a state's flags and first transitions).
	alignas(SMCacheLineSize) FSMNode_FunctionHandlers* FunctionHandlers = nullptr;
	USMInstance* OwningInstance = nullptr;
	FSMStateMachine* OwnerNode = nullptr;
	TArray<USMNodeInstance*> StackNodeInstances;
	USMNodeInstance* NodeInstance = nullptr;
	// Read when a transition is taken.
	float ServerTimeInState = -1.f;
	alignas(SMCacheLineSize) float TimeInState = 0.f;
	bool bIsInEndState = false;
	bool bHasUpdated = false;
	bool bIsActive = false;
	bool bIsNodeInitialized = false;
	bool bFunctionHandlersInitialized = false;
	// Cleared when the handlers are initialised and the node has no template graph properties: they come with the
	// compiled class and nothing adds one later, so the update's test does not read the map.
	bool bMayHaveTemplateGraphProperties = true;

	// Slot order of the node model.
	virtual void RefreshStatusFlags() {}
	virtual void Initialize(UObject* Instance);
	virtual void LinkFunctionHandlers() {}
	virtual void InitializeFunctionHandlers();
	virtual void ResetNodeRuntimeData()
	{
		FunctionHandlers = nullptr;
		bMayHaveTemplateGraphProperties = true;
	}
	virtual void OnRootStateMachineStarted(USMInstance* Instance);
	virtual void OnRootStateMachineStopped(USMInstance* Instance);
	virtual void CalculatePathGuid(FSMPathCounts& PathCounts, bool bUseCache);
	virtual FSMNode_Base* GetOwnerNode() const;
	virtual void RunConstructionScripts();
	virtual bool IsNodeInstanceClassCompatible(UClass* Class) const { return false; }
	virtual USMNodeInstance* GetNodeInstance() const { return NodeInstance; }
	virtual USMNodeInstance* GetOrCreateNodeInstance();
	virtual bool CanCreateNodeInstance() const { return true; }
	virtual UClass* GetDefaultNodeInstanceClass() const { return nullptr; }
	virtual bool IsActive() const { return bIsActive; }
	virtual void NotifyNodeInitialized();
	virtual void NotifyNodeShutdown();
	// Written only when it changes: it is usually the local -1 again, and the line would be dirtied for nothing.
	virtual void SetServerTimeInState(float Time)
	{
		if (ServerTimeInState != Time)
			ServerTimeInState = Time;
	}
	// Whether the node instance's settings ask for an automatic evaluation at this moment (kind).
	virtual bool CanAutoEvaluateGraphProperties(int32 EventKind, const USMNodeInstance* ForNodeInstance) const
	{
		return false;
	}
	// Evaluates the node's template graph properties for its node instance when its settings ask for it.
	virtual bool AutoEvaluateGraphProperties(int32 EventKind);
	virtual void ResetNodeInstanceVariables();
	virtual void RefreshStatusFlagsIfInitialized()
	{
		if (bFunctionHandlersInitialized)
			RefreshStatusFlags();
	}
	virtual void SetIsActive(bool bValue) { bIsActive = bValue; }

	const FGuid& GetNodeGuid() const { return Guid; }
	// The automatic evaluation, skipped without a call when the node has no graph properties at all.
	void AutoEvaluateGraphPropertiesIfAny(int32 EventKind)
	{
		if (bMayHaveTemplateGraphProperties && !TemplateVariableGraphProperties.IsEmpty())
			AutoEvaluateGraphProperties(EventKind);
	}
	// Finds the graph-property values inside Object, links each to the instance-level property of its
	// OwnerGuid (of the same result type) and lists them in GraphProperties.
	void BindTemplateGraphProperties(UObject* Object,
	                                 const TMap<FGuid, FSMGraphProperty_Base_Runtime*>& InstanceProperties);
	// Runs the node's template graph properties: those of TemplateGuid's template, or all of them without one.
	void EvaluateGraphProperties(USMNodeInstance* ForNodeInstance, const FGuid* TemplateGuid);
	FSMExposedNodeFunctions* FindExposedNodeFunctions() const;
	void CreateNodeInstance();
	FString BuildNodePath(FSMPathCounts* PathCounts) const;

protected:
	// Runs a handler list of FunctionHandlers with the owning instance and the current node instance.
	// Inline: most lists are empty, and the test is all that runs for them.
	void ExecuteHandlers(TArray<FSMExposedFunctionHandler> FSMNode_FunctionHandlers::*List, void* Parms = nullptr)
	{
		if (FunctionHandlers && !(FunctionHandlers->*List).IsEmpty())
			FSMExposedFunctionHandler::ExecuteHandlers(FunctionHandlers->*List, OwningInstance, GetNodeInstance(),
			                                           Parms);
	}
	template <typename H>
	void ExecuteKindHandlers(TArray<FSMExposedFunctionHandler> H::*List, void* Parms = nullptr)
	{
		if (!FunctionHandlers)
			return;
		// Most lists are empty: skip the node-instance lookup for them.
		TArray<FSMExposedFunctionHandler>& Handlers = static_cast<H*>(FunctionHandlers)->*List;
		if (!Handlers.IsEmpty())
			FSMExposedFunctionHandler::ExecuteHandlers(Handlers, OwningInstance, GetNodeInstance(), Parms);
	}
	void BindHandlers(TArray<FSMExposedFunctionHandler>& List);
	// Native initialise and shutdown of the node instance, and the stack instances of class T.
	void InitializeNodeInstanceNative();
	void ShutdownNodeInstanceNative();
	// Native initialisation, then the initialised handlers and the flag; a native initialisation that initialised
	// the node itself skips the handlers.
	void InitializeNodeInstanceAndHandlers();
	// The template for a node-instance object of Class: the found object when it is an instance of Class.
	UObject* FindUsableTemplate(FName Name, UClass* Class) const;
	UObject* FindTemplate(FName Name) const;
};
DECLARE_STRUCT(FSMNode_Base, SMSystem)
