// Node instances: defaults, mirrored settings, navigation, stacks, switching along linked transitions, resets,
// input binding and serialisation, called the way Blueprints call them.
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "Components/InputComponent.h"
#include "Core/MemoryWriter.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMEntryStateInstance.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMSystemModule.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "Testing/TestEngine.h"
#include "UObject/FunctionCall.h"

// Adds a way to make a node instance with no graph node behind it, for tests of what an instance
// answers on its own.
class FSMNodeInstances : public FSMTest
{
protected:
	template <typename T>
	T* NodeObject(UClass* Class = nullptr)
	{
		// A class passed in has to derive from T, since the result is handed back as a T*. Without
		// one, T's own class is used.
		return NewObject<T>(Context, Class ? Class : T::StaticClass());
	}
};

namespace
{
// A machine with A (entry) leading to B, C and D by named, prioritised transitions, and Back from B to A.
struct FNavigationGraph
{
	FSMGraphBuilder G;
	FSMGraphBuilder::FNodeId A, B, C, D, AtoB, AtoC, AtoD, BtoA;
	explicit FNavigationGraph(const FString& Name) : G(Name)
	{
		A = G.State("A");
		B = G.State("B");
		C = G.State("C");
		D = G.State("D");
		// Conditions that return false keep A from leaving for B or C on its own, so a test that
		// ends up there got there through the call it makes. Lower numbers come first, which puts
		// A's transitions in the order D (0), C (1), B (2), the reverse of the order in which they
		// are added.
		AtoB = G.Transition(A, B, 2, [](USMInstance*) { return false; });
		AtoC = G.Transition(A, C, 1, [](USMInstance*) { return false; });
		AtoD = G.Transition(A, D, 0);
		BtoA = G.Transition(B, A, 0);
		// "Go" and "go" differ in letter case alone. A lookup that ignores case matches both and
		// has to settle on AtoC, whose priority 1 comes before AtoB's 2.
		G.Configure(AtoB, [](FSMNode_Base& N) { N.NodeName = "Go"; });
		G.Configure(AtoC, [](FSMNode_Base& N) { N.NodeName = "go"; });
		// AtoD would come first by priority, but it is marked always false. It can therefore be
		// listed and found by name while lists that exclude such transitions drop it. The cast
		// holds because the id belongs to a transition.
		G.Configure(AtoD,
		            [](FSMNode_Base& N)
		            {
			            N.NodeName = "Never";
			            static_cast<FSMTransition&>(N).bAlwaysFalse = true;
		            });
	}
};

template <typename T>
T* Instance(FSMNode_Base* Node)
{
	// Asks the node for its instance, which is created if there is none yet. A missing node and an
	// instance of another class both give null, so callers assert on the result before using it.
	return Node ? Cast<T>(Node->GetOrCreateNodeInstance()) : nullptr;
}
} // namespace

TEST_F(FSMNodeInstances, FreshInstancesHaveTheirDefaults)
{
	// The defaults are read from the class default objects, so no machine or node has a part in
	// the values.
	const USMStateInstance* State = GetDefault<USMStateInstance>();
	const USMConduitInstance* Conduit = GetDefault<USMConduitInstance>();
	const USMTransitionInstance* Transition = GetDefault<USMTransitionInstance>();
	const USMStateMachineInstance* Machine = GetDefault<USMStateMachineInstance>();
	struct FCase
	{
		const char* Name;
		bool bActual;
		bool bExpected;
	};
	// Each row reduces its check to a bool while the table is built, so numbers, pointers and
	// colours fit the same struct as flags. A failure therefore prints the row's name and not the
	// value found.
	const FCase Common[] = {
	    {"bHasGameConstructionScripts", State->bHasGameConstructionScripts, true},
	    {"bEvalDefaultProperties", State->bEvalDefaultProperties, true},
	    {"bAutoEvalExposedProperties", State->bAutoEvalExposedProperties, true},
	    {"bIsThreadSafe", State->bIsThreadSafe, true},
	    {"bResetVariablesOnInitialize", State->bResetVariablesOnInitialize, false},
	    {"bBlockInput", State->bBlockInput, false},
	    {"NoIcon", State->NodeIcon == nullptr, true},
	    {"NoInputComponent", State->InputComponent == nullptr, true},
	    {"ZeroIconSize", State->NodeIconSize == FVector2D(), true},
	    {"WhiteTint", State->NodeIconTintColor == FLinearColor(1.f, 1.f, 1.f, 1.f), true},
	    {"InputPriority3", State->InputPriority == 3, true},
	    {"InputDisabled", State->AutoReceiveInput == uint8(ESMNodeInput::Disabled), true},
	    {"NoTemplateGuid", State->TemplateGuid.IsValid(), false},
	};
	const FCase States[] = {
	    {"bEvalGraphsOnStart", State->bEvalGraphsOnStart, true},
	    {"bEvalGraphsOnUpdate", State->bEvalGraphsOnUpdate, false},
	    {"bEvalGraphsOnEnd", State->bEvalGraphsOnEnd, false},
	    {"bEvalGraphsOnRootStateMachineStart", State->bEvalGraphsOnRootStateMachineStart, false},
	    {"bEvalGraphsOnRootStateMachineStop", State->bEvalGraphsOnRootStateMachineStop, false},
	    {"bCanBeEndState", State->bCanBeEndState, true},
	    {"bAlwaysUpdate", State->bAlwaysUpdate, false},
	    {"bDefaultToParallel", State->bDefaultToParallel, false},
	    {"bExcludeFromAnyState", State->bExcludeFromAnyState, false},
	};
	const FCase Conduits[] = {
	    {"bCanEvaluate", Conduit->bCanEvaluate, true},
	    {"bEvalGraphsOnInitialize", Conduit->bEvalGraphsOnInitialize, true},
	    {"bEvalGraphsOnTransitionEval", Conduit->bEvalGraphsOnTransitionEval, true},
	    {"bEvalWithTransitions", Conduit->bEvalWithTransitions, false},
	};
	const FCase Transitions[] = {
	    {"Priority0", Transition->PriorityOrder == 0, true},
	    {"bRunParallel", Transition->bRunParallel, false},
	    {"bEvalIfNextStateActive", Transition->bEvalIfNextStateActive, true},
	    {"bCanEvaluate", Transition->bCanEvaluate, true},
	    {"bCanEvaluateFromEvent", Transition->bCanEvaluateFromEvent, true},
	    {"bCanEvalWithStartState", Transition->bCanEvalWithStartState, true},
	};
	const FCase Machines[] = {
	    {"bWaitForEndState", Machine->bWaitForEndState, false},
	    {"bReuseCurrentState", Machine->bReuseCurrentState, false},
	    {"bReuseIfNotEndState", Machine->bReuseIfNotEndState, false},
	};
	// Taking the array's address keeps its length in the type, which the inner loop needs to walk
	// it.
	for (const auto* Table : {&Common})
		for (const FCase& Case : *Table)
			EXPECT_EQ(Case.bActual, Case.bExpected) << Case.Name;
	for (const FCase& Case : States)
		EXPECT_EQ(Case.bActual, Case.bExpected) << "state " << Case.Name;
	for (const FCase& Case : Conduits)
		EXPECT_EQ(Case.bActual, Case.bExpected) << "conduit " << Case.Name;
	for (const FCase& Case : Transitions)
		EXPECT_EQ(Case.bActual, Case.bExpected) << "transition " << Case.Name;
	for (const FCase& Case : Machines)
		EXPECT_EQ(Case.bActual, Case.bExpected) << "machine " << Case.Name;

	// The flags are tested on the classes themselves, because an abstract class is not meant to be
	// instantiated.
	EXPECT_TRUE(USMNodeInstance::StaticClass()->HasAnyClassFlags(CLASS_Abstract));
	EXPECT_TRUE(USMStateInstance_Base::StaticClass()->HasAnyClassFlags(CLASS_Abstract));
	EXPECT_TRUE(USMEntryStateInstance::StaticClass()->HasAnyClassFlags(CLASS_Transient));
	EXPECT_TRUE(USMAnyStateInstance::StaticClass()->IsChildOf(USMStateInstance_Base::StaticClass()));
	// Authoring answers at run time.
	USMStateInstance* Object = NodeObject<USMStateInstance>();
	// Starts at the opposite of the expected answer, so the call passes only if it writes its
	// output parameter.
	ESMExecutionEnvironment Environment = ESMExecutionEnvironment::EditorExecution;
	CallFunctionByName(Object, "WithExecutionEnvironment", Environment);
	EXPECT_EQ(Environment, ESMExecutionEnvironment::GameExecution);
	EXPECT_FALSE(CallFunctionByName<bool>(Object, "IsEditorExecution"));
	EXPECT_TRUE(CallFunctionByName<FText>(Object, "GetNodeDescriptionText").IsEmpty());
	EXPECT_EQ(CallFunctionByName<FLinearColor>(Object, "GetNodeIconTintColor"), FLinearColor(1.f, 1.f, 1.f, 1.f));
}

