#include "SMNodeInstance.h"

#include "SMConduitInstance.h"
#include "SMInstance.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTransitionInstance.h"

void USMNodeInstance::NativeInitialize()
{
	InitializationFrame = 1;
	bIsInitialized = true;
}

void USMNodeInstance::NativeShutdown()
{
	InitializationFrame = 0;
	bIsInitialized = false;
}

UObject* USMNodeInstance::GetContext() const
{
	const USMInstance* Instance = Cast<USMInstance>(GetOuter());
	return Instance ? Instance->GetContext() : nullptr;
}

USMInstance* USMNodeInstance::GetStateMachineInstance(bool bTopMostInstance) const
{
	USMInstance* Instance = Cast<USMInstance>(GetOuter());
	return Instance && bTopMostInstance ? Instance->GetPrimaryReferenceOwner() : Instance;
}

void USMNodeInstance::ResetVariables()
{
	USMInstance* Instance = Cast<USMInstance>(GetOuter());
	if (!Instance || !OwningNode)
		return;
	FName Name;
	if (OwningNode->NodeInstance == this)
		Name = OwningNode->TemplateName;
	else if (const int32 Index = OwningNode->StackNodeInstances.Find(this); OwningNode->StackInstanceTemplateNames.IsValidIndex(Index))
		Name = OwningNode->StackInstanceTemplateNames[Index];
	UObject* Template = Instance->FindTemplateByName(Name);
	if (Template && Template != this)
		CopyResettableProperties(this, Template);
}

