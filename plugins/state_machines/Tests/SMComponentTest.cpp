// The state-machine component on an actor without networking: creation, initialisation at begin play, the verbs,
// the relayed events, shut-down with and without reuse, ticking and the settings copy.
#include "SMTestFixture.h"

#include "Engine/LatentActionInfo.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "SMInstance.h"
#include "SMStateMachineComponent.h"
#include "Testing/TestEngine.h"
#include "UObject/ObjectDuplication.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
struct FComponentMachine
{
	UClass* Class = nullptr;
	bool* bGo = nullptr;
};
} // namespace

// Each test runs in one game world with one spawned actor, and the tests build their components on
// that actor. Components, listeners and state graphs write to the one shared Log, so tests that
// loop over several set-ups clear it between passes and compare only what a pass added.
class FSMComponent : public FSMTest
{
protected:
	void SetUp() override
	{
		// The base set-up has to run first: AToB and Listen hand its Log to what they create.
		FSMTest::SetUp();
		World = Engine.CreateWorld("SMComponentWorld", EWorldType::Game, false);
		Actor = World->SpawnActor(AActor::StaticClass());
	}
	// A -> B (when bGo) on the root; the instance's own events go to the trace.
	UClass* AToB(const char* Name)
	{
		FSMGraphBuilder G(Unique(Name), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		// The gate captures the fixture and reads bGo each time it is evaluated, so a test can
		// open the transition long after the class was built. A copy of the flag would stay at its
		// value from build time.
		G.Transition(A, B, 0, [this](USMInstance*) { return bGo; });
		return G.Build();
	}
	// Makes a component that is owned by Actor but not yet registered, so Settings can change it
	// before registration and begin play read the values. Settings runs after the class is
	// assigned and may therefore replace it; an empty function is skipped.
	USMStateMachineComponent* MakeComponent(UClass* Class, std::function<void(USMStateMachineComponent&)> Settings = {})
	{
		USMStateMachineComponent* C = NewObject<USMStateMachineComponent>(Actor);
		C->StateMachineClass = Class;
		if (Settings)
			Settings(*C);
		return C;
	}
	// Records the component's own events as "C.<Event>".
	void Listen(USMStateMachineComponent* C)
	{
		// Bind wants an instance to attach to, but this test is interested in the component. The
		// throw-away instance is never initialised or started, so the entries marked "C" come from
		// the component delegates bound below.
		USMInstance* Unused = NewObject<USMInstance>(GetTransientPackage());
		USMTraceListener* L = USMTraceListener::Bind(Unused, Log, "C");
		C->OnStateMachineInitializedEvent.AddDynamic(L, &USMTraceListener::OnInitialized);
		C->OnStateMachineStartedEvent.AddDynamic(L, &USMTraceListener::OnStarted);
		C->OnStateMachineUpdatedEvent.AddDynamic(L, &USMTraceListener::OnUpdated);
		C->OnStateMachineStoppedEvent.AddDynamic(L, &USMTraceListener::OnStopped);
		C->OnStateMachineShutdownEvent.AddDynamic(L, &USMTraceListener::OnShutdown);
		C->OnStateMachineTransitionTakenEvent.AddDynamic(L, &USMTraceListener::OnTransitionTaken);
		C->OnStateMachineStateChangedEvent.AddDynamic(L, &USMTraceListener::OnStateChanged);
		C->OnStateMachineStateStartedEvent.AddDynamic(L, &USMTraceListener::OnStateStarted);
	}
	// Registers the component, initialises the actors for play and begins play.
	void Play(USMStateMachineComponent* C)
	{
		// The order matters. The component has to be registered before the actors are initialised,
		// as that step creates the instance; begin play then initialises it and, if so configured,
		// starts it. With the blocking mode the machine is ready when this returns, with the
		// asynchronous mode the build may still be running.
		C->RegisterComponent();
		World->InitializeActorsForPlay();
		World->BeginPlay();
	}
	// Leaves out what the graph itself writes to the same log, so a test can compare the
	// component's whole event order exactly.
	std::vector<std::string> ComponentTrace() const { return TraceWith("C."); }

	FTestEngine Engine{0.1f};
	UWorld* World = nullptr;
	AActor* Actor = nullptr;
	// Closed by default, so a started machine stays in A until a test opens the gate.
	bool bGo = false;
};

// Runs every combination of the two begin-play flags and the two thread modes, checking at three
// points: after the actors are initialised, right after begin play, and two frames later. The
// table shows that starting depends on initialising: with bInitializeOnBeginPlay off there is not
// even an instance, whatever bStartOnBeginPlay says.
TEST_F(FSMComponent, BeginPlaySettingsDecideCreationInitialisationAndStart)
{
	constexpr ESMThreadMode Blocking = ESMThreadMode::Blocking;
	constexpr ESMThreadMode Async = ESMThreadMode::Async;
	struct FCase
	{
		bool bInitializeOnBeginPlay;
		bool bStartOnBeginPlay;
		ESMThreadMode Mode;
		// Creation comes before initialisation, so this is true for the asynchronous rows too.
		bool bInstanceBeforeBeginPlay;
		// Right after BeginPlay, and once the frames have run.
		bool bInitializedAtBeginPlay;
		bool bInitialized;
		bool bActive;
	};
	// Reading one row: {true, true, Async, true, false, true, true} has an instance before begin
	// play, is not initialised when BeginPlay returns, and is both initialised and active after
	// two frames. The same flags with Blocking are initialised already when BeginPlay returns.
	const FCase Cases[] = {
	    {true, true, Blocking, true, true, true, true},      {true, false, Blocking, true, true, true, false},
	    {false, true, Blocking, false, false, false, false}, {false, false, Blocking, false, false, false, false},
	    {true, true, Async, true, false, true, true},        {true, false, Async, true, false, true, false},
	    {false, true, Async, false, false, false, false},    {false, false, Async, false, false, false, false},
	};
	// One class serves all cases, since no case changes it; each component makes its own instance
	// from it.
	UClass* Class = AToB("Play");
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.bInitializeOnBeginPlay << Case.bStartOnBeginPlay << int(Case.Mode));
		// A fresh world for each case, because the checks before begin play need a world that has
		// not begun it yet.
		UWorld* W = Engine.CreateWorld(NAME_None, EWorldType::Game, false);
		AActor* Owner = W->SpawnActor(AActor::StaticClass());
		USMStateMachineComponent* C = NewObject<USMStateMachineComponent>(Owner);
		C->StateMachineClass = Class;
		C->bInitializeOnBeginPlay = Case.bInitializeOnBeginPlay;
		C->bStartOnBeginPlay = Case.bStartOnBeginPlay;
		C->BeginPlayInitializationMode = Case.Mode;
		C->RegisterComponent();
		W->InitializeActorsForPlay();
		EXPECT_EQ(C->GetInstance() != nullptr, Case.bInstanceBeforeBeginPlay);
		// Holds for every row: initialising the actors creates the instance at most, and leaves
		// its initialisation to begin play.
		EXPECT_FALSE(C->IsInitialized());
		// Null in the rows that do not initialise at begin play, so the ownership checks apply to
		// the others.
		if (USMInstance* I = C->GetInstance())
		{
			EXPECT_EQ(I->GetOuter(), Owner);
			EXPECT_EQ(I->GetComponentOwner(), C);
		}
		W->BeginPlay();
		EXPECT_EQ(C->IsInitialized(), Case.bInitializedAtBeginPlay);
		// This bites only in rows that expect no initialisation yet. For an asynchronous row with
		// bStartOnBeginPlay it proves that the start waits for the build instead of running on a
		// half-built machine.
		EXPECT_FALSE(C->IsStateMachineActive() && !Case.bInitializedAtBeginPlay) << "no start before initialised";
		// The pool build is finished by the next frame at the latest.
		Engine.Frames(2);
		EXPECT_EQ(C->IsInitialized(), Case.bInitialized);
		EXPECT_EQ(C->IsStateMachineActive(), Case.bActive);
		if (USMInstance* I = C->GetInstance())
		{
			// Once the frames have run, no build may be left pending in either mode.
			EXPECT_FALSE(I->IsInitializingAsync());
		}
		// Takes the case's component away with its world, so that it does not tick during the
		// frames of later cases.
		Engine.DestroyWorld(W);
	}
}

