/*
 * Drives the gameplay layer through worlds stepped by a test engine: login, controller lookup,
 * possession, input, control rotation, characters, timers and world subsystems. Most tests share a
 * fixture that makes a world and starts its game mode, then spawn controllers and pawns directly
 * so that each test decides who possesses what. Events are read back as text: probe objects and
 * script-built functions append to a string when a delegate or input binding calls them, so one
 * comparison checks both which calls ran and their order. Logs are cleared between steps to keep
 * each expected string to one action.
 */
#include "Components/InputComponent.h"
#include "Core/Log.h"
#include "Components/SkeletalMeshComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/InputDelegateBinding.h"
#include "Engine/LatentActionManager.h"
#include "GameFramework/Character.h"
#include "GameFramework/CharacterMovementComponent.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Kismet/GameplayStatics.h"
#include "Subsystems/WorldSubsystem.h"
#include "Testing/TestEngine.h"
#include "UObject/ScriptClassBuilder.h"
#include "UObject/SparseDelegate.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The world creates its subsystems itself, so a test has no chance to hand them a log; they share
// this one, made on first use. It lives as long as the process, so a test must clear it before
// comparing.
std::string& WorldSubsystemLog()
{
	static std::string Log;
	return Log;
}
} // namespace

class UTestWorldSubsystem : public UWorldSubsystem
{
	DECLARE_CLASS(UTestWorldSubsystem, UWorldSubsystem)
	void Initialize(FSubsystemCollectionBase& Collection) override { WorldSubsystemLog() += "I" + std::string(*GetWorld()->GetName()) + ";"; }
	// Reads the world's name, so the world must still be reachable while its subsystems are being
	// shut down.
	void Deinitialize() override { WorldSubsystemLog() += "D" + std::string(*GetWorld()->GetName()) + ";"; }
};
IMPLEMENT_CLASS(UTestWorldSubsystem, FrameworkTests)

class UInputProbe : public UObject
{
	DECLARE_CLASS(UInputProbe, UObject)
	static void RegisterReflection(TClassBuilder<UInputProbe>& B) { B.Function("Hit", &UInputProbe::Hit); }
	// Log has no default target: a test must point it at a live string before an action can reach
	// this function. The object's own name is written, which tells apart probes bound to different
	// components.
	void Hit() { *Log += std::string(*GetName()) + " "; }
	std::string* Log = nullptr;
};
IMPLEMENT_CLASS(UInputProbe, FrameworkTests)

// Listens to the framework's dynamic delegates through reflected functions, bound by name.
class UFrameworkEventProbe : public UObject
{
	DECLARE_CLASS(UFrameworkEventProbe, UObject)
	static void RegisterReflection(TClassBuilder<UFrameworkEventProbe>& B)
	{
		// Registration stores each function under a name along with its signature. This is what
		// lets a delegate bind by text alone, and what lets it refuse a function whose parameters
		// do not match.
		B.Function("OnPawnControllerChanged", &UFrameworkEventProbe::OnPawnControllerChanged, FUNC_BlueprintCallable,
			{"Pawn", "Controller"});
		B.Function("OnPossessedPawnChanged", &UFrameworkEventProbe::OnPossessedPawnChanged, FUNC_BlueprintCallable,
			{"OldPawn", "NewPawn"});
		B.Function("OnRestarted", &UFrameworkEventProbe::OnRestarted, FUNC_BlueprintCallable, {"Pawn"});
		B.Function("OnLanded", &UFrameworkEventProbe::OnLanded, FUNC_BlueprintCallable, {"Hit"});
	}
	// Turns a null pointer into the word "null", so a release shows up in the log as its own
	// value, as in "gi(P,null)" for a pawn P that lost its controller.
	static std::string NameOf(const UObject* Object) { return Object ? std::string(*Object->GetName()) : "null"; }
	void OnPawnControllerChanged(APawn* Pawn, AController* Controller)
	{
		Log += "gi(" + NameOf(Pawn) + "," + NameOf(Controller) + ") ";
	}
	void OnPossessedPawnChanged(APawn* OldPawn, APawn* NewPawn)
	{
		Log += "pc(" + NameOf(OldPawn) + "," + NameOf(NewPawn) + ") ";
	}
	void OnRestarted(APawn* Pawn) { Log += "restart(" + NameOf(Pawn) + ") "; }
	void OnLanded(const FHitResult& Hit)
	{
		// The flag prints as 1 or 0, and the height is cut to a whole number to keep the text free
		// of decimals: an impact at -3.0 gives "-3".
		Log += "landed(" + std::to_string(Hit.bBlockingHit) + "," + NameOf(Hit.GetActor()) + "," +
			std::to_string(int32(Hit.ImpactPoint.Z)) + ") ";
	}
	std::string Log;
};
IMPLEMENT_CLASS(UFrameworkEventProbe, FrameworkTests)

