/*
 * Runs small state machines through start and update and checks what an evaluation run does: which
 * links are taken, in which order events are raised, which states end up active, and what reaches
 * the history and the network. Each test authors a graph with a builder, makes an instance of the
 * built class and starts it. The ids returned while authoring are later turned into the instance's
 * live nodes with Find. Tests that compare whole event lists clear the shared Log after the start,
 * so that only the update's entries remain. The last test runs the same graphs with the fast path
 * on and off and compares the two traces entry by entry.
 */
#include "Core/DateTimeClock.h"
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "SMConduit.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMTransaction.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"

class FSMEvaluation : public FSMTest
{
protected:
	// Filters the trace down to state changes, so their order can be compared without the update,
	// begin and end entries around them.
	FStrings Changes() const { return TraceWith("OnStateMachineStateChanged"); }
	// Gives the machine's name as a std::string so that expected entries can be built by appending
	// to it. This relies on Unique returning the same name when it is asked again with the same
	// text in one test.
	std::string N(const char* Name) const { return *Unique(Name); }
};

TEST_F(FSMEvaluation, PriorityAndParallelTransitions)
{
	struct FCase
	{
		bool bParallel;
		FStrings Expected;
	};
	// With the flag off, taking A -> B ends the choice and C never begins. With it on, the run
	// goes on to the next link, so B and C both begin, while A still ends only once.
	for (const FCase& Case : {FCase{false, {"A.End", "B.Begin"}}, FCase{true, {"A.End", "B.Begin", "C.Begin"}}})
	{
		Log->Clear();
		FSMGraphBuilder G(Unique(Case.bParallel ? "Par" : "Seq"), Log);
		const auto A = G.State("A");
		const auto Bs = G.State("B");
		const auto Cs = G.State("C");
		// Authored out of priority order: sorting puts priority 0 first.
		G.Transition(A, Cs, 1);
		const auto AB = G.Transition(A, Bs, 0);
		// Only the first link is marked. That is enough for the later, unmarked link to C to be
		// taken in the same run.
		G.Configure(AB, [&](FSMNode_Base& N) { static_cast<FSMTransition&>(N).bRunParallel = Case.bParallel; });
		USMInstance* I = Make(G.Build());
		I->Start();
		Log->Clear();
		I->Update(0.1f);
		FStrings Got;
		// Entries begin with the unique machine name, so they are matched by their ending.
		// Whatever matches none of the three tags, such as update events, drops out, and the order
		// of the rest is kept.
		for (const std::string& E : Trace())
			for (const char* Tag : {"A.End", "B.Begin", "C.Begin"})
				if (E.ends_with(std::string(".") + Tag))
					Got.push_back(Tag);
		EXPECT_EQ(Got, Case.Expected) << Case.bParallel;
		EXPECT_EQ(I->GetRootStateMachine().ActiveStates.Num(), Case.bParallel ? 2 : 1);
	}
}

// One update carries the machine from A through the conduit to B. The whole trace is compared, so
// an extra event fails the test too. A ends before the first link is entered, each link's taken
// event comes before its changed event, and the conduit gets no started event and no Begin.
// Neither A nor B has an Update entry in this run.
TEST_F(FSMEvaluation, ConduitChainTakesTwoLinksAndNeverStartsTheConduit)
{
	FSMGraphBuilder G(Unique("Chain"), Log);
	const auto A = G.State("A");
	const auto C = G.Conduit("C", FSMGraphBuilder::Root, nullptr, true);
	const auto Bs = G.State("B");
	G.Transition(A, C);
	G.Transition(C, Bs);
	USMInstance* I = Make(G.Build());
	I->Start();
	Log->Clear();
	I->Update(0.1f);
	const std::string P = N("Chain");
	EXPECT_EQ(Trace(), (FStrings{
	                       P + ":OnStateMachineUpdate(0.10)",
	                       P + ".A.End",
	                       P + ".A->C.Entered",
	                       P + ".C.Entered",
	                       P + ":OnStateMachineTransitionTaken(A->C)",
	                       P + ":OnStateMachineStateChanged(C<-A)",
	                       P + ".C->B.Entered",
	                       P + ":OnStateMachineTransitionTaken(C->B)",
	                       P + ":OnStateMachineStateChanged(B<-C)",
	                       P + ":OnStateMachineStateStarted(B)",
	                       P + ".B.Begin",
	                   }));
	FSMState* B = G.Find<FSMState>(I, Bs);
	// The last change event reads B<-C, yet the state B remembers is A: a conduit passed on the
	// way does not count as a previous active state.
	EXPECT_EQ(B->PreviousActiveState, G.Find<FSMState_Base>(I, A));
	EXPECT_FALSE(G.Find<FSMConduit>(I, C)->IsActive());
	EXPECT_EQ(I->GetRootStateMachine().ActiveStates, TArray<FSMState_Base*>({B}));
}

