/*
 * Gives the objects attached to state machine nodes their lifetime, their view of the node and
 * their input, and registers the reflected members of the node, state, conduit, machine and
 * transition classes. An instance reaches the running machine through its outer and the node's
 * data through OwningNode, and the getters tolerate either being absent. NativeInitialize binds
 * input and NativeShutdown releases it; between the two, a change of the pawn's controller moves
 * the binding. ResetVariables restores values from the template the instance was made from. The
 * registration functions at the end tie script names to these members.
 */
#include "SMNodeInstance.h"

#include "Components/InputComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "SMCompilerLog.h"
#include "SMConduitInstance.h"
#include "SMEditorGraphNodeInterface.h"
#include "SMEntryStateInstance.h"
#include "SMInputBinding.h"
#include "SMInstance.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMSystemModule.h"
#include "SMTransitionInstance.h"

namespace
{
// A dynamic delegate finds its target by function name, so this text must match the name
// registered in USMNodeInstance::RegisterReflection. Binding and removal share the constant so
// that they cannot drift apart.
const FName ControllerChangedFunction("OnContextPawnControllerChanged");
} // namespace

void USMNodeInstance::NativeInitialize()
{
	// The frame is noted here for IsInitializedAndReadyForInputEvents, which holds input events
	// back until a later frame.
	InitializationFrame = GFrameCounter;
	BindInput();
	// Set last, so the instance does not count as initialized while its input is still being
	// bound.
	bIsInitialized = true;
}

void USMNodeInstance::NativeShutdown()
{
	InitializationFrame = 0;
	UnbindInput();
	bIsInitialized = false;
}

UObject* USMNodeInstance::GetContext() const
{
	// A node instance lives inside its USMInstance, so the outer is the way to the context. With
	// any other outer, such as a template's, there is no context, and therefore no world either.
	const USMInstance* Instance = Cast<USMInstance>(GetOuter());
	return Instance ? Instance->GetContext() : nullptr;
}

UWorld* USMNodeInstance::GetWorld() const
{
	// The world comes from the context rather than from the outer chain. BindInput and UnbindInput
	// both return early when this gives null.
	const UObject* Context = GetContext();
	return Context ? Context->GetWorld() : nullptr;
}

void USMNodeInstance::Serialize(FArchive& Ar)
{
	Super::Serialize(Ar);
	// Marks the archive with the custom version, so that loading code can tell how old the saved
	// data is.
	Ar.UsingCustomVersion(FSMNodeInstanceCustomVersion::GUID);
}

void USMNodeInstance::Serialize(FStructuredArchiveRecord Record)
{
	// Sends structured archives through the plain overload, so both routes record the custom
	// version.
	Serialize(Record.GetUnderlyingArchive());
}

USMInstance* USMNodeInstance::GetStateMachineInstance(bool bTopMostInstance) const
{
	USMInstance* Instance = Cast<USMInstance>(GetOuter());
	// The test of Instance comes first, so a missing outer gives null whatever is asked for. The
	// topmost instance differs from the direct one only inside a referenced machine.
	return Instance && bTopMostInstance ? Instance->GetPrimaryReferenceOwner() : Instance;
}

TScriptInterface<ISMStateMachineNetworkedInterface> USMNodeInstance::GetNetworkInterface() const
{
	const USMInstance* Instance = Cast<USMInstance>(GetOuter());
	return Instance ? Instance->GetNetworkInterface() : TScriptInterface<ISMStateMachineNetworkedInterface>();
}

USMStateMachineInstance* USMNodeInstance::GetOwningStateMachineNodeInstance() const
{
	FSMNode_Base* Node = GetOwningNode();
	FSMStateMachine* Owner = Node ? Node->OwnerNode : nullptr;
	// The owner's instance is created if it does not exist yet, so this getter can allocate. A
	// node without an owner, such as the outermost root, gives null.
	return Owner ? Cast<USMStateMachineInstance>(Owner->GetOrCreateNodeInstance()) : nullptr;
}

const FGuid& USMNodeInstance::GetGuid() const
{
	// The method returns a reference, so the fallback must outlive the call; a temporary would
	// leave the caller with a dangling one. GetNodeName and GetNodePosition keep a static for the
	// same reason.
	static const FGuid None;
	return OwningNode ? OwningNode->PathGuid : None;
}

const FString& USMNodeInstance::GetNodeName() const
{
	static const FString None;
	const FSMNode_Base* Node = GetOwningNode();
	return Node ? Node->NodeName : None;
}

const FVector2D& USMNodeInstance::GetNodePosition() const
{
	static const FVector2D None;
	return OwningNode ? OwningNode->NodePosition : None;
}

float USMNodeInstance::GetTimeInState() const
{
	// Read from the node on each call and not cached here, so the value is as fresh as the node's
	// last update.
	return OwningNode ? OwningNode->TimeInState : 0.f;
}

bool USMNodeInstance::IsInEndState() const
{
	return OwningNode && OwningNode->bIsInEndState;
}

bool USMNodeInstance::HasUpdated() const
{
	return OwningNode && OwningNode->bHasUpdated;
}

bool USMNodeInstance::IsActive() const
{
	return OwningNode && OwningNode->IsActive();
}

bool USMNodeInstance::IsInitializedAndReadyForInputEvents() const
{
	// False for the rest of the frame in which the instance was initialized. If that was frame
	// 100, the answer is false throughout 100 and true from 101, which keeps a key press that led
	// to this state from also triggering its events.
	return bIsInitialized && GFrameCounter != InitializationFrame;
}