TEST_F(FSMNodeInstances, MirroredSettingsReadTheNodeAndWriteBoth)
{
	struct FPair
	{
		UClass* Class;
		const char* Name;
		// The node's flag, or null for settings only the instance has.
		std::function<bool&(FSMNode_Base&)> NodeFlag;
	};
	// Each helper turns a pointer to a flag into a function that returns that flag by reference,
	// so the loop can both read and set it. The pointer is captured by value because the parameter
	// is gone once the helper returns. The cast is unchecked: it relies on the loop making a node
	// of the type that goes with the row's class.
	auto StateFlag = [](bool FSMState_Base::*M)
	{
		return [M](FSMNode_Base& N) -> bool& { return static_cast<FSMState_Base&>(N).*M; };
	};
	auto ConduitFlag = [](bool FSMConduit::*M)
	{
		return [M](FSMNode_Base& N) -> bool& { return static_cast<FSMConduit&>(N).*M; };
	};
	auto MachineFlag = [](bool FSMStateMachine::*M)
	{
		return [M](FSMNode_Base& N) -> bool& { return static_cast<FSMStateMachine&>(N).*M; };
	};
	auto TransitionFlag = [](bool FSMTransition::*M)
	{
		return [M](FSMNode_Base& N) -> bool& { return static_cast<FSMTransition&>(N).*M; };
	};
	UClass* S = USMStateInstance::StaticClass();
	// The name is a stem from which the loop forms the getter, the setter and the instance's
	// property: "AlwaysUpdate" gives GetAlwaysUpdate, SetAlwaysUpdate and bAlwaysUpdate. The
	// node's flag is given separately because its name may differ, as with ReuseIfNotEndState and
	// bOnlyReuseIfNotEndState. A null makes an empty function, which the loop tests before
	// calling.
	const FPair Pairs[] = {
	    {S, "AllowParallelReentry", StateFlag(&FSMState_Base::bAllowParallelReentry)},
	    {S, "AlwaysUpdate", StateFlag(&FSMState_Base::bAlwaysUpdate)},
	    {S, "CanBeEndState", StateFlag(&FSMState_Base::bCanBeEndState)},
	    {S, "DisableTickTransitionEvaluation", StateFlag(&FSMState_Base::bDisableTickTransitionEvaluation)},
	    {S, "EvalTransitionsOnStart", StateFlag(&FSMState_Base::bEvalTransitionsOnStart)},
	    {S, "StayActiveOnStateChange", StateFlag(&FSMState_Base::bStayActiveOnStateChange)},
	    {S, "DefaultToParallel", nullptr},
	    {S, "ExcludeFromAnyState", nullptr},
	    {USMConduitInstance::StaticClass(), "CanEvaluate", ConduitFlag(&FSMConduit::bCanEvaluate)},
	    {USMConduitInstance::StaticClass(), "EvalWithTransitions", ConduitFlag(&FSMConduit::bEvalWithTransitions)},
	    {USMStateMachineInstance::StaticClass(), "WaitForEndState", MachineFlag(&FSMStateMachine::bWaitForEndState)},
	    {USMStateMachineInstance::StaticClass(), "ReuseCurrentState",
	     MachineFlag(&FSMStateMachine::bReuseCurrentState)},
	    {USMStateMachineInstance::StaticClass(), "ReuseIfNotEndState",
	     MachineFlag(&FSMStateMachine::bOnlyReuseIfNotEndState)},
	    {USMTransitionInstance::StaticClass(), "RunParallel", TransitionFlag(&FSMTransition::bRunParallel)},
	    {USMTransitionInstance::StaticClass(), "EvalIfNextStateActive",
	     TransitionFlag(&FSMTransition::bEvalIfNextStateActive)},
	    {USMTransitionInstance::StaticClass(), "CanEvaluate", TransitionFlag(&FSMTransition::bCanEvaluate)},
	    {USMTransitionInstance::StaticClass(), "CanEvaluateFromEvent",
	     TransitionFlag(&FSMTransition::bCanEvaluateFromEvent)},
	    {USMTransitionInstance::StaticClass(), "CanEvalWithStartState",
	     TransitionFlag(&FSMTransition::bCanEvalWithStartState)},
	};
	for (const FPair& Pair : Pairs)
	{
		const FString Get = FString("Get") + Pair.Name;
		const FString Set = FString("Set") + Pair.Name;
		// Each row gets a fresh node of the kind its flag function casts to. The instance receives
		// a plain pointer to it, so the node has to live as long as the calls made in this pass.
		std::unique_ptr<FSMNode_Base> Node;
		if (Pair.Class == USMConduitInstance::StaticClass())
			Node = std::make_unique<FSMConduit>();
		else if (Pair.Class == USMStateMachineInstance::StaticClass())
			Node = std::make_unique<FSMStateMachine>();
		else if (Pair.Class == USMTransitionInstance::StaticClass())
			Node = std::make_unique<FSMTransition>();
		else
			Node = std::make_unique<FSMState>();
		USMNodeInstance* Object = NewObject<USMNodeInstance>(Context, Pair.Class);
		// The property is found through reflection, since one loop covers fields of several
		// classes. The assertion has to come before the pointer is used to reach the value.
		FProperty* Own = Pair.Class->FindPropertyByName(FName(FString("b") + Pair.Name));
		ASSERT_TRUE(Own) << Pair.Name;
		// A reference into the object, so later reads see what the setters have written.
		bool& OwnValue = *Own->ContainerPtrToValuePtr<bool>(Object);

		// Without a node: the instance's own value.
		const bool bStart = OwnValue;
		// Sets the opposite of the starting value. Setting the same value would also pass with a
		// setter that did nothing.
		CallFunctionByName(Object, *Set, !bStart);
		EXPECT_EQ(OwnValue, !bStart) << Pair.Name;
		EXPECT_EQ(CallFunctionByName<bool>(Object, *Get), !bStart) << Pair.Name;

		// With a node: the setter writes both; the getter reads the node.
		Object->SetOwningNode(Node.get());
		if (Pair.NodeFlag)
			Pair.NodeFlag(*Node) = bStart;
		// The instance still holds !bStart from the first half, so this shows that its own copy is
		// written when a node is attached too.
		CallFunctionByName(Object, *Set, bStart);
		EXPECT_EQ(OwnValue, bStart) << Pair.Name;
		// An instance-only setting has no node flag to compare, and calling the empty function
		// would throw.
		if (!Pair.NodeFlag)
		{
			EXPECT_EQ(CallFunctionByName<bool>(Object, *Get), bStart) << Pair.Name << ": instance only";
			continue;
		}
		EXPECT_EQ(Pair.NodeFlag(*Node), bStart) << Pair.Name;
		// Makes the two copies disagree to show which one the getter reads. If bStart is true, the
		// node now says false and the instance true, and the getter has to return false. The last
		// check makes sure that reading did not copy the node's value back.
		Pair.NodeFlag(*Node) = !bStart;
		EXPECT_EQ(CallFunctionByName<bool>(Object, *Get), !bStart) << Pair.Name << ": read from the node";
		EXPECT_EQ(OwnValue, bStart) << Pair.Name;
	}

	// The priority pair, an int.
	USMTransitionInstance* T = NodeObject<USMTransitionInstance>();
	FSMTransition Node;
	// The same three steps with distinct numbers: 4 is kept by the instance alone, 6 passes
	// through the setter to the node, and 9 is put on the node directly and has to win over the
	// instance's 6.
	CallFunctionByName(T, "SetPriorityOrder", int32(4));
	EXPECT_EQ(CallFunctionByName<int32>(T, "GetPriorityOrder"), 4);
	T->SetOwningNode(&Node);
	CallFunctionByName(T, "SetPriorityOrder", int32(6));
	EXPECT_EQ(Node.Priority, 6);
	Node.Priority = 9;
	EXPECT_EQ(CallFunctionByName<int32>(T, "GetPriorityOrder"), 9);
}

