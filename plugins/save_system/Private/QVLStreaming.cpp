// Following the worlds of this game instance: the streaming handlers of partitioned worlds, the start-up poll and
// load, the coalesced automatic save of cells that leave, destroyed placed actors, and the stream restore of cells
// that come back.
#include "Async/Async.h"
#include "Async/TaskGraph.h"
#include "Components/SceneComponent.h"
#include "Core/GameThread.h"
#include "Engine/GameInstance.h"
#include "Engine/Level.h"
#include "Engine/LevelStreaming.h"
#include "Engine/LevelStreamingDelegates.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/PlatformProcess.h"
#include "Misc/ScopeLock.h"
#include "QVLAsyncActions.h"
#include "TimerManager.h"
#include "UObject/Package.h"
#include "WorldPartition/WorldPartition.h"

#include <algorithm>
#include <cmath>

// Cells of a partitioned world that turn visible or begin to leave drive this code through two
// bits of StateFlags. Until QVL_LevelDataInMemory and QVL_PartitionFirstLoadDone are both set, a
// visible cell can start a poll that ends in the start-up load; afterwards it gets a
// UQVLAsyncStream, which collects the cell's recorded actors, restores them over one or more
// frames and broadcasts OnPartitionLoaded. Leaving cells and destroyed actors add records to lists
// guarded by MemoryLock, and a leaving cell schedules the automatic save. Cleanup of a world must
// absorb pending records before it empties those lists.
IMPLEMENT_CLASS(UQVLAsyncStream, Quorvel)

namespace
{
// CollectStreamActors passes over actors with this tag, and OnLevelUnloading takes it off when it
// records them, so a cell that returns with the same actor objects is restored again.
const FName HasLoadedTag("QVL_HasLoaded");
const FName SkipSaveTag("QVL_SkipSave");
// Bound on the list positions a deferred restore goes through; reaching it finishes the stream
// just as the end of the list does.
constexpr int32 MaxStreamVisits = 100000;

// Recording a leaving cell and restoring a returning one both use this test, so the two sides
// agree on which actors take part. The skip tag therefore excludes an actor from both.
bool IsStreamCandidate(const AActor* Actor)
{
	return IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor) && Actor->IsNetStartupActor() &&
	       !Actor->ActorHasTag(SkipSaveTag);
}
} // namespace

// World rules

bool UQVLObject::OwnsWorld(const UWorld* World) const
{
	// The test of the own game instance matters: without it, a subsystem that has none would match
	// a world that has none, as two null pointers compare equal.
	return World && GetGameInstance() && World->GetGameInstance() == GetGameInstance();
}

// A world that has a partition still counts as an ordinary one when partition saving is disabled
// or saves are not in the streaming multi-level form; the poll and the binding of the streaming
// delegates then stay off.
bool UQVLObject::IsWorldPartitionWorld(const UWorld* World) const
{
	return IsValid(World) && !World->IsTearingDown() &&
	       UQVLPluginSettings::Get()->WorldPartitionSaving != EWorldPartitionMethod::Disabled &&
	       IsStreamMultiLevelSave() && World->GetWorldPartition();
}

bool UQVLObject::IsStreamingWorld(const UWorld* World) const
{
	if (!IsValid(World) || World->IsTearingDown())
		return false;
	return IsWorldPartitionWorld(World) || !World->GetStreamingLevels().IsEmpty();
}

bool UQVLObject::IsBusyStreaming(const UWorld* World) const
{
	// A missing or closing world counts as busy, so callers that wait for streaming to settle do
	// not go on with it.
	if (!IsValid(World) || World->IsTearingDown())
		return true;
	if (!IsStreamingWorld(World))
		return false;
	for (const ULevelStreaming* Streaming : World->GetStreamingLevels())
	{
		// An empty entry is treated as removed and so never blocks. Levels that are loaded but
		// hidden, or fully visible, are at rest; only the three transitional states count.
		const ELevelStreamingState State =
		    Streaming ? Streaming->GetLevelStreamingState() : ELevelStreamingState::Removed;
		if (State == ELevelStreamingState::Loading || State == ELevelStreamingState::MakingVisible ||
		    State == ELevelStreamingState::MakingInvisible)
			return true;
	}
	return false;
}

