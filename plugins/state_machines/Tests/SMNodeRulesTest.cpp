// Node rules: handler binding, end-state computation, node collection, node-instance creation and reset, settings,
// stop-on-end-state variants, ticking on manual updates and class purging.
#include "SMTestFixture.h"

#include "Core/ConfigCacheIni.h"
#include "Engine/ScopedSettingsOverride.h"
#include "SMConduit.h"
#include "SMFakeNetwork.h"
#include "SMRuntimeSettings.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "UObject/ScriptClassBuilder.h"

// Builds small state machines with FSMGraphBuilder and checks how their nodes bind, activate, stop
// and reset. A typical test describes a graph, turns it into a class with Build, creates instances
// with Make, and drives them through Start, Update, Stop or Shutdown. It then reads node fields
// directly or compares the shared Log trace. The handles the builder returns describe the graph,
// not an instance, so G.Find maps them to the node inside one particular instance. Transition
// conditions often capture test locals by reference, which lets a test steer a running machine
// between updates.
class FSMNodeRules : public FSMTest
{
};

namespace
{
// Keeps the order and any repeated nodes, so a comparison with the result checks the sequence in
// which nodes were collected as well as which ones were found.
FStrings Names(const TArray<FSMNode_Base*>& Nodes)
{
	FStrings Out;
	for (const FSMNode_Base* Node : Nodes)
		Out.push_back(*Node->NodeName);
	return Out;
}
} // namespace

TEST_F(FSMNodeRules, HandlerBindingAndExecution)
{
	FSMGraphBuilder G(Unique("Handlers"));
	G.State("A");
	// The lambda takes its own copy of Log under the name L instead of capturing the fixture.
	G.Function("GraphFn", [L = Log](USMInstance*) { L->Add("GraphFn"); });
	G.Function("Second", [L = Log](USMInstance*) { L->Add("Second"); });
	USMInstance* Owner = Make(G.Build());
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(Unique("HandlerNode"), USMStateInstance::StaticClass(), Log);
	USMNodeInstance* Node = NewObject<USMNodeInstance>(Owner, NodeClass);

	using E = ESMExposedFunctionExecutionType;
	struct FCase
	{
		const char* Name;
		FName Function;
		E Type;
		bool bWithNode;
		bool bBound;
	};
	// SM_Graph names are looked up on the owning instance and SM_NodeInstance names on the node
	// object. GraphFn therefore binds in the first row but not in NodeOnGraphName, and
	// OnStateBegin stays unbound when no node is passed.
	const FCase Cases[] = {
	    {"GraphFound", "GraphFn", E::SM_Graph, true, true},
	    {"GraphMissing", "Nope", E::SM_Graph, true, false},
	    {"GraphNone", NAME_None, E::SM_Graph, true, false},
	    {"NodeFound", "OnStateBegin", E::SM_NodeInstance, true, true},
	    {"NodeInheritedFound", "NativeInitialize", E::SM_NodeInstance, true, false},
	    {"NodeAbsent", "OnStateBegin", E::SM_NodeInstance, false, false},
	    {"NodeOnGraphName", "GraphFn", E::SM_NodeInstance, true, false},
	    {"NoneType", "GraphFn", E::SM_None, true, false},
	};
	for (const FCase& Case : Cases)
	{
		// Each row needs a fresh handler, because a function that is already bound survives a
		// later bind and would hide this row's result.
		TArray<FSMExposedFunctionHandler> List{{Case.Function, Case.Type}};
		FSMExposedFunctionHandler::BindFunctions(List, Owner, Case.bWithNode ? Node : nullptr);
		EXPECT_EQ(List[0].Function != nullptr, Case.bBound) << Case.Name;
	}
	// An inherited function of a script class is found on its native parent.
	TArray<FSMExposedFunctionHandler> Inherited{{"Start", E::SM_Graph}};
	FSMExposedFunctionHandler::BindFunctions(Inherited, Owner, Node);
	EXPECT_NE(Inherited[0].Function, nullptr);

	// Array order; SM_None and missing targets are skipped without stopping the list; a second bind keeps the first.
	TArray<FSMExposedFunctionHandler> List{{"GraphFn", E::SM_Graph},
	                                       {"OnStateBegin", E::SM_NodeInstance},
	                                       {"GraphFn", E::SM_None},
	                                       {"Second", E::SM_Graph}};
	FSMExposedFunctionHandler::BindFunctions(List, Owner, Node);
	UFunction* FirstBinding = List[0].Function;
	// Renaming the bound entry makes a second lookup visible: if BindFunctions resolved it again,
	// Function would now point at Second instead of the first result.
	List[0].BoundFunction = "Second";
	FSMExposedFunctionHandler::BindFunctions(List, Owner, Node);
	EXPECT_EQ(List[0].Function, FirstBinding);
	// The SM_None entry also names GraphFn, so running it by mistake would show up as a second
	// GraphFn between the two expected entries.
	FSMExposedFunctionHandler::ExecuteHandlers(List, Owner, nullptr);
	EXPECT_EQ(Trace(), (FStrings{"GraphFn", "Second"})) << "no node instance: its handler is skipped";
	Log->Clear();
	FSMExposedFunctionHandler::ExecuteHandlers(List, Owner, Node);
	EXPECT_EQ(Trace(), (FStrings{"GraphFn", *(Unique("HandlerNode") + "(none):OnStateBegin"), "Second"}));

	// A binding kept across a change of node-instance class does not run on an object of another class.
	USMNodeInstance* Foreign = NewObject<USMNodeInstance>(Owner, USMStateInstance::StaticClass());
	Log->Clear();
	// The OnStateBegin entry is still bound from the earlier bind to the script class, so skipping
	// it has to come from a check made at execution, not from a missing function.
	FSMExposedFunctionHandler::ExecuteHandlers(List, Owner, Foreign);
	EXPECT_EQ(Trace(), (FStrings{"GraphFn", "Second"}));
	// A garbage target is skipped too.
	Node->MarkAsGarbage();
	Log->Clear();
	// Marking as garbage leaves the pointer non-null, so a plain null check would not be enough to
	// skip this node.
	FSMExposedFunctionHandler::ExecuteHandlers(List, Owner, Node);
	EXPECT_EQ(Trace(), (FStrings{"GraphFn", "Second"}));
}

