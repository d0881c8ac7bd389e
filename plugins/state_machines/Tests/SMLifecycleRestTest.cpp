// Lifecycle details beside the main trace: moving into the context, the replicated-member list, routing through
// the owning component, destruction, chains taken from outside on a client, and conduit initialisation.
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "SMConduit.h"
#include "SMConduitInstance.h"
#include "SMState.h"
#include "SMTransition.h"
#include "UObject/ScriptClassBuilder.h"

// Records the flags of every rename, so tests can see how the instance moves into its context.
class USMRenameProbe : public USMInstance
{
	DECLARE_CLASS(USMRenameProbe, USMInstance)
	static void RegisterReflection(TClassBuilder<USMRenameProbe>& B) {}

	// One entry per rename, so the length of the array also tells how many times the object was
	// moved.
	TArray<uint32> RenameFlags;
	bool Rename(const TCHAR* NewName, UObject* NewOuter, uint32 Flags) override
	{
		// The call is recorded and then passed on, so the outer really changes and the tests can
		// check both the move and its flags.
		RenameFlags.Add(Flags);
		return Super::Rename(NewName, NewOuter, Flags);
	}
};
IMPLEMENT_CLASS(USMRenameProbe, SMSystemTests)

// Stands in for an owning component: records the lifecycle calls routed to it.
class USMFakeComponent : public UObject, public ISMStateMachineInterface
{
	DECLARE_CLASS(USMFakeComponent, UObject)
	static void RegisterReflection(TClassBuilder<USMFakeComponent>& B) { B.Interface<ISMStateMachineInterface>(); }

	// Must be set right after creation: each lifecycle method below writes to it without a null
	// check.
	FSMEventLogPtr Log;
	// The lifecycle methods just log and drive no state machine. An instance that hands its calls
	// to this component therefore stays as it was.
	void Initialize(UObject* Context) override { Log->Add("Component.Initialize"); }
	void Start() override { Log->Add("Component.Start"); }
	void Update(float DeltaSeconds) override { Log->Add("Component.Update"); }
	void Stop() override { Log->Add("Component.Stop"); }
	void Restart() override { Log->Add("Component.Restart"); }
	void Shutdown() override { Log->Add("Component.Shutdown"); }
};
IMPLEMENT_CLASS(USMFakeComponent, SMSystemTests)

class FSMLifecycleRest : public FSMTest
{
protected:
	// Reads the script-declared "Marker" through reflection, as it has no C++ member. The result
	// is a reference and can be assigned to. The object's class must have an int32 property of
	// that name, since the lookup is not checked.
	static int32& Marker(UObject* Object)
	{
		return *Object->GetClass()->FindPropertyByName("Marker")->ContainerPtrToValuePtr<int32>(Object);
	}
};