namespace
{
// Gives each test a fresh engine with one world whose game mode has been started. The pointers do
// not own anything; the objects belong to the engine and its world.
class FGameFrameworkTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		GameInstance = Engine.GetGameInstance();
		World = Engine.CreateWorld("GameplayWorld");
		GameMode = AGameModeBase::StartGame(World);
	}

	// Goes around Login, so the controller starts without a pawn. The possession tests depend on
	// this: their first event reports "null" as the old pawn.
	APlayerController* SpawnController()
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		return World->SpawnActor<APlayerController>(Params);
	}
	// A null class means a plain APawn. The result is null if the given class does not derive from
	// APawn, because of the cast.
	APawn* SpawnPawn(UClass* Class = nullptr)
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		return Cast<APawn>(World->SpawnActor(Class ? Class : APawn::StaticClass(), nullptr, Params));
	}
	// The component is made under the game state and not under a controller or pawn, so it enters
	// an input stack only when a test pushes it.
	UInputComponent* NewInput(const char* Name, int32 Priority, bool bBlock = false)
	{
		UInputComponent* Input = NewObject<UInputComponent>(World->GetGameState(), Name);
		Input->Priority = Priority;
		Input->bBlockInput = bBlock;
		return Input;
	}

	FTestEngine Engine;
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	AGameModeBase* GameMode = nullptr;
};

TEST_F(FGameFrameworkTest, GameModeMakesGameStateControllersPlayerStatesAndPawns)
{
	ASSERT_NE(GameMode, nullptr);
	EXPECT_EQ(World->GetAuthGameMode(), GameMode);
	ASSERT_NE(World->GetGameState(), nullptr);
	// One login makes the controller, its player state and a possessed pawn. The pawn refers to
	// the same player state as its controller, and the game state lists the player states in login
	// order.
	APlayerController* First = GameMode->Login();
	APlayerController* Second = GameMode->Login();
	ASSERT_NE(First, nullptr);
	ASSERT_NE(First->GetPawn(), nullptr);
	EXPECT_EQ(First->GetPawn()->GetController(), First);
	ASSERT_NE(First->GetPlayerState<APlayerState>(), nullptr);
	EXPECT_EQ(First->GetPawn()->GetPlayerState(), First->PlayerState);
	First->PlayerState->SetPlayerName("Ana");
	EXPECT_EQ(World->GetGameState()->PlayerArray, (TArray<APlayerState*>{First->PlayerState, Second->PlayerState}));
	EXPECT_EQ(First->GetPawnOrSpectator(), First->GetPawn());
	EXPECT_TRUE(First->GetPawn()->IsPlayerControlled());
	EXPECT_EQ(First->PlayerCameraManager, nullptr);
}

TEST_F(FGameFrameworkTest, GetPlayerControllerIndexesTheWorldsControllers)
{
	APlayerController* A = SpawnController();
	APlayerController* B = SpawnController();
	APawn* Pawn = SpawnPawn();
	struct FCase
	{
		const UObject* Context;
		int32 Index;
		APlayerController* Expected;
	};
	// The index follows spawn order, and the context can be the world or an actor in it. With two
	// controllers, 2 is one past the end; it gives null just as -1 and a missing context do.
	const FCase Cases[] = {{World, 0, A}, {Pawn, 1, B}, {A, 2, nullptr}, {World, -1, nullptr}, {nullptr, 0, nullptr}};
	FLogCapture Capture;
	for (const FCase& Case : Cases)
		EXPECT_EQ(UGameplayStatics::GetPlayerController(Case.Context, Case.Index), Case.Expected) << Case.Index;
	B->Destroy();
	// Destroying B takes it out of the list at once, with no frame or collection in between, so
	// index 1 is now past the end.
	EXPECT_EQ(UGameplayStatics::GetPlayerController(World, 1), nullptr);
}

