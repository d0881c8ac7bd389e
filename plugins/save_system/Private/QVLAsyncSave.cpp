// The save action and what every action shares: the subsystem's registry of active actions, the test whether one
// runs, the actor snapshots and the timers the chains run on.
#include "Async/Async.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "HAL/PlatformProcess.h"
#include "Kismet/GameplayStatics.h"
#include "QVLAsyncActions.h"
#include "QVLFunctionLibrary.h"
#include "TimerManager.h"
#include "UObject/Package.h"

// Runs a save as a chain of ticks: Activate takes the file names, the world and the actor
// snapshot, then come the slot info, the player file, the level file and the event. The two file
// steps may run on a worker; they report through Marks, and PollStep checks it once a tick before
// letting the chain go on. The subsystem functions keep weak pointers to the active actions, which
// load and save requests test before starting, and supply the snapshots and the timer manager that
// both chains use.
IMPLEMENT_CLASS(UQVLAsyncSaveGame, Quorvel)

ESaveGameMode GetSaveGameModeFor(int32 Data)
{
	// Data with the player bit and the level bit gives MODE_All, with the player bit alone
	// MODE_Player; everything else, even no bits, gives MODE_Level.
	if (Data & QVL_DataPlayer)
		return (Data & QVL_DataLevel) ? MODE_All : MODE_Player;
	return MODE_Level;
}

// Registry

void UQVLObject::AddActiveAction(UBlueprintAsyncActionBase* Action)
{
	if (Action && !ActiveActions.Contains(TWeakObjectPtr<UBlueprintAsyncActionBase>(Action)))
		ActiveActions.Add(Action);
}

void UQVLObject::RemoveActiveAction(UBlueprintAsyncActionBase* Action)
{
	ActiveActions.RemoveAll([Action](const TWeakObjectPtr<UBlueprintAsyncActionBase>& Weak)
	                        { return !Weak.IsValid() || Weak.Get() == Action; });
}

TArray<UBlueprintAsyncActionBase*> UQVLObject::GetActiveActions() const
{
	// A copy made of plain pointers, so StopActiveActions can loop over it while Load->Stop
	// removes entries from ActiveActions.
	TArray<UBlueprintAsyncActionBase*> Out;
	for (const TWeakObjectPtr<UBlueprintAsyncActionBase>& Weak : ActiveActions)
		if (UBlueprintAsyncActionBase* Action = Weak.Get())
			Out.Add(Action);
	return Out;
}

bool UQVLObject::HasActiveAction(ESaveGameMode Mode, EAsyncCheckType CheckType) const
{
	// MODE_All asks about everything, but a running MODE_All action does not match a question for
	// MODE_Level. ConflictsWithLevelWork covers that case through the data bits for loads, and for
	// saves when bLoad is set.
	const auto Matches = [Mode](ESaveGameMode ActionMode) { return Mode == MODE_All || ActionMode == Mode; };
	for (UBlueprintAsyncActionBase* Action : GetActiveActions())
	{
		if (CheckType != CT_Save)
		{
			if (const auto* Load = Cast<UQVLAsyncLoadGame>(Action); Load && Load->bIsActive && Matches(Load->Mode))
				return true;
			if (const auto* Stream = Cast<UQVLAsyncStream>(Action);
			    Stream && Stream->bIsActive && Matches(Stream->Mode))
				return true;
		}
		if (CheckType != CT_Load)
			if (const auto* Save = Cast<UQVLAsyncSaveGame>(Action); Save && Save->bIsActive && Matches(Save->Mode))
				return true;
	}
	return false;
}

bool UQVLObject::IsAsyncActionRunning(const UWorld* World, ESaveGameMode Mode, EAsyncCheckType CheckType) const
{
	// A paused world counts as busy, so requests that ask here are refused until it resumes.
	if (World && World->IsPaused())
		return true;
	return HasActiveAction(Mode, CheckType);
}