bool UQVLObject::IsWorldReadyForPartitionLoad(const UWorld* World) const
{
	// Both the start-up load and the automatic save wait for this: the world has run for the
	// configured time, no level is in transition, and no load or save action is at work on it.
	return IsValid(World) && World->GetTimeSeconds() >= double(UQVLPluginSettings::Get()->WorldPartitionInitTime) &&
	       !IsBusyStreaming(World) && !IsAsyncActionRunning(World, MODE_All, CT_Both);
}

bool UQVLObject::HasActiveStreamFor(const ULevel* Level) const
{
	// Only active streams count. One that EndStreamTaskNextTick has switched off no longer blocks
	// a new stream for the same level, although it is still waiting for its end.
	for (UBlueprintAsyncActionBase* Action : GetActiveActions())
		if (const auto* Stream = Cast<UQVLAsyncStream>(Action);
		    Stream && Stream->bIsActive && Stream->StreamingLevel.Get() == Level)
			return true;
	return false;
}

bool UQVLObject::IsLevelStreamingActive() const
{
	const UWorld* World = GetWorld();
	const bool bBusy = IsBusyStreaming(World);
	if (!IsValid(World) || World->IsTearingDown())
		return bBusy;
	const uint8 Both = QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone;
	// Until both bits are set, a partitioned world reports streaming as active even with no cell
	// moving, because its start-up load is still due. With only one bit set the masked value
	// differs from Both, so the answer is still true. Under Skip no such load is awaited, and the
	// cells alone decide.
	if (IsWorldPartitionWorld(World) && (StateFlags & Both) != Both)
		return UQVLPluginSettings::Get()->WorldPartitionInit == EWorldPartitionInit::Skip ? bBusy : true;
	return bBusy;
}

// Returns the partition state to that before the start-up load. DestroyedActors is left as it is,
// unlike in OnWorldCleanup. Clearing the poll bit and the timer together matters: a bit left set
// without a timer would keep OnLevelStreamingStateChanged from ever starting a new poll.
void UQVLObject::ClearWorldPartition()
{
	{
		FScopeLock Memory(&MemoryLock);
		WorldPartitionActors.Empty();
	}
	StateFlags &= ~(QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone | QVL_PartitionPollRunning |
	                QVL_PartitionAutoSaveScheduled);
	PartitionInitElapsed = 0.0f;
	if (FTimerManager* Timers = GetActionTimerManager())
		Timers->ClearTimer(PartitionPollHandle);
}

// World lifecycle

void UQVLObject::OnWorldInitialized(UWorld* World, const FWorldInitializationValues& Values)
{
	// Not the worlds of another game instance, which has a subsystem of its own. A world whose game instance is
	// not set yet is bound; its handlers still act only for this game instance's worlds.
	if (!World || (World->GetGameInstance() && !OwnsWorld(World)))
		return;
	// A second initialization of the same world would otherwise add a second destruction handler
	// and lose the handle of the first.
	if (BoundWorlds.Contains(TWeakObjectPtr<UWorld>(World)))
		return;
	FDelegateHandle Handle;
	if (UQVLPluginSettings::Get()->bAutoDestroyActors)
		Handle = World->AddOnActorDestroyedHandler(
		    UWorld::FOnActorDestroyed::FDelegate::CreateUObject(this, &UQVLObject::OnActorDestroyed));
	// The entry is added even when no destruction handler was bound. Its handle is then invalid,
	// which is why the removals test IsValid first, and the key still marks the world as known.
	BoundWorlds.Add(World, Handle);
	// The streaming delegates are static and shared by all worlds, so they are bound once for
	// however many partitioned worlds there are; the handlers pick out the current world
	// themselves.
	if (!World->IsTearingDown() && IsWorldPartitionWorld(World) && !bStreamingBound)
	{
		bStreamingBound = true;
		FLevelStreamingDelegates::OnLevelStreamingStateChanged.AddUObject(this,
		                                                                  &UQVLObject::OnLevelStreamingStateChanged);
		// Under LoadOnly the handler for leaving cells is not bound, so cells that leave are not
		// recorded and schedule no automatic save.
		if (UQVLPluginSettings::Get()->WorldPartitionSaving != EWorldPartitionMethod::LoadOnly)
			FLevelStreamingDelegates::OnLevelBeginMakingInvisible.AddUObject(this, &UQVLObject::OnLevelUnloading);
	}
}