TEST_F(FSMNodeInstances, ReuseSettersOnAReferenceKeepBothFlagsInEitherOrder)
{
	FSMGraphBuilder Inner(Unique("Inner"));
	Inner.State("X");
	UClass* InnerClass = Inner.Build();
	// The flags are set by two separate calls, so the second could overwrite what the first passed
	// on to the referenced machine. Running both orders catches a loss in either direction.
	for (const bool bCurrentFirst : {true, false})
	{
		FSMGraphBuilder G(Unique(bCurrentFirst ? "OuterCurrentFirst" : "OuterIfNotEndFirst"));
		const auto Ref = G.Reference("Ref", InnerClass);
		USMInstance* I = Make(G.Build());
		FSMStateMachine* Node = G.Find<FSMStateMachine>(I, Ref);
		USMStateMachineInstance* Object = Instance<USMStateMachineInstance>(Node);
		ASSERT_TRUE(Object);
		if (bCurrentFirst)
		{
			CallFunctionByName(Object, "SetReuseCurrentState", true);
			CallFunctionByName(Object, "SetReuseIfNotEndState", true);
		}
		else
		{
			CallFunctionByName(Object, "SetReuseIfNotEndState", true);
			CallFunctionByName(Object, "SetReuseCurrentState", true);
		}
		EXPECT_TRUE(CallFunctionByName<bool>(Object, "GetReuseCurrentState"));
		EXPECT_TRUE(CallFunctionByName<bool>(Object, "GetReuseIfNotEndState"));
		// The flags are checked on the node that GetEffectiveRoot returns, not just through the
		// getters, so the setters have to carry them through the reference.
		const FSMStateMachine* Innermost = Node->GetEffectiveRoot();
		EXPECT_TRUE(Innermost->bReuseCurrentState && Innermost->bOnlyReuseIfNotEndState) << bCurrentFirst;
	}
}

