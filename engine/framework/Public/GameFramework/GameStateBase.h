// AGameStateBase: the state of the game every peer sees: the player states in order.
#pragma once

#include "GameFramework/Actor.h"

class APlayerState;

class AGameStateBase : public AActor
{
	DECLARE_CLASS(AGameStateBase, AActor)
	static void RegisterReflection(TClassBuilder<AGameStateBase>& B);

	// The game state replicates to every client.
	AGameStateBase();

	TArray<APlayerState*> PlayerArray;
	// Player states add and remove themselves as they begin and end play.
	virtual void AddPlayerState(APlayerState* PlayerState);
	virtual void RemovePlayerState(APlayerState* PlayerState);

	// Becomes the world's game state.
	void PostInitializeComponents() override;
};
