// Instance queries and state control, called by name the way a compiled Blueprint calls them: lookups by path
// guid and qualified name, current states, collections, info records, settings, activation, switching, loading
// and transition chains.
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "SMConduit.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "UObject/FunctionCall.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
// Root: Idle, a conduit Gate evaluated with transitions, a nested Locomotion (Walk, Run) and a reference Combat
// to a class with Attack and Block that references a class with Hold.
struct FQueryGraph
{
	// Nodes are kept as builder ids, and an id has meaning only with the builder that issued it:
	// Hold with HoldB, Attack, Block and Inner with CombatB, the rest with B.
	FSMGraphBuilder HoldB;
	FSMGraphBuilder CombatB;
	FSMGraphBuilder B;
	FSMGraphBuilder::FNodeId Idle, Gate, Loco, Walk, Run, Combat, Attack, Block, Inner, Hold;
	FSMGraphBuilder::FNodeId IdleToGate, GateToLoco, IdleToCombat, WalkToRun, LocoToIdle, AttackToBlock;
	// The conditions capture copies of these pointers, so a test can flip a flag after the class
	// is built, and the flag outlives this struct as long as a condition holds it.
	std::shared_ptr<bool> bGo = std::make_shared<bool>(false);
	std::shared_ptr<bool> bRun = std::make_shared<bool>(false);
	std::shared_ptr<bool> bGate = std::make_shared<bool>(true);
	// Set by the fixture once B is built; the lookups below depend on it.
	USMInstance* I = nullptr;

	FQueryGraph(const FString& Name, FSMEventLogPtr Log)
	    : HoldB(Name + "_Hold", Log), CombatB(Name + "_Combat", Log), B(Name, Log)
	{
		// The classes are built from the innermost outward, because a reference node needs the
		// finished class it points to: Hold first, then Combat, then the outer graph.
		Hold = HoldB.State("Hold");
		UClass* HoldClass = HoldB.Build();
		Attack = CombatB.State("Attack");
		Block = CombatB.State("Block");
		Inner = CombatB.Reference("Inner", HoldClass);
		AttackToBlock = CombatB.Transition(Attack, Block, 0, [](USMInstance*) { return false; });
		UClass* CombatClass = CombatB.Build();

		Idle = B.State("Idle");
		Gate = B.Conduit(
		    "Gate", FSMGraphBuilder::Root, [G = bGate](USMInstance*) { return *G; }, true);
		Loco = B.StateMachine("Locomotion");
		Walk = B.State("Walk", Loco);
		Run = B.State("Run", Loco);
		Combat = B.Reference("Combat", CombatClass);
		// The condition is false throughout, so Combat is entered only when a test activates or
		// switches to it directly.
		IdleToCombat = B.Transition(Idle, Combat, 2, [](USMInstance*) { return false; });
		IdleToGate = B.Transition(Idle, Gate, 1, [Go = bGo](USMInstance*) { return *Go; });
		// No condition is given, so once bGo and bGate let Idle reach Gate, the same evaluation
		// carries on to Locomotion.
		GateToLoco = B.Transition(Gate, Loco, 0);
		WalkToRun = B.Transition(Walk, Run, 0, [R = bRun](USMInstance*) { return *R; });
		LocoToIdle = B.Transition(Loco, Idle, 0, [](USMInstance*) { return false; });
	}
	template <typename T = FSMNode_Base>
	T* Node(FSMGraphBuilder::FNodeId Id) const
	{
		return B.Find<T>(I, Id);
	}
	USMInstance* Referenced() const { return Node<FSMStateMachine>(Combat)->ReferencedStateMachine; }
	// Index 2 is Inner, the third state added to CombatB after Attack and Block. Adding a state
	// before it would shift the index; the machine check then gives null for a plain state.
	USMInstance* Nested() const
	{
		return Referenced()->GetRootStateMachine().States[2]->IsStateMachine()
		           ? static_cast<FSMStateMachine*>(Referenced()->GetRootStateMachine().States[2])
		                 ->ReferencedStateMachine
		           : nullptr;
	}
	// Nodes inside Combat belong to the referenced instance and not to I, so they need CombatB's
	// ids together with that instance.
	template <typename T = FSMNode_Base>
	T* CombatNode(FSMGraphBuilder::FNodeId Id) const
	{
		return CombatB.Find<T>(Referenced(), Id);
	}
	FSMState_Base* HoldNode() const { return HoldB.Find<FSMState_Base>(Nested(), Hold); }
	FGuid Guid(FSMGraphBuilder::FNodeId Id) const { return Node(Id)->PathGuid; }
};

template <typename T>
T* InstanceOf(FSMNode_Base* Node)
{
	return Node ? Cast<T>(Node->GetOrCreateNodeInstance()) : nullptr;
}

FStrings Names(const TArray<USMStateInstance_Base*>& States)
{
	FStrings Out;
	for (const USMStateInstance_Base* S : States)
		Out.push_back(S ? *S->GetNodeName() : "null");
	return Out;
}
} // namespace

class FSMQueries : public FSMTest
{
protected:
	// Each call replaces Graph and destroys the previous one, so a reference from an earlier call
	// must not be used afterwards. The log is cleared last to keep start-up events out of the
	// traces.
	FQueryGraph& Build(bool bStart = true)
	{
		Graph = std::make_unique<FQueryGraph>(Unique("Query"), Log);
		Graph->I = Make(Graph->B.Build());
		if (bStart)
			Graph->I->Start();
		Log->Clear();
		return *Graph;
	}
	std::unique_ptr<FQueryGraph> Graph;
};

