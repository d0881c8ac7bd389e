// Wrong-state calls, ticking, time, history and the regressions of the decided faults.
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "Core/CustomVersion.h"
#include "Modules/ModuleManager.h"
#include "SMBlueprintUtils.h"
#include "SMState.h"
#include "SMStateInstance.h"
#include "SMSystemModule.h"
#include "SMTransition.h"
#include "UObject/ScriptClassBuilder.h"

#include <cmath>

class FSMFaults : public FSMTest
{
protected:
	// Builds a class with the single link A -> B. The default condition fails, so the machine
	// stays in A unless a test passes its own. It returns the class and not an instance, which
	// lets the caller decide how to create and initialise one.
	UClass* TwoStates(
	    const char* Name, FSMCondition Condition = [](USMInstance*) { return false; })
	{
		FSMGraphBuilder G(Unique(Name), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		G.Transition(A, B, 0, Condition);
		return G.Build();
	}
};

namespace
{
// Everything a call in the wrong state could change without raising an event.
struct FMachineSnapshot
{
	uint16 Status = 0;
	bool bGraphBuilt = false;
	UObject* Context = nullptr;
	// Holds the root, A and B, in that order.
	TArray<uint8> NodesActive;
	TArray<FGuid> ActiveGuids;
	TArray<FSMStateHistory> History;
	int32 PendingActivations = 0;
	friend bool operator==(const FMachineSnapshot&, const FMachineSnapshot&) = default;
};
} // namespace

// Prepare brings a fresh instance into some state, and Call then makes one call that does not fit
// it. The log must stay empty and the snapshots taken before and after must be equal.
TEST_F(FSMFaults, CallsInTheWrongStateRaiseNothingAndChangeNothing)
{
	// A and B pass to each other whenever Pass is set, so any update that slipped through would move the machine
	// and add history even if it raised no event.
	auto Pass = std::make_shared<bool>(false);
	FSMGraphBuilder G(Unique("Wrong"), Log);
	const auto A = G.State("A");
	const auto B = G.State("B");
	// The flag is captured by value as a shared pointer, so the conditions stored with the class
	// keep it alive by themselves.
	G.Transition(A, B, 0, [Pass](USMInstance*) { return *Pass; });
	G.Transition(B, A, 0, [Pass](USMInstance*) { return *Pass; });
	UClass* Class = G.Build();
	auto Snapshot = [&](USMInstance* I)
	{
		FMachineSnapshot S;
		S.Status = I->GetStatusFlags();
		// A valid root guid is the sign that the graph was built, so the snapshot can also be
		// taken of an instance that was never initialised.
		S.bGraphBuilt = I->GetRootStateMachine().Guid.IsValid();
		S.Context = I->GetContext();
		S.NodesActive = {uint8(I->GetRootStateMachine().IsActive()), uint8(G.Find<FSMState>(I, A)->IsActive()),
		                 uint8(G.Find<FSMState>(I, B)->IsActive())};
		I->GetAllActiveStateGuids(S.ActiveGuids);
		S.History = I->GetStateHistory();
		S.PendingActivations = I->GetPendingStateActivations().Num();
		return S;
	};
	// Started, one transition taken (A is in the history, B is active), and the next one ready to pass.
	auto Run = [&](USMInstance* I)
	{
		I->Initialize(Context);
		I->Start();
		*Pass = true;
		I->Update(1.f);
		*Pass = true;
	};
	auto RunAndStop = [&](USMInstance* I)
	{
		Run(I);
		I->Stop();
	};
	struct FCase
	{
		const char* Name;
		std::function<void(USMInstance*)> Prepare;
		std::function<void(USMInstance*)> Call;
		// Whether Prepare should leave a history entry. It is checked before the call, so a case
		// whose machine never moved cannot pass by accident. The history outlives both Stop and
		// Shutdown.
		bool bHistory;
	};
	const FCase Cases[] = {
	    {"start before initialize", [](USMInstance*) {}, [](USMInstance* I) { I->Start(); }, false},
	    {"update before initialize", [](USMInstance*) {}, [](USMInstance* I) { I->Update(1.f); }, false},
	    {"update before start", [&](USMInstance* I) { I->Initialize(Context); }, [](USMInstance* I) { I->Update(1.f); },
	     false},
	    {"stop before start", [&](USMInstance* I) { I->Initialize(Context); }, [](USMInstance* I) { I->Stop(); },
	     false},
	    {"update after stop", RunAndStop, [](USMInstance* I) { I->Update(1.f); }, true},
	    {"stop after stop", RunAndStop, [](USMInstance* I) { I->Stop(); }, true},
	    {"second shutdown",
	     [&](USMInstance* I)
	     {
		     Run(I);
		     I->Shutdown();
	     },
	     [](USMInstance* I) { I->Shutdown(); }, true},
	    {"update after shutdown",
	     [&](USMInstance* I)
	     {
		     Run(I);
		     I->Shutdown();
	     },
	     [](USMInstance* I) { I->Update(1.f); }, true},
	    {"second start", Run, [](USMInstance* I) { I->Start(); }, true},
	    {"update inside an update",
	     [&](USMInstance* I)
	     {
		     Run(I);
		     // Sets the flag by hand to imitate a call made in the middle of an update, without
		     // needing an event to make it from.
		     I->SetStatus(USMInstance::SF_IsUpdating, true);
	     },
	     [](USMInstance* I) { I->Update(1.f); }, true},
	    {"start while the root still runs",
	     [&](USMInstance* I)
	     {
		     Run(I);
		     // Clears only the instance's flag while the root stays active, so Start cannot rely
		     // on that flag alone.
		     I->SetStatus(USMInstance::SF_HasStarted, false);
	     },
	     [](USMInstance* I) { I->Start(); }, true},
	    {"initialize twice", Run, [&](USMInstance* I) { I->Initialize(Context); }, true},
	    {"initialize without context", [](USMInstance*) {}, [](USMInstance* I) { I->Initialize(nullptr); }, false},
	};
	for (const FCase& Case : Cases)
	{
		*Pass = false;
		// Each case gets its own uninitialised instance, because the preparations leave lasting
		// status and history behind.
		USMInstance* I = Make(Class, false);
		Case.Prepare(I);
		ASSERT_EQ(I->GetStateHistory().IsEmpty(), !Case.bHistory) << Case.Name << ": the prepared machine";
		const FMachineSnapshot Before = Snapshot(I);
		// Drops the events raised by Prepare, so that whatever is logged afterwards comes from the
		// call under test.
		Log->Clear();
		Case.Call(I);
		EXPECT_TRUE(Log->Entries.IsEmpty()) << Case.Name;
		const FMachineSnapshot After = Snapshot(I);
		EXPECT_EQ(After.Status, Before.Status) << Case.Name;
		EXPECT_EQ(After.bGraphBuilt, Before.bGraphBuilt) << Case.Name;
		EXPECT_EQ(After.Context, Before.Context) << Case.Name;
		EXPECT_EQ(After.NodesActive, Before.NodesActive) << Case.Name;
		EXPECT_EQ(After.ActiveGuids, Before.ActiveGuids) << Case.Name;
		EXPECT_EQ(After.History, Before.History) << Case.Name;
		EXPECT_EQ(After.PendingActivations, Before.PendingActivations) << Case.Name;
	}
}

TEST_F(FSMFaults, TickAccumulatesToTheInterval)
{
	FSMGraphBuilder G(Unique("Tick"), Log);
	G.State("A");
	G.InstanceDefaults([](USMInstance& I) { I.SetTickInterval(0.25f); });
	USMInstance* I = Make(G.Build());
	I->Start();
	Log->Clear();
	// Against an interval of 0.25, two ticks give 0.2 and nothing happens; the third gives 0.3 and
	// updates with the whole sum, not with 0.25 or 0.1. The sum then starts again, so six ticks
	// make two updates of 0.30.
	for (int32 F = 0; F < 6; ++F)
		I->Tick(0.1f);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"), (FStrings{*(Unique("Tick") + ":OnStateMachineUpdate(0.30)"),
	                                                        *(Unique("Tick") + ":OnStateMachineUpdate(0.30)")}));
	// Without an interval, each tick updates at once, however short it is.
	I->SetTickInterval(0.f);
	Log->Clear();
	I->Tick(0.05f);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate").size(), 1u);
	I->SetCanEverTick(false);
	Log->Clear();
	I->Tick(0.05f);
	EXPECT_TRUE(TraceWith(":OnStateMachineUpdate").empty());
	// Before initialisation the accumulated time is dropped.
	USMInstance* Fresh = Make(G.Build(), false);
	Fresh->SetTickInterval(0.1f);
	Fresh->Tick(0.2f);
	EXPECT_EQ(Fresh->GetTickAccumulator(), 0.f);
}

