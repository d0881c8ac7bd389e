#include "SMFakeNetwork.h"
#include "SMTestFixture.h"
#include "Core/DateTimeClock.h"

#include "SMConduit.h"
#include "SMState.h"
#include "SMTransaction.h"
#include "SMTransition.h"

class FSMEvaluation : public FSMTest
{
protected:
	FStrings Changes() const { return TraceWith("OnStateMachineStateChanged"); }
	std::string N(const char* Name) const { return *Unique(Name); }
};

TEST_F(FSMEvaluation, PriorityAndParallelTransitions)
{
	struct FCase
	{
		bool bParallel;
		FStrings Expected;
	};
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
		G.Configure(AB, [&](FSMNode_Base& N) { static_cast<FSMTransition&>(N).bRunParallel = Case.bParallel; });
		USMInstance* I = Make(G.Build());
		I->Start();
		Log->Clear();
		I->Update(0.1f);
		FStrings Got;
		for (const std::string& E : Trace())
			for (const char* Tag : {"A.End", "B.Begin", "C.Begin"})
				if (E.ends_with(std::string(".") + Tag))
					Got.push_back(Tag);
		EXPECT_EQ(Got, Case.Expected) << Case.bParallel;
		EXPECT_EQ(I->RootStateMachine.ActiveStates.Num(), Case.bParallel ? 2 : 1);
	}
}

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
	EXPECT_EQ(B->PreviousActiveState, G.Find<FSMState_Base>(I, A));
	EXPECT_FALSE(G.Find<FSMConduit>(I, C)->IsActive());
	EXPECT_EQ(I->RootStateMachine.ActiveStates, TArray<FSMState_Base*>({B}));
}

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
	G.Transition(A, A, 0, [&](USMInstance*) { return ++Count == 1; });
	USMInstance* I = Make(G.Build());
	I->Start();
	Log->Clear();
	I->Update(0.1f);
	const std::string P = N("Self");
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
	G.Configure(M, [](FSMNode_Base& N) { static_cast<FSMStateMachine&>(N).bWaitForEndState = true; });
	USMInstance* I = Make(G.Build());
	I->Start();
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, X)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, Out)->IsActive());
	bInner = true;
	I->Update(0.1f); // X -> Y inside; Y has no exits, so M is now in an end state
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->bEndStateReached);
	I->Update(0.1f);
	EXPECT_TRUE(G.Find<FSMState>(I, Out)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, Y)->IsActive());
}

TEST_F(FSMEvaluation, EmptyMachineIsInAnEndStateAtStart)
{
	FSMGraphBuilder G(Unique("Empty"));
	const auto M = G.StateMachine("M");
	USMInstance* I = Make(G.Build());
	I->Start();
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->bEndStateReached);
	EXPECT_TRUE(G.Find<FSMStateMachine>(I, M)->IsStateMachineInEndState());
}

TEST_F(FSMEvaluation, StopOnEndStateDuringAnUpdate)
{
	FSMGraphBuilder G(Unique("StopEnd"), Log);
	const auto A = G.State("A");
	const auto E = G.State("E");
	G.Transition(A, E);
	G.InstanceDefaults([](USMInstance& I) { I.bStopOnEndState = true; });
	USMInstance* I = Make(G.Build());
	I->Start();
	I->Update(0.1f);
	EXPECT_FALSE(I->HasStarted());
	EXPECT_EQ(TraceWith("OnStateMachineStop").size(), 1u);
}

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
	EXPECT_TRUE(TraceWith(".Update(").empty());
	bGo = true;
	I->EvaluateTransitions();
	EXPECT_TRUE(G.Find<FSMState>(I, Y)->IsActive());
	EXPECT_TRUE(TraceWith(".Update(").empty());
}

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
	EXPECT_EQ(Changes(), (FStrings{In + ":OnStateMachineStateChanged(Y<-X)", Out + ":OnStateMachineStateChanged(Y<-X)"}));
	EXPECT_EQ(TraceWith("StateStarted"), (FStrings{In + ":OnStateMachineStateStarted(Y)", Out + ":OnStateMachineStateStarted(Y)"}));
	EXPECT_EQ(I->StateHistory.Num(), 2) << "one entry per owner level";
}

TEST_F(FSMEvaluation, NetworkInterfaceWithoutLocalTakingSendsOneRecord)
{
	FSMGraphBuilder G(Unique("Net"));
	const auto A = G.State("A");
	const auto Bs = G.State("B");
	const auto T = G.Transition(A, Bs);
	USMInstance* I = Make(G.Build());
	UFakeNetwork* Net = NewObject<UFakeNetwork>(I);
	I->RootStateMachine.NetworkedInterface = TScriptInterface<ISMStateMachineNetworkedInterface>(Net);
	I->RootStateMachine.bCanTakeTransitionsLocally = false;
	FDateTimeClock Clock;
	Clock.SetFixed(FDateTime(638000000000000000));
	FScopedDateTimeClock Scoped(Clock);
	I->Start();
	I->Update(0.1f);
	ASSERT_EQ(Net->Records.Num(), 1);
	EXPECT_EQ(Net->Records[0].BaseGuid, G.Find<FSMTransition>(I, T)->PathGuid);
	EXPECT_TRUE(Net->Records[0].AdditionalGuids.IsEmpty());
	EXPECT_EQ(Net->Records[0].Timestamp, FDateTime(638000000000000000));
	EXPECT_EQ(Net->Records[0].ActiveTime, -1.f);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_TRUE(I->RootStateMachine.bWaitingForTransaction);
	// A received record applies even though local taking is off.
	FSMTransitionTransaction Received = Net->Records[0];
	I->RootStateMachine.TakeTransition(G.Find<FSMTransition>(I, T), G.Find<FSMState>(I, A), G.Find<FSMState>(I, Bs), &Received, 0.f);
	EXPECT_TRUE(I->RootStateMachine.ActiveStates.Contains(G.Find<FSMState>(I, Bs)));
}

// Switches set on a transition after it was bound still decide whether its condition runs and what it answers.
TEST_F(FSMEvaluation, SwitchesSetAfterBindingStillApply)
{
	struct FCase
	{
		const char* Name;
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
		G.Transition(A, Bs, 0, [&](USMInstance*) { return ++Runs, Case.bConditionPasses; });
		USMInstance* I = Make(G.Build());
		I->Start();
		FSMState_Base* Start = I->RootStateMachine.ActiveStates[0];
		Case.Change(*Start->OutgoingTransitions[0]);
		I->Update(0.1f);
		EXPECT_EQ(Runs > 0, Case.bConditionRuns) << Case.Name;
		EXPECT_EQ(I->RootStateMachine.ActiveStates[0] != Start, Case.bTaken) << Case.Name;
	}
}