TEST_F(FSMLifecycleRest, TheContextBecomesTheOuterOfAPrimaryInstance)
{
	// The inner machine uses the probe class as well, so that a rename of the referenced instance
	// would be recorded too.
	FSMGraphBuilder Inner(Unique("Inner"), nullptr, USMRenameProbe::StaticClass());
	Inner.State("X");
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("Moves"), nullptr, USMRenameProbe::StaticClass());
	G.State("A");
	const auto R = G.Reference("R", InnerClass);
	UClass* Class = G.Build();
	UObject* Other = NewObject<UObject>(Context);
	constexpr uint32 Flags = 0x15;

	// An empty ExpectedFlags means that no rename may happen at all, which is stricter than
	// checking that the outer ends up the same.
	struct FCase
	{
		const char* Name;
		UObject* Outer;
		std::function<void(USMRenameProbe*)> Call;
		UObject* ExpectedOuter;
		TArray<uint32> ExpectedFlags;
		UObject* ExpectedContext;
	};
	const auto Init = [&](USMRenameProbe* I) { I->Initialize(Context); };
	const auto SetOther = [&](USMRenameProbe* I) { I->SetContext(Other); };
	const auto SetNone = [&](USMRenameProbe* I) { I->SetContext(nullptr); };
	const auto StartOther = [&](USMRenameProbe* I) { I->StartWithNewContext(Other); };
	// A move is expected just where the new context differs from the current outer. "set the
	// current outer" changes the context without a rename, and "set no context" clears the context
	// but leaves the instance where it is.
	const FCase Cases[] = {
	    {"initialize from elsewhere", Other, Init, Context, {Flags}, Context},
	    {"initialize inside the context", Context, Init, Context, {}, Context},
	    {"set a new context", Context, SetOther, Other, {Flags}, Other},
	    {"set the current outer", Other, SetOther, Other, {}, Other},
	    {"set no context", Context, SetNone, Context, {}, nullptr},
	    {"start with a new context", Context, StartOther, Other, {Flags}, Other},
	};
	for (const FCase& Case : Cases)
	{
		// A new instance for each case starts with an empty flag list and with the outer that the
		// case asks for.
		USMRenameProbe* I = NewObject<USMRenameProbe>(Case.Outer, Class);
		Case.Call(I);
		EXPECT_EQ(I->GetOuter(), Case.ExpectedOuter) << Case.Name;
		EXPECT_EQ(I->RenameFlags, Case.ExpectedFlags) << Case.Name;
		EXPECT_EQ(I->GetContext(), Case.ExpectedContext) << Case.Name;
	}

	// A referenced instance stays inside the instance that references it, whatever its context.
	USMRenameProbe* Primary = NewObject<USMRenameProbe>(Other, Class);
	// The primary starts inside Other and moves to Context here, while the referenced instance
	// gets the same context but must keep the primary as its outer.
	Primary->Initialize(Context);
	ASSERT_TRUE(Primary->IsInitialized());
	auto* Referenced = static_cast<USMRenameProbe*>(G.Find<FSMStateMachine>(Primary, R)->ReferencedStateMachine);
	ASSERT_NE(Referenced, nullptr);
	EXPECT_EQ(Referenced->GetContext(), Context);
	EXPECT_EQ(Referenced->GetOuter(), Primary);
	Referenced->SetContext(Other);
	EXPECT_EQ(Referenced->GetOuter(), Primary);
	// This covers both the initialisation and the SetContext call just made: neither may have
	// tried to move the referenced instance.
	EXPECT_TRUE(Referenced->RenameFlags.IsEmpty());
}