TEST_F(FSMNodeInstances, NavigationFollowsPriorityNamesAndIndexes)
{
	FNavigationGraph N(Unique("Nav"));
	// The first transition named "go" (letter case aside) has no transition instance: the answer is none.
	UClass* NotATransition =
	    FSMGraphBuilder::MakeNodeClass(Unique("NotATransition"), USMStateInstance::StaticClass(), nullptr);
	// The class is set before Build so that the machine is made with it. A state class in this
	// place makes the cast to a transition instance fail.
	N.G.Configure(N.AtoC, [NotATransition](FSMNode_Base& Node) { Node.NodeInstanceClass = NotATransition; });
	USMInstance* I = Make(N.G.Build());
	USMStateInstance* A = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.A));
	USMStateInstance* B = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.B));
	USMStateInstance* D = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.D));
	USMTransitionInstance* AtoB = Instance<USMTransitionInstance>(N.G.Find<FSMNode_Base>(I, N.AtoB));
	USMTransitionInstance* AtoD = Instance<USMTransitionInstance>(N.G.Find<FSMNode_Base>(I, N.AtoD));
	// AtoC is left out because Instance would return null for it.
	ASSERT_TRUE(A && B && D && AtoB && AtoD);

	// The array starts with a stale entry, so a function that appended instead of refilling would
	// fail. The result is AtoD (0) and then AtoB (2), with AtoC (1) skipped between them.
	TArray<USMTransitionInstance*> Out{AtoB};
	EXPECT_TRUE(CallFunctionByName<bool>(A, "GetOutgoingTransitions", Out, false));
	EXPECT_EQ(Out, (TArray<USMTransitionInstance*>{AtoD, AtoB}))
	    << "priority order; a non-transition instance is skipped";
	CallFunctionByName<bool>(A, "GetOutgoingTransitions", Out, true);
	EXPECT_EQ(Out, (TArray<USMTransitionInstance*>{AtoB})) << "always-false excluded";
	// D has no outgoing transitions. The call has to return false and also clear the entry left in
	// Out by the call before it.
	EXPECT_FALSE(CallFunctionByName<bool>(D, "GetOutgoingTransitions", Out, true));
	EXPECT_TRUE(Out.IsEmpty());

	struct FLookup
	{
		const char* Name;
		USMNodeInstance* Actual;
		USMNodeInstance* Expected;
	};
	// The calls run in order while the table is built. Indexes count A's three transitions in
	// priority order, including the one without a transition instance: 0 is AtoD, 1 is AtoC and 2
	// is AtoB, so index 2 leads to B, and -1 and 3 lie outside the range. An index is therefore
	// not a position in the list from GetOutgoingTransitions, which skips AtoC. B leads to A
	// alone, so D is not found from B.
	const FLookup Lookups[] = {
	    {"ByNameFirstMatchHasNoInstance",
	     CallFunctionByName<USMTransitionInstance*>(A, "GetOutgoingTransitionByName", FString("GO")), nullptr},
	    {"ByNameCase", CallFunctionByName<USMTransitionInstance*>(A, "GetOutgoingTransitionByName", FString("never")),
	     AtoD},
	    {"ByEmptyName", CallFunctionByName<USMTransitionInstance*>(A, "GetOutgoingTransitionByName", FString("")),
	     nullptr},
	    {"Incoming", CallFunctionByName<USMTransitionInstance*>(B, "GetIncomingTransitionByName", FString("go")), AtoB},
	    {"IndexMinusOne", CallFunctionByName<USMTransitionInstance*>(A, "GetTransitionByIndex", int32(-1)), nullptr},
	    {"IndexCount", CallFunctionByName<USMTransitionInstance*>(A, "GetTransitionByIndex", int32(3)), nullptr},
	    {"IndexZero", CallFunctionByName<USMTransitionInstance*>(A, "GetTransitionByIndex", int32(0)), AtoD},
	    {"NextByIndex", CallFunctionByName<USMStateInstance_Base*>(A, "GetNextStateByTransitionIndex", int32(2)), B},
	    {"NextByName", CallFunctionByName<USMStateInstance_Base*>(A, "GetNextStateByName", FString("b")), B},
	    {"NextUnreachable", CallFunctionByName<USMStateInstance_Base*>(B, "GetNextStateByName", FString("D")), nullptr},
	    {"PreviousByName", CallFunctionByName<USMStateInstance_Base*>(B, "GetPreviousStateByName", FString("A")), A},
	    {"NextOfTransition", CallFunctionByName<USMStateInstance_Base*>(AtoB, "GetNextStateInstance"), B},
	    {"PreviousOfTransition", CallFunctionByName<USMStateInstance_Base*>(AtoB, "GetPreviousStateInstance"), A},
	};
	for (const FLookup& L : Lookups)
		EXPECT_EQ(L.Actual, L.Expected) << L.Name;

	// Any-state checks count only transitions with a transition instance that are not always false.
	FSMTransition* BtoA = N.G.Find<FSMTransition>(I, N.BtoA);
	// A fails because AtoB is an ordinary transition. D has none at all, and that counts as false
	// and not as vacuously true.
	EXPECT_FALSE(CallFunctionByName<bool>(A, "AreAllOutgoingTransitionsFromAnAnyState"));
	EXPECT_FALSE(CallFunctionByName<bool>(D, "AreAllOutgoingTransitionsFromAnAnyState")) << "none at all";
	// BtoA is both the single way out of B and the single way into A, so one flag turns both
	// answers true.
	BtoA->bFromAnyState = true;
	EXPECT_TRUE(CallFunctionByName<bool>(B, "AreAllOutgoingTransitionsFromAnAnyState"));
	EXPECT_TRUE(CallFunctionByName<bool>(A, "AreAllIncomingTransitionsFromAnAnyState"));
	N.G.Find<FSMTransition>(I, N.AtoD)->bFromAnyState = false;
	EXPECT_FALSE(CallFunctionByName<bool>(D, "AreAllIncomingTransitionsFromAnAnyState")) << "only an always-false one";

	// An end state is one with no way out: D has no transitions of its own, while B still has
	// BtoA, which is also the one transition its state info counts.
	EXPECT_TRUE(CallFunctionByName<bool>(A, "IsEntryState"));
	EXPECT_TRUE(CallFunctionByName<bool>(D, "IsEndState"));
	EXPECT_FALSE(CallFunctionByName<bool>(B, "IsEndState"));
	FSMStateInfo Info;
	CallFunctionByName(B, "GetStateInfo", Info);
	EXPECT_EQ(Info.NodeName, "B");
	EXPECT_EQ(Info.OutgoingTransitions.Num(), 1);
}

TEST_F(FSMNodeInstances, MachinesListTheirStatesThroughReferencesAndTemporaryInitialStates)
{
	FSMGraphBuilder Inner(Unique("Inner"));
	Inner.State("X");
	Inner.State("Y");
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("Outer"));
	// Ref is added first and so becomes the entry of the outer machine. Nested is not linked to it
	// and stays inactive, which the checks on temporary initial states need.
	const auto Ref = G.Reference("Ref", InnerClass);
	const auto Nested = G.StateMachine("Nested");
	const auto P = G.State("P", Nested);
	const auto Q = G.State("Q", Nested);
	USMInstance* I = Make(G.Build());
	USMStateMachineInstance* Machine = Instance<USMStateMachineInstance>(G.Find<FSMNode_Base>(I, Nested));
	USMStateMachineInstance* Reference = Instance<USMStateMachineInstance>(G.Find<FSMNode_Base>(I, Ref));
	USMStateInstance_Base* PI = Instance<USMStateInstance_Base>(G.Find<FSMNode_Base>(I, P));
	USMStateInstance_Base* QI = Instance<USMStateInstance_Base>(G.Find<FSMNode_Base>(I, Q));
	ASSERT_TRUE(Machine && Reference && PI && QI);

	TArray<USMStateInstance_Base*> Out;
	CallFunctionByName(Machine, "GetAllStateInstances", Out);
	// States are listed in the order they were added, and the first one, P, is the entry.
	EXPECT_EQ(Out, (TArray<USMStateInstance_Base*>{PI, QI}));
	CallFunctionByName(Machine, "GetEntryStates", Out);
	EXPECT_EQ(Out, (TArray<USMStateInstance_Base*>{PI}));
	// This has to come before Start, while nothing is active. Q then stands in for the active
	// states although P is the entry, which shows that the answer comes from the temporary set and
	// not from the entry state.
	G.Find<FSMStateMachine>(I, Nested)->AddTemporaryInitialState(G.Find<FSMState_Base>(I, Q));
	CallFunctionByName(Machine, "GetActiveStates", Out);
	EXPECT_EQ(Out, (TArray<USMStateInstance_Base*>{QI})) << "nothing active: the temporary initial states";

	// X belongs to the inner class, so the lookup has to pass from the reference node into the
	// machine it refers to. "x" finds "X" because case is ignored.
	USMStateInstance_Base* X =
	    CallFunctionByName<USMStateInstance_Base*>(Reference, "GetContainedStateByName", FString("x"));
	ASSERT_TRUE(X);
	EXPECT_EQ(X->GetNodeName(), "X");
	EXPECT_EQ(CallFunctionByName<USMInstance*>(Reference, "GetStateMachineReference"),
	          G.Find<FSMStateMachine>(I, Ref)->ReferencedStateMachine);
	CallFunctionByName(Reference, "GetAllStateInstances", Out);
	EXPECT_EQ(Out.Num(), 2) << "the referenced machine's states";
	// Starting the outer machine enters Ref, which in turn starts the inner machine at X. Until
	// then there is no active inner state to list.
	I->Start();
	CallFunctionByName(Reference, "GetActiveStates", Out);
	EXPECT_EQ(Out, (TArray<USMStateInstance_Base*>{X}));
	EXPECT_EQ(PI->GetOwningStateMachineNodeInstance(), Machine);
}

