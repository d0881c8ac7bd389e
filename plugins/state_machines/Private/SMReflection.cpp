// Reflection of the state-machine structs, the instance class and the small classes beside it.
#include "Components/InputComponent.h"
#include "GameFramework/Pawn.h"
#include "SMBlueprintGeneratedClass.h"
#include "SMBlueprintUtils.h"
#include "SMConduit.h"
#include "SMInstance.h"
#include "SMRuntimeSettings.h"
#include "SMState.h"
#include "SMStateInfo.h"
#include "SMStateInstance_Base.h"
#include "SMStateMachineInstance.h"
#include "SMTransaction.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"

// The strings given to the builder are the names by which reflection knows the members. They are
// independent of the C++ identifiers, so renaming a member leaves the registered name as it was
// unless the string is changed too.
void RegisterStructMembers(TStructBuilder<FSMExposedFunctionHandler>& B)
{
	B.Property("BoundFunction", &FSMExposedFunctionHandler::BoundFunction);
	B.Property("ExecutionType", &FSMExposedFunctionHandler::ExecutionType);
}

void RegisterStructMembers(TStructBuilder<FSMExposedFunctionContainer>& B)
{
	B.Property("ExposedFunctionHandlers", &FSMExposedFunctionContainer::ExposedFunctionHandlers);
}

// These four lists are the ones FSMNode_Base binds in InitializeFunctionHandlers. A list added
// here for all nodes also needs a BindHandlers call there, or its functions are never bound by
// that method.
void RegisterStructMembers(TStructBuilder<FSMNode_FunctionHandlers>& B)
{
	B.Property("NodeInitializedGraphEvaluators", &FSMNode_FunctionHandlers::NodeInitializedGraphEvaluators);
	B.Property("NodeShutdownGraphEvaluators", &FSMNode_FunctionHandlers::NodeShutdownGraphEvaluators);
	B.Property("OnRootStateMachineStartedGraphEvaluator",
	           &FSMNode_FunctionHandlers::OnRootStateMachineStartedGraphEvaluator);
	B.Property("OnRootStateMachineStoppedGraphEvaluator",
	           &FSMNode_FunctionHandlers::OnRootStateMachineStoppedGraphEvaluator);
}

void RegisterStructMembers(TStructBuilder<FSMState_FunctionHandlers>& B)
{
	// The base struct is named once instead of repeating its members, so the four lists common to
	// all nodes are kept in a single registration. The conduit and transition handler structs
	// below follow the same pattern.
	B.Super<FSMNode_FunctionHandlers>();
	B.Property("BeginStateGraphEvaluator", &FSMState_FunctionHandlers::BeginStateGraphEvaluator);
	B.Property("UpdateStateGraphEvaluator", &FSMState_FunctionHandlers::UpdateStateGraphEvaluator);
	B.Property("EndStateGraphEvaluator", &FSMState_FunctionHandlers::EndStateGraphEvaluator);
}

void RegisterStructMembers(TStructBuilder<FSMConduit_FunctionHandlers>& B)
{
	B.Super<FSMNode_FunctionHandlers>();
	B.Property("CanEnterConduitGraphEvaluator", &FSMConduit_FunctionHandlers::CanEnterConduitGraphEvaluator);
	B.Property("ConduitEnteredGraphEvaluator", &FSMConduit_FunctionHandlers::ConduitEnteredGraphEvaluator);
}

void RegisterStructMembers(TStructBuilder<FSMTransition_FunctionHandlers>& B)
{
	// A transition has evaluators around its check as well as for the check itself and for being
	// entered, which is why it registers four lists of its own where a conduit registers two.
	B.Super<FSMNode_FunctionHandlers>();
	B.Property("CanEnterTransitionGraphEvaluator", &FSMTransition_FunctionHandlers::CanEnterTransitionGraphEvaluator);
	B.Property("TransitionEnteredGraphEvaluator", &FSMTransition_FunctionHandlers::TransitionEnteredGraphEvaluator);
	B.Property("TransitionPreEvaluateGraphEvaluator",
	           &FSMTransition_FunctionHandlers::TransitionPreEvaluateGraphEvaluator);
	B.Property("TransitionPostEvaluateGraphEvaluator",
	           &FSMTransition_FunctionHandlers::TransitionPostEvaluateGraphEvaluator);
}

void RegisterStructMembers(TStructBuilder<FSMExposedNodeFunctions>& B)
{
	// The first three entries are registered under the name of the handler struct, not of the
	// member: "FSMState_FunctionHandlers" reaches StateFunctionHandlers. A lookup by the member's
	// C++ name would not find them, while GraphPropertyFunctionHandlers keeps the same name on
	// both sides.
	B.Property("FSMState_FunctionHandlers", &FSMExposedNodeFunctions::StateFunctionHandlers);
	B.Property("FSMConduit_FunctionHandlers", &FSMExposedNodeFunctions::ConduitFunctionHandlers);
	B.Property("FSMTransition_FunctionHandlers", &FSMExposedNodeFunctions::TransitionFunctionHandlers);
	B.Property("GraphPropertyFunctionHandlers", &FSMExposedNodeFunctions::GraphPropertyFunctionHandlers);
}

