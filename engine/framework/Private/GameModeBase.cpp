/*
 * Spawns the actors that run a game and tracks its players. StartGame spawns the game mode, gives
 * it to the world and then spawns the game state, which hands itself to the world once its
 * components are initialized. Login spawns a player controller and gets it a pawn through
 * RestartPlayer. Player states enter the game state's array on BeginPlay and leave it on EndPlay.
 */
#include "GameFramework/GameModeBase.h"

#include "Engine/World.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"

IMPLEMENT_CLASS(AGameModeBase, Engine)
IMPLEMENT_CLASS(AGameStateBase, Engine)
IMPLEMENT_CLASS(APlayerState, Engine)

void AGameModeBase::RegisterReflection(TClassBuilder<AGameModeBase>& B)
{
	B.Property("GameStateClass", &AGameModeBase::GameStateClass, CPF_Edit);
	B.Property("PlayerControllerClass", &AGameModeBase::PlayerControllerClass, CPF_Edit);
	B.Property("PlayerStateClass", &AGameModeBase::PlayerStateClass, CPF_Edit);
	B.Property("DefaultPawnClass", &AGameModeBase::DefaultPawnClass, CPF_Edit);
	B.Property("GameState", &AGameModeBase::GameState);
}

AGameModeBase::AGameModeBase()
{
	GameStateClass = AGameStateBase::StaticClass();
	PlayerControllerClass = APlayerController::StaticClass();
	PlayerStateClass = APlayerState::StaticClass();
	DefaultPawnClass = APawn::StaticClass();
}

AGameModeBase* AGameModeBase::StartGame(UWorld* World, UClass* Class)
{
	// A network client gets no game mode, so callers must accept null there. A null class falls
	// back to AGameModeBase, while a class not derived from it is refused.
	if (!World || World->IsNetworkClient())
		return nullptr;
	if (!Class)
		Class = AGameModeBase::StaticClass();
	if (!Class->IsChildOf(AGameModeBase::StaticClass()))
		return nullptr;
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	AGameModeBase* GameMode = Cast<AGameModeBase>(World->SpawnActor(Class, nullptr, Params));
	if (!GameMode)
		return nullptr;
	// Set before the game state is spawned, so code that runs during that spawn can already find
	// the mode through the world.
	World->SetGameMode(GameMode);
	GameMode->InitGameState();
	return GameMode;
}

void AGameModeBase::InitGameState()
{
	UWorld* World = GetWorld();
	if (!World || !GameStateClass)
		return;
	FActorSpawnParameters Params;
	Params.Owner = this;
	Params.NameMode = ESpawnActorNameMode::Requested;
	GameState = Cast<AGameStateBase>(World->SpawnActor(GameStateClass, nullptr, Params));
}

APlayerController* AGameModeBase::Login()
{
	UWorld* World = GetWorld();
	if (!World || !PlayerControllerClass)
		return nullptr;
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	APlayerController* PC = Cast<APlayerController>(World->SpawnActor(PlayerControllerClass, nullptr, Params));
	// The controller is returned even when no pawn could be spawned for it, so a caller must not
	// assume GetPawn is non-null.
	if (PC)
		RestartPlayer(PC);
	return PC;
}

APawn* AGameModeBase::SpawnDefaultPawnFor(AController* NewPlayer)
{
	UWorld* World = GetWorld();
	if (!World || !DefaultPawnClass)
		return nullptr;
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	return Cast<APawn>(World->SpawnActor(DefaultPawnClass, nullptr, Params));
}

void AGameModeBase::RestartPlayer(AController* NewPlayer)
{
	// A controller that already has a pawn keeps it, so a repeated call does not spawn a second
	// one.
	if (!NewPlayer || NewPlayer->GetPawn())
		return;
	if (APawn* Pawn = SpawnDefaultPawnFor(NewPlayer))
		NewPlayer->Possess(Pawn);
}

AGameStateBase::AGameStateBase()
{
	SetReplicates(true);
}

APlayerState::APlayerState()
{
	SetReplicates(true);
}

void AGameStateBase::RegisterReflection(TClassBuilder<AGameStateBase>& B)
{
	B.Property("PlayerArray", &AGameStateBase::PlayerArray);
}

void AGameStateBase::AddPlayerState(APlayerState* PlayerState)
{
	// The duplicate check keeps one entry per player, however often a state is added.
	if (PlayerState && !PlayerArray.Contains(PlayerState))
		PlayerArray.Add(PlayerState);
}

void AGameStateBase::RemovePlayerState(APlayerState* PlayerState)
{
	PlayerArray.Remove(PlayerState);
}

void AGameStateBase::PostInitializeComponents()
{
	Super::PostInitializeComponents();
	// Initialization comes before play, so player states that begin play later can find this
	// object through the world.
	if (UWorld* World = GetWorld())
		World->SetGameState(this);
}

void APlayerState::RegisterReflection(TClassBuilder<APlayerState>& B)
{
	B.Property("PlayerNamePrivate", &APlayerState::PlayerNamePrivate, CPF_SaveGame);
}

void APlayerState::BeginPlay()
{
	Super::BeginPlay();
	// With no game state in the world, the player state begins play without being listed.
	if (UWorld* World = GetWorld())
		if (AGameStateBase* GameState = World->GetGameState())
			GameState->AddPlayerState(this);
}

void APlayerState::EndPlay(EEndPlayReason::Type Reason)
{
	if (UWorld* World = GetWorld())
		if (AGameStateBase* GameState = World->GetGameState())
			GameState->RemovePlayerState(this);
	Super::EndPlay(Reason);
}