TEST_F(FSMNodeInstances, StacksFilterByClassAndTheAuthoringOperationsChangeNothing)
{
	// Child derives from Base, so a search for Base tells an exact match from one that also
	// accepts subclasses.
	UClass* Base = FSMGraphBuilder::MakeNodeClass(Unique("StackBase"), USMStateInstance::StaticClass(), nullptr);
	UClass* Child = FSMGraphBuilder::MakeNodeClass(Unique("StackChild"), Base, nullptr);
	FSMGraphBuilder G(Unique("Stacks"));
	const auto A = G.State("A");
	G.Template("TBase", Base);
	G.Template("TChild", Child);
	// The stack refers to its templates by name and keeps this order. The child comes first, so a
	// search that accepts children has to return it ahead of the exact match.
	G.Configure(A, [](FSMNode_Base& N) { N.StackTemplateNames = {"TChild", "TBase"}; });
	USMInstance* I = Make(G.Build());
	FSMState* Node = G.Find<FSMState>(I, A);
	USMStateInstance* Owner = Instance<USMStateInstance>(Node);
	// Two entries have to exist before they are indexed below.
	ASSERT_EQ(Node->StackNodeInstances.Num(), 2);
	auto* First = static_cast<USMStateInstance_Base*>(Node->StackNodeInstances[0]);
	auto* Second = static_cast<USMStateInstance_Base*>(Node->StackNodeInstances[1]);

	struct FCase
	{
		const char* Name;
		UClass* Class;
		bool bIncludeChildren;
		TArray<USMStateInstance_Base*> Expected;
	};
	// An exact search for Base passes over First, which is a Child, and finds Second. With
	// children allowed, both match in stack order. A transition class and a null class match
	// nothing.
	const FCase Cases[] = {
	    {"Exact", Base, false, {Second}},
	    {"WithChildren", Base, true, {First, Second}},
	    {"NotAStateClass", USMTransitionInstance::StaticClass(), true, {}},
	    {"NoClass", nullptr, false, {}},
	};
	for (const FCase& Case : Cases)
	{
		// Out begins with First, which a search without matches has to remove.
		TArray<USMStateInstance_Base*> Out{First};
		CallFunctionByName(Owner, "GetAllStatesInStackOfClass", Case.Class, Out, Case.bIncludeChildren);
		EXPECT_EQ(Out, Case.Expected) << Case.Name;
		USMStateInstance_Base* FirstMatch = CallFunctionByName<USMStateInstance_Base*>(
		    Owner, "GetStateInStackByClass", Case.Class, Case.bIncludeChildren);
		// The single lookup has to agree with the list: its first element, or null when the list
		// is empty.
		EXPECT_EQ(FirstMatch, Case.Expected.IsEmpty() ? nullptr : Case.Expected[0]) << Case.Name;
	}
	TArray<USMStateInstance_Base*> All;
	CallFunctionByName(Owner, "GetAllStateStackInstances", All);
	EXPECT_EQ(All, (TArray<USMStateInstance_Base*>{First, Second}));
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(Owner, "GetStateInStack", int32(-1)), nullptr);
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(Owner, "GetStateInStack", int32(1)), Second);
	EXPECT_EQ(CallFunctionByName<int32>(Owner, "GetStateIndexInStack", Second), 1);
	// The owner is not a member of its own stack, so its index is -1, the mirror of index -1
	// giving null above.
	EXPECT_EQ(CallFunctionByName<int32>(Owner, "GetStateIndexInStack", static_cast<USMStateInstance_Base*>(Owner)), -1);
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(Second, "GetStackOwnerInstance"), Owner);
	// At run time the stack cannot be edited: adding returns null, and clearing and removing leave
	// both entries in place, as the count afterwards shows.
	EXPECT_EQ(CallFunctionByName<USMStateInstance*>(Owner, "AddStateToStack", Base, int32(0)), nullptr);
	CallFunctionByName(Owner, "ClearStateStack");
	CallFunctionByName(Owner, "RemoveStateFromStack", int32(0));
	EXPECT_EQ(CallFunctionByName<int32>(Owner, "GetStateStackCount"), 2) << "the stack is unchanged";
}

TEST_F(FSMNodeInstances, ATransitionWithoutEnteredHandlersStillEntersItsStack)
{
	// No log on the graph: the transitions have conditions only, so entering them has no handler to run; the
	// stack instance's entry must run all the same, and only once.
	UClass* StackClass =
	    FSMGraphBuilder::MakeNodeClass(Unique("EnterStack"), USMTransitionInstance::StaticClass(), Log);
	// The graph gets no log while the stack's class does, so entries about entering can come from
	// the stack instance alone.
	FSMGraphBuilder G(Unique("EnterStack"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	const auto T = G.Transition(A, B);
	G.Template("TStack", StackClass);
	G.Configure(T, [](FSMNode_Base& N) { N.StackTemplateNames = {"TStack"}; });
	USMInstance* I = Make(G.Build());
	ASSERT_EQ(G.Find<FSMTransition>(I, T)->StackNodeInstances.Num(), 1);
	I->Start();
	// Cleared after Start so that the trace covers just the update that takes the transition. The
	// transition has no condition of its own and passes at once.
	Log->Clear();
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, B)->IsActive());
	// Comparing with a list of one entry fails if the stack is entered twice as well as if it is
	// not entered.
	EXPECT_EQ(TraceWith(":OnTransitionEntered"), FStrings{*(Unique("EnterStack") + "(A->B):OnTransitionEntered")});
}

TEST_F(FSMNodeInstances, ATransitionInstanceMadeWhileRunningIsShutDownAndSetUpAgain)
{
	// A transition of the default class has no instance until something asks for one; one made while its source
	// is active must still be shut down when the source ends and set up again when it is entered anew.
	bool bGo = false;
	FSMGraphBuilder G(Unique("LateInstance"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	// Both transitions read the same flag, so once it is set each update makes one move: A to B,
	// then B to A.
	const auto AtoB = G.Transition(A, B, 0, [&bGo](USMInstance*) { return bGo; });
	G.Transition(B, A, 0, [&bGo](USMInstance*) { return bGo; });
	USMInstance* I = Make(G.Build());
	FSMTransition* T = G.Find<FSMTransition>(I, AtoB);
	// Confirms that building the machine made no instance. Otherwise the lookup below would return
	// an existing one and the late case would go untested.
	ASSERT_EQ(T->NodeInstance, nullptr);
	I->Start();
	I->Update(0.1f);
	// Asked for while A is active, so the new instance has to be initialised at once; A's entry,
	// which would have done it, is already past.
	USMTransitionInstance* Made = I->GetTransitionInstanceByGuid(T->PathGuid);
	ASSERT_NE(Made, nullptr);
	EXPECT_TRUE(Made->IsInitialized());
	bGo = true;
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, B)->IsActive());
	EXPECT_FALSE(Made->IsInitialized()) << "shut down with its source";
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_TRUE(Made->IsInitialized()) << "set up again on entry";
}