void UQVLObject::OnWorldBeginTearDown(UWorld* World)
{
	if (!World || !BoundWorlds.Contains(TWeakObjectPtr<UWorld>(World)))
		return;
	// Background restores of this world stop at their next record; saves already writing finish. Both are waited
	// for before any actor of the world changes.
	for (UBlueprintAsyncActionBase* Action : GetActiveActions())
	{
		// The flag is shared with background work, which may be reading it at this moment, hence
		// the atomic store.
		if (auto* Load = Cast<UQVLAsyncLoadGame>(Action); Load && Load->GetPreparedWorld() == World)
			Load->Cancelled->store(true, std::memory_order_release);
		if (auto* Stream = Cast<UQVLAsyncStream>(Action); Stream && World == GetWorld())
			Stream->EndStreamTask();
	}
	// The wait covers every running operation of the subsystem, not just those of this world. Game
	// thread work goes on being pumped meanwhile, so tasks that were posted here can still run.
	FTaskGraph::PumpGameThreadUntil([this] { return !IsOperationRunning(); });
}

void UQVLObject::OnWorldCleanup(UWorld* World, bool bSessionEnded, bool bCleanupResources)
{
	FDelegateHandle* Handle = World ? BoundWorlds.Find(TWeakObjectPtr<UWorld>(World)) : nullptr;
	if (!Handle)
		return;
	// A world that was bound before its game instance was set can turn out to belong to another
	// one. Only its binding is dropped; the records and flags belong to the current world and
	// stay.
	if (!OwnsWorld(World) && GetWorld() != World)
	{
		if (Handle->IsValid())
			World->RemoveOnActorDestroyedHandler(*Handle);
		BoundWorlds.Remove(TWeakObjectPtr<UWorld>(World));
		return;
	}
	// Records still waiting for an automatic save are kept in the streaming data, as a memory-only save would.
	if (IsStreamMultiLevelSave())
		AbsorbPendingPartitionRecords();
	{
		// This has to follow the absorbing above, which reads the same two lists; emptied first,
		// the pending records would be lost.
		FScopeLock Memory(&MemoryLock);
		WorldPartitionActors.Empty();
		DestroyedActors.Empty();
		// Entries of actors that are gone have no use any more.
		RawObjectData.RemoveIf([World](const TPair<TWeakObjectPtr<AActor>, FGameObjectSaveData>& Entry)
		                       { return !Entry.Key.IsValid() || Entry.Key.Get()->GetWorld() == World; });
	}
	bDestroyedSinceAutoSave = false;
	StateFlags &= ~(QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone | QVL_PartitionPollRunning |
	                QVL_PartitionAutoSaveScheduled);
	PartitionInitElapsed = 0.0f;
	if (FTimerManager* Timers = GetActionTimerManager())
		Timers->ClearTimer(PartitionPollHandle);
	if (Handle->IsValid())
		World->RemoveOnActorDestroyedHandler(*Handle);
	BoundWorlds.Remove(TWeakObjectPtr<UWorld>(World));
	// The closing world is already out of BoundWorlds here, so the scan looks at the remaining
	// ones. The shared delegates are released once none of them is partitioned, and the cleared
	// flag lets a later partitioned world bind them again.
	bool bAnyPartition = false;
	for (const auto& Pair : BoundWorlds)
		bAnyPartition |= IsWorldPartitionWorld(Pair.Key.Get());
	if (!bAnyPartition)
	{
		FLevelStreamingDelegates::OnLevelStreamingStateChanged.RemoveAll(this);
		FLevelStreamingDelegates::OnLevelBeginMakingInvisible.RemoveAll(this);
		bStreamingBound = false;
	}
}

void UQVLObject::UnbindWorlds()
{
	for (const auto& Pair : BoundWorlds)
		if (UWorld* World = Pair.Key.Get(); World && Pair.Value.IsValid())
			World->RemoveOnActorDestroyedHandler(Pair.Value);
	BoundWorlds.Empty();
	bStreamingBound = false;
}

// Both lists are combined into one temporary archive and merged under a single lock, so no record
// can be added between the copy and the merge. The lists keep their contents; OnWorldCleanup
// empties them afterwards.
void UQVLObject::AbsorbPendingPartitionRecords()
{
	FScopeLock Memory(&MemoryLock);
	if (WorldPartitionActors.IsEmpty() && DestroyedActors.IsEmpty())
		return;
	FLevelArchive Pending;
	Pending.Actors = WorldPartitionActors;
	Pending.Actors.Append(DestroyedActors);
	AbsorbLevelArchive(Pending);
}

