// The load action: waits for its world, reads the player and level files a frame apart, restores game mode, game
// state and level scripts, then the actors all at once, a batch per frame or on a worker.
#include "Camera/PlayerCameraManager.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "HAL/PlatformProcess.h"
#include "Kismet/GameplayStatics.h"
#include "QVLAsyncActions.h"
#include "QVLFunctionLibrary.h"
#include "TimerManager.h"
#include "UObject/Package.h"

#include <algorithm>
#include <cmath>

// Runs a load as a chain of steps queued a tick apart through Next, from Activate to the dispatch
// of the actors. Once the world is ready, PreparedWorld and Snapshot fix what is restored, and the
// later steps check through ContinueStep or IsWorldLost that this world is still there. The steps
// share bLoadFailed, which a successful read of either file clears; FinishLoading settles the
// result and RaiseEvent broadcasts it a tick later. Cancel and the timeout end the chain at once
// instead. The subsystem functions at the end announce the loaded actors, clear the working lists,
// and prune and sort the records.
IMPLEMENT_CLASS(UQVLAsyncLoadGame, Quorvel)

namespace
{
const FName HasLoadedTag("QVL_HasLoaded");

bool CanRestore(const AActor* Actor)
{
	return IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor) && !Actor->ActorHasTag(HasLoadedTag);
}
} // namespace

void UQVLAsyncLoadGame::RegisterReflection(TClassBuilder<UQVLAsyncLoadGame>& B)
{
	B.Property("OnCompleted", &ThisClass::OnCompleted, CPF_BlueprintVisible);
	B.Property("OnFailed", &ThisClass::OnFailed, CPF_BlueprintVisible);
	B.Property("QVL", &ThisClass::QVL);
	B.Property("DeferredActors", &ThisClass::DeferredActors);
	B.Function("AsyncLoadActors", &UQVLAsyncLoadGame::AsyncLoadActors, FUNC_BlueprintCallable | FUNC_Static,
	           {"WorldContextObject", "Data", "bFullReload"});
	B.Function("AutoLoadLevelActors", &UQVLAsyncLoadGame::AutoLoadLevelActors, FUNC_Static, {"QVLObject"});
}

template <typename F>
void UQVLAsyncLoadGame::Next(F Method)
{
	if (UQVLObject* Save = QVL.Get())
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimerForNextTick(this, Method);
}

UQVLAsyncLoadGame* UQVLAsyncLoadGame::AsyncLoadActors(UObject* WorldContextObject, int32 Data, bool bFullReload)
{
	UQVLObject* Save = UQVLFunctionLibrary::GetSubsystemFromContext(WorldContextObject);
	if (!Save)
		return nullptr;
	const ESaveGameMode Mode = GetSaveGameModeFor(Data);
	// The two tests complement each other: while a player and level save runs (MODE_All), a level
	// load asks for MODE_Level, which the first does not match, but the second sees the level bit
	// in the save's Data. A paused world also refuses the load.
	if (Save->IsAsyncActionRunning(Save->GetWorld(), Mode, CT_Both) || Save->ConflictsWithLevelWork(Data, true))
		return nullptr;
	UQVLAsyncLoadGame* Action = NewObject<UQVLAsyncLoadGame>(GetTransientPackage());
	Action->QVL = Save;
	Action->Data = Data;
	Action->Mode = Mode;
	Action->bFullReload = bFullReload;
	Action->RegisterWithGameInstance(Save->GetGameInstance());
	return Action;
}

void UQVLAsyncLoadGame::AutoLoadLevelActors(UQVLObject* QVLObject)
{
	if (!QVLObject)
		return;
	UQVLAsyncLoadGame* Action = NewObject<UQVLAsyncLoadGame>(GetTransientPackage());
	Action->QVL = QVLObject;
	Action->bAutoLoad = true;
	Action->Data = QVL_DataLevel;
	Action->Mode = MODE_Level;
	Action->RegisterWithGameInstance(QVLObject->GetGameInstance());
	Action->Activate();
}

void UQVLAsyncLoadGame::Activate()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	bIsActive = true;
	bOwnLoadedActors = true;
	Save->AddActiveAction(this);
	// Both files are read by the names taken now, so a change of slot during the wait does not mix
	// two saves.
	Names = Save->CaptureSaveNames();
	Next(&UQVLAsyncLoadGame::WaitForWorldReady);
}