// A node counts as an end state when it may be one, none of its outgoing transitions can ever
// pass, and, for a machine that waits for its end state, that state has been reached. The last row
// shows that one live transition overrules a machine that has already reached its end.
TEST_F(FSMNodeRules, EndStateTable)
{
	enum EOut
	{
		NoTransitions,
		AllAlwaysFalse,
		OneLive
	};
	struct FCase
	{
		bool bCanBeEnd;
		EOut Out;
		bool bMachine;
		bool bWait;
		bool bReached;
		bool bExpected;
	};
	const FCase Cases[] = {
	    {true, NoTransitions, false, false, false, true},
	    {true, AllAlwaysFalse, false, false, false, true},
	    {true, OneLive, false, false, false, false},
	    {false, NoTransitions, false, false, false, false},
	    {false, AllAlwaysFalse, false, false, false, false},
	    {true, NoTransitions, true, false, false, true},
	    {true, NoTransitions, true, true, false, false},
	    {true, NoTransitions, true, true, true, true},
	    {true, OneLive, true, true, true, false},
	};
	int32 Row = 0;
	for (const FCase& Case : Cases)
	{
		FSMState State;
		FSMStateMachine Machine;
		// The cast gives both branches of the conditional a common base type, so that Node refers
		// to one of the two locals without copying it. The machine flags set below do not matter
		// in rows that test the plain state.
		FSMState_Base& Node = Case.bMachine ? static_cast<FSMState_Base&>(Machine) : State;
		Machine.bWaitForEndState = Case.bWait;
		Machine.bEndStateReached = Case.bReached;
		Node.bCanBeEndState = Case.bCanBeEnd;
		FSMTransition First, Second;
		First.bAlwaysFalse = Second.bAlwaysFalse = true;
		// In the OneLive rows only the second transition can pass. A check that stopped after
		// looking at the first one would wrongly report an end state.
		Second.bAlwaysFalse = Case.Out != OneLive;
		if (Case.Out != NoTransitions)
			Node.OutgoingTransitions = {&First, &Second};
		EXPECT_EQ(Node.ComputeIsEndState(), Case.bExpected) << "row " << Row;
		++Row;
	}
}