void RegisterStructMembers(TStructBuilder<FSMNode_Base>& B)
{
	// Run-time values that graphs may read carry CPF_BlueprintVisible. Entries without flags are
	// still reflected, but are not marked as visible to graphs or editable.
	B.Property("TimeInState", &FSMNode_Base::TimeInState, CPF_BlueprintVisible);
	B.Property("bIsInEndState", &FSMNode_Base::bIsInEndState, CPF_BlueprintVisible);
	B.Property("bHasUpdated", &FSMNode_Base::bHasUpdated, CPF_BlueprintVisible);
	B.Property("DuplicateId", &FSMNode_Base::DuplicateId);
	B.Property("NodePosition", &FSMNode_Base::NodePosition);
	B.Property("bHasInputEvents", &FSMNode_Base::bHasInputEvents);
	B.Property("Guid", &FSMNode_Base::Guid, CPF_BlueprintVisible | CPF_Edit);
	B.Property("OwnerGuid", &FSMNode_Base::OwnerGuid);
	B.Property("PathGuid", &FSMNode_Base::PathGuid, CPF_BlueprintVisible);
	B.Property("NodeName", &FSMNode_Base::NodeName);
	// TemplateName and StackTemplateNames are what CreateNodeInstance starts from: it looks up
	// each name on the owning instance and builds the objects from the templates found. They are
	// therefore registered without the transient flag that the resulting objects carry.
	B.Property("TemplateName", &FSMNode_Base::TemplateName);
	B.Property("StackTemplateNames", &FSMNode_Base::StackTemplateNames);
	// Transient because these objects belong to one run: CreateNodeInstance empties the array and
	// refills it from StackTemplateNames. The matching StackInstanceTemplateNames is working data
	// of the same method and is not registered here.
	B.Property("StackNodeInstances", &FSMNode_Base::StackNodeInstances, CPF_BlueprintVisible | CPF_Transient);
	B.Property("NodeStackClasses", &FSMNode_Base::NodeStackClasses);
	B.Property("OwningInstance", &FSMNode_Base::OwningInstance);
	// Transient for the same reason as the stack objects, while NodeInstanceClass just below is
	// not, since the class is what a new node object is made from. If the class is null,
	// CreateNodeInstance fills in a compatible default class.
	B.Property("NodeInstance", &FSMNode_Base::NodeInstance, CPF_BlueprintVisible | CPF_Transient);
	B.Property("NodeInstanceClass", &FSMNode_Base::NodeInstanceClass, CPF_BlueprintVisible);
	B.Property("TemplateVariableGraphProperties", &FSMNode_Base::TemplateVariableGraphProperties);
}

void RegisterStructMembers(TStructBuilder<FSMState_Base>& B)
{
	// TimeInState, PathGuid and the other common members come from the node registration. The
	// entries below are the settings that ordinary states, conduits and nested state machines
	// share, as all three name this struct as their base.
	B.Super<FSMNode_Base>();
	B.Property("bIsRootNode", &FSMState_Base::bIsRootNode);
	B.Property("bAlwaysUpdate", &FSMState_Base::bAlwaysUpdate);
	B.Property("bEvalTransitionsOnStart", &FSMState_Base::bEvalTransitionsOnStart);
	B.Property("bDisableTickTransitionEvaluation", &FSMState_Base::bDisableTickTransitionEvaluation);
	B.Property("bStayActiveOnStateChange", &FSMState_Base::bStayActiveOnStateChange);
	B.Property("bAllowParallelReentry", &FSMState_Base::bAllowParallelReentry);
	B.Property("bCanBeEndState", &FSMState_Base::bCanBeEndState);
}

// A plain state adds no registered members of its own; everything reflected on it comes from
// FSMState_Base and, through that, FSMNode_Base.
void RegisterStructMembers(TStructBuilder<FSMState>& B)
{
	B.Super<FSMState_Base>();
}

void RegisterStructMembers(TStructBuilder<FSMConduit>& B)
{
	B.Super<FSMState_Base>();
	// The two condition values are visible to graphs and editable, unlike the two settings after
	// them, which are registered without flags.
	B.Property("bCanEnterTransition", &FSMConduit::bCanEnterTransition, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bCanEvaluate", &FSMConduit::bCanEvaluate, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bEvalWithTransitions", &FSMConduit::bEvalWithTransitions);
	B.Property("ConditionalEvaluationType", &FSMConduit::ConditionalEvaluationType);
}