// Streaming handlers

void UQVLObject::OnLevelStreamingStateChanged(UWorld* World, const ULevelStreaming* Streaming, ULevel* Level,
                                              ELevelStreamingState Previous, ELevelStreamingState New)
{
	// Only the step from becoming visible to fully visible counts, which gives one reaction per
	// appearance of a cell, at a time when its actors are in the world.
	if (!World || !Level || World != GetWorld() || !OwnsWorld(World) ||
	    Previous != ELevelStreamingState::MakingVisible || New != ELevelStreamingState::LoadedVisible)
		return;
	const uint8 Both = QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone;
	if ((StateFlags & Both) == Both)
	{
		UQVLAsyncStream::InitStreamingLoadTask(this, Level);
		return;
	}
	// Skip holds the poll back only while no first load has been done. If that bit is set but the
	// level data has since been dropped, as DeleteAllSaveDataForSlot does for the current slot, a
	// visible cell starts the poll under Skip too.
	if (!(StateFlags & QVL_PartitionFirstLoadDone) &&
	    UQVLPluginSettings::Get()->WorldPartitionInit == EWorldPartitionInit::Skip)
		return;
	if (StateFlags & QVL_PartitionPollRunning)
		return;
	// Set before the call, because StartPartitionInitPoll clears the bit again when it cannot arm
	// a timer. Many cells appearing together thus share one poll.
	StateFlags |= QVL_PartitionPollRunning;
	StartPartitionInitPoll();
}

void UQVLObject::StartPartitionInitPoll()
{
	const uint8 Both = QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone;
	FTimerManager* Timers = GetActionTimerManager();
	if ((StateFlags & Both) == Both || !Timers)
	{
		// No timer armed: the poll is not running any more.
		StateFlags &= ~QVL_PartitionPollRunning;
		return;
	}
	// The timer fires once and PollPartitionInit arms it anew, so each round checks again whether
	// polling is still needed.
	Timers->SetTimer(PartitionPollHandle, this, &UQVLObject::PollPartitionInit,
	                 UQVLPluginSettings::Get()->WorldPartitionInitPollingRate, false);
}

// The start-up load waits until the world has been ready for an unbroken stretch, measured in
// polling intervals. With a rate of 0.5 and a threshold of 1.2, ready polls add up to 0.5, 1.0 and
// 1.5, so the third one loads. A single poll that finds the world busy sets the sum back to zero.
void UQVLObject::PollPartitionInit()
{
	UWorld* World = GetWorld();
	if (!IsWorldPartitionWorld(World))
	{
		StateFlags &= ~QVL_PartitionPollRunning;
		return;
	}
	if (IsWorldReadyForPartitionLoad(World))
	{
		PartitionInitElapsed += UQVLPluginSettings::Get()->WorldPartitionInitPollingRate;
		if (PartitionInitElapsed >= UQVLPluginSettings::Get()->WorldPartitionInitThreshold)
		{
			// The poll ends before the load begins, so that a cell appearing later can start a new
			// poll if the data is still not in memory.
			StateFlags &= ~QVL_PartitionPollRunning;
			UQVLAsyncLoadGame::AutoLoadLevelActors(this);
			return;
		}
	}
	else
		PartitionInitElapsed = 0.0f;
	StartPartitionInitPoll();
}

