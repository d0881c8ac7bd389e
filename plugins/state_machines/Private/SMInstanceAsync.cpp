// Asynchronous initialisation: the graph is built on the engine's pool and finished on the game thread, by the
// posted finish or at the latest by the next frame's poll; cancellation, the hand-over of objects made off the
// game thread and the latent actions that wait for it.
#include "SMInstance.h"

#include "Async/AsyncWork.h"
#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "Engine/LatentActionManager.h"
#include "Engine/World.h"
#include "LatentActions.h"
#include "Misc/ScopeLock.h"
#include "SMBlueprintUtils.h"
#include "TimerManager.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectIterator.h"
#include "UObject/ObjectThreadContext.h"

namespace
{
// Resumes a Blueprint once the instance's asynchronous initialisation has ended (finished or failed; a
// cancelled one never resumes it).
class FSMInitializeAsyncLatentAction : public FPendingLatentAction
{
public:
	FSMInitializeAsyncLatentAction(USMInstance* InInstance, const FLatentActionInfo& LatentInfo)
	    : Instance(InInstance), StartCount(InInstance->GetAsyncCompletionCount()),
	      ExecutionFunction(LatentInfo.ExecutionFunction), OutputLink(LatentInfo.Linkage),
	      CallbackTarget(LatentInfo.CallbackTarget)
	{
	}
	void UpdateOperation(FLatentResponse& Response) override
	{
		const USMInstance* Target = Instance.Get();
		Response.FinishAndTriggerIf(Target && !Target->IsInitializingAsync() &&
		                                Target->GetAsyncCompletionCount() != StartCount,
		                            ExecutionFunction, OutputLink, CallbackTarget);
	}

private:
	TWeakObjectPtr<USMInstance> Instance;
	uint32 StartCount;
	FName ExecutionFunction;
	int32 OutputLink;
	FWeakObjectPtr CallbackTarget;
};

void AddLatentAction(USMInstance* Instance, UObject* Context, const FLatentActionInfo& LatentInfo)
{
	UWorld* World = GEngine ? GEngine->GetWorldFromContextObject(Context, EGetWorldErrorMode::ReturnNull) : nullptr;
	if (!World)
		return;
	FLatentActionManager& Manager = World->GetLatentActionManager();
	if (!Manager.FindExistingAction<FSMInitializeAsyncLatentAction>(LatentInfo.CallbackTarget, LatentInfo.UUID))
		Manager.AddNewAction(LatentInfo.CallbackTarget, LatentInfo.UUID,
		                     new FSMInitializeAsyncLatentAction(Instance, LatentInfo));
}

void ClearAsyncFlag(UObject* Object)
{
	Object->AtomicallyClearInternalFlags(EInternalObjectFlags::Async);
	ForEachObjectWithOuter(Object,
	                       [](UObject* Inner) { Inner->AtomicallyClearInternalFlags(EInternalObjectFlags::Async); });
}
using FInitializeTask = FAsyncTask<FSMInitializeAsyncTask>;

// Tasks whose instance went while their worker waited for the collection to end: the worker finds the instance
// gone and returns; the task is deleted once done (a task is never destroyed before it completed).
TArray<FInitializeTask*>& OrphanedTasks()
{
	static TArray<FInitializeTask*> Tasks;
	return Tasks;
}

void ReapOrphanedTasks()
{
	TArray<FInitializeTask*>& Tasks = OrphanedTasks();
	for (int32 I = Tasks.Num() - 1; I >= 0; --I)
		if (Tasks[I]->IsDone())
		{
			delete Tasks[I];
			Tasks.RemoveAt(I);
		}
}

// Completes and deletes a task taken from its instance. During a collection a running build cannot be waited
// for: its worker may be waiting for the collection.
void RetireTask(std::unique_ptr<FInitializeTask> Task, bool bRunHereIfQueued)
{
	if (!Task)
		return;
	if (!Task->IsWorkDone() && !Task->Cancel() && IsInGameThread() && IsGarbageCollecting())
	{
		OrphanedTasks().Add(Task.release());
		return;
	}
	Task->EnsureCompletion(bRunHereIfQueued);
	ReapOrphanedTasks();
}
} // namespace