TEST_F(FSMLifecycleRest, ReplicatedMembersListTheScriptDeclaredOnesFirst)
{
	TScriptClassBuilder<USMBlueprintGeneratedClass> Base(
	    FString::Printf("/Game/SM/%s.%s_C", *Unique("RepBase"), *Unique("RepBase")), USMInstance::StaticClass());
	Base.AddProperty<int32>("Mana", CPF_Net);
	// The entry gives the name, the condition and the notify function. The conditions 3 here and 0
	// for "Health" differ so that the checks below can tell whether each stays with its own
	// property.
	Base.GetClass()->ReplicatedProperties.Add({"Mana", 3, NAME_None});
	UClass* BaseClass = Base.Build();
	TScriptClassBuilder<USMBlueprintGeneratedClass> Child(
	    FString::Printf("/Game/SM/%s.%s_C", *Unique("Rep"), *Unique("Rep")), BaseClass);
	Child.AddProperty<float>("Health", CPF_Net | CPF_RepNotify);
	Child.GetClass()->ReplicatedProperties.Add({"Health", 0, "OnRep_Health"});
	UClass* ChildClass = Child.Build();

	// The instance's own members in the exact order expected. The comparison is for equality, so
	// adding, removing or reordering a replicated member means changing this list as well.
	const FStrings Own{"R_StateMachineContext", "ReplicatedReferences", "bAutoManageTime", "bStopOnEndState",
	                   "bCanEverTick",          "bCanTickWhenPaused",   "TickInterval",    "AutoReceiveInput",
	                   "InputPriority",         "bBlockInput"};
	// Returns the names in list order and, if asked, collects the conditions alongside, so that
	// both can be checked by the same index.
	auto List = [](UObject* Object, TArray<int32>* Conditions)
	{
		TArray<FLifetimeProperty> Props;
		Object->GetLifetimeReplicatedProps(Props);
		FStrings Names;
		for (const FLifetimeProperty& P : Props)
		{
			Names.push_back(*P.Property->GetFName().ToString());
			if (Conditions)
				Conditions->Add(P.Condition);
		}
		return Names;
	};
	EXPECT_EQ(List(NewObject<USMInstance>(Context), nullptr), Own);
	// The parent's "Mana" comes before the child's "Health", and both before the ten members of
	// the instance itself, which makes twelve in all.
	FStrings Expected{"Mana", "Health"};
	Expected.insert(Expected.end(), Own.begin(), Own.end());
	TArray<int32> Conditions;
	EXPECT_EQ(List(NewObject<USMInstance>(Context, ChildClass), &Conditions), Expected);
	// An assertion rather than an expectation, because the following lines index into the array.
	ASSERT_EQ(Conditions.Num(), int32(Expected.size()));
	EXPECT_EQ(Conditions[0], 3);
	EXPECT_EQ(Conditions[1], 0);
	// Change notifications pass through: the script's own, and the instance's for its references.
	TArray<FLifetimeProperty> Props;
	NewObject<USMInstance>(Context, ChildClass)->GetLifetimeReplicatedProps(Props);
	// With the two script members at 0 and 1, the instance's own list starts at 2, so index 3 is
	// "ReplicatedReferences".
	EXPECT_EQ(Props[1].RepNotifyFunction, FName("OnRep_Health"));
	EXPECT_EQ(Props[3].RepNotifyFunction, FName("REP_OnReplicatedReferencesLoaded"));
	// A notification is called by name, so the function has to be known to reflection as well; a
	// name alone would lead nowhere.
	EXPECT_NE(USMInstance::StaticClass()->FindFunctionByName("REP_OnReplicatedReferencesLoaded"), nullptr);
}

TEST_F(FSMLifecycleRest, ReplicatedCallsGoThroughTheOwningComponent)
{
	FSMGraphBuilder G(Unique("Routed"), Log);
	G.State("A");
	UClass* Class = G.Build();
	const std::string N = *Unique("Routed");
	USMFakeComponent* Component = NewObject<USMFakeComponent>(Context);
	Component->Log = Log;

	USMInstance* Owned = Make(Class);
	Owned->SetComponentOwner(Component);
	// Drops whatever was logged while the instance was being set up, so the trace holds just the
	// three routed calls.
	Log->Clear();
	Owned->ReplicatedStart();
	Owned->ReplicatedRestart();
	Owned->ReplicatedStop();
	EXPECT_EQ(Trace(), (FStrings{"Component.Start", "Component.Restart", "Component.Stop"}));
	EXPECT_FALSE(Owned->HasStarted()) << "the component decides";

	// This instance has no owning component, so the same calls act on the instance itself.
	USMInstance* Alone = Make(Class);
	Alone->ReplicatedStart();
	EXPECT_TRUE(Alone->HasStarted());
	Alone->ReplicatedRestart();
	EXPECT_TRUE(Alone->HasStarted());
	Alone->ReplicatedStop();
	EXPECT_FALSE(Alone->HasStarted());
	// Picks out the start and stop events from the full trace. A restart shows up as a stop
	// followed by a start, so the three calls give start, stop, start, stop.
	FStrings StartsAndStops;
	for (const std::string& E : Trace())
		if (E == N + ":OnStateMachineStart" || E == N + ":OnStateMachineStop")
			StartsAndStops.push_back(E);
	EXPECT_EQ(StartsAndStops, (FStrings{N + ":OnStateMachineStart", N + ":OnStateMachineStop",
	                                    N + ":OnStateMachineStart", N + ":OnStateMachineStop"}));

	// The network interface lookup answers for the primary instance.
	TScriptInterface<ISMStateMachineNetworkedInterface> Interface;
	// Starts as true so that the false below must have been written by the call.
	bool bIsValid = true;
	Alone->K2_TryGetNetworkInterface(Interface, bIsValid);
	EXPECT_FALSE(bIsValid);
	UFakeNetwork* Net = NewObject<UFakeNetwork>(Alone);
	Alone->SetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>(Net));
	Alone->K2_TryGetNetworkInterface(Interface, bIsValid);
	EXPECT_TRUE(bIsValid);
	EXPECT_EQ(Interface.GetObject(), Net);
}