bool UQVLObject::ConflictsWithLevelWork(int32 Data, bool bLoad) const
{
	// Player-only requests do not conflict here. A level request gives way to a level load or to a
	// stream; a running level save blocks it just when the request is a load.
	if (!(Data & QVL_DataLevel))
		return false;
	for (UBlueprintAsyncActionBase* Action : GetActiveActions())
	{
		if (const auto* Load = Cast<UQVLAsyncLoadGame>(Action); Load && Load->bIsActive && (Load->Data & QVL_DataLevel))
			return true;
		if (const auto* Stream = Cast<UQVLAsyncStream>(Action); Stream && Stream->bIsActive)
			return true;
		if (const auto* Save = Cast<UQVLAsyncSaveGame>(Action);
		    bLoad && Save && Save->bIsActive && (Save->Data & QVL_DataLevel))
			return true;
	}
	return false;
}

bool UQVLObject::HasActiveFileAction() const
{
	return HasActiveAction(MODE_All, CT_Both);
}

void UQVLObject::StopActiveActions()
{
	for (UBlueprintAsyncActionBase* Action : GetActiveActions())
	{
		if (auto* Save = Cast<UQVLAsyncSaveGame>(Action))
			Save->Stop();
		else if (auto* Load = Cast<UQVLAsyncLoadGame>(Action))
			Load->Stop();
		else if (auto* Stream = Cast<UQVLAsyncStream>(Action))
			Stream->Stop();
		else if (auto* Check = Cast<UQVLAsyncCheck>(Action))
			Check->Stop();
		else if (auto* Wait = Cast<UQVLAsyncWait>(Action))
			Wait->Stop();
		// A step already queued for the next tick would otherwise still be called on the stopped
		// action.
		if (FTimerManager* Timers = GetActionTimerManager())
			Timers->ClearAllTimersForObject(Action);
	}
	ActiveActions.Empty();
}

FTimerManager* UQVLObject::GetActionTimerManager() const
{
	// Preferred because the game instance outlives a change of level: a load waiting for the next
	// world keeps its timer, which a world's own manager would lose.
	if (UGameInstance* GameInstance = GetGameInstance())
		return &GameInstance->GetTimerManager();
	UWorld* World = GetWorld();
	return World ? World->GetTimerManagerPtr() : nullptr;
}

std::shared_ptr<FQVLActorSnapshot> UQVLObject::PrepareActorSnapshot(int32 Data, EAsyncCheckType Mode,
                                                                    EPrepareType PrepareType)
{
	// PrepareActors fills the recorder's lists; they are set aside for the call, so direct callers keep theirs.
	TArray<TWeakObjectPtr<AActor>>& List = GetActorList();
	TMap<FName, TWeakObjectPtr<AActor>>& Map = GetActorMap();
	TArray<TWeakObjectPtr<AActor>> KeptList = std::move(List);
	TMap<FName, TWeakObjectPtr<AActor>> KeptMap = std::move(Map);
	List.Empty();
	Map.Empty();
	PrepareActors(Data, Mode, PrepareType);
	// Shared ownership lets the level task on a worker hold the lists after the action has reset
	// its own pointer.
	auto Snapshot = std::make_shared<FQVLActorSnapshot>();
	Snapshot->Actors = std::move(List);
	Snapshot->Names = std::move(Map);
	List = std::move(KeptList);
	Map = std::move(KeptMap);
	return Snapshot;
}

// The save action

void UQVLAsyncSaveGame::RegisterReflection(TClassBuilder<UQVLAsyncSaveGame>& B)
{
	B.Property("OnCompleted", &ThisClass::OnCompleted, CPF_BlueprintVisible);
	B.Property("OnFailed", &ThisClass::OnFailed, CPF_BlueprintVisible);
	B.Property("QVL", &ThisClass::QVL);
	B.Function("AsyncSaveActors", &UQVLAsyncSaveGame::AsyncSaveActors, FUNC_BlueprintCallable | FUNC_Static,
	           {"WorldContextObject", "Data"});
	B.Function("AutoSaveLevelActors", &UQVLAsyncSaveGame::AutoSaveLevelActors, FUNC_Static, {"QVLObject"});
}

