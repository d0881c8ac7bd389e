#include "SampleWorld.h"
#include "SampleGlobalVars.h"

#include "Components/ActorComponent.h"
#include "Components/SceneComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "EngineUtils.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "TimerManager.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

#include <cstdio>

namespace
{
int64 GActorTicks = 0;
int64 GComponentTicks = 0;
} // namespace

// A spinning turbine: its rotor component ticks every frame.
class USampleRotorComponent : public UActorComponent
{
	DECLARE_CLASS(USampleRotorComponent, UActorComponent)
	USampleRotorComponent() { PrimaryComponentTick.bCanEverTick = true; }
	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override
	{
		Angle += 90.0 * DeltaTime;
		++GComponentTicks;
		Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
	}
	double Angle = 0;
};
IMPLEMENT_CLASS(USampleRotorComponent, DormikSample)

class ASampleTurbine : public AActor
{
	DECLARE_CLASS(ASampleTurbine, AActor)
	ASampleTurbine()
	{
		PrimaryActorTick.bCanEverTick = true;
		SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
		CreateDefaultSubobject<USampleRotorComponent>("Rotor");
	}
	void Tick(float DeltaSeconds) override
	{
		++GActorTicks;
		Super::Tick(DeltaSeconds);
	}
};
IMPLEMENT_CLASS(ASampleTurbine, DormikSample)

FSampleWorldSummary RunSampleWorld(int32 Frames)
{
	FSampleWorldSummary Summary;
	GActorTicks = GComponentTicks = 0;
	UEngine* Engine = UEngine::CreateEngine();
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	GameInstance->Init();

	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "SampleMap");
	World->SetGameInstance(GameInstance);
	World->InitializeActorsForPlay();
	AGameModeBase* GameMode = AGameModeBase::StartGame(World);
	World->BeginPlay();
	APlayerController* Player = GameMode ? GameMode->Login() : nullptr;
	Summary.bHasPlayer = Player && Player->GetPawn();

	AActor* FirstTurbine = nullptr;
	for (int32 I = 0; I < 5; ++I)
	{
		AActor* Turbine = World->SpawnActor(ASampleTurbine::StaticClass(), FTransform(FVector(200.0 * I, 0, 0)));
		FirstTurbine = FirstTurbine ? FirstTurbine : Turbine;
	}
	RunSampleGlobalVariables(FirstTurbine);
	FTimerHandle Beacon;
	World->GetTimerManager().SetTimer(
		Beacon, FTimerDelegate::CreateWeakLambda(World, [&Summary] { ++Summary.TimerFirings; }), 1.0f, true);

	for (int32 Frame = 0; Frame < Frames; ++Frame)
	{
		if (Player)
			Player->AddYawInput(0.5f);
		Engine->Tick(1.0f / 60.0f);
	}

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

	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	GameInstance->Shutdown();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return Summary;
}