// Drives the machine by direct Update calls and runs no engine frames, so the trace holds exactly
// the two updates made here, with their own delta times.
TEST_F(FSMComponent, OneRunRaisesTheComponentEventsInOrder)
{
	USMStateMachineComponent* C = MakeComponent(AToB("Run"), [](auto& S) { S.bStartOnBeginPlay = true; });
	Listen(C);
	Play(C);
	// With the gate closed this update raises nothing but its own event.
	C->Update(0.5f);
	bGo = true;
	// The updated event comes before the transition that the same update takes, so 0.25 is logged
	// ahead of A->B.
	C->Update(0.25f);
	// Stopping ends the active state first, logged as a change from B to null, and reports the
	// stop afterwards. As the machine is stopped by then, the shut-down that follows adds a single
	// event.
	C->Stop();
	C->Shutdown();
	EXPECT_EQ(ComponentTrace(), (FStrings{
	                                "C.InitializedEvent",
	                                "C.StartedEvent",
	                                "C.StateStartedEvent(Root)",
	                                "C.StateChangedEvent(A<-null)",
	                                "C.StateStartedEvent(A)",
	                                "C.UpdatedEvent(0.50)",
	                                "C.UpdatedEvent(0.25)",
	                                "C.TransitionTakenEvent(A->B)",
	                                "C.StateChangedEvent(B<-A)",
	                                "C.StateStartedEvent(B)",
	                                "C.StateChangedEvent(null<-B)",
	                                "C.StoppedEvent",
	                                "C.ShutdownEvent",
	                            }));
	// The instance's own initialised event ran once, and was not relayed a second time.
	EXPECT_EQ(TraceWith("InitializedEvent").size(), 1u);
	EXPECT_FALSE(C->IsInitialized());
	// Reuse is not switched on here, so shutting down lets go of the instance.
	EXPECT_EQ(C->GetInstance(), nullptr);
}