// Collection goes level by level: the states of a machine, then its transitions, then the machine
// itself if asked for, and after that the contents of its nested machines.
TEST_F(FSMNodeRules, GetAllNodesOptions)
{
	FSMGraphBuilder Inner(Unique("Inner"));
	Inner.State("Z");
	// The inner class has to be built first, because the reference node in the outer graph takes
	// the finished class.
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("All"));
	const auto A = G.State("A");
	const auto M = G.StateMachine("M");
	const auto X = G.State("X", M);
	const auto Y = G.State("Y", M);
	G.Transition(X, Y);
	const auto R = G.Reference("R", InnerClass);
	G.Transition(A, M);
	G.Transition(M, R);
	USMInstance* I = Make(G.Build());
	ASSERT_TRUE(I->IsInitialized());
	struct FCase
	{
		bool bNested, bSkipReference, bSelf;
		FStrings Expected;
	};
	// The referenced instance's Root is listed even when references are skipped; skipping leaves
	// out only what lies below it, here Z. With nesting and self both on, M and the referenced
	// Root appear twice, once when reached from their parent and once as the machine closing its
	// own level.
	const FCase Cases[] = {
	    {false, false, false, {"A", "M", "R", "A->M", "M->R"}},
	    {false, false, true, {"A", "M", "R", "A->M", "M->R", "Root"}},
	    {true, true, false, {"A", "M", "R", "A->M", "M->R", "X", "Y", "X->Y", "Root"}},
	    {true, false, false, {"A", "M", "R", "A->M", "M->R", "X", "Y", "X->Y", "Root", "Z"}},
	    {true, false, true, {"A", "M", "R", "A->M", "M->R", "Root", "X", "Y", "X->Y", "M", "Root", "Z", "Root"}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FSMNode_Base*> Nodes;
		I->GetRootStateMachine().GetAllNodes(Nodes, Case.bNested, Case.bSkipReference, Case.bSelf);
		EXPECT_EQ(Names(Nodes), Case.Expected) << Case.bNested << Case.bSkipReference << Case.bSelf;
	}
}

// Nodes are over-aligned (their update fields start cache lines): every way an instance or class default object is
// made must honour that, or the node members would be read misaligned.
TEST_F(FSMNodeRules, EveryNodeOfInstancesNestedAndReferencedMachinesSitsOnItsAlignment)
{
	FSMGraphBuilder Inner(Unique("AlignedInner"));
	Inner.Transition(Inner.State("P"), Inner.State("Q"));
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("Aligned"));
	const auto A = G.State("A");
	const auto M = G.StateMachine("M");
	G.Transition(G.State("X", M), G.State("Y", M));
	const auto R = G.Reference("R", InnerClass);
	G.Transition(A, M);
	G.Transition(M, R);
	UClass* Class = G.Build();
	for (int32 Round = 0; Round < 3; ++Round)
	{
		USMInstance* I = Make(Class);
		ASSERT_TRUE(I->IsInitialized());
		// Node fields sit at offsets within the instance's memory, so a misaligned instance would
		// misalign the nodes it holds.
		EXPECT_EQ(reinterpret_cast<uintptr_t>(I) % alignof(USMInstance), 0u);
		TArray<FSMNode_Base*> Nodes;
		I->GetRootStateMachine().GetAllNodes(Nodes, true, false, true);
		// The outer level gives A, M, R, two transitions and Root, which is 6. M adds X, Y, their
		// transition and M again, making 10. The reference adds its Root, P, Q, their transition
		// and Root again, making 15. The count guards against the loop below passing because nodes
		// were left out.
		ASSERT_EQ(Nodes.Num(), 15);
		for (const FSMNode_Base* Node : Nodes)
			EXPECT_EQ(reinterpret_cast<uintptr_t>(Node) % alignof(FSMNode_Base), 0u) << *Node->NodeName;
	}
}

