// The two places a networked game puts a missions manager: a replicated actor every client sees, and each player's
// controller (replicated to its owner only), whose game mode the server runs.
#pragma once

#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "MOMissionsManager.h"

class AMOMissionActor : public AActor
{
	DECLARE_CLASS(AMOMissionActor, AActor)
	AMOMissionActor()
	{
		SetReplicates(true);
		Missions = CreateDefaultSubobject<UMOMissionsManager>("Missions");
		Missions->SetIsReplicatedByDefault(true);
	}
	static void RegisterReflection(TClassBuilder<AMOMissionActor>& B)
	{
		B.Property("Missions", &AMOMissionActor::Missions);
		B.Function("MultiFinish", &AMOMissionActor::MultiFinish, FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast);
	}
	UMOMissionsManager* Missions = nullptr;
	// A last reliable call of a scripted play: after it, every mission call of the play has arrived.
	void MultiFinish() { bFinished = true; }
	bool bFinished = false;
};

class AMOMissionController : public APlayerController
{
	DECLARE_CLASS(AMOMissionController, APlayerController)
	AMOMissionController()
	{
		Missions = CreateDefaultSubobject<UMOMissionsManager>("Missions");
		Missions->SetIsReplicatedByDefault(true);
	}
	static void RegisterReflection(TClassBuilder<AMOMissionController>& B)
	{
		B.Property("Missions", &AMOMissionController::Missions);
	}
	UMOMissionsManager* Missions = nullptr;
};

class AMOMissionGameMode : public AGameModeBase
{
	DECLARE_CLASS(AMOMissionGameMode, AGameModeBase)
	AMOMissionGameMode() { PlayerControllerClass = AMOMissionController::StaticClass(); }
	static void RegisterReflection(TClassBuilder<AMOMissionGameMode>&) {}
};