TEST_F(FGameFrameworkTest, PossessionRaisesControllerAndPawnEvents)
{
	APlayerController* PC = SpawnController();
	APlayerController* Other = SpawnController();
	APawn* P1 = SpawnPawn();
	APawn* P2 = SpawnPawn();
	UFrameworkEventProbe* Probe = NewObject<UFrameworkEventProbe>(World->GetGameState());
	std::string& Log = Probe->Log;
	ASSERT_TRUE(GameInstance->OnPawnControllerChangedDelegates.AddDynamic(Probe, &UFrameworkEventProbe::OnPawnControllerChanged));
	ASSERT_TRUE(PC->OnPossessedPawnChanged.AddDynamic(Probe, &UFrameworkEventProbe::OnPossessedPawnChanged));
	// The restart event is reached by its name, as code that only knows the pawn class finds it.
	FMulticastDelegateRef Restarted = FMulticastDelegateRef::Find(P1, "ReceiveRestartedDelegate");
	ASSERT_TRUE(Restarted.IsValid());
	EXPECT_TRUE(Restarted.IsSparse());
	ASSERT_TRUE(Restarted.Add(Probe, "OnRestarted"));
	{
		FLogCapture Capture; // a function of another signature is refused
		EXPECT_FALSE(Restarted.Add(Probe, "OnPossessedPawnChanged"));
		EXPECT_FALSE(PC->OnPossessedPawnChanged.Add(Probe, "OnRestarted"));
	}
	// P2 is destroyed before the last comparison, so the names are copied while the objects are
	// still there.
	const std::string PCN = Probe->NameOf(PC), P1N = Probe->NameOf(P1), P2N = Probe->NameOf(P2), ON = Probe->NameOf(Other);

	PC->Possess(P1);
	// The game instance hears of the new controller first, then the controller's own event fires,
	// and the pawn's restart comes last. The probe listens for restarts on P1 alone, which is why
	// later logs show none for P2.
	EXPECT_EQ(Log, "gi(" + P1N + "," + PCN + ") pc(null," + P1N + ") restart(" + P1N + ") ");
	Log.clear();
	PC->Possess(P1); // already possessed: nothing
	PC->Possess(P2);
	// Changing pawns is a full release followed by a full possession. P1 is reported with null on
	// both events before P2 is reported with its new controller.
	EXPECT_EQ(Log, "gi(" + P1N + ",null) pc(" + P1N + ",null) gi(" + P2N + "," + PCN + ") pc(null," + P2N + ") ");
	EXPECT_EQ(P1->GetController(), nullptr);
	Log.clear();
	Other->Possess(P2); // taken from its controller
	EXPECT_EQ(PC->GetPawn(), nullptr);
	EXPECT_EQ(Other->GetPawn(), P2);
	// Taking a pawn makes its old controller release it first. The probe is not bound to Other's
	// pawn event, so Other's side appears only through the game instance.
	EXPECT_EQ(Log, "gi(" + P2N + ",null) pc(" + P2N + ",null) gi(" + P2N + "," + ON + ") ");
	Log.clear();
	P2->Destroy();
	EXPECT_EQ(Other->GetPawn(), nullptr);
	// Destroying a possessed pawn also releases it, so the controller is not left pointing at it.
	// Other's own event is again not heard.
	EXPECT_EQ(Log, "gi(" + P2N + ",null) ");
}