void USMNodeInstance::EvaluateGraphProperties(bool bTargetOnly)
{
	// With bTargetOnly the node receives this instance's TemplateGuid to narrow the work;
	// otherwise it receives null and no such limit.
	if (OwningNode)
		OwningNode->EvaluateGraphProperties(this, bTargetOnly ? &TemplateGuid : nullptr);
}

void USMNodeInstance::K2_TryGetOwningEditorGraphNode(TScriptInterface<ISMEditorGraphNodeInterface>& EditorNode,
                                                     ESMValidEditorNode& IsValidNode) const
{
	// Both outputs are written on each call, so a node left in EditorNode by an earlier use cannot
	// be mistaken for an answer.
	EditorNode = {};
	IsValidNode = ESMValidEditorNode::IsNotValidEditorNode;
}

// ---- input ----

APlayerController* USMNodeInstance::GetPlayerControllerFromContext(UObject* Context)
{
	// Tries the context as a controller, then as a pawn, then looks for a pawn and at last a
	// controller among its outers. A component on a character is thus resolved through the pawn
	// that holds it.
	if (!Context)
		return nullptr;
	if (APlayerController* Controller = Cast<APlayerController>(Context))
		return Controller;
	if (APawn* Pawn = Cast<APawn>(Context))
		return Pawn->GetController<APlayerController>();
	// The first pawn found settles the matter: if it is unpossessed or driven by an AI controller
	// the result is null, and the outer controllers are not tried.
	if (APawn* Pawn = Context->GetTypedOuter<APawn>())
		return Pawn->GetController<APlayerController>();
	return Context->GetTypedOuter<APlayerController>();
}

void USMNodeInstance::BindInput()
{
	// Values from Player0 upwards are turned into a player index by subtracting Player0, so
	// Player0 gives 0 and the value after it gives 1. The player entries of the enum must
	// therefore stay consecutive and come after the special modes.
	const ESMNodeInput Mode = ESMNodeInput(AutoReceiveInput);
	UWorld* World = GetWorld();
	// Native classes are skipped along with disabled input, since only a Blueprint-generated class
	// can carry input event nodes to bind.
	if (Mode == ESMNodeInput::Disabled || !World || !GetClass()->IsBlueprintGenerated())
		return;
	UObject* Context = GetContext();
	// The mode decides four things before anything is bound: the controller, the priority, whether
	// input is blocked, and whether to follow later changes of controller.
	APlayerController* Controller = nullptr;
	int32 Priority = InputPriority;
	bool bBlock = bBlockInput;
	bool bWatch = false;
	if (Mode == ESMNodeInput::UseContextController)
	{
		Controller = GetPlayerControllerFromContext(Context);
		// Set even if no controller was found, because the pawn may be possessed only after this
		// node has been initialized.
		bWatch = true;
	}
	else if (Mode == ESMNodeInput::UseOwningStateMachine)
	{
		// In this mode the machine's settings replace the node's own priority and blocking, so the
		// InputPriority and bBlockInput of the node have no effect on this binding.
		const USMInstance* Instance = Cast<USMInstance>(GetOuter());
		if (!Instance)
			return;
		Controller = Instance->FindInputController();
		Priority = Instance->GetInputPriority();
		bBlock = Instance->GetBlockInput();
		// The node follows the pawn only if the machine does so itself; a machine tied to a fixed
		// player has nothing to follow.
		bWatch = Instance->GetAutoReceiveInput() == ESMStateMachineInput::UseContextController;
	}
	else
		Controller = UGameplayStatics::GetPlayerController(this, int32(Mode) - int32(ESMNodeInput::Player0));
	// Having no controller is not an error: nothing is bound now, and the watch below can still
	// bring a binding later.
	if (Controller)
		SMInput::BindComponent(Controller, this, InputComponent, Priority, bBlock, !Cast<APawn>(Context));
	// AddUnique keeps a repeated BindInput from registering the handler twice, which would rebind
	// input twice for one change of controller.
	if (bWatch)
		if (UGameInstance* GameInstance = World->GetGameInstance())
			GameInstance->OnPawnControllerChangedDelegates.AddUnique(this, ControllerChangedFunction);
}

void USMNodeInstance::UnbindInput()
{
	UWorld* World = GetWorld();
	if (!World)
		return;
	// Runs whatever the input mode is, so a mode changed after binding cannot leave the component
	// or the delegate behind. Removing a delegate that was never added does nothing.
	SMInput::RemoveComponent(World, InputComponent);
	if (UGameInstance* GameInstance = World->GetGameInstance())
		GameInstance->OnPawnControllerChangedDelegates.Remove(this, ControllerChangedFunction);
}

void USMNodeInstance::OnContextPawnControllerChanged(APawn* Pawn, AController* NewController)
{
	// The game instance announces changes for all pawns, so those of pawns other than the one this
	// node lives under are dropped.
	if (!Pawn || Pawn != GetTypedOuter<APawn>())
		return;
	// The old binding goes first, so two controllers never feed the same node. If the new
	// controller is null or not a player's, the node stays unbound until the next change.
	SMInput::RemoveComponent(GetWorld(), InputComponent);
	if (APlayerController* Controller = Cast<APlayerController>(NewController))
		SMInput::BindComponent(Controller, this, InputComponent, InputPriority, bBlockInput, false);
}