// What a leaving cell causes depends on the stage: before the configured initial time nothing,
// before the first load the cancelling of running loads, and after it either the end of the cell's
// own restore or the recording of its actors.
void UQVLObject::OnLevelUnloading(UWorld* World, const ULevelStreaming* Streaming, ULevel* Level)
{
	UWorld* Own = GetWorld();
	if (!World || !Level || World != Own || !OwnsWorld(World) ||
	    Own->GetTimeSeconds() < double(UQVLPluginSettings::Get()->WorldPartitionInitTime))
		return;
	if (StateFlags & QVL_PartitionFirstLoadDone)
	{
		// A cell whose restore is still running is not recorded: some of its actors do not have
		// their saved state yet, and recording them would replace good records with unrestored
		// values.
		if (HasActiveStreamFor(Level))
		{
			for (UBlueprintAsyncActionBase* Action : GetActiveActions())
				if (auto* Stream = Cast<UQVLAsyncStream>(Action); Stream && Stream->StreamingLevel.Get() == Level)
					Stream->EndStreamTaskNextTick();
			return;
		}
		// The records are built before MemoryLock is taken, which keeps the locked part down to
		// appending them.
		TArray<FActorSaveData> Records;
		for (AActor* Actor : Level->Actors)
		{
			if (!IsStreamCandidate(Actor))
				continue;
			PrepareStructSaveFlags(Actor);
			Records.Add(MakeActorSaveData(Actor, AT_Placed));
			Actor->Tags.Remove(HasLoadedTag);
		}
		bool bSchedule = false;
		{
			FScopeLock Memory(&MemoryLock);
			// A destroyed actor is reason enough for a save even if the cell has no actor left to
			// record, since OnActorDestroyed only notes the destruction and schedules nothing
			// itself.
			if (!Records.IsEmpty() || bDestroyedSinceAutoSave)
			{
				WorldPartitionActors.Append(Records);
				bSchedule = true;
			}
			// The cell's actors are recorded: raw-object entries of actors that are gone can go.
			RawObjectData.RemoveIf([](const TPair<TWeakObjectPtr<AActor>, FGameObjectSaveData>& Entry)
			                       { return !Entry.Key.IsValid(); });
		}
		// The bit joins cells that leave close together: if five go in one frame, the first
		// schedules the save and the other four only add their records.
		if (bSchedule && !(StateFlags & QVL_PartitionAutoSaveScheduled))
		{
			StateFlags |= QVL_PartitionAutoSaveScheduled;
			ScheduleAutoSave();
		}
		return;
	}
	// A cell leaving before the start-up load cancels this subsystem's loads, each with its failure event.
	if (HasActiveAction(MODE_Level, CT_Load))
		for (UBlueprintAsyncActionBase* Action : GetActiveActions())
			if (auto* Load = Cast<UQVLAsyncLoadGame>(Action); Load && Load->bIsActive)
				Load->Cancel();
}

void UQVLObject::ScheduleAutoSave()
{
	if (FTimerManager* Timers = GetActionTimerManager())
		Timers->SetTimerForNextTick(this, &UQVLObject::TryAutoSave);
}

// Retries on each tick until the world is ready. The scheduled bit stays set meanwhile, so further
// leaving cells do not start a second chain. If the first-load bit has been cleared, the chain
// simply stops; ClearWorldPartition and OnWorldCleanup clear the scheduled bit together with it.
void UQVLObject::TryAutoSave()
{
	if (!(StateFlags & QVL_PartitionFirstLoadDone))
		return;
	if (!IsWorldReadyForPartitionLoad(GetWorld()))
	{
		ScheduleAutoSave();
		return;
	}
	// Both marks are cleared before the save starts, so a cell that leaves or an actor destroyed
	// while it runs can ask for another save.
	bDestroyedSinceAutoSave = false;
	StateFlags &= ~QVL_PartitionAutoSaveScheduled;
	UQVLAsyncSaveGame::AutoSaveLevelActors(this);
}

// Only placed actors are noted: they return with their cell, so their destruction has to be
// remembered. The record holds just the name and the type, with no actor state.
void UQVLObject::OnActorDestroyed(AActor* Actor)
{
	if (!Actor || !ImplementsActorSave(Actor) || !Actor->IsNetStartupActor() || !OwnsWorld(Actor->GetWorld()))
		return;
	FActorSaveData Record;
	Record.Name = EncodeNameBytes(GetActorSaveName(Actor));
	Record.Type = AT_Destroyed;
	FScopeLock Memory(&MemoryLock);
	// One record per actor, however often it is destroyed on later visits of its cell.
	AddOrReplaceActorRecord(Record, DestroyedActors);
	bDestroyedSinceAutoSave = true;
}

// The stream action

void UQVLAsyncStream::RegisterReflection(TClassBuilder<UQVLAsyncStream>& B)
{
	B.Property("StreamingLevel", &ThisClass::StreamingLevel);
	B.Property("QVL", &ThisClass::QVL);
	B.Property("StreamActors", &ThisClass::StreamActors);
	B.Property("StreamActorsMap", &ThisClass::StreamActorsMap, CPF_Transient);
	B.Property("PrunedData", &ThisClass::PrunedData, CPF_Transient);
	B.Function("InitStreamingLoadTask", &UQVLAsyncStream::InitStreamingLoadTask, FUNC_Static, {"QVLObject", "InLevel"});
}

