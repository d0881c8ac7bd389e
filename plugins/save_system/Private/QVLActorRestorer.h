// The actor restorer: the slot's level and player files read into the held records, and those records applied to
// the world's actors (found by save name, or spawned again) all at once, a batch per frame or on a background task
// that hands every actor change to the game thread; the first player restored from the held player data. It owns
// the save and restore locks and the targets of the restore under way. The subsystem owns it and forwards its
// functions; the held records, the memory lists and the prepared actor lists stay the facade's, read through its
// public members under the locks its callers hold (MemoryLock around the memory lists).
#pragma once

#include "HAL/CriticalSection.h"
#include "QVLObject.h"

#include <memory>

class FQVLActorRestorer
{
public:
	explicit FQVLActorRestorer(UQVLObject& InOwner);
	FQVLActorRestorer(const FQVLActorRestorer&) = delete;
	FQVLActorRestorer& operator=(const FQVLActorRestorer&) = delete;

	// Level saves take turns on it.
	FCriticalSection& GetSaveLock() { return SaveLock; }
	// Every record's restore holds it.
	FCriticalSection& GetRestoreLock() { return RestoreLock; }
	UQVLObject::FRestoreTargets GetTargets() const { return Targets; }
	void SetTargets(const UQVLObject::FRestoreTargets& InTargets) { Targets = InTargets; }

	// Actor records.
	void DispatchActorRestore(UQVLRestoreAction* Action);
	void RestoreSavedActors(const TWeakObjectPtr<UQVLRestoreAction>& Action);
	void RestoreSavedActor(const FActorSaveData& Record);
	EUpdateActorResult UpdateActorFromSaveData(const FActorSaveData& Record);
	void SpawnActorFromSaveData(const FActorSaveData& Record);
	UClass* ResolveSavedClass(const FString& Path);
	void SpawnOrReuseActor(UClass* Class, const FActorSaveData& Record, const FActorSpawnParameters& Params,
	                       const FQVLFileVersions& Versions);
	void ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record, const FQVLFileVersions& Versions);
	void LoadActorData(AActor* Actor, const FGameObjectSaveData& Data, const FQVLFileVersions& Versions);
	void LoadActorComponents(AActor* Actor, const TArray<FComponentSaveData>& Records,
	                         const FQVLFileVersions& Versions);
	static bool IsValidRecordName(const FString& Name);

	// Level and player files.
	bool LoadLevelFile(const UQVLObject::FSaveNames& Names);
	bool LoadPlayerFile(const UQVLObject::FSaveNames& Names);
	void RestorePlayer(APlayerController* Controller);
	bool ReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions);
	// The end of ReadLevelBody for one level's body Archive, already read from Reader.
	bool ApplyReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions, FLevelArchive&& Archive);
	bool ReadPlayerBody(FArchive& Reader, const FQVLFileVersions& Versions);
	bool ApplyLevelArchive(const FLevelArchive& Archive);
	bool ApplyLevelArchive(FLevelArchive&& Archive);

private:
	struct FThreadedRestore;
	void RunThreadedRestore(const std::shared_ptr<FThreadedRestore>& Restore);
	EUpdateActorResult UpdateActorFromSaveData(const FActorSaveData& Record, FThreadedRestore* Restore);
	void SpawnActorFromSaveData(const FActorSaveData& Record, FThreadedRestore* Restore);
	void ApplyRecordOnGameThread(const TWeakObjectPtr<AActor>& Actor, const FActorSaveData& Record,
	                             const FQVLFileVersions& Versions);

	UQVLObject& Owner;
	FCriticalSection SaveLock;
	FCriticalSection RestoreLock;
	// Game-thread restores of an action match against its names and collect into its list (FQVLRestoreScope).
	UQVLObject::FRestoreTargets Targets;
};
