// Graph properties: binding to handlers, execution and links, the authoring guid, the search inside node
// instances, template evaluation, the automatic-evaluation rules and what a reset keeps.
#include "SMTestFixture.h"

#include "Components/InputComponent.h"
#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "UObject/FunctionCall.h"
#include "UObject/ScriptClassBuilder.h"

// Graph properties whose result is an int, in both forms, and one of another result type.
struct FTestIntGraphProperty : FSMGraphProperty_Runtime
{
	// Both accessors work on this one member. GetResult gives out its address rather than a copy,
	// so a property linked to this one reads the value as it stands when the copy is made.
	int32 Result = 0;
	const void* GetResult() const override { return &Result; }
	void SetResult(const void* Value) override
	{
		// A null value leaves the stored result alone. The cast is unchecked, so the caller must
		// pass the address of an int32; comparing result types before linking is what guards
		// against a mismatch.
		if (Value)
			Result = *static_cast<const int32*>(Value);
	}
	const void* GetResultType() const override { return ResultType(); }
	// Static, so that the authoring form below can return the same tag without having an object of
	// this struct at hand.
	static const void* ResultType()
	{
		// The address of this static identifies the result type; its value is irrelevant. It has
		// to be one object for the whole program run, because types are compared by pointer.
		static const char Tag = 0;
		return &Tag;
	}
};
DECLARE_STRUCT(FTestIntGraphProperty, SMSystemTests)
void RegisterStructMembers(TStructBuilder<FTestIntGraphProperty>& B)
{
	B.Super<FSMGraphProperty_Runtime>();
	B.Property("Result", &FTestIntGraphProperty::Result);
}

struct FTestIntAuthoringGraphProperty : FSMGraphProperty
{
	int32 Result = 0;
	const void* GetResult() const override { return &Result; }
	void SetResult(const void* Value) override
	{
		if (Value)
			Result = *static_cast<const int32*>(Value);
	}
	// Borrows the tag of the run-time form, so the two int forms count as the same result type
	// although neither struct derives from the other. A tag of its own would make them look
	// incompatible.
	const void* GetResultType() const override { return FTestIntGraphProperty::ResultType(); }
};
DECLARE_STRUCT(FTestIntAuthoringGraphProperty, SMSystemTests)
void RegisterStructMembers(TStructBuilder<FTestIntAuthoringGraphProperty>& B)
{
	B.Super<FSMGraphProperty>();
	B.Property("Result", &FTestIntAuthoringGraphProperty::Result);
}

struct FTestFloatGraphProperty : FSMGraphProperty_Runtime
{
	float Result = 0.f;
	const void* GetResult() const override { return &Result; }
	void SetResult(const void* Value) override
	{
		if (Value)
			Result = *static_cast<const float*>(Value);
	}
	const void* GetResultType() const override
	{
		// A separate static has its own address, so this type differs from the int one although
		// both tags hold zero. The unlinked "Foreign" member of FBoundGraph depends on that
		// difference.
		static const char Tag = 0;
		return &Tag;
	}
};
DECLARE_STRUCT(FTestFloatGraphProperty, SMSystemTests)
void RegisterStructMembers(TStructBuilder<FTestFloatGraphProperty>& B)
{
	B.Super<FSMGraphProperty_Runtime>();
	B.Property("Result", &FTestFloatGraphProperty::Result);
}

class FSMGraphProperties : public FSMTest
{
};

namespace
{
// Makes short, distinct guids for the tests. The last two words are fixed and not zero, so even
// G(0) differs from the empty FGuid() that the "ZeroKey" case uses.
FGuid G(uint32 A, uint32 B = 0)
{
	return FGuid(A, B, 0x47500000u, 7);
}
} // namespace