TEST_F(FGameFrameworkTest, ScriptClassFunctionsBindToTheFrameworkEvents)
{
	// The function bodies below keep a reference to this string, so it must outlive each event
	// that can reach the listener. Functions are added before Build, which hands back the class
	// used to make the listener.
	std::string Log;
	FScriptClassBuilder Builder("/Game/Test/BP_Listener.BP_Listener_C", UObject::StaticClass());
	Builder.AddFunction<void(APawn*, AController*)>("PawnControllerChanged", {"Pawn", "Controller"},
		[&Log](UObject*, APawn* Pawn, AController* Controller) { Log += Controller ? "possessed " : "released "; });
	Builder.AddFunction<void(APawn*)>("Restarted", {"Pawn"}, [&Log](UObject*, APawn*) { Log += "restarted "; });
	Builder.AddFunction<void(const FHitResult&)>("Landed", {"Hit"},
		[&Log](UObject*, const FHitResult& Hit) { Log += "landed " + std::to_string(int32(Hit.Location.X)) + " "; });
	UClass* ListenerClass = Builder.Build();
	UObject* Listener = NewObject<UObject>(World->GetGameState(), ListenerClass);

	APlayerController* PC = SpawnController();
	ACharacter* Character = World->SpawnActor<ACharacter>();
	ASSERT_NE(Character, nullptr);
	ASSERT_TRUE(GameInstance->OnPawnControllerChangedDelegates.Add(Listener, "PawnControllerChanged"));
	ASSERT_TRUE(FMulticastDelegateRef::Find(Character, "ReceiveRestartedDelegate").Add(Listener, "Restarted"));
	ASSERT_TRUE(FMulticastDelegateRef::Find(Character, "LandedDelegate").Add(Listener, "Landed"));
	PC->Possess(Character);
	FHitResult Hit;
	Hit.Location = FVector(7, 0, 0);
	Character->Landed(Hit);
	PC->UnPossess();
	// Release calls the same function as possession but with a null controller, hence "released".
	// The 7 is the X of the hit's Location, whereas the C++ probe prints the Z of its ImpactPoint.
	EXPECT_EQ(Log, "possessed restarted landed 7 released ");
}

TEST_F(FGameFrameworkTest, InputStackOrderPushPopAndBlocking)
{
	APlayerController* PC = SpawnController();
	// The controller pushed its own component at begin play.
	ASSERT_NE(PC->InputComponent, nullptr);
	// Popping it leaves the stack empty, so the expected strings hold only the components this
	// test pushes.
	PC->PopInputComponent(PC->InputComponent);
	UInputComponent* Low = NewInput("Low", 0);
	UInputComponent* High = NewInput("High", 10);
	UInputComponent* Low2 = NewInput("Low2", 0);
	UInputComponent* Mid = NewInput("Mid", 5, /*bBlock*/ true);
	// BuildInputStack lists from the bottom up, so the last name in the string is the component
	// that gets input first.
	auto StackNames = [PC] {
		TArray<UInputComponent*> Stack;
		PC->BuildInputStack(Stack);
		std::string Out;
		for (UInputComponent* Input : Stack)
			Out += std::string(*Input->GetName()) + " ";
		return Out;
	};
	PC->PushInputComponent(Low);
	PC->PushInputComponent(High);
	PC->PushInputComponent(Low2);
	PC->PushInputComponent(Mid);
	// Higher priority sits higher, and equals keep their push order: Low and Low2 at 0, Mid at 5,
	// High at 10, although High was pushed second.
	EXPECT_EQ(StackNames(), "Low Low2 Mid High ");
	PC->PushInputComponent(Low); // moves above its equals
	EXPECT_EQ(StackNames(), "Low2 Low Mid High ");
	EXPECT_TRUE(PC->PopInputComponent(Mid));
	EXPECT_FALSE(PC->PopInputComponent(Mid));
	EXPECT_EQ(StackNames(), "Low2 Low High ");

	// The possessed pawn's component joins the stack, below pushed components of its priority.
	APawn* Pawn = SpawnPawn();
	PC->Possess(Pawn);
	ASSERT_NE(Pawn->InputComponent, nullptr);
	const std::string PawnInput = std::string(*Pawn->InputComponent->GetName()) + " ";
	EXPECT_EQ(StackNames(), PawnInput + "Low2 Low High ");
	PC->UnPossess();
	EXPECT_EQ(StackNames(), "Low2 Low High ");

	// Input goes from the top down; a blocking component stops it, a consuming binding too.
	std::string Fired;
	// Mid is off the stack here but gets its bindings as well, since it is pushed again below.
	for (UInputComponent* Input : {Low2, Low, High, Mid})
	{
		UInputProbe* Probe = NewObject<UInputProbe>(Input, FName(("Probe" + std::string(*Input->GetName())).c_str()));
		Probe->Log = &Fired;
		// Consuming is turned off for Jump so that only Mid's blocking can stop it. For Fire only
		// High consumes, which tests the other way of stopping input. The flags are set on the
		// binding that BindAction returns.
		Input->BindAction("Jump", IE_Pressed, Probe, "Hit").bConsumeInput = false;
		Input->BindAction("Fire", IE_Pressed, Probe, "Hit").bConsumeInput = Input == High;
	}
	PC->PushInputComponent(Mid);
	EXPECT_TRUE(PC->InputAction("Jump", IE_Pressed));
	// High runs and lets Jump through. Mid runs its own binding and then blocks, so Low and Low2
	// below it hear nothing.
	EXPECT_EQ(Fired, "ProbeHigh ProbeMid ");
	Fired.clear();
	EXPECT_TRUE(PC->InputAction("Fire", IE_Pressed));
	// High consumes Fire, so not even Mid is reached.
	EXPECT_EQ(Fired, "ProbeHigh ");
	EXPECT_FALSE(PC->InputAction("Jump", IE_Released));
	PC->PopInputComponent(Mid);
	Fired.clear();
	PC->InputAction("Jump", IE_Pressed);
	// Without Mid, input reaches the bottom. Low comes before Low2 because pushing it again moved
	// it above its equal.
	EXPECT_EQ(Fired, "ProbeHigh ProbeLow ProbeLow2 ");

	// Destroying a component takes it out of the stack without a pop.
	High->DestroyComponent();
	Engine.CollectGarbage();
	EXPECT_EQ(StackNames(), "Low2 Low ");
}