// Runs the given step on the next tick through the subsystem's timers. Without a subsystem or a
// timer manager nothing is scheduled and the sequence stops there.
template <typename F>
void UQVLAsyncStream::Next(F Method)
{
	if (UQVLObject* Save = QVL.Get())
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimerForNextTick(this, Method);
}

// Returns false without creating anything for a missing argument or a level that already has an
// active stream, so two restores do not work on one cell. True means started, not restored.
bool UQVLAsyncStream::InitStreamingLoadTask(UQVLObject* QVLObject, ULevel* InLevel)
{
	if (!QVLObject || !InLevel || QVLObject->HasActiveStreamFor(InLevel))
		return false;
	UQVLAsyncStream* Action = NewObject<UQVLAsyncStream>(GetTransientPackage());
	Action->StreamingLevel = InLevel;
	Action->QVL = QVLObject;
	// Registration with the game instance keeps the action from being garbage collected while it
	// waits between ticks; SetReadyToDestroy in EndStreamTask gives that up.
	Action->RegisterWithGameInstance(QVLObject->GetGameInstance());
	Action->Activate();
	return true;
}

void UQVLAsyncStream::Activate()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	bIsActive = true;
	// Remembered so that later steps can tell when the subsystem has moved on to another world;
	// they then change no actor and broadcast nothing.
	PreparedWorld = Save->GetWorld();
	Save->AddActiveAction(this);
	Next(&UQVLAsyncStream::StreamStep);
}

void UQVLAsyncStream::StreamStep()
{
	if (!QVL.Get() || bEnded)
		return;
	// With nothing to restore the stream ends directly rather than through FinishStream, so
	// OnPartitionLoaded is not raised for such a cell.
	if (!CollectStreamActors())
	{
		EndStreamTask();
		return;
	}
	Next(UQVLPluginSettings::Get()->LoadMethod == LM_Deferred ? &UQVLAsyncStream::StreamRestoreBatch
	                                                          : &UQVLAsyncStream::StreamRestoreAll);
}

// Narrows the level's actors to candidates not yet loaded, then copies their records into
// PrunedData. From here on the stream reads this private copy and needs no MemoryLock for its
// lookups. False means there is nothing to do, or that the level or world is gone.
bool UQVLAsyncStream::CollectStreamActors()
{
	UQVLObject* Save = QVL.Get();
	ULevel* Level = StreamingLevel.Get();
	if (!Save || !Level || Level->Actors.IsEmpty() || Save->GetWorld() != PreparedWorld.Get())
		return false;
	StreamActors.Reserve(Level->Actors.Num());
	StreamActorsMap.Reserve(Level->Actors.Num());
	for (AActor* Actor : Level->Actors)
	{
		if (!IsStreamCandidate(Actor) || Actor->ActorHasTag(HasLoadedTag))
			continue;
		StreamActors.Add(Actor);
		StreamActorsMap.Add(FName(Save->GetActorSaveName(Actor)), Actor);
	}
	if (StreamActors.IsEmpty())
		return false;
	{
		// The level's records only, looked up by name instead of copying everything remembered.
		FScopeLock Memory(&Save->MemoryLock);
		for (const auto& Pair : StreamActorsMap)
			if (const FActorSaveData* Record = Save->MultiLevelStreamData.ActorsByName.Find(Pair.Key))
				if (Record->Type == AT_Placed || Record->Type == AT_Destroyed)
				{
					PrunedData.ActorsByName.Add(Pair.Key, *Record);
					PrunedData.Actors.Add(*Record);
				}
	}
	if (PrunedData.Actors.IsEmpty())
		return false;
	bool bHasCamera = false;
	const FVector Camera = Save->GetPlayerCameraLocation(bHasCamera);
	// With a known camera the nearest actors come first, which matters most for batches, where the
	// player would see far ones change later. Without one the level's order stays.
	if (bHasCamera)
	{
		const auto Distance = [&Camera](const TWeakObjectPtr<AActor>& Weak)
		{
			const AActor* Actor = Weak.Get();
			// An actor without a root component is measured as if it stood at the world origin.
			const USceneComponent* Root = Actor ? Actor->GetRootComponent() : nullptr;
			const float D = float(FVector::Dist(Camera, Root ? Root->GetComponentLocation() : FVector()));
			// A distance that is not a number would break the ordering std::stable_sort relies on,
			// so it becomes infinity and its actor sorts last.
			return std::isfinite(D) ? D : std::numeric_limits<float>::infinity();
		};
		std::stable_sort(StreamActors.begin(), StreamActors.end(),
		                 [&Distance](const TWeakObjectPtr<AActor>& A, const TWeakObjectPtr<AActor>& B)
		                 { return Distance(A) < Distance(B); });
	}
	TotalCount = StreamActors.Num();
	LoadedActors.Reserve(TotalCount);
	return true;
}