TEST_F(FSMFaults, HistoryBounds)
{
	// A bound of 2 keeps the two newest entries, while zero and a negative bound both keep none;
	// negative does not mean unlimited.
	for (const int32 Bound : {2, 0, -3})
	{
		FSMGraphBuilder G(Unique(Bound < 0 ? "HistNeg" : Bound == 0 ? "HistZero" : "Hist"));
		const auto A = G.State("A");
		const auto B = G.State("B");
		const auto C = G.State("C");
		const auto D = G.State("D");
		G.Transition(A, B);
		G.Transition(B, C);
		G.Transition(C, D);
		G.InstanceDefaults([Bound](USMInstance& I) { I.SetStateHistoryMaxCount(Bound); });
		USMInstance* I = Make(G.Build());
		I->Start();
		// Three updates leave A, B and C in turn. With a bound of 2, A's entry is dropped, and B
		// and C remain with the oldest first.
		for (int32 K = 0; K < 3; ++K)
			I->Update(0.1f);
		ASSERT_TRUE(G.Find<FSMState>(I, D)->IsActive());
		if (Bound <= 0)
		{
			EXPECT_TRUE(I->GetStateHistory().IsEmpty());
			continue;
		}
		ASSERT_EQ(I->GetStateHistory().Num(), 2);
		EXPECT_EQ(I->GetStateHistory()[0].StateGuid, G.Find<FSMState>(I, B)->PathGuid);
		EXPECT_EQ(I->GetStateHistory()[1].StateGuid, G.Find<FSMState>(I, C)->PathGuid);
		// Lowering the bound trims existing entries at once and does not wait for the next write.
		I->SetStateHistoryMaxCount(-1);
		EXPECT_TRUE(I->GetStateHistory().IsEmpty());
	}
}