TEST_F(FSMQueries, QualifiedNamesFindStatesThroughMachinesAndReferences)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	USMNodeInstance* Root = I->GetRootStateMachineNodeInstance();
	USMNodeInstance* Walk = InstanceOf<USMNodeInstance>(Q.Node(Q.Walk));
	USMNodeInstance* Attack = InstanceOf<USMNodeInstance>(Q.CombatNode(Q.Attack));
	USMNodeInstance* Hold = InstanceOf<USMNodeInstance>(Q.HoldNode());
	ASSERT_TRUE(Root && Walk && Attack && Hold);
	struct FCase
	{
		const char* Path;
		USMNodeInstance* Expected;
	};
	// The cases show that a path is matched one level at a time from the root, ignoring case, with
	// "Root" optional in front. "Walk" alone fails because it is not directly under the root, and
	// "Locomotion.Walk.Run" fails because Walk has nothing inside it.
	const FCase Cases[] = {
	    {"Root", Root},
	    {"root", Root},
	    {"Locomotion.Walk", Walk},
	    {"Root.Locomotion.Walk", Walk},
	    {"ROOT.locomotion.WALK", Walk},
	    {"Combat.Attack", Attack},
	    {"Root.Combat.Attack", Attack},
	    {"Combat.Inner.Hold", Hold},
	    {"", nullptr},
	    {".", nullptr},
	    {"Walk", nullptr},
	    {"Locomotion.Walk.Run", nullptr},
	    {"Locomotion.Walk.Walk", nullptr},
	    {"Nowhere", nullptr},
	};
	for (const FCase& Case : Cases)
		EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(I, "GetStateInstanceByQualifiedName", FString(Case.Path)),
		          Case.Expected)
		    << Case.Path;
	// Locomotion exists only in the outer graph, so finding Walk from the Combat instance proves
	// that the lookup left that instance.
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(Q.Referenced(), "GetStateInstanceByQualifiedName",
	                                                     FString("Locomotion.Walk")),
	          Walk)
	    << "a referenced instance asks its primary instance";
}

TEST_F(FSMQueries, PathGuidLookupsRouteToThePrimaryInstance)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	const FGuid Unknown(1, 2, 3, 4);
	struct FTarget
	{
		const char* Name;
		FSMNode_Base* Node;
		bool bState;
		bool bTransition;
		USMInstance* Reference;
	};
	// Each row states which typed lookups should succeed for one kind of node. Machines and
	// references count as states, and only the reference node itself yields a referenced instance;
	// Attack, which lies inside it, does not.
	const FTarget Targets[] = {
	    {"State", Q.Node(Q.Walk), true, false, nullptr},
	    {"Transition", Q.Node(Q.IdleToGate), false, true, nullptr},
	    {"Nested", Q.Node(Q.Loco), true, false, nullptr},
	    {"Reference", Q.Node(Q.Combat), true, false, Q.Referenced()},
	    {"InsideReference", Q.CombatNode(Q.Attack), true, false, nullptr},
	    {"Unknown", nullptr, false, false, nullptr},
	};
	// Both callers run through the same table, so an answer that depended on the calling instance
	// would fail in one of the two rounds.
	for (USMInstance* Caller : {I, Q.Referenced()})
		for (const FTarget& T : Targets)
		{
			const FString What = FString(T.Name) + (Caller == I ? " on the primary" : " on a reference");
			const FGuid Guid = T.Node ? T.Node->PathGuid : Unknown;
			USMNodeInstance* Any = CallFunctionByName<USMNodeInstance*>(Caller, "GetNodeInstanceByGuid", Guid);
			EXPECT_EQ(Any != nullptr, T.Node != nullptr) << *What;
			if (T.Node)
			{
				EXPECT_EQ(Any, T.Node->GetNodeInstance()) << *What << ": made on demand";
			}
			EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(Caller, "GetStateInstanceByGuid", Guid) != nullptr,
			          T.bState)
			    << *What;
			EXPECT_EQ(CallFunctionByName<USMTransitionInstance*>(Caller, "GetTransitionInstanceByGuid", Guid) !=
			              nullptr,
			          T.bTransition)
			    << *What;
			EXPECT_EQ(CallFunctionByName<USMInstance*>(Caller, "GetReferencedInstanceByGuid", Guid), T.Reference)
			    << *What;
			FSMStateInfo StateInfo;
			// The marker shows that a failed lookup leaves the record as it was, while bSuccess
			// starts as true so that a failure has to write false.
			StateInfo.NodeName = "untouched";
			bool bSuccess = true;
			CallFunctionByName(Caller, "TryGetStateInfo", Guid, StateInfo, bSuccess);
			EXPECT_EQ(bSuccess, T.bState) << *What;
			EXPECT_EQ(StateInfo.NodeName, T.bState ? T.Node->NodeName : FString("untouched")) << *What;
			FSMTransitionInfo TransitionInfo;
			// bSuccess still holds the state lookup's result. For a state it enters as true and
			// must become false; for the transition it goes the other way.
			CallFunctionByName(Caller, "TryGetTransitionInfo", Guid, TransitionInfo, bSuccess);
			EXPECT_EQ(bSuccess, T.bTransition) << *What;
		}

	// One redirect entry, applied once: a chain of two entries stops after the first.
	const FGuid Old(9, 9, 9, 9);
	const FGuid Older(8, 8, 8, 8);
	TMap<FGuid, FGuid> Redirects;
	// Old leads to Run and Older leads to Old. Asking for Older therefore ends at the guid Old,
	// which belongs to no node, and the lookup gives null.
	Redirects.Add(Old, Q.Guid(Q.Run));
	Redirects.Add(Older, Old);
	CallFunctionByName(I, "SetGuidRedirectMap", Redirects);
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(I, "GetStateInstanceByGuid", Old)->GetNodeName(), "Run");
	EXPECT_EQ(CallFunctionByName<USMStateInstance_Base*>(I, "GetStateInstanceByGuid", Older), nullptr);
	using FRedirects = TMap<FGuid, FGuid>;
	EXPECT_EQ(CallFunctionByName<FRedirects>(I, "GetGuidRedirectMap").Num(), 2);
}