TEST_F(FSMNodeRules, TheLinesAskedForAheadOfAnUpdateFollowTheActivePathDownToAReference)
{
	// One instance stays in the caches and would not ask ahead; this one asks as one of a crowd does.
	struct FAskAlways
	{
		FAskAlways() { USMInstance::SetAskAheadThreshold(0); }
		// Restoring in a destructor puts the static threshold back however the test is left, so
		// later tests do not inherit the value 0.
		~FAskAlways() { USMInstance::SetAskAheadThreshold(USMInstance::DefaultAskAheadBytes); }
	} AskAlways;
	FSMGraphBuilder Inner(Unique("LinesInner"));
	Inner.Transition(Inner.State("P"), Inner.State("Q"));
	UClass* InnerClass = Inner.Build();
	// A, then M1 holding M2 holding X -> Y, then the reference R: A -> M1 and X -> Y pass in steps 1 and 3, M1 -> R
	// in step 5.
	int32 Step = 0;
	// Step is captured by reference, so advancing the loop counter below is what opens and closes
	// the transitions.
	const FSMCondition Go = [&Step](USMInstance*) { return Step == 1 || Step == 3; };
	FSMGraphBuilder G(Unique("Lines"));
	const auto A = G.State("A");
	const auto M1 = G.StateMachine("M1");
	const auto M2 = G.StateMachine("M2", M1);
	G.Transition(G.State("X", M2), G.State("Y", M2), 0, Go);
	const auto R = G.Reference("R", InnerClass);
	G.Transition(A, M1, 0, Go);
	G.Transition(M1, R, 0, [&Step](USMInstance*) { return Step == 5; });
	// This transition never passes. It gives A a second outgoing transition, so that A contributes
	// 2 + 2 = 4 lines, the size expected after the restart.
	G.Transition(A, R, 1, [](USMInstance*) { return false; });
	USMInstance* I = Make(G.Build());
	// What an update reads below the root, walked afresh from the active states.
	auto Expected = [I]
	{
		std::vector<const void*> Lines;
		const FSMStateMachine* Machine = &I->GetRootStateMachine();
		// The walk goes on only while a machine has exactly one active state; with none or several
		// there is no single path to follow.
		while (const FSMState_Base* S = Machine->ActiveStates.Num() == 1 ? Machine->ActiveStates[0] : nullptr)
		{
			Lines.push_back(&S->FunctionHandlers);
			Lines.push_back(&S->TimeInState);
			for (const FSMTransition* T : S->OutgoingTransitions)
				Lines.push_back(&T->TimeInState);
			const FSMStateMachine* Nested = S->bIsStateMachineNode ? static_cast<const FSMStateMachine*>(S) : nullptr;
			// A plain state ends the path. A reference ends it too, since its states belong to a
			// different instance and cannot be expressed as offsets from this one.
			if (!Nested || Nested->ReferencedStateMachine)
				break;
			// Added only when the walk really descends, so the line of a nested machine comes
			// after its transitions and before its active child.
			Lines.push_back(&Nested->bHasAdditionalLogic);
			Machine = Nested;
		}
		return Lines;
	};
	auto Listed = [I]
	{
		std::vector<const void*> Lines;
		// The instance reports byte offsets from its own start. Adding them to its address makes
		// them comparable with the field addresses gathered by Expected, including their order.
		for (const uint32 Offset : I->GetUpdateLineOffsets())
			Lines.push_back(reinterpret_cast<const char*>(I) + Offset);
		return Lines;
	};
	I->Start();
	for (; Step < 6; ++Step)
	{
		I->Update(0.1f);
		EXPECT_EQ(Listed(), Expected()) << "step " << Step;
		if (Step == 3)
		{
			// M1 gives two fields and one transition (3), then its own logic flag (1). M2 has no
			// transitions, so it gives two fields and its flag (3). Y is a plain state with two
			// fields (2), for 9 in all.
			EXPECT_EQ(Listed().size(), 3u + 1u + 3u + 2u) << "M1 and its transition, M2, then Y";
		}
	}
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, R)->IsActive());
	EXPECT_EQ(Listed().size(), 2u) << "the reference's own lines end the list";
	// At step 0 no condition holds, so the restarted machine stays in A and the list must have
	// shrunk back from the path taken before.
	Step = 0;
	I->Stop();
	I->Start();
	I->Update(0.f);
	EXPECT_EQ(Listed(), Expected()) << "after a restart";
	EXPECT_EQ(Listed().size(), 4u);
}