// The link A -> C would pass by itself, but the only way out of the conduit answers false. A chain
// has to reach a state before its source is ended, so A must stay active rather than leave the
// machine stuck in C.
TEST_F(FSMEvaluation, ConduitWithoutPassingExitFailsTheChain)
{
	FSMGraphBuilder G(Unique("Blocked"));
	const auto A = G.State("A");
	const auto C = G.Conduit("C", FSMGraphBuilder::Root, nullptr, true);
	const auto Bs = G.State("B");
	G.Transition(A, C);
	G.Transition(C, Bs, 0, [](USMInstance*) { return false; });
	USMInstance* I = Make(G.Build());
	I->Start();
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
}

TEST_F(FSMEvaluation, SelfTransitionRestartsInOneRun)
{
	FSMGraphBuilder G(Unique("Self"), Log);
	const auto A = G.State("A");
	int32 Count = 0;
	// Passes on the first evaluation and fails on later ones, so exactly one restart is expected
	// however often the condition is asked.
	G.Transition(A, A, 0, [&](USMInstance*) { return ++Count == 1; });
	USMInstance* I = Make(G.Build());
	I->Start();
	Log->Clear();
	I->Update(0.1f);
	const std::string P = N("Self");
	// The filter ".A." does not match the link itself, whose entry ends in "A->A.Entered"; that
	// one is counted separately below.
	EXPECT_EQ(TraceWith(".A."), (FStrings{P + ".A.End", P + ".A.Begin"}));
	EXPECT_EQ(TraceWith("A->A.Entered").size(), 1u);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
}

TEST_F(FSMEvaluation, NestedMachineWaitsForItsEndState)
{
	FSMGraphBuilder G(Unique("Nested"), Log);
	const auto M = G.StateMachine("M");
	const auto X = G.State("X", M);
	const auto Y = G.State("Y", M);
	bool bInner = false;
	G.Transition(X, Y, 0, [&](USMInstance*) { return bInner; });
	const auto Out = G.State("Out");
	G.Transition(M, Out);
	// The exit M -> Out has no condition of its own, so this flag alone holds it back until the
	// inner machine reaches an end state.
	G.Configure(M, [](FSMNode_Base& N) { static_cast<FSMStateMachine&>(N).bWaitForEndState = true; });
	USMInstance* I = Make(G.Build());
	I->Start();
	// The inner condition still answers false, so X stays active, M is not in an end state, and
	// Out must not be reached.
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, X)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, Out)->IsActive());
	bInner = true;
	I->Update(0.1f); // X -> Y inside; Y has no exits, so M is now in an end state
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->bEndStateReached);
	// One more update lets the outer link be taken now that the wait is over. Leaving M must also
	// end its inner state Y.
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, Out)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, Y)->IsActive());
}

// M has no states at all, so there is nothing to wait for. Both the stored flag and the computed
// query must say so straight after the start, without an update.
TEST_F(FSMEvaluation, EmptyMachineIsInAnEndStateAtStart)
{
	FSMGraphBuilder G(Unique("Empty"));
	const auto M = G.StateMachine("M");
	USMInstance* I = Make(G.Build());
	I->Start();
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->bEndStateReached);
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->IsStateMachineInEndState());
}

// E has no exits, so entering it puts the root in an end state. The same update that takes A -> E
// must then stop the instance, and the stop event must come once, not once for the end state and
// again for the update.
TEST_F(FSMEvaluation, StopOnEndStateDuringAnUpdate)
{
	FSMGraphBuilder G(Unique("StopEnd"), Log);
	const auto A = G.State("A");
	const auto E = G.State("E");
	G.Transition(A, E);
	G.InstanceDefaults([](USMInstance& I) { I.SetStopOnEndState(true); });
	USMInstance* I = Make(G.Build());
	I->Start();
	I->Update(0.1f);
	EXPECT_FALSE(I->HasStarted());
	EXPECT_EQ(TraceWith("OnStateMachineStop").size(), 1u);
}