void RegisterStructMembers(TStructBuilder<FSMStateMachine>& B)
{
	// A state machine is itself registered as a state, so it has the same guid, timing and
	// end-state members as any other node and can stand in an outer machine's path built by
	// BuildNodePath.
	B.Super<FSMState_Base>();
	B.Property("bHasAdditionalLogic", &FSMStateMachine::bHasAdditionalLogic);
	B.Property("bReuseCurrentState", &FSMStateMachine::bReuseCurrentState);
	B.Property("bOnlyReuseIfNotEndState", &FSMStateMachine::bOnlyReuseIfNotEndState);
	B.Property("bAllowIndependentTick", &FSMStateMachine::bAllowIndependentTick);
	B.Property("bCallReferenceTickOnManualUpdate", &FSMStateMachine::bCallReferenceTickOnManualUpdate);
	B.Property("bWaitForEndState", &FSMStateMachine::bWaitForEndState);
	B.Property("NetworkedInterface", &FSMStateMachine::NetworkedInterface);
	// A reference can be described by a class, a template name or a variable, and the object
	// finally used is a separate member. All four are registered on their own, so changing one
	// entry does not rename or replace the others.
	B.Property("ReferencedStateMachineClass", &FSMStateMachine::ReferencedStateMachineClass);
	B.Property("ReferencedTemplateName", &FSMStateMachine::ReferencedTemplateName);
	B.Property("DynamicStateMachineReferenceVariable", &FSMStateMachine::DynamicStateMachineReferenceVariable);
	B.Property("ReferencedStateMachine", &FSMStateMachine::ReferencedStateMachine);
	B.Property("IsReferencedByInstance", &FSMStateMachine::IsReferencedByInstance);
}

void RegisterStructMembers(TStructBuilder<FSMTransition>& B)
{
	// The base is FSMNode_Base, not FSMState_Base, so state settings such as bIsRootNode and
	// bAlwaysUpdate do not exist on a transition.
	B.Super<FSMNode_Base>();
	B.Property("Priority", &FSMTransition::Priority, CPF_Edit);
	// Polled and event-driven evaluation have separate values: bCanEnterTransition and
	// bCanEvaluate on one side, the two names ending in FromEvent on the other. Setting one of a
	// pair leaves the other unchanged.
	B.Property("bCanEnterTransition", &FSMTransition::bCanEnterTransition, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bCanEnterTransitionFromEvent", &FSMTransition::bCanEnterTransitionFromEvent,
	           CPF_BlueprintVisible | CPF_Edit);
	B.Property("bIsEvaluating", &FSMTransition::bIsEvaluating, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bCanEvaluate", &FSMTransition::bCanEvaluate, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bCanEvaluateFromEvent", &FSMTransition::bCanEvaluateFromEvent, CPF_BlueprintVisible | CPF_Edit);
	B.Property("bRunParallel", &FSMTransition::bRunParallel);
	B.Property("bEvalIfNextStateActive", &FSMTransition::bEvalIfNextStateActive);
	B.Property("bCanEvalWithStartState", &FSMTransition::bCanEvalWithStartState);
	B.Property("bAlwaysFalse", &FSMTransition::bAlwaysFalse);
	B.Property("bFromAnyState", &FSMTransition::bFromAnyState);
	B.Property("bFromLinkState", &FSMTransition::bFromLinkState);
	// The ends of the transition are stored as guids rather than as pointers to states, so they
	// stay meaningful when the data is copied to another instance whose nodes live at other
	// addresses.
	B.Property("FromGuid", &FSMTransition::FromGuid);
	B.Property("ToGuid", &FSMTransition::ToGuid);
	B.Property("ConditionalEvaluationType", &FSMTransition::ConditionalEvaluationType);
}

// The info structs form a family of their own with no node struct as base. Members that look the
// same as those of FSMNode_Base, such as Guid and OwnerGuid, are therefore separate copies that
// need their own entries here.
void RegisterStructMembers(TStructBuilder<FSMInfo_Base>& B)
{
	B.Property("NodeName", &FSMInfo_Base::NodeName);
	B.Property("Guid", &FSMInfo_Base::Guid);
	B.Property("OwnerGuid", &FSMInfo_Base::OwnerGuid);
	B.Property("NodeGuid", &FSMInfo_Base::NodeGuid);
	B.Property("OwnerNodeGuid", &FSMInfo_Base::OwnerNodeGuid);
	B.Property("NodeInstance", &FSMInfo_Base::NodeInstance);
}

void RegisterStructMembers(TStructBuilder<FSMTransitionInfo>& B)
{
	// Common identity comes from FSMInfo_Base; only the two ends, the priority and the network
	// timestamp are added for a transition.
	B.Super<FSMInfo_Base>();
	B.Property("FromStateGuid", &FSMTransitionInfo::FromStateGuid);
	B.Property("ToStateGuid", &FSMTransitionInfo::ToStateGuid);
	B.Property("Priority", &FSMTransitionInfo::Priority);
	B.Property("LastNetworkTimestamp", &FSMTransitionInfo::LastNetworkTimestamp);
}

void RegisterStructMembers(TStructBuilder<FSMStateInfo>& B)
{
	B.Super<FSMInfo_Base>();
	B.Property("OutgoingTransitions", &FSMStateInfo::OutgoingTransitions);
	B.Property("bIsEndState", &FSMStateInfo::bIsEndState);
}