TEST_F(FSMQueries, TheCurrentStateFollowsNestedMachinesAndReferences)
{
	FQueryGraph& Q = Build(false);
	USMInstance* I = Q.I;
	// Before the start: temporary initial states answer.
	Q.Node<FSMStateMachine>(FSMGraphBuilder::Root)->AddTemporaryInitialState(Q.Node<FSMState_Base>(Q.Combat));
	// The reference's own root needs an entry as well: the search goes from the outer root to
	// Combat and from there to Block.
	Q.CombatNode<FSMStateMachine>(FSMGraphBuilder::Root)
	    ->AddTemporaryInitialState(Q.CombatNode<FSMState_Base>(Q.Block));
	FSMStateInfo Found;
	bool bSuccess = false;
	CallFunctionByName(I, "TryGetNestedActiveState", Found, bSuccess);
	EXPECT_TRUE(bSuccess);
	EXPECT_EQ(Found.NodeName, "Block");
	// Without this the start would use Combat as its initial state, while the first case below
	// expects Idle.
	I->ClearLoadedStates();

	I->Start();
	struct FCase
	{
		const char* Name;
		std::function<void()> Arrange;
		// Flat names the active state directly under the root, Nested the innermost one; they
		// differ only when the active state is a machine or a reference.
		const char* Flat;
		const char* Nested;
	};
	// The cases share one running instance and depend on their order, each starting from the state
	// the one before it left. The second needs Idle to be active so that the transition through
	// Gate can fire.
	const FCase Cases[] = {
	    {"Plain", [] {}, "Idle", "Idle"},
	    {"NestedMachine",
	     [&]
	     {
		     *Q.bGo = true;
		     I->EvaluateTransitions();
	     },
	     "Locomotion", "Walk"},
	    {"Reference", [&] { I->SwitchActiveState(InstanceOf<USMStateInstance_Base>(Q.CombatNode(Q.Attack)), true); },
	     "Combat", "Attack"},
	    {"NestedReference", [&] { I->SwitchActiveState(InstanceOf<USMStateInstance_Base>(Q.HoldNode()), true); },
	     "Combat", "Hold"},
	};
	for (const FCase& Case : Cases)
	{
		Case.Arrange();
		const FGuid Flat = CallFunctionByName<FGuid>(I, "GetSingleActiveStateGuid", false);
		const FGuid Nested = CallFunctionByName<FGuid>(I, "GetSingleActiveStateGuid", true);
		// A guid that finds no state becomes an empty name, so a wrong guid shows up as a failed
		// comparison and not as a null access.
		EXPECT_EQ(I->FindStateByPathGuid(Flat) ? I->FindStateByPathGuid(Flat)->NodeName : FString(), Case.Flat)
		    << Case.Name;
		EXPECT_EQ(I->FindStateByPathGuid(Nested) ? I->FindStateByPathGuid(Nested)->NodeName : FString(), Case.Nested)
		    << Case.Name;
		USMStateInstance_Base* Instance =
		    CallFunctionByName<USMStateInstance_Base*>(I, "GetSingleActiveStateInstance", true);
		EXPECT_EQ(Instance ? Instance->GetNodeName() : FString(), Case.Nested) << Case.Name;
		CallFunctionByName(I, "TryGetNestedActiveState", Found, bSuccess);
		EXPECT_EQ(Found.NodeName, Case.Nested) << Case.Name;
	}
}

TEST_F(FSMQueries, CollectionsListActiveStatesOnceAndAllNodesOfAGraph)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	// Parallel states at three levels: Idle, Walk and Run in Locomotion, Attack and Block in Combat.
	for (FSMNode_Base* Node : {Q.Node(Q.Loco), Q.Node(Q.Run), Q.Node(Q.Combat), Q.CombatNode(Q.Block)})
		I->ApplyStateActivation(Node->PathGuid, true, false, true);
	TArray<FGuid> Guids;
	CallFunctionByName(I, "GetAllActiveStateGuids", Guids);
	TArray<USMStateInstance_Base*> Active;
	CallFunctionByName(I, "GetAllActiveStateInstances", Active);
	// The order goes by level: the root's three active states first, then those inside Locomotion,
	// then those inside Combat. Walk and Attack were not activated by name; they are the initial
	// states that started with their machines.
	const FStrings Expected{"Idle", "Locomotion", "Combat", "Walk", "Run", "Attack", "Block"};
	EXPECT_EQ(Names(Active), Expected);
	ASSERT_EQ(Guids.Num(), int32(Expected.size()));
	for (int32 K = 0; K < Guids.Num(); ++K)
		EXPECT_EQ(I->FindStateByPathGuid(Guids[K])->NodeName, Expected[K].c_str());

	TArray<USMStateInstance_Base*> States;
	CallFunctionByName(I, "GetAllStateInstances", States);
	EXPECT_EQ(States.Num(), 11) << "five here, Combat's three, the two roots of references and Hold";
	// The array still holds the eleven entries from above, so getting exactly four shows that the
	// call replaces the contents and does not append.
	CallFunctionByName(Q.Referenced(), "GetAllStateInstances", States);
	EXPECT_EQ(Names(States), (FStrings{"Attack", "Block", "Inner", "Hold"})) << "the reference's own graph";
	TArray<USMTransitionInstance*> Transitions;
	CallFunctionByName(I, "GetAllTransitionInstances", Transitions);
	// Five transitions belong to the outer graph and one, AttackToBlock, to Combat. Asked from the
	// referenced instance, only that last one is listed.
	EXPECT_EQ(Transitions.Num(), 6);
	CallFunctionByName(Q.Referenced(), "GetAllTransitionInstances", Transitions);
	EXPECT_EQ(Transitions.Num(), 1);

	EXPECT_EQ(CallFunctionByName<TArray<USMInstance*>>(I, "GetAllReferencedInstances", false),
	          (TArray<USMInstance*>{Q.Referenced()}));
	EXPECT_EQ(CallFunctionByName<TArray<USMInstance*>>(I, "GetAllReferencedInstances", true),
	          (TArray<USMInstance*>{Q.Referenced(), Q.Nested()}));
	// The result is empty even though this instance has a reference of its own, Inner, which the
	// call on the primary did find.
	EXPECT_TRUE(CallFunctionByName<TArray<USMInstance*>>(Q.Referenced(), "GetAllReferencedInstances", true).IsEmpty());
}