bool UQVLAsyncLoadGame::IsWorldLost() const
{
	// Before WaitForWorldReady picks a world there is none to lose.
	if (!bPrepared)
		return false;
	const UQVLObject* Save = QVL.Get();
	UWorld* World = PreparedWorld.Get();
	return !Save || !IsValid(World) || World->IsTearingDown() || Save->GetWorld() != World;
}

// Head of the steps that need the world. Null means the caller must return at once: either the
// action has ended, or its world is gone and FinishLoading has been called here, which reports a
// failure.
UQVLObject* UQVLAsyncLoadGame::ContinueStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return nullptr;
	if (IsWorldLost())
	{
		FinishLoading();
		return nullptr;
	}
	return Save;
}

bool UQVLAsyncLoadGame::IsRestoreTargetValid() const
{
	return !bEnded && !IsWorldLost();
}

void UQVLAsyncLoadGame::WaitForWorldReady()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// Until it is prepared the load follows the subsystem's world, so one started before a change of level loads
	// in the next one.
	UWorld* World = Save->GetWorld();
	bool bReady = IsValid(World) && !World->IsTearingDown();
	if (bReady && (Data & QVL_DataPlayer))
	{
		APlayerController* Controller = UGameplayStatics::GetPlayerController(World, Save->UserIndex);
		bReady = Controller && IsValid(Controller->GetPawnOrSpectator());
	}
	// A network client has no game mode, so waiting for one there would not end.
	if (bReady && (Data & QVL_DataLevel) && !World->IsNetworkClient())
		bReady = IsValid(World->GetAuthGameMode());
	if (!bReady)
	{
		Next(&UQVLAsyncLoadGame::WaitForWorldReady);
		return;
	}
	PreparedWorld = World;
	bPrepared = true;
	Snapshot = Save->PrepareActorSnapshot(Data, CT_Load, bFullReload ? PT_FullReload : PT_Default);
	RestoreActors = Snapshot;
	Next(&UQVLAsyncLoadGame::IdleStep);
	// A delay of zero or less arms no timeout. The clock starts when the world is ready, so the
	// time spent waiting for it does not count.
	const float Delay = UQVLPluginSettings::Get()->AsyncWaitDelay;
	if (Delay > 0.0f)
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimer(TimeoutHandle, this, &UQVLAsyncLoadGame::OnLoadTimeout, Delay, false);
}

void UQVLAsyncLoadGame::IdleStep()
{
	if (!bEnded)
		Next(&UQVLAsyncLoadGame::StartLoadPlayer);
}

void UQVLAsyncLoadGame::StartLoadPlayer()
{
	// Taken as failed until a file is read. With both bits in Data, a missing player file leaves
	// this true, StartLoadLevel clears it when the level file reads, and the load completes; it
	// fails when neither can be read.
	bLoadFailed = true;
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	if ((Data & QVL_DataPlayer) && Save->LoadPlayerFile(Names))
	{
		ClearTimeout();
		bLoadFailed = false;
		Next(&UQVLAsyncLoadGame::RestorePlayerStep);
	}
	else
		Next(&UQVLAsyncLoadGame::StartLoadLevel);
}

void UQVLAsyncLoadGame::RestorePlayerStep()
{
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	Save->RestorePlayer(UGameplayStatics::GetPlayerController(PreparedWorld.Get(), Save->UserIndex));
	Next(&UQVLAsyncLoadGame::StartLoadLevel);
}

void UQVLAsyncLoadGame::StartLoadLevel()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	// A player file read earlier has already cleared bLoadFailed, so ending here for want of a
	// level file still counts as completed.
	if (IsWorldLost() || !(Data & QVL_DataLevel) || !Save->LoadLevelFile(Names))
	{
		FinishLoading();
		return;
	}
	ClearTimeout();
	bLoadFailed = false;
	Next(&UQVLAsyncLoadGame::RestoreGameModeAndState);
}

void UQVLAsyncLoadGame::RestoreGameModeAndState()
{
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	UWorld* World = PreparedWorld.Get();
	if (AGameModeBase* GameMode = World->GetAuthGameMode(); !Save->SavedGameMode.Data.IsEmpty() && CanRestore(GameMode))
		Save->LoadActorData(GameMode, Save->SavedGameMode);
	if (AGameStateBase* GameState = World->GetGameState();
	    !Save->SavedGameState.Data.IsEmpty() && CanRestore(GameState))
		Save->LoadActorData(GameState, Save->SavedGameState);
	Next(&UQVLAsyncLoadGame::RestoreLevelScripts);
}