// Root of the transaction structs. TransactionType sits in the base, so code holding any of them
// through this struct can read the kind before it looks at the derived members.
void RegisterStructMembers(TStructBuilder<FSMTransaction_Base>& B)
{
	B.Property("TransactionType", &FSMTransaction_Base::TransactionType);
	B.Property("bOriginatedFromServer", &FSMTransaction_Base::bOriginatedFromServer);
}

void RegisterStructMembers(TStructBuilder<FSMTransitionTransaction>& B)
{
	B.Super<FSMTransaction_Base>();
	// BaseGuid is a single guid and AdditionalGuids a separate member, so a reader of the whole
	// transaction has to take both into account.
	B.Property("BaseGuid", &FSMTransitionTransaction::BaseGuid);
	B.Property("AdditionalGuids", &FSMTransitionTransaction::AdditionalGuids);
	B.Property("Timestamp", &FSMTransitionTransaction::Timestamp);
	B.Property("ActiveTime", &FSMTransitionTransaction::ActiveTime);
}

void RegisterStructMembers(TStructBuilder<FSMInitializeTransaction>& B)
{
	B.Super<FSMTransaction_Base>();
	B.Property("Context", &FSMInitializeTransaction::Context);
}

void RegisterStructMembers(TStructBuilder<FSMActivateStateTransaction>& B)
{
	// Activation and full-sync entries both carry BaseGuid and TimeInState, but each registers its
	// own: neither struct is the base of the other, and a change to one does not reach the other.
	B.Super<FSMTransaction_Base>();
	B.Property("BaseGuid", &FSMActivateStateTransaction::BaseGuid);
	B.Property("TimeInState", &FSMActivateStateTransaction::TimeInState);
	B.Property("bIsActive", &FSMActivateStateTransaction::bIsActive);
	B.Property("bSetAllParents", &FSMActivateStateTransaction::bSetAllParents);
}

void RegisterStructMembers(TStructBuilder<FSMFullSyncStateTransaction>& B)
{
	B.Super<FSMTransaction_Base>();
	B.Property("BaseGuid", &FSMFullSyncStateTransaction::BaseGuid);
	B.Property("TimeInState", &FSMFullSyncStateTransaction::TimeInState);
}

void RegisterStructMembers(TStructBuilder<FSMFullSyncTransaction>& B)
{
	B.Super<FSMTransaction_Base>();
	// The state data and the three flags travel as one transaction, so whether the machine had
	// started is known together with its states.
	B.Property("ActiveStates", &FSMFullSyncTransaction::ActiveStates);
	B.Property("bHasStarted", &FSMFullSyncTransaction::bHasStarted);
	B.Property("bFromUserLoad", &FSMFullSyncTransaction::bFromUserLoad);
	B.Property("bForceFullRefresh", &FSMFullSyncTransaction::bForceFullRefresh);
}

// Describes the elements of the StateHistory array that USMInstance registers by hand, so a member
// left out here is also missing from each reflected history entry.
void RegisterStructMembers(TStructBuilder<FSMStateHistory>& B)
{
	B.Property("StateGuid", &FSMStateHistory::StateGuid);
	B.Property("StartTime", &FSMStateHistory::StartTime);
	B.Property("TimeInState", &FSMStateHistory::TimeInState);
	B.Property("ServerTimeInState", &FSMStateHistory::ServerTimeInState);
}

void RegisterStructMembers(TStructBuilder<FSMReferenceContainer>& B)
{
	B.Property("PathGuid", &FSMReferenceContainer::PathGuid);
	B.Property("Reference", &FSMReferenceContainer::Reference);
}

void RegisterStructMembers(TStructBuilder<FSMGuidMap>& B)
{
	// Wraps the inner map of a two-level lookup. CalculatePathGuid finds one FSMGuidMap by the
	// root's PathGuid and then looks up the node's Guid in NodeToPathGuids.
	B.Property("NodeToPathGuids", &FSMGuidMap::NodeToPathGuids);
}