TEST_F(FSMQueries, InfoRecordsHaveTextForms)
{
	// The class gets a fixed name because the text form of a transition prints it; the assertion
	// below makes sure that no suffix was added.
	TScriptClassBuilder<USMNodeBlueprintGeneratedClass> TrWalk("/Game/SMNodes/TrWalk.TrWalk",
	                                                           USMTransitionInstance::StaticClass());
	UClass* TrWalkClass = TrWalk.Build();
	ASSERT_EQ(TrWalkClass->GetName(), "TrWalk");
	FSMGraphBuilder B(Unique("Text"));
	const auto Idle = B.State("Idle");
	const auto Walk = B.State("Walk");
	const auto T = B.Transition(Idle, Walk, 2, [](USMInstance*) { return false; });
	const auto Plain = B.Transition(Walk, Idle, 0, [](USMInstance*) { return false; });
	B.NodeClass(T, TrWalkClass);
	USMInstance* I = Make(B.Build());
	FSMTransition* Node = B.Find<FSMTransition>(I, T);
	FSMTransition* PlainNode = B.Find<FSMTransition>(I, Plain);
	// With no node class to name, the text falls back to "unknown", as the second transition text
	// below expects.
	PlainNode->NodeInstanceClass = nullptr;

	EXPECT_EQ(FSMStateInfo(B.Find<FSMState_Base>(I, Idle)).ToString(), "(Idle)");
	EXPECT_EQ(FSMStateInfo().ToString(), "(null)");
	EXPECT_EQ(FSMTransitionInfo(Node).ToString(), "from (Idle) to (Walk) by transition TrWalk with priority 2.");
	EXPECT_EQ(FSMTransitionInfo(PlainNode).ToString(), "from (Walk) to (Idle) by transition unknown with priority 0.");
	// The source guid is changed after the record was made, and the text changes with it. The name
	// is thus looked up from the guid when the text is built, and a guid that matches no state
	// prints as "null".
	FSMTransitionInfo Stray(Node);
	Stray.FromStateGuid = FGuid(5, 5, 5, 5);
	EXPECT_EQ(Stray.ToString(), "from (null) to (Walk) by transition TrWalk with priority 2.");
	// A record made without a transition gives an empty text, unlike an empty state record, which
	// prints "(null)".
	EXPECT_EQ(FSMTransitionInfo().ToString(), "");
	const FSMInfo_Base& AsBase = Stray;
	EXPECT_EQ(AsBase.ToString(), Stray.ToString()) << "the text form is virtual";
	EXPECT_EQ(FSMStateInfo(B.Find<FSMState_Base>(I, Idle)).Node, B.Find<FSMState_Base>(I, Idle));
}

