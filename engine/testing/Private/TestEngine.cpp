/*
 * Brings an engine up for one test, pumps frames or queued tasks through it, and takes it down
 * again. The constructor makes the engine and then the game instance, which CreateWorld hands to
 * new worlds. The destructor undoes this in a fixed order and then checks the count of refused
 * object creations.
 */
#include "Testing/TestEngine.h"

#include "Core/GameThread.h"
#include "Engine/GameInstance.h"
#include "Engine/LevelActorDesc.h"
#include "Framework/PlatformFeaturesModule.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectErrors.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// The refusal count outlives this object, so its starting value is kept and only a change fails
// the test: 2 at the start and 2 at the end passes.
FTestEngine::FTestEngine(float InFixedDeltaSeconds, UClass* GameInstanceClass)
	: FixedDeltaSeconds(InFixedDeltaSeconds), UnexpectedRefusalsAtStart(FObjectCreationErrors::GetUnexpectedCount())
{
	SetGameThreadToCurrent();
	GFrameCounter = 0;
	Engine = UEngine::CreateEngine();
	UClass* Class = GameInstanceClass && GameInstanceClass->IsChildOf(UGameInstance::StaticClass())
		? GameInstanceClass
		: UGameInstance::StaticClass();
	if (GameInstanceClass && Class != GameInstanceClass)
		ADD_FAILURE() << "not a game instance class: " << *GameInstanceClass->GetName();
	// Before any world, so world code can rely on it; Init makes the subsystems and roots it.
	GameInstance = NewObject<UGameInstance>(GetTransientPackage(), Class);
	if (GameInstance)
		GameInstance->Init();
	else
		ADD_FAILURE() << "could not make the game instance";
}

// ProjectFolder is a member, so it is destroyed after this body has run and the project folder is
// still in place during the whole teardown.
FTestEngine::~FTestEngine()
{
	// Tasks still queued run now, while the worlds and the game instance they may use exist.
	UEngine::DrainGameThreadTasks();
	// Subsystems go first, while their worlds still stand; then the worlds, then everything left is collected.
	if (GameInstance)
		GameInstance->Shutdown();
	// Walks a copy, because destroying worlds may change the engine's own list.
	for (UWorld* World : TArray<UWorld*>(Engine->GetWorlds()))
		DestroyWorld(World);
	GameInstance = nullptr;
	UEngine::ShutdownEngine();
	Engine = nullptr;
	::CollectGarbage();
	FLevelAssets::Reset();
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
	GFrameCounter = 0;
	EXPECT_EQ(FObjectCreationErrors::GetUnexpectedCount(), UnexpectedRefusalsAtStart)
		<< "unexpected refused object creation: " << *FObjectCreationErrors::GetLastError();
}

UWorld* FTestEngine::CreateWorld(FName Name, EWorldType::Type Type, bool bBeginPlay, const FWorldInitializationValues& IVS)
{
	UWorld* World = UWorld::CreateWorld(Type, true, Name, nullptr, IVS);
	if (!World)
		return nullptr;
	World->SetGameInstance(GameInstance);
	// The first world becomes the game instance's own; later ones leave it alone. Once
	// DestroyWorld has cleared it, the next world created takes its place.
	if (GameInstance && !GameInstance->GetWorld())
		GameInstance->SetWorld(World);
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
	if (GameInstance && GameInstance->GetWorld() == World)
		GameInstance->SetWorld(nullptr);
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
	// One last check covers the final frame: with MaxFrames 3 the condition is tested up to four
	// times, and with 0 it is tested once and no frame runs.
	return Condition();
}

bool FTestEngine::WaitUntil(const std::function<bool()>& Condition, double TimeoutSeconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(TimeoutSeconds);
	while (true)
	{
		// Draining comes before the check, since a queued task may be what makes the condition
		// true. Even a zero timeout gets one drain and one check.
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