// Holds the getters, setters, lookups and state-loading functions of USMInstance.
// RegisterReflection calls it, and without that call none of these names would be registered.
void USMInstance::RegisterQueries(TClassBuilder<USMInstance>& B)
{
	using S = USMInstance;
	constexpr EFunctionFlags Callable = FUNC_BlueprintCallable;
	// Pure contains the callable bit as well, so a pure function needs only this one constant.
	// Graphs use pure functions as plain values without an execution step, which suits getters but
	// not calls that change the machine.
	constexpr EFunctionFlags Pure = FUNC_BlueprintCallable | FUNC_BlueprintPure;
	B.Function("AreInitialStatesSetFromLoad", &S::AreInitialStatesSetFromLoad, Pure);
	B.Function("CanAutoManageTime", &S::CanAutoManageTime, Pure);
	// The names in braces label the parameters by position, so they must follow the order of the
	// C++ signature and be changed together with it.
	B.Function("SetAutoManageTime", &S::SetAutoManageTime, Callable, {"Value"});
	B.Function("CanEverTick", &S::CanEverTick, Pure);
	B.Function("SetCanEverTick", &S::SetCanEverTick, Callable, {"Value"});
	B.Function("SetCanTickWhenPaused", &S::SetCanTickWhenPaused, Callable, {"Value"});
	B.Function("CanTickOnManualUpdate", &S::CanTickOnManualUpdate, Pure);
	B.Function("SetTickOnManualUpdate", &S::SetTickOnManualUpdate, Callable, {"Value"});
	B.Function("GetStopOnEndState", &S::GetStopOnEndState, Pure);
	B.Function("SetStopOnEndState", &S::SetStopOnEndState, Callable, {"Value"});
	B.Function("SetTickBeforeBeginPlay", &S::SetTickBeforeBeginPlay, Callable, {"Value"});
	B.Function("GetTickInterval", &S::GetTickInterval, Pure);
	B.Function("SetTickInterval", &S::SetTickInterval, Callable, {"Value"});
	B.Function("HasStarted", &S::HasStarted, Pure);
	B.Function("IsInitialized", &S::IsInitialized, Pure);
	B.Function("IsInitializingAsync", &S::IsInitializingAsync, Pure);
	B.Function("IsStopping", &S::IsStopping, Pure);
	B.Function("IsActive", &S::IsActive, Pure);
	B.Function("IsInEndState", &S::IsInEndState, Pure);
	B.Function("GetComponentOwner", &S::GetComponentOwner, Pure);
	B.Function("GetInputComponent", &S::GetInputComponent, Pure);
	B.Function("GetReferenceOwner", &S::GetReferenceOwner, Pure);
	// The cast picks the non-const overload. The bare name of an overloaded member function does
	// not tell the template which version is meant.
	B.Function("GetPrimaryReferenceOwner", static_cast<USMInstance* (S::*)()>(&S::GetPrimaryReferenceOwner), Pure);
	B.Function("GetStateMachineClass", &S::GetStateMachineClass, Pure);
	B.Function("SetStateMachineClass", &S::SetStateMachineClass, Callable, {"NewStateMachineClass"});
	B.Function("GetRootStateMachineNodeClass", &S::GetRootStateMachineNodeClass, Pure);
	B.Function("SetRootStateMachineNodeClass", &S::SetRootStateMachineNodeClass, Callable,
	           {"NewStateMachineNodeClass"});
	B.Function("GetGuidRedirectMap", &S::GetGuidRedirectMap, Pure);
	B.Function("SetGuidRedirectMap", &S::SetGuidRedirectMap, Callable, {"InGuidMap"});
	B.Function("GetStateHistory", &S::GetStateHistory, Pure);
	B.Function("GetStateHistoryMaxCount", &S::GetStateHistoryMaxCount, Pure);
	// No flags are given, so the builder's default applies; the same holds for ClearLoadedStates
	// and for the parameterless control functions such as Start and Stop.
	B.Function("ClearStateHistory", &S::ClearStateHistory);

	B.Function("GetNodeInstanceByGuid", &S::GetNodeInstanceByGuid, Pure, {"Guid"});
	B.Function("GetStateInstanceByGuid", &S::GetStateInstanceByGuid, Pure, {"Guid"});
	B.Function("GetTransitionInstanceByGuid", &S::GetTransitionInstanceByGuid, Pure, {"Guid"});
	B.Function("GetReferencedInstanceByGuid", &S::GetReferencedInstanceByGuid, Pure, {"Guid"});
	B.Function("GetRootStateMachineNodeInstance", &S::GetRootStateMachineNodeInstance, Pure);
	B.Function("GetSingleActiveStateGuid", &S::GetSingleActiveStateGuid, Pure, {"bCheckNested"});
	B.Function("GetSingleActiveStateInstance", &S::GetSingleActiveStateInstance, Pure, {"bCheckNested"});
	B.Function("GetAllActiveStateGuids", &S::GetAllActiveStateGuids, Pure, {"ActiveGuids"});
	B.Function("GetAllActiveStateInstances", &S::GetAllActiveStateInstances, Pure, {"ActiveStateInstances"});
	B.Function("GetAllStateInstances", &S::GetAllStateInstances, Pure, {"StateInstances"});
	B.Function("GetAllTransitionInstances", &S::GetAllTransitionInstances, Pure, {"TransitionInstances"});
	B.Function("GetAllReferencedInstances", &S::GetAllReferencedInstances, Pure, {"bIncludeChildren"});
	B.Function("GetStateInstanceByQualifiedName", &S::GetStateInstanceByQualifiedName, Pure, {"InFullPath"});
	// The three TryGet functions are Callable instead of Pure, so a graph runs them at a definite
	// point and then reads the result and bSuccess from that one run.
	B.Function("TryGetStateInfo", &S::TryGetStateInfo, Callable, {"Guid", "StateInfo", "bSuccess"});
	B.Function("TryGetTransitionInfo", &S::TryGetTransitionInfo, Callable, {"Guid", "TransitionInfo", "bSuccess"});
	B.Function("TryGetNestedActiveState", &S::TryGetNestedActiveState, Callable, {"FoundState", "bSuccess"});

	B.Function("SwitchActiveState", &S::SwitchActiveState, Callable, {"NewStateInstance", "bDeactivateOtherStates"});
	B.Function("SwitchActiveStateByQualifiedName", &S::SwitchActiveStateByQualifiedName, Callable,
	           {"InFullPath", "bDeactivateOtherStates"});
	B.Function("LoadFromState", &S::LoadFromState, Callable, {"FromGuid", "bAllParents", "bNotify"});
	B.Function("LoadFromMultipleStates", &S::LoadFromMultipleStates, Callable, {"FromGuids", "bNotify"});
	B.Function("ClearLoadedStates", &S::ClearLoadedStates);
	// Finding a chain, taking a found chain and doing both in one call are three separate
	// functions, so a graph can inspect the chain between the first two steps.
	B.Function(
	    "EvaluateAndFindTransitionChain", &S::EvaluateAndFindTransitionChain, Callable,
	    {"InFirstTransitionInstance", "OutTransitionChain", "OutDestinationState", "bRequirePreviousStateActive"});
	B.Function("EvaluateAndTakeTransitionChain", &S::EvaluateAndTakeTransitionChain, Callable,
	           {"InFirstTransitionInstance"});
	B.Function("TakeTransitionChain", &S::TakeTransitionChain, Callable, {"InTransitionChain"});
	// FUNC_None withholds the callable flag: the function can be found by name through reflection
	// but is not offered to graphs as an ordinary call. Internal_EventCleanup is treated in the
	// same way.
	B.Function("Internal_EvaluateAndTakeTransitionChainByGuid", &S::Internal_EvaluateAndTakeTransitionChainByGuid,
	           FUNC_None, {"PathGuid"});
	B.Function("Internal_EventCleanup", &S::Internal_EventCleanup, FUNC_None, {"PathGuid"});
	// A native event is registered under the plain event name but bound to the _Implementation
	// body. That body is the default, which a blueprint subclass can override under the event's
	// name.
	B.NativeEvent("OnStateMachineInitialStateLoaded", &S::OnStateMachineInitialStateLoaded_Implementation,
	              {"StateGuid"});
}

