/*
 * Drives small state machines by hand through initialise, start, update, stop and shutdown, and
 * checks which events they report and in what order. The recording overrides, the node events and
 * the bound listener write to one shared Log, so a comparison with Trace() also fixes how they
 * interleave. Where a test has to decide when a transition passes, its condition captures a local
 * flag by reference, and flipping the flag between two updates makes the move. Delegates meant to
 * see initialisation have to be bound before Initialize is called.
 */
#include "SMTestFixture.h"

#include "SMState.h"
#include "SMStateInstance.h"
#include "SMTransition.h"
#include "SMTransitionInstance.h"
#include "UObject/SparseDelegate.h"

class FSMLifecycle : public FSMTest
{
};

TEST_F(FSMLifecycle, InitializeStartUpdateStopShutdownTrace)
{
	FSMGraphBuilder B(Unique("Life"), Log);
	const auto A = B.State("A");
	const auto C = B.State("B");
	bool bGo = false;
	B.Transition(A, C, 0, [&](USMInstance*) { return bGo; });
	UClass* Class = B.Build();
	// False leaves initialisation to the explicit call below, so the listener is bound in time to
	// record InitializedEvent.
	USMInstance* I = Make(Class, false);
	FSMGraphBuilder::BindDelegates(I, Log, "D");
	const FString P = Unique("Life");
	I->Initialize(Context);
	I->Start();
	I->Update(0.5f);
	bGo = true;
	// This update takes the transition. The trace shows A ending without an Update(0.25), and B
	// beginning without one either, while the machine itself still reports the 0.25 step.
	I->Update(0.25f);
	I->Stop();
	I->Shutdown();
	const std::string N = *P;
	// At each machine step the override reports before the delegate. Leaving a state runs End,
	// then the transition's Entered, then the machine's taken, changed and started events, and
	// then the next Begin.
	EXPECT_EQ(Trace(), (FStrings{
	                       N + ":OnPreStateMachineInitialized",
	                       N + ":OnStateMachineInitialized",
	                       "D.InitializedEvent",
	                       N + ":OnStateMachineStart",
	                       "D.StartedEvent",
	                       N + ":OnStateMachineStateStarted(Root)",
	                       "D.StateStartedEvent(Root)",
	                       N + ":OnStateMachineStateChanged(A<-null)",
	                       "D.StateChangedEvent(A<-null)",
	                       N + ":OnStateMachineStateStarted(A)",
	                       "D.StateStartedEvent(A)",
	                       N + ".A.Begin",
	                       N + ":OnStateMachineUpdate(0.50)",
	                       "D.UpdatedEvent(0.50)",
	                       N + ".A.Update(0.50)",
	                       N + ":OnStateMachineUpdate(0.25)",
	                       "D.UpdatedEvent(0.25)",
	                       N + ".A.End",
	                       N + ".A->B.Entered",
	                       N + ":OnStateMachineTransitionTaken(A->B)",
	                       "D.TransitionTakenEvent(A->B)",
	                       N + ":OnStateMachineStateChanged(B<-A)",
	                       "D.StateChangedEvent(B<-A)",
	                       N + ":OnStateMachineStateStarted(B)",
	                       "D.StateStartedEvent(B)",
	                       N + ".B.Begin",
	                       N + ".B.End",
	                       N + ":OnStateMachineStateChanged(null<-B)",
	                       "D.StateChangedEvent(null<-B)",
	                       N + ":OnStateMachineStop",
	                       "D.StoppedEvent",
	                       N + ":OnStateMachineShutdown",
	                       "D.ShutdownEvent",
	                   }));
	EXPECT_FALSE(I->IsInitialized());
	// A state enters the history when it is left: A through the transition, B through Stop. A's
	// time is 0.5 + 0.25 = 0.75, so the step that leaves it counts although A was not updated in
	// it. The history outlasts Shutdown.
	ASSERT_EQ(I->GetStateHistory().Num(), 2);
	EXPECT_EQ(I->GetStateHistory()[0].StateGuid, B.Find<FSMState>(I, A)->PathGuid);
	EXPECT_FLOAT_EQ(I->GetStateHistory()[0].TimeInState, 0.75f);
}

