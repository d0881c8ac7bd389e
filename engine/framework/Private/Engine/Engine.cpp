/*
 * Creates and shuts down the global engine object and drives its frame. Tick runs the core ticker
 * and queued tasks, then the worlds, the tickable objects and the network send hooks, and last a
 * requested garbage collection. Registered worlds and game instances are kept alive through a root
 * provider that lasts from CreateEngine to ShutdownEngine.
 */
#include "Engine/Engine.h"

#include "Async/TaskGraph.h"
#include "Containers/Ticker.h"
#include "Core/GameThread.h"
#include "Core/Log.h"
#include "Misc/QueuedThreadPool.h"
#include "Tickable.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

#include <algorithm>
#include <thread>

DEFINE_LOG_CATEGORY_STATIC(LogEngine, Log, All);

IMPLEMENT_CLASS(UEngine, Engine)

UEngine* GEngine = nullptr;
uint64 GFrameCounter = 0;

namespace
{
bool IsDedicatedServerObject(const UObject* Object)
{
	const UWorld* World = Object ? Object->GetWorld() : nullptr;
	return World && World->IsNetMode(NM_DedicatedServer);
}
} // namespace

namespace
{
// A negative count sizes the pool from the machine, 0 makes none and a positive count is used as
// given. It is read when the engine is created, so later changes do not resize the pool.
int32 GThreadPoolWorkerCount = -1;
// The pool this engine made (a pool set up by someone else is theirs).
FQueuedThreadPool* GEngineThreadPool = nullptr;
} // namespace

void UEngine::SetThreadPoolWorkerCount(int32 Count)
{
	GThreadPoolWorkerCount = Count;
}

UEngine* UEngine::CreateEngine()
{
	checkf(IsInGameThread(), "the engine starts on the game thread");
	if (GEngine)
		return GEngine;
	GEngine = NewObject<UEngine>(GetTransientPackage(), FName("GameEngine"));
	GEngine->AddToRoot();
	// Worlds and game instances are roots for as long as the engine knows them.
	GEngine->RootProviderHandle = AddGCRootProvider(
	    [](FReferenceCollector& Collector)
	    {
		    if (!GEngine)
			    return;
		    for (UWorld* World : GEngine->Worlds)
			    Collector.AddStableReference(World);
		    for (UObject* GameInstance : GEngine->GameInstances)
			    Collector.AddStableReference(GameInstance);
	    });
	UE::Object::SetDedicatedServerQuery(&IsDedicatedServerObject);
	if (!GThreadPool && GThreadPoolWorkerCount != 0)
	{
		// One hardware thread is left for the game thread: 8 give 7 workers. hardware_concurrency
		// may return 0 when the count is unknown, and the minimum of 2 covers that.
		const int32 Machine = int32(std::thread::hardware_concurrency()) - 1;
		const int32 Workers = GThreadPoolWorkerCount > 0 ? GThreadPoolWorkerCount : std::max(2, Machine);
		GThreadPool = GEngineThreadPool = new FQueuedThreadPool(Workers, "GlobalPool");
	}
	return GEngine;
}

void UEngine::ShutdownEngine()
{
	if (!GEngine)
		return;
	// The loop runs over a copy because destroying a world may change Worlds.
	for (UWorld* World : TArray<UWorld*>(GEngine->Worlds))
		if (World)
			World->DestroyWorld();
	GEngine->Worlds.Reset();
	GEngine->GameInstances.Reset();
	RemoveGCRootProvider(GEngine->RootProviderHandle);
	GEngine->RemoveFromRoot();
	GEngine->MarkAsGarbage();
	GEngine = nullptr;
	UE::Object::SetDedicatedServerQuery(nullptr);
	if (GEngineThreadPool && GThreadPool == GEngineThreadPool)
	{
		// Cleared first: work abandoned by the destructor runs inline and must not queue on the dying pool.
		FQueuedThreadPool* Pool = GEngineThreadPool;
		GThreadPool = nullptr;
		GEngineThreadPool = nullptr;
		delete Pool;
	}
}

UWorld* UEngine::GetWorldFromContextObject(const UObject* Object, EGetWorldErrorMode ErrorMode) const
{
	UWorld* World = Object ? Object->GetWorld() : nullptr;
	if (!World && ErrorMode != EGetWorldErrorMode::ReturnNull)
	{
		if (Object)
			UE_LOG(LogEngine, Warning,
			       "No world was found for object (%s) passed in to UEngine::GetWorldFromContextObject",
			       *Object->GetPathName());
		else
			UE_LOG(LogEngine, Warning,
			       "A null object was passed as a world context object to UEngine::GetWorldFromContextObject");
	}
	return World;
}

void UEngine::AddWorld(UWorld* World)
{
	// A world is listed once even if added twice, so it ticks once per frame.
	if (World)
		Worlds.AddUnique(World);
}

void UEngine::RemoveWorld(UWorld* World)
{
	Worlds.Remove(World);
}

void UEngine::AddGameInstance(UObject* GameInstance)
{
	if (GameInstance)
		GameInstances.AddUnique(GameInstance);
}

void UEngine::RemoveGameInstance(UObject* GameInstance)
{
	GameInstances.Remove(GameInstance);
}

int32 UEngine::DrainGameThreadTasks()
{
	// A task that posts a task forever would hang the frame; the bound turns that into a warning.
	int32 Total = 0;
	for (int32 Pass = 0; Pass < 10000; ++Pass)
	{
		// Tasks may post further tasks, so passes repeat until one runs nothing or the queue is
		// empty.
		const int32 Ran = FTaskGraph::ProcessGameThreadTasks();
		Total += Ran;
		if (Ran == 0 || FTaskGraph::GetNumPendingGameThreadTasks() == 0)
			return Total;
	}
	UE_LOG(LogEngine, Warning, "Game-thread tasks keep posting tasks; the rest run next frame");
	return Total;
}

void UEngine::Tick(float DeltaSeconds)
{
	checkf(IsInGameThread(), "the frame runs on the game thread");
	FTSTicker::GetCoreTicker().Tick(DeltaSeconds);
	DrainGameThreadTasks();

	++GFrameCounter;
	// The copy lets worlds be added or removed while others tick. A world removed earlier in this
	// loop is skipped, and one added during it first ticks next frame.
	for (UWorld* World : TArray<UWorld*>(Worlds))
		if (IsValid(World) && Worlds.Contains(World))
			World->Tick(LEVELTICK_All, DeltaSeconds);

	FTickableGameObject::TickObjects(DeltaSeconds);

	// Sending comes after the worlds and tickable objects, so hooks see this frame's results. The
	// hooks are copied too, so one of them may change the list.
	for (UWorld* World : TArray<UWorld*>(Worlds))
		if (IsValid(World) && Worlds.Contains(World) && !World->IsTearingDown())
			for (const FWorldFrameHooks::FHook& Hook : TArray<FWorldFrameHooks::FHook>(World->FrameHooks.NetworkSend))
				Hook(*World, DeltaSeconds);

	if (bGarbageCollectionRequested)
	{
		// The flag is cleared first, so a request made during the collection is kept for the next
		// frame.
		bGarbageCollectionRequested = false;
		CollectGarbage();
	}
}