TEST_F(FSMNodeRules, UpdatesAskAheadOnlyOnceTheStartedInstancesOutgrowTheThreshold)
{
	FSMGraphBuilder G(Unique("AskAhead"));
	G.Transition(G.State("A"), G.State("B"));
	UClass* Class = G.Build();
	// The size of the generated class is what one started instance adds to the total. The check
	// that follows confirms that it exceeds the native base, so the nodes are included.
	const int64 Size = Class->GetStructureSize();
	ASSERT_GT(Size, int64(sizeof(USMInstance)));
	// Instances other tests left started count as well.
	const int64 Others = USMInstance::GetStartedInstanceBytes();
	// Three started instances bring the total exactly to this threshold, which shows that reaching
	// it is enough. The threshold is restored by hand at the end, so an ASSERT added after this
	// point could return early and leave it changed.
	USMInstance::SetAskAheadThreshold(Others + 3 * Size);
	USMInstance* First = Make(Class);
	USMInstance* Second = Make(Class);
	USMInstance* Third = Make(Class);
	First->Start();
	Second->Start();
	// A repeated Start must not count the same instance again; if it did, the total would already
	// stand at three sizes and asking ahead would begin here.
	First->Start();
	EXPECT_FALSE(USMInstance::IsAskingAhead()) << "two started, one of them twice";
	Third->Start();
	EXPECT_TRUE(USMInstance::IsAskingAhead());
	Second->Stop();
	EXPECT_FALSE(USMInstance::IsAskingAhead());
	Second->Start();
	EXPECT_TRUE(USMInstance::IsAskingAhead());
	Second->Shutdown();
	EXPECT_FALSE(USMInstance::IsAskingAhead()) << "a shutdown stops";
	// First and Third are still started, so lowering the limit to two sizes is met without another
	// Start or Stop.
	USMInstance::SetAskAheadThreshold(Others + 2 * Size);
	EXPECT_TRUE(USMInstance::IsAskingAhead()) << "a new threshold applies at once";
	First->Stop();
	Third->Stop();
	// Back to the starting figure, which shows that each Start was matched by one subtraction,
	// whether through Stop or Shutdown.
	EXPECT_EQ(USMInstance::GetStartedInstanceBytes(), Others);
	USMInstance::SetAskAheadThreshold(USMInstance::DefaultAskAheadBytes);
}

// A state with the default instance class gets its node instance during initialisation only when
// something calls for it: preloading, a stack template or input events. A custom class is reason
// enough by itself. In the remaining case the instance is made when first asked for.
TEST_F(FSMNodeRules, NodeInstanceCreationRules)
{
	UClass* Custom = FSMGraphBuilder::MakeNodeClass(Unique("CustomNode"), USMStateInstance::StaticClass(), nullptr);
	struct FCase
	{
		const char* Name;
		bool bDefaultClass, bPreload, bStack, bInputEvents, bExpected;
	};
	const FCase Cases[] = {
	    {"DefaultOnly", true, false, false, false, false},    {"DefaultPreload", true, true, false, false, true},
	    {"DefaultWithStack", true, false, true, false, true}, {"DefaultWithInput", true, false, false, true, true},
	    {"CustomClass", false, false, false, false, true},
	};
	for (const FCase& Case : Cases)
	{
		// Declared before the graph is built and kept for the whole row, so the preload choice is
		// in force when the instance is initialised, and it is undone before the next row.
		TScopedSettingsOverride<USMRuntimeSettings> Settings;
		Settings->bPreloadDefaultNodes = Case.bPreload;
		FSMGraphBuilder G(Unique(Case.Name));
		const auto A = G.State("A");
		if (!Case.bDefaultClass)
			G.NodeClass(A, Custom);
		if (Case.bStack)
		{
			G.Template("Stack", Custom);
			G.Configure(A, [](FSMNode_Base& N) { N.StackTemplateNames = {"Stack"}; });
		}
		if (Case.bInputEvents)
			G.Configure(A, [](FSMNode_Base& N) { N.bHasInputEvents = true; });
		UClass* Class = G.Build();
		// Passing false leaves this instance uninitialised. It is separate from the one tested
		// below, so asking it early for a node instance cannot affect the expected result.
		USMInstance* Fresh = Make(Class, false);
		EXPECT_EQ(G.Find<FSMState>(Fresh, A)->GetOrCreateNodeInstance(), nullptr) << "before handler initialisation";
		USMInstance* I = Make(Class);
		FSMState* State = G.Find<FSMState>(I, A);
		EXPECT_EQ(State->NodeInstance != nullptr, Case.bExpected) << Case.Name;
		EXPECT_EQ(State->StackNodeInstances.Num(), Case.bStack ? 1 : 0) << Case.Name;
		// On demand after initialisation, natively initialised when the node is.
		I->Start();
		// In the DefaultOnly row this call creates the object. Since the machine has started by
		// then, the new object must catch up with the node's initialisation instead of waiting for
		// the next one.
		USMNodeInstance* OnDemand = State->GetOrCreateNodeInstance();
		ASSERT_NE(OnDemand, nullptr) << Case.Name;
		EXPECT_TRUE(OnDemand->IsInitialized()) << Case.Name;
	}
}