void USMNodeInstance::ResetVariables()
{
	USMInstance* Instance = Cast<USMInstance>(GetOuter());
	if (!Instance || !OwningNode)
		return;
	// The name stays none unless this instance is found on its node. The main instance uses
	// TemplateName, and a stack instance uses the entry at its own index, so the one at index 1
	// takes StackInstanceTemplateNames[1]. The two stack arrays must be kept in the same order.
	FName Name;
	if (OwningNode->NodeInstance == this)
		Name = OwningNode->TemplateName;
	else if (const int32 Index = OwningNode->StackNodeInstances.Find(this);
	         OwningNode->StackInstanceTemplateNames.IsValidIndex(Index))
		Name = OwningNode->StackInstanceTemplateNames[Index];
	UObject* Template = Instance->FindTemplateByName(Name);
	// Copying an object onto itself would be pointless, and an instance without a template keeps
	// its current values.
	if (Template && Template != this)
		CopyResettableProperties(this, Template);
}

namespace
{
// Looks through an array to its element type, so a single graph property and an array of them are
// both recognised. Any struct derived from the runtime base counts; a property that is not a
// struct does not.
bool IsGraphPropertyMember(const FProperty* Property)
{
	if (const FArrayProperty* Array = CastField<FArrayProperty>(Property))
		Property = Array->Inner;
	const FStructProperty* Struct = CastField<FStructProperty>(Property);
	return Struct && Struct->Struct->IsChildOf(StaticStruct<FSMGraphProperty_Base_Runtime>());
}
} // namespace

void USMNodeInstance::CopyResettableProperties(UObject* Target, UObject* Template)
{
	// The properties are enumerated from the target's class and then read at the same offsets in
	// the template. The template must therefore be of that class or a subclass, or the reads would
	// land in unrelated memory.
	if (!Target || !Template || !Template->IsA(Target->GetClass()))
		return;
	static const FName TemplateGuidName("TemplateGuid");
	for (FProperty* Property : TFieldRange<FProperty>(Target->GetClass(), EFieldIteratorFlags::IncludeSuper,
	                                                  EFieldIteratorFlags::IncludeDeprecated))
	{
		// Copying an instanced reference would copy only the pointer and leave the target sharing
		// the template's subobject. It also spares InputComponent, which is registered with this
		// flag and may be bound at the time.
		if (Property->HasAnyPropertyFlags(CPF_InstancedReference | CPF_ContainsInstancedReference))
			continue;
		// Delegates stay so that listeners bound while running survive a reset. TemplateGuid stays
		// because EvaluateGraphProperties uses it to tell the node which instance is meant.
		if (CastField<FDelegatePropertyBase>(Property) || Property->GetFName() == TemplateGuidName)
			continue;
		// Graph properties keep their bindings and links, in either form.
		if (IsGraphPropertyMember(Property))
			continue;
		void* Dest = Property->ContainerPtrToValuePtr(Target);
		const void* Src = Property->ContainerPtrToValuePtr(Template);
		// Plain data can be copied as raw bytes. Strings, arrays and the like must go through the
		// property, which gives the target its own storage instead of a shared pointer.
		if (Property->HasAnyPropertyFlags(CPF_IsPlainOldData))
			Property->CopyCompleteValueRaw(Dest, Src);
		else
			Property->CopyCompleteValue(Dest, Src);
	}
}

// For the root of a referenced machine this answers with the node that references it, so name,
// owner and path lookups see the place in the outer graph. The OwningNode field itself still holds
// the referenced root, and members that read the field directly get that one.
FSMNode_Base* USMStateMachineInstance::GetOwningNode() const
{
	// The cast relies on machine instances being attached to machine nodes only. A null OwningNode
	// passes through and is returned as null.
	if (const FSMStateMachine* Machine = static_cast<const FSMStateMachine*>(OwningNode);
	    Machine && Machine->ReferencingNode)
		return Machine->ReferencingNode;
	return OwningNode;
}

namespace
{
// Callable is for functions that act and so need an execution pin in a Blueprint graph. Pure is
// for those that only answer, and it includes the callable flag because a pure function must be
// callable as well.
constexpr EFunctionFlags Callable = FUNC_BlueprintCallable;
constexpr EFunctionFlags Pure = FUNC_BlueprintCallable | FUNC_BlueprintPure;
} // namespace