TEST_F(FGameFrameworkTest, ScriptClassInputEventsBindToAComponentWithATarget)
{
	int32 Jumps = 0;
	FScriptClassBuilder Builder("/Game/Test/BP_InputPawn.BP_InputPawn_C", APawn::StaticClass());
	Builder.AddFunction<void()>("OnJump", {}, [&Jumps](UObject*) { ++Jumps; });
	// The binding is stored on the class being built, before Build finishes it. Only classes that
	// carry such bindings report support, so plain APawn does not.
	Builder.GetClass()->InputEventBindings.Add(FInputEventBinding{"Jump", IE_Pressed, "OnJump", true, false});
	UClass* PawnClass = Builder.Build();
	ASSERT_TRUE(UInputDelegateBinding::SupportsInputDelegate(PawnClass));
	EXPECT_FALSE(UInputDelegateBinding::SupportsInputDelegate(APawn::StaticClass()));

	// Possessed by a local player controller, the pawn makes its component and binds its class's events.
	APlayerController* PC = SpawnController();
	APawn* Pawn = SpawnPawn(PawnClass);
	PC->Possess(Pawn);
	ASSERT_NE(Pawn->InputComponent, nullptr);
	ASSERT_EQ(Pawn->InputComponent->GetNumActionBindings(), 1);
	EXPECT_TRUE(PC->InputAction("Jump", IE_Pressed));
	EXPECT_EQ(Jumps, 1);

	// The class's events can call into another object of the class, through any component.
	APawn* Target = SpawnPawn(PawnClass);
	UInputComponent* Input = NewInput("Extra", 0);
	// Input was never pushed, so ExecuteAction runs its binding directly, without a controller.
	// The call goes to Target; Jumps rises from 1 to 2, so the first pawn is not called as well.
	UInputDelegateBinding::BindInputDelegates(PawnClass, Input, Target);
	Input->ExecuteAction("Jump", IE_Pressed);
	EXPECT_EQ(Jumps, 2);
	Target->Destroy();
	Engine.CollectGarbage();
	Input->ExecuteAction("Jump", IE_Pressed); // its target gone: nothing runs
	EXPECT_EQ(Jumps, 2);
}

TEST_F(FGameFrameworkTest, LocalControllersPerPeer)
{
	APlayerController* PC = SpawnController();
	AController* AI = World->SpawnActor<AController>();
	EXPECT_TRUE(PC->IsLocalController());
	EXPECT_TRUE(AI->IsLocalController());
	// The override beats the rule based on net mode and role until it is cleared.
	PC->SetIsLocalControllerOverride(false);
	EXPECT_FALSE(PC->IsLocalPlayerController());
	PC->ClearIsLocalControllerOverride();

	// In standalone both controllers count as local. On a client the role decides: the player
	// controller becomes local once it is an autonomous proxy, while the plain controller, whose
	// role was not changed, does not.
	World->SetNetMode(NM_Client);
	EXPECT_FALSE(PC->IsLocalController());
	PC->SetRole(ROLE_AutonomousProxy);
	EXPECT_TRUE(PC->IsLocalController());
	EXPECT_FALSE(AI->IsLocalController());
	World->SetNetMode(NM_Standalone);
}