void USMInstance::RegisterReflection(TClassBuilder<USMInstance>& B)
{
	B.Interface<ISMStateMachineInterface>();
	B.Interface<ISMInstanceInterface>();
	// Three flags work together: the array is replicated, its arrival triggers a notification, and
	// it is left out of saved data because it describes the current run only.
	B.Property("ReplicatedReferences", &USMInstance::ReplicatedReferences, CPF_Net | CPF_RepNotify | CPF_Transient);
	// The change notification of ReplicatedReferences, found by name by the net layer.
	B.Function("REP_OnReplicatedReferencesLoaded", &USMInstance::REP_OnReplicatedReferencesLoaded, FUNC_None);
	B.Property("RootStateMachineGuid", &USMInstance::RootStateMachineGuid);
	// These properties end in "Event" while the overridable functions registered at the end of
	// this method do not, for example OnStateMachineInitializedEvent beside
	// OnStateMachineInitialized. The suffix keeps the two sets of names apart within one class.
	B.Property("OnPreStateMachineInitializedEvent", &USMInstance::OnPreStateMachineInitializedEvent,
	           CPF_BlueprintVisible);
	B.Property("OnStateMachineInitializedEvent", &USMInstance::OnStateMachineInitializedEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineStartedEvent", &USMInstance::OnStateMachineStartedEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineUpdatedEvent", &USMInstance::OnStateMachineUpdatedEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineStoppedEvent", &USMInstance::OnStateMachineStoppedEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineShutdownEvent", &USMInstance::OnStateMachineShutdownEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineTransitionTakenEvent", &USMInstance::OnStateMachineTransitionTakenEvent,
	           CPF_BlueprintVisible);
	B.Property("OnStateMachineStateChangedEvent", &USMInstance::OnStateMachineStateChangedEvent, CPF_BlueprintVisible);
	B.Property("OnStateMachineStateStartedEvent", &USMInstance::OnStateMachineStateStartedEvent, CPF_BlueprintVisible);
	// Run-time links never come from a template: they are transient, so new objects take the class defaults.
	B.Property("ComponentOwner", &USMInstance::ComponentOwner, CPF_InstancedReference | CPF_Transient);
	B.Property("NetworkInterface", &USMInstance::NetworkInterface, CPF_Transient);
	// Unlike the links around it, the root machine is not transient, so its values do come from
	// the template or class an instance is made from. CalculatePathGuid relies on its PathGuid as
	// the key into the cache.
	B.Property("RootStateMachine", &USMInstance::RootStateMachine);
	// Replicated as well as transient: the context reaches other machines over the network but
	// never comes from saved data or a template.
	B.Property("R_StateMachineContext", &USMInstance::R_StateMachineContext, CPF_Net | CPF_Transient);
	B.Property("ReferenceOwner", &USMInstance::ReferenceOwner, CPF_Transient);
	B.Property("StateMachineClass", &USMInstance::StateMachineClass, CPF_Edit);
	// CPF_Edit with CPF_Net marks a setting that is chosen in the editor and also kept in step
	// over the network. Settings below with CPF_Edit alone, such as bTickRegistered and the two
	// bTickBefore flags, stay local to each machine.
	B.Property("bAutoManageTime", &USMInstance::bAutoManageTime, CPF_Edit | CPF_Net);
	B.Property("bStopOnEndState", &USMInstance::bStopOnEndState, CPF_Edit | CPF_Net);
	B.Property("bCanEverTick", &USMInstance::bCanEverTick, CPF_Edit | CPF_Net);
	B.Property("bCanTickWhenPaused", &USMInstance::bCanTickWhenPaused, CPF_Edit | CPF_Net);
	B.Property("bTickRegistered", &USMInstance::bTickRegistered, CPF_Edit);
	B.Property("bTickBeforeInitialize", &USMInstance::bTickBeforeInitialize, CPF_Edit);
	B.Property("bTickBeforeBeginPlay", &USMInstance::bTickBeforeBeginPlay, CPF_Edit);
	B.Property("TickInterval", &USMInstance::TickInterval, CPF_Edit | CPF_Net);
	B.Property("InputComponent", &USMInstance::InputComponent, CPF_Transient | CPF_InstancedReference);
	B.Property("AutoReceiveInput", &USMInstance::AutoReceiveInput, CPF_Edit | CPF_Net);
	B.Property("InputPriority", &USMInstance::InputPriority, CPF_Edit | CPF_Net);
	B.Property("bBlockInput", &USMInstance::bBlockInput, CPF_Edit | CPF_Net);
	{
		// The history's entries as its ring stores them; GetStateHistory gives them oldest first.
		FPropertyParams Params;
		// The parameters are filled in by hand because the array is a member of a member, and C++
		// has no pointer-to-member that reaches through StateHistory into the ring's storage.
		Params.Name = "StateHistory";
		Params.Flags = CPF_Transient;
		Params.Owner.Struct = B.GetClass();
		// Adds two distances: from the instance to the ring, and from the ring to its entries. If
		// the ring sat at 400 and the entries at 16 within it, the property would point at 416.
		// Because the sum is computed, it follows layout changes in either class.
		Params.Offset = UE::Object::Private::MemberOffset<USMInstance>(&USMInstance::StateHistory) +
		                FSMStateHistoryRing::EntriesOffset();
		// The type given here must match what lies at that offset, as the property will treat the
		// memory as a TArray of FSMStateHistory without any further check by the compiler.
		B.GetClass()->AddProperty(CreatePropertyForType<TArray<FSMStateHistory>>(Params));
	}
	B.Property("StateHistoryMaxCount", &USMInstance::StateHistoryMaxCount, CPF_Edit);
	B.Property("bEnableLogging", &USMInstance::bEnableLogging, CPF_Edit);
	B.Property("bLogStateChange", &USMInstance::bLogStateChange, CPF_Edit);
	B.Property("bLogTransitionTaken", &USMInstance::bLogTransitionTaken, CPF_Edit);
	B.Property("bCanReplicateAsReference", &USMInstance::bCanReplicateAsReference, CPF_Edit);
	B.Property("PathGuidRedirectMap", &USMInstance::PathGuidRedirectMap, CPF_Edit | CPF_BlueprintVisible);
	// Left out when an instance is duplicated. CalculatePathGuid reads the cache from the class
	// default object of the topmost owner, so ordinary instances do not need a copy of their own.
	B.Property("RootPathGuidCache", &USMInstance::RootPathGuidCache, CPF_DuplicateTransient);
	// Combines two rules: the templates are objects owned by this one, and a duplicate does not
	// take them over through the copy.
	B.Property("ReferenceTemplates", &USMInstance::ReferenceTemplates, CPF_DuplicateTransient | CPF_InstancedReference);
	B.Property("NodeExposedFunctions", &USMInstance::NodeExposedFunctions, CPF_DuplicateTransient);

	// Functions with parameters have to spell out their flags, since the parameter names come
	// after the flags in the argument list.
	B.Function("Initialize", &USMInstance::Initialize, FUNC_BlueprintCallable, {"Context"});
	B.Function("Start", &USMInstance::Start);
	B.Function("Update", &USMInstance::Update, FUNC_BlueprintCallable, {"DeltaSeconds"});
	B.Function("Stop", &USMInstance::Stop);
	B.Function("Restart", &USMInstance::Restart);
	B.Function("Shutdown", &USMInstance::Shutdown);
	B.Function("EvaluateTransitions", &USMInstance::EvaluateTransitions);
	// The asynchronous form takes LatentInfo besides the context, which lets a graph pause at this
	// node and continue once the work is complete. The plain Initialize above has no such
	// parameter.
	B.Function("K2_InitializeAsync", &USMInstance::K2_InitializeAsync, FUNC_BlueprintCallable,
	           {"Context", "LatentInfo"});
	B.Function("StartWithNewContext", &USMInstance::StartWithNewContext, FUNC_BlueprintCallable, {"Context"});
	B.Function("SetContext", &USMInstance::SetContext, FUNC_BlueprintCallable, {"Context"});
	B.Function("GetContext", &USMInstance::GetContext, FUNC_BlueprintCallable);
	// The three Replicated functions are registered beside Start, Stop and Restart under their own
	// names, so a graph chooses explicitly between the two sets.
	B.Function("ReplicatedStart", &USMInstance::ReplicatedStart);
	B.Function("ReplicatedStop", &USMInstance::ReplicatedStop);
	B.Function("ReplicatedRestart", &USMInstance::ReplicatedRestart);
	B.Function("K2_TryGetNetworkInterface", &USMInstance::K2_TryGetNetworkInterface, FUNC_BlueprintCallable,
	           {"Interface", "bIsValid"});
	B.Function("SetStateHistoryMaxCount", &USMInstance::SetStateHistoryMaxCount, FUNC_BlueprintCallable, {"NewSize"});
	// Splits off the bulk of the function list; both methods write to the same builder, so a name
	// may be used in only one of them.
	RegisterQueries(B);
	B.NativeEvent("Tick", &USMInstance::Tick_Implementation, {"DeltaTime"});
	B.Function("IsTickable", &USMInstance::IsTickable, FUNC_BlueprintCallable);
	B.Function("IsTickableWhenPaused", &USMInstance::IsTickableWhenPaused, FUNC_BlueprintCallable);
	// Registered without the callable flag, so it can be found by name as a handler for the pawn's
	// restart while graphs are not offered it as a call.
	B.Function("OnContextPawnRestarted", &USMInstance::OnContextPawnRestarted, FUNC_None, {"Pawn"});
	B.NativeEvent("OnPreStateMachineInitialized", &USMInstance::OnPreStateMachineInitialized_Implementation);
	B.NativeEvent("OnStateMachineInitialized", &USMInstance::OnStateMachineInitialized_Implementation);
	B.NativeEvent("OnStateMachineStart", &USMInstance::OnStateMachineStart_Implementation);
	B.NativeEvent("OnStateMachineUpdate", &USMInstance::OnStateMachineUpdate_Implementation, {"DeltaSeconds"});
	B.NativeEvent("OnStateMachineStop", &USMInstance::OnStateMachineStop_Implementation);
	B.NativeEvent("OnStateMachineShutdown", &USMInstance::OnStateMachineShutdown_Implementation);
	B.NativeEvent("OnStateMachineTransitionTaken", &USMInstance::OnStateMachineTransitionTaken_Implementation,
	              {"Transition"});
	// The new state comes first and the old one second. Swapping the names would compile but
	// mislabel the two values in every graph that handles the event.
	B.NativeEvent("OnStateMachineStateChanged", &USMInstance::OnStateMachineStateChanged_Implementation,
	              {"ToState", "FromState"});
	B.NativeEvent("OnStateMachineStateStarted", &USMInstance::OnStateMachineStateStarted_Implementation, {"State"});
}