TEST_F(FSMQueries, SettingsAndStatusReadBackByName)
{
	FQueryGraph& Q = Build(false);
	USMInstance* I = Q.I;
	struct FPair
	{
		const char* Getter;
		const char* Setter;
	};
	const FPair Bools[] = {{"CanAutoManageTime", "SetAutoManageTime"},
	                       {"CanEverTick", "SetCanEverTick"},
	                       {"CanTickOnManualUpdate", "SetTickOnManualUpdate"},
	                       {"GetStopOnEndState", "SetStopOnEndState"}};
	// Going true, false, true makes every setter change the value in both directions, so a getter
	// that returned a fixed default could not pass.
	for (const FPair& P : Bools)
		for (const bool bValue : {true, false, true})
		{
			CallFunctionByName(I, P.Setter, bValue);
			EXPECT_EQ(CallFunctionByName<bool>(I, P.Getter), bValue) << P.Getter;
		}
	CallFunctionByName(I, "SetTickInterval", -2.5f);
	EXPECT_EQ(CallFunctionByName<float>(I, "GetTickInterval"), -2.5f) << "no bounds";
	CallFunctionByName(I, "SetCanTickWhenPaused", true);
	EXPECT_TRUE(I->IsTickableWhenPaused());
	CallFunctionByName(I, "SetTickBeforeBeginPlay", true);
	EXPECT_TRUE(I->CanTickBeforeBeginPlay());
	UClass* MachineClass = USMStateMachineInstance::StaticClass();
	// Two pairs of names reach one setting. Each setter is checked through both getters, and the
	// second uses a different class so that a value left from the first cannot satisfy it.
	CallFunctionByName(I, "SetRootStateMachineNodeClass", MachineClass);
	EXPECT_EQ(CallFunctionByName<UClass*>(I, "GetStateMachineClass"), MachineClass);
	EXPECT_EQ(CallFunctionByName<UClass*>(I, "GetRootStateMachineNodeClass"), MachineClass);
	UClass* OtherClass = FSMGraphBuilder::MakeNodeClass(Unique("RootNode"), MachineClass, nullptr);
	CallFunctionByName(I, "SetStateMachineClass", OtherClass);
	EXPECT_EQ(CallFunctionByName<UClass*>(I, "GetStateMachineClass"), OtherClass);
	EXPECT_EQ(CallFunctionByName<UClass*>(I, "GetRootStateMachineNodeClass"), OtherClass);
	EXPECT_EQ(CallFunctionByName<USMInstance*>(Q.Referenced(), "GetReferenceOwner"), I);
	// Hold's instance is two references deep. Its primary owner is the outermost instance, not the
	// Combat instance that directly contains it.
	EXPECT_EQ(CallFunctionByName<USMInstance*>(Q.Nested(), "GetPrimaryReferenceOwner"), I);

	struct FStatus
	{
		const char* Name;
		bool bBefore;
		bool bAfter;
	};
	// The first value is expected before the start and the second after it. IsInitialized is true
	// in both because the fixture's instance is already initialised while not yet started.
	const FStatus Status[] = {{"IsInitialized", true, true},
	                          {"HasStarted", false, true},
	                          {"IsActive", false, true},
	                          {"IsStopping", false, false},
	                          {"IsInitializingAsync", false, false},
	                          {"AreInitialStatesSetFromLoad", false, false}};
	for (const FStatus& S : Status)
		EXPECT_EQ(CallFunctionByName<bool>(I, S.Name), S.bBefore) << S.Name;
	I->Start();
	for (const FStatus& S : Status)
		EXPECT_EQ(CallFunctionByName<bool>(I, S.Name), S.bAfter) << S.Name;
	EXPECT_FALSE(CallFunctionByName<bool>(I, "IsInEndState"));
}

TEST_F(FSMQueries, TheTickSettingReachesAConfiguredInterfaceOfThePrimaryOnly)
{
	FQueryGraph& Q = Build(false);
	for (const bool bConfigured : {false, true})
	{
		UFakeNetwork* Net = NewObject<UFakeNetwork>(Context);
		Net->bConfigured = bConfigured;
		// Both instances get the same interface object, so a tick change forwarded by either would
		// be recorded in one place. The primary sets false and the reference true, which makes a
		// single 0 the proof that only the primary's call arrived.
		Q.I->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Net));
		Q.Referenced()->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Net));
		CallFunctionByName(Q.I, "SetCanEverTick", false);
		CallFunctionByName(Q.Referenced(), "SetCanEverTick", true);
		EXPECT_EQ(Net->NetworkTicks, (bConfigured ? TArray<uint8>{0} : TArray<uint8>{})) << bConfigured;
	}
}

TEST_F(FSMQueries, HistoryCallsActOnThePrimaryInstance)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	*Q.bGo = true;
	I->EvaluateTransitions();
	// Each round goes from Walk to Run by transition and back to Walk by a switch, which fills the
	// history with enough entries for the trimming below to be visible.
	for (int32 K = 0; K < 2; ++K)
	{
		*Q.bRun = true;
		I->EvaluateTransitions();
		I->SwitchActiveStateByQualifiedName("Locomotion.Walk", true);
	}
	const TArray<FSMStateHistory>& History = CallFunctionByName<TArray<FSMStateHistory>>(I, "GetStateHistory");
	ASSERT_GE(History.Num(), 5);
	// Copied before the limit is lowered, so that the one entry left can be compared with what was
	// newest.
	const FSMStateHistory Newest = History.Last();
	CallFunctionByName(Q.Referenced(), "SetStateHistoryMaxCount", int32(1));
	EXPECT_EQ(CallFunctionByName<int32>(I, "GetStateHistoryMaxCount"), 1);
	ASSERT_EQ(I->GetStateHistory().Num(), 1);
	EXPECT_EQ(I->GetStateHistory()[0].StateGuid, Newest.StateGuid) << "the newest entry stays";
	EXPECT_EQ(CallFunctionByName<TArray<FSMStateHistory>>(Q.Referenced(), "GetStateHistory").Num(), 1);
	CallFunctionByName(Q.Referenced(), "ClearStateHistory");
	EXPECT_TRUE(I->GetStateHistory().IsEmpty());
}