// The ring against the list it replaces (append, then drop the oldest beyond the bound), read between writes and
// not, through wraps and bound changes in both directions.
TEST(FSMStateHistoryRing, KeepsTheEntriesAndOrderOfABoundedList)
{
	struct FStep
	{
		int32 Bound;
		int32 Adds;
		bool bReadEachAdd;
	};
	// Traced by entry number: the first two steps end with 7, 8, 9 after wrapping; growing to 5
	// gives 8 to 12 and then 12 to 16. Shrinking to 2 leaves 15, 16, and one add makes that 16,
	// 17. The bound of 4 ends with 23 to 26, zero empties the ring, the bound of 1 keeps 29, and
	// the last step ends with 29, 30, 31.
	const FStep Steps[] = {{3, 2, false}, {3, 7, false}, {5, 3, true},  {5, 4, false}, {2, 1, false},
	                       {4, 9, true},  {0, 0, false}, {1, 3, false}, {6, 2, false}};
	FSMStateHistoryRing Ring;
	TArray<FSMStateHistory> Plain;
	int32 Next = 0;
	for (const FStep& Step : Steps)
	{
		Ring.Trim(Step.Bound);
		// Removes the surplus from the front: five entries under a bound of 2 lose three. The
		// inner max treats a negative bound as zero, and the outer one removes nothing when the
		// list is already short enough.
		Plain.RemoveAt(0, std::max(0, Plain.Num() - std::max(0, Step.Bound)));
		for (int32 K = 0; K < Step.Adds; ++K)
		{
			// Guid, time and duration all come from the running number, so no two entries are
			// equal and a lost, repeated or misplaced one shows in the comparison.
			const FSMStateHistory Entry{FGuid(1, 2, 3, uint32(++Next)), FDateTime(int64(Next)), float(Next), -1.f};
			Ring.Add(Entry, Step.Bound);
			Plain.Add(Entry);
			Plain.RemoveAt(0, std::max(0, Plain.Num() - Step.Bound));
			if (Step.bReadEachAdd)
			{
				ASSERT_EQ(Ring.GetEntries(), Plain) << "entry " << Next;
			}
		}
		ASSERT_EQ(Ring.GetEntries(), Plain) << "after entry " << Next;
		EXPECT_EQ(Ring.Num(), Plain.Num());
	}
	Ring.Reset();
	EXPECT_TRUE(Ring.IsEmpty());
}