TEST_F(FSMComponent, RestartStopsThenStartsAgain)
{
	USMStateMachineComponent* C = MakeComponent(AToB("Restart"), [](auto& S) { S.bStartOnBeginPlay = true; });
	Play(C);
	// Listening starts after begin play, so the trace holds the restart alone. It has no
	// initialised or shut-down event: a restart stops and starts the same initialised instance.
	Listen(C);
	C->Restart();
	EXPECT_EQ(ComponentTrace(), (FStrings{
	                                "C.StateChangedEvent(null<-A)",
	                                "C.StoppedEvent",
	                                "C.StartedEvent",
	                                "C.StateStartedEvent(Root)",
	                                "C.StateChangedEvent(A<-null)",
	                                "C.StateStartedEvent(A)",
	                            }));
	EXPECT_TRUE(C->IsStateMachineActive());
}

// Goes through shut-down and a second initialisation twice, once keeping the instance and once
// releasing it. Both ways must end in the same running machine and the same events; the difference
// lies in whether the instance is the old one.
TEST_F(FSMComponent, ShutdownKeepsOrReleasesTheInstanceAndInitializeComesBack)
{
	for (const bool bReuse : {true, false})
	{
		SCOPED_TRACE(bReuse ? "reuse" : "release");
		Log->Entries.Reset();
		USMStateMachineComponent* C = MakeComponent(AToB(bReuse ? "Reuse" : "Release"),
		                                            [&](auto& S)
		                                            {
			                                            S.bStartOnBeginPlay = true;
			                                            S.bReuseInstanceAfterShutdown = bReuse;
		                                            });
		Play(C);
		USMInstance* First = C->GetInstance();
		ASSERT_NE(First, nullptr);
		C->Shutdown();
		EXPECT_FALSE(C->IsInitialized());
		EXPECT_EQ(C->GetInstance() == First, bReuse);
		// A kept instance keeps the component's handlers; a released one loses them, so it can no
		// longer report into a component that has moved on to another instance.
		EXPECT_EQ(First->OnStateMachineStartedEvent.IsAlreadyBound(C, "Internal_OnStateMachineStarted"), bReuse);
		EXPECT_FALSE(First->IsInitialized());

		// Bound after the first run, so the trace covers the second one. Doubled handlers on a
		// reused instance would show up as repeated entries.
		Listen(C);
		C->Initialize(nullptr);
		// The explicit start is needed: bStartOnBeginPlay takes effect at begin play and not on a
		// later Initialize.
		C->Start();
		EXPECT_TRUE(C->IsInitialized());
		EXPECT_TRUE(C->IsStateMachineActive());
		EXPECT_EQ(C->GetInstance() == First, bReuse);
		// Bindings are added once, however often the instance is initialised.
		EXPECT_EQ(ComponentTrace(), (FStrings{
		                                "C.InitializedEvent",
		                                "C.StartedEvent",
		                                "C.StateStartedEvent(Root)",
		                                "C.StateChangedEvent(A<-null)",
		                                "C.StateStartedEvent(A)",
		                            }));
		// Both passes share the actor and the world, so the first component has to go before the
		// second is made.
		C->DestroyComponent();
	}
}