TEST_F(FSMLifecycleRest, DestructionShutsDownWithoutTheBlueprintEvent)
{
	FSMGraphBuilder G(Unique("Destroyed"), Log);
	G.State("A");
	UClass* Class = G.Build();
	const std::string N = *Unique("Destroyed");

	// A plain Shutdown of a started machine: Stop's events first, then the shutdown event and delegate.
	USMInstance* Plain = Make(Class);
	FSMGraphBuilder::BindDelegates(Plain, Log, "S");
	Plain->Start();
	Log->Clear();
	Plain->Shutdown();
	// The active state ends first, then the change to no state is reported, then the stop and
	// finally the shutdown. For each of the machine's events the instance's own event comes before
	// the matching delegate.
	EXPECT_EQ(Trace(), (FStrings{N + ".A.End", N + ":OnStateMachineStateChanged(null<-A)",
	                             "S.StateChangedEvent(null<-A)", N + ":OnStateMachineStop", "S.StoppedEvent",
	                             N + ":OnStateMachineShutdown", "S.ShutdownEvent"}));

	// Destroyed while still reachable: the same, but the shutdown Blueprint event is not raised.
	Log->Clear();
	USMInstance* I = Make(Class);
	FSMGraphBuilder::BindDelegates(I, Log, "D");
	I->Start();
	Log->Clear();
	// Compared with the plain shutdown above, just the entry for OnStateMachineShutdown is
	// missing. The delegate still fires, so outside listeners learn of the end either way.
	EXPECT_TRUE(I->ConditionalBeginDestroy());
	EXPECT_EQ(Trace(),
	          (FStrings{N + ".A.End", N + ":OnStateMachineStateChanged(null<-A)", "D.StateChangedEvent(null<-A)",
	                    N + ":OnStateMachineStop", "D.StoppedEvent", "D.ShutdownEvent"}));
	EXPECT_FALSE(I->IsInitialized());
	EXPECT_FALSE(I->HasStarted());

	// Collected: the instance is already unreachable, so Stop cannot run; the delegate still fires.
	USMInstance* Lost = Make(Class);
	FSMGraphBuilder::BindDelegates(Lost, Log, "L");
	Lost->Start();
	Log->Clear();
	// Nothing keeps the instance reachable, so this call collects it. The pointer must not be used
	// afterwards, and the trace is all that is left to check.
	CollectGarbage();
	EXPECT_EQ(Trace(), (FStrings{"L.ShutdownEvent"}));
}