void UQVLAsyncStream::StreamRestoreAll()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// Without thread support the threaded method falls back to restoring everything in this one
	// frame.
	if (UQVLPluginSettings::Get()->LoadMethod == LM_Thread && FPlatformProcess::SupportsMultithreading())
	{
		RestoreStreamActorsThreaded();
		return;
	}
	// bEnded is tested on each round because restoring an actor can end the stream, for example
	// through FindAndRestoreStreamActor.
	for (int32 I = 0; I < StreamActors.Num() && !bEnded; ++I)
		if (AActor* Actor = StreamActors[I].Get())
			FindAndRestoreStreamActor(Actor);
	FinishStream();
}

void UQVLAsyncStream::FindAndRestoreStreamActor(AActor* Actor)
{
	UQVLObject* Save = QVL.Get();
	if (!Save || !bIsActive)
	{
		EndStreamTask();
		return;
	}
	// An actor without a record is left untouched. The record is passed as a copy, so the restore
	// does not depend on a pointer into PrunedData.
	if (const FActorSaveData* Record = PrunedData.ActorsByName.Find(FName(Save->GetActorSaveName(Actor))))
		RestoreStreamedActor(Actor, FActorSaveData(*Record));
}

void UQVLAsyncStream::RestoreStreamActorsThreaded()
{
	UQVLObject* Save = QVL.Get();
	// The worker gets copies: the names and records it matches, and the actors by weak reference. Every change
	// of an actor is handed back to the game thread.
	struct FWork
	{
		TArray<TPair<TWeakObjectPtr<AActor>, TArray<uint8>>> Actors;
		TArray<FActorSaveData> Records;
	};
	auto Work = std::make_shared<FWork>();
	for (const TWeakObjectPtr<AActor>& Weak : StreamActors)
		if (AActor* Actor = Weak.Get())
			Work->Actors.Add({Weak, EncodeNameBytes(Save->GetActorSaveName(Actor))});
	Work->Records = PrunedData.Actors;
	// The scope is shared with the worker's lambda and so lives until the worker is done with it,
	// even if this action ends earlier.
	auto Operation = std::make_shared<UQVLObject::FOperationScope>(*Save);
	// Weak, because the action may be destroyed before the worker or its posted tasks run; each of
	// them then does nothing.
	const TWeakObjectPtr<UQVLAsyncStream> Self(this);
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
	          [Work, Operation, Self, Stop = Cancelled]
	          {
		          for (const auto& Entry : Work->Actors)
		          {
			          if (Stop->load(std::memory_order_acquire) || !Operation->IsValid())
				          break;
			          // Names compare exactly, case included.
			          const FActorSaveData* Found = Work->Records.FindByPredicate(
			              [&Entry](const FActorSaveData& Record) { return Record.Name == Entry.Value; });
			          if (!Found)
				          continue;
			          AsyncTask(ENamedThreads::GameThread,
			                    [Self, Actor = Entry.Key, Record = *Found]
			                    {
				                    UQVLAsyncStream* Action = Self.Get();
				                    // Checked again on the game thread: the stream may have ended,
				                    // or the actor gone, between posting and running this task.
				                    if (Action && Actor.Get() && !Action->IsEnded())
					                    Action->RestoreStreamedActor(Actor.Get(), Record);
			                    });
		          }
		          // Posted after every change, so the event follows them.
		          AsyncTask(ENamedThreads::GameThread,
		                    [Self]
		                    {
			                    if (UQVLAsyncStream* Action = Self.Get())
				                    Action->FinishStream();
		                    });
	          });
}

