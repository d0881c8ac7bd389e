// FTestEngine: a whole engine for one test: a temporary project folder, the game thread set to the calling
// thread, a game instance made before any world, worlds, and frames pumped with a fixed delta. Its destructor
// tears everything down (game instance shut down, worlds cleaned up, garbage collected, global state reset) so
// the next test starts fresh, and fails the test when an object creation was refused that it did not expect.
#pragma once

#include "Engine/Engine.h"
#include "Testing/TestProjectFolder.h"

#include <functional>

class UGameInstance;

class FTestEngine
{
public:
	// The game instance is of GameInstanceClass (a UGameInstance subclass; UGameInstance when null) and is
	// initialised, with its subsystems, before the constructor returns.
	explicit FTestEngine(float InFixedDeltaSeconds = 1.0f / 60.0f, UClass* GameInstanceClass = nullptr);
	~FTestEngine();
	FTestEngine(const FTestEngine&) = delete;
	FTestEngine& operator=(const FTestEngine&) = delete;

	UEngine* GetEngine() const { return Engine; }
	const FTestProjectFolder& GetProjectFolder() const { return ProjectFolder; }

	// The game instance new worlds belong to.
	UGameInstance* GetGameInstance() const { return GameInstance; }

	// A world ticked by the frame, with the game instance set; actors initialised and play begun when asked.
	UWorld* CreateWorld(FName Name = NAME_None, EWorldType::Type Type = EWorldType::Game, bool bBeginPlay = true,
		const FWorldInitializationValues& IVS = FWorldInitializationValues());
	void DestroyWorld(UWorld* World);

	// One engine frame of every world with the fixed delta (or the given one).
	void Frame() { Frame(FixedDeltaSeconds); }
	void Frame(float DeltaSeconds);
	void Frames(int32 Count);
	// Frames until Condition holds (checked before each frame); false when MaxFrames ran without it.
	bool PumpUntil(const std::function<bool()>& Condition, int32 MaxFrames);
	// Waits without running frames, draining the game-thread queue, until Condition holds or the timeout passes.
	// For background work that finishes on the game thread.
	bool WaitUntil(const std::function<bool()>& Condition, double TimeoutSeconds = 10.0);
	// A full collection now (between frames).
	void CollectGarbage();

	float FixedDeltaSeconds;

private:
	FTestProjectFolder ProjectFolder;
	UEngine* Engine = nullptr;
	UGameInstance* GameInstance = nullptr;
	int32 UnexpectedRefusalsAtStart = 0;
};