TEST_F(FGameFrameworkTest, ControllerAppliesRotationInputOncePerFrame)
{
	APlayerController* PC = SpawnController();
	PC->SetControlRotation(FRotator(0, 90, 0));
	PC->AddYawInput(10);
	PC->AddPitchInput(-5);
	// Input only adds up here and leaves the control rotation alone. FRotator takes pitch, yaw,
	// roll, so the yaw of 10 is the second value.
	EXPECT_EQ(PC->RotationInput, FRotator(-5, 10, 0));
	Engine.Frame();
	// The frame adds the sum to the rotation, giving yaw 90 + 10 = 100 and pitch 0 - 5 = -5. It
	// then zeroes the input, or the next frame would turn the view again.
	EXPECT_EQ(PC->GetControlRotation(), FRotator(-5, 100, 0));
	EXPECT_EQ(PC->RotationInput, FRotator());

	// The control rotation is a reflected rotator, so saving and script code reach it by name.
	FStructProperty* Property = CastField<FStructProperty>(PC->GetClass()->FindPropertyByName("ControlRotation"));
	ASSERT_NE(Property, nullptr);
	EXPECT_EQ(Property->Struct, StaticStruct<FRotator>());
	ASSERT_NE(Property->GetValuePtr_InContainer<FRotator>(PC), nullptr);
	EXPECT_EQ(*Property->GetValuePtr_InContainer<FRotator>(PC), FRotator(-5, 100, 0));
}

TEST_F(FGameFrameworkTest, CharacterMeshMovementAndLanding)
{
	FActorSpawnParameters Params;
	ACharacter* Character = World->SpawnActor<ACharacter>(Params);
	ASSERT_NE(Character, nullptr);
	ASSERT_NE(Character->GetMesh(), nullptr);
	Character->GetMesh()->SetSocket("head", FTransform(FVector(0, 0, 80)));
	Character->SetActorLocation(FVector(100, 0, 0));
	// The socket's offset is relative to the mesh, so moving the actor carries it along: (100, 0,
	// 0) plus (0, 0, 80).
	EXPECT_EQ(Character->GetMesh()->GetSocketLocation("head"), FVector(100, 0, 80));
	UCharacterMovementComponent* Movement = Character->GetCharacterMovement();
	ASSERT_NE(Movement, nullptr);
	EXPECT_TRUE(Movement->IsMovingOnGround());
	Movement->SetMovementMode(MOVE_Falling);
	EXPECT_FALSE(Movement->IsMovingOnGround());
	Movement->Velocity = FVector(1, 2, 3);
	EXPECT_EQ(Character->GetVelocity(), FVector(1, 2, 3));
	EXPECT_EQ(Character->BaseEyeHeight, 64.f);
	UFrameworkEventProbe* Probe = NewObject<UFrameworkEventProbe>(World->GetGameState());
	ASSERT_TRUE(Character->LandedDelegate.AddDynamic(Probe, &UFrameworkEventProbe::OnLanded));
	AActor* Ground = World->SpawnActor<AActor>();
	FHitResult Hit;
	Hit.bBlockingHit = true;
	Hit.HitActor = Ground;
	Hit.ImpactPoint = FVector(0, 0, -3);
	Character->Landed(Hit);
	EXPECT_EQ(Probe->Log, "landed(1," + Probe->NameOf(Ground) + ",-3) ");
}