template <typename F>
void UQVLAsyncSaveGame::Next(F Method)
{
	if (UQVLObject* Save = QVL.Get())
		if (FTimerManager* Timers = Save->GetActionTimerManager())
			Timers->SetTimerForNextTick(this, Method);
}

UQVLAsyncSaveGame* UQVLAsyncSaveGame::AsyncSaveActors(UObject* WorldContextObject, int32 Data)
{
	UQVLObject* Save = UQVLFunctionLibrary::GetSubsystemFromContext(WorldContextObject);
	if (!Save)
		return nullptr;
	const ESaveGameMode Mode = GetSaveGameModeFor(Data);
	if (Save->IsAsyncActionRunning(Save->GetWorld(), Mode, CT_Both) || Save->ConflictsWithLevelWork(Data, false))
		return nullptr;
	UQVLAsyncSaveGame* Action = NewObject<UQVLAsyncSaveGame>(GetTransientPackage());
	Action->QVL = Save;
	Action->Data = Data;
	Action->Mode = Mode;
	// Kept alive until its event, whoever holds it meanwhile.
	Action->RegisterWithGameInstance(Save->GetGameInstance());
	return Action;
}

void UQVLAsyncSaveGame::AutoSaveLevelActors(UQVLObject* QVLObject)
{
	if (!QVLObject)
		return;
	UQVLAsyncSaveGame* Action = NewObject<UQVLAsyncSaveGame>(GetTransientPackage());
	Action->QVL = QVLObject;
	Action->bAutoSave = true;
	Action->Data = QVL_DataLevel;
	Action->Mode = MODE_Level;
	Action->bMemoryOnly = UQVLPluginSettings::Get()->WorldPartitionSaving == EWorldPartitionMethod::MemoryOnly;
	Action->RegisterWithGameInstance(QVLObject->GetGameInstance());
	Action->Activate();
}

void UQVLAsyncSaveGame::Activate()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	bIsActive = true;
	Save->AddActiveAction(this);
	// Taken once, so the player and level files go to the same slot even if the current one
	// changes between the steps.
	Names = Save->CaptureSaveNames();
	PreparedWorld = Save->GetWorld();
	Snapshot = Save->PrepareActorSnapshot(Data, CT_Save, bAutoSave ? PT_RuntimeOnly : PT_Default);
	Next(&UQVLAsyncSaveGame::SaveSlotInfoStep);
}

bool UQVLAsyncSaveGame::IsWorldLost() const
{
	const UQVLObject* Save = QVL.Get();
	UWorld* World = PreparedWorld.Get();
	return !Save || !IsValid(World) || World->IsTearingDown() || Save->GetWorld() != World;
}

UQVLObject* UQVLAsyncSaveGame::ContinueStep()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return nullptr;
	if (IsWorldLost())
	{
		FailForLostWorld();
		return nullptr;
	}
	return Save;
}

void UQVLAsyncSaveGame::FailForLostWorld()
{
	// Nothing more is written: the world the lists were taken from is gone.
	Marks->bFailed.store(true, std::memory_order_release);
	FinishSaving();
}

void UQVLAsyncSaveGame::SaveSlotInfoStep()
{
	// Cleared before ContinueStep, which sets the mark when the world is lost; in the other order
	// that failure would be wiped out.
	Marks->bFailed.store(false, std::memory_order_relaxed);
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	if (!(bAutoSave && bMemoryOnly))
		Save->WriteSlotInfo(Names.Slot);
	Next(&UQVLAsyncSaveGame::StartSavePlayer);
}

void UQVLAsyncSaveGame::StartSavePlayer()
{
	Marks->bStepDone.store(false, std::memory_order_relaxed);
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	// What the step needs is taken here, on the game thread; the step itself may run on a worker.
	const TWeakObjectPtr<UQVLObject> Owner(Save);
	const TWeakObjectPtr<APlayerController> Controller(
	    UGameplayStatics::GetPlayerController(PreparedWorld.Get(), Save->UserIndex));
	// With no player data the name stays empty and unused, since the work below returns true
	// before reaching it.
	const FString SaveName = (Data & QVL_DataPlayer) ? Save->MakeSlotFileNameFor(Names, "Player") : FString();
	DispatchStep(
	    *Save,
	    [Owner, Controller, SaveName, bPlayer = (Data & QVL_DataPlayer) != 0]
	    {
		    UQVLObject* Subsystem = Owner.Get();
		    // A part that was not asked for counts as success, so the chain runs the same steps
		    // for each mode; one that was asked for fails if the subsystem is gone.
		    return !bPlayer || (Subsystem && Subsystem->SavePlayerActors(Controller.Get(), SaveName));
	    },
	    SaveLevel);
}