TEST_F(FSMNodeRules, TemplatesOfAnotherClassAreNotUsed)
{
	// The root's node-instance class changed after authoring: its template no longer fits and is dropped.
	UClass* RootClass =
	    FSMGraphBuilder::MakeNodeClass(Unique("RootNode"), USMStateMachineInstance::StaticClass(), nullptr);
	UClass* StateClass = FSMGraphBuilder::MakeNodeClass(Unique("StateNode"), USMStateInstance::StaticClass(), nullptr);
	FSMGraphBuilder G(Unique("Mismatch"));
	G.State("A");
	// The template sets 42 while the class default is 3, so the value found on the root's node
	// instance tells which of the two it was made from.
	G.Template("RootTemplate", StateClass, [](UObject* O) { static_cast<USMNodeInstance*>(O)->InputPriority = 42; });
	G.Configure(FSMGraphBuilder::Root, [](FSMNode_Base& N) { N.TemplateName = "RootTemplate"; });
	G.InstanceDefaults([RootClass](USMInstance& D) { D.SetStateMachineClass(RootClass); });
	USMInstance* I = Make(G.Build());
	USMNodeInstance* Root = I->GetRootStateMachine().NodeInstance;
	ASSERT_NE(Root, nullptr);
	EXPECT_EQ(Root->GetClass(), RootClass);
	EXPECT_EQ(Root->InputPriority, 3) << "made from the class defaults";
	// The reset copies nothing from a template of another class.
	Root->InputPriority = 9;
	// The value 9 matches neither the template's 42 nor the default 3, so any copying during the
	// reset would be noticed.
	Root->ResetVariables();
	EXPECT_EQ(Root->InputPriority, 9);

	// A referenced instance's root never makes its own node instance; the reference node's is used.
	FSMGraphBuilder Inner(Unique("InnerRoot"));
	Inner.State("Z");
	Inner.InstanceDefaults([RootClass](USMInstance& D) { D.SetStateMachineClass(RootClass); });
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder Outer(Unique("OuterRef"));
	const auto R = Outer.Reference("R", InnerClass);
	USMInstance* O = Make(Outer.Build());
	FSMStateMachine* Reference = Outer.Find<FSMStateMachine>(O, R);
	ASSERT_NE(Reference->ReferencedStateMachine, nullptr);
	FSMStateMachine& ReferencedRoot = Reference->ReferencedStateMachine->GetRootStateMachine();
	EXPECT_FALSE(ReferencedRoot.CanCreateNodeInstance());
	EXPECT_EQ(ReferencedRoot.NodeInstance, nullptr);
	EXPECT_EQ(ReferencedRoot.GetNodeInstance(), Reference->GetNodeInstance());
}

// The class is assembled at run time with one array, one string and one instanced object
// reference, so that the reset can be checked for each kind of member. The template and the object
// are given different values first, because equal values would hide a missing copy.
TEST_F(FSMNodeRules, ResetRestoresPlainMembersOnly)
{
	TScriptClassBuilder<USMNodeBlueprintGeneratedClass> B("/Game/SMNodes/ResetProbe.ResetProbe_C",
	                                                      USMStateInstance::StaticClass());
	B.AddProperty<TArray<int32>>("Numbers");
	B.AddProperty<FString>("Label");
	B.AddProperty<UObject*>("Inner", CPF_InstancedReference);
	UClass* Class = B.Build();
	// These properties have no C++ members, since the class exists only through the builder; they
	// are reached by name and returned as pointers so that they can be written as well as read.
	auto Numbers = [](UObject* O) { return FSMGraphBuilder::FindByName<TArray<int32>>(O, "Numbers"); };
	auto Label = [](UObject* O) { return FSMGraphBuilder::FindByName<FString>(O, "Label"); };
	auto Inner = [](UObject* O) { return FSMGraphBuilder::FindByName<UObject*>(O, "Inner"); };

	USMStateInstance* Template = NewObject<USMStateInstance>(Context, Class);
	*Numbers(Template) = {1, 2};
	*Label(Template) = "template";
	USMStateInstance* Object = NewObject<USMStateInstance>(Context, Class, NAME_None, RF_NoFlags, Template);
	// The template's Inner is never set, so copying that property would replace this object with
	// the template's empty reference.
	UObject* Kept = NewObject<UObject>(Object);
	*Numbers(Object) = {7};
	*Label(Object) = "changed";
	*Inner(Object) = Kept;
	// A recognisable value that the template was not given, used below to show that the identifier
	// survives the reset.
	Object->TemplateGuid = FGuid(1, 2, 3, 4);
	USMTraceListener* Listener =
	    FSMGraphBuilder::BindDelegates(Make(FSMGraphBuilder(Unique("L")).Build(), false), Log, "L");
	FScriptDelegate Binding;
	Binding.BindUFunction(Listener, "OnStarted");
	// Only the object gets a binding. Copying the delegate from the unbound template would
	// therefore remove it.
	Object->OnStateEndEvent.GetInvocationList().Add(Binding);

	USMNodeInstance::CopyResettableProperties(Object, Template);
	EXPECT_EQ(*Numbers(Object), (TArray<int32>{1, 2}));
	EXPECT_EQ(*Label(Object), FString("template"));
	EXPECT_EQ(*Inner(Object), Kept) << "instanced sub-objects stay";
	EXPECT_EQ(Object->TemplateGuid, FGuid(1, 2, 3, 4));
	EXPECT_TRUE(Object->OnStateEndEvent.IsBound()) << "delegates keep their bindings";
}

