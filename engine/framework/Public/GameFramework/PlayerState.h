// APlayerState: what is known about one player: the name, kept across pawns.
#pragma once

#include "GameFramework/Actor.h"

class APlayerState : public AActor
{
	DECLARE_CLASS(APlayerState, AActor)
	static void RegisterReflection(TClassBuilder<APlayerState>& B);

	// Player states replicate to every client.
	APlayerState();

	const FString& GetPlayerName() const { return PlayerNamePrivate; }
	virtual void SetPlayerName(const FString& Name) { PlayerNamePrivate = Name; }

	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;

private:
	FString PlayerNamePrivate;
};