// The strings are the names by which Blueprints and saved properties find these members, so
// renaming one breaks existing assets even if the C++ member stays the same. Parameter names are
// listed in the order of the C++ parameters.
void USMNodeInstance::RegisterReflection(TClassBuilder<USMNodeInstance>& B)
{
	// Abstract, so only subclasses can be instantiated.
	B.ClassFlags(CLASS_Abstract);
	B.Interface<ISMInstanceInterface>();
	B.Property("bHasGameConstructionScripts", &USMNodeInstance::bHasGameConstructionScripts);
	B.Property("bEvalDefaultProperties", &USMNodeInstance::bEvalDefaultProperties, CPF_Edit);
	B.Property("bAutoEvalExposedProperties", &USMNodeInstance::bAutoEvalExposedProperties, CPF_Edit);
	// Visible to Blueprints as well as editable, unlike the evaluation flags above, which can be
	// set only in the details panel.
	B.Property("NodeIcon", &USMNodeInstance::NodeIcon, CPF_Edit | CPF_BlueprintVisible);
	B.Property("NodeIconSize", &USMNodeInstance::NodeIconSize, CPF_Edit | CPF_BlueprintVisible);
	B.Property("NodeIconTintColor", &USMNodeInstance::NodeIconTintColor, CPF_Edit | CPF_BlueprintVisible);
	B.Property("bResetVariablesOnInitialize", &USMNodeInstance::bResetVariablesOnInitialize,
	           CPF_Edit | CPF_BlueprintVisible);
	B.Property("bIsThreadSafe", &USMNodeInstance::bIsThreadSafe, CPF_Edit);
	// Transient keeps the component out of saved data, since it belongs to one run. The instanced
	// flag is also what makes CopyResettableProperties pass it by.
	B.Property("InputComponent", &USMNodeInstance::InputComponent, CPF_Transient | CPF_InstancedReference);
	B.Property("AutoReceiveInput", &USMNodeInstance::AutoReceiveInput, CPF_Edit);
	B.Property("InputPriority", &USMNodeInstance::InputPriority, CPF_Edit);
	B.Property("bBlockInput", &USMNodeInstance::bBlockInput, CPF_Edit);
	// Has no edit flag, so it does not show up for users. The name must equal the one
	// CopyResettableProperties compares against, or a reset would overwrite the guid.
	B.Property("TemplateGuid", &USMNodeInstance::TemplateGuid);

	// Each native event is tied to its _Implementation body, which runs when a Blueprint does not
	// override the event.
	B.NativeEvent("OnRootStateMachineStart", &USMNodeInstance::OnRootStateMachineStart_Implementation);
	B.NativeEvent("OnRootStateMachineStop", &USMNodeInstance::OnRootStateMachineStop_Implementation);
	B.NativeEvent("ConstructionScript", &USMNodeInstance::ConstructionScript_Implementation);
	B.NativeEvent("OnPreCompileValidate", &USMNodeInstance::OnPreCompileValidate_Implementation, {"CompilerLog"});
	B.NativeEvent("GetNodeIcon", &USMNodeInstance::GetNodeIcon_Implementation);
	B.NativeEvent("GetNodeIconSize", &USMNodeInstance::GetNodeIconSize_Implementation);
	B.NativeEvent("GetNodeIconTintColor", &USMNodeInstance::GetNodeIconTintColor_Implementation);

	B.Function("GetContext", &USMNodeInstance::GetContext, Pure);
	B.Function("GetStateMachineInstance", &USMNodeInstance::GetStateMachineInstance, Pure, {"bTopMostInstance"});
	B.Function("GetNetworkInterface", &USMNodeInstance::GetNetworkInterface, Pure);
	B.Function("GetGuid", &USMNodeInstance::GetGuid, Pure);
	B.Function("GetNodeName", &USMNodeInstance::GetNodeName, Pure);
	B.Function("GetNodePosition", &USMNodeInstance::GetNodePosition, Pure);
	B.Function("GetTimeInState", &USMNodeInstance::GetTimeInState, Pure);
	B.Function("IsInEndState", &USMNodeInstance::IsInEndState, Pure);
	B.Function("HasUpdated", &USMNodeInstance::HasUpdated, Pure);
	B.Function("IsActive", &USMNodeInstance::IsActive, Pure);
	B.Function("IsInitialized", &USMNodeInstance::IsInitialized, Pure);
	B.Function("IsInitializedAndReadyForInputEvents", &USMNodeInstance::IsInitializedAndReadyForInputEvents, Pure);
	B.Function("GetInputComponent", &USMNodeInstance::GetInputComponent, Pure);
	// Callable and not pure, because it recalculates exposed values on the instance and the moment
	// at which it runs matters.
	B.Function("EvaluateGraphProperties", &USMNodeInstance::EvaluateGraphProperties, Callable, {"bTargetOnly"});
	B.Function("ResetVariables", &USMNodeInstance::ResetVariables);
	// Registered so that the delegate bound in BindInput can find it by name. FUNC_None keeps it
	// out of Blueprint graphs, as only the game instance is meant to call it.
	B.Function("OnContextPawnControllerChanged", &USMNodeInstance::OnContextPawnControllerChanged, FUNC_None,
	           {"Pawn", "NewController"});
	B.Function("WithExecutionEnvironment", &USMNodeInstance::WithExecutionEnvironment, Callable,
	           {"ExecutionEnvironment"});
	B.Function("IsEditorExecution", &USMNodeInstance::IsEditorExecution, Pure);
	B.Function("GetNodeDescriptionText", &USMNodeInstance::GetNodeDescriptionText, Pure);
	B.Function("GetOwningEditorGraphNode", &USMNodeInstance::GetOwningEditorGraphNode, Pure);
	// Not pure although it changes nothing on the node: the second output is an enum meant for
	// choosing a branch, which needs an execution pin.
	B.Function("K2_TryGetOwningEditorGraphNode", &USMNodeInstance::K2_TryGetOwningEditorGraphNode, Callable,
	           {"EditorNode", "IsValidNode"});
	B.Function("SetDisplayName", &USMNodeInstance::SetDisplayName, Callable, {"NewDisplayName"});
	B.Function("SetNodeColor", &USMNodeInstance::SetNodeColor, Callable, {"NewColor"});
	B.Function("SetNodeDescriptionText", &USMNodeInstance::SetNodeDescriptionText, Callable, {"NewDescription"});
	B.Function("SetUseCustomColor", &USMNodeInstance::SetUseCustomColor, Callable, {"bValue"});
	B.Function("SetUseCustomIcon", &USMNodeInstance::SetUseCustomIcon, Callable, {"bValue"});
	B.Function("SetVariableHidden", &USMNodeInstance::SetVariableHidden, Callable, {"VariableName", "bSetHidden"});
	B.Function("SetVariableReadOnly", &USMNodeInstance::SetVariableReadOnly, Callable,
	           {"VariableName", "bSetIsReadOnly"});
}

