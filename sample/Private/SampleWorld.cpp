/*
 * Builds a small playable world, runs it frame by frame and reports counts and clock readings.
 * RunSampleWorld creates the engine and game instance, has OpenSampleWorld start the game, log a
 * player in and spawn turbines, then ticks the engine. The rotor and turbine tick overrides add to
 * two file-wide counters, which are copied into the summary after the last frame. Teardown runs
 * inward out: CloseSampleWorld detaches and destroys the world before the game instance and engine
 * shut down. Each class also registers one value flagged for save games.
 */
#include "SampleWorld.h"
#include "SampleGlobalVars.h"

#include "Components/SceneComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "EngineUtils.h"
#include "TimerManager.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
// Shared by all turbines and rotors in the process, so the totals belong to one run only because
// RunSampleWorld zeroes them first.
int64 GActorTicks = 0;
int64 GComponentTicks = 0;
} // namespace

IMPLEMENT_CLASS(USampleRotorComponent, DormikSample)
IMPLEMENT_CLASS(ASampleTurbine, DormikSample)
IMPLEMENT_CLASS(ASamplePawn, DormikSample)
IMPLEMENT_CLASS(ASamplePlayerController, DormikSample)
IMPLEMENT_CLASS(ASampleGameMode, DormikSample)

void USampleRotorComponent::RegisterReflection(TClassBuilder<USampleRotorComponent>& B)
{
	B.Interface<IQVLCompSaveInterface>();
	B.Property("Angle", &ThisClass::Angle, CPF_SaveGame);
}

USampleRotorComponent::USampleRotorComponent()
{
	PrimaryComponentTick.bCanEverTick = true;
}

void USampleRotorComponent::TickComponent(float DeltaTime, ELevelTick TickType,
                                          FActorComponentTickFunction* ThisTickFunction)
{
	// Turns 90 per second of game time, so a 1/60 s frame adds 1.5. The angle is not wrapped and
	// keeps growing past 360.
	Angle += 90.0 * DeltaTime;
	++GComponentTicks;
	Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
}

void ASampleTurbine::RegisterReflection(TClassBuilder<ASampleTurbine>& B)
{
	B.Interface<IQVLActorSaveInterface>();
	B.Property("Power", &ThisClass::Power, CPF_SaveGame);
}

ASampleTurbine::ASampleTurbine()
{
	PrimaryActorTick.bCanEverTick = true;
	SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
	Rotor = CreateDefaultSubobject<USampleRotorComponent>("Rotor");
}

void ASampleTurbine::Tick(float DeltaSeconds)
{
	++GActorTicks;
	Super::Tick(DeltaSeconds);
}

void ASamplePawn::RegisterReflection(TClassBuilder<ASamplePawn>& B)
{
	B.Interface<IQVLActorSaveInterface>();
	B.Property("Health", &ThisClass::Health, CPF_SaveGame);
}

ASamplePawn::ASamplePawn()
{
	SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
}

void ASamplePlayerController::RegisterReflection(TClassBuilder<ASamplePlayerController>& B)
{
	B.Interface<IQVLActorSaveInterface>();
	B.Property("Credits", &ThisClass::Credits, CPF_SaveGame);
}

void ASampleGameMode::RegisterReflection(TClassBuilder<ASampleGameMode>& B)
{
	B.Interface<IQVLActorSaveInterface>();
	B.Property("Round", &ThisClass::Round, CPF_SaveGame);
}

ASampleGameMode::ASampleGameMode()
{
	PlayerControllerClass = ASamplePlayerController::StaticClass();
	DefaultPawnClass = ASamplePawn::StaticClass();
}

FSampleWorld OpenSampleWorld(UGameInstance* GameInstance, bool bTurbines)
{
	// The world and game instance are linked to each other before the game starts, and the player
	// logs in only after BeginPlay. Player stays null if there is no game mode or the login yields
	// another controller class.
	FSampleWorld Sample;
	Sample.World = UWorld::CreateWorld(EWorldType::Game, true, "SampleMap");
	Sample.World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(Sample.World);
	Sample.World->InitializeActorsForPlay();
	Sample.GameMode =
	    static_cast<ASampleGameMode*>(AGameModeBase::StartGame(Sample.World, ASampleGameMode::StaticClass()));
	Sample.World->BeginPlay();
	if (Sample.GameMode)
		Sample.Player = dynamic_cast<ASamplePlayerController*>(Sample.GameMode->Login());
	// The flag sits in the loop condition, so false leaves Turbines empty. Otherwise the turbines
	// stand at X = 0, 200, 400, 600 and 800.
	for (int32 I = 0; bTurbines && I < 5; ++I)
		Sample.Turbines.Add(static_cast<ASampleTurbine*>(
		    Sample.World->SpawnActor(ASampleTurbine::StaticClass(), FTransform(FVector(200.0 * I, 0, 0)))));
	return Sample;
}

void CloseSampleWorld(FSampleWorld& Sample)
{
	if (!Sample.World)
		return;
	// Clears the link only while it still names this world, so a game instance that has moved on
	// to another world keeps it.
	if (UGameInstance* GameInstance = Sample.World->GetGameInstance();
	    GameInstance && GameInstance->GetWorld() == Sample.World)
		GameInstance->SetWorld(nullptr);
	Sample.World->CleanupWorld(true, true);
	Sample.World->DestroyWorld(true);
	// Drops the pointers to the destroyed world and its actors; a second call then returns at the
	// null check.
	Sample = FSampleWorld();
}

FSampleWorldSummary RunSampleWorld(int32 Frames)
{
	FSampleWorldSummary Summary;
	GActorTicks = GComponentTicks = 0;
	UEngine* Engine = UEngine::CreateEngine();
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	GameInstance->Init();

	FSampleWorld Sample = OpenSampleWorld(GameInstance, true);
	UWorld* World = Sample.World;
	APlayerController* Player = Sample.Player;
	Summary.bHasPlayer = Player && Player->GetPawn();
	RunSampleGlobalVariables(Sample.Turbines.IsEmpty() ? nullptr : Sample.Turbines[0]);
	FTimerHandle Beacon;
	// The lambda writes to the local Summary by reference, so the world and its timers must be
	// gone before this function returns. The timer repeats every second.
	World->GetTimerManager().SetTimer(
	    Beacon, FTimerDelegate::CreateWeakLambda(World, [&Summary] { ++Summary.TimerFirings; }), 1.0f, true);

	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		if (Player)
			Player->AddYawInput(0.5f);
		Engine->Tick(1.0f / 60.0f);
	}

	// Counting and the clock readings below need the live world, so they come before
	// CloseSampleWorld. That call resets Sample but not the local World and Player, which must not
	// be used after it.
	for (TActorIterator<AActor> It(World); It; ++It)
	{
		AActor* Actor = *It;
		++Summary.Actors;
		TArray<UActorComponent*> Components;
		Actor->GetComponents(Components);
		Summary.Components += Components.Num();
	}
	Summary.Frames = Frames;
	Summary.ActorTicks = GActorTicks;
	Summary.ComponentTicks = GComponentTicks;
	Summary.GameTime = World->GetTimeSeconds();
	Summary.RealTime = World->GetRealTimeSeconds();
	if (Player)
		std::printf("  player %s controls %s, yaw %.1f\n", *Player->GetName(),
		            Player->GetPawn() ? *Player->GetPawn()->GetName() : "nothing", Player->GetControlRotation().Yaw);

	CloseSampleWorld(Sample);
	GameInstance->Shutdown();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return Summary;
}
