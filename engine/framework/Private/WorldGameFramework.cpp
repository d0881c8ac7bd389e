// The game framework's part of every world: its own timer and latent-action managers (the game instance's timer
// manager replaces the world's own once the world has one), world subsystems, and the frame hooks that tick them.
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/LatentActionManager.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "Subsystems/WorldSubsystem.h"

IMPLEMENT_CLASS(UWorldSubsystem, Engine)

bool UWorldSubsystem::ShouldCreateSubsystem(UObject* Outer) const
{
	const UWorld* World = Cast<UWorld>(Outer);
	return World && DoesSupportWorldType(EWorldType::Type(World->WorldType));
}

UWorld* UWorldSubsystem::GetWorld() const
{
	return Cast<UWorld>(GetOuter());
}

namespace
{
struct FWorldGameFramework
{
	FTimerManager TimerManager;
	FLatentActionManager LatentActionManager;
	FSubsystemCollection<UWorldSubsystem> Subsystems;
};

TMap<const UWorld*, std::unique_ptr<FWorldGameFramework>>& WorldData()
{
	static TMap<const UWorld*, std::unique_ptr<FWorldGameFramework>> Data;
	return Data;
}

FWorldGameFramework* FindData(const UWorld* World)
{
	std::unique_ptr<FWorldGameFramework>* Found = WorldData().Find(World);
	return Found ? Found->get() : nullptr;
}

// The game instance's timer manager once the world has a game instance, else the world's own. Timers set on the
// world's own manager move along, so none is lost when the world joins its game instance.
void ResolveTimerManager(UWorld& World)
{
	FWorldGameFramework* Data = FindData(&World);
	if (UGameInstance* GameInstance = World.GetGameInstance())
	{
		FTimerManager& Shared = GameInstance->GetTimerManager();
		if (Data && World.GetTimerManagerPtr() != &Shared)
			Data->TimerManager.MoveTimersTo(Shared);
		World.SetTimerManager(&Shared);
	}
	else if (Data)
		World.SetTimerManager(&Data->TimerManager);
}

} // namespace

void UWorld::SetGameInstance(UGameInstance* GameInstance)
{
	OwningGameInstance = GameInstance;
	ResolveTimerManager(*this);
}

namespace
{
void OnWorldCreated(UWorld* World)
{
	if (!World)
		return;
	auto& Data = WorldData().Add(World, std::make_unique<FWorldGameFramework>());
	World->SetLatentActionManager(&Data->LatentActionManager);
	ResolveTimerManager(*World);
}

void OnWorldInitialized(UWorld* World, const FWorldInitializationValues&)
{
	FWorldGameFramework* Data = FindData(World);
	if (!Data || Data->Subsystems.IsInitialized())
		return;
	ResolveTimerManager(*World);
	Data->Subsystems.Initialize(World);
	for (USubsystem* Subsystem : Data->Subsystems.GetSubsystems())
		World->AddSubsystem(Subsystem);
}

void OnWorldCleanup(UWorld* World, bool, bool)
{
	FWorldGameFramework* Data = FindData(World);
	if (!Data)
		return;
	const TArray<USubsystem*> Subsystems = Data->Subsystems.GetSubsystems();
	Data->Subsystems.Deinitialize();
	for (USubsystem* Subsystem : Subsystems)
		World->RemoveSubsystem(Subsystem);
}

void OnWorldDestroyed(UWorld* World)
{
	if (!FindData(World))
		return;
	if (World->GetTimerManagerPtr() == &FindData(World)->TimerManager)
		World->SetTimerManager(nullptr);
	World->SetLatentActionManager(nullptr);
	WorldData().Remove(World);
}

void TickTimers(UWorld& World, float DeltaSeconds)
{
	ResolveTimerManager(World);
	FTimerManager* Manager = World.GetTimerManagerPtr();
	if (!Manager)
		return;
	// The world already decided about pause; a game instance's manager serves all of its worlds once a frame.
	if (World.GetGameInstance() && Manager == &World.GetGameInstance()->GetTimerManager())
		Manager->Tick(DeltaSeconds, false, GFrameCounter);
	else
		Manager->Tick(DeltaSeconds);
}

void TickLatentActions(UWorld& World, float DeltaSeconds)
{
	if (FLatentActionManager* Manager = World.GetLatentActionManagerPtr())
		Manager->ProcessLatentActions(nullptr, DeltaSeconds);
}

// The world delegates are constant-initialised, so adding to them during static initialisation is safe.
const bool bRegistered = [] {
	FWorldDelegates::OnPostWorldCreation.AddStatic(&OnWorldCreated);
	FWorldDelegates::OnPostWorldInitialization.AddStatic(&OnWorldInitialized);
	FWorldDelegates::OnWorldCleanup.AddStatic(&OnWorldCleanup);
	FWorldDelegates::OnPreWorldFinishDestroy.AddStatic(&OnWorldDestroyed);
	FWorldFrameHooks& Hooks = UWorld::GetDefaultFrameHooks();
	Hooks.TickTimers.Add(&TickTimers);
	Hooks.TickLatentActions.Add(&TickLatentActions);
	return true;
}();
} // namespace