void USMStateInstance_Base::RegisterReflection(TClassBuilder<USMStateInstance_Base>& B)
{
	// Holds what plain states, conduits and state machines have in common, and is abstract like
	// the node base.
	B.ClassFlags(CLASS_Abstract);
	// The graph evaluation flags from here to bEvalGraphsOnRootStateMachineStop are edited as
	// class settings. No getter or setter is registered for them below.
	B.Property("bEvalGraphsOnStart", &USMStateInstance_Base::bEvalGraphsOnStart, CPF_Edit);
	B.Property("bEvalGraphsOnUpdate", &USMStateInstance_Base::bEvalGraphsOnUpdate, CPF_Edit);
	B.Property("bEvalGraphsOnEnd", &USMStateInstance_Base::bEvalGraphsOnEnd, CPF_Edit);
	B.Property("bEvalGraphsOnRootStateMachineStart", &USMStateInstance_Base::bEvalGraphsOnRootStateMachineStart,
	           CPF_Edit);
	B.Property("bEvalGraphsOnRootStateMachineStop", &USMStateInstance_Base::bEvalGraphsOnRootStateMachineStop,
	           CPF_Edit);
	// The flags from here to bExcludeFromAnyState are not directly visible to Blueprints. Scripts
	// reach them through the Get and Set pairs below, so a new flag of this kind needs its pair as
	// well.
	B.Property("bDisableTickTransitionEvaluation", &USMStateInstance_Base::bDisableTickTransitionEvaluation, CPF_Edit);
	B.Property("bEvalTransitionsOnStart", &USMStateInstance_Base::bEvalTransitionsOnStart, CPF_Edit);
	B.Property("bAlwaysUpdate", &USMStateInstance_Base::bAlwaysUpdate, CPF_Edit);
	B.Property("bCanBeEndState", &USMStateInstance_Base::bCanBeEndState, CPF_Edit);
	B.Property("bDefaultToParallel", &USMStateInstance_Base::bDefaultToParallel, CPF_Edit);
	B.Property("bAllowParallelReentry", &USMStateInstance_Base::bAllowParallelReentry, CPF_Edit);
	B.Property("bStayActiveOnStateChange", &USMStateInstance_Base::bStayActiveOnStateChange, CPF_Edit);
	B.Property("bExcludeFromAnyState", &USMStateInstance_Base::bExcludeFromAnyState, CPF_Edit);
	// Visible to Blueprints but not editable, so scripts can bind to these events while the
	// details panel offers no value to set.
	B.Property("OnStateBeginEvent", &USMStateInstance_Base::OnStateBeginEvent, CPF_BlueprintVisible);
	B.Property("OnPostStateBeginEvent", &USMStateInstance_Base::OnPostStateBeginEvent, CPF_BlueprintVisible);
	B.Property("OnStateUpdateEvent", &USMStateInstance_Base::OnStateUpdateEvent, CPF_BlueprintVisible);
	B.Property("OnStateEndEvent", &USMStateInstance_Base::OnStateEndEvent, CPF_BlueprintVisible);
	// The events share their moments with the delegates above: an override handles them inside the
	// class, a delegate lets other objects listen.
	B.NativeEvent("OnStateBegin", &USMStateInstance_Base::OnStateBegin_Implementation);
	B.NativeEvent("OnStateUpdate", &USMStateInstance_Base::OnStateUpdate_Implementation, {"DeltaSeconds"});
	B.NativeEvent("OnStateEnd", &USMStateInstance_Base::OnStateEnd_Implementation);

	using S = USMStateInstance_Base;
	B.Function("GetAllowParallelReentry", &S::GetAllowParallelReentry, Pure);
	B.Function("SetAllowParallelReentry", &S::SetAllowParallelReentry, Callable, {"bValue"});
	B.Function("GetAlwaysUpdate", &S::GetAlwaysUpdate, Pure);
	B.Function("SetAlwaysUpdate", &S::SetAlwaysUpdate, Callable, {"bValue"});
	B.Function("GetCanBeEndState", &S::GetCanBeEndState, Pure);
	B.Function("SetCanBeEndState", &S::SetCanBeEndState, Callable, {"bValue"});
	B.Function("GetDisableTickTransitionEvaluation", &S::GetDisableTickTransitionEvaluation, Pure);
	B.Function("SetDisableTickTransitionEvaluation", &S::SetDisableTickTransitionEvaluation, Callable, {"bValue"});
	B.Function("GetEvalTransitionsOnStart", &S::GetEvalTransitionsOnStart, Pure);
	B.Function("SetEvalTransitionsOnStart", &S::SetEvalTransitionsOnStart, Callable, {"bValue"});
	B.Function("GetStayActiveOnStateChange", &S::GetStayActiveOnStateChange, Pure);
	B.Function("SetStayActiveOnStateChange", &S::SetStayActiveOnStateChange, Callable, {"bValue"});
	B.Function("GetDefaultToParallel", &S::GetDefaultToParallel, Pure);
	B.Function("SetDefaultToParallel", &S::SetDefaultToParallel, Callable, {"bValue"});
	B.Function("GetExcludeFromAnyState", &S::GetExcludeFromAnyState, Pure);
	B.Function("SetExcludeFromAnyState", &S::SetExcludeFromAnyState, Callable, {"bValue"});
	B.Function("IsEntryState", &S::IsEntryState, Pure);
	B.Function("IsEndState", &S::IsEndState, Pure);
	B.Function("IsStateMachine", &S::IsStateMachine, Pure);
	B.Function("GetStartTime", &S::GetStartTime, Pure);
	// The name listed here is an output: it tells the caller whether local time was used for the
	// returned value.
	B.Function("GetServerTimeInState", &S::GetServerTimeInState, Pure, {"bOutUsedLocalTime"});
	B.Function("GetStateInfo", &S::GetStateInfo, Pure, {"State"});
	B.Function("GetPreviousActiveState", &S::GetPreviousActiveState, Pure);
	B.Function("GetPreviousActiveTransition", &S::GetPreviousActiveTransition, Pure);
	B.Function("GetTransitionToTake", &S::GetTransitionToTake, Pure);
	// The first name is the array that is filled, the second the filter. The incoming and outgoing
	// versions keep the same order so that they can be swapped freely.
	B.Function("GetIncomingTransitions", &S::GetIncomingTransitions, Pure, {"Transitions", "bExcludeAlwaysFalse"});
	B.Function("GetOutgoingTransitions", &S::GetOutgoingTransitions, Pure, {"Transitions", "bExcludeAlwaysFalse"});
	B.Function("GetIncomingTransitionByName", &S::GetIncomingTransitionByName, Pure, {"Name"});
	B.Function("GetOutgoingTransitionByName", &S::GetOutgoingTransitionByName, Pure, {"Name"});
	B.Function("GetTransitionByIndex", &S::GetTransitionByIndex, Pure, {"Index"});
	B.Function("GetNextStateByTransitionIndex", &S::GetNextStateByTransitionIndex, Pure, {"Index"});
	B.Function("GetNextStateByName", &S::GetNextStateByName, Pure, {"StateName"});
	B.Function("GetPreviousStateByName", &S::GetPreviousStateByName, Pure, {"StateName"});
	B.Function("AreAllIncomingTransitionsFromAnAnyState", &S::AreAllIncomingTransitionsFromAnAnyState, Pure);
	B.Function("AreAllOutgoingTransitionsFromAnAnyState", &S::AreAllOutgoingTransitionsFromAnAnyState, Pure);
	B.Function("EvaluateTransitions", &S::EvaluateTransitions);
	// The three switches are all plain booleans, so a wrong order in this list would mislabel the
	// pins without any error.
	B.Function("SetActive", &S::SetActive, Callable, {"bValue", "bSetAllParents", "bActivateNow"});
	// The four variants differ only in how the target is named: by state, by state name, by
	// transition or by transition name. The last two parameters are the same throughout.
	B.Function("SwitchToLinkedState", &S::SwitchToLinkedState, Callable,
	           {"NextStateInstance", "bRequireTransitionToPass", "bActivateNow"});
	B.Function("SwitchToLinkedStateByName", &S::SwitchToLinkedStateByName, Callable,
	           {"NextStateName", "bRequireTransitionToPass", "bActivateNow"});
	B.Function("SwitchToLinkedStateByTransition", &S::SwitchToLinkedStateByTransition, Callable,
	           {"TransitionInstance", "bRequireTransitionToPass", "bActivateNow"});
	B.Function("SwitchToLinkedStateByTransitionName", &S::SwitchToLinkedStateByTransitionName, Callable,
	           {"TransitionName", "bRequireTransitionToPass", "bActivateNow"});
}