TEST_F(FSMGraphProperties, InitializeBindsByOwnerGuidWhenLinkedElseByGuid)
{
	FSMGraphBuilder B(Unique("Keys"), Log);
	B.State("A");
	B.Function("GraphOfA", [L = Log](USMInstance*) { L->Add("GraphOfA"); });
	USMInstance* I = Make(B.Build());
	// The record holds a single entry, under G(1). A property can therefore bind only if the key
	// it picks is G(1), which makes the choice between Guid and OwnerGuid visible.
	FSMExposedNodeFunctions Record;
	Record.GraphPropertyFunctionHandlers.Add(G(1)).ExposedFunctionHandlers.Add(
	    {"GraphOfA", ESMExposedFunctionExecutionType::SM_Graph});
	FSMState_FunctionHandlers Handlers;
	Handlers.ExposedFunctionsOwner = &Record;
	FTestIntGraphProperty Linked;

	struct FCase
	{
		const char* Name;
		FGuid Guid;
		FGuid OwnerGuid;
		bool bLinked;
		bool bHandlers;
		bool bBound;
	};
	// In the first case the property is linked, so OwnerGuid G(1) is the key and is found,
	// although Guid G(2) has no entry. The third case swaps the two: the key is now G(2), so
	// nothing binds even though Guid would have matched.
	const FCase Cases[] = {
	    {"LinkedUsesOwnerGuid", G(2), G(1), true, true, true}, {"UnlinkedUsesGuid", G(1), G(2), false, true, true},
	    {"LinkedIgnoresGuid", G(1), G(2), true, true, false},  {"ZeroKey", FGuid(), G(1), false, true, false},
	    {"NoHandlerLink", G(1), FGuid(), false, false, false}, {"NoEntry", G(3), FGuid(), false, true, false},
	};
	for (const FCase& Case : Cases)
	{
		// Node and property are new for each case, so a binding made by an earlier case cannot
		// carry over into the next.
		FSMState Node;
		Node.OwningInstance = I;
		Node.FunctionHandlers = Case.bHandlers ? &Handlers : nullptr;
		FTestIntGraphProperty P;
		P.Guid = Case.Guid;
		P.OwnerGuid = Case.OwnerGuid;
		// The link has to be set before Initialize, because its presence decides which of the two
		// guids is looked up.
		P.LinkedProperty = Case.bLinked ? &Linked : nullptr;
		P.Initialize(&Node);
		EXPECT_EQ(P.OwnerNode, &Node) << Case.Name;
		EXPECT_EQ(P.BoundFunctions != nullptr, Case.bBound) << Case.Name;
		Log->Clear();
		// A bound property calls "GraphOfA" once and so adds one log entry. An unbound one must
		// run without touching the log, which also shows that Execute accepts a null
		// BoundFunctions.
		P.Execute();
		EXPECT_EQ(Log->Entries.Num(), Case.bBound ? 1 : 0) << Case.Name;
	}
}

TEST_F(FSMGraphProperties, ExecuteCopiesALinkedResultAndIgnoresANullOne)
{
	FTestIntGraphProperty P;
	P.Result = 3;
	P.Execute();
	EXPECT_EQ(P.Result, 3) << "unbound and unlinked: nothing";
	FTestIntGraphProperty Source;
	Source.Result = 8;
	P.LinkedProperty = &Source;
	P.Execute();
	EXPECT_EQ(P.Result, 8);
	// The base run-time property supplies no result. The 8 copied from Source must survive the
	// Execute, so a missing result may not be taken as zero.
	FSMGraphProperty_Runtime NoResult;
	P.LinkedProperty = &NoResult;
	P.Execute();
	EXPECT_EQ(P.Result, 8) << "a result-less link copies nothing";
	P.SetResult(nullptr);
	EXPECT_EQ(P.Result, 8);
}

