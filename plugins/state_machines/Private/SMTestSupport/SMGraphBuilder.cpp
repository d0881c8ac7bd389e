/*
 * Builds state machine classes in code from a small description of states, conduits, nested
 * machines and transitions. The adding calls append to one node list and return the index that
 * later calls use to refer to a node; nothing is created until Build turns the list into
 * properties, functions and default values of a generated class. Given an event log, the generated
 * functions write a line for each event, so the order of calls can be compared. Conditions are
 * stored as functions that write their result into the node, which they find through slots filled
 * once the class exists.
 */
#include "SMTestSupport/SMGraphBuilder.h"

#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTestSupport/SMTraceListener.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
uint32 HashName(const FString& Name)
{
	// This is 32-bit FNV-1a over the low byte of each character. The result depends on the name
	// alone, so building the same graph again gives the same node Guids.
	uint32 H = 2166136261u;
	for (int32 I = 0; I < Name.Len(); ++I)
		H = (H ^ uint8((*Name)[I])) * 16777619u;
	return H;
}

// A transition's compiled condition graph as a plain native body: it writes the condition's result into the
// transition. A condition that is a plain function is called through its pointer.
struct FConditionBody
{
	// The body is made before the class has its properties, so it holds a shared slot that Build
	// fills in afterwards. Running it before then would dereference null.
	std::shared_ptr<FProperty*> Slot;
	FSMCondition Condition;
	bool (*Plain)(USMInstance*) = nullptr;

	static void Run(UObject* Self, void*, const void* Data)
	{
		// Data is the FConditionBody handed over with SetNativeBody, and Self must be the
		// USMInstance that contains the transition as a property.
		const FConditionBody* Body = static_cast<const FConditionBody*>(Data);
		USMInstance* Instance = static_cast<USMInstance*>(Self);
		(*Body->Slot)->ContainerPtrToValuePtr<FSMTransition>(Self)->bCanEnterTransition =
		    Body->Plain ? Body->Plain(Instance) : Body->Condition(Instance);
	}
};

FString NameOf(const FSMInfo_Base& Info)
{
	return Info.NodeName.Len() ? Info.NodeName : FString("null");
}
} // namespace

