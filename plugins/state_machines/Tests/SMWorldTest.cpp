// Instances in a world: the tickable-object rules, ticking from engine frames, world time and input binding.
#include "SMFakeNetwork.h"
#include "SMTestFixture.h"

#include "Components/InputComponent.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMState.h"
#include "Testing/TestEngine.h"
#include "UObject/SparseDelegate.h"

// Adds a test engine, a world and an actor to the base fixture, so that instances can be given a
// context with a world. The inherited Context stays a plain object without one.
class FSMWorld : public FSMTest
{
protected:
	void SetUp() override
	{
		// The base goes first because it creates the Log that OneState hands to its builder.
		FSMTest::SetUp();
		World = Engine.CreateWorld("SMWorld");
		Actor = World->SpawnActor(AActor::StaticClass());
	}
	// A one-state machine; the defaults hook sets the instance's settings.
	UClass* OneState(const char* Name, std::function<void(USMInstance&)> Defaults = {})
	{
		FSMGraphBuilder G(Unique(Name), Log);
		G.State("A");
		if (Defaults)
			G.InstanceDefaults(std::move(Defaults));
		return G.Build();
	}
	// Unlike Make, this uses the given object as both outer and context, so the instance belongs
	// to that object's world.
	USMInstance* MakeFor(UObject* InContext, UClass* Class)
	{
		USMInstance* Instance = NewObject<USMInstance>(InContext, Class);
		Instance->Initialize(InContext);
		return Instance;
	}
	APlayerController* SpawnController() { return World->SpawnActor<APlayerController>(); }

	// Each engine frame lasts 0.1 seconds; the interval test depends on that step.
	FTestEngine Engine{0.1f};
	UWorld* World = nullptr;
	AActor* Actor = nullptr;
};

TEST_F(FSMWorld, TickTypeAndIsTickableFollowTheInstanceAndItsWorld)
{
	// The last argument keeps play from having begun, which the two Waiting cases rely on.
	UWorld* NotBegun = Engine.CreateWorld("NotBegun", EWorldType::Game, false);
	AActor* Waiting = NotBegun->SpawnActor(AActor::StaticClass());
	struct FCase
	{
		const char* Name;
		UObject* Context;
		bool bInitialize;
		std::function<void(USMInstance&)> Set;
		ETickableTickType Type;
		bool bTickable;
	};
	// Tick type and tickability are checked apart because they can disagree: NotRegistered is
	// Never yet tickable, while CannotTick is Conditional yet not tickable.
	const FCase Cases[] = {
	    {"Plain", Actor, true, {}, ETickableTickType::Conditional, true},
	    {"NotRegistered", Actor, true, [](USMInstance& I) { I.SetTickRegistered(false); }, ETickableTickType::Never,
	     true},
	    {"Archetype", Actor, true, [](USMInstance& I) { I.SetFlags(RF_ArchetypeObject); }, ETickableTickType::Never,
	     false},
	    {"NotInitialized", Actor, false, {}, ETickableTickType::Conditional, false},
	    {"TickBeforeInit", Actor, false, [](USMInstance& I) { I.SetTickBeforeInitialize(true); },
	     ETickableTickType::Conditional, true},
	    {"CannotTick", Actor, true, [](USMInstance& I) { I.SetCanEverTick(false); }, ETickableTickType::Conditional,
	     false},
	    {"NoWorld", Context, true, {}, ETickableTickType::Conditional, true},
	    {"NotBegunPlay", Waiting, true, {}, ETickableTickType::Conditional, false},
	    {"TickBeforeBeginPlay", Waiting, true, [](USMInstance& I) { I.SetTickBeforeBeginPlay(true); },
	     ETickableTickType::Conditional, true},
	};
	UClass* Class = OneState("Tickable");
	for (const FCase& Case : Cases)
	{
		USMInstance* I = NewObject<USMInstance>(Case.Context, Class);
		if (Case.bInitialize)
			I->Initialize(Case.Context);
		// The hook runs after Initialize, so the rules must follow a setting changed on a live
		// instance.
		if (Case.Set)
			Case.Set(*I);
		EXPECT_EQ(I->GetTickableTickType(), Case.Type) << Case.Name;
		EXPECT_EQ(I->IsTickable(), Case.bTickable) << Case.Name;
		// The world is the context's, and there is no context before Initialize.
		EXPECT_EQ(I->GetTickableGameObjectWorld(), Case.bInitialize ? Case.Context->GetWorld() : nullptr) << Case.Name;
		I->ClearFlags(RF_ArchetypeObject);
	}
	// The class default object must stay out of ticking altogether, whatever its settings.
	const USMInstance* Defaults = static_cast<const USMInstance*>(Class->GetDefaultObject());
	EXPECT_EQ(Defaults->GetTickableTickType(), ETickableTickType::Never);
	EXPECT_FALSE(Defaults->IsTickable());
}