void UQVLAsyncStream::RestoreStreamedActor(AActor* Actor, const FActorSaveData& Record)
{
	UQVLObject* Save = QVL.Get();
	if (!Save || !IsValid(Actor) || bEnded || !bIsActive || Save->GetWorld() != PreparedWorld.Get())
		return;
	// The subsystem's restore targets are swapped for this one actor, so the lock is held until
	// they are put back.
	FScopeLock Lock(&Save->GetRestoreLock());
	const UQVLObject::FRestoreTargets PreviousTargets = Save->GetRestoreTargets();
	const FMultiLevelStreamingData* PreviousRecords = Save->StreamRestoreRecords;
	// The name target is carried over unchanged; only the list of loaded actors is redirected to
	// this stream, which broadcasts it at the end.
	Save->SetRestoreTargets({PreviousTargets.Names, &LoadedActors});
	Save->StreamRestoreRecords = &PrunedData;
	Save->PrepareStructSaveFlags(Actor);
	Save->ApplyActorSaveData(Actor, Record);
	Save->SetRestoreTargets(PreviousTargets);
	// Putting the old pointer back matters because PrunedData belongs to this action and would not
	// outlive it.
	Save->StreamRestoreRecords = PreviousRecords;
}

// Restores up to one batch per tick. With a batch of 2 and five actors, the second of them gone,
// the first tick handles actors 1 and 3, the next one 4 and 5, and a third tick finds the list
// used up and finishes.
void UQVLAsyncStream::StreamRestoreBatch()
{
	if (!QVL.Get() || !bIsActive || bEnded)
	{
		EndStreamTask();
		return;
	}
	// A batch below one would never end.
	const int32 Batch = std::max(1, UQVLPluginSettings::Get()->DeferredLoadStackSize);
	int32 Restored = 0;
	while (Restored < Batch)
	{
		if (VisitedCount >= TotalCount || VisitedCount >= MaxStreamVisits)
		{
			FinishStream();
			return;
		}
		AActor* Actor = StreamActors[VisitedCount++].Get();
		// Actors that are gone use up a visit but no place in the batch, so they do not slow the
		// restore down.
		if (!IsValid(Actor))
			continue;
		FindAndRestoreStreamActor(Actor);
		++Restored;
		if (bEnded)
			return;
	}
	Next(&UQVLAsyncStream::StreamRestoreBatch);
}

void UQVLAsyncStream::FinishStream()
{
	if (!IsInGameThread())
	{
		AsyncTask(ENamedThreads::GameThread,
		          [Self = TWeakObjectPtr<UQVLAsyncStream>(this)]
		          {
			          if (UQVLAsyncStream* Action = Self.Get())
				          Action->FinishStream();
		          });
		return;
	}
	// An ended restore (its cell left, its world went) raises nothing, also in the frame between its cell's
	// leaving and its end.
	if (bEnded || !bIsActive)
		return;
	UQVLObject* Save = QVL.Get();
	const bool bWorldKept = Save && Save->GetWorld() == PreparedWorld.Get();
	// The list is moved out and the stream ended before the broadcast, so listeners meet an action
	// that is already finished and may start a new stream for the level.
	const TArray<TSoftObjectPtr<AActor>> Actors = std::move(LoadedActors);
	LoadedActors.Empty();
	EndStreamTask();
	if (Save && bWorldKept)
		Save->OnPartitionLoaded.Broadcast(Actors);
}

void UQVLAsyncStream::EndStreamTask()
{
	// Several paths can end the same stream, among them teardown, Stop and a pending next-tick
	// end; every call after the first does nothing.
	if (bEnded)
		return;
	bEnded = true;
	bIsActive = false;
	Cancelled->store(true, std::memory_order_release);
	if (UQVLObject* Save = QVL.Get())
		Save->RemoveActiveAction(this);
	SetReadyToDestroy();
}

void UQVLAsyncStream::EndStreamTaskNextTick()
{
	// Inactive at once, so that the leaving cell is not recorded half restored; the end itself comes next frame.
	bIsActive = false;
	Cancelled->store(true, std::memory_order_release);
	// Without the subsystem there is no timer to run the delayed end, so it happens at once.
	if (!QVL.Get())
	{
		EndStreamTask();
		return;
	}
	Next(&UQVLAsyncStream::EndStreamTask);
}

void UQVLAsyncStream::Stop()
{
	EndStreamTask();
}