FSMGraphBuilder::FSMGraphBuilder(const FString& InName, FSMEventLogPtr InLog, UClass* InParent)
    : Name(InName), Log(std::move(InLog)), Parent(InParent ? InParent : USMInstance::StaticClass()),
      Seed(HashName(InName))
{
	FNode RootNode;
	RootNode.Kind = EKind::Root;
	RootNode.Name = "Root";
	// The root uses 0, 0 in the last two parts and the other nodes use 1 and their index, so their
	// Guids cannot clash within one graph.
	RootNode.Guid = FGuid(Seed, 0x534D0000u, 0, 0);
	Nodes.Add(std::move(RootNode));
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::Add(FNode Node)
{
	// The id is the index the node is about to get, so nodes may only be appended, never removed
	// or reordered.
	const FNodeId Id = Nodes.Num();
	Node.Guid = FGuid(Seed, 0x534D0000u, 1, uint32(Id));
	// The id keeps property names apart when two nodes share a name: two states called Idle with
	// ids 1 and 4 become N1_Idle and N4_Idle.
	Node.Property = FName(FString::Printf("N%d_%s", Id, *Node.Name));
	if (Node.Kind != EKind::Transition)
	{
		bool bHasSibling = false;
		for (const FNode& Other : Nodes)
			bHasSibling = bHasSibling ||
			              (Other.Kind != EKind::Transition && Other.Kind != EKind::Root && Other.Owner == Node.Owner);
		// The first state, conduit or machine added under an owner becomes its entry, so the order
		// of the adding calls matters. Transitions do not count, and neither does the root.
		Node.bEntry = !bHasSibling;
	}
	Nodes.Add(std::move(Node));
	return Id;
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::State(const FString& StateName, FNodeId Owner)
{
	FNode Node;
	Node.Kind = EKind::State;
	Node.Name = StateName;
	Node.Owner = Owner;
	return Add(std::move(Node));
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::Conduit(const FString& ConduitName, FNodeId Owner, FSMCondition Condition,
                                                  bool bEvalWithTransitions)
{
	FNode Node;
	Node.Kind = EKind::Conduit;
	Node.Name = ConduitName;
	Node.Owner = Owner;
	Node.Condition = std::move(Condition);
	Node.bEvalWithTransitions = bEvalWithTransitions;
	return Add(std::move(Node));
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::StateMachine(const FString& MachineName, FNodeId Owner)
{
	FNode Node;
	Node.Kind = EKind::Machine;
	Node.Name = MachineName;
	Node.Owner = Owner;
	return Add(std::move(Node));
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::Reference(const FString& MachineName, UClass* Class, FNodeId Owner)
{
	const FNodeId Id = StateMachine(MachineName, Owner);
	Nodes[Id].ReferenceClass = Class;
	return Id;
}

void FSMGraphBuilder::DynamicReferenceVariable(FNodeId Reference, FName Variable, UClass* Value)
{
	// Two parts work together: a class variable whose default is Value, and the variable's name
	// stored in the node. Reference has to be a machine node, because the cast below is unchecked.
	ClassVariables.Add({Variable, Value});
	Configure(Reference, [Variable](FSMNode_Base& N)
	          { static_cast<FSMStateMachine&>(N).DynamicStateMachineReferenceVariable = Variable; });
}

FSMGraphBuilder::FNodeId FSMGraphBuilder::Transition(FNodeId From, FNodeId To, int32 Priority, FSMCondition Condition)
{
	FNode Node;
	Node.Kind = EKind::Transition;
	// Both ends must already have been added, since their names are read here. From a state Open
	// to a state Shut the name is "Open->Shut".
	Node.Name = Nodes[From].Name + "->" + Nodes[To].Name;
	// The transition belongs to the machine that owns its source.
	Node.Owner = Nodes[From].Owner;
	Node.From = From;
	Node.To = To;
	Node.Priority = Priority;
	Node.Condition = std::move(Condition);
	return Add(std::move(Node));
}

void FSMGraphBuilder::Configure(FNodeId Node, std::function<void(FSMNode_Base&)> Fn)
{
	// Kept until Build, which calls these in the order given, after writing its own values; they
	// can therefore override anything it sets on the node.
	Nodes[Node].Inits.Add(std::move(Fn));
}

void FSMGraphBuilder::NodeClass(FNodeId Node, UClass* Class)
{
	// The root has no property of its own in the class, so its node class is set through the
	// instance defaults.
	if (Node == Root)
		InstanceDefaults([Class](USMInstance& I) { I.SetStateMachineClass(Class); });
	else
		Configure(Node, [Class](FSMNode_Base& N) { N.NodeInstanceClass = Class; });
}

void FSMGraphBuilder::GraphPropertyHandler(FNodeId Node, const FGuid& PropertyGuid,
                                           std::function<void(USMInstance*)> Body)
{
	PropertyHandlers.Add({Node, PropertyGuid, std::move(Body)});
}

void FSMGraphBuilder::TemplateGraphProperty(FNodeId Node, const FGuid& TemplateGuid, const FGuid& PropertyGuid,
                                            bool bDefaultValueOnly)
{
	Configure(Node,
	          [TemplateGuid, PropertyGuid, bDefaultValueOnly](FSMNode_Base& N)
	          {
		          FSMGraphProperty_Runtime Property;
		          Property.Guid = PropertyGuid;
		          Property.bIsDefaultValueOnly = bDefaultValueOnly;
		          // FindOrAdd lets several properties gather under one template Guid.
		          N.TemplateVariableGraphProperties.FindOrAdd(TemplateGuid).VariableGraphProperties.Add(Property);
	          });
}

void FSMGraphBuilder::Template(FName TemplateName, UClass* Class, std::function<void(UObject*)> Init)
{
	Templates.Add({TemplateName, Class, std::move(Init)});
}

USMBlueprintGeneratedClass* FSMGraphBuilder::Build()
{
	TScriptClassBuilder<USMBlueprintGeneratedClass> B(FString::Printf("/Game/SM/%s.%s_C", *Name, *Name), Parent);
	const FString Prefix = Name;
	FSMEventLogPtr L = Log;
	TMap<FGuid, FSMExposedNodeFunctions> Functions;
	// A compiled condition reaches its node at a fixed offset: each node property is found once, after the build.
	TArray<std::pair<FName, std::shared_ptr<FProperty*>>> Slots;
	auto PropertySlot = [&Slots](FName Property)
	{
		// Shared so that the copies held by the generated functions all see the pointer once it is
		// filled in.
		auto Slot = std::make_shared<FProperty*>(nullptr);
		Slots.Add({Property, Slot});
		return Slot;
	};
	auto Handler = [](const FString& Function)
	{
		FSMExposedFunctionHandler H;
		H.BoundFunction = FName(Function);
		return H;
	};

	// Starts at 1 because node 0 is the root, which gets no property.
	for (FNodeId Id = 1; Id < Nodes.Num(); ++Id)
	{
		const FNode& Node = Nodes[Id];
		const FString Tag = Prefix + "." + Node.Name;
		const FName Property = Node.Property;
		switch (Node.Kind)
		{
		case EKind::State:
		case EKind::Machine:
		{
			if (Node.Kind == EKind::State)
				B.AddProperty<FSMState>(Property);
			else
				B.AddProperty<FSMStateMachine>(Property);
			// Without a log the state gets no handlers at all and so takes the shorter paths for
			// nodes without them.
			if (!L)
				break;
			FSMState_FunctionHandlers H;
			const FString F = FString::Printf("N%d", Id);
			// Functions are named by id and log lines by node name: state Open in graph Door, as
			// node 1, gets the function N1_Begin and logs "Door.Open.Begin".
			B.AddFunction<void()>(FName(F + "_Begin"), {}, [L, Tag](UObject*) { L->Add(Tag + ".Begin"); });
			B.AddFunction<void(float)>(FName(F + "_Update"), {"DeltaSeconds"},
			                           [L, Tag](UObject*, float Dt)
			                           { L->Add(Tag + FString::Printf(".Update(%.2f)", Dt)); });
			B.AddFunction<void()>(FName(F + "_End"), {}, [L, Tag](UObject*) { L->Add(Tag + ".End"); });
			H.BeginStateGraphEvaluator.Add(Handler(F + "_Begin"));
			H.UpdateStateGraphEvaluator.Add(Handler(F + "_Update"));
			H.EndStateGraphEvaluator.Add(Handler(F + "_End"));
			Functions.Add(Node.Guid).StateFunctionHandlers.Add(H);
			break;
		}
		case EKind::Conduit:
		{
			B.AddProperty<FSMConduit>(Property);
			FSMConduit_FunctionHandlers H;
			const FString F = FString::Printf("N%d", Id);
			// A conduit without a condition lets everything through. It still gets a graph
			// function, unlike a transition without one, which is set to SM_AlwaysTrue further
			// down.
			FSMCondition Condition = Node.Condition ? Node.Condition : [](USMInstance*) { return true; };
			auto Slot = PropertySlot(Property);
			B.AddFunction<void()>(FName(F + "_CanEnter"), {},
			                      [Condition, Slot](UObject* Self)
			                      {
				                      FSMConduit* C = (*Slot)->ContainerPtrToValuePtr<FSMConduit>(Self);
				                      C->bCanEnterTransition = Condition(static_cast<USMInstance*>(Self));
			                      });
			H.CanEnterConduitGraphEvaluator.Add(Handler(F + "_CanEnter"));
			if (L)
			{
				B.AddFunction<void()>(FName(F + "_Entered"), {}, [L, Tag](UObject*) { L->Add(Tag + ".Entered"); });
				H.ConduitEnteredGraphEvaluator.Add(Handler(F + "_Entered"));
			}
			Functions.Add(Node.Guid).ConduitFunctionHandlers.Add(H);
			break;
		}
		case EKind::Transition:
		{
			B.AddProperty<FSMTransition>(Property);
			FSMTransition_FunctionHandlers H;
			const FString F = FString::Printf("N%d", Id);
			if (Node.Condition)
			{
				auto Body = std::make_shared<FConditionBody>();
				Body->Slot = PropertySlot(Property);
				Body->Condition = Node.Condition;
				// target() returns null unless the condition holds exactly this function pointer
				// type; a lambda therefore goes through the std::function call instead.
				if (auto* const* Plain = Node.Condition.target<bool (*)(USMInstance*)>())
					Body->Plain = *Plain;
				// The empty body is a placeholder that SetNativeBody replaces on the next line.
				UFunction* Function = B.AddFunction<void()>(FName(F + "_CanEnter"), {}, [](UObject*) {});
				Function->SetNativeBody(&FConditionBody::Run, std::move(Body));
				H.CanEnterTransitionGraphEvaluator.Add(Handler(F + "_CanEnter"));
			}
			if (L)
			{
				B.AddFunction<void()>(FName(F + "_Entered"), {}, [L, Tag](UObject*) { L->Add(Tag + ".Entered"); });
				H.TransitionEnteredGraphEvaluator.Add(Handler(F + "_Entered"));
			}
			Functions.Add(Node.Guid).TransitionFunctionHandlers.Add(H);
			break;
		}
		case EKind::Root:
			break;
		}
	}

	if (L)
	{
		// The functions keep the Event pointer rather than a copy of the text, so pass string
		// literals only.
		auto Simple = [&](const char* Event)
		{ B.AddFunction<void()>(Event, {}, [L, Prefix, Event](UObject*) { L->Add(Prefix + ":" + Event); }); };
		Simple("OnPreStateMachineInitialized");
		Simple("OnStateMachineInitialized");
		Simple("OnStateMachineStart");
		Simple("OnStateMachineStop");
		Simple("OnStateMachineShutdown");
		B.AddFunction<void(float)>("OnStateMachineUpdate", {"DeltaSeconds"},
		                           [L, Prefix](UObject*, float Dt)
		                           { L->Add(Prefix + FString::Printf(":OnStateMachineUpdate(%.2f)", Dt)); });
		B.AddFunction<void(FSMTransitionInfo)>("OnStateMachineTransitionTaken", {"Transition"},
		                                       [L, Prefix](UObject*, FSMTransitionInfo T) {
			                                       L->Add(Prefix + ":OnStateMachineTransitionTaken(" + NameOf(T) + ")");
		                                       });
		B.AddFunction<void(FSMStateInfo, FSMStateInfo)>(
		    "OnStateMachineStateChanged", {"ToState", "FromState"},
		    [L, Prefix](UObject*, FSMStateInfo To, FSMStateInfo From)
		    { L->Add(Prefix + ":OnStateMachineStateChanged(" + NameOf(To) + "<-" + NameOf(From) + ")"); });
		B.AddFunction<void(FSMStateInfo)>("OnStateMachineStateStarted", {"State"},
		                                  [L, Prefix](UObject*, FSMStateInfo S)
		                                  { L->Add(Prefix + ":OnStateMachineStateStarted(" + NameOf(S) + ")"); });
	}

	// Named members, not a structured binding: clang before 16 does not capture those (the fuzz build).
	for (const auto& Function : ClassFunctions)
		B.AddFunction<void()>(Function.first, {},
		                      [Body = Function.second](UObject* Self) { Body(static_cast<USMInstance*>(Self)); });

	for (const FInstanceProperty& P : InstanceProperties)
		P.Add(B, P.Name);
	for (const auto& [Variable, Value] : ClassVariables)
	{
		B.AddProperty<TSubclassOf<USMInstance>>(Variable);
		// The variable's default is the class given to DynamicReferenceVariable.
		B.SetDefault(Variable, TSubclassOf<USMInstance>(Value));
	}
	for (int32 I = 0; I < PropertyHandlers.Num(); ++I)
	{
		const FPropertyHandler& P = PropertyHandlers[I];
		const FName F(FString::Printf("GP%d_Graph", I));
		B.AddFunction<void()>(F, {}, [Body = P.Body](UObject* Self) { Body(static_cast<USMInstance*>(Self)); });
		// FindOrAdd, because a node handled above without a log may have no record yet.
		FSMExposedNodeFunctions& Record = Functions.FindOrAdd(Nodes[P.Node].Guid);
		Record.GraphPropertyFunctionHandlers.FindOrAdd(P.PropertyGuid)
		    .ExposedFunctionHandlers.Add(Handler(F.ToString()));
		// The handlers are reached through the node's own handler record, so the node needs one.
		switch (Nodes[P.Node].Kind)
		{
		case EKind::Conduit:
			if (Record.ConduitFunctionHandlers.IsEmpty())
				Record.ConduitFunctionHandlers.AddDefaulted();
			break;
		case EKind::Transition:
			if (Record.TransitionFunctionHandlers.IsEmpty())
				Record.TransitionFunctionHandlers.AddDefaulted();
			break;
		default:
			if (Record.StateFunctionHandlers.IsEmpty())
				Record.StateFunctionHandlers.AddDefaulted();
			break;
		}
	}

	for (const FTemplate& T : Templates)
		B.AddDefaultSubobject(T.Name, T.Class, NAME_None, T.Init);

	// The defaults function holds copies of everything it needs, so it does not depend on this
	// builder.
	TArray<FNode> Snapshot = Nodes;
	TArray<std::function<void(USMInstance&)>> Inits = InstanceInits;
	TArray<FInstanceProperty> GraphMembers = InstanceProperties;
	B.ModifyDefaults(
	    [Snapshot, Inits, Functions, GraphMembers](UObject* Defaults)
	    {
		    USMInstance* Instance = static_cast<USMInstance*>(Defaults);
		    for (const FInstanceProperty& P : GraphMembers)
			    FindByName<FSMGraphProperty_Base_Runtime>(Instance, P.Name)->Guid = P.Guid;
		    *FindByName<FGuid>(Instance, "RootStateMachineGuid") = Snapshot[0].Guid;
		    *FindByName<TMap<FGuid, FSMExposedNodeFunctions>>(Instance, "NodeExposedFunctions") = Functions;
		    for (int32 Id = 1; Id < Snapshot.Num(); ++Id)
		    {
			    const FNode& Node = Snapshot[Id];
			    // The property name made in Add leads back to the node inside the default object.
			    FSMNode_Base* Value = FindByName<FSMNode_Base>(Instance, Node.Property);
			    Value->Guid = Node.Guid;
			    Value->OwnerGuid = Snapshot[Node.Owner].Guid;
			    Value->NodeName = Node.Name;
			    if (Node.Kind == EKind::Transition)
			    {
				    FSMTransition* T = static_cast<FSMTransition*>(Value);
				    T->FromGuid = Snapshot[Node.From].Guid;
				    T->ToGuid = Snapshot[Node.To].Guid;
				    T->Priority = Node.Priority;
				    // A missing condition is not evaluated at all: the transition always passes
				    // and no function was made for it.
				    T->ConditionalEvaluationType = Node.Condition ? ESMConditionalEvaluationType::SM_Graph
				                                                  : ESMConditionalEvaluationType::SM_AlwaysTrue;
			    }
			    else
			    {
				    // The entry chosen in Add becomes the root node of its machine.
				    static_cast<FSMState_Base*>(Value)->bIsRootNode = Node.bEntry;
				    if (Node.Kind == EKind::Conduit)
				    {
					    FSMConduit* C = static_cast<FSMConduit*>(Value);
					    C->bEvalWithTransitions = Node.bEvalWithTransitions;
				    }
				    if (Node.Kind == EKind::Machine && Node.ReferenceClass)
					    static_cast<FSMStateMachine*>(Value)->ReferencedStateMachineClass = Node.ReferenceClass;
			    }
			    // Runs after the values above, so a Configure call has the last word on its node.
			    for (const auto& Init : Node.Inits)
				    Init(*Value);
		    }
		    // The root's own functions run after those of the other nodes, and the instance
		    // functions come last.
		    if (!Snapshot[0].Inits.IsEmpty())
			    for (const auto& Init : Snapshot[0].Inits)
				    Init(Instance->GetRootStateMachine());
		    for (const auto& Init : Inits)
			    Init(*Instance);
	    });
	USMBlueprintGeneratedClass* Class = B.Build();
	// The properties exist only now, so the slots are filled here. No generated condition may run
	// before this point; the check catches a name that was not found.
	for (const auto& [Property, Slot] : Slots)
	{
		*Slot = Class->FindPropertyByName(Property);
		check(*Slot);
	}
	for (const auto& [ActionName, FunctionName] : InputActions)
		Class->InputEventBindings.Add({ActionName, 0, FunctionName});
	Class->RootGuid = Nodes[0].Guid;
	return Class;
}

UClass* FSMGraphBuilder::MakeNodeClass(const FString& ClassName, UClass* NodeParent, FSMEventLogPtr L,
                                       std::function<void(FNodeClassBuilder&)> Extend)
{
	TScriptClassBuilder<USMNodeBlueprintGeneratedClass> B(
	    FString::Printf("/Game/SMNodes/%s.%s_C", *ClassName, *ClassName), NodeParent);
	auto Owner = [](UObject* Self)
	{
		// An instance without an owning node is logged as "none".
		const FSMNode_Base* Node = static_cast<USMNodeInstance*>(Self)->GetOwningNode();
		return Node ? Node->NodeName : FString("none");
	};
	auto Void = [&](const char* Event)
	{
		// One event list serves state, conduit and transition classes, because events that the
		// parent does not declare are skipped. A class Lamp on node On logs
		// "Lamp(On):OnStateBegin".
		if (L && NodeParent->FindFunctionByName(Event))
			B.AddFunction<void()>(Event, {},
			                      [L, ClassName, Event, Owner](UObject* Self)
			                      { L->Add(ClassName + "(" + Owner(Self) + "):" + Event); });
	};
	for (const char* Event :
	     {"OnStateBegin", "OnStateEnd", "OnStateInitialized", "OnStateShutdown", "OnStateMachineCompleted",
	      "OnEndStateReached", "OnTransitionEntered", "OnTransitionInitialized", "OnTransitionShutdown",
	      "OnRootStateMachineStart", "OnRootStateMachineStop"})
		Void(Event);
	// Handled apart from the list because this event takes a float, which the log line shows with
	// two decimals.
	if (L && NodeParent->FindFunctionByName("OnStateUpdate"))
		B.AddFunction<void(float)>(
		    "OnStateUpdate", {"DeltaSeconds"},
		    [L, ClassName, Owner](UObject* Self, float Dt)
		    { L->Add(ClassName + "(" + Owner(Self) + FString::Printf("):OnStateUpdate(%.2f)", Dt)); });
	// Runs just before the build and also without a log, so callers can add their own functions
	// and properties.
	if (Extend)
		Extend(B);
	return B.Build();
}

USMTraceListener* FSMGraphBuilder::BindDelegates(USMInstance* Instance, FSMEventLogPtr L, const FString& Prefix)
{
	return USMTraceListener::Bind(Instance, std::move(L), Prefix);
}