TEST_F(FSMFaults, InitializeDuringAsyncInitialisationIsIgnored)
{
	USMInstance* I = Make(TwoStates("Async"), false);
	// Pretends that an asynchronous initialisation is under way. The plain Initialize must then
	// leave the instance alone, while the call that completes the asynchronous work still builds
	// the graph.
	I->SetInitializingAsyncForTests(true);
	I->Initialize(Context);
	EXPECT_FALSE(I->GetRootStateMachine().Guid.IsValid()) << "no graph was built";
	I->InitializeFromAsyncTask(Context);
	EXPECT_TRUE(I->GetRootStateMachine().Guid.IsValid());
}

TEST_F(FSMFaults, FailedReferencedBuildLeavesThatInstanceUninitialised)
{
	FSMGraphBuilder Broken(Unique("Broken"));
	const auto X = Broken.State("X");
	const auto Y = Broken.State("Y");
	const auto T = Broken.Transition(X, Y);
	// Points the link at a guid that none of the authored nodes has, so its destination cannot be
	// resolved when the graph is built.
	Broken.Configure(T, [](FSMNode_Base& N) { static_cast<FSMTransition&>(N).ToGuid = FGuid(9, 9, 9, 9); });
	UClass* BrokenClass = Broken.Build();
	FSMGraphBuilder Outer(Unique("Outer"));
	const auto R = Outer.Reference("R", BrokenClass);
	USMInstance* I = Make(Outer.Build());
	USMInstance* Ref = Outer.Find<FSMStateMachine>(I, R)->ReferencedStateMachine;
	// The referenced instance must exist even though its build failed; only its initialisation is
	// missing.
	ASSERT_TRUE(Ref);
	EXPECT_FALSE(Ref->IsInitialized());
	EXPECT_FALSE(Make(BrokenClass)->IsInitialized()) << "the blocking path agrees";
}

TEST_F(FSMFaults, StackInstancesDoNotPileUpAndResetUsesTheirOwnTemplates)
{
	UClass* StackA = FSMGraphBuilder::MakeNodeClass(Unique("StackA"), USMStateInstance::StaticClass(), Log);
	UClass* StackB = FSMGraphBuilder::MakeNodeClass(Unique("StackB"), USMStateInstance::StaticClass(), Log);
	FSMGraphBuilder G(Unique("Stacks"));
	const auto A = G.State("A");
	G.Template("TA", StackA, [](UObject* O) { static_cast<USMNodeInstance*>(O)->InputPriority = 11; });
	G.Template("TB", StackB,
	           [](UObject* O)
	           {
		           static_cast<USMNodeInstance*>(O)->InputPriority = 22;
		           static_cast<USMNodeInstance*>(O)->bResetVariablesOnInitialize = true;
	           });
	// A name without a template is skipped and leaves no null entry, so the instances are StackB
	// and then StackA. Instance 0 thus belongs to name 1, and a reset that paired the two lists by
	// index would use the wrong template.
	G.Configure(A, [](FSMNode_Base& N) { N.StackTemplateNames = {"Missing", "TB", "TA"}; });
	UClass* Class = G.Build();
	USMInstance* I = Make(Class);
	// The pointer is kept across the shutdown and the new initialisation below, so the test also
	// relies on the node staying in place.
	FSMState* S = G.Find<FSMState>(I, A);
	// The second round sees the node after it was initialised again: there must still be two
	// instances, not four.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		ASSERT_EQ(S->StackNodeInstances.Num(), 2);
		EXPECT_EQ(S->StackNodeInstances[0]->GetClass(), StackB);
		EXPECT_EQ(S->StackNodeInstances[1]->GetClass(), StackA);
		// Overwrites the template's 22, so that the reset has something to restore.
		S->StackNodeInstances[0]->InputPriority = 5;
		S->ResetNodeInstanceVariables();
		EXPECT_EQ(S->StackNodeInstances[0]->InputPriority, 22) << "reset from its own template";
		I->Shutdown();
		I->Initialize(Context);
	}
}