void USMStateInstance::RegisterReflection(TClassBuilder<USMStateInstance>& B)
{
	// The initialize and shutdown events are registered per class and not on the shared base,
	// because conduits use names of their own for them.
	B.NativeEvent("OnStateInitialized", &USMStateInstance::OnStateInitialized_Implementation);
	B.NativeEvent("OnStateShutdown", &USMStateInstance::OnStateShutdown_Implementation);
	using S = USMStateInstance;
	B.Function("GetAllStateStackInstances", &S::GetAllStateStackInstances, Pure, {"StateStackInstances"});
	B.Function("GetAllStatesInStackOfClass", &S::GetAllStatesInStackOfClass, Pure,
	           {"StateClass", "StateStackInstances", "bIncludeChildren"});
	// Lookup goes both ways: this one and the next find an instance by index or class, and
	// GetStateIndexInStack turns an instance back into its index.
	B.Function("GetStateInStack", &S::GetStateInStack, Pure, {"Index"});
	B.Function("GetStateInStackByClass", &S::GetStateInStackByClass, Pure, {"StateClass", "bIncludeChildren"});
	B.Function("GetStateIndexInStack", &S::GetStateIndexInStack, Pure, {"StateInstance"});
	B.Function("GetStateStackCount", &S::GetStateStackCount, Pure);
	B.Function("GetStackOwnerInstance", &S::GetStackOwnerInstance, Pure);
	// Changing the stack shifts indices, so one obtained from GetStateIndexInStack should not be
	// kept across an add or a remove.
	B.Function("AddStateToStack", &S::AddStateToStack, Callable, {"StateClass", "StackIndex"});
	B.Function("ClearStateStack", &S::ClearStateStack);
	B.Function("RemoveStateFromStack", &S::RemoveStateFromStack, Callable, {"StackIndex"});
}

