// The save system's asynchronous Blueprint actions: save, load, file check and wait, and the stream restore the
// subsystem starts by itself for a streamed level. Each works as a chain of steps, one per frame, scheduled on the
// game instance's timer manager and bound weakly to its action; the heavy steps may run on pool workers.
#pragma once

#include "Engine/TimerHandle.h"
#include "QVLObject.h"
#include "QVLRestoreAction.h"
#include "UObject/DelegateMacros.h"

#include <atomic>
#include <memory>

class ULevel;

enum ENextStepType : uint8
{
	SaveLevel = 0,
	FinishSave = 1,
};
DECLARE_ENUM(ENextStepType, Quorvel, {"SaveLevel", SaveLevel}, {"FinishSave", FinishSave})

// Bit numbers of a save's Data.
enum ESaveTypeFlags : uint8
{
	SF_Player = 0,
	SF_Level = 1,
};
DECLARE_ENUM(ESaveTypeFlags, Quorvel, {"SF_Player", SF_Player}, {"SF_Level", SF_Level})

// Bit numbers of a load's Data.
enum ELoadTypeFlags : uint8
{
	LF_Player = 0,
	LF_Level = 1,
};
DECLARE_ENUM(ELoadTypeFlags, Quorvel, {"LF_Player", LF_Player}, {"LF_Level", LF_Level})

enum ESaveFileCheckType : uint8
{
	CheckForGame = 0,
	CheckForCustom = 1,
	CheckForCustomSlot = 2,
	CheckForSlotOnly = 3,
};
DECLARE_ENUM(ESaveFileCheckType, Quorvel, {"CheckForGame", CheckForGame}, {"CheckForCustom", CheckForCustom},
             {"CheckForCustomSlot", CheckForCustomSlot}, {"CheckForSlotOnly", CheckForSlotOnly})

DECLARE_DYNAMIC_MULTICAST_DELEGATE(FAsyncSaveOutputPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FAsyncSaveFailedPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FAsyncLoadOutputPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FAsyncLoadFailedPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FCheckCompletedPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FCheckFailedPin);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FAsyncWaitOutputPin);

// The marks a background step publishes to the game thread. Held by the step's task as well as by the action, so a
// late store never lands in a freed action; "failed" is stored before "done", "done" is read with acquire.
struct FQVLStepMarks
{
	std::atomic<bool> bStepDone{false};
	std::atomic<bool> bFailed{false};

	// The end of a step, from the thread that ran it: "failed" first, then "done".
	void Publish(bool bStepFailed)
	{
		if (bStepFailed)
			bFailed.store(true, std::memory_order_release);
		if (void (*Hook)() = BetweenMarksHook.load(std::memory_order_acquire))
			Hook();
		bStepDone.store(true, std::memory_order_release);
	}
	// Tests stretch the gap between the two stores to show that no poll sees "done" without "failed".
	static void SetPublishDelayForTest(void (*Hook)()) { BetweenMarksHook.store(Hook, std::memory_order_release); }

private:
	static inline std::atomic<void (*)()> BetweenMarksHook{nullptr};
};

// The mode a Data value gives: the player bit alone is a player action, both bits all, anything else the level.
ESaveGameMode GetSaveGameModeFor(int32 Data);

class UQVLAsyncSaveGame : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UQVLAsyncSaveGame, UBlueprintAsyncActionBase)
	static void RegisterReflection(TClassBuilder<UQVLAsyncSaveGame>& B);

	// Null when there is no subsystem, the game is paused or a conflicting action runs.
	static UQVLAsyncSaveGame* AsyncSaveActors(UObject* WorldContextObject, int32 Data);
	// The automatic level save of partitioned worlds; its caller has waited until nothing runs.
	static void AutoSaveLevelActors(UQVLObject* QVLObject);

	void Activate() override;

	FAsyncSaveOutputPin OnCompleted;
	FAsyncSaveFailedPin OnFailed;
	TWeakObjectPtr<UQVLObject> QVL;

	ESaveGameMode Mode = MODE_All;
	int32 Data = 0;
	bool bIsActive = false;
	bool bAutoSave = false;
	bool bMemoryOnly = false;
	std::shared_ptr<FQVLStepMarks> Marks = std::make_shared<FQVLStepMarks>();

	// Steps, in chain order.
	void SaveSlotInfoStep();
	void StartSavePlayer();
	void ScheduleNextStep(ENextStepType Step);
	void StartSaveLevel();
	void FinishSaving();

	// Ends the chain without an event: the game instance is shutting down.
	void Stop();
	bool IsEnded() const { return bEnded; }
	UWorld* GetPreparedWorld() const { return PreparedWorld.Get(); }

private:
	bool IsWorldLost() const;
	void FailForLostWorld();
	// The subsystem when the chain goes on, else null; a lost world fails the save here.
	UQVLObject* ContinueStep();
	void PollStep();
	void RaiseEvent();
	template <typename F>
	void Next(F Method);
	// Runs Work (true on success) inline, or on a pool worker with bMultiThreadSaving; its end is published in the
	// marks, and the poll then moves on to Then.
	template <typename F>
	void DispatchStep(UQVLObject& Save, F Work, ENextStepType Then);

	ENextStepType PendingStep = SaveLevel;
	bool bEnded = false;
	TWeakObjectPtr<UWorld> PreparedWorld;
	UQVLObject::FSaveNames Names;
	std::shared_ptr<const FQVLActorSnapshot> Snapshot;
};

class UQVLAsyncLoadGame : public UQVLRestoreAction
{
	DECLARE_CLASS(UQVLAsyncLoadGame, UQVLRestoreAction)
	static void RegisterReflection(TClassBuilder<UQVLAsyncLoadGame>& B);