TEST_F(FSMLifecycleRest, EventUpdatesRunOnThePrimaryAndLoadedReferencesWaitForAll)
{
	FSMGraphBuilder Inner(Unique("Inner"), Log);
	Inner.State("X");
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(Unique("Outer"), Log);
	const auto R = G.Reference("R", InnerClass);
	USMInstance* I = Make(G.Build());
	USMInstance* Ref = G.Find<FSMStateMachine>(I, R)->ReferencedStateMachine;
	ASSERT_NE(Ref, nullptr);
	I->Start();
	Log->Clear();
	// Called on the reference but run from the primary: the outer machine updates first and then
	// the inner one, both with 0.00. The direct update after it reaches the inner machine alone,
	// with 0.50.
	Ref->Internal_EventUpdate();
	Ref->Internal_Update(0.5f);
	const std::string Out = *Unique("Outer"), In = *Unique("Inner");
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"),
	          (FStrings{Out + ":OnStateMachineUpdate(0.00)", In + ":OnStateMachineUpdate(0.00)",
	                    In + ":OnStateMachineUpdate(0.50)"}))
	    << "an event update runs the primary; an update outside an update is a plain Update of that instance";

	int32 Loaded = 0;
	I->OnReplicatedReferencesLoaded.BindLambda([&] { ++Loaded; });
	TArray<FSMReferenceContainer>& Replicated =
	    *FSMGraphBuilder::FindByName<TArray<FSMReferenceContainer>>(I, "ReplicatedReferences");
	// The second entry has a guid but no instance yet, as when a reference has not arrived. One
	// such gap is enough to hold back the notification.
	Replicated = {{FGuid(1, 1, 1, 1), Ref}, {FGuid(2, 2, 2, 2), nullptr}};
	I->REP_OnReplicatedReferencesLoaded();
	EXPECT_EQ(Loaded, 0);
	// Fills the gap with the same instance as the first entry. What counts here is that no entry
	// is null any more, so the delegate now fires, once.
	Replicated[1].Reference = Ref;
	I->REP_OnReplicatedReferencesLoaded();
	EXPECT_EQ(Loaded, 1);
}

TEST_F(FSMLifecycleRest, AChainThatIsOnlySentToTheServerIsNotReportedAsTaken)
{
	FSMGraphBuilder G(Unique("Sent"));
	const auto A = G.State("A");
	const auto B = G.State("B");
	// The condition is false, so the transition cannot be taken by the machine itself and any
	// request must come from the explicit call below.
	const auto AB = G.Transition(A, B, 0, [](USMInstance*) { return false; });
	USMInstance* I = Make(G.Build());
	UFakeNetwork* Net = NewObject<UFakeNetwork>(I);
	FSMStateMachine& Root = I->GetRootStateMachine();
	Root.NetworkedInterface = TScriptInterface<ISMStateMachineNetworkedInterface>(Net);
	// With a network interface set and local taking turned off, the root behaves like a client
	// that must ask the server. Both are set before Start so that they hold for the whole run.
	Root.bCanTakeTransitionsLocally = false;
	I->Start();
	// False means that the chain was not taken here, although one request was sent. The states
	// confirm it: A is still active and B is not.
	EXPECT_FALSE(Root.TakeTransitionChain({G.Find<FSMTransition>(I, AB)}));
	ASSERT_EQ(Net->Records.Num(), 1);
	// The request names the transition by its PathGuid, the key by which the receiving side can
	// find the same transition.
	EXPECT_EQ(Net->Records[0].BaseGuid, G.Find<FSMTransition>(I, AB)->PathGuid);
	EXPECT_TRUE(G.Find<FSMState>(I, A)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(I, B)->IsActive());
}