TEST_F(FSMNodeInstances, SwitchingToALinkedState)
{
	struct FCase
	{
		const char* Name;
		bool bStart;
		bool bRequirePass;
		bool bCanEvaluateTransitions;
		bool bRemote;
		bool bExpected;
		const char* ActiveAfter;
	};
	// AtoB's condition returns false throughout. The switch therefore works when no pass is
	// required and fails when one is. A machine that may not evaluate transitions refuses even
	// without that requirement. KeptRemote returns true yet leaves A active: the request is
	// accepted but not carried out locally.
	const FCase Cases[] = {
	    {"Inactive", false, false, true, false, false, "A"},
	    {"NoPassNeeded", true, false, true, false, true, "B"},
	    {"MustPassAndFails", true, true, true, false, false, "A"},
	    {"MachineMayNotEvaluate", true, false, false, false, false, "A"},
	    {"KeptRemote", true, false, true, true, true, "A"},
	};
	for (const FCase& Case : Cases)
	{
		FNavigationGraph N(Unique(Case.Name));
		UFakeNetwork* Net = NewObject<UFakeNetwork>(Context);
		USMInstance* I = Make(N.G.Build());
		if (Case.bStart)
			I->Start();
		// Both flags are changed after Start, so the machine enters A normally and only the switch
		// itself is affected.
		if (Case.bRemote)
			I->GetRootStateMachine().bCanTakeTransitionsLocally = false;
		I->GetRootStateMachine().bCanEvaluateTransitions = Case.bCanEvaluateTransitions;
		USMStateInstance* A = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.A));
		USMStateInstance* B = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.B));
		const bool bResult = CallFunctionByName<bool>(A, "SwitchToLinkedState", static_cast<USMStateInstance_Base*>(B),
		                                              Case.bRequirePass, true);
		EXPECT_EQ(bResult, Case.bExpected) << Case.Name;
		FSMState_Base* Active = I->GetRootStateMachine().GetSingleActiveState();
		// A machine that was not started has no active state, so ActiveAfter is not used for it.
		EXPECT_EQ(Active ? Active->NodeName : FString(), Case.bStart ? Case.ActiveAfter : "") << Case.Name;
		(void)Net;
	}

	// The lookups of the other forms; a later name match is not tried, a foreign transition is refused.
	FNavigationGraph N(Unique("Forms"));
	USMInstance* I = Make(N.G.Build());
	I->Start();
	USMStateInstance* A = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.A));
	USMTransitionInstance* BtoA = Instance<USMTransitionInstance>(N.G.Find<FSMNode_Base>(I, N.BtoA));
	// The two refused calls come first and have to leave A active, because the switch to C that
	// follows can only start from A. BtoA is refused as it leaves B.
	EXPECT_FALSE(CallFunctionByName<bool>(A, "SwitchToLinkedStateByTransition", BtoA, false, true))
	    << "leaves another state";
	EXPECT_FALSE(CallFunctionByName<bool>(A, "SwitchToLinkedStateByName", FString("Nowhere"), false, true));
	EXPECT_TRUE(CallFunctionByName<bool>(A, "SwitchToLinkedStateByName", FString("c"), false, true));
	EXPECT_EQ(I->GetRootStateMachine().GetSingleActiveState()->NodeName, "C");

	// The next two forms each need a fresh machine, since a successful switch has left A.
	FNavigationGraph M(Unique("ByTransitionName"));
	USMInstance* J = Make(M.G.Build());
	J->Start();
	USMStateInstance* JA = Instance<USMStateInstance>(M.G.Find<FSMNode_Base>(J, M.A));
	// "GO" matches both AtoC and AtoB when case is ignored. AtoC has priority 1 against 2, so the
	// machine ends in C and not in B.
	EXPECT_TRUE(CallFunctionByName<bool>(JA, "SwitchToLinkedStateByTransitionName", FString("GO"), false, true));
	EXPECT_EQ(J->GetRootStateMachine().GetSingleActiveState()->NodeName, "C")
	    << "the first name match in priority order";

	FNavigationGraph K(Unique("ByTransition"));
	USMInstance* L = Make(K.G.Build());
	L->Start();
	USMStateInstance* LA = Instance<USMStateInstance>(K.G.Find<FSMNode_Base>(L, K.A));
	USMTransitionInstance* LAtoB = Instance<USMTransitionInstance>(K.G.Find<FSMNode_Base>(L, K.AtoB));
	// A transition handed over directly is taken as given: B is reached through AtoB although its
	// priority comes last and its condition is false.
	EXPECT_TRUE(CallFunctionByName<bool>(LA, "SwitchToLinkedStateByTransition", LAtoB, false, true));
	EXPECT_EQ(L->GetRootStateMachine().GetSingleActiveState()->NodeName, "B");
}

TEST_F(FSMNodeInstances, ActivatingNowEvaluatesADestinationThatEvaluatesOnStart)
{
	FSMGraphBuilder G(Unique("Now"), Log);
	const auto A = G.State("A");
	const auto B = G.State("B");
	const auto C = G.State("C");
	G.Transition(A, B, 0, [](USMInstance*) { return false; });
	G.Transition(B, C);
	// With this flag B evaluates its transitions as soon as it begins. Its way to C has no
	// condition, so B is left again at once.
	G.Configure(B, [](FSMNode_Base& N) { static_cast<FSMState_Base&>(N).bEvalTransitionsOnStart = true; });
	USMInstance* I = Make(G.Build());
	I->Start();
	USMStateInstance* AI = Instance<USMStateInstance>(G.Find<FSMNode_Base>(I, A));
	USMStateInstance* BI = Instance<USMStateInstance>(G.Find<FSMNode_Base>(I, B));
	Log->Clear();
	EXPECT_TRUE(
	    CallFunctionByName<bool>(AI, "SwitchToLinkedState", static_cast<USMStateInstance_Base*>(BI), false, true));
	const FString P = Unique("Now");
	// The whole chain from A through B to C comes from one switch, with no Update in between. The
	// dot picks out node events such as ".A.End", whereas machine events have a colon after the
	// name. An Update would spoil this filter, because its printed time contains a dot too.
	EXPECT_EQ(TraceWith("."), (FStrings{*(P + ".A.End"), *(P + ".A->B.Entered"), *(P + ".B.Begin"), *(P + ".B.End"),
	                                    *(P + ".B->C.Entered"), *(P + ".C.Begin")}));
}

TEST_F(FSMNodeInstances, SetActiveGoesThroughAConfiguredInterface)
{
	for (const bool bConfigured : {false, true})
	{
		FNavigationGraph N(Unique(bConfigured ? "Configured" : "Local"));
		USMInstance* I = Make(N.G.Build());
		UFakeNetwork* Net = NewObject<UFakeNetwork>(Context);
		Net->bConfigured = bConfigured;
		// The interface is set before Start, and its configured flag decides who carries out the
		// activation: the machine itself or the interface.
		I->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Net));
		I->Start();
		USMStateInstance* C = Instance<USMStateInstance>(N.G.Find<FSMNode_Base>(I, N.C));
		CallFunctionByName(C, "SetActive", true, false, true);
		if (bConfigured)
		{
			// The fake records the request without acting on it, so C stays inactive. The recorded
			// fields show what the three arguments mean: active, not all parents, and now.
			ASSERT_EQ(Net->Activations.Num(), 1);
			EXPECT_EQ(Net->Activations[0].Guid, C->GetGuid());
			EXPECT_TRUE(Net->Activations[0].bActive && !Net->Activations[0].bSetAllParents &&
			            Net->Activations[0].bActivateNow);
			EXPECT_FALSE(C->IsActive());
		}
		else
		{
			EXPECT_TRUE(Net->Activations.IsEmpty());
			// C becomes active directly, although the condition of the transition leading to it
			// returns false.
			EXPECT_TRUE(C->IsActive());
		}
	}
}