	static UQVLAsyncLoadGame* AsyncLoadActors(UObject* WorldContextObject, int32 Data, bool bFullReload);
	static void AutoLoadLevelActors(UQVLObject* QVLObject);

	void Activate() override;

	FAsyncLoadOutputPin OnCompleted;
	FAsyncLoadFailedPin OnFailed;

	ESaveGameMode Mode = MODE_All;
	int32 Data = 0;
	bool bLoadFailed = false;
	bool bFullReload = false;
	bool bAutoLoad = false;
	FTimerHandle TimeoutHandle;

	// Steps, in chain order.
	void WaitForWorldReady();
	void StartLoadPlayer();
	void RestorePlayerStep();
	void StartLoadLevel();
	void RestoreGameModeAndState();
	void RestoreLevelScripts();
	void PrepareActorRestore();
	void FinishLoading() override;
	void OnLoadTimeout();

	// Ends the chain without an event (shutdown), or with one OnFailed (a streamed cell left during the start-up
	// load). A background restore stops at its next record.
	void Stop();
	void Cancel();
	bool IsEnded() const { return bEnded; }
	bool IsRestoreTargetValid() const override;
	UWorld* GetPreparedWorld() const { return PreparedWorld.Get(); }

private:
	bool IsWorldLost() const;
	// The subsystem when the chain goes on, else null; a lost world finishes the load here.
	UQVLObject* ContinueStep();
	void IdleStep();
	void ActorStep();
	void RaiseEvent();
	void ClearTimeout();
	void End();
	template <typename F>
	void Next(F Method);

	bool bEnded = false;
	bool bFinished = false;
	bool bPrepared = false;
	TWeakObjectPtr<UWorld> PreparedWorld;
	UQVLObject::FSaveNames Names;
	std::shared_ptr<const FQVLActorSnapshot> Snapshot;
};

class UQVLAsyncCheck : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UQVLAsyncCheck, UBlueprintAsyncActionBase)
	static void RegisterReflection(TClassBuilder<UQVLAsyncCheck>& B);

	// Null without a subsystem, while anything runs or while the game is paused.
	static UQVLAsyncCheck* CheckSaveFiles(UObject* WorldContextObject, ESaveFileCheckType CheckType,
	                                      const FString& CustomSaveName, bool bCompareGameVersion);

	void Activate() override;

	FCheckCompletedPin OnCompleted;
	FCheckFailedPin OnFailed;
	TWeakObjectPtr<UQVLObject> QVL;

	ESaveFileCheckType CheckType = CheckForGame;
	FString CustomSaveName;
	bool bCheckPassed = false;
	bool bCompareGameVersion = false;

	void StartCheck();
	void CheckCustomFileStep();
	void CheckCustomSlotFileStep();
	void CheckPlayerFileStep();
	void CheckLevelFileStep();
	void FinishCheck();
	void Stop() { bEnded = true; }

private:
	template <typename F>
	void Next(F Method);

	bool bEnded = false;
	UQVLObject::FSaveNames Names;
	// Of the game check: whether a player or level file existed; the check needs at least one.
	bool bAnyGameFile = false;
};

class UQVLAsyncWait : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UQVLAsyncWait, UBlueprintAsyncActionBase)
	static void RegisterReflection(TClassBuilder<UQVLAsyncWait>& B);

	// Never refused; null only without a subsystem.
	static UQVLAsyncWait* AsyncWaitForOperation(UObject* WorldContextObject, EAsyncCheckType CheckType);

	void Activate() override;

	FAsyncWaitOutputPin OnCompleted;
	TWeakObjectPtr<UQVLObject> QVL;

	EAsyncCheckType CheckType = CT_Both;
	bool bDone = false;
	int32 IdlePolls = 0;
	FTimerHandle TimeoutHandle;

	void Poll();
	void OnWaitTimeout() { bDone = true; }
	void FinishWait();
	void Stop() { bEnded = true; }

private:
	bool bEnded = false;
};

class UQVLAsyncStream : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UQVLAsyncStream, UBlueprintAsyncActionBase)
	static void RegisterReflection(TClassBuilder<UQVLAsyncStream>& B);

	// The restore of a level that became visible; false when one runs for it already.
	static bool InitStreamingLoadTask(UQVLObject* QVLObject, ULevel* InLevel);

	void Activate() override;

	TWeakObjectPtr<ULevel> StreamingLevel;
	TWeakObjectPtr<UQVLObject> QVL;
	TArray<TWeakObjectPtr<AActor>> StreamActors;
	TMap<FName, TWeakObjectPtr<AActor>> StreamActorsMap;
	FMultiLevelStreamingData PrunedData;

	ESaveGameMode Mode = MODE_All;
	bool bIsActive = false;
	int32 TotalCount = 0;
	int32 VisitedCount = 0;
	// The actors this restore applied records to: its event carries them.
	TArray<TSoftObjectPtr<AActor>> LoadedActors;

	void StreamStep();
	bool CollectStreamActors();
	void StreamRestoreAll();
	void StreamRestoreBatch();
	void FindAndRestoreStreamActor(AActor* Actor);
	void RestoreStreamedActor(AActor* Actor, const FActorSaveData& Record);
	void FinishStream();
	void EndStreamTask();
	void EndStreamTaskNextTick();
	void Stop();
	bool IsEnded() const { return bEnded; }

private:
	void RestoreStreamActorsThreaded();
	template <typename F>
	void Next(F Method);

	bool bEnded = false;
	TWeakObjectPtr<UWorld> PreparedWorld;
	std::shared_ptr<std::atomic<bool>> Cancelled = std::make_shared<std::atomic<bool>>(false);
};