// Covers both ways an instance can come under a new context: made anew after a release, and moved
// when it was kept.
TEST_F(FSMComponent, InitializeWithAnotherContextMovesTheInstance)
{
	USMStateMachineComponent* C = MakeComponent(AToB("Move"));
	Play(C);
	USMInstance* I = C->GetInstance();
	ASSERT_NE(I, nullptr);
	C->Shutdown();
	// Set after the first shut-down, which has already released its instance; it takes effect at
	// the next one.
	C->bReuseInstanceAfterShutdown = true;
	AActor* Other = World->SpawnActor(AActor::StaticClass());
	C->Initialize(Other);
	// A released instance is made anew under the new context.
	ASSERT_NE(C->GetInstance(), nullptr);
	EXPECT_EQ(C->GetInstance()->GetOuter(), Other);
	EXPECT_EQ(C->GetInstance()->GetContext(), Other);
	C->Shutdown();
	USMInstance* Kept = C->GetInstance();
	// The kept instance still has Other as its outer here. Initialising must change both outer and
	// context to Actor without replacing the object.
	C->Initialize(Actor);
	EXPECT_EQ(C->GetInstance(), Kept);
	EXPECT_EQ(Kept->GetOuter(), Actor);
	EXPECT_EQ(Kept->GetContext(), Actor);
	EXPECT_TRUE(C->IsInitialized());
}

