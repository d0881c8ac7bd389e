// AGameModeBase: the rules of the game on the authority: which game state, controllers, player states and pawns
// it makes, and the start of players.
#pragma once

#include "GameFramework/Actor.h"

class AGameStateBase;
class APawn;
class APlayerController;
class AController;

class AGameModeBase : public AActor
{
	DECLARE_CLASS(AGameModeBase, AActor)
	static void RegisterReflection(TClassBuilder<AGameModeBase>& B);

	AGameModeBase();

	UClass* GameStateClass = nullptr;
	UClass* PlayerControllerClass = nullptr;
	UClass* PlayerStateClass = nullptr;
	UClass* DefaultPawnClass = nullptr;

	// Spawns the game mode of Class (AGameModeBase when null) in World and makes it the world's authority game
	// mode, with its game state. Null on clients.
	static AGameModeBase* StartGame(UWorld* World, UClass* Class = nullptr);

	AGameStateBase* GameState = nullptr;
	// Spawns the game state; called by StartGame.
	virtual void InitGameState();
	// Spawns a player controller (with its player state), then restarts it with a new pawn.
	virtual APlayerController* Login();
	virtual void RestartPlayer(AController* NewPlayer);
	virtual APawn* SpawnDefaultPawnFor(AController* NewPlayer);
};