void UQVLAsyncLoadGame::RestoreLevelScripts()
{
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	for (const TWeakObjectPtr<AActor>& Weak : Snapshot->Actors)
	{
		AActor* Actor = Weak.Get();
		if (!CanRestore(Actor) || UQVLObject::GetActorType(Actor) != AT_LevelScript)
			continue;
		const FName ScriptName(Save->GetLevelScriptName(Actor));
		for (const FLevelScriptSaveData& Record : Save->SavedScripts)
			if (Record.Name == ScriptName)
			{
				Save->LoadActorData(Actor, Record.SaveData);
				break;
			}
	}
	Next(&UQVLAsyncLoadGame::PrepareActorRestore);
}

void UQVLAsyncLoadGame::PrepareActorRestore()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	if (IsWorldLost() || Save->SavedActors.IsEmpty())
	{
		FinishLoading();
		return;
	}
	// Pruning and sorting work on a copy, so SavedActors keeps its full set and order.
	// LoadRawObject also searches this copy.
	Save->SavedActorsPruned = Save->SavedActors;
	UWorld* World = PreparedWorld.Get();
	if (Save->IsStreamingWorld(World))
		UQVLObject::PruneSavedActors(Snapshot->Names, Save->SavedActorsPruned);
	const ELoadMethod Method = UQVLPluginSettings::Get()->LoadMethod;
	// Order matters when the restore is spread over time, so near actors come first; a restore in
	// one go skips the cost of sorting. LM_Thread without thread support is left unsorted too.
	if (((Method == LM_Thread && FPlatformProcess::SupportsMultithreading()) || Method == LM_Deferred) &&
	    UGameplayStatics::GetPlayerController(World, Save->UserIndex))
		Save->SortNearestFirst(Save->SavedActorsPruned);
	Next(&UQVLAsyncLoadGame::ActorStep);
}

void UQVLAsyncLoadGame::ActorStep()
{
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	Save->DispatchActorRestore(this);
}

void UQVLAsyncLoadGame::FinishLoading()
{
	// A second call is ignored, so the level result is announced once. Between here and RaiseEvent
	// the action is finished but not ended: Cancel does nothing, while Stop still suppresses the
	// event.
	if (bFinished || bEnded)
		return;
	bFinished = true;
	bIsActive = false;
	ClearTimeout();
	UQVLObject* Save = QVL.Get();
	if (Save)
		Save->RemoveActiveAction(this);
	// Next needs the subsystem to queue anything, so without it the action is closed right here
	// and raises no event.
	if (!Save)
	{
		End();
		return;
	}
	if (IsWorldLost())
		// Its world went away under it: whatever was restored there is gone with it.
		bLoadFailed = true;
	else if (Data & QVL_DataLevel)
		Save->OnLevelLoadFinished(!bLoadFailed, LoadedActors);
	Snapshot.reset();
	RestoreActors.reset();
	DeferredActors.Empty();
	Next(&UQVLAsyncLoadGame::RaiseEvent);
}

void UQVLAsyncLoadGame::RaiseEvent()
{
	if (bEnded)
		return;
	bEnded = true;
	if (bLoadFailed)
		OnFailed.Broadcast();
	else
		OnCompleted.Broadcast();
	SetReadyToDestroy();
}

void UQVLAsyncLoadGame::OnLoadTimeout()
{
	if (bEnded || bFinished)
		return;
	// Armed only until the first file read, so nothing was read or restored yet: the action ends here.
	bFinished = true;
	TimeoutHandle = FTimerHandle();
	// Ending first takes the action out of the registry, so a handler of OnFailed can start
	// another load.
	End();
	OnFailed.Broadcast();
}

void UQVLAsyncLoadGame::ClearTimeout()
{
	if (!TimeoutHandle.IsValid())
		return;
	if (UQVLObject* Save = QVL.Get())
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->ClearTimer(TimeoutHandle);
	TimeoutHandle = FTimerHandle();
}

void UQVLAsyncLoadGame::End()
{
	bEnded = true;
	bIsActive = false;
	Cancelled->store(true, std::memory_order_release);
	if (UQVLObject* Save = QVL.Get())
		Save->RemoveActiveAction(this);
	Snapshot.reset();
	RestoreActors.reset();
	DeferredActors.Empty();
	LoadedActors.Empty();
	SetReadyToDestroy();
}

