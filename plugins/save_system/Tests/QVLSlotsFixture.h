// A save subsystem whose game instance has a world with a game state and players, a fixed local clock and a
// platform clock the test moves by hand.
#pragma once

#include "Core/DateTimeClock.h"
#include "Core/FileManager.h"
#include "Core/PlatformTime.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/PlayerState.h"
#include "QVLFunctionLibrary.h"
#include "QVLSaveGames.h"
#include "QVLTestFixture.h"
#include "UObject/GarbageCollection.h"

#include <fcntl.h>
#include <sys/stat.h>

class FQVLSlotsTest : public FQVLTest
{
protected:
	void SetUp() override
	{
		FQVLTest::SetUp();
		UEngine::CreateEngine();
		Clock.SetFixed(FDateTime(2024, 5, 6, 7, 8, 9));
		FPlatformTime::SetSecondsForTesting(100.0);
	}
	void TearDown() override
	{
		FQVLTest::TearDown();
		if (World)
			World->DestroyWorld();
		World = nullptr;
		UEngine::ShutdownEngine();
		CollectGarbage();
		FPlatformTime::ResetSecondsForTesting();
	}

	// The subsystem of a new game instance playing a play-in-editor copy of /Game/Maps/MyMap with two players,
	// listed in the game state as Zed, Ann.
	UQVLObject* StartWithWorld()
	{
		StartGame();
		if (!World)
		{
			World = UWorld::CreateWorld(EWorldType::PIE, true, "UEDPIE_0_MyMap",
			                            CreatePackage("/Game/Maps/UEDPIE_0_MyMap"));
			World->StreamingLevelsPrefix = "UEDPIE_0_";
			AGameStateBase* GameState = World->SpawnActor<AGameStateBase>();
			World->SetGameState(GameState);
			APlayerState* Ann = World->SpawnActor<APlayerState>();
			APlayerState* Zed = World->SpawnActor<APlayerState>();
			Ann->SetPlayerName("Ann");
			Zed->SetPlayerName("Zed");
			GameState->PlayerArray = {Zed, nullptr, Ann};
		}
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		return Save;
	}

	static FString SaveGamesDir() { return FPaths::ProjectSavedDir() + "SaveGames/"; }
	// Sets a file's modification time to Seconds after the Unix epoch.
	static bool SetFileTime(const FString& Path, int64 Seconds)
	{
		const timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
		return ::utimensat(AT_FDCWD, *Path, Times, 0) == 0;
	}
	// The slot information the stored file holds, read by a fresh object.
	UQVLInfoSaveGame* ReadStored(const FString& SaveName)
	{
		return Save->LoadSlotInfoObject(SaveName, "/Script/Quorvel.QVLInfoSaveGame");
	}

	FDateTimeClock Clock;
	FScopedDateTimeClock ClockScope{Clock};
	UWorld* World = nullptr;
};