TEST_F(FSMNodeRules, SettingsComeFromTheEngineConfig)
{
	const FString File = FConfigCacheIni::GetConfigFilename("Engine");
	const FString Section = FConfigCacheIni::MakeClassSectionName("SMSystem", "SMRuntimeSettings");
	struct FCase
	{
		const char* Name;
		const char* Value;
		bool bExpected;
	};
	const FCase Cases[] = {{"True", "True", true}, {"False", "False", false}, {"Missing", nullptr, false}};
	for (const FCase& Case : Cases)
	{
		// A separate configuration per row, so that a key written for one row cannot be read by
		// the next.
		FConfigCacheIni Config;
		if (Case.Value)
		{
			ASSERT_TRUE(Config.SetString(Section, "bPreloadDefaultNodes", Case.Value, File));
		}
		TScopedSettingsOverride<USMRuntimeSettings> Settings;
		// Starting from false means that the True row passes only if the value is really loaded.
		// The Missing row has no key and expects the field to be false still.
		Settings->bPreloadDefaultNodes = false;
		Settings->LoadConfig(&Config);
		EXPECT_EQ(Settings->bPreloadDefaultNodes, Case.bExpected) << Case.Name;
	}
}

TEST_F(FSMNodeRules, StopOnEndStateVariants)
{
	FSMGraphBuilder G(Unique("StopVariants"), Log);
	const auto A = G.State("A");
	const auto E = G.State("E");
	// One flag steers every instance of the class, so it is cleared before each new run that
	// should begin in A, and raised when the move to E is wanted.
	bool bGo = false;
	G.Transition(A, E, 0, [&bGo](USMInstance*) { return bGo; });
	G.InstanceDefaults([](USMInstance& D) { D.SetStopOnEndState(true); });
	UClass* Class = G.Build();
	const FString N = Unique("StopVariants");

	// Reached between updates: stops before the next root update.
	USMInstance* I = Make(Class);
	I->Start();
	bGo = true;
	// Moves the machine to E without an update. The end state is active but nothing has acted on
	// it yet, so the instance still counts as started.
	I->EvaluateTransitions();
	ASSERT_TRUE(G.Find<FSMState>(I, E)->IsActive());
	EXPECT_TRUE(I->HasStarted());
	Log->Clear();
	I->Update(0.1f);
	EXPECT_FALSE(I->HasStarted());
	EXPECT_TRUE(TraceWith(":OnStateMachineUpdate").empty());

	// A pending activation delays the stop to the end of the update.
	bGo = false;
	I->Start();
	bGo = true;
	I->EvaluateTransitions();
	// E is already active, but the request leaves an activation to be processed, which the next
	// update must handle before it may stop. That is why one root update is logged this time,
	// where the first variant logged none.
	I->ApplyStateActivation(G.Find<FSMState>(I, E)->PathGuid, true, false, false);
	Log->Clear();
	I->Update(0.1f);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate").size(), 1u);
	EXPECT_FALSE(I->HasStarted());

	// With a configured network interface that may not change states, updates stop until Stop arrives.
	bGo = false;
	USMInstance* Net = Make(Class);
	UFakeNetwork* Fake = NewObject<UFakeNetwork>(Net);
	Fake->bConfigured = true;
	Fake->bMayChange = false;
	Net->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Fake));
	Net->Start();
	bGo = true;
	Net->EvaluateTransitions();
	Log->Clear();
	Net->Update(0.1f);
	// The second update shows that the block lasts: while waiting for Stop, the machine neither
	// runs its root update nor ends on its own.
	Net->Update(0.1f);
	EXPECT_TRUE(TraceWith(":OnStateMachineUpdate").empty());
	EXPECT_TRUE(Net->HasStarted());
	EXPECT_EQ(Fake->Stops, 0);
	// Permission arrives only after the stop request has been noted, so the next update does not
	// ask again and the count stays at 0.
	Fake->bMayChange = true;
	Net->Update(0.1f);
	EXPECT_EQ(Fake->Stops, 0) << "the request was made once";
	// Stop clears the noted request, which lets the next run ask again. Calling it directly does
	// not add to the fake's count, as the final total of 1 shows.
	Net->Stop();
	EXPECT_FALSE(Net->HasStatus(USMInstance::SF_EndStateStopRequested));
	// The flag is still raised, so the new run can go from A to E without further steering, and
	// the update then asks the network interface to stop.
	Net->Start();
	Net->Update(0.1f);
	EXPECT_EQ(Fake->Stops, 1) << "a new end state asks again";
}