TEST_F(FSMNodeInstances, ManuallyBoundEvaluationRestoresBothCanEvaluateValues)
{
	struct FCase
	{
		const char* Name;
		bool bNode;
		bool bInstance;
	};
	// At least one side is off in each case, so the evaluation has to lift the block for its own
	// duration. The mixed cases show that each side gets its own value back and not a copy of the
	// other's.
	const FCase Cases[] = {{"BothOff", false, false}, {"NodeOnly", true, false}, {"InstanceOnly", false, true}};
	for (const FCase& Case : Cases)
	{
		FNavigationGraph N(Unique(Case.Name));
		USMInstance* I = Make(N.G.Build());
		I->Start();
		FSMTransition* Node = N.G.Find<FSMTransition>(I, N.AtoD);
		// AtoD is always false in this graph. These two lines let it pass, so a failed evaluation
		// can only come from the can-evaluate flags.
		Node->bAlwaysFalse = false;
		Node->ConditionalEvaluationType = ESMConditionalEvaluationType::SM_AlwaysTrue;
		USMTransitionInstance* T = Instance<USMTransitionInstance>(Node);
		// The fields are written directly because the setter would write both sides and could not
		// make them differ.
		Node->bCanEvaluate = Case.bNode;
		T->bCanEvaluate = Case.bInstance;
		EXPECT_TRUE(CallFunctionByName<bool>(T, "EvaluateFromManuallyBoundEvent")) << Case.Name;
		// Reaching D shows that the transition was really taken, not merely reported as passing.
		// The flags are compared after that, when they have to be back at the case's values.
		EXPECT_EQ(I->GetRootStateMachine().GetSingleActiveState()->NodeName, "D") << Case.Name;
		EXPECT_EQ(Node->bCanEvaluate, Case.bNode) << Case.Name;
		EXPECT_EQ(T->bCanEvaluate, Case.bInstance) << Case.Name;
	}
}

TEST_F(FSMNodeInstances, BothSerialiseFormsDeclareTheNodeInstanceVersion)
{
	USMStateInstance* Object = NodeObject<USMStateInstance>();
	for (const bool bRecord : {false, true})
	{
		TArray<uint8> Bytes;
		FMemoryWriter Writer(Bytes);
		// The record form wraps the same writer, so the version declared through either form can
		// be read back from Writer.
		if (bRecord)
			Object->Serialize(FStructuredArchiveRecord(Writer));
		else
			Object->Serialize(Writer);
		EXPECT_EQ(Writer.CustomVer(FSMNodeInstanceCustomVersion::GUID), 1) << bRecord;
	}
}

// Adds an engine that can create worlds with controllers and pawns and step through frames. The
// test framework builds a new fixture for each test, so no world or delegate binding carries over
// to the next.
class FSMNodeInput : public FSMNodeInstances
{
protected:
	FTestEngine Engine{0.1f};
};

TEST_F(FSMNodeInput, ContextKindsAndModesChooseTheControllerPriorityAndPush)
{
	UWorld* World = Engine.CreateWorld("NodeInput");
	// The order of spawning matters: the first controller is the one that Player0 stands for. The
	// pawn goes to P1, so a binding through the pawn can be told from one through Player0.
	APlayerController* P0 = World->SpawnActor<APlayerController>();
	APlayerController* P1 = World->SpawnActor<APlayerController>();
	APawn* Pawn = World->SpawnActor<APawn>();
	P1->Possess(Pawn);
	// Plain objects have no controller of their own. One has to be found through their outer: the
	// pawn's controller P1 for the first, P0 itself for the second.
	UObject* UnderPawn = NewObject<UObject>(Pawn);
	UObject* UnderController = NewObject<UObject>(P0);
	AActor* Loose = World->SpawnActor(AActor::StaticClass());
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(Unique("InputNode"), USMStateInstance::StaticClass(), nullptr);

	struct FContext
	{
		const char* Name;
		UObject* Object;
		APlayerController* Controller;
		bool bPush;
	};
	// The last column says whether the component goes onto the controller's stack. A pawn as the
	// context itself is the exception, while an object beneath that same pawn is pushed. Loose has
	// no controller, yet it lives in the world and so can still bind to Player0.
	const FContext Contexts[] = {
	    {"Controller", P0, P0, true},       {"Pawn", Pawn, P1, false},
	    {"UnderPawn", UnderPawn, P1, true}, {"UnderController", UnderController, P0, true},
	    {"None", Loose, nullptr, true},
	};
	struct FMode
	{
		const char* Name;
		ESMNodeInput Mode;
		bool bOuterInstance;
	};
	// OwningWithoutInstance uses the same mode with no machine above the node to take settings
	// from. Player7 names a player that does not exist here, so nothing is bound.
	const FMode Modes[] = {
	    {"Disabled", ESMNodeInput::Disabled, true},
	    {"Context", ESMNodeInput::UseContextController, true},
	    {"Owning", ESMNodeInput::UseOwningStateMachine, true},
	    {"OwningWithoutInstance", ESMNodeInput::UseOwningStateMachine, false},
	    {"Player0", ESMNodeInput::Player0, true},
	    {"Player7", ESMNodeInput::Player7, true},
	};
	for (const FContext& C : Contexts)
		for (const FMode& M : Modes)
		{
			FSMGraphBuilder G(Unique("InputMachine"));
			G.State("A");
			// The machine's priority 11 and blocking differ from the node's 4 and no blocking, so
			// the finished component shows whose settings were used.
			G.InstanceDefaults(
			    [](USMInstance& I)
			    {
				    I.SetAutoReceiveInput(ESMStateMachineInput::UseContextController);
				    I.SetInputPriority(11);
				    I.SetBlockInput(true);
			    });
			USMInstance* Owner = NewObject<USMInstance>(C.Object, G.Build());
			Owner->Initialize(C.Object);
			// Without an outer instance the node sits directly under the context object, which
			// cuts it off from the machine's settings and context.
			UObject* Outer = M.bOuterInstance ? static_cast<UObject*>(Owner) : C.Object;
			USMNodeInstance* Node = NewObject<USMNodeInstance>(Outer, NodeClass);
			Node->AutoReceiveInput = uint8(M.Mode);
			Node->InputPriority = 4;
			APlayerController* Expected = nullptr;
			// The node's own settings are expected unless it binds through the owning machine,
			// which replaces both the priority and the blocking. For example, UnderPawn x Owning
			// expects P1, 11 and true, while UnderPawn x Context expects P1, 4 and false.
			int32 Priority = 4;
			bool bBlock = false;
			if (M.Mode == ESMNodeInput::UseContextController)
				Expected = C.Controller;
			else if (M.Mode == ESMNodeInput::UseOwningStateMachine && M.bOuterInstance)
			{
				Expected = C.Controller;
				Priority = 11;
				bBlock = true;
			}
			else if (M.Mode == ESMNodeInput::Player0)
				Expected = P0;
			// Without an outer instance the node has no context, so no world either.
			if (!M.bOuterInstance)
				Expected = nullptr;
			// The mode and priority have to be set before this call, which is where the binding is
			// made.
			Node->NativeInitialize();
			const FString What = FString::Printf("%s x %s", C.Name, M.Name);
			// Without a controller there is no component, and the checks below would use a null
			// pointer.
			if (!Expected)
			{
				EXPECT_EQ(Node->InputComponent, nullptr) << *What;
				continue;
			}
			ASSERT_NE(Node->InputComponent, nullptr) << *What;
			EXPECT_EQ(Node->InputComponent->Priority, Priority) << *What;
			EXPECT_EQ(Node->InputComponent->bBlockInput, bBlock) << *What;
			// Player0 changes the controller but not the rule on pushing: with the pawn as context
			// the component stays off P0's stack too, although P0 does not possess that pawn.
			const bool bPush = M.Mode == ESMNodeInput::Player0 ? C.bPush && C.Object != Pawn : C.bPush;
			EXPECT_EQ(Expected->IsInputComponentInStack(Node->InputComponent), bPush) << *What;
			Node->NativeShutdown();
			EXPECT_EQ(Node->InputComponent, nullptr) << *What;
		}
}