TEST_F(FSMLifecycleRest, ConduitInitialisationAlwaysRunsNativeSetupAndHandlers)
{
	TScriptClassBuilder<USMNodeBlueprintGeneratedClass> NodeBuilder(
	    FString::Printf("/Game/SMNodes/%s.%s_C", *Unique("CondNode"), *Unique("CondNode")),
	    USMConduitInstance::StaticClass());
	NodeBuilder.AddProperty<int32>("Marker");
	UClass* NodeClass = NodeBuilder.Build();

	// Only a conduit evaluated with its transitions resets its node instance from the template.
	for (const bool bEvalWithTransitions : {false, true})
	{
		const char* Name = bEvalWithTransitions ? "EvalConduit" : "PlainConduit";
		FSMGraphBuilder G(Unique(Name));
		const auto A = G.State("A");
		const auto C = G.Conduit("C", FSMGraphBuilder::Root, nullptr, bEvalWithTransitions);
		const auto B = G.State("B");
		G.Transition(A, C, 0, [](USMInstance*) { return false; });
		G.Transition(C, B);
		G.NodeClass(C, NodeClass);
		// The template asks for a reset in both rounds, so the different results can only come
		// from how the conduit is evaluated. Its Marker of 7 is the sign that the reset took
		// place.
		G.Template("ConduitTemplate", NodeClass,
		           [](UObject* T)
		           {
			           Marker(T) = 7;
			           static_cast<USMNodeInstance*>(T)->bResetVariablesOnInitialize = true;
		           });
		G.Configure(C, [](FSMNode_Base& Node) { Node.TemplateName = "ConduitTemplate"; });
		// The handler looks at the node instance at the moment it runs, so the logged text shows
		// whether the native setup was already done by then.
		G.Function("ConduitInitialized",
		           [Property = G.GetPropertyName(C), L = Log](USMInstance* Self)
		           {
			           const USMNodeInstance* Node =
			               FSMGraphBuilder::FindByName<FSMConduit>(Self, Property)->NodeInstance;
			           L->Add(Node && Node->IsInitialized() ? "Handler(after native)" : "Handler(before native)");
		           });
		// Left uninitialised, so that the handler can be added to the exposed functions before
		// Initialize reads them.
		USMInstance* I = Make(G.Build(), false);
		FSMExposedNodeFunctions* Functions = I->FindNodeExposedFunctions(G.GetGuid(C));
		ASSERT_TRUE(Functions && !Functions->ConduitFunctionHandlers.IsEmpty()) << Name;
		Functions->ConduitFunctionHandlers[0].NodeInitializedGraphEvaluators.Add(
		    {"ConduitInitialized", ESMExposedFunctionExecutionType::SM_Graph});
		I->Initialize(Context);
		ASSERT_TRUE(I->IsInitialized()) << Name;
		FSMConduit* Conduit = G.Find<FSMConduit>(I, C);
		ASSERT_NE(Conduit->NodeInstance, nullptr) << Name;

		// Takes the conduit back to its state before initialisation. The flag has to be cleared or
		// the notification would be skipped, and the native shutdown keeps the node instance from
		// still counting as initialised when the handler looks.
		Conduit->bIsNodeInitialized = false;
		Conduit->NodeInstance->NativeShutdown();
		// 1 is neither the default nor the template's value: afterwards 7 means reset from the
		// template and 1 means left alone.
		Marker(Conduit->NodeInstance) = 1;
		Log->Clear();
		Conduit->NotifyNodeInitialized();
		EXPECT_EQ(Trace(), (FStrings{"Handler(after native)"})) << Name;
		EXPECT_TRUE(Conduit->bIsNodeInitialized) << Name;
		EXPECT_EQ(Marker(Conduit->NodeInstance), bEvalWithTransitions ? 7 : 1) << Name;
		Conduit->NotifyNodeInitialized();
		EXPECT_EQ(Log->Entries.Num(), 1) << Name << ": initialisation runs once";
	}
}