// With the option on, a manual Update also raises Tick, and Tick must not call Update in turn. The
// tick accumulator serves as evidence that Tick ran: 0.25 seconds is less than the interval of 1,
// so the time stays in it.
TEST_F(FSMNodeRules, TickOnManualUpdateRaisesTickWithoutASecondUpdate)
{
	FSMGraphBuilder G(Unique("ManualTick"), Log);
	G.State("A");
	G.InstanceDefaults([](USMInstance& D) { D.SetTickInterval(1.f); });
	USMInstance* I = Make(G.Build());
	I->SetTickOnManualUpdate(true);
	I->Start();
	Log->Clear();
	I->Update(0.25f);
	EXPECT_FLOAT_EQ(I->GetTickAccumulator(), 0.25f) << "the Tick event ran from Update";
	I->SetTickInterval(0.f);
	I->Update(0.25f);
	EXPECT_EQ(I->GetTickAccumulator(), 0.f);
	// Two manual calls give two logged updates. The second ran with an interval of 0, where Tick
	// has nothing to wait for and a nested update would have added another entry.
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate").size(), 2u) << "the nested update was suppressed";
	I->SetTickOnManualUpdate(false);
	I->SetTickInterval(1.f);
	// With the option off, the same 0.25 seconds against an interval of 1 leaves the accumulator
	// at 0, so Tick was not raised.
	I->Update(0.25f);
	EXPECT_EQ(I->GetTickAccumulator(), 0.f);
}

TEST_F(FSMNodeRules, ShutdownWithAGoneContextEndsTheRunSilently)
{
	FSMGraphBuilder G(Unique("GoneContext"), Log);
	const auto A = G.State("A");
	UClass* Class = G.Build();
	// Doomed is only the context given to Initialize. The instance's outer is the fixture's
	// Context, so the instance itself stays usable once Doomed is marked as garbage.
	UObject* Doomed = NewObject<UObject>(Context);
	USMInstance* I = NewObject<USMInstance>(Context, Class);
	I->Initialize(Doomed);
	I->Start();
	Doomed->MarkAsGarbage();
	Log->Clear();
	I->Shutdown();
	EXPECT_TRUE(TraceWith(":OnStateMachineStop").empty());
	EXPECT_FALSE(I->HasStarted());
	EXPECT_FALSE(G.Find<FSMState>(I, A)->IsActive());
	// The same instance can be initialised again with a live context. The log has not been cleared
	// since before the shutdown, so the single Begin counted below also shows that the shutdown
	// began nothing.
	I->Initialize(Context);
	I->Start();
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_EQ(TraceWith(".A.Begin").size(), 1u);
}

TEST_F(FSMNodeRules, PurgeClassForgetsTheRootGuid)
{
	FSMGraphBuilder G(Unique("Purge"));
	G.State("A");
	USMBlueprintGeneratedClass* Class = G.Build();
	// Checked before the purge, because a class that never had a valid identifier would pass the
	// final expectation without anything being forgotten.
	ASSERT_TRUE(Class->RootGuid.IsValid());
	Class->PurgeClass(false);
	EXPECT_FALSE(Class->RootGuid.IsValid());
}