// Clears the guid together with the rest of the class data, so a class that is compiled again
// cannot keep the root guid of its earlier contents.
void USMBlueprintGeneratedClass::PurgeClass(bool bRecompilingOnLoad)
{
	Super::PurgeClass(bRecompilingOnLoad);
	RootGuid = FGuid();
}

void USMRuntimeSettings::RegisterReflection(TClassBuilder<USMRuntimeSettings>& B)
{
	// Binds the settings to the engine configuration, from which properties marked CPF_Config take
	// their values.
	B.Config("Engine", true);
	// CreateNodeInstance reads this from the class defaults. When it is off, nodes of the default
	// class without stack templates or input events get their object only on demand, which saves
	// objects at start-up.
	B.Property("bPreloadDefaultNodes", &USMRuntimeSettings::bPreloadDefaultNodes, CPF_Edit | CPF_Config);
}

// Each class needs this definition exactly once in the program, so a second one in another source
// file would clash at link time. The second argument names the module the classes belong to.
IMPLEMENT_CLASS(USMStateMachineNetworkedInterface, SMSystem)
IMPLEMENT_CLASS(USMStateMachineInterface, SMSystem)
IMPLEMENT_CLASS(USMInstanceInterface, SMSystem)
IMPLEMENT_CLASS(USMInstance, SMSystem)
IMPLEMENT_CLASS(USMBlueprintGeneratedClass, SMSystem)
IMPLEMENT_CLASS(USMNodeBlueprintGeneratedClass, SMSystem)
IMPLEMENT_CLASS(USMRuntimeSettings, SMSystem)