TEST_F(FSMWorld, EngineFramesTickTheInstanceAtItsIntervalAndHonourPause)
{
	USMInstance* I = MakeFor(Actor, OneState("Frames", [](USMInstance& D) { D.SetTickInterval(0.25f); }));
	I->Start();
	Log->Clear();
	// The frames add up to 0.1, 0.2, 0.3; the third passes the 0.25 interval and updates with the
	// whole 0.30. Counting then starts again from zero, so six frames give two equal updates.
	Engine.Frames(6);
	const std::string Update = *(Unique("Frames") + ":OnStateMachineUpdate(0.30)");
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"), (FStrings{Update, Update}));

	// A paused world stops the tick unless the instance may tick when paused.
	World->SetPaused(true);
	Log->Clear();
	Engine.Frames(3);
	EXPECT_TRUE(TraceWith(":OnStateMachineUpdate").empty());
	I->SetCanTickWhenPaused(true);
	// The update again shows 0.30, so the three paused frames before it added nothing to the
	// interval count.
	Engine.Frames(3);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"), (FStrings{Update}));
}

TEST_F(FSMWorld, AutomaticTimeComesFromTheWorldClocks)
{
	// With the tick unregistered, the updates come from the explicit calls below.
	USMInstance* I = MakeFor(Actor, OneState("Clock", [](USMInstance& D) { D.SetTickRegistered(false); }));
	World->SetTimeSeconds(10.0);
	// Start takes 10.0 as the base time, so the first update at 10.5 measures 0.50 and the next at
	// 10.75 measures 0.25.
	I->Start();
	World->SetTimeSeconds(10.5);
	Log->Clear();
	I->Update(0.f);
	World->SetTimeSeconds(10.75);
	I->Update(0.f);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"), (FStrings{*(Unique("Clock") + ":OnStateMachineUpdate(0.50)"),
	                                                        *(Unique("Clock") + ":OnStateMachineUpdate(0.25)")}));

	// Ticking when paused reads the unpaused clock.
	I->SetCanTickWhenPaused(true);
	// The first update after the switch sets the base on the new clock, so its delta is not
	// checked. The next one moves the world clock by 0.25 but the unpaused clock by 0.125, which
	// tells the two apart.
	World->SetUnpausedTimeSeconds(20.0);
	I->Update(0.f);
	World->SetTimeSeconds(11.0);
	World->SetUnpausedTimeSeconds(20.125);
	I->Update(0.f);
	EXPECT_FLOAT_EQ(I->GetWorldTimeDelta(), 0.125f);

	// Without automatic time a zero delta stays zero.
	I->SetAutoManageTime(false);
	Log->Clear();
	// The clock moves on by 0.875 seconds, which would show in the trace if it were still read.
	World->SetUnpausedTimeSeconds(21.0);
	I->Update(0.f);
	EXPECT_EQ(TraceWith(":OnStateMachineUpdate"), (FStrings{*(Unique("Clock") + ":OnStateMachineUpdate(0.00)")}));

	// Days into the world, frame deltas stay exact.
	I->SetCanTickWhenPaused(false);
	I->SetAutoManageTime(true);
	// Three days are 259200 seconds, where neighbouring float values lie 1/64 second apart. A
	// delta of 1/60 taken from float times would miss the 1e-4 tolerance, so the times must be
	// subtracted as doubles. The update before the loop absorbs the jump.
	double Now = 3.0 * 86400.0;
	World->SetTimeSeconds(Now);
	I->Update(0.f);
	for (int32 F = 0; F < 10; ++F)
	{
		Now += 1.0 / 60.0;
		World->SetTimeSeconds(Now);
		I->Update(0.f);
		EXPECT_NEAR(I->GetWorldTimeDelta(), 1.0 / 60.0, 1e-4);
	}

	// Without a world the delta is zero.
	USMInstance* Loose = Make(OneState("NoWorld"));
	Loose->Start();
	Loose->Update(0.f);
	EXPECT_EQ(Loose->GetWorldTimeDelta(), 0.f);
	EXPECT_EQ(Loose->GetWorld(), nullptr);
	EXPECT_EQ(I->GetWorld(), World);
}