TEST_F(FSMGraphProperties, AuthoringGuidIsTheHashOfBothGuids)
{
	struct FCase
	{
		FGuid Template;
		const char* Expected;
	};
	const FGuid Given(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
	// Both rows hash the same Given and differ only in the template guid, so the two strings show
	// that the template takes part. The first row also shows that an empty template guid is still
	// hashed and does not leave Given unchanged. The literals pin the exact hash, including the
	// order of its input.
	const FCase Cases[] = {
	    {FGuid(), "3733A29D7CBA9FC8D8725DBA8BD7F192"},
	    {FGuid(0xFEDCBA98, 0x76543210, 0xFEDCBA98, 0x76543210), "29F3B237B8F37F7FE41F334A9B7E93C0"},
	};
	for (const FCase& Case : Cases)
	{
		FSMGraphProperty P;
		P.TemplateGuid = Case.Template;
		// Any value other than -1 will do here; it lets the check below show that SetGuid itself
		// resets the index.
		P.GuidIndex = 4;
		const FGuid& Result = P.SetGuid(Given);
		// SetGuid returns a reference to the member, not a copy, so the addresses are compared as
		// well as the contents.
		EXPECT_EQ(&Result, &P.Guid);
		EXPECT_EQ(P.Guid.ToString(), Case.Expected);
		EXPECT_EQ(P.GuidUnmodified, Given);
		EXPECT_EQ(P.GuidIndex, -1);
	}
	FSMGraphProperty_Runtime Runtime;
	EXPECT_EQ(Runtime.SetGuid(Given), Given) << "the run-time form keeps the guid as given";

	FSMGraphProperty Flags;
	EXPECT_FALSE(Flags.HasVariableName());
	Flags.VariableName = "Speed";
	EXPECT_TRUE(Flags.QueryUsesVariable());
	EXPECT_FALSE(Flags.IsReadOnly());
	// Points at a real, editable member of a native class, so the read-only answer comes from that
	// member's own flags. The explicit bReadOnly set afterwards overrides it.
	Flags.MemberReference.SetExternalMember("bBlockInput", USMStateInstance::StaticClass());
	EXPECT_FALSE(Flags.IsReadOnly()) << "an editable member";
	Flags.bReadOnly = true;
	EXPECT_TRUE(Flags.IsReadOnly());
}

namespace
{
// A node class with one linked int member, an array of two, and one of another result type; and a machine
// whose instance-level properties carry their results.
struct FBoundGraph
{
	// The builder is kept as a member because the tests still need it after Build, to look up the
	// node for the id A in a running instance.
	FSMGraphBuilder B;
	FSMGraphBuilder::FNodeId A;
	UClass* NodeClass = nullptr;
	FBoundGraph(const FString& Name, FSMEventLogPtr Log) : B(Name, Log)
	{
		NodeClass = FSMGraphBuilder::MakeNodeClass(
		    Name + "_Node", USMStateInstance::StaticClass(), nullptr,
		    [](FSMGraphBuilder::FNodeClassBuilder& C)
		    {
			    // The second guid is the one matched against the machine's properties: G(1) here
			    // leads to "First". The first guid is the member's own and has no counterpart in
			    // the machine.
			    FSMGraphBuilder::GraphPropertyMember<FTestIntGraphProperty>(C, "Single", G(10), G(1));
			    // The elements name G(2) and then G(1), the reverse of the order in which the
			    // machine declares them. Linking by position instead of by guid would therefore
			    // give the wrong partners.
			    FSMGraphBuilder::GraphPropertyArrayMember<FTestIntGraphProperty>(C, "Many",
			                                                                     {{G(11), G(2)}, {G(12), G(1)}});
			    // G(3) does exist in the machine, as "Other", but with a float result. "Unlinked"
			    // asks for G(9), which no machine property has. The two members thus reach a null
			    // link for different reasons.
			    FSMGraphBuilder::GraphPropertyMember<FTestIntGraphProperty>(C, "Foreign", G(13), G(3));
			    FSMGraphBuilder::GraphPropertyMember<FTestIntGraphProperty>(C, "Unlinked", G(14), G(9));
		    });
		A = B.State("A");
		B.NodeClass(A, NodeClass);
		B.InstanceGraphProperty<FTestIntGraphProperty>("First", G(1));
		B.InstanceGraphProperty<FTestIntGraphProperty>("Second", G(2));
		B.InstanceGraphProperty<FTestFloatGraphProperty>("Other", G(3));
	}
};
} // namespace

TEST_F(FSMGraphProperties, NodeInstancesListAndLinkTheirGraphPropertiesInOrder)
{
	FBoundGraph Graph(Unique("Bound"), Log);
	USMInstance* I = Make(Graph.B.Build());
	FSMState* Node = Graph.B.Find<FSMState>(I, Graph.A);
	ASSERT_TRUE(Node->NodeInstance);
	auto* First = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(I, "First");
	auto* Second = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(I, "Second");
	auto* Single = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(Node->NodeInstance, "Single");
	auto* Many = FSMGraphBuilder::FindByName<TArray<FTestIntGraphProperty>>(Node->NodeInstance, "Many");
	auto* Foreign = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(Node->NodeInstance, "Foreign");
	auto* Unlinked = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(Node->NodeInstance, "Unlinked");
	ASSERT_EQ(Many->Num(), 2);
	// The list holds the addresses of the members themselves, in declaration order, with the
	// array's elements in its place. Because these are pointers into the array's storage, resizing
	// "Many" afterwards could leave them dangling.
	EXPECT_EQ(Node->GraphProperties,
	          (TArray<FSMGraphProperty_Base_Runtime*>{Single, &(*Many)[0], &(*Many)[1], Foreign, Unlinked}));
	EXPECT_EQ(Single->LinkedProperty, First);
	EXPECT_EQ((*Many)[0].LinkedProperty, Second);
	EXPECT_EQ((*Many)[1].LinkedProperty, First);
	EXPECT_EQ(Foreign->LinkedProperty, nullptr) << "a float result is never copied into an int";
	EXPECT_EQ(Unlinked->LinkedProperty, nullptr);
	// The source changes after the links were made, so reading 5 shows that the value is fetched
	// when Execute runs and not when the link is set up.
	First->Result = 5;
	(*Many)[1].Execute();
	EXPECT_EQ((*Many)[1].Result, 5);

	// The same node goes through a second initialisation. One "Single", two array elements,
	// "Foreign" and "Unlinked" make 5; appending to the old list would give 10.
	I->Shutdown();
	I->Initialize(Context);
	EXPECT_EQ(Node->GraphProperties.Num(), 5) << "a new initialisation lists them afresh";
}

TEST_F(FSMGraphProperties, TemplatePropertiesRunByTemplateAndDefaultValueSetting)
{
	FSMGraphBuilder B(Unique("Templates"), Log);
	const auto A = B.State("A");
	B.TemplateGraphProperty(A, G(100), G(1));
	// The last argument marks this one as a default property. It shares template G(100) with the
	// first, so the two can be told apart only by the bEvalDefaultProperties setting.
	B.TemplateGraphProperty(A, G(100), G(2), true);
	B.TemplateGraphProperty(A, G(200), G(3));
	// K is captured by value because the handlers run long after the loop has ended. Each one logs
	// its own number, so the trace shows both which properties ran and in what order.
	for (uint32 K = 1; K <= 3; ++K)
		B.GraphPropertyHandler(A, G(K), [L = Log, K](USMInstance*) { L->Add(FString::Printf("P%u", K)); });
	USMInstance* I = Make(B.Build());
	FSMState* Node = B.Find<FSMState>(I, A);
	// A separate instance object tied to the node by hand. Without the owning node, the calls by
	// name further down would have no node whose properties they could evaluate.
	USMStateInstance* Object = NewObject<USMStateInstance>(I);
	Object->SetOwningNode(Node);
	// These guids need names because the cases store pointers to them, where null means that no
	// template filter applies.
	const FGuid T100 = G(100);
	const FGuid T300 = G(300);
	struct FCase
	{
		const char* Name;
		USMNodeInstance* ForInstance;
		bool bEvalDefaults;
		const FGuid* Template;
		FStrings Expected;
	};
	// "DefaultsOff" drops P2, the default property, and keeps P1. In "NoInstanceEvaluatesAll" the
	// flag is off on Object too, but no instance is passed, so there is no setting to consult and
	// P2 runs.
	const FCase Cases[] = {
	    {"AllInMapOrder", Object, true, nullptr, {"P1", "P2", "P3"}},
	    {"OneTemplate", Object, true, &T100, {"P1", "P2"}},
	    {"DefaultsOff", Object, false, &T100, {"P1"}},
	    {"NoInstanceEvaluatesAll", nullptr, false, nullptr, {"P1", "P2", "P3"}},
	    {"UnknownTemplate", Object, true, &T300, {}},
	};
	for (const FCase& Case : Cases)
	{
		Object->bEvalDefaultProperties = Case.bEvalDefaults;
		Log->Clear();
		Node->EvaluateGraphProperties(Case.ForInstance, Case.Template);
		EXPECT_EQ(Trace(), Case.Expected) << Case.Name;
	}
	// Through the node instance: all of the node's, or only its own template's.
	Object->bEvalDefaultProperties = true;
	Object->TemplateGuid = G(200);
	Log->Clear();
	// True restricts the call to the instance's own template, G(200), which has just P3. False
	// runs all three, whatever template they belong to.
	CallFunctionByName(Object, "EvaluateGraphProperties", true);
	EXPECT_EQ(Trace(), (FStrings{"P3"}));
	Log->Clear();
	CallFunctionByName(Object, "EvaluateGraphProperties", false);
	EXPECT_EQ(Trace(), (FStrings{"P1", "P2", "P3"}));
}

TEST_F(FSMGraphProperties, AutomaticEvaluationFollowsTheNodeKindAndItsSettings)
{
	enum class EKind
	{
		State,
		Machine,
		ConduitWithConduitInstance,
		ConduitWithStateInstance,
		Transition
	};
	// Kind 0 depends on the automatic setting alone, 1 to 5 also on the state flags, and 100 and
	// 101 on the conduit flags. 7 fits none of these groups and stands for an unknown kind, which
	// must give false.
	const int32 Kinds[] = {0, 1, 2, 3, 4, 5, 100, 101, 7};
	for (const EKind Kind : {EKind::State, EKind::Machine, EKind::ConduitWithConduitInstance,
	                         EKind::ConduitWithStateInstance, EKind::Transition})
		for (const bool bAuto : {true, false})
			for (const bool bFlags : {true, false})
				for (const int32 EventKind : Kinds)
				{
					std::unique_ptr<FSMNode_Base> Node;
					// The state and the conduit with a state instance keep this default class; the
					// other kinds replace it in the switch.
					UClass* Class = USMStateInstance::StaticClass();
					switch (Kind)
					{
					case EKind::State:
						Node = std::make_unique<FSMState>();
						break;
					case EKind::Machine:
						Node = std::make_unique<FSMStateMachine>();
						Class = USMStateMachineInstance::StaticClass();
						break;
					case EKind::ConduitWithConduitInstance:
						Node = std::make_unique<FSMConduit>();
						Class = USMConduitInstance::StaticClass();
						break;
					case EKind::ConduitWithStateInstance:
						Node = std::make_unique<FSMConduit>();
						break;
					case EKind::Transition:
						Node = std::make_unique<FSMTransition>();
						Class = USMTransitionInstance::StaticClass();
						break;
					}
					USMNodeInstance* Object = NewObject<USMNodeInstance>(Context, Class);
					Object->bAutoEvalExposedProperties = bAuto;
					// The two casts are tried one after the other, not as alternatives, so an
					// object that passes both receives both sets of flags.
					if (USMStateInstance_Base* S = Cast<USMStateInstance_Base>(Object))
						S->bEvalGraphsOnStart = S->bEvalGraphsOnUpdate = S->bEvalGraphsOnEnd =
						    S->bEvalGraphsOnRootStateMachineStart = S->bEvalGraphsOnRootStateMachineStop = bFlags;
					if (USMConduitInstance* C = Cast<USMConduitInstance>(Object))
						C->bEvalGraphsOnInitialize = C->bEvalGraphsOnTransitionEval = bFlags;
					Node->NodeInstance = Object;
					// One entry is enough for the node to have something to evaluate, so a false
					// answer cannot be put down to an empty map.
					Node->TemplateVariableGraphProperties.Add(FGuid());
					const bool bConduitKind = EventKind == 100 || EventKind == 101;
					bool bExpected = false;
					// The expected value is worked out separately from the code under test. For
					// example, a machine with auto on and flags off expects true for kind 0 and
					// false for kind 3, and kind 100 stays false for it even with flags on. A
					// transition expects false throughout.
					if (Kind != EKind::Transition && bAuto)
					{
						if (EventKind == 0)
							bExpected = true;
						else if (EventKind >= 1 && EventKind <= 5)
							bExpected = bFlags;
						else if (bConduitKind)
							bExpected = Kind == EKind::ConduitWithConduitInstance && bFlags;
					}
					EXPECT_EQ(Node->AutoEvaluateGraphProperties(EventKind), bExpected)
					    << int32(Kind) << " auto " << bAuto << " flags " << bFlags << " kind " << EventKind;
				}
}

TEST_F(FSMGraphProperties, AStatesGraphsRunAtStartAndOnUpdateOnlyWhenAsked)
{
	UClass* NodeClass =
	    FSMGraphBuilder::MakeNodeClass(Unique("Fed"), USMStateInstance::StaticClass(), nullptr,
	                                   [](FSMGraphBuilder::FNodeClassBuilder& C) { C.AddProperty<int32>("Speed"); });
	UClass* StackClass = FSMGraphBuilder::MakeNodeClass(Unique("FedStack"), USMStateInstance::StaticClass(), nullptr);
	FSMGraphBuilder B(Unique("Fed"));
	const auto A = B.State("A");
	B.NodeClass(A, NodeClass);
	// The two template guids tell the node's own instance from its stack entry: G(100) selects the
	// property that feeds Speed, G(200) the one that logs.
	B.Template("TA", NodeClass, [](UObject* T) { static_cast<USMNodeInstance*>(T)->TemplateGuid = G(100); });
	B.Template("TS", StackClass, [](UObject* T) { static_cast<USMNodeInstance*>(T)->TemplateGuid = G(200); });
	B.Configure(A,
	            [](FSMNode_Base& N)
	            {
		            N.TemplateName = "TA";
		            N.StackTemplateNames = {"TS"};
	            });
	B.TemplateGraphProperty(A, G(100), G(1));
	B.TemplateGraphProperty(A, G(200), G(2));
	const FName Property = B.GetPropertyName(A);
	// Shared ownership keeps the counter alive inside the stored handler. Each run writes the next
	// number, so Speed tells how often the graph has run.
	auto Counter = std::make_shared<int32>(0);
	B.GraphPropertyHandler(A, G(1),
	                       [Property, Counter](USMInstance* Self)
	                       {
		                       USMNodeInstance* Node =
		                           FSMGraphBuilder::FindByName<FSMState>(Self, Property)->NodeInstance;
		                       *FSMGraphBuilder::FindByName<int32>(Node, "Speed") = ++*Counter;
	                       });
	B.GraphPropertyHandler(A, G(2), [L = Log](USMInstance*) { L->Add("StackGraph"); });
	USMInstance* I = Make(B.Build());
	FSMState* Node = B.Find<FSMState>(I, A);
	USMStateInstance* Object = Cast<USMStateInstance>(Node->NodeInstance);
	ASSERT_TRUE(Object);
	// A reference into the live node instance, so the checks below see each new value without
	// another lookup.
	int32& Speed = *FSMGraphBuilder::FindByName<int32>(Object, "Speed");
	I->Start();
	EXPECT_EQ(Speed, 1);
	EXPECT_EQ(Trace(), (FStrings{"StackGraph"})) << "the stack entry with its own template";
	// Speed stays at 1 because bEvalGraphsOnUpdate has not been set yet. The same Update call
	// after setting it gives 2, so the flag alone makes the difference.
	I->Update(0.1f);
	EXPECT_EQ(Speed, 1);
	Object->bEvalGraphsOnUpdate = true;
	I->Update(0.1f);
	EXPECT_EQ(Speed, 2);
}

TEST_F(FSMGraphProperties, AResetKeepsGraphPropertiesDelegatesComponentsAndTheTemplateGuid)
{
	UClass* NodeClass = FSMGraphBuilder::MakeNodeClass(Unique("Reset"), USMStateInstance::StaticClass(), nullptr,
	                                                   [](FSMGraphBuilder::FNodeClassBuilder& C)
	                                                   {
		                                                   // Two graph properties that must keep their
		                                                   // contents, beside two plain members that must go
		                                                   // back to the template's values. One reset thus has
		                                                   // to treat them differently within the same class.
		                                                   C.AddProperty<FTestIntAuthoringGraphProperty>("Authoring");
		                                                   C.AddProperty<FTestIntGraphProperty>("RunTime");
		                                                   C.AddProperty<TArray<int32>>("Numbers");
		                                                   C.AddProperty<FString>("Label");
	                                                   });
	FSMGraphBuilder B(Unique("Reset"));
	const auto A = B.State("A");
	B.NodeClass(A, NodeClass);
	B.Template("T", NodeClass,
	           [](UObject* T)
	           {
		           static_cast<USMNodeInstance*>(T)->TemplateGuid = G(5);
		           *FSMGraphBuilder::FindByName<TArray<int32>>(T, "Numbers") = {1, 2};
		           *FSMGraphBuilder::FindByName<FString>(T, "Label") = "template";
	           });
	B.Configure(A, [](FSMNode_Base& N) { N.TemplateName = "T"; });
	USMInstance* I = Make(B.Build());
	USMStateInstance* Object = Cast<USMStateInstance>(B.Find<FSMState>(I, A)->NodeInstance);
	ASSERT_TRUE(Object);
	auto* Authoring = FSMGraphBuilder::FindByName<FTestIntAuthoringGraphProperty>(Object, "Authoring");
	auto* RunTime = FSMGraphBuilder::FindByName<FTestIntGraphProperty>(Object, "RunTime");
	// Only the addresses of these two locals matter. They are stored in the node instance to be
	// compared after the reset and are not executed here.
	FTestIntGraphProperty Linked;
	FSMExposedFunctionContainer Bound;
	Authoring->LinkedProperty = &Linked;
	RunTime->LinkedProperty = &Linked;
	RunTime->BoundFunctions = &Bound;
	RunTime->Result = 4;
	UInputComponent* Input = NewObject<UInputComponent>(Object);
	Object->InputComponent = Input;
	// The delegate binds by function name, so the listener needs a reflected function with the
	// delegate's parameter. Its empty body is enough, since only the binding is checked.
	TScriptClassBuilder<UBlueprintGeneratedClass> ListenerClass(
	    FString::Printf("/Game/SM/%s.%s_C", *Unique("Listener"), *Unique("Listener")), UObject::StaticClass());
	ListenerClass.AddFunction<void(USMStateInstance_Base*)>("Anything", {"StateInstance"},
	                                                        [](UObject*, USMStateInstance_Base*) {});
	UObject* Listener = NewObject<UObject>(Context, ListenerClass.Build());
	ASSERT_TRUE(Object->OnStateBeginEvent.AddUnique(Listener, "Anything"));
	// The template has G(5), so a guid of G(6) after the reset can only mean that the value was
	// kept and not copied from the template again.
	Object->TemplateGuid = G(6);
	*FSMGraphBuilder::FindByName<TArray<int32>>(Object, "Numbers") = {9};
	*FSMGraphBuilder::FindByName<FString>(Object, "Label") = "changed";

	CallFunctionByName(Object, "ResetVariables");
	// The values return to those of the template, {1, 2} and "template", and not to the empty
	// defaults of the class.
	EXPECT_EQ(*FSMGraphBuilder::FindByName<TArray<int32>>(Object, "Numbers"), (TArray<int32>{1, 2}));
	EXPECT_EQ(*FSMGraphBuilder::FindByName<FString>(Object, "Label"), "template");
	EXPECT_EQ(Authoring->LinkedProperty, &Linked);
	EXPECT_EQ(RunTime->LinkedProperty, &Linked) << "the run-time form keeps its link";
	EXPECT_EQ(RunTime->BoundFunctions, &Bound);
	EXPECT_EQ(RunTime->Result, 4);
	EXPECT_EQ(Object->InputComponent, Input);
	EXPECT_TRUE(Object->OnStateBeginEvent.IsAlreadyBound(Listener, "Anything"));
	EXPECT_EQ(Object->TemplateGuid, G(6));
}