void FSMInitializeAsyncTask::DoWork()
{
	// Held for the whole build: a collection waits for it, and a build never starts on a collected instance.
	FGCScopeGuard Guard;
	USMInstance* Target = Instance.Get();
	// A build withdrawn while it waited for the guard does nothing.
	if (!Target || !Target->IsInitializingAsync())
		return;
	Target->InitializeFromAsyncTask(Context.Get());
}

void USMInstance::InitializeAsync(UObject* Context, FOnInitializeAsyncComplete OnComplete)
{
	if (IsInitializingAsync() || !Context || Context->IsGarbage())
		return;
	// Already running: nothing to build, and a waiting caller goes on at once.
	if (IsInitialized())
	{
		++AsyncCompletionCount;
		OnComplete.ExecuteIfBound(this);
		return;
	}
	bInitializingAsync.store(true, std::memory_order_release);
	OnAsyncInitializationComplete = std::move(OnComplete);
	{
		FScopeLock Lock(&CriticalSection);
		DeferredNodes.Empty();
	}
	const bool bGameThread = IsInGameThread();
	if (bGameThread)
	{
		// What the game thread reads while the build runs is settled before it starts.
		R_StateMachineContext = Context;
		if (!ReferenceOwner && GetOuter() != Context)
			Rename(nullptr, Context, REN_ForceNoResetLoaders | REN_DoNotDirty | REN_DontCreateRedirectors);
	}
	// The work never runs under AsyncLock: it takes the collection guard, and a collection may want AsyncLock.
	std::unique_ptr<FInitializeTask> Previous;
	FInitializeTask* Task = nullptr;
	{
		std::lock_guard Lock(AsyncLock);
		Previous = std::move(AsyncInitializationTask);
		AsyncInitializationTask = std::make_unique<FInitializeTask>(FSMInitializeAsyncTask{this, Context});
		Task = AsyncInitializationTask.get();
		if (bGameThread)
			RegisterAsyncPoll();
	}
	RetireTask(std::move(Previous), false);
	if (bGameThread)
	{
		Task->StartBackgroundTask(GThreadPool, EQueuedWorkPriority::Normal);
		return;
	}
	// Off the game thread the work runs here first; only then may the poll look for it.
	Task->StartSynchronousTask();
	std::lock_guard Lock(AsyncLock);
	RegisterAsyncPoll();
}

void USMInstance::ReleaseAsyncTask()
{
	std::unique_ptr<FInitializeTask> Task;
	{
		std::lock_guard Lock(AsyncLock);
		Task = std::move(AsyncInitializationTask);
	}
	RetireTask(std::move(Task), false);
	if (AsyncPollHandle.IsValid())
		FTSTicker::GetCoreTicker().RemoveTicker(AsyncPollHandle);
}

void USMInstance::K2_InitializeAsync(UObject* Context, FLatentActionInfo LatentInfo)
{
	AddLatentAction(this, Context, LatentInfo);
	InitializeAsync(Context);
}

void USMInstance::RegisterAsyncPoll()
{
	RemoveAsyncPoll();
	TWeakObjectPtr<USMInstance> Weak(this);
	AsyncPollHandle = FTSTicker::GetCoreTicker().AddTicker(
	    [Weak](float)
	    {
		    USMInstance* Instance = Weak.Get();
		    return Instance && Instance->PollAsyncInitialize();
	    });
}

void USMInstance::RemoveAsyncPoll()
{
	std::lock_guard Lock(AsyncLock);
	if (AsyncPollHandle.IsValid())
		FTSTicker::GetCoreTicker().RemoveTicker(AsyncPollHandle);
	AsyncPollHandle.Reset();
}

bool USMInstance::PollAsyncInitialize()
{
	if (!IsInGameThread())
		return true;
	// The frame after the start waits for the work; work no worker took yet runs here. Only the game thread
	// destroys tasks, so the pointer stays good outside the lock.
	WaitForAsyncWork();
	if (!IsInitialized() && IsInitializingAsync())
		FinishAsyncInitialize();
	else
		RemoveAsyncPoll();
	return false;
}

void USMInstance::TryFinishAsyncInitialize(TWeakObjectPtr<USMInstance> WeakInstance)
{
	USMInstance* Instance = WeakInstance.Get();
	if (!Instance || Instance->IsInitialized() || !Instance->IsInitializingAsync())
		return;
	if (!IsGarbageCollecting() && !FUObjectThreadContext::Get().IsRoutingPostLoad)
	{
		Instance->FinishAsyncInitialize();
		return;
	}
	if (UWorld* World = Instance->GetWorld())
		World->GetTimerManager().SetTimerForNextTick([WeakInstance] { TryFinishAsyncInitialize(WeakInstance); });
}