template <typename F>
void UQVLAsyncSaveGame::DispatchStep(UQVLObject& Save, F Work, ENextStepType Then)
{
	// Publish takes whether the step failed, hence the negation. Step captures Marks and not the
	// action, so a stopped action does not get in the way of a task that is still running.
	const auto Step = [Work = std::move(Work), StepMarks = Marks] { StepMarks->Publish(!Work()); };
	if (UQVLPluginSettings::Get()->bMultiThreadSaving && FPlatformProcess::SupportsMultithreading())
	{
		// The task holds an operation of its own: shutdown waits for it, and the subsystem outlives it.
		auto Operation = std::make_shared<UQVLObject::FOperationScope>(Save);
		AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask, [Step, Operation] { Step(); });
	}
	else
		Step();
	// Queued for work done inline too, so both ways continue through PollStep on a later tick.
	ScheduleNextStep(Then);
}

void UQVLAsyncSaveGame::ScheduleNextStep(ENextStepType Step)
{
	if (!QVL.Get())
		return;
	PendingStep = Step;
	Next(&UQVLAsyncSaveGame::PollStep);
}

void UQVLAsyncSaveGame::PollStep()
{
	if (!QVL.Get() || bEnded)
		return;
	// Acquire order, so what a worker wrote before publishing is visible to the steps that follow.
	if (!Marks->bStepDone.load(std::memory_order_acquire))
	{
		Next(&UQVLAsyncSaveGame::PollStep);
		return;
	}
	Next(PendingStep == FinishSave ? &UQVLAsyncSaveGame::FinishSaving : &UQVLAsyncSaveGame::StartSaveLevel);
}

void UQVLAsyncSaveGame::StartSaveLevel()
{
	// Still true from the player step. Left so, PollStep would take the level step for done on its
	// first look and finish while a worker may still be writing.
	Marks->bStepDone.store(false, std::memory_order_relaxed);
	UQVLObject* Save = ContinueStep();
	if (!Save)
		return;
	DispatchStep(
	    *Save,
	    [Owner = TWeakObjectPtr<UQVLObject>(Save), Actors = Snapshot, SaveNames = Names, bMemory = bMemoryOnly,
	     bLevel = (Data & QVL_DataLevel) != 0]
	    {
		    UQVLObject* Subsystem = Owner.Get();
		    return !bLevel || (Subsystem && Subsystem->SaveLevelActors(bMemory, SaveNames, Actors->Actors));
	    },
	    FinishSave);
}

void UQVLAsyncSaveGame::FinishSaving()
{
	UQVLObject* Save = QVL.Get();
	if (!Save || bEnded)
		return;
	bIsActive = false;
	// Leaving the registry a tick before the event lets a handler of OnCompleted or OnFailed start
	// the next action.
	Save->RemoveActiveAction(this);
	Snapshot.reset();
	Next(&UQVLAsyncSaveGame::RaiseEvent);
}

void UQVLAsyncSaveGame::RaiseEvent()
{
	if (bEnded)
		return;
	bEnded = true;
	if (Marks->bFailed.load(std::memory_order_acquire))
		OnFailed.Broadcast();
	else
		OnCompleted.Broadcast();
	SetReadyToDestroy();
}

void UQVLAsyncSaveGame::Stop()
{
	// No event is raised, and a task already on a worker runs to its end. The registry entry is
	// not removed here; StopActiveActions empties the whole list after its loop.
	bEnded = true;
	bIsActive = false;
	Snapshot.reset();
	SetReadyToDestroy();
}