TEST_F(FSMQueries, ApplyStateActivationChangesStatesOutermostFirst)
{
	// Arrange prepares the graph and its events are discarded; only the one activation that
	// follows is traced. Trace holds the begin and end events in order, ActiveAfter the states
	// left active.
	struct FCase
	{
		const char* Name;
		std::function<void(FQueryGraph&)> Arrange;
		std::function<FSMNode_Base*(FQueryGraph&)> Target;
		bool bActive;
		bool bAllParents;
		bool bRunLogic;
		FStrings Trace;
		FStrings ActiveAfter;
	};
	// In the first case only Walk and Run appear in the trace although Locomotion starts too:
	// activating the parent starts its initial state Walk, and then Run begins beside it. The
	// parents are activated because bAllParents is set.
	const FCase Cases[] = {
	    {"ActivateRunAndItsInactiveParent",
	     [](FQueryGraph&) {},
	     [](FQueryGraph& Q) { return Q.Node(Q.Run); },
	     true,
	     true,
	     true,
	     {".Walk.Begin", ".Run.Begin"},
	     {"Idle", "Locomotion", "Walk", "Run"}},
	    {"DeactivateTheOnlyStateTakesTheParent",
	     [](FQueryGraph& Q)
	     {
		     // Starting Locomotion also starts Walk, so Walk is ended again before Run is started.
		     // Run is then the only active state inside, and ending it leaves Locomotion with
		     // nothing active.
		     Q.I->ApplyStateActivation(Q.Guid(Q.Loco), true, false, true);
		     Q.I->ApplyStateActivation(Q.Guid(Q.Walk), false, false, true);
		     Q.I->ApplyStateActivation(Q.Guid(Q.Run), true, false, true);
	     },
	     [](FQueryGraph& Q) { return Q.Node(Q.Run); },
	     false,
	     true,
	     true,
	     {".Run.End"},
	     {"Idle"}},
	    {"AnotherActiveStateKeepsTheParent",
	     [](FQueryGraph& Q)
	     {
		     // Walk stays active here beside Run, which is why ending Run must not end Locomotion.
		     Q.I->ApplyStateActivation(Q.Guid(Q.Loco), true, false, true);
		     Q.I->ApplyStateActivation(Q.Guid(Q.Run), true, false, true);
	     },
	     [](FQueryGraph& Q) { return Q.Node(Q.Run); },
	     false,
	     true,
	     true,
	     {".Run.End"},
	     {"Idle", "Locomotion", "Walk"}},
	    {"AlreadyActiveIsLeftAlone",
	     [](FQueryGraph&) {},
	     [](FQueryGraph& Q) { return Q.Node(Q.Idle); },
	     true,
	     true,
	     true,
	     {},
	     {"Idle"}},
	    {"InsideTheReference",
	     [](FQueryGraph&) {},
	     [](FQueryGraph& Q) { return Q.CombatNode(Q.Block); },
	     true,
	     true,
	     true,
	     {"_Combat.Attack.Begin", "_Combat.Block.Begin"},
	     {"Idle", "Combat", "Attack", "Block"}},
	};
	for (const FCase& Case : Cases)
	{
		// A new graph for each case keeps the active states of one case out of the next.
		FQueryGraph& Q = Build();
		Case.Arrange(Q);
		Log->Clear();
		FSMNode_Base* Target = Case.Target(Q);
		Q.I->ApplyStateActivation(Target->PathGuid, Case.bActive, Case.bAllParents, Case.bRunLogic);
		FStrings Short;
		// Only begin and end events are kept, and the class name shared by all entries is cut off.
		// An event from the reference keeps the rest of its class name, as in
		// "_Combat.Attack.Begin".
		for (const std::string& E : TraceWith("."))
			if (E.find(".Begin") != std::string::npos || E.find(".End") != std::string::npos)
				Short.push_back(E.substr(std::string(*Unique("Query")).size()));
		EXPECT_EQ(Short, Case.Trace) << Case.Name;
		TArray<USMStateInstance_Base*> Active;
		Q.I->GetAllActiveStateInstances(Active);
		EXPECT_EQ(Names(Active), Case.ActiveAfter) << Case.Name;
	}
}

TEST_F(FSMQueries, ActivationWithoutLogicWaitsForTheNextUpdate)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	I->SetStopOnEndState(true);
	// Idle is ended first so that Run and its parent are the only states left to the update.
	I->ApplyStateActivation(Q.Guid(Q.Idle), false, false, true);
	// Locomotion with Run alone is an end state, but the listed states must run first.
	I->ApplyStateActivation(Q.Guid(Q.Run), true, true, false);
	EXPECT_FALSE(Q.Node<FSMState_Base>(Q.Run)->IsActive()) << "listed, not started";
	EXPECT_TRUE(Q.Node<FSMStateMachine>(Q.Loco)->ActiveStates.Contains(Q.Node<FSMState_Base>(Q.Run)));
	// The two entries are Locomotion and Run: the parent was inactive and has to wait for the
	// update as well.
	EXPECT_EQ(I->GetPendingStateActivations().Num(), 2);
	Log->Clear();
	I->Update(0.1f);
	EXPECT_TRUE(I->GetPendingStateActivations().IsEmpty());
	const FString Run = Unique("Query") + ".Run.Begin";
	// Both events come from the single update: Run begins because it was pending, and ends because
	// the machine then stops. Checking for the end state before running the pending states would
	// have lost the begin.
	EXPECT_EQ(TraceWith(".Run."), (FStrings{*Run, *(Unique("Query") + ".Run.End")}))
	    << "started by the update, then stopped";
	EXPECT_FALSE(I->HasStarted()) << "the stop on the end state came after that update";
}

