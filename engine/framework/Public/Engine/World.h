// UWorld: one running world: its levels, actors, clocks, tick functions and the managers the game framework hangs
// on it. Several worlds live in one process; nothing here is global except the engine's world list.
#pragma once

#include "Delegates/MulticastDelegate.h"
#include "Engine/CollisionTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "Engine/EngineTypes.h"
#include "Engine/WorldDelegates.h"
#include "Math/Transform.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <functional>
#include <memory>

class AActor;
class ULevel;
class ULevelStreaming;
class UWorldPartition;
class UGameInstance;
class FTimerManager;
class FLatentActionManager;
class UNetDriver;
class AGameModeBase;
class AGameStateBase;
class APlayerController;
class FCollisionScene;
struct FHitResult;
struct FQuat;
struct FWorldTickList;

// How SpawnActor treats a requested name that is taken.
enum class ESpawnActorNameMode : uint8
{
	// The engine's default is fatal; here a taken name makes the spawn fail and log an error.
	Required_Fatal,
	Required_ErrorAndReturnNull,
	Required_ReturnNull,
	// A free name is made from the requested one.
	Requested,
};

struct FActorSpawnParameters
{
	FName Name;
	AActor* Template = nullptr;
	AActor* Owner = nullptr;
	AActor* Instigator = nullptr;
	// The persistent level when null.
	ULevel* OverrideLevel = nullptr;
	ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::Undefined;
	ESpawnActorNameMode NameMode = ESpawnActorNameMode::Required_Fatal;
	EObjectFlags ObjectFlags = RF_Transactional;
	// Returns the actor before its components register and it begins play; call FinishSpawning.
	bool bDeferConstruction = false;
};

struct FWorldInitializationValues
{
	// Creates the world partition before pre-initialisation is raised.
	bool bCreateWorldPartition = false;
	// Test switch: creates the partition only after initialisation, so pre-initialisation handlers see none.
	bool bCreateWorldPartitionLate = false;
	FWorldInitializationValues& CreateWorldPartition(bool b)
	{
		bCreateWorldPartition = b;
		return *this;
	}
};

// Extension points of one world's frame, run in the order listed in UEngine::Tick. Each slot holds callbacks
// run in the order added; new worlds copy UWorld::GetDefaultFrameHooks().
struct FWorldFrameHooks
{
	using FHook = std::function<void(UWorld& World, float DeltaSeconds)>;
	// Networking: before the clocks advance.
	TArray<FHook> NetworkReceive;
	// Player camera updates: after every tick group.
	TArray<FHook> UpdateCameras;
	// The timer manager; skipped while paused unless the world's bTickTimersWhenPaused is set.
	TArray<FHook> TickTimers;
	// The latent-action manager; skipped while paused.
	TArray<FHook> TickLatentActions;
	// Networking: after the tickable objects.
	TArray<FHook> NetworkSend;
};

class UWorld : public UObject
{
	DECLARE_CLASS(UWorld, UObject)

	using InitializationValues = FWorldInitializationValues;

	UWorld();
	~UWorld() override;

	// A world in package "/Game/Maps/<WorldName>" (or Package) with its persistent level and, when asked, its
	// partition. Raises creation, pre-initialisation, then post-initialisation. An engine-informed world ticks in
	// UEngine::Tick and is a garbage-collection root. Null when the package already holds a world of that name.
	static UWorld* CreateWorld(EWorldType::Type Type, bool bInformEngineOfWorld = true, FName WorldName = NAME_None,
	                           UPackage* Package = nullptr,
	                           const FWorldInitializationValues& IVS = FWorldInitializationValues());
	// Ends play for every actor when play had begun, raises clean-up, removes managers' state hooks. Idempotent.
	void CleanupWorld(bool bSessionEnded = true, bool bCleanupResources = true);
	// Cleans up when needed, invalidates every actor and level silently, takes the world off the engine's list
	// and marks it garbage; the next collection frees it.
	void DestroyWorld(bool bInformEngineOfWorld = true);

	UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }
	void AddReferencedObjects(FReferenceCollector& Collector) override;

	// Play.
	// Marks actors initialised (components initialised for actors that want it).
	void InitializeActorsForPlay();
	// Begins play for every actor of the active levels; later spawns begin play at once.
	void BeginPlay();
	bool HasBegunPlay() const { return bBegunPlay; }
	bool AreActorsInitialized() const { return bActorsInitialized; }
	bool IsTearingDown() const { return bIsTearingDown; }
	bool IsCleanedUp() const { return bCleanedUp; }

	// World type and net.
	EWorldType::Type WorldType = EWorldType::None;
	bool IsGameWorld() const
	{
		return WorldType == EWorldType::Game || WorldType == EWorldType::PIE || WorldType == EWorldType::GamePreview;
	}
	ENetMode GetNetMode() const { return NetMode; }
	bool IsNetMode(ENetMode Mode) const { return NetMode == Mode; }
	void SetNetMode(ENetMode Mode) { NetMode = Mode; }
	bool IsNetworkClient() const { return NetMode == NM_Client; }
	bool IsDedicatedServer() const { return NetMode == NM_DedicatedServer; }
	UNetDriver* GetNetDriver() const { return NetDriver; }
	void SetNetDriver(UNetDriver* Driver) { NetDriver = Driver; }

	// Clocks. Game time stops while paused; unpaused time and real time go on. Real time keeps one value for the
	// whole frame. Tests may set them.
	double GetTimeSeconds() const { return TimeSeconds; }
	double GetUnpausedTimeSeconds() const { return UnpausedTimeSeconds; }
	double GetRealTimeSeconds() const { return RealTimeSeconds; }
	float GetDeltaSeconds() const { return DeltaTimeSeconds; }
	double TimeSince(double Time) const { return TimeSeconds - Time; }
	void SetTimeSeconds(double Seconds) { TimeSeconds = Seconds; }
	void SetUnpausedTimeSeconds(double Seconds) { UnpausedTimeSeconds = Seconds; }
	void SetRealTimeSeconds(double Seconds) { RealTimeSeconds = Seconds; }
	// Frames this world has ticked.
	uint64 GetFrameNumber() const { return FrameNumber; }
	// Time dilation (the world settings' value): scales the frame's game delta and the game clocks, not real time.
	// Refuses negative and non-finite values. The undilated delta is the frame's own, for ticks that ignore it.
	bool SetTimeDilation(float Dilation);
	float GetTimeDilation() const { return TimeDilation; }
	float GetUndilatedDeltaSeconds() const { return UndilatedDeltaSeconds; }

	// Pause. Paused worlds tick only tick functions marked to tick when paused; timers follow the switch below.
	bool IsPaused() const { return bPaused; }
	void SetPaused(bool bInPaused) { bPaused = bInPaused; }
	// Whether timers (next-tick ones too) run while the world is paused. Off by default.
	bool bTickTimersWhenPaused = false;

	// Construction scripts set and restore this around running.
	bool bIsRunningConstructionScript = false;

	// Game framework links; the framework sets them.
	UGameInstance* GetGameInstance() const { return OwningGameInstance; }
	// Also switches the world to the game instance's timer manager, which takes over the timers already set on
	// the world's own (the game framework defines it).
	void SetGameInstance(UGameInstance* GameInstance);
	// The game instance's timer manager when the world has one, else the world's own; the framework sets it.
	FTimerManager& GetTimerManager() const { return *TimerManager; }
	FTimerManager* GetTimerManagerPtr() const { return TimerManager; }
	void SetTimerManager(FTimerManager* Manager) { TimerManager = Manager; }
	FLatentActionManager& GetLatentActionManager() const { return *LatentActionManager; }
	FLatentActionManager* GetLatentActionManagerPtr() const { return LatentActionManager; }
	void SetLatentActionManager(FLatentActionManager* Manager) { LatentActionManager = Manager; }
	// World subsystems, made and torn down by the game framework (on initialisation and clean-up); kept alive by
	// the world. Lookup answers the first of the class or a subclass.
	void AddSubsystem(UObject* Subsystem);
	void RemoveSubsystem(UObject* Subsystem);
	const TArray<UObject*>& GetSubsystemArray() const { return Subsystems; }
	UObject* GetSubsystemBase(const UClass* Class) const;
	template <typename T>
	T* GetSubsystem() const
	{
		return static_cast<T*>(GetSubsystemBase(T::StaticClass()));
	}

	// Authority game mode (null on clients) and game state; set by the game framework.
	void SetGameMode(AGameModeBase* GameMode) { AuthorityGameMode = GameMode; }
	AGameModeBase* GetAuthGameMode() const { return NetMode == NM_Client ? nullptr : AuthorityGameMode; }
	template <typename T>
	T* GetAuthGameMode() const
	{
		return Cast<T>(GetAuthGameMode());
	}
	void SetGameState(AGameStateBase* State) { GameState = State; }
	AGameStateBase* GetGameState() const { return GameState; }
	template <typename T>
	T* GetGameState() const
	{
		return Cast<T>(GetGameState());
	}

	// Player controllers in creation order; a controller adds itself when it is initialised and is dropped when
	// destroyed. Use with GameFramework/PlayerController.h included.
	void AddController(AActor* PlayerController);
	void RemoveController(AActor* PlayerController);
	template <typename T = APlayerController>
	TArray<T*> GetPlayerControllers() const
	{
		TArray<T*> Out;
		for (const TWeakObjectPtr<AActor>& Weak : PlayerControllers)
			if (T* PC = Cast<T>(Weak.Get()))
				Out.Add(PC);
		return Out;
	}
	template <typename T = APlayerController>
	T* GetFirstPlayerController() const
	{
		for (const TWeakObjectPtr<AActor>& Weak : PlayerControllers)
			if (T* PC = Cast<T>(Weak.Get()))
				return PC;
		return nullptr;
	}

	// Names: the world object's short name, the long package name ("/Game/Maps/MyMap") and the prefix of streamed
	// level packages (empty outside play-in-editor).
	FString GetMapName() const { return GetName(); }
	FString GetPackageName() const;
	FString StreamingLevelsPrefix;

	// Levels.
	ULevel* PersistentLevel = nullptr;
	ULevel* GetCurrentLevel() const { return PersistentLevel; }
	// The persistent level, then visible streamed levels in the order they became visible.
	const TArray<ULevel*>& GetLevels() const { return Levels; }
	const TArray<ULevelStreaming*>& GetStreamingLevels() const { return StreamingLevels; }
	void AddStreamingLevel(ULevelStreaming* StreamingLevel);
	// Unloads it at once (silently invalidating its actors) and sets it to Removed.
	void RemoveStreamingLevel(ULevelStreaming* StreamingLevel);
	// One streaming step for every streaming level (the frame does this once per world); answers whether any moved.
	bool UpdateLevelStreaming();
	// Steps streaming until nothing moves.
	void FlushLevelStreaming();
	UWorldPartition* GetWorldPartition() const { return WorldPartition; }
	void CreateWorldPartition();

	// Actors.
	// Null for a null, abstract or non-actor class, a template of another class, or a taken required name.
	AActor* SpawnActor(UClass* Class, const FTransform* Transform = nullptr,
	                   const FActorSpawnParameters& Params = FActorSpawnParameters());
	AActor* SpawnActor(UClass* Class, const FTransform& Transform,
	                   const FActorSpawnParameters& Params = FActorSpawnParameters())
	{
		return SpawnActor(Class, &Transform, Params);
	}
	template <typename T>
	T* SpawnActor(const FActorSpawnParameters& Params = FActorSpawnParameters())
	{
		return Cast<T>(SpawnActor(T::StaticClass(), nullptr, Params));
	}
	template <typename T>
	T* SpawnActor(UClass* Class, const FTransform& Transform,
	              const FActorSpawnParameters& Params = FActorSpawnParameters())
	{
		return Cast<T>(SpawnActor(Class, &Transform, Params));
	}
	// Same as Actor->Destroy().
	bool DestroyActor(AActor* Actor, bool bNetForce = false, bool bShouldModifyLevel = true);

	DECLARE_MULTICAST_DELEGATE_OneParam(FOnActorDestroyed, AActor*);
	DECLARE_MULTICAST_DELEGATE_OneParam(FOnActorSpawned, AActor*);
	// Raised by Destroy while the actor is still valid; not by unloading or clean-up.
	FDelegateHandle AddOnActorDestroyedHandler(const FOnActorDestroyed::FDelegate& Handler);
	void RemoveOnActorDestroyedHandler(FDelegateHandle Handle);
	FDelegateHandle AddOnActorSpawnedHandler(const FOnActorSpawned::FDelegate& Handler);
	void RemoveOnActorSpawnedHandler(FDelegateHandle Handle);

	// Collision: the registered shapes of this world, and the blocking hit nearest Start of a shape swept to End.
	FCollisionScene& GetCollisionScene() const;
	bool SweepSingleByChannel(
	    FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot, ECollisionChannel TraceChannel,
	    const FCollisionShape& CollisionShape,
	    const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
	    const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;

	// The frame of this world: network receive, clocks, streaming, tick groups, camera update, timers, latent
	// actions. UEngine::Tick calls it; network send runs later from the engine.
	void Tick(ELevelTick TickType, float DeltaSeconds);
	FWorldFrameHooks FrameHooks;
	static FWorldFrameHooks& GetDefaultFrameHooks();
	FWorldTickList& GetTickList() const { return *TickList; }

	// Internal: called by actors and levels.
	void NotifyActorDestroyed(AActor* Actor);
	void NotifyLevelVisible(ULevel* Level);
	void NotifyLevelHidden(ULevel* Level);

private:
	friend class UEngine;
	void InitWorld(const FWorldInitializationValues& IVS);
	void RunTickGroups(float DeltaSeconds, ELevelTick TickType);

	ENetMode NetMode = NM_Standalone;
	UNetDriver* NetDriver = nullptr;
	double TimeSeconds = 0;
	double UnpausedTimeSeconds = 0;
	double RealTimeSeconds = 0;
	float DeltaTimeSeconds = 0;
	float UndilatedDeltaSeconds = 0;
	float TimeDilation = 1;
	uint64 FrameNumber = 0;
	bool bPaused = false;
	bool bBegunPlay = false;
	bool bActorsInitialized = false;
	bool bIsTearingDown = false;
	bool bCleanedUp = false;
	bool bInitialized = false;

	UGameInstance* OwningGameInstance = nullptr;
	FTimerManager* TimerManager = nullptr;
	FLatentActionManager* LatentActionManager = nullptr;
	AGameModeBase* AuthorityGameMode = nullptr;
	AGameStateBase* GameState = nullptr;
	TArray<UObject*> Subsystems;
	TArray<TWeakObjectPtr<AActor>> PlayerControllers;

	TArray<ULevel*> Levels;
	TArray<ULevelStreaming*> StreamingLevels;
	UWorldPartition* WorldPartition = nullptr;

	FOnActorDestroyed OnActorDestroyed;
	FOnActorSpawned OnActorSpawned;
	std::unique_ptr<FWorldTickList> TickList;
};
