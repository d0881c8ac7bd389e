// The sample world: a game mode, a player and turbines with spinning rotors, all keeping a few values in save games,
// and the scripted session that plays it for a number of frames.
#pragma once

#include "Components/ActorComponent.h"
#include "Core/CoreTypes.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "QVLActorSaveInterface.h"
#include "QVLCompSaveInterface.h"

class UGameInstance;
class UWorld;

// A turbine's rotor: ticks every frame and keeps its angle.
class USampleRotorComponent : public UActorComponent, public IQVLCompSaveInterface
{
	DECLARE_CLASS(USampleRotorComponent, UActorComponent)
	static void RegisterReflection(TClassBuilder<USampleRotorComponent>& B);
	USampleRotorComponent();
	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;

	double Angle = 0;
};

class ASampleTurbine : public AActor, public IQVLActorSaveInterface
{
	DECLARE_CLASS(ASampleTurbine, AActor)
	static void RegisterReflection(TClassBuilder<ASampleTurbine>& B);
	ASampleTurbine();
	void Tick(float DeltaSeconds) override;

	USampleRotorComponent* Rotor = nullptr;
	int32 Power = 0;
};

class ASamplePawn : public APawn, public IQVLActorSaveInterface
{
	DECLARE_CLASS(ASamplePawn, APawn)
	static void RegisterReflection(TClassBuilder<ASamplePawn>& B);
	ASamplePawn();

	int32 Health = 100;
};

class ASamplePlayerController : public APlayerController, public IQVLActorSaveInterface
{
	DECLARE_CLASS(ASamplePlayerController, APlayerController)
	static void RegisterReflection(TClassBuilder<ASamplePlayerController>& B);

	int32 Credits = 0;
};

class ASampleGameMode : public AGameModeBase, public IQVLActorSaveInterface
{
	DECLARE_CLASS(ASampleGameMode, AGameModeBase)
	static void RegisterReflection(TClassBuilder<ASampleGameMode>& B);
	ASampleGameMode();

	int32 Round = 1;
};

// A world of the sample map, owned by the game instance, with its game started and its player logged in.
struct FSampleWorld
{
	UWorld* World = nullptr;
	ASampleGameMode* GameMode = nullptr;
	ASamplePlayerController* Player = nullptr;
	TArray<ASampleTurbine*> Turbines;
};
// With bTurbines, five turbines stand in a row, 200 units apart.
FSampleWorld OpenSampleWorld(UGameInstance* GameInstance, bool bTurbines);
void CloseSampleWorld(FSampleWorld& World);

struct FSampleWorldSummary
{
	int32 Frames = 0;
	int32 Actors = 0;
	int32 Components = 0;
	int64 ActorTicks = 0;
	int64 ComponentTicks = 0;
	int32 TimerFirings = 0;
	double GameTime = 0;
	double RealTime = 0;
	bool bHasPlayer = false;
};

// Runs Frames frames at 60 Hz and reports what happened.
FSampleWorldSummary RunSampleWorld(int32 Frames);