void USMConduitInstance::RegisterReflection(TClassBuilder<USMConduitInstance>& B)
{
	// The two graph flags can only be edited, while bEvalWithTransitions and bCanEvaluate also
	// have accessors below and so can change while running.
	B.Property("bEvalGraphsOnInitialize", &USMConduitInstance::bEvalGraphsOnInitialize, CPF_Edit);
	B.Property("bEvalGraphsOnTransitionEval", &USMConduitInstance::bEvalGraphsOnTransitionEval, CPF_Edit);
	B.Property("bEvalWithTransitions", &USMConduitInstance::bEvalWithTransitions, CPF_Edit);
	B.Property("bCanEvaluate", &USMConduitInstance::bCanEvaluate, CPF_Edit);
	// Carries the same name as the event on USMTransitionInstance, since a conduit takes part in a
	// transition chain and decides whether it may be passed.
	B.NativeEvent("CanEnterTransition", &USMConduitInstance::CanEnterTransition_Implementation);
	B.NativeEvent("OnConduitEntered", &USMConduitInstance::OnConduitEntered_Implementation);
	B.NativeEvent("OnConduitInitialized", &USMConduitInstance::OnConduitInitialized_Implementation);
	B.NativeEvent("OnConduitShutdown", &USMConduitInstance::OnConduitShutdown_Implementation);
	using S = USMConduitInstance;
	B.Function("GetCanEvaluate", &S::GetCanEvaluate, Pure);
	B.Function("SetCanEvaluate", &S::SetCanEvaluate, Callable, {"bValue"});
	B.Function("GetEvalWithTransitions", &S::GetEvalWithTransitions, Pure);
	B.Function("SetEvalWithTransitions", &S::SetEvalWithTransitions, Callable, {"bValue"});
}

void USMStateMachineInstance::RegisterReflection(TClassBuilder<USMStateMachineInstance>& B)
{
	// These three have accessors below, so a script can change them on a live machine as well as
	// in the details panel.
	B.Property("bWaitForEndState", &USMStateMachineInstance::bWaitForEndState, CPF_Edit);
	B.Property("bReuseCurrentState", &USMStateMachineInstance::bReuseCurrentState, CPF_Edit);
	B.Property("bReuseIfNotEndState", &USMStateMachineInstance::bReuseIfNotEndState, CPF_Edit);
	B.NativeEvent("OnStateMachineCompleted", &USMStateMachineInstance::OnStateMachineCompleted_Implementation);
	B.NativeEvent("OnEndStateReached", &USMStateMachineInstance::OnEndStateReached_Implementation);
	B.NativeEvent("OnStateInitialized", &USMStateMachineInstance::OnStateInitialized_Implementation);
	B.NativeEvent("OnStateShutdown", &USMStateMachineInstance::OnStateShutdown_Implementation);
	// Registered here: naming the machine class while the base class registers would build this class (and link
	// it) before the base has its properties.
	TClassBuilder<USMNodeInstance>(USMNodeInstance::StaticClass())
	    .Function("GetOwningStateMachineNodeInstance", &USMNodeInstance::GetOwningStateMachineNodeInstance, Pure);
	using S = USMStateMachineInstance;
	// The queries from GetStateMachineReference on look into the machine this instance stands for,
	// where the base class functions describe it as a single state in its parent.
	B.Function("GetWaitForEndState", &S::GetWaitForEndState, Pure);
	B.Function("SetWaitForEndState", &S::SetWaitForEndState, Callable, {"bValue"});
	B.Function("GetReuseCurrentState", &S::GetReuseCurrentState, Pure);
	B.Function("SetReuseCurrentState", &S::SetReuseCurrentState, Callable, {"bValue"});
	B.Function("GetReuseIfNotEndState", &S::GetReuseIfNotEndState, Pure);
	B.Function("SetReuseIfNotEndState", &S::SetReuseIfNotEndState, Callable, {"bValue"});
	B.Function("GetStateMachineReference", &S::GetStateMachineReference, Pure);
	B.Function("IsStateMachineInEndState", &S::IsStateMachineInEndState, Pure);
	B.Function("GetActiveStates", &S::GetActiveStates, Pure, {"ActiveStates"});
	B.Function("GetAllStateInstances", &S::GetAllStateInstances, Pure, {"StateInstances"});
	B.Function("GetEntryStates", &S::GetEntryStates, Pure, {"EntryStates"});
	// GetStateInstanceByQualifiedName steps from a machine to its child with this same function,
	// so its handling of names also decides which paths resolve.
	B.Function("GetContainedStateByName", &S::GetContainedStateByName, Pure, {"StateName"});
}