// The link under test lies inside a nested machine, so EvaluateTransitions has to descend into M
// as an update would, but without updating the states it visits.
TEST_F(FSMEvaluation, EvaluateOnlyRunsUpdateNothing)
{
	FSMGraphBuilder G(Unique("EvalOnly"), Log);
	const auto M = G.StateMachine("M");
	const auto X = G.State("X", M);
	const auto Y = G.State("Y", M);
	bool bGo = false;
	G.Transition(X, Y, 0, [&](USMInstance*) { return bGo; });
	USMInstance* I = Make(G.Build());
	I->Start();
	Log->Clear();
	for (int32 K = 0; K < 5; ++K)
		I->EvaluateTransitions();
	// The leading dot limits the filter to entries of nodes; the instance's own event reads
	// "OnStateMachineUpdate(" and would not match.
	EXPECT_TRUE(TraceWith(".Update(").empty());
	bGo = true;
	I->EvaluateTransitions();
	EXPECT_TRUE(G.Find<FSMState>(I, Y)->IsActive());
	EXPECT_TRUE(TraceWith(".Update(").empty());
}

// A change inside the referenced machine is raised first on the inner instance and then on the
// outer one, with the same text. The same holds for the started event.
TEST_F(FSMEvaluation, ReferencedMachineRaisesEventsOnBothInstancesAndRecordsHistoryPerLevel)
{
	FSMGraphBuilder Inner(Unique("Inner"), Log);
	const auto X = Inner.State("X");
	const auto Y = Inner.State("Y");
	Inner.Transition(X, Y);
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder Outer(Unique("Outer"), Log);
	Outer.Reference("R", InnerClass);
	USMInstance* I = Make(Outer.Build());
	ASSERT_TRUE(I->IsInitialized());
	I->Start();
	Log->Clear();
	I->Update(0.1f);
	const std::string In = N("Inner"), Out = N("Outer");
	EXPECT_EQ(Changes(),
	          (FStrings{In + ":OnStateMachineStateChanged(Y<-X)", Out + ":OnStateMachineStateChanged(Y<-X)"}));
	EXPECT_EQ(TraceWith("StateStarted"),
	          (FStrings{In + ":OnStateMachineStateStarted(Y)", Out + ":OnStateMachineStateStarted(Y)"}));
	// Only one link was taken, X -> Y, but the outer instance's history holds an entry for each of
	// the two levels.
	EXPECT_EQ(I->GetStateHistory().Num(), 2) << "one entry per owner level";
}

// With local taking off, a passing link is not taken but turned into a request. The machine stays
// in A and waits until a transaction is applied to it.
TEST_F(FSMEvaluation, NetworkInterfaceWithoutLocalTakingSendsOneRecord)
{
	FSMGraphBuilder G(Unique("Net"));
	const auto A = G.State("A");
	const auto Bs = G.State("B");
	const auto T = G.Transition(A, Bs);
	USMInstance* I = Make(G.Build());
	UFakeNetwork* Net = NewObject<UFakeNetwork>(I);
	I->GetRootStateMachine().NetworkedInterface = TScriptInterface<ISMStateMachineNetworkedInterface>(Net);
	I->GetRootStateMachine().bCanTakeTransitionsLocally = false;
	// A fixed clock makes the record's timestamp exactly comparable. Clock is declared before
	// Scoped and is therefore destroyed after it.
	FDateTimeClock Clock;
	Clock.SetFixed(FDateTime(638000000000000000));
	FScopedDateTimeClock Scoped(Clock);
	I->Start();
	I->Update(0.1f);
	ASSERT_EQ(Net->Records.Num(), 1);
	// The record names the link by its path guid, and a single link leaves the list of additional
	// guids empty.
	EXPECT_EQ(Net->Records[0].BaseGuid, G.Find<FSMTransition>(I, T)->PathGuid);
	EXPECT_TRUE(Net->Records[0].AdditionalGuids.IsEmpty());
	EXPECT_EQ(Net->Records[0].Timestamp, FDateTime(638000000000000000));
	EXPECT_EQ(Net->Records[0].ActiveTime, -1.f);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_TRUE(I->GetRootStateMachine().bWaitingForTransaction);
	// A received record applies even though local taking is off.
	FSMTransitionTransaction Received = Net->Records[0];
	I->GetRootStateMachine().TakeTransition(G.Find<FSMTransition>(I, T), G.Find<FSMState>(I, A),
	                                        G.Find<FSMState>(I, Bs), &Received, 0.f);
	EXPECT_TRUE(I->GetRootStateMachine().ActiveStates.Contains(G.Find<FSMState>(I, Bs)));
}

