/*
 * Turns the node structs held as members of a state machine instance into a linked graph, in which
 * a machine knows its states and transitions and a transition knows its two ends. The members of
 * the class are collected first and grouped by owner guid, then the build starts at the root
 * machine and works downwards. A machine that references another class gets a whole instance,
 * which is initialised from here and so runs the same steps on its own members. The path-guid maps
 * come last, because they are keyed by path guids that are calculated only once the graph stands.
 */
#include "SMGraphConstruction.h"

#include "Core/GameThread.h"
#include "SMBlueprintGeneratedClass.h"
#include "SMPathGuid.h"
#include "SMState.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"

namespace SMGraph
{
// The index holds addresses inside Instance, not copies, so it serves that one instance only.
// State machines are states too and land in StatesByOwner under the guid of the machine around
// them. A node struct of neither kind is left out.
FNodePropertyIndex::FNodePropertyIndex(USMInstance* Instance, const TArray<FStructProperty*>& Properties)
{
	UScriptStruct* StateStruct = StaticStruct<FSMState_Base>();
	UScriptStruct* TransitionStruct = StaticStruct<FSMTransition>();
	for (FStructProperty* Property : Properties)
	{
		if (Property->Struct->IsChildOf(StateStruct))
		{
			FSMState_Base* State = Property->ContainerPtrToValuePtr<FSMState_Base>(Instance);
			StatesByOwner.FindOrAdd(State->OwnerGuid).Add(State);
		}
		else if (Property->Struct->IsChildOf(TransitionStruct))
		{
			FSMTransition* Transition = Property->ContainerPtrToValuePtr<FSMTransition>(Instance);
			TransitionsByOwner.FindOrAdd(Transition->OwnerGuid).Add(Transition);
		}
	}
}

// Climbs from Class to its parents and stops at the first level that declares node members itself,
// so a child Blueprint without nodes runs its parent's graph. The root guid moves along: if Child
// has no nodes and Parent has, InOutRootGuid leaves as Parent's RootGuid. Out must be empty on
// entry, since any element in it counts as a find. False means that no level up to the last state
// machine class had nodes.
bool CollectNodeProperties(UClass* Class, TArray<FStructProperty*>& Out, FGuid& InOutRootGuid)
{
	UScriptStruct* NodeStruct = StaticStruct<FSMNode_Base>();
	while (Class)
	{
		// Without ExcludeSuper the nodes of a child and its parent would be mixed, though they
		// belong to different root guids.
		for (FProperty* Property : TFieldRange<FProperty>(Class, EFieldIteratorFlags::ExcludeSuper))
			if (FStructProperty* StructProperty = CastField<FStructProperty>(Property);
			    StructProperty && StructProperty->Struct->IsChildOf(NodeStruct))
				Out.Add(StructProperty);
		if (!Out.IsEmpty())
			return true;
		USMBlueprintGeneratedClass* Super = Cast<USMBlueprintGeneratedClass>(Class->GetSuperClass());
		if (!Super)
			return false;
		InOutRootGuid = Super->RootGuid;
		Class = Super;
	}
	return false;
}

namespace
{
// The graph's own copy of a template whose class differs from the class to create.
UObject* CopyTemplateAs(USMInstance* Instance, UClass* Class, UObject* Template)
{
	UObject* Copy = NewObject<UObject>(GetTransientPackage(), Class);
	if (!Copy)
		return nullptr;
	// Outside the instance, so the hand-over of an asynchronous build would not find it.
	if (!IsInGameThread())
		Instance->GetPrimaryReferenceOwner()->RecordAsyncObject(Copy);
	// Values are matched by name and exact type. A property that exists only in the new class, has
	// another type there or is transient keeps the default of that class.
	for (FProperty* Property : TFieldRange<FProperty>(Class))
	{
		FProperty* Source = Template->GetClass()->FindPropertyByName(Property->GetFName());
		if (Source && Source->SameType(Property) && !Property->HasAnyPropertyFlags(CPF_Transient))
			Property->CopyCompleteValue(Property->ContainerPtrToValuePtr(Copy),
			                            Source->ContainerPtrToValuePtr(Template));
	}
	return Copy;
}

// Settles the class in steps that each override the one before: the fixed class, the class of the
// named template, then the value of the dynamic variable. The instance is then found or made, tied
// to its owner and initialised. False makes the whole build fail, because BuildNodeGraph hands it
// up.
bool BuildReference(USMInstance* Instance, FSMStateMachine& Machine)
{
	UClass* Class = Machine.ReferencedStateMachineClass;
	UObject* Template = nullptr;
	if (!Machine.ReferencedTemplateName.IsNone())
	{
		Template = Cast<USMInstance>(Instance->FindTemplateByName(Machine.ReferencedTemplateName));
		if (Template && Template->GetClass() != Class)
			Class = Template->GetClass();
	}
	if (!Machine.DynamicStateMachineReferenceVariable.IsNone())
	{
		FClassProperty* Variable = CastField<FClassProperty>(
		    Instance->GetClass()->FindPropertyByName(Machine.DynamicStateMachineReferenceVariable));
		if (!Variable)
			return false;
		if (UClass* Value = Cast<UClass>(Variable->GetObjectPropertyValue(Variable->ContainerPtrToValuePtr(Instance))))
		{
			// A wider meta class than state machines must not create an object of an unrelated class.
			if (!Value->IsChildOf(USMInstance::StaticClass()))
				return false;
			Class = Value;
		}
		if (Class == Instance->GetClass())
			return false;
		// The new object takes its initial values from a template of its own class, so the values
		// are carried over when the variable has picked another one.
		if (Template && Class != Template->GetClass())
			Template = CopyTemplateAs(Instance, Class, Template);
	}
	if (Template && !Template->IsA(Class))
		Template = nullptr;
	// A class that already owns this reference would recurse without end.
	for (USMInstance* Owner = Instance; Owner; Owner = Owner->GetReferenceOwner())
		if (Owner->GetClass() == Class)
			return false;

	// The path guids of the finished graph do not exist yet, so this one is worked out from the
	// node path alone, with fresh counts. It lets a reference that has arrived by replication be
	// recognised by its place in the graph and used instead of a new object.
	FSMPathCounts Counts;
	const FGuid PathGuid = FSMPathGuid::PathGuidFromString(Machine.BuildNodePath(&Counts));
	USMInstance* Referenced = Instance->FindReplicatedReference(PathGuid);
	const bool bCreated = !Referenced;
	if (!Referenced)
		Referenced = NewObject<USMInstance>(Instance, Class, NAME_None, RF_NoFlags, Template);
	else if (!IsInGameThread())
	{
		// Made on the game thread (replicated before this build): the tick manager keeps off it until the
		// hand-over gives it back.
		Referenced->DeactivateTickable();
		Instance->GetPrimaryReferenceOwner()->RecordAsyncObject(Referenced);
	}
	if (!Referenced)
		return false;
	// Must come before Initialize: an instance with a reference owner is not moved into the
	// context and leaves the path guids and the finishing step to the primary instance.
	Referenced->SetReferenceOwner(Instance);
	if (Referenced->GetOuter() != Instance)
		Referenced->Rename(nullptr, Instance, REN_ForceNoResetLoaders | REN_DoNotDirty | REN_DontCreateRedirectors);
	// Linked before its own build, so references nested inside it hash their full owner chain.
	Referenced->GetRootStateMachine().OwnerNode = &Machine;
	// Only a reference made here is recorded; one that was found is already in the list.
	if (bCreated && Referenced->CanReplicateAsReference())
		Instance->AddReplicatedReference(PathGuid, Referenced);
	Referenced->Initialize(Instance->GetContext());

	// No usable class clears the node class, a compatible one replaces it, and an incompatible one
	// leaves the value as it was.
	UClass* NodeClass = Referenced->GetStateMachineClass();
	if (!NodeClass || !NodeClass->IsChildOf(USMStateMachineInstance::StaticClass()))
		Machine.NodeInstanceClass = nullptr;
	else if (Machine.IsNodeInstanceClassCompatible(NodeClass))
		Machine.NodeInstanceClass = NodeClass;
	Machine.ReferencedStateMachine = Referenced;

	FSMStateMachine* Root = Referenced->GetRootStateMachine().GetEffectiveRoot();
	Root->bReuseCurrentState = Machine.bReuseCurrentState;
	Root->bOnlyReuseIfNotEndState = Machine.bOnlyReuseIfNotEndState;
	Referenced->SetTickRegistered(Machine.bAllowIndependentTick);
	Referenced->SetCanEverTick(Machine.bAllowIndependentTick);
	Referenced->SetTickOnManualUpdate(Machine.bCallReferenceTickOnManualUpdate);
	Referenced->GetRootStateMachine().OwnerNode = &Machine;
	return true;
}
} // namespace

// Links one machine and calls itself for the machines nested in it. It returns false at the first
// broken link, and the graph is then only partly linked, so the caller must not run it. A machine
// with a referenced class gets no lists of its own here; its content lives in the referenced
// instance.
bool BuildNodeGraph(USMInstance* Instance, FSMStateMachine& Machine, const FNodePropertyIndex& Index)
{
	if (Machine.ReferencedStateMachineClass &&
	    Machine.ReferencedStateMachineClass->IsChildOf(USMInstance::StaticClass()))
		return BuildReference(Instance, Machine);

	// Relinking after a Shutdown rebuilds the same lists in the same order.
	Machine.States.Reset();
	Machine.Transitions.Reset();
	Machine.EntryStates.Reset();
	Machine.StatesByName.Empty();
	Machine.NestedStateMachines.Reset();
	TMap<FGuid, FSMState_Base*> ByGuid;
	if (const TArray<FSMState_Base*>* States = Index.StatesByOwner.Find(Machine.Guid))
		for (FSMState_Base* State : *States)
		{
			// A nested machine with its parent's guid would contain itself.
			if (State == &Machine || (State->IsStateMachine() && State->Guid == Machine.Guid))
				return false;
			State->OwnerNode = &Machine;
			// Transitions are only ever appended further down, so a state linked a second time
			// would otherwise list each of them twice.
			State->IncomingTransitions.Reset();
			State->OutgoingTransitions.Reset();
			Machine.States.Add(State);
			// Keyed in lower case: names are looked up without regard to letter case.
			Machine.StatesByName.Add(State->NodeName.ToLower(), State);
			if (State->IsStateMachine())
				Machine.NestedStateMachines.Add(static_cast<FSMStateMachine*>(State));
			ByGuid.Add(State->Guid, State);
			if (State->IsStateMachine() && !BuildNodeGraph(Instance, *static_cast<FSMStateMachine*>(State), Index))
				return false;
			if (State->bIsRootNode)
				Machine.EntryStates.Add(State);
		}
	// Runs after all states are known, since a transition may name them in any order. Both ends
	// are looked up among the states of this machine only, so a transition that leads into another
	// machine fails the build.
	if (const TArray<FSMTransition*>* Transitions = Index.TransitionsByOwner.Find(Machine.Guid))
		for (FSMTransition* Transition : *Transitions)
		{
			FSMState_Base* From = ByGuid.FindRef(Transition->FromGuid);
			FSMState_Base* To = ByGuid.FindRef(Transition->ToGuid);
			if (!From || !To)
				return false;
			Transition->FromState = From;
			From->OutgoingTransitions.Add(Transition);
			Transition->ToState = To;
			To->IncomingTransitions.Add(Transition);
			Transition->OwnerNode = &Machine;
			Machine.Transitions.Add(Transition);
		}
	return true;
}

// Enters Machine and everything below it in the maps of Instance, which stays the primary
// throughout. The loop follows references: if A references R, A is entered first, then the root of
// R, and the states and transitions are taken from the root of R.
void BuildPathGuidMaps(USMInstance* Instance, FSMStateMachine& Machine, TSet<USMInstance*>& Visited)
{
	FSMStateMachine* M = &Machine;
	USMInstance* Current = Instance;
	for (;;)
	{
		Visited.Add(Current);
		Instance->StateMachinePathGuids.Add(M->PathGuid);
		// The first machine entered under a path guid stays, so a referencing machine is not
		// replaced by a referenced root that shares its guid.
		if (!Instance->PathGuidToNode.Contains(M->PathGuid))
		{
			Instance->PathGuidToNode.Add(M->PathGuid, M);
			Instance->PathGuidToState.Add(M->PathGuid, M);
		}
		if (!M->ReferencedStateMachine)
			break;
		// A referenced instance that was already walked ends this branch, which also stops a cycle
		// of references.
		if (Visited.Contains(M->ReferencedStateMachine))
			return;
		Current = M->ReferencedStateMachine;
		M = &Current->GetRootStateMachine();
	}
	for (FSMTransition* Transition : M->Transitions)
	{
		Instance->PathGuidToNode.Add(Transition->PathGuid, Transition);
		Instance->PathGuidToTransition.Add(Transition->PathGuid, Transition);
	}
	for (FSMState_Base* State : M->States)
	{
		Instance->PathGuidToNode.Add(State->PathGuid, State);
		Instance->PathGuidToState.Add(State->PathGuid, State);
		// The nested machine was entered just above, so the call finds its guid present and adds
		// only its guid to the set and its content to the maps.
		if (State->IsStateMachine())
			BuildPathGuidMaps(Instance, *static_cast<FSMStateMachine*>(State), Visited);
	}
}
} // namespace SMGraph
