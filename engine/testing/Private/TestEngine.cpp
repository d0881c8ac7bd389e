#include "Testing/TestEngine.h"

#include "Core/GameThread.h"
#include "Engine/LevelActorDesc.h"
#include "UObject/GarbageCollection.h"

#include <chrono>
#include <thread>

FTestEngine::FTestEngine(float InFixedDeltaSeconds) : FixedDeltaSeconds(InFixedDeltaSeconds)
{
	SetGameThreadToCurrent();
	GFrameCounter = 0;
	Engine = UEngine::CreateEngine();
	// The game framework makes and initialises the game instance here, before any world.
}

FTestEngine::~FTestEngine()
{
	UEngine::DrainGameThreadTasks();
	for (UWorld* World : TArray<UWorld*>(Engine->GetWorlds()))
		DestroyWorld(World);
	// The game framework shuts the game instance down here, after its worlds.
	GameInstance = nullptr;
	UEngine::ShutdownEngine();
	Engine = nullptr;
	::CollectGarbage();
	FLevelAssets::Reset();
	GFrameCounter = 0;
}

UWorld* FTestEngine::CreateWorld(FName Name, EWorldType::Type Type, bool bBeginPlay, const FWorldInitializationValues& IVS)
{
	UWorld* World = UWorld::CreateWorld(Type, true, Name, nullptr, IVS);
	if (!World)
		return nullptr;
	World->SetGameInstance(GameInstance);
	if (bBeginPlay)
	{
		World->InitializeActorsForPlay();
		World->BeginPlay();
	}
	return World;
}

void FTestEngine::DestroyWorld(UWorld* World)
{
	if (!World)
		return;
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
}

void FTestEngine::Frame(float DeltaSeconds)
{
	Engine->Tick(DeltaSeconds);
}

void FTestEngine::Frames(int32 Count)
{
	for (int32 I = 0; I < Count; ++I)
		Frame();
}

bool FTestEngine::PumpUntil(const std::function<bool()>& Condition, int32 MaxFrames)
{
	for (int32 I = 0; I < MaxFrames; ++I)
	{
		if (Condition())
			return true;
		Frame();
	}
	return Condition();
}

bool FTestEngine::WaitUntil(const std::function<bool()>& Condition, double TimeoutSeconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(TimeoutSeconds);
	while (true)
	{
		UEngine::DrainGameThreadTasks();
		if (Condition())
			return true;
		if (std::chrono::steady_clock::now() >= Deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
}

void FTestEngine::CollectGarbage()
{
	::CollectGarbage();
}