TEST_F(FSMEvaluation, AReceivedTransitionsServerTimeIsItsSourcesWhenItEndsAndInTheHistory)
{
	FSMGraphBuilder G(Unique("ServerTime"));
	const auto A = G.State("A");
	const auto Bs = G.State("B");
	const auto Cs = G.State("C");
	// Both conditions answer false, so only the direct TakeTransition calls below can move the
	// machine.
	const auto AtoB = G.Transition(A, Bs, 0, [](USMInstance*) { return false; });
	const auto BtoC = G.Transition(Bs, Cs, 0, [](USMInstance*) { return false; });
	USMInstance* I = Make(G.Build());
	I->Start();
	FSMStateMachine& Root = I->GetRootStateMachine();
	FSMState* From = G.Find<FSMState>(I, A);
	FSMTransitionTransaction Received;
	// The time in a received transaction belongs to the state being left: 2.5 must appear on A and
	// in the history entry written for A, not on B.
	Received.ActiveTime = 2.5f;
	ASSERT_TRUE(Root.TakeTransition(G.Find<FSMTransition>(I, AtoB), From, G.Find<FSMState>(I, Bs), &Received, 0.f));
	EXPECT_EQ(From->ServerTimeInState, 2.5f);
	// The history lists states that have been left, so with B still active there is one entry.
	ASSERT_EQ(I->GetStateHistory().Num(), 1);
	EXPECT_EQ(I->GetStateHistory()[0].ServerTimeInState, 2.5f);
	// The authority keeps its own time: the destination, started with the local -1, ends with it.
	FSMTransitionTransaction Applied;
	Applied.ActiveTime = 4.f;
	// With this flag set the 4 seconds are not copied: B keeps -1 and so does the second history
	// entry.
	Applied.bAppliedByAuthority = true;
	ASSERT_TRUE(Root.TakeTransition(G.Find<FSMTransition>(I, BtoC), G.Find<FSMState>(I, Bs), G.Find<FSMState>(I, Cs),
	                                &Applied, 0.f));
	EXPECT_EQ(G.Find<FSMState>(I, Bs)->ServerTimeInState, -1.f);
	ASSERT_EQ(I->GetStateHistory().Num(), 2);
	EXPECT_EQ(I->GetStateHistory()[1].ServerTimeInState, -1.f);
}

// Switches set on a transition after it was bound still decide whether its condition runs and what it answers.
TEST_F(FSMEvaluation, SwitchesSetAfterBindingStillApply)
{
	struct FCase
	{
		const char* Name;
		// What the condition would answer if it ran. In each case where it must not run, this is
		// the opposite of the expected outcome, so a condition that was consulted after all would
		// also give the wrong result.
		bool bConditionPasses;
		std::function<void(FSMTransition&)> Change;
		bool bConditionRuns;
		bool bTaken;
	};
	const FCase Cases[] = {
	    {"Plain", true, [](FSMTransition&) {}, true, true},
	    {"CannotEvaluate", true, [](FSMTransition& T) { T.bCanEvaluate = false; }, false, false},
	    {"AlwaysFalse", true,
	     [](FSMTransition& T) { T.ConditionalEvaluationType = ESMConditionalEvaluationType::SM_AlwaysFalse; }, false,
	     false},
	    {"AlwaysTrue", false,
	     [](FSMTransition& T) { T.ConditionalEvaluationType = ESMConditionalEvaluationType::SM_AlwaysTrue; }, false,
	     true},
	    {"FromEvent", false, [](FSMTransition& T) { T.bCanEnterTransitionFromEvent = true; }, false, true},
	};
	for (const FCase& Case : Cases)
	{
		int32 Runs = 0;
		FSMGraphBuilder G(Unique(Case.Name));
		const auto A = G.State("A");
		const auto Bs = G.State("B");
		// The comma operator counts the call first and then yields the case's answer.
		G.Transition(A, Bs, 0, [&](USMInstance*) { return ++Runs, Case.bConditionPasses; });
		USMInstance* I = Make(G.Build());
		I->Start();
		FSMState_Base* Start = I->GetRootStateMachine().ActiveStates[0];
		// The machine has already started, so the switch is changed on the live link and not on
		// the authored one.
		Case.Change(*Start->OutgoingTransitions[0]);
		I->Update(0.1f);
		EXPECT_EQ(Runs > 0, Case.bConditionRuns) << Case.Name;
		// The machine has one active state at a time here, so a pointer other than the starting
		// state means that the link was taken.
		EXPECT_EQ(I->GetRootStateMachine().ActiveStates[0] != Start, Case.bTaken) << Case.Name;
	}
}