// Two transitions of one state into the same conduit evaluated with transitions: the conduit is initialised once,
// but each transition's shutdown shuts it down, so its shutdown handlers run twice per end of the state.
TEST_F(FSMLifecycleRest, ASharedConduitIsShutDownByEachTransition)
{
	FSMGraphBuilder G(Unique("SharedConduit"));
	const auto A = G.State("A");
	const auto C = G.Conduit("C", FSMGraphBuilder::Root, nullptr, true);
	const auto B = G.State("B");
	// Both conditions are false, so the conduit is not entered. Its initialisation and shutdown
	// come solely from the two transitions that lead to it.
	G.Transition(A, C, 0, [](USMInstance*) { return false; });
	G.Transition(A, C, 1, [](USMInstance*) { return false; });
	G.Transition(C, B);
	G.Function("ConduitInitialized", [L = Log](USMInstance*) { L->Add("C initialised"); });
	G.Function("ConduitShutdown", [L = Log](USMInstance*) { L->Add("C shut down"); });
	USMInstance* I = Make(G.Build(), false);
	FSMExposedNodeFunctions* Functions = I->FindNodeExposedFunctions(G.GetGuid(C));
	ASSERT_TRUE(Functions && !Functions->ConduitFunctionHandlers.IsEmpty());
	Functions->ConduitFunctionHandlers[0].NodeInitializedGraphEvaluators.Add(
	    {"ConduitInitialized", ESMExposedFunctionExecutionType::SM_Graph});
	Functions->ConduitFunctionHandlers[0].NodeShutdownGraphEvaluators.Add(
	    {"ConduitShutdown", ESMExposedFunctionExecutionType::SM_Graph});
	I->Initialize(Context);
	I->Start();
	I->Update(0.1f);
	I->Stop();
	// The guard against a second initialisation leaves one entry, while the shutdown has no such
	// guard and runs for each of the two transitions. Shutdown handlers must therefore cope with
	// being called twice.
	EXPECT_EQ(Trace(), (FStrings{"C initialised", "C shut down", "C shut down"}));
}

// An instance made from a running instance as its template takes the authored node data only: its nodes link to
// each other, none of the template's run-time state or links comes along, and both run on their own.
TEST_F(FSMLifecycleRest, AnInstanceFromARunningTemplateRunsOnItsOwnNodes)
{
	FSMGraphBuilder G(Unique("TemplateCopy"));
	const auto M = G.StateMachine("M");
	const auto A = G.State("A", M);
	const auto B = G.State("B", M);
	// No condition is given, so a single update is enough to bring the source from A to B, away
	// from its starting state.
	G.Transition(A, B);
	UClass* Class = G.Build();
	USMInstance* Source = Make(Class);
	Source->Start();
	Source->Update(0.1f);
	ASSERT_TRUE(G.Find<FSMState>(Source, B)->IsActive());

	// The running source is passed as the template, so its property values are the starting point
	// for the copy.
	USMInstance* Copy = NewObject<USMInstance>(Context, Class, NAME_None, RF_NoFlags, Source);
	EXPECT_FALSE(Copy->IsInitialized());
	EXPECT_FALSE(Copy->HasStarted());
	EXPECT_EQ(Copy->GetReferenceOwner(), nullptr);
	Copy->Initialize(Context);
	ASSERT_TRUE(Copy->IsInitialized());
	FSMStateMachine* CopyM = G.Find<FSMStateMachine>(Copy, M);
	// Compares addresses: an owner pointer carried over from the source would name a node of the
	// other instance and fail here.
	EXPECT_EQ(G.Find<FSMState>(Copy, A)->OwnerNode, CopyM);
	EXPECT_EQ(CopyM->OwnerNode, &Copy->GetRootStateMachine());
	EXPECT_TRUE(CopyM->ActiveStates.IsEmpty());
	EXPECT_FALSE(G.Find<FSMState>(Copy, B)->IsActive());
	Copy->Start();
	// The copy begins at A although its template was in B, so the start follows the authored entry
	// state and not the source's progress.
	EXPECT_TRUE(G.Find<FSMState>(Copy, A)->IsActive());
	// The source is untouched by the copy's start.
	EXPECT_TRUE(G.Find<FSMState>(Source, B)->IsActive());
	EXPECT_FALSE(G.Find<FSMState>(Source, A)->IsActive());
	EXPECT_EQ(G.Find<FSMStateMachine>(Source, M)->ActiveStates, TArray<FSMState_Base*>({G.Find<FSMState>(Source, B)}));
}