TEST_F(FSMQueries, SwitchingDeactivatesEveryOtherStateOrAsksTheNetwork)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	// Activating Attack with its parents leaves Idle running in parallel, so the switch has states
	// to end at two levels.
	I->ApplyStateActivation(Q.CombatNode(Q.Attack)->PathGuid, true, true, true);
	USMStateInstance_Base* Walk = InstanceOf<USMStateInstance_Base>(Q.Node(Q.Walk));
	Log->Clear();
	CallFunctionByName(I, "SwitchActiveState", Walk, true);
	FStrings Short;
	for (const std::string& E : Trace())
		Short.push_back(E.substr(std::string(*Unique("Query")).size()));
	// Entries starting with "." or ":" come from the outer instance and "_Combat" ones from the
	// reference, whose state change is reported again by the outer instance. States end from the
	// inside out, Attack before Combat, and start from the outside in, Locomotion before Walk.
	EXPECT_EQ(Short,
	          (FStrings{".Idle.End", ":OnStateMachineStateChanged(null<-Idle)", "_Combat.Attack.End",
	                    "_Combat:OnStateMachineStateChanged(null<-Attack)", ":OnStateMachineStateChanged(null<-Attack)",
	                    "_Combat:OnStateMachineStop", ":OnStateMachineStateChanged(null<-Combat)",
	                    ":OnStateMachineStateChanged(Locomotion<-null)", ":OnStateMachineStateStarted(Locomotion)",
	                    ":OnStateMachineStateChanged(Walk<-null)", ":OnStateMachineStateStarted(Walk)", ".Walk.Begin"}))
	    << "the parallel Idle and the referenced Attack end, the reference stops, then Walk starts with its owner";
	TArray<USMStateInstance_Base*> Active;
	I->GetAllActiveStateInstances(Active);
	EXPECT_EQ(Names(Active), (FStrings{"Locomotion", "Walk"}));

	// This destroys the first graph, so Q must not be used from here on.
	FQueryGraph& R = Build();
	UFakeNetwork* Net = NewObject<UFakeNetwork>(Context);
	Net->bConfigured = true;
	R.I->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Net));
	CallFunctionByName(R.I, "SwitchActiveStateByQualifiedName", FString("Root.Locomotion.Walk"), true);
	// With a configured interface the switch becomes requests in the same order as a local switch:
	// first end Idle, then start Walk. Locomotion needs no request of its own because the second
	// one asks for all parents.
	ASSERT_EQ(Net->Activations.Num(), 2);
	EXPECT_EQ(Net->Activations[0].Guid, R.Guid(R.Idle));
	EXPECT_FALSE(Net->Activations[0].bActive);
	EXPECT_EQ(Net->Activations[1].Guid, R.Guid(R.Walk));
	EXPECT_TRUE(Net->Activations[1].bActive && Net->Activations[1].bSetAllParents && Net->Activations[1].bActivateNow);
	R.I->GetAllActiveStateInstances(Active);
	EXPECT_EQ(Names(Active), (FStrings{"Idle"})) << "nothing changes locally";
}

TEST_F(FSMQueries, LoadingPreparesInitialStatesAndAnnouncesParents)
{
	FQueryGraph& Q = Build(false);
	USMInstance* I = Q.I;
	// The Blueprint event of the loaded states, on a class derived from the built one.
	TScriptClassBuilder<USMBlueprintGeneratedClass> Derived(
	    FString::Printf("/Game/SM/%s.%s_C", *Unique("Loading"), *Unique("Loading")), I->GetClass());
	// The function stands in for the Blueprint event and writes the name of each announced state
	// to the log, or "?" if its guid finds no state.
	Derived.AddFunction<void(const FGuid&)>("OnStateMachineInitialStateLoaded", {"StateGuid"},
	                                        [L = Log](UObject* Self, const FGuid& Guid)
	                                        {
		                                        const FSMState_Base* S =
		                                            static_cast<USMInstance*>(Self)->FindStateByPathGuid(Guid);
		                                        L->Add(FString("Loaded:") + (S ? S->NodeName : FString("?")));
	                                        });
	USMInstance* J = Make(Derived.Build());
	// Q's own lookups search in Q.I, so the nodes of J are found through their property names,
	// which the derived class inherits.
	FSMState_Base* Walk = FSMGraphBuilder::FindByName<FSMState_Base>(J, Q.B.GetPropertyName(Q.Walk));
	Log->Clear();
	CallFunctionByName(J, "LoadFromState", Walk->PathGuid, true, false);
	EXPECT_EQ(TraceWith("Loaded"), (FStrings{"Loaded:Locomotion"})) << "parents only, the root excluded";
	EXPECT_TRUE(J->AreInitialStatesSetFromLoad());
	// Without the loaded states the start would enter Idle; ending up in Walk shows that both the
	// root and Locomotion used them.
	J->Start();
	FSMState_Base* Single = J->FindSingleActiveState(true);
	EXPECT_EQ(Single ? Single->NodeName : FString(), "Walk");

	Log->Clear();
	FSMState_Base* Run = FSMGraphBuilder::FindByName<FSMState_Base>(J, Q.B.GetPropertyName(Q.Run));
	// The invalid guid in front is passed over without an event and does not stop Run from
	// loading. Here the loaded state itself is announced, while its parent is not.
	CallFunctionByName(J, "LoadFromMultipleStates", TArray<FGuid>{FGuid(), Run->PathGuid}, true);
	EXPECT_EQ(TraceWith("Loaded"), (FStrings{"Loaded:Run"}));
	CallFunctionByName(J, "ClearLoadedStates");
	EXPECT_TRUE(
	    FSMGraphBuilder::FindByName<FSMStateMachine>(J, Q.B.GetPropertyName(Q.Loco))->TemporaryInitialStates.IsEmpty());

	CallFunctionByName(Q.Referenced(), "LoadFromState", Q.CombatNode(Q.Block)->PathGuid, true, true);
	EXPECT_TRUE(Q.CombatNode<FSMStateMachine>(FSMGraphBuilder::Root)->TemporaryInitialStates.IsEmpty())
	    << "a referenced instance has no maps";
	(void)I;
}