// Checks both refusals, no driver and no actor as context, before the call that reaches the driver
// with its arguments unchanged.
TEST_F(FSMWorld, RemoteCallsGoThroughTheContextActorsNetDriver)
{
	UClass* Class = OneState("Remote", [](USMInstance& D) { D.SetTickRegistered(false); });
	USMInstance* I = MakeFor(Actor, Class);
	USMInstance* OnPlainContext = Make(Class);
	// Any reflected function would serve here, since the fake driver's record of the call is what
	// gets checked.
	UFunction* Function = I->FindFunction("Start");
	ASSERT_NE(Function, nullptr);
	float Parms = 1.5f;
	EXPECT_FALSE(I->CallRemoteFunction(Function, &Parms)) << "no net driver";

	UFakeNetDriver* Driver = NewObject<UFakeNetDriver>(World);
	World->SetNetDriver(Driver);
	EXPECT_FALSE(OnPlainContext->CallRemoteFunction(Function, &Parms)) << "the context is not an actor";
	// The refused call must not have reached the driver, so the count of one below belongs to the
	// actor's instance.
	EXPECT_TRUE(Driver->Calls.IsEmpty());
	EXPECT_TRUE(I->CallRemoteFunction(Function, &Parms));
	ASSERT_EQ(Driver->Calls.Num(), 1);
	EXPECT_EQ(Driver->Calls[0].Actor, Actor);
	EXPECT_EQ(Driver->Calls[0].Function, Function);
	EXPECT_EQ(Driver->Calls[0].Parms, &Parms);
	EXPECT_EQ(Driver->Calls[0].SubObject, I);
	World->SetNetDriver(nullptr);
	EXPECT_TRUE(I->IsSupportedForNetworking());
}

namespace
{
// Builds a one-state class whose Jump action runs OnJump. That handler adds 100 to the history
// bound, a visible mark that the event ran on this very instance.
UClass* InputMachine(FSMGraphBuilder& G, ESMStateMachineInput Input, std::function<void(USMInstance&)> More = {})
{
	G.State("A");
	G.Function("OnJump",
	           [](USMInstance* Self) { Self->SetStateHistoryMaxCount(Self->GetStateHistoryMaxCount() + 100); });
	G.InputAction("Jump", "OnJump");
	G.InstanceDefaults(
	    [Input, More](USMInstance& D)
	    {
		    // These settings go on the class defaults, so a new instance has them before
		    // Initialize looks for a controller.
		    D.SetAutoReceiveInput(Input);
		    D.SetInputPriority(7);
		    D.SetBlockInput(true);
		    D.SetTickRegistered(false);
		    // The extra hook runs last and can override the values above. An empty std::function
		    // must be skipped, as calling it throws.
		    if (More)
			    More(D);
	    });
	return G.Build();
}
} // namespace