// Calls every verb on components that cannot become ready and expects silence: no event, not
// initialised, not active. An instance may still exist, as in the last case, so its presence alone
// does not mean the machine is usable.
TEST_F(FSMComponent, WithoutAClassOrAWorkingGraphNothingRunsOrReportsReady)
{
	struct FCase
	{
		const char* Name;
		UClass* Class;
		bool bInstance;
	};
	const FCase Cases[] = {
	    {"no class", nullptr, false},
	    {"not a state-machine class", AActor::StaticClass(), false},
	    // The bare base has no graph, so its initialisation fails.
	    {"no graph", USMInstance::StaticClass(), true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Log->Entries.Reset();
		USMStateMachineComponent* C = MakeComponent(Case.Class, [](auto& S) { S.bStartOnBeginPlay = true; });
		Listen(C);
		C->RegisterComponent();
		World->InitializeActorsForPlay();
		// The cases share one world, which begins play once, in the first case. The later cases
		// ask for initialisation directly, so that each of them really attempts it.
		if (!World->HasBegunPlay())
			World->BeginPlay();
		else
			C->Initialize(nullptr);
		C->Start();
		C->Update(1.f);
		C->Stop();
		EXPECT_EQ(C->GetInstance() != nullptr, Case.bInstance);
		EXPECT_FALSE(C->IsInitialized());
		EXPECT_FALSE(C->IsStateMachineActive());
		EXPECT_EQ(ComponentTrace(), FStrings{});
		C->DestroyComponent();
	}
}

// Whichever side does the ticking, a frame must update the machine once. Three frames give three
// updates; if the component and the instance both ticked it, there would be six.
TEST_F(FSMComponent, FramesUpdateTheInstanceOnceWhoeverTicksIt)
{
	for (const bool bLetInstanceManageTick : {false, true})
	{
		SCOPED_TRACE(bLetInstanceManageTick ? "instance ticks itself" : "component ticks it");
		Log->Entries.Reset();
		USMStateMachineComponent* C = MakeComponent(AToB(bLetInstanceManageTick ? "SelfTick" : "CompTick"),
		                                            [&](auto& S)
		                                            {
			                                            S.bStartOnBeginPlay = true;
			                                            S.bLetInstanceManageTick = bLetInstanceManageTick;
		                                            });
		Listen(C);
		// The second pass finds a world that has begun play already, where registering the
		// component is enough to bring its machine up.
		if (!World->HasBegunPlay())
			Play(C);
		else
			C->RegisterComponent();
		// Drops the entries from starting, so the count below covers the three frames and nothing
		// else.
		Log->Entries.Reset();
		Engine.Frames(3);
		EXPECT_EQ(TraceWith("C.UpdatedEvent").size(), 3u);
		EXPECT_EQ(C->GetInstance()->IsTickRegistered(), bLetInstanceManageTick);

		// An unregistered component ticks nothing, and neither does its instance unless it ticks itself.
		C->UnregisterComponent();
		Log->Entries.Reset();
		Engine.Frames(2);
		// A self-ticking instance does not depend on the component's registration, so two frames
		// still bring two updates; otherwise there are none.
		EXPECT_EQ(TraceWith("C.UpdatedEvent").size(), bLetInstanceManageTick ? 2u : 0u);
		C->DestroyComponent();
	}
}

// Gives the source a value for each setting, then checks them one by one on a component left at
// its defaults. A setting added to the copy needs a line in both lists, or its copying goes
// unchecked.
TEST_F(FSMComponent, SettingsCopyTakesExactlyTheSharedSettings)
{
	USMStateMachineComponent* From =
	    MakeComponent(AToB("CopyFrom"),
	                  [](USMStateMachineComponent& S)
	                  {
		                  S.bInitializeOnBeginPlay = false;
		                  S.bStartOnBeginPlay = true;
		                  S.bStopOnEndPlay = true;
		                  S.BeginPlayInitializationMode = ESMThreadMode::Async;
		                  S.bReuseInstanceAfterShutdown = true;
		                  S.NetworkStateExecution = ESMNetworkConfigurationType::SM_Server;
		                  S.StateChangeAuthority = ESMNetworkConfigurationType::SM_ClientAndServer;
		                  S.NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
		                  S.bIncludeSimulatedProxies = true;
		                  S.bHandleControllerChange = false;
		                  S.bAlwaysMulticast = true;
		                  S.ReplicatedInitializationMode = ESMThreadMode::Async;
		                  S.NetworkTransitionEnteredConfiguration = ESMNetworkConfigurationType::SM_Client;
		                  S.bWaitForTransactionsFromServer = true;
		                  S.bUseOwnerNetUpdateFrequency = false;
		                  // The server and client rates differ, so a copy that mixed up the two
		                  // would be noticed.
		                  S.ServerNetUpdateFrequency = 7.f;
		                  S.ClientNetUpdateFrequency = 9.f;
		                  S.bLetInstanceManageTick = true;
		                  S.bCalculateServerTimeForClients = false;
	                  });
	USMStateMachineComponent* To = MakeComponent(nullptr);
	// A null source is accepted and leaves the target as it was.
	To->CopySettingsFromOtherComponent(nullptr);
	EXPECT_EQ(To->StateMachineClass, nullptr);
	To->CopySettingsFromOtherComponent(From);
	EXPECT_EQ(To->StateMachineClass, From->StateMachineClass);
	EXPECT_FALSE(To->bInitializeOnBeginPlay);
	EXPECT_TRUE(To->bStartOnBeginPlay);
	EXPECT_TRUE(To->bStopOnEndPlay);
	EXPECT_EQ(To->BeginPlayInitializationMode, ESMThreadMode::Async);
	EXPECT_TRUE(To->bReuseInstanceAfterShutdown);
	EXPECT_EQ(To->NetworkStateExecution, ESMNetworkConfigurationType::SM_Server);
	EXPECT_EQ(To->StateChangeAuthority, ESMNetworkConfigurationType::SM_ClientAndServer);
	EXPECT_EQ(To->NetworkTickConfiguration, ESMNetworkConfigurationType::SM_Server);
	EXPECT_TRUE(To->bIncludeSimulatedProxies);
	EXPECT_FALSE(To->bHandleControllerChange);
	EXPECT_TRUE(To->bAlwaysMulticast);
	EXPECT_EQ(To->ReplicatedInitializationMode, ESMThreadMode::Async);
	EXPECT_EQ(To->NetworkTransitionEnteredConfiguration, ESMNetworkConfigurationType::SM_Client);
	EXPECT_TRUE(To->bWaitForTransactionsFromServer);
	EXPECT_FALSE(To->bUseOwnerNetUpdateFrequency);
	EXPECT_FLOAT_EQ(To->ServerNetUpdateFrequency, 7.f);
	EXPECT_FLOAT_EQ(To->ClientNetUpdateFrequency, 9.f);
	// This setting and the next are not among the shared ones. The source has true and false,
	// while the target keeps its own false and true.
	EXPECT_FALSE(To->bLetInstanceManageTick);
	EXPECT_TRUE(To->bCalculateServerTimeForClients);

	// The same copy runs from ComponentToCopy when the component is initialised.
	USMStateMachineComponent* Copied = MakeComponent(nullptr, [&](auto& S) { S.ComponentToCopy = From; });
	Copied->RegisterComponent();
	// Play has not begun at this point, so the copy happens while the actors are initialised. That
	// is early enough for the copied bInitializeOnBeginPlay to decide what begin play does.
	World->InitializeActorsForPlay();
	EXPECT_EQ(Copied->StateMachineClass, From->StateMachineClass);
	EXPECT_FALSE(Copied->bInitializeOnBeginPlay);
}

TEST_F(FSMComponent, StandaloneComponentMayDoEverything)
{
	// The component is neither registered nor playing, so these answers may not depend on either.
	USMStateMachineComponent* C = MakeComponent(AToB("Standalone"));
	EXPECT_FALSE(C->IsConfiguredForNetworking());
	EXPECT_TRUE(C->HasAuthority());
	EXPECT_FALSE(C->IsSimulatedProxy());
	EXPECT_TRUE(C->CanChangeState());
	EXPECT_TRUE(C->CanExecuteStateLogic());
	EXPECT_TRUE(C->CanExecuteTransitionEnteredLogic());
	EXPECT_TRUE(C->CanTickNetworked());
	EXPECT_TRUE(C->CanApplyStateChangesImmediately());
	EXPECT_FALSE(C->IsSelfAuthoritativeClient());
	EXPECT_EQ(C->GetTopMostParentActor(), Actor);
}

// Compares three duplicates: an ordinary one, a play-in-editor one of a plain component, and a
// play-in-editor one of an archetype. They end with the same template, no template, and a template
// of their own.
TEST_F(FSMComponent, ADuplicateSharesTheInstanceTemplateAndAPlayInEditorOneKeepsItOnlyOnTemplates)
{
	UClass* Class = AToB("Template");
	AActor* Other = World->SpawnActor(AActor::StaticClass());
	auto WithTemplate = [&](EObjectFlags Flags)
	{
		USMStateMachineComponent* C =
		    NewObject<USMStateMachineComponent>(Actor, USMStateMachineComponent::StaticClass(), NAME_None, Flags);
		C->StateMachineClass = Class;
		// The component is the template's outer. Duplicating an object normally duplicates such
		// sub-objects with it, which is why the shared pointer below needs its own check.
		C->InstanceTemplate = NewObject<USMInstance>(C, Class, "Template");
		return C;
	};
	USMStateMachineComponent* Plain = WithTemplate(RF_NoFlags);
	USMStateMachineComponent* Archetype = WithTemplate(RF_ArchetypeObject);

	auto* Copy = Cast<USMStateMachineComponent>(StaticDuplicateObject(Plain, Other));
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->InstanceTemplate, Plain->InstanceTemplate) << "shared, not duplicated";
	EXPECT_EQ(Copy->StateMachineClass, Class);

	auto* PlayCopy =
	    Cast<USMStateMachineComponent>(StaticDuplicateObject(Plain, Other, NAME_None, EDuplicateMode::PIE));
	ASSERT_NE(PlayCopy, nullptr);
	EXPECT_EQ(PlayCopy->InstanceTemplate, nullptr) << "an object that is no template leaves it behind";

	// Same mode as the copy before; the difference is the archetype flag on the source. The result
	// owns a separate template of the same class, so changing it leaves the source's template
	// alone.
	auto* TemplateCopy =
	    Cast<USMStateMachineComponent>(StaticDuplicateObject(Archetype, Other, NAME_None, EDuplicateMode::PIE));
	ASSERT_NE(TemplateCopy, nullptr);
	ASSERT_NE(TemplateCopy->InstanceTemplate, nullptr);
	EXPECT_NE(TemplateCopy->InstanceTemplate, Archetype->InstanceTemplate) << "a template's goes as a reference";
	EXPECT_EQ(TemplateCopy->InstanceTemplate->GetOuter(), TemplateCopy);
	EXPECT_EQ(TemplateCopy->InstanceTemplate->GetClass(), Class);
}

