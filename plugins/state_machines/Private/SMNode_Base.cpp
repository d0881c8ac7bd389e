/*
 * Ties a state-machine node to its owning instance, builds its node object and stack objects from
 * templates, runs its graph evaluators and works out its path guid. Initialize has to come first,
 * because templates and exposed functions are both looked up through OwningInstance.
 * InitializeFunctionHandlers then binds the evaluators that the later start, stop, initialize and
 * shutdown calls run. A node object that was not built up front can still be made on demand by
 * GetOrCreateNodeInstance, once the handlers are initialized.
 */
#include "SMNode_Base.h"

#include "Core/GameThread.h"
#include "Misc/ScopeLock.h"
#include "SMInstance.h"
#include "SMNodeInstance.h"
#include "SMPathGuid.h"
#include "SMRuntimeSettings.h"
#include "SMStateInstance.h"

void FSMNode_Base::Initialize(UObject* Instance)
{
	OwningInstance = Cast<USMInstance>(Instance);
	CreateNodeInstance();
}

FSMExposedNodeFunctions* FSMNode_Base::FindExposedNodeFunctions() const
{
	return OwningInstance ? OwningInstance->FindNodeExposedFunctions(Guid) : nullptr;
}

void FSMNode_Base::BindHandlers(TArray<FSMExposedFunctionHandler>& List)
{
	if (OwningInstance)
		FSMExposedFunctionHandler::BindFunctions(List, OwningInstance, GetNodeInstance());
}

void FSMNode_Base::InitializeFunctionHandlers()
{
	LinkFunctionHandlers();
	if (FunctionHandlers)
	{
		BindHandlers(FunctionHandlers->OnRootStateMachineStartedGraphEvaluator);
		BindHandlers(FunctionHandlers->OnRootStateMachineStoppedGraphEvaluator);
		BindHandlers(FunctionHandlers->NodeInitializedGraphEvaluators);
		BindHandlers(FunctionHandlers->NodeShutdownGraphEvaluators);
	}
	// Entries without a valid guid are skipped here, while the template variable properties below
	// are initialized without that test.
	for (FSMGraphProperty_Base_Runtime* Property : GraphProperties)
		if (Property->Guid.IsValid())
			Property->Initialize(this);
	for (auto& Pair : TemplateVariableGraphProperties)
		for (FSMGraphProperty_Base_Runtime& Property : Pair.Value.VariableGraphProperties)
			Property.Initialize(this);
	bMayHaveTemplateGraphProperties = !TemplateVariableGraphProperties.IsEmpty();
	// Opens the gate in GetOrCreateNodeInstance, which returns null for a missing node object
	// until this is set.
	bFunctionHandlersInitialized = true;
}

void FSMNode_Base::OnRootStateMachineStarted(USMInstance* Instance)
{
	// A start reported for another instance is ignored, so the evaluators run only for the
	// instance that owns this node.
	if (Instance == OwningInstance)
		ExecuteHandlers(&FSMNode_FunctionHandlers::OnRootStateMachineStartedGraphEvaluator);
}

void FSMNode_Base::OnRootStateMachineStopped(USMInstance* Instance)
{
	if (Instance == OwningInstance)
		ExecuteHandlers(&FSMNode_FunctionHandlers::OnRootStateMachineStoppedGraphEvaluator);
}

FSMNode_Base* FSMNode_Base::GetOwnerNode() const
{
	return OwnerNode;
}

// Repeated calls do nothing until NotifyNodeShutdown clears the flag.
// InitializeNodeInstanceAndHandlers tests and sets the same flag, so whichever of the two comes
// first runs the evaluators.
void FSMNode_Base::NotifyNodeInitialized()
{
	if (bIsNodeInitialized)
		return;
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeInitializedGraphEvaluators);
	bIsNodeInitialized = true;
}