TEST_F(FSMWorld, InputComponentGoesOnTheControllersStackAndLeavesAtShutdown)
{
	// Spawn order matters: the first controller is player 0 and the second player 1 in the cases
	// below.
	APlayerController* First = SpawnController();
	APlayerController* Second = SpawnController();
	struct FCase
	{
		const char* Name;
		ESMStateMachineInput Input;
		UObject* Context;
		APlayerController* Expected;
	};
	// UseContextController needs the context itself to lead to a controller, so a plain actor
	// finds none. The player values go by index whatever the context, and Disabled finds none even
	// when the context is a controller.
	const FCase Cases[] = {
	    {"ContextController", ESMStateMachineInput::UseContextController, Second, Second},
	    {"Player1", ESMStateMachineInput::Player1, Actor, Second},
	    {"Player0", ESMStateMachineInput::Player0, Actor, First},
	    {"NoSuchPlayer", ESMStateMachineInput::Player7, Actor, nullptr},
	    {"Disabled", ESMStateMachineInput::Disabled, First, nullptr},
	    {"ActorIsNoController", ESMStateMachineInput::UseContextController, Actor, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FSMGraphBuilder G(Unique(Case.Name));
		USMInstance* I = MakeFor(Case.Context, InputMachine(G, Case.Input));
		EXPECT_EQ(I->FindInputController(), Case.Expected) << Case.Name;
		if (!Case.Expected)
		{
			EXPECT_EQ(I->GetInputComponent(), nullptr) << Case.Name;
			continue;
		}
		UInputComponent* Input = I->GetInputComponent();
		ASSERT_NE(Input, nullptr) << Case.Name;
		EXPECT_EQ(Input->GetOuter(), I);
		EXPECT_EQ(Input->Priority, 7);
		EXPECT_TRUE(Input->bBlockInput);
		EXPECT_TRUE(Case.Expected->IsInputComponentInStack(Input)) << Case.Name;
		// The handler adds to the current bound, so the check compares against the value read just
		// before the key press.
		const int32 Before = I->GetStateHistoryMaxCount();
		EXPECT_TRUE(Case.Expected->InputAction("Jump", IE_Pressed));
		EXPECT_EQ(I->GetStateHistoryMaxCount(), Before + 100) << "the class's input event runs on the instance";
		I->Shutdown();
		EXPECT_EQ(I->GetInputComponent(), nullptr);
		EXPECT_FALSE(Case.Expected->IsInputComponentInStack(Input));
		// The old pointer can still be read because the component is marked as garbage, and its
		// memory stays until a collection runs.
		EXPECT_TRUE(Input->IsGarbage());
	}

	// A native instance class declares no input events, so nothing is bound.
	USMInstance* Native = NewObject<USMInstance>(First);
	// The context is a controller and input is enabled, so the missing input events are the one
	// reason left for having no component.
	Native->SetAutoReceiveInput(ESMStateMachineInput::UseContextController);
	Native->Initialize(First);
	EXPECT_EQ(Native->GetInputComponent(), nullptr);
}

TEST_F(FSMWorld, PawnContextBindsWithoutPushAndRebindsWhenThePawnRestarts)
{
	APlayerController* PC = SpawnController();
	APawn* Pawn = Cast<APawn>(World->SpawnActor(APawn::StaticClass()));
	// Possession comes before Initialize, so the pawn already has a controller for the instance to
	// find.
	PC->Possess(Pawn);
	FSMGraphBuilder G(Unique("Pawn"));
	USMInstance* I = MakeFor(Pawn, InputMachine(G, ESMStateMachineInput::UseContextController));
	UInputComponent* First = I->GetInputComponent();
	ASSERT_NE(First, nullptr);
	EXPECT_FALSE(PC->IsInputComponentInStack(First)) << "a pawn context does not push its component";

	// Another pawn's restart is ignored; the context pawn's restart makes a new component for its controller.
	APawn* OtherPawn = Cast<APawn>(World->SpawnActor(APawn::StaticClass()));
	I->OnContextPawnRestarted(OtherPawn);
	// A null pawn must be ignored as well, without dropping the current component.
	I->OnContextPawnRestarted(nullptr);
	EXPECT_EQ(I->GetInputComponent(), First);
	I->OnContextPawnRestarted(Pawn);
	ASSERT_NE(I->GetInputComponent(), nullptr);
	EXPECT_NE(I->GetInputComponent(), First);
	EXPECT_TRUE(First->IsGarbage());
	EXPECT_FALSE(PC->IsInputComponentInStack(I->GetInputComponent()));

	// Through the pawn's restart delegate, found by name.
	if (!FMulticastDelegateRef::Find(Pawn, "ReceiveRestartedDelegate"))
		GTEST_SKIP() << "the pawn's restart delegate is not a reflected dynamic delegate in this engine build";
	// This is the component made by the direct call above; a different one after the next
	// possession shows that the delegate fired.
	UInputComponent* Second = I->GetInputComponent();
	// The pawn is released first so that possessing it again counts as a new possession and
	// restarts it.
	PC->UnPossess();
	PC->Possess(Pawn);
	EXPECT_NE(I->GetInputComponent(), Second) << "the restart delegate rebinds the component";
	I->Shutdown();
	EXPECT_EQ(I->GetInputComponent(), nullptr);
	// The same round of possession is repeated after Shutdown: a binding left behind would create
	// a component again.
	PC->UnPossess();
	PC->Possess(Pawn);
	EXPECT_EQ(I->GetInputComponent(), nullptr) << "shutdown removed the restart binding";
}