// Adds a latent callback to the fixture: an object whose Resume function logs the link number it
// is called with, so a test can count how often a waiting Blueprint node would be resumed.
class FSMComponentAsync : public FSMComponent
{
protected:
	void SetUp() override
	{
		FSMComponent::SetUp();
		TScriptClassBuilder<UBlueprintGeneratedClass> B(
		    FString::Printf("/Game/SM/%s.%s_C", *Unique("Callback"), *Unique("Callback")), UObject::StaticClass());
		// The function is found by the name "Resume", which has to match the one in Latent. It
		// captures the log pointer by value and so does not depend on the fixture's member.
		B.AddFunction<void(int32)>("Resume", {"Linkage"},
		                           [L = Log](UObject*, int32 Link) { L->Add(FString::Printf("Resume(%d)", Link)); });
		Target = NewObject<UObject>(Actor, B.Build());
	}
	// Link 5, identifier 1. Every call returns the same values, so two requests made with it look
	// like the same waiting node, and a resume is logged as "Resume(5)".
	FLatentActionInfo Latent() const { return FLatentActionInfo(5, 1, "Resume", Target); }
	UObject* Target = nullptr;
};

// The second request arrives while the first build is running. It must join that build: one
// initialised event and one resume, not two.
TEST_F(FSMComponentAsync, BlueprintAsyncInitialisationTwiceWithOneLatentInfoResumesOnce)
{
	// Begin play is kept from initialising, so the build under test is the one requested below.
	USMStateMachineComponent* C = MakeComponent(AToB("Latent"), [](auto& S) { S.bInitializeOnBeginPlay = false; });
	Listen(C);
	Play(C);
	C->K2_InitializeAsync(nullptr, Latent());
	C->K2_InitializeAsync(nullptr, Latent());
	ASSERT_NE(C->GetInstance(), nullptr);
	EXPECT_TRUE(C->GetInstance()->IsInitializingAsync());
	// (The trace is not read here: the build's first event is written on the pool thread.)
	EXPECT_FALSE(C->IsInitialized());
	ASSERT_TRUE(Engine.PumpUntil([C] { return C->IsInitialized(); }, 3));
	// A second event or resume could come a little after the machine is ready; these frames give
	// it the chance to show before the counts are read.
	Engine.Frames(2);
	EXPECT_EQ(TraceWith("C.InitializedEvent").size(), 1u);
	EXPECT_EQ(TraceWith("Resume("), FStrings{"Resume(5)"});
	// The context passed was null, and the instance is placed under the component's owner.
	EXPECT_EQ(C->GetInstance()->GetOuter(), Actor);
	EXPECT_FALSE(C->IsStateMachineActive()) << "only begin play starts after initialising";
}

