#include "Tickable.h"

#include "Core/Array.h"
#include "Core/GameThread.h"
#include "Engine/World.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace
{
// Registration comes from any thread; ticking happens on the game thread. An object unregistering on another
// thread while it is being ticked waits for that tick to finish.
struct FTickableManager
{
	std::mutex Mutex;
	std::condition_variable TickFinished;
	TArray<FTickableGameObject*> Objects;
	std::unordered_set<const FTickableGameObject*> Registered;
	// Made off the game thread and not handed over yet.
	std::unordered_set<const FTickableGameObject*> Pending;
	const FTickableGameObject* Ticking = nullptr;
	std::thread::id TickingThread;
	std::function<void(const UWorld*)> BeforeTick;

	static FTickableManager& Get()
	{
		static FTickableManager* Manager = new FTickableManager();
		return *Manager;
	}
};
} // namespace

FTickableGameObject::FTickableGameObject()
{
	FTickableManager& M = FTickableManager::Get();
	std::lock_guard Lock(M.Mutex);
	if (!IsInGameThread())
	{
		M.Pending.insert(this);
		return;
	}
	M.Objects.Add(this);
	M.Registered.insert(this);
}

void FTickableGameObject::ActivateTickable()
{
	FTickableManager& M = FTickableManager::Get();
	std::lock_guard Lock(M.Mutex);
	if (M.Pending.erase(this) == 0)
		return;
	M.Objects.Add(this);
	M.Registered.insert(this);
}

void FTickableGameObject::DeactivateTickable()
{
	FTickableManager& M = FTickableManager::Get();
	std::unique_lock Lock(M.Mutex);
	if (M.TickingThread != std::this_thread::get_id())
		M.TickFinished.wait(Lock, [&] { return M.Ticking != this; });
	if (M.Registered.erase(this) == 0)
		return;
	M.Objects.Remove(this);
	M.Pending.insert(this);
}

FTickableGameObject::~FTickableGameObject()
{
	FTickableManager& M = FTickableManager::Get();
	std::unique_lock Lock(M.Mutex);
	if (M.TickingThread != std::this_thread::get_id())
		M.TickFinished.wait(Lock, [&] { return M.Ticking != this; });
	M.Objects.Remove(this);
	M.Registered.erase(this);
	M.Pending.erase(this);
}

void FTickableGameObject::TickObjects(float DeltaSeconds)
{
	checkf(IsInGameThread(), "tickable objects tick on the game thread");
	FTickableManager& M = FTickableManager::Get();
	TArray<FTickableGameObject*> Snapshot;
	{
		std::lock_guard Lock(M.Mutex);
		Snapshot = M.Objects;
	}
	for (FTickableGameObject* Object : Snapshot)
	{
		{
			std::lock_guard Lock(M.Mutex);
			if (!M.Registered.contains(Object))
				continue;
			M.Ticking = Object;
			M.TickingThread = std::this_thread::get_id();
		}
		const ETickableTickType Type = Object->GetTickableTickType();
		bool bTick = Type != ETickableTickType::Never && (Type == ETickableTickType::Always || Object->IsTickable());
		if (bTick)
			if (const UWorld* World = Object->GetTickableGameObjectWorld(); World && World->IsPaused())
				bTick = Object->IsTickableWhenPaused();
		if (bTick)
		{
			if (M.BeforeTick)
				M.BeforeTick(Object->GetTickableGameObjectWorld());
			Object->Tick(DeltaSeconds);
		}
		{
			std::lock_guard Lock(M.Mutex);
			M.Ticking = nullptr;
			M.TickingThread = std::thread::id();
		}
		M.TickFinished.notify_all();
	}
}

void FTickableGameObject::SetBeforeTickHook(std::function<void(const UWorld* World)> Hook)
{
	checkf(IsInGameThread(), "the tick hook is set on the game thread");
	FTickableManager::Get().BeforeTick = std::move(Hook);
}

int32 FTickableGameObject::GetNumTickableObjects()
{
	FTickableManager& M = FTickableManager::Get();
	std::lock_guard Lock(M.Mutex);
	return M.Objects.Num();
}