void USMTransitionInstance::RegisterReflection(TClassBuilder<USMTransitionInstance>& B)
{
	// Each of the six settings from here to bCanEvalWithStartState has a getter and a setter
	// below, because the properties themselves are not visible to Blueprints.
	B.Property("PriorityOrder", &USMTransitionInstance::PriorityOrder, CPF_Edit);
	B.Property("bRunParallel", &USMTransitionInstance::bRunParallel, CPF_Edit);
	B.Property("bEvalIfNextStateActive", &USMTransitionInstance::bEvalIfNextStateActive, CPF_Edit);
	B.Property("bCanEvaluate", &USMTransitionInstance::bCanEvaluate, CPF_Edit);
	B.Property("bCanEvaluateFromEvent", &USMTransitionInstance::bCanEvaluateFromEvent, CPF_Edit);
	B.Property("bCanEvalWithStartState", &USMTransitionInstance::bCanEvalWithStartState, CPF_Edit);
	B.Property("OnTransitionEnteredEvent", &USMTransitionInstance::OnTransitionEnteredEvent, CPF_BlueprintVisible);
	// A transition passes or fails on this answer, while OnTransitionEntered is the place for
	// reactions once it is taken. Keeping effects out of the first matters, since a condition may
	// be evaluated without the transition being taken.
	B.NativeEvent("CanEnterTransition", &USMTransitionInstance::CanEnterTransition_Implementation);
	B.NativeEvent("OnTransitionEntered", &USMTransitionInstance::OnTransitionEntered_Implementation);
	B.NativeEvent("OnTransitionInitialized", &USMTransitionInstance::OnTransitionInitialized_Implementation);
	B.NativeEvent("OnTransitionShutdown", &USMTransitionInstance::OnTransitionShutdown_Implementation);
	using S = USMTransitionInstance;
	B.Function("GetPriorityOrder", &S::GetPriorityOrder, Pure);
	B.Function("SetPriorityOrder", &S::SetPriorityOrder, Callable, {"Value"});
	B.Function("GetRunParallel", &S::GetRunParallel, Pure);
	B.Function("SetRunParallel", &S::SetRunParallel, Callable, {"bValue"});
	B.Function("GetEvalIfNextStateActive", &S::GetEvalIfNextStateActive, Pure);
	B.Function("SetEvalIfNextStateActive", &S::SetEvalIfNextStateActive, Callable, {"bValue"});
	B.Function("GetCanEvaluate", &S::GetCanEvaluate, Pure);
	B.Function("SetCanEvaluate", &S::SetCanEvaluate, Callable, {"bValue"});
	B.Function("GetCanEvaluateFromEvent", &S::GetCanEvaluateFromEvent, Pure);
	B.Function("SetCanEvaluateFromEvent", &S::SetCanEvaluateFromEvent, Callable, {"bValue"});
	B.Function("GetCanEvalWithStartState", &S::GetCanEvalWithStartState, Pure);
	B.Function("SetCanEvalWithStartState", &S::SetCanEvalWithStartState, Callable, {"bValue"});
	// Next and previous name the states this transition itself connects. Source and destination
	// concern the active transition, which may run through several links of a chain.
	B.Function("GetNextStateInstance", &S::GetNextStateInstance, Pure);
	B.Function("GetPreviousStateInstance", &S::GetPreviousStateInstance, Pure);
	B.Function("GetSourceStateForActiveTransition", &S::GetSourceStateForActiveTransition, Pure);
	B.Function("GetDestinationStateForActiveTransition", &S::GetDestinationStateForActiveTransition, Pure);
	B.Function("GetServerTimestamp", &S::GetServerTimestamp, Pure);
	B.Function("GetTransitionInfo", &S::GetTransitionInfo, Pure, {"Transition"});
	B.Function("IsTransitionFromAnyState", &S::IsTransitionFromAnyState, Pure);
	B.Function("IsTransitionFromLinkState", &S::IsTransitionFromLinkState, Pure);
	B.Function("DoesTransitionPass", &S::DoesTransitionPass, Pure);
	// The stack can be queried here but not changed: unlike USMStateInstance, this class registers
	// no functions to add or remove entries.
	B.Function("GetAllTransitionStackInstances", &S::GetAllTransitionStackInstances, Pure,
	           {"TransitionStackInstances"});
	B.Function("GetAllTransitionsInStackOfClass", &S::GetAllTransitionsInStackOfClass, Pure,
	           {"TransitionClass", "TransitionStackInstances", "bIncludeChildren"});
	B.Function("GetTransitionInStack", &S::GetTransitionInStack, Pure, {"Index"});
	B.Function("GetTransitionInStackByClass", &S::GetTransitionInStackByClass, Pure,
	           {"TransitionClass", "bIncludeChildren"});
	B.Function("GetTransitionIndexInStack", &S::GetTransitionIndexInStack, Pure, {"TransitionInstance"});
	B.Function("GetTransitionStackCount", &S::GetTransitionStackCount, Pure);
	B.Function("GetStackOwnerInstance", &S::GetStackOwnerInstance, Pure);
	B.Function("EvaluateFromManuallyBoundEvent", &S::EvaluateFromManuallyBoundEvent);
}

void USMCompilerLog::RegisterReflection(TClassBuilder<USMCompilerLog>& B)
{
	// Severity comes before the message, and the names must keep that order to label the pins
	// correctly.
	B.Function("Log", &USMCompilerLog::Log, Callable, {"Severity", "Message"});
}

// Each reflected class needs exactly one of these in one source file; a second would define the
// same symbols again and fail to link.
IMPLEMENT_CLASS(USMNodeInstance, SMSystem)
IMPLEMENT_CLASS(USMStateInstance_Base, SMSystem)
IMPLEMENT_CLASS(USMStateInstance, SMSystem)
IMPLEMENT_CLASS(USMConduitInstance, SMSystem)
IMPLEMENT_CLASS(USMStateMachineInstance, SMSystem)
IMPLEMENT_CLASS(USMTransitionInstance, SMSystem)
IMPLEMENT_CLASS(USMEntryStateInstance, SMSystem)
IMPLEMENT_CLASS(USMAnyStateInstance, SMSystem)
IMPLEMENT_CLASS(USMCompilerLog, SMSystem)
IMPLEMENT_CLASS(USMEditorGraphNodeInterface, SMSystem)