// Ends without raising either event, unlike Cancel, which broadcasts OnFailed at once.
void UQVLAsyncLoadGame::Stop()
{
	ClearTimeout();
	End();
}

void UQVLAsyncLoadGame::Cancel()
{
	if (bEnded || bFinished)
		return;
	bFinished = true;
	ClearTimeout();
	End();
	OnFailed.Broadcast();
}

// Subsystem side

void UQVLObject::OnLevelLoadFinished(bool bSucceeded)
{
	OnLevelLoadFinished(bSucceeded, RealLoadedActors);
}

void UQVLObject::OnLevelLoadFinished(bool bSucceeded, TArray<TSoftObjectPtr<AActor>>& Loaded)
{
	if (!bSucceeded)
		return;
	// The list is moved out before the broadcast, so a handler that starts another load cannot
	// alter the array being passed round.
	const TArray<TSoftObjectPtr<AActor>> Actors = std::move(Loaded);
	Loaded.Empty();
	OnLevelLoaded.Broadcast(Actors);
	// Done once per flag: the first successful load of a partition world drops the saved actor and
	// script records, later ones keep them.
	if (!(StateFlags & QVL_PartitionFirstLoadDone) && IsPartitionStreamWorld())
	{
		SavedActors.Empty();
		SavedScripts.Empty();
		StateFlags |= QVL_PartitionFirstLoadDone;
	}
	GetActorList().Empty();
	GetActorMap().Empty();
	SavedActorsPruned.Empty();
}

void UQVLObject::PruneSavedActors(const TMap<FName, TWeakObjectPtr<AActor>>& Names, TArray<FActorSaveData>& Records)
{
	// Placed and destroyed records need a live, not yet restored actor of that name; the other
	// types are kept without a lookup.
	const auto Keep = [&Names](const FActorSaveData& Record)
	{
		if (Record.Type != AT_Placed && Record.Type != AT_Destroyed)
			return true;
		const TWeakObjectPtr<AActor>* Weak = Names.Find(FName(DecodeNameBytes(Record.Name)));
		const AActor* Actor = Weak ? Weak->Get() : nullptr;
		return IsValid(Actor) && !Actor->ActorHasTag(HasLoadedTag);
	};
	// Compacts in place and keeps the order: of records 0, 1 and 2 with 1 refused, record 2 moves
	// to slot 1, Out ends at 2 and SetNum cuts the rest.
	int32 Out = 0;
	for (int32 In = 0; In < Records.Num(); ++In)
		if (Keep(Records[In]))
		{
			if (Out != In)
				Records[Out] = std::move(Records[In]);
			++Out;
		}
	Records.SetNum(Out);
}

FVector UQVLObject::GetPlayerCameraLocation(bool& bHasCamera) const
{
	bHasCamera = false;
	APlayerController* Controller = UGameplayStatics::GetPlayerController(GetWorld(), UserIndex);
	const APlayerCameraManager* Camera = Controller ? Controller->PlayerCameraManager : nullptr;
	if (!IsValid(Camera))
		return FVector();
	bHasCamera = true;
	return Camera->GetCameraLocation();
}

void UQVLObject::SortNearestFirst(TArray<FActorSaveData>& Records) const
{
	bool bHasCamera = false;
	const FVector Camera = GetPlayerCameraLocation(bHasCamera);
	if (!bHasCamera)
		return;
	// Distances are worked out once; a non-finite one sorts last.
	TArray<std::pair<float, int32>> Keys;
	Keys.Reserve(Records.Num());
	for (int32 I = 0; I < Records.Num(); ++I)
	{
		const float Distance = float(FVector::Dist(Camera, Records[I].Transform.GetTranslation()));
		Keys.Add({std::isfinite(Distance) ? Distance : std::numeric_limits<float>::infinity(), I});
	}
	// Infinity in place of NaN keeps this comparison a valid order for std::sort. Distances 50, 10
	// and 30 give the indices 1, 2, 0; equal distances may come out in any order.
	std::sort(Keys.begin(), Keys.end(),
	          [](const std::pair<float, int32>& A, const std::pair<float, int32>& B) { return A.first < B.first; });
	TArray<FActorSaveData> Sorted;
	Sorted.Reserve(Records.Num());
	for (const std::pair<float, int32>& Key : Keys)
		Sorted.Add(std::move(Records[Key.second]));
	Records = std::move(Sorted);
}