TEST_F(FSMQueries, TransitionChainsAreFoundEvaluatedAndTaken)
{
	FQueryGraph& Q = Build();
	USMInstance* I = Q.I;
	auto T = [&](FSMGraphBuilder::FNodeId Id) { return InstanceOf<USMTransitionInstance>(Q.Node(Id)); };
	TArray<USMTransitionInstance*> Chain;
	USMStateInstance_Base* Destination = nullptr;

	struct FFind
	{
		const char* Name;
		bool bGo;
		bool bRequireActive;
		FSMGraphBuilder::FNodeId First;
		bool bExpected;
		const char* Destination;
		int32 Links;
	};
	// With bGo set, IdleToGate passes, Gate passes and GateToLoco has no condition, which gives
	// two links ending at Locomotion. WalkToRun is refused because Walk is not active, whereas
	// GateToLoco may start from the inactive Gate once an active source is no longer required.
	const FFind Finds[] = {
	    {"ThroughTheConduit", true, true, Q.IdleToGate, true, "Locomotion", 2},
	    {"DoesNotPass", false, true, Q.IdleToGate, false, "", 0},
	    {"SourceInactive", true, true, Q.WalkToRun, false, "", 0},
	    {"SourceInactiveAllowed", true, false, Q.GateToLoco, true, "Locomotion", 1},
	};
	for (const FFind& F : Finds)
	{
		*Q.bGo = F.bGo;
		// Chain and Destination are reused between cases, so a failed search must also reset them:
		// the second case expects no links after the first one found two.
		const bool bFound = CallFunctionByName<bool>(I, "EvaluateAndFindTransitionChain", T(F.First), Chain,
		                                             Destination, F.bRequireActive);
		EXPECT_EQ(bFound, F.bExpected) << F.Name;
		EXPECT_EQ(Destination ? Destination->GetNodeName() : FString(), F.Destination) << F.Name;
		EXPECT_EQ(Chain.Num(), F.Links) << F.Name;
	}
	// A referenced instance always requires an active source.
	EXPECT_FALSE(CallFunctionByName<bool>(Q.Referenced(), "EvaluateAndFindTransitionChain", T(Q.GateToLoco), Chain,
	                                      Destination, false));

	// Taking: refused while the machine may not evaluate, or from an inactive state.
	*Q.bGo = true;
	// Everything else in the chain would pass at this point, so the refusal comes from this flag
	// alone; it is set back for the calls that follow.
	I->GetRootStateMachine().bCanEvaluateTransitions = false;
	EXPECT_FALSE(CallFunctionByName<bool>(I, "EvaluateAndTakeTransitionChain", T(Q.IdleToGate)));
	I->GetRootStateMachine().bCanEvaluateTransitions = true;
	EXPECT_FALSE(CallFunctionByName<bool>(I, "EvaluateAndTakeTransitionChain", T(Q.LocoToIdle)));

	// Created directly and not by a graph, so it belongs to no transition node. Foreign does have
	// a node, but in Combat's machine.
	USMTransitionInstance* Orphan = NewObject<USMTransitionInstance>(Context);
	USMTransitionInstance* Foreign = InstanceOf<USMTransitionInstance>(Q.CombatNode(Q.AttackToBlock));
	struct FTake
	{
		const char* Name;
		TArray<USMTransitionInstance*> Chain;
	};
	// All but the empty chain begin with a usable link. If links were taken while the chain was
	// still being checked, the active state would no longer be Idle.
	const FTake Refused[] = {
	    {"Empty", {}},
	    {"NoneElement", {T(Q.IdleToGate), nullptr}},
	    {"WithoutNode", {T(Q.IdleToGate), Orphan}},
	    {"OtherMachine", {T(Q.IdleToGate), Foreign}},
	};
	for (const FTake& Take : Refused)
	{
		EXPECT_FALSE(CallFunctionByName<bool>(I, "TakeTransitionChain", Take.Chain)) << Take.Name;
		EXPECT_EQ(I->GetRootStateMachine().GetSingleActiveState()->NodeName, "Idle") << Take.Name << ": nothing taken";
	}
	EXPECT_TRUE(CallFunctionByName<bool>(I, "TakeTransitionChain",
	                                     TArray<USMTransitionInstance*>{T(Q.IdleToGate), T(Q.GateToLoco)}));
	EXPECT_EQ(I->GetRootStateMachine().GetSingleActiveState()->NodeName, "Locomotion");

	// The protected helpers, by name.
	FQueryGraph& R = Build();
	*R.bGo = true;
	// The call is made on the referenced instance with the guid of a transition in the outer
	// graph, and it is the outer machine that moves.
	EXPECT_TRUE(CallFunctionByName<bool>(R.Referenced(), "Internal_EvaluateAndTakeTransitionChainByGuid",
	                                     R.Guid(R.IdleToGate)));
	EXPECT_EQ(R.I->GetRootStateMachine().GetSingleActiveState()->NodeName, "Locomotion");
	EXPECT_FALSE(CallFunctionByName<bool>(R.I, "Internal_EvaluateAndTakeTransitionChainByGuid", FGuid(3, 3, 3, 3)));
	// Set by hand so that the cleanup has something to undo; the call again goes through the
	// referenced instance.
	R.Node<FSMTransition>(R.WalkToRun)->bIsEvaluating = true;
	CallFunctionByName(R.Referenced(), "Internal_EventCleanup", R.Guid(R.WalkToRun));
	EXPECT_FALSE(R.Node<FSMTransition>(R.WalkToRun)->bIsEvaluating);

	// Evaluating from a referenced instance runs on the primary.
	*R.bRun = true;
	// The outer machine is in Locomotion with Walk active, so with bRun set only an evaluation of
	// the primary's graph can lead to Run.
	CallFunctionByName(R.Referenced(), "EvaluateTransitions");
	EXPECT_EQ(R.I->FindSingleActiveState(true)->NodeName, "Run");
}