// The update of a lone active state with plain transitions has a fast path; whatever it does not handle itself
// (conduits, parallel or chained transitions, a pending event, node instances, a listener, a machine waiting for
// its transaction) must come out of an update exactly as the general run makes it.
TEST_F(FSMEvaluation, FastAndGeneralRunsAgreeOnEveryCase)
{
	struct FCase
	{
		const char* Name;
		// Receives the states A and B already created and adds the links and further nodes of the
		// case. It runs once for each path, so each path gets its own graph.
		std::function<void(FSMGraphBuilder&, FSMGraphBuilder::FNodeId A, FSMGraphBuilder::FNodeId B)> Author;
		// Changes that need a started instance. It may be left empty, which is why it is tested
		// before it is called.
		std::function<void(USMInstance*, FSMEventLogPtr)> AfterStart;
	};
	UClass* StateClass = FSMGraphBuilder::MakeNodeClass(Unique("StateNode"), USMStateInstance::StaticClass(), Log);
	UClass* TransitionClass =
	    FSMGraphBuilder::MakeNodeClass(Unique("TransitionNode"), USMTransitionInstance::StaticClass(), Log);
	// Makes a condition that passes on every Every-th call: Flip(3) answers false, false, true,
	// and so on. The count is held by a shared pointer, so copies of one condition count together,
	// while each call of Flip starts a new count. A path that evaluated a condition once more or
	// once less than the other would shift its later answers and so show up in the trace.
	auto Flip = [](int32 Every)
	{ return [Every, Calls = std::make_shared<int32>(0)](USMInstance*) { return ++*Calls % Every == 0; }; };
	const FCase Cases[] = {
	    {"Conduit",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     const auto C = G.Conduit("C", FSMGraphBuilder::Root, Flip(2), false);
		     const auto D = G.Conduit("D", FSMGraphBuilder::Root, Flip(2), true);
		     // The route through C is tried first and the one through D second, with counters of
		     // different pace. B has no exits here, so the machine rests once it arrives.
		     G.Transition(A, C, 0, Flip(3));
		     G.Transition(A, D, 1, Flip(2));
		     G.Transition(C, Bs);
		     G.Transition(D, Bs);
	     },
	     {}},
	    {"Parallel",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     const auto C = G.State("C");
		     // Both links pass on every second call, so B and C can become active together and the
		     // machine no longer has a lone active state.
		     for (const auto T : {G.Transition(A, Bs, 0, Flip(2)), G.Transition(A, C, 1, Flip(2))})
			     G.Configure(T, [](FSMNode_Base& N) { static_cast<FSMTransition&>(N).bRunParallel = true; });
		     G.Transition(Bs, A, 0, Flip(3));
	     },
	     {}},
	    {"EvaluatedOnStart",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     const auto C = G.State("C");
		     // Lets B's exit be considered in the run that enters B, so that links can chain.
		     G.Configure(Bs, [](FSMNode_Base& N) { static_cast<FSMState_Base&>(N).bEvalTransitionsOnStart = true; });
		     G.Transition(A, Bs, 0, Flip(2));
		     G.Transition(Bs, C, 0, Flip(2));
		     G.Transition(C, A, 0, Flip(2));
		     G.Transition(A, A, 1, Flip(3));
	     },
	     {}},
	    {"PendingEvent",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     // Fails on its first 99 calls, so within eight updates it is the event flag set after
		     // the start that is meant to take A to B.
		     G.Transition(A, Bs, 0, Flip(100));
		     G.Transition(Bs, A, 0, Flip(2));
	     },
	     [](USMInstance* I, FSMEventLogPtr)
	     { I->GetRootStateMachine().ActiveStates[0]->OutgoingTransitions[0]->bCanEnterTransitionFromEvent = true; }},
	    {"NodeInstances",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     G.NodeClass(A, StateClass);
		     G.NodeClass(Bs, StateClass);
		     const auto T = G.Transition(A, Bs, 0, Flip(2));
		     G.NodeClass(T, TransitionClass);
		     G.Configure(T,
		                 [](FSMNode_Base& N) {
			                 // Only A -> B is switched here to the answer of its node instance; B
			                 // -> A gets a node instance but no such setting.
			                 static_cast<FSMTransition&>(N).ConditionalEvaluationType =
			                     ESMConditionalEvaluationType::SM_NodeInstance;
		                 });
		     G.NodeClass(G.Transition(Bs, A, 0, Flip(2)), TransitionClass);
	     },
	     {}},
	    {"Listener",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     const auto M = G.StateMachine("M");
		     G.State("X", M);
		     G.Transition(A, Bs, 0, Flip(2));
		     G.Transition(Bs, M, 0, Flip(2));
		     G.Transition(M, A, 0, Flip(3));
	     },
	     [](USMInstance* I, FSMEventLogPtr Log) { FSMGraphBuilder::BindDelegates(I, Log, "D"); }},
	    {"WaitingForTransaction",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     G.Transition(A, Bs, 0, Flip(2));
		     G.Transition(Bs, A, 0, Flip(2));
	     },
	     [](USMInstance* I, FSMEventLogPtr Log)
	     {
		     UFakeNetwork* Net = NewObject<UFakeNetwork>(I);
		     I->GetRootStateMachine().NetworkedInterface = TScriptInterface<ISMStateMachineNetworkedInterface>(Net);
		     // A passing link now becomes a record and the machine waits in its state. The record
		     // count added to the trace shows whether both paths send equally often.
		     I->GetRootStateMachine().bCanTakeTransitionsLocally = false;
	     }},
	    {"NetworkedTakingLocally",
	     [&](FSMGraphBuilder& G, auto A, auto Bs)
	     {
		     G.Transition(A, Bs, 0, Flip(2));
		     G.Transition(Bs, A, 0, Flip(2));
	     },
	     [](USMInstance* I, FSMEventLogPtr Log)
	     {
		     // The same fake, but with local taking left as it is, so the case differs from the
		     // one before only in that flag.
		     UFakeNetwork* Net = NewObject<UFakeNetwork>(I);
		     I->GetRootStateMachine().NetworkedInterface = TScriptInterface<ISMStateMachineNetworkedInterface>(Net);
	     }},
	};
	FDateTimeClock Clock;
	Clock.SetFixed(FDateTime(638000000000000000));
	FScopedDateTimeClock Scoped(Clock);
	for (const FCase& Case : Cases)
	{
		// Index 0 is the fast path and index 1 the general one.
		TArray<FString> Traces[2];
		for (int32 Path = 0; Path < 2; ++Path)
		{
			// Lives until the end of this pass, so building, start and all eight updates run under
			// one setting.
			FSMFastEvaluationScope Fast(Path == 0);
			// The name differs between the paths, so the entries must come out independent of it
			// or the comparison could never match. That is why it is handed to AppendRunState.
			const FString Name = Unique(Case.Name) + (Path == 0 ? "_Fast" : "_General");
			FSMGraphBuilder G(Name, Log);
			const auto A = G.State("A");
			const auto Bs = G.State("B");
			Case.Author(G, A, Bs);
			USMInstance* I = Make(G.Build());
			Log->Clear();
			I->Start();
			if (Case.AfterStart)
				Case.AfterStart(I, Log);
			AppendRunState(Traces[Path], *Log, I, Name);
			for (int32 Step = 0; Step < 8; ++Step)
			{
				I->Update(0.1f);
				AppendRunState(Traces[Path], *Log, I, Name);
				// The cast gives null in the cases without a fake network, and they add no record
				// count.
				if (auto* Net = Cast<UFakeNetwork>(I->GetRootStateMachine().NetworkedInterface.GetObject()))
					Traces[Path].Add(FString::Printf("records: %d", Net->Records.Num()));
			}
		}
		// The lengths are compared first because the loop below indexes both arrays. It stops at
		// the first difference, since later entries would mostly follow from it.
		ASSERT_EQ(Traces[0].Num(), Traces[1].Num()) << Case.Name;
		for (int32 K = 0; K < Traces[0].Num(); ++K)
			ASSERT_EQ(Traces[0][K], Traces[1][K]) << Case.Name << ", entry " << K;
	}
}