void USMNodeInstance::CopyResettableProperties(UObject* Target, UObject* Template)
{
	if (!Target || !Template || !Template->IsA(Target->GetClass()))
		return;
	static const FName TemplateGuidName("TemplateGuid");
	for (FProperty* Property : TFieldRange<FProperty>(Target->GetClass(), EFieldIteratorFlags::IncludeSuper,
			 EFieldIteratorFlags::IncludeDeprecated))
	{
		if (Property->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
			continue;
		if (CastField<FDelegatePropertyBase>(Property) || Property->GetFName() == TemplateGuidName)
			continue;
		void* Dest = Property->ContainerPtrToValuePtr(Target);
		const void* Src = Property->ContainerPtrToValuePtr(Template);
		if (Property->HasAnyPropertyFlags(CPF_IsPlainOldData))
			Property->CopyCompleteValueRaw(Dest, Src);
		else
			Property->CopyCompleteValue(Dest, Src);
	}
}

FSMNode_Base* USMStateMachineInstance::GetOwningNode() const
{
	if (const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(OwningNode); Machine && Machine->ReferencingNode)
		return Machine->ReferencingNode;
	return OwningNode;
}

void USMNodeInstance::RegisterReflection(TClassBuilder<USMNodeInstance>& B)
{
	B.ClassFlags(CLASS_Abstract);
	B.Interface<ISMInstanceInterface>();
	B.Property("bHasGameConstructionScripts", &USMNodeInstance::bHasGameConstructionScripts);
	B.Property("bEvalDefaultProperties", &USMNodeInstance::bEvalDefaultProperties, CPF_Edit);
	B.Property("bAutoEvalExposedProperties", &USMNodeInstance::bAutoEvalExposedProperties, CPF_Edit);
	B.Property("bResetVariablesOnInitialize", &USMNodeInstance::bResetVariablesOnInitialize, CPF_Edit | CPF_BlueprintVisible);
	B.Property("bIsThreadSafe", &USMNodeInstance::bIsThreadSafe, CPF_Edit);
	B.Property("AutoReceiveInput", &USMNodeInstance::AutoReceiveInput, CPF_Edit);
	B.Property("InputPriority", &USMNodeInstance::InputPriority, CPF_Edit);
	B.Property("bBlockInput", &USMNodeInstance::bBlockInput, CPF_Edit);
	B.Property("TemplateGuid", &USMNodeInstance::TemplateGuid);
	B.NativeEvent("OnRootStateMachineStart", &USMNodeInstance::OnRootStateMachineStart_Implementation);
	B.NativeEvent("OnRootStateMachineStop", &USMNodeInstance::OnRootStateMachineStop_Implementation);
	B.NativeEvent("ConstructionScript", &USMNodeInstance::ConstructionScript_Implementation);
}

void USMStateInstance_Base::RegisterReflection(TClassBuilder<USMStateInstance_Base>& B)
{
	B.ClassFlags(CLASS_Abstract);
	B.Property("bEvalGraphsOnStart", &USMStateInstance_Base::bEvalGraphsOnStart, CPF_Edit);
	B.Property("bEvalGraphsOnUpdate", &USMStateInstance_Base::bEvalGraphsOnUpdate, CPF_Edit);
	B.Property("bEvalGraphsOnEnd", &USMStateInstance_Base::bEvalGraphsOnEnd, CPF_Edit);
	B.Property("bEvalGraphsOnRootStateMachineStart", &USMStateInstance_Base::bEvalGraphsOnRootStateMachineStart, CPF_Edit);
	B.Property("bEvalGraphsOnRootStateMachineStop", &USMStateInstance_Base::bEvalGraphsOnRootStateMachineStop, CPF_Edit);
	B.Property("bDisableTickTransitionEvaluation", &USMStateInstance_Base::bDisableTickTransitionEvaluation, CPF_Edit);
	B.Property("bEvalTransitionsOnStart", &USMStateInstance_Base::bEvalTransitionsOnStart, CPF_Edit);
	B.Property("bAlwaysUpdate", &USMStateInstance_Base::bAlwaysUpdate, CPF_Edit);
	B.Property("bCanBeEndState", &USMStateInstance_Base::bCanBeEndState, CPF_Edit);
	B.Property("bDefaultToParallel", &USMStateInstance_Base::bDefaultToParallel, CPF_Edit);
	B.Property("bAllowParallelReentry", &USMStateInstance_Base::bAllowParallelReentry, CPF_Edit);
	B.Property("bStayActiveOnStateChange", &USMStateInstance_Base::bStayActiveOnStateChange, CPF_Edit);
	B.Property("bExcludeFromAnyState", &USMStateInstance_Base::bExcludeFromAnyState, CPF_Edit);
	B.Property("OnStateBeginEvent", &USMStateInstance_Base::OnStateBeginEvent, CPF_BlueprintVisible);
	B.Property("OnPostStateBeginEvent", &USMStateInstance_Base::OnPostStateBeginEvent, CPF_BlueprintVisible);
	B.Property("OnStateUpdateEvent", &USMStateInstance_Base::OnStateUpdateEvent, CPF_BlueprintVisible);
	B.Property("OnStateEndEvent", &USMStateInstance_Base::OnStateEndEvent, CPF_BlueprintVisible);
	B.NativeEvent("OnStateBegin", &USMStateInstance_Base::OnStateBegin_Implementation);
	B.NativeEvent("OnStateUpdate", &USMStateInstance_Base::OnStateUpdate_Implementation, {"DeltaSeconds"});
	B.NativeEvent("OnStateEnd", &USMStateInstance_Base::OnStateEnd_Implementation);
}

void USMStateInstance::RegisterReflection(TClassBuilder<USMStateInstance>& B)
{
	B.NativeEvent("OnStateInitialized", &USMStateInstance::OnStateInitialized_Implementation);
	B.NativeEvent("OnStateShutdown", &USMStateInstance::OnStateShutdown_Implementation);
}

void USMConduitInstance::RegisterReflection(TClassBuilder<USMConduitInstance>& B)
{
	B.Property("bEvalGraphsOnInitialize", &USMConduitInstance::bEvalGraphsOnInitialize, CPF_Edit);
	B.Property("bEvalGraphsOnTransitionEval", &USMConduitInstance::bEvalGraphsOnTransitionEval, CPF_Edit);
	B.Property("bEvalWithTransitions", &USMConduitInstance::bEvalWithTransitions, CPF_Edit);
	B.Property("bCanEvaluate", &USMConduitInstance::bCanEvaluate, CPF_Edit);
	B.NativeEvent("CanEnterTransition", &USMConduitInstance::CanEnterTransition_Implementation);
	B.NativeEvent("OnConduitEntered", &USMConduitInstance::OnConduitEntered_Implementation);
	B.NativeEvent("OnConduitInitialized", &USMConduitInstance::OnConduitInitialized_Implementation);
	B.NativeEvent("OnConduitShutdown", &USMConduitInstance::OnConduitShutdown_Implementation);
}

void USMStateMachineInstance::RegisterReflection(TClassBuilder<USMStateMachineInstance>& B)
{
	B.Property("bWaitForEndState", &USMStateMachineInstance::bWaitForEndState, CPF_Edit);
	B.Property("bReuseCurrentState", &USMStateMachineInstance::bReuseCurrentState, CPF_Edit);
	B.Property("bReuseIfNotEndState", &USMStateMachineInstance::bReuseIfNotEndState, CPF_Edit);
	B.NativeEvent("OnStateMachineCompleted", &USMStateMachineInstance::OnStateMachineCompleted_Implementation);
	B.NativeEvent("OnEndStateReached", &USMStateMachineInstance::OnEndStateReached_Implementation);
	B.NativeEvent("OnStateInitialized", &USMStateMachineInstance::OnStateInitialized_Implementation);
	B.NativeEvent("OnStateShutdown", &USMStateMachineInstance::OnStateShutdown_Implementation);
}

void USMTransitionInstance::RegisterReflection(TClassBuilder<USMTransitionInstance>& B)
{
	B.Property("PriorityOrder", &USMTransitionInstance::PriorityOrder, CPF_Edit);
	B.Property("bRunParallel", &USMTransitionInstance::bRunParallel, CPF_Edit);
	B.Property("bEvalIfNextStateActive", &USMTransitionInstance::bEvalIfNextStateActive, CPF_Edit);
	B.Property("bCanEvaluate", &USMTransitionInstance::bCanEvaluate, CPF_Edit);
	B.Property("bCanEvaluateFromEvent", &USMTransitionInstance::bCanEvaluateFromEvent, CPF_Edit);
	B.Property("bCanEvalWithStartState", &USMTransitionInstance::bCanEvalWithStartState, CPF_Edit);
	B.Property("OnTransitionEnteredEvent", &USMTransitionInstance::OnTransitionEnteredEvent, CPF_BlueprintVisible);
	B.NativeEvent("CanEnterTransition", &USMTransitionInstance::CanEnterTransition_Implementation);
	B.NativeEvent("OnTransitionEntered", &USMTransitionInstance::OnTransitionEntered_Implementation);
	B.NativeEvent("OnTransitionInitialized", &USMTransitionInstance::OnTransitionInitialized_Implementation);
	B.NativeEvent("OnTransitionShutdown", &USMTransitionInstance::OnTransitionShutdown_Implementation);
}

IMPLEMENT_CLASS(USMNodeInstance, SMSystem)
IMPLEMENT_CLASS(USMStateInstance_Base, SMSystem)
IMPLEMENT_CLASS(USMStateInstance, SMSystem)
IMPLEMENT_CLASS(USMConduitInstance, SMSystem)
IMPLEMENT_CLASS(USMStateMachineInstance, SMSystem)
IMPLEMENT_CLASS(USMTransitionInstance, SMSystem)