// Ends play while a build is pending and a latent node waits for it. The build is dropped without
// any event, start or resume, even after further frames.
TEST_F(FSMComponentAsync, EndPlayDuringTheBuildLeavesTheInstanceUninitialised)
{
	USMStateMachineComponent* C = MakeComponent(AToB("EndPlay"),
	                                            [](auto& S)
	                                            {
		                                            S.BeginPlayInitializationMode = ESMThreadMode::Async;
		                                            S.bStartOnBeginPlay = true;
	                                            });
	Listen(C);
	Play(C);
	// Begin play has started a build already; this adds a waiter to it.
	C->K2_InitializeAsync(nullptr, Latent());
	USMInstance* I = C->GetInstance();
	ASSERT_NE(I, nullptr);
	ASSERT_TRUE(I->IsInitializingAsync());
	// Cancelling takes effect within this call: the instance no longer counts as initialising as
	// soon as it returns.
	Actor->RouteEndPlay(EEndPlayReason::RemovedFromWorld);
	EXPECT_FALSE(I->IsInitializingAsync());
	// Leaves time for work on the pool thread to end, so a late completion that still got through
	// would be caught below.
	Engine.Frames(3);
	EXPECT_EQ(C->GetInstance(), I) << "end of play keeps the instance";
	EXPECT_FALSE(I->IsInitialized());
	EXPECT_FALSE(C->IsInitialized());
	EXPECT_EQ(TraceWith("InitializedEvent"), FStrings{});
	// Matches the machine's started event as well as the events of single states.
	EXPECT_EQ(TraceWith("Started"), FStrings{});
	EXPECT_EQ(TraceWith("Resume("), FStrings{}) << "a cancelled initialisation never resumes its waiter";
}

// Shuts down in the middle of a build and at once asks for another. The abandoned build must not
// report, so one initialised event and one resume remain, both from the second.
TEST_F(FSMComponentAsync, ShutdownDuringTheBuildThenInitializeAgainFinishesOnce)
{
	USMStateMachineComponent* C =
	    MakeComponent(AToB("Again"), [](auto& S) { S.BeginPlayInitializationMode = ESMThreadMode::Async; });
	Listen(C);
	Play(C);
	ASSERT_TRUE(C->GetInstance()->IsInitializingAsync());
	C->Shutdown();
	// The instance is released although its build had not finished; the next request therefore
	// builds a new one.
	EXPECT_EQ(C->GetInstance(), nullptr);
	C->K2_InitializeAsync(nullptr, Latent());
	ASSERT_TRUE(Engine.PumpUntil([C] { return C->IsInitialized(); }, 3));
	Engine.Frames(2);
	EXPECT_EQ(TraceWith("C.InitializedEvent").size(), 1u);
	EXPECT_EQ(TraceWith("Resume("), FStrings{"Resume(5)"});
}