TEST_F(FSMNodeInput, ControllerChangesRebindWithTheNodesOwnSettings)
{
	UWorld* World = Engine.CreateWorld("Rebind");
	APlayerController* First = World->SpawnActor<APlayerController>();
	APlayerController* Second = World->SpawnActor<APlayerController>();
	APawn* Pawn = World->SpawnActor<APawn>();
	First->Possess(Pawn);
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(Unique("RebindNode"), USMStateInstance::StaticClass(), nullptr);
	FSMGraphBuilder G(Unique("RebindMachine"));
	G.State("A");
	G.InstanceDefaults(
	    [](USMInstance& I)
	    {
		    I.SetAutoReceiveInput(ESMStateMachineInput::UseContextController);
		    I.SetInputPriority(11);
	    });
	USMInstance* Owner = NewObject<USMInstance>(Pawn, G.Build());
	Owner->Initialize(Pawn);
	USMNodeInstance* Node = NewObject<USMNodeInstance>(Owner, NodeClass);
	USMNodeInstance* Other = NewObject<USMNodeInstance>(Owner, NodeClass);
	// The two nodes watch the same pawn in different modes. Node's own priority 2 and blocking
	// differ from the machine's 11, so it can be seen which settings a later rebind uses.
	Node->AutoReceiveInput = uint8(ESMNodeInput::UseOwningStateMachine);
	Node->InputPriority = 2;
	Node->bBlockInput = true;
	Other->AutoReceiveInput = uint8(ESMNodeInput::UseContextController);

	FOnPawnControllerChanged& Changed = Engine.GetGameInstance()->OnPawnControllerChangedDelegates;
	// Counted after the owner is initialised, so that a watch the machine itself may have added is
	// already included and does not upset the differences below.
	const int32 Before = Changed.GetInvocationList().GetBindings().Num();
	// The second call has to leave the first watch as it is. Three calls on two nodes give two new
	// bindings, not three.
	Node->NativeInitialize();
	Node->NativeInitialize();
	Other->NativeInitialize();
	EXPECT_EQ(Changed.GetInvocationList().GetBindings().Num(), Before + 2) << "one watch per node, added once";
	EXPECT_EQ(Node->InputComponent->Priority, 11) << "the instance's settings while bound through it";

	// The pawn changes hands while the nodes stay initialised, so the new binding can come only
	// from the watch on the game instance's delegate.
	First->UnPossess();
	Second->Possess(Pawn);
	ASSERT_NE(Node->InputComponent, nullptr);
	EXPECT_EQ(Node->InputComponent->Priority, 2) << "a change rebinds with the node's own priority";
	EXPECT_TRUE(Node->InputComponent->bBlockInput);
	EXPECT_FALSE(Second->IsInputComponentInStack(Node->InputComponent)) << "a pawn's components are not pushed";

	// Node and Other are bound to one shared delegate under the same function name, so removal has
	// to go by object. Clearing by name or as a whole would also cut off Other, which is still in
	// use.
	Node->NativeShutdown();
	EXPECT_EQ(Changed.GetInvocationList().GetBindings().Num(), Before + 1) << "only this node's watch goes";
	EXPECT_TRUE(Changed.IsAlreadyBound(Other, "OnContextPawnControllerChanged"));
}

TEST_F(FSMNodeInput, WithoutAControllerTheWatchWaitsForOne)
{
	UWorld* World = Engine.CreateWorld("NoController");
	// The controller exists from the start but does not possess the pawn, so its mere presence in
	// the world must not be enough to bind.
	APlayerController* Later = World->SpawnActor<APlayerController>();
	APawn* Pawn = World->SpawnActor<APawn>();
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(Unique("WaitingNode"), USMStateInstance::StaticClass(), nullptr);
	FSMGraphBuilder G(Unique("WaitingMachine"));
	G.State("A");
	USMInstance* Owner = NewObject<USMInstance>(Pawn, G.Build());
	Owner->Initialize(Pawn);
	USMNodeInstance* Node = NewObject<USMNodeInstance>(Owner, NodeClass);
	Node->AutoReceiveInput = uint8(ESMNodeInput::UseContextController);
	Node->InputPriority = 3;

	FOnPawnControllerChanged& Changed = Engine.GetGameInstance()->OnPawnControllerChangedDelegates;
	const int32 Before = Changed.GetInvocationList().GetBindings().Num();
	// With no controller the call makes no component but still has to add the watch, or the node
	// would not learn of a later one. The repeat must not add a second.
	Node->NativeInitialize();
	Node->NativeInitialize();
	EXPECT_EQ(Node->InputComponent, nullptr) << "no controller to bind to yet";
	EXPECT_EQ(Changed.GetInvocationList().GetBindings().Num(), Before + 1) << "watched all the same, once";

	// Possession fires the delegate, and the waiting node binds with its own priority 3 without
	// being initialised again.
	Later->Possess(Pawn);
	ASSERT_NE(Node->InputComponent, nullptr) << "bound when a controller arrives";
	EXPECT_EQ(Node->InputComponent->Priority, 3);
	// Shutdown undoes both halves, the component and the watch, which brings the binding count
	// back to where it began.
	Node->NativeShutdown();
	EXPECT_EQ(Node->InputComponent, nullptr);
	EXPECT_EQ(Changed.GetInvocationList().GetBindings().Num(), Before);
}

TEST_F(FSMNodeInput, ReadyForInputEventsFromTheFrameAfterInitialisation)
{
	USMStateInstance* Node = NodeObject<USMStateInstance>();
	Node->NativeInitialize();
	EXPECT_TRUE(Node->IsInitialized());
	// Initialised and ready are separate answers: in the frame that initialised the node it is not
	// yet ready for input events.
	EXPECT_FALSE(CallFunctionByName<bool>(Node, "IsInitializedAndReadyForInputEvents"));
	// One step of the engine is enough, because readiness depends on the frame having moved past
	// the one stored at initialisation.
	Engine.Frame();
	EXPECT_TRUE(CallFunctionByName<bool>(Node, "IsInitializedAndReadyForInputEvents"));
	Node->NativeShutdown();
	// Shutdown resets the stored frame to 0. A later frame alone must not make the node ready,
	// since it is no longer initialised.
	EXPECT_EQ(Node->InitializationFrame, 0u);
	EXPECT_FALSE(Node->IsInitializedAndReadyForInputEvents());
}