TEST_F(FSMFaults, StopFromAStateChangedEventLeavesNoStateActive)
{
	FSMGraphBuilder G(Unique("StopInEvent"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	G.Transition(A, B);
	USMInstance* I = Make(G.Build());
	I->Start();
	// Stops the instance from inside its own update, at a point where A has ended and B has not
	// yet been started. The rest of the run must notice this and not begin B afterwards.
	FSMGraphBuilder::BindDelegates(I, nullptr, "D")->Reaction = [](USMInstance* Self, const FString& Entry)
	{
		if (Entry == FString("D.StateChangedEvent(B<-A)"))
			Self->Stop();
	};
	I->Update(0.1f);
	EXPECT_FALSE(I->HasStarted());
	EXPECT_FALSE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, B)->IsActive());
	EXPECT_TRUE(I->GetRootStateMachine().ActiveStates.IsEmpty());
	// The stop must leave the machine fit for a new start, which begins at A again and not where
	// the run was cut off.
	I->Start();
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
}

TEST_F(FSMFaults, OutsideChainsMustBeRealChainsOfTheMachine)
{
	FSMGraphBuilder G(Unique("Chains"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	const auto C = G.State("C");
	const auto M = G.StateMachine("M");
	const auto X = G.State("X", M);
	const auto Y = G.State("Y", M);
	const auto AB = G.Transition(A, B, 0, [](USMInstance*) { return false; });
	const auto CA = G.Transition(C, A, 0, [](USMInstance*) { return false; });
	const auto XY = G.Transition(X, Y, 0, [](USMInstance*) { return false; });
	USMInstance* I = Make(G.Build());
	I->Start();
	FSMStateMachine& Root = I->GetRootStateMachine();
	// X -> Y belongs to M, so the root must refuse it even though it is a real link of the same
	// instance.
	EXPECT_FALSE(Root.TakeTransitionChain({G.Find<FSMTransition>(I, XY)})) << "a link of another machine";
	// A -> B ends in B but C -> A begins in C. The first link would be fine alone, yet nothing of
	// the chain may be taken, so A stays active.
	EXPECT_FALSE(Root.TakeTransitionChain({G.Find<FSMTransition>(I, AB), G.Find<FSMTransition>(I, CA)}))
	    << "disconnected";
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	// The same link is accepted by itself although its condition answers false: an outside chain
	// is checked for its shape, not evaluated again.
	EXPECT_TRUE(Root.TakeTransitionChain({G.Find<FSMTransition>(I, AB)}));
	EXPECT_TRUE(G.Find<FSMState>(I, B)->IsActive());
}

TEST_F(FSMFaults, ReferenceCyclesAndForeignDynamicClassesFailTheBuild)
{
	FSMGraphBuilder Self(Unique("SelfRef"));
	Self.State("A");
	// A plain machine with one state that serves as a valid target for both references below, so
	// each build fails only because of the change made to it.
	UClass* SelfClass = Self.Build();
	// Point the class at itself after it exists.
	FSMGraphBuilder Cyclic(Unique("Cyclic"));
	const auto R = Cyclic.Reference("R", SelfClass);
	UClass* CyclicClass = Cyclic.Build();
	// The change is made on the class default object, so instances created from the class
	// afterwards carry the cycle. The build must give up instead of nesting without end.
	Cyclic.Find<FSMStateMachine>(static_cast<USMInstance*>(CyclicClass->GetDefaultObject()), R)
	    ->ReferencedStateMachineClass = CyclicClass;
	EXPECT_FALSE(Make(CyclicClass)->IsInitialized());

	FSMGraphBuilder Dynamic(Unique("Dynamic"));
	const auto D = Dynamic.Reference("D", SelfClass);
	// Names a member that the class does not have, so the class to reference cannot be looked up
	// when the graph is built.
	Dynamic.Configure(D, [](FSMNode_Base& N)
	                  { static_cast<FSMStateMachine&>(N).DynamicStateMachineReferenceVariable = "Chosen"; });
	TScriptClassBuilder<USMBlueprintGeneratedClass>* Unused = nullptr;
	(void)Unused;
	UClass* DynamicClass = Dynamic.Build();
	EXPECT_FALSE(Make(DynamicClass)->IsInitialized()) << "the dynamic member is missing";
}

// P refers to the A class twice and that class refers to the B class once, so there must be two
// instances of each and nothing shared between R1 and R2.
TEST_F(FSMFaults, NestedReferencesGetTheirOwnInstances)
{
	FSMGraphBuilder Bb(Unique("B"));
	Bb.State("Z");
	// Only the innermost class allows replication as a reference, so P lists two entries, one for
	// each B instance.
	Bb.InstanceDefaults([](USMInstance& I) { I.SetCanReplicateAsReference(true); });
	UClass* BClass = Bb.Build();
	FSMGraphBuilder Ab(Unique("A"));
	Ab.Reference("ToB", BClass);
	UClass* AClass = Ab.Build();
	FSMGraphBuilder Pb(Unique("P"));
	const auto R1 = Pb.Reference("R1", AClass);
	const auto R2 = Pb.Reference("R2", AClass);
	USMInstance* P = Make(Pb.Build());
	ASSERT_TRUE(P->IsInitialized());
	USMInstance* A1 = Pb.Find<FSMStateMachine>(P, R1)->ReferencedStateMachine;
	USMInstance* A2 = Pb.Find<FSMStateMachine>(P, R2)->ReferencedStateMachine;
	USMInstance* B1 = A1->GetRootStateMachine().States[0]->IsStateMachine()
	                      ? static_cast<FSMStateMachine*>(A1->GetRootStateMachine().States[0])->ReferencedStateMachine
	                      : nullptr;
	USMInstance* B2 = static_cast<FSMStateMachine*>(A2->GetRootStateMachine().States[0])->ReferencedStateMachine;
	ASSERT_TRUE(B1 && B2);
	EXPECT_NE(B1, B2);
	ASSERT_EQ(P->GetReplicatedReferences().Num(), 2);
	// Both entries come from the same authored node, so only the path through R1 or R2 can tell
	// them apart.
	EXPECT_NE(P->GetReplicatedReferences()[0].PathGuid, P->GetReplicatedReferences()[1].PathGuid);
	// The owner is the instance directly above, not the outermost one.
	EXPECT_EQ(B2->GetReferenceOwner(), A2);
}

TEST_F(FSMFaults, CreationLibraryRefusesBadInput)
{
	UClass* Class = TwoStates("Create");
	FScriptClassBuilder Abstract("/Game/SM/" + Unique("Abstract") + "." + Unique("Abstract") + "_C", Class);
	Abstract.SetClassFlags(CLASS_Abstract);
	UClass* AbstractClass = Abstract.Build();
	FSMGraphBuilder Sub(Unique("Sub"), nullptr, Class);
	UClass* SubClass = Sub.Build();
	// An instance of a subclass, used below as a template for its parent class. The classes
	// differ, so the template must be refused.
	USMInstance* SubTemplate = NewObject<USMInstance>(Context, SubClass);
	// Read after the setup objects were made. An unchanged count afterwards shows that bad input
	// is turned away before object creation is tried.
	const int32 RefusedBefore = FObjectCreationErrors::GetRefusedCount();
	// The refusals cover, in turn, no class, a class that is no state machine, no context, an
	// abstract class and a template of another class.
	EXPECT_EQ(USMBlueprintUtils::K2_CreateStateMachineInstance(nullptr, Context, true), nullptr);
	EXPECT_EQ(USMBlueprintUtils::K2_CreateStateMachineInstance(UObject::StaticClass(), Context, true), nullptr);
	EXPECT_EQ(USMBlueprintUtils::K2_CreateStateMachineInstance(Class, nullptr, true), nullptr);
	EXPECT_EQ(USMBlueprintUtils::K2_CreateStateMachineInstance(AbstractClass, Context, true), nullptr);
	EXPECT_EQ(USMBlueprintUtils::CreateStateMachineInstanceFromTemplate(Class, Context, SubTemplate, true), nullptr);
	EXPECT_EQ(FObjectCreationErrors::GetRefusedCount(), RefusedBefore) << "nothing was even attempted";
	// Valid input with the last argument false still gives an instance, but leaves its
	// initialisation to the caller.
	USMInstance* Later = USMBlueprintUtils::K2_CreateStateMachineInstance(Class, Context, false);
	ASSERT_TRUE(Later);
	EXPECT_FALSE(Later->IsInitialized());
	EXPECT_TRUE(USMBlueprintUtils::K2_CreateStateMachineInstance(Class, Context, true)->IsInitialized());
}

// The test registers neither of the two itself, so both must already be in place when it runs.
TEST(SMRegistration, ModuleAndCustomVersion)
{
	EXPECT_TRUE(FModuleManager::Get().IsModuleRegistered("SMSystem"));
	const FCustomVersion* Version = FCustomVersionRegistry::Find(FGuid(0xCB1E2B23, 0x036C43AF, 0x9814D8FB, 0x0D9F181F));
	ASSERT_TRUE(Version);
	EXPECT_EQ(Version->Version, 1);
}