void FSMNode_Base::NotifyNodeShutdown()
{
	ExecuteHandlers(&FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	bIsNodeInitialized = false;
}

void FSMNode_Base::InitializeNodeInstanceNative()
{
	if (NodeInstance)
		NodeInstance->NativeInitialize();
}

void FSMNode_Base::InitializeNodeInstanceAndHandlers()
{
	// Native initialization runs on every call and before the evaluators, so graph code meets an
	// object that is already set up; only the evaluators are guarded by the flag.
	InitializeNodeInstanceNative();
	if (!bIsNodeInitialized)
	{
		ExecuteHandlers(&FSMNode_FunctionHandlers::NodeInitializedGraphEvaluators);
		bIsNodeInitialized = true;
	}
}

void FSMNode_Base::ShutdownNodeInstanceNative()
{
	if (NodeInstance)
		NodeInstance->NativeShutdown();
}

UObject* FSMNode_Base::FindTemplate(FName Name) const
{
	return !Name.IsNone() && OwningInstance ? OwningInstance->FindTemplateByName(Name) : nullptr;
}

UObject* FSMNode_Base::FindUsableTemplate(FName Name, UClass* Class) const
{
	UObject* Template = FindTemplate(Name);
	// A template of another class would copy a foreign layout; such nodes are made from the class defaults.
	return Template && Class && Template->IsA(Class) ? Template : nullptr;
}

void FSMNode_Base::CreateNodeInstance()
{
	// Re-initialising a kept instance must not pile up stack instances or graph properties.
	GraphProperties.Reset();
	StackNodeInstances.Reset();
	StackInstanceTemplateNames.Reset();

	UClass* DefaultClass = GetDefaultNodeInstanceClass();
	if (!NodeInstanceClass && IsNodeInstanceClassCompatible(DefaultClass))
		NodeInstanceClass = DefaultClass;
	UObject* Template = FindTemplate(TemplateName);
	if (!CanCreateNodeInstance())
		return;
	// A node of the default class gets no object here if preloading is off and it has neither
	// stack templates nor input events. GetOrCreateNodeInstance makes one when it is first asked
	// for.
	if (NodeInstanceClass == DefaultClass && !GetDefault<USMRuntimeSettings>()->bPreloadDefaultNodes &&
	    StackTemplateNames.IsEmpty() && !bHasInputEvents)
		return;
	if (!NodeInstanceClass)
		return;
	Template = Template && Template->IsA(NodeInstanceClass) ? Template : nullptr;

	if (!IsInGameThread())
	{
		// Any object that is not thread safe waits for the game thread: the main template, the class defaults when
		// there is none, and every stack template.
		auto NotThreadSafe = [](const UObject* Object)
		{
			const USMNodeInstance* Node = Cast<USMNodeInstance>(Object);
			return Node && !Node->bIsThreadSafe;
		};
		bool bDefer = Template ? NotThreadSafe(Template) : NotThreadSafe(NodeInstanceClass->GetDefaultObject());
		for (const FName& Name : StackTemplateNames)
			bDefer = bDefer || NotThreadSafe(FindTemplate(Name));
		// One unsuitable stack template defers the main object as well, so the node is never left
		// with only part of its objects built.
		if (bDefer)
		{
			if (OwningInstance)
			{
				OwningInstance->GetPrimaryReferenceOwner()->DeferNodeInstance(this);
			}
			return;
		}
	}

	NodeInstance = NewObject<USMNodeInstance>(OwningInstance, NodeInstanceClass, NAME_None, RF_NoFlags, Template);
	if (NodeInstance)
		NodeInstance->SetOwningNode(this);
	for (const FName& Name : StackTemplateNames)
	{
		// Both stack arrays grow together and only on success, so they share indices with each
		// other but not with StackTemplateNames. With names A, B, C and no template for B, index 1
		// holds the object of C and the name C.
		USMNodeInstance* StackTemplate = Cast<USMNodeInstance>(FindTemplate(Name));
		if (!StackTemplate)
			continue;
		USMNodeInstance* Stack =
		    NewObject<USMNodeInstance>(OwningInstance, StackTemplate->GetClass(), NAME_None, RF_NoFlags, StackTemplate);
		if (!Stack)
			continue;
		Stack->SetOwningNode(this);
		StackNodeInstances.Add(Stack);
		StackInstanceTemplateNames.Add(Name);
	}
	if (std::shared_ptr<FSMClassPropertyCache> Cache =
	        OwningInstance ? OwningInstance->GetOrCreatePropertyCache() : nullptr)
	{
		// The instance-level values are the instance's own members: their addresses do not move.
		TMap<FGuid, FSMGraphProperty_Base_Runtime*> InstanceProperties;
		{
			// The lock covers only the copy of the map; the binding below works on that copy and
			// does not hold up other users of the cache.
			FScopeLock Lock(&Cache->Lock);
			InstanceProperties = Cache->GraphProperties;
		}
		BindTemplateGraphProperties(NodeInstance, InstanceProperties);
		for (USMNodeInstance* Stack : StackNodeInstances)
			BindTemplateGraphProperties(Stack, InstanceProperties);
	}
}

USMNodeInstance* FSMNode_Base::GetOrCreateNodeInstance()
{
	if (NodeInstance)
		return NodeInstance;
	if (!CanCreateNodeInstance() || !bFunctionHandlersInitialized || !NodeInstanceClass)
		return nullptr;
	NodeInstance = NewObject<USMNodeInstance>(OwningInstance, NodeInstanceClass);
	if (!NodeInstance)
		return nullptr;
	NodeInstance->SetOwningNode(this);
	// The node's own initialization has already passed by without an object, so an object made
	// late has to catch up here.
	if (bIsNodeInitialized)
		NodeInstance->NativeInitialize();
	return NodeInstance;
}

void FSMNode_Base::ResetNodeInstanceVariables()
{
	if (NodeInstance && NodeInstance->bResetVariablesOnInitialize)
		NodeInstance->ResetVariables();
	for (int32 Index = 0; Index < StackNodeInstances.Num(); ++Index)
	{
		USMNodeInstance* Stack = StackNodeInstances[Index];
		if (!Stack || !Stack->bResetVariablesOnInitialize || !Cast<USMInstance>(Stack->GetOuter()))
			continue;
		// The name comes from the list kept beside the objects, since skipped templates shift the
		// indices. An index outside that list gives an empty name, for which FindTemplate returns
		// null and the reset is skipped.
		const FName Name =
		    Stack == NodeInstance
		        ? TemplateName
		        : (StackInstanceTemplateNames.IsValidIndex(Index) ? StackInstanceTemplateNames[Index] : FName());
		UObject* Template = FindTemplate(Name);
		if (Template && Template != Stack)
			USMNodeInstance::CopyResettableProperties(Stack, Template);
	}
}

void FSMNode_Base::RunConstructionScripts()
{
	auto Run = [](USMNodeInstance* Object)
	{
		if (!Object)
			return;
		// The flag is read from the class defaults rather than the object, so a changed value on
		// one object does not decide whether its script runs.
		const USMNodeInstance* Defaults = Cast<USMNodeInstance>(Object->GetClass()->GetDefaultObject());
		if (Defaults && Defaults->bHasGameConstructionScripts)
			Object->ConstructionScript();
	};
	Run(NodeInstance);
	for (USMNodeInstance* Stack : StackNodeInstances)
		Run(Stack);
}

FString FSMNode_Base::BuildNodePath(FSMPathCounts* PathCounts) const
{
	TArray<const FSMNode_Base*> Nodes;
	// The walk goes from this node up to the outermost owner, then the list is reversed so that
	// the path string starts at the root.
	for (const FSMNode_Base* Node = this; Node; Node = Node->GetOwnerNode())
		Nodes.Add(Node);
	std::reverse(Nodes.begin(), Nodes.end());
	return FSMPathGuid::BuildGuidPathString(Nodes, PathCounts);
}

void FSMNode_Base::CalculatePathGuid(FSMPathCounts& PathCounts, bool bUseCache)
{
	USMInstance* Top = OwningInstance;
	while (Top && Top->GetReferenceOwner())
		Top = Top->GetReferenceOwner();
	const USMInstance* CacheOwner =
	    Top ? (Top->HasAnyFlags(RF_ClassDefaultObject) ? Top : Cast<USMInstance>(Top->GetClass()->GetDefaultObject()))
	        : nullptr;
	// Cache entries are keyed by the root's PathGuid, so the root cannot look itself up and must
	// have its own guid worked out before the nodes below it use the cache.
	const bool bIsRoot = OwningInstance && this == &OwningInstance->GetRootStateMachine();
	const FGuid* Cached = nullptr;
	if (bUseCache && Top && !bIsRoot && CacheOwner && !CacheOwner->GetRootPathGuidCache().IsEmpty())
	{
		// Two steps: the root's path guid selects the map for this instance, then the node's plain
		// Guid selects its path guid.
		const FSMGuidMap* Entry =
		    CacheOwner->GetRootPathGuidCache().Find(OwningInstance->GetRootStateMachine().PathGuid);
		Cached = Entry ? Entry->NodeToPathGuids.Find(Guid) : nullptr;
	}
	// Without a cached value the guid is always recomputed (and counted), so repeated path strings keep their order.
	if (Cached && Cached->IsValid())
	{
		PathGuid = *Cached;
		return;
	}
	PathGuid = FSMPathGuid::PathGuidFromString(BuildNodePath(&PathCounts));
}