TEST_F(FGameFrameworkTest, WorldTimersAndLatentActionsRunInTheFrame)
{
	// The world uses its game instance's timer manager, which survives the world.
	int32 Runs = 0;
	ASSERT_EQ(World->GetTimerManagerPtr(), &GameInstance->GetTimerManager());
	World->GetTimerManager().SetTimerForNextTick([&] { ++Runs; });
	EXPECT_EQ(Runs, 0);
	Engine.Frame();
	EXPECT_EQ(Runs, 1);

	// A pause holds the timer back without losing it: three frames leave Runs at 1, and the first
	// frame after the pause brings it to 2.
	World->SetPaused(true);
	World->GetTimerManager().SetTimerForNextTick([&] { ++Runs; });
	Engine.Frames(3);
	EXPECT_EQ(Runs, 1);
	World->SetPaused(false);
	Engine.Frame();
	EXPECT_EQ(Runs, 2);

	FTimerHandle Handle;
	GameInstance->GetTimerManager().SetTimer(Handle, [&] { ++Runs; }, 1.f);
	Engine.DestroyWorld(World);
	// World must not be used after it is destroyed. A new world takes over ticking the shared
	// timer manager, so the one-second timer can still fire. At a step of 1/60 s, 61 frames come
	// to about 1.017 s, just past its due time.
	UWorld* Next = Engine.CreateWorld("NextWorld");
	Engine.Frames(61);
	EXPECT_EQ(&Next->GetTimerManager(), &GameInstance->GetTimerManager());
	EXPECT_EQ(Runs, 3);
	ASSERT_NE(Next->GetLatentActionManagerPtr(), nullptr);
}

TEST(WorldSubsystems, CreatedForGameWorldsAndDeinitialisedAtCleanup)
{
	FTestEngine Engine;
	struct FCase
	{
		const char* Name;
		EWorldType::Type Type;
		bool bCreated;
	};
	const FCase Cases[] = {{"GameW", EWorldType::Game, true}, {"PieW", EWorldType::PIE, true},
		{"EditorW", EWorldType::Editor, false}, {"PreviewW", EWorldType::EditorPreview, false}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		WorldSubsystemLog().clear();
		UWorld* World = Engine.CreateWorld(Case.Name, Case.Type);
		UTestWorldSubsystem* Subsystem = World->GetSubsystem<UTestWorldSubsystem>();
		EXPECT_EQ(Subsystem != nullptr, Case.bCreated);
		EXPECT_EQ(WorldSubsystemLog(), Case.bCreated ? "I" + std::string(Case.Name) + ";" : "");
		if (Subsystem)
		{
			EXPECT_EQ(Subsystem->GetWorld(), World);
		}
		// Cleanup shuts the subsystem down and drops it while the world object still exists, so
		// the lookup after it can be made on the same world and must give null.
		World->CleanupWorld();
		EXPECT_EQ(WorldSubsystemLog(), Case.bCreated ? "I" + std::string(Case.Name) + ";D" + Case.Name + ";" : "");
		EXPECT_EQ(World->GetSubsystem<UTestWorldSubsystem>(), nullptr);
		Engine.DestroyWorld(World);
	}
}
} // namespace

namespace
{
TEST(WorldTimerManager, TimersSetBeforeTheWorldJoinsItsGameInstanceAreKept)
{
	FTestEngine Engine;
	UGameInstance* GameInstance = Engine.GetGameInstance();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "Unowned");
	ASSERT_NE(World, nullptr);
	FTimerManager* Own = World->GetTimerManagerPtr();
	ASSERT_NE(Own, nullptr);
	ASSERT_NE(Own, &GameInstance->GetTimerManager());
	std::string Log;
	FTimerHandle Timed;
	Own->SetTimer(Timed, [&Log] { Log += "timed "; }, 0.5f);
	// Uses up half of the 0.5 s before the move. The two next-tick timers are set after this call,
	// so they are still pending when the world changes managers.
	Own->Tick(0.25f);
	Own->SetTimerForNextTick([&Log] { Log += "first "; });
	Own->SetTimerForNextTick([&Log] { Log += "second "; });

	// Joining moves pending timers into the game instance's manager, with their remaining time,
	// order and handles kept, and leaves the old manager empty.
	World->SetGameInstance(GameInstance);
	EXPECT_EQ(World->GetTimerManagerPtr(), &GameInstance->GetTimerManager());
	EXPECT_EQ(Own->GetNumTimers(), 0);
	EXPECT_TRUE(GameInstance->GetTimerManager().TimerExists(Timed)); // the handle still names it
	// Both next-tick timers run in the order they were set. The timed one goes from 0.25 s to 0.05
	// s left, so it has to wait for the following frame.
	Engine.Frame(0.2f);
	EXPECT_EQ(Log, "first second ");
	Engine.Frame(0.1f); // 0.25 s were left
	EXPECT_EQ(Log, "first second timed ");
}
} // namespace