// The state and transition records reach a Blueprint override and a listener alike, whichever of them exists.
TEST_F(FSMLifecycle, RecordsReachOverridesAndListenersIndependently)
{
	struct FCase
	{
		const char* Name;
		bool bOverride;
		bool bListener;
	};
	for (const FCase& Case : {FCase{"Neither", false, false}, FCase{"Override", true, false},
	                          FCase{"Listener", false, true}, FCase{"Both", true, true}})
	{
		// The four cases share one Log, so entries of the previous case have to go first.
		Log->Clear();
		const FString Name = Unique(Case.Name);
		// A null log builds the class without recording overrides, which leaves the listener as
		// the sole possible source of entries.
		FSMGraphBuilder B(Name, Case.bOverride ? Log : nullptr);
		const auto A = B.State("A");
		const auto C = B.State("B");
		bool bGo = false;
		B.Transition(A, C, 0, [&](USMInstance*) { return bGo; });
		USMInstance* I = Make(B.Build(), false);
		if (Case.bListener)
			FSMGraphBuilder::BindDelegates(I, Log, "D");
		I->Initialize(Context);
		I->Start();
		I->Update(0.1f);
		bGo = true;
		I->Update(0.1f);
		I->Stop();

		FStrings Expected;
		const std::string N = *Name;
		// Adds the override's line before the listener's, the order in which the machine calls
		// them. The seven records below thus give no lines for Neither, seven for Override or
		// Listener, and fourteen for Both.
		auto Expect = [&](const std::string& Event, const std::string& Args)
		{
			if (Case.bOverride)
				Expected.push_back(N + ":OnStateMachine" + Event + "(" + Args + ")");
			if (Case.bListener)
				Expected.push_back("D." + Event + "Event(" + Args + ")");
		};
		Expect("StateStarted", "Root");
		Expect("StateChanged", "A<-null");
		Expect("StateStarted", "A");
		Expect("TransitionTaken", "A->B");
		Expect("StateChanged", "B<-A");
		Expect("StateStarted", "B");
		Expect("StateChanged", "null<-B");
		FStrings Records;
		for (const std::string& Entry : Trace())
			for (const char* Event : {"StateStarted", "StateChanged", "TransitionTaken"})
				if (Entry.find(Event) != std::string::npos)
					Records.push_back(Entry);
		EXPECT_EQ(Records, Expected) << Case.Name;
		// The history is kept even in the Neither case, where nothing observes the records. Entry
		// 1 is B, added by Stop.
		ASSERT_EQ(I->GetStateHistory().Num(), 2) << Case.Name;
		EXPECT_EQ(I->GetStateHistory()[1].StateGuid, B.Find<FSMState>(I, C)->PathGuid) << Case.Name;
	}
}

TEST_F(FSMLifecycle, DelegatesAreReflectedAndBindByFunctionName)
{
	FSMGraphBuilder B(Unique("Dyn"));
	B.State("A");
	UClass* Class = B.Build();
	USMInstance* I = Make(Class);
	USMTraceListener* Listener = FSMGraphBuilder::BindDelegates(Make(Class), Log, "L");
	FMulticastDelegateRef Started = FMulticastDelegateRef::Find(I, "OnStateMachineStartedEvent");
	ASSERT_TRUE(Started.IsValid());
	EXPECT_TRUE(Started.Add(Listener, "OnStarted"));
	// A function whose parameters differ from the signature is refused.
	EXPECT_FALSE(Started.Add(Listener, "OnUpdated"));
	EXPECT_FALSE(FMulticastDelegateRef::Find(I, "OnStateMachineStateChangedEvent").Add(Listener, "OnStateStarted"));
	I->Start();
	EXPECT_EQ(Trace(), (FStrings{"L.StartedEvent"}));

	// The class default objects are enough here, because the events are looked up as reflected
	// members and are not fired.
	for (const char* Member : {"OnStateBeginEvent", "OnPostStateBeginEvent", "OnStateUpdateEvent", "OnStateEndEvent"})
		EXPECT_TRUE(FMulticastDelegateRef::Find(GetMutableDefault<USMStateInstance>(), Member).IsValid()) << Member;
	EXPECT_TRUE(
	    FMulticastDelegateRef::Find(GetMutableDefault<USMTransitionInstance>(), "OnTransitionEnteredEvent").IsValid());
}