void USMInstance::FinishAsyncInitialize()
{
	// FinishInitialize reads what the worker wrote: the work must be done.
	WaitForAsyncWork();
	FinishInitialize();
	FOnInitializeAsyncComplete OnComplete = std::move(OnAsyncInitializationComplete);
	OnAsyncInitializationComplete.Unbind();
	EndAsyncInitialize();
	++AsyncCompletionCount;
	// Last: the delegate may shut the instance down and start again.
	OnComplete.ExecuteIfBound(this);
}

void USMInstance::EndAsyncInitialize()
{
	bInitializingAsync.store(false, std::memory_order_release);
	std::unique_ptr<FInitializeTask> Task;
	{
		std::lock_guard Lock(AsyncLock);
		Task = std::move(AsyncInitializationTask);
	}
	RetireTask(std::move(Task), true);
	ClearAsyncObjectFlags();
	RemoveAsyncPoll();
}

void USMInstance::WaitForAsyncWork()
{
	FInitializeTask* Task = nullptr;
	{
		std::lock_guard Lock(AsyncLock);
		Task = AsyncInitializationTask.get();
	}
	if (Task)
		Task->EnsureCompletion(true);
}

void USMInstance::CancelAsyncInitialize()
{
	std::unique_ptr<FInitializeTask> Task;
	{
		std::lock_guard Lock(AsyncLock);
		if (!AsyncInitializationTask && !AsyncPollHandle.IsValid() && !IsInitializingAsync())
			return;
		// A build still waiting in the pool never runs; nothing will finish one that already ran.
		bInitializingAsync.store(false, std::memory_order_release);
		Task = std::move(AsyncInitializationTask);
	}
	RetireTask(std::move(Task), false);
	OnAsyncInitializationComplete.Unbind();
	ClearAsyncObjectFlags();
	RemoveAsyncPoll();
}

void USMInstance::RecordAsyncObject(UObject* Object)
{
	// The worker records while the game thread may be waiting for it under AsyncLock.
	FScopeLock Lock(&CriticalSection);
	AsyncMadeObjects.Add(Object);
}

void USMInstance::ClearAsyncObjectFlags()
{
	// Objects keeping the flag are collection roots: the hand-over runs for a garbage instance too, whose objects
	// must be collectable.
	TArray<USMInstance*> Instances = GetAllReferencedInstances(true);
	Instances.Add(this);
	for (USMInstance* Instance : Instances)
	{
		ClearAsyncFlag(Instance);
		// Made off the game thread, so the tick manager left it waiting for this hand-over.
		if (Instance != this)
			Instance->ActivateTickable();
	}
	TArray<TWeakObjectPtr<UObject>> Made;
	{
		FScopeLock Lock(&CriticalSection);
		Made = std::move(AsyncMadeObjects);
		AsyncMadeObjects.Reset();
	}
	for (const TWeakObjectPtr<UObject>& Weak : Made)
		if (UObject* Object = Weak.Get())
		{
			ClearAsyncFlag(Object);
			// A referenced instance the build adopted from the game thread ticks again.
			if (USMInstance* Adopted = Cast<USMInstance>(Object))
				Adopted->ActivateTickable();
		}
}

USMInstance* USMBlueprintUtils::K2_CreateStateMachineInstanceAsync(UClass* StateMachineClass, UObject* Context,
                                                                   FLatentActionInfo LatentInfo)
{
	if (!StateMachineClass || !StateMachineClass->IsChildOf(USMInstance::StaticClass()) ||
	    StateMachineClass->HasAnyClassFlags(CLASS_Abstract) || !Context)
		return nullptr;
	USMInstance* Instance = NewObject<USMInstance>(Context, StateMachineClass);
	if (!Instance)
		return nullptr;
	AddLatentAction(Instance, Context, LatentInfo);
	Instance->InitializeAsync(Context);
	return Instance;
}

void USMInstance::DeferNodeInstance(FSMNode_Base* Node)
{
	FScopeLock Lock(&CriticalSection);
	DeferredNodes.AddUnique(Node);
}
