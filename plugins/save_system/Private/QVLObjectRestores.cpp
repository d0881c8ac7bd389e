// The subsystem's restore functions and locks: the actor restorer does the work (QVLRestoreActors, QVLRestoreLevels).
#include "QVLActorRestorer.h"
#include "QVLObject.h"

FCriticalSection& UQVLObject::GetSaveLock()
{
	return Restorer->GetSaveLock();
}

FCriticalSection& UQVLObject::GetRestoreLock()
{
	return Restorer->GetRestoreLock();
}

UQVLObject::FRestoreTargets UQVLObject::GetRestoreTargets() const
{
	return Restorer->GetTargets();
}

// The targets are bare pointers into a restore action, so FQVLRestoreScope sets them and puts the
// former ones back. A null Names falls back to the actor map and a null Sink to RealLoadedActors.
void UQVLObject::SetRestoreTargets(const FRestoreTargets& Targets)
{
	Restorer->SetTargets(Targets);
}

// LM_Thread on a platform without multithreading falls through to the restore that runs all at
// once, not to the batched one. A null action restores nothing.
void UQVLObject::DispatchActorRestore(UQVLRestoreAction* Action)
{
	Restorer->DispatchActorRestore(Action);
}

void UQVLObject::RestoreSavedActors(const TWeakObjectPtr<UQVLRestoreAction>& Action)
{
	Restorer->RestoreSavedActors(Action);
}

void UQVLObject::RestoreSavedActor(const FActorSaveData& Record)
{
	Restorer->RestoreSavedActor(Record);
}

// RES_ShouldSpawnNewActor comes back just for runtime and persistent records without a live actor.
// A missing placed or destroyed one gives RES_Skip, and so does an actor already tagged as loaded,
// which keeps it from being restored twice.
EUpdateActorResult UQVLObject::UpdateActorFromSaveData(const FActorSaveData& Record)
{
	return Restorer->UpdateActorFromSaveData(Record);
}

void UQVLObject::SpawnActorFromSaveData(const FActorSaveData& Record)
{
	Restorer->SpawnActorFromSaveData(Record);
}

UClass* UQVLObject::ResolveSavedClass(const FString& Path)
{
	return Restorer->ResolveSavedClass(Path);
}

void UQVLObject::SpawnOrReuseActor(UClass* Class, const FActorSaveData& Record, const FActorSpawnParameters& Params)
{
	Restorer->SpawnOrReuseActor(Class, Record, Params, SavedLevelVersions);
}

// Reads under SavedLevelVersions as it stands at the call; work that runs later uses the overload
// below with versions copied beforehand.
void UQVLObject::ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record)
{
	Restorer->ApplyActorSaveData(Actor, Record, SavedLevelVersions);
}

void UQVLObject::ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record, const FQVLFileVersions& Versions)
{
	Restorer->ApplyActorSaveData(Actor, Record, Versions);
}

void UQVLObject::LoadActorData(AActor* Actor, const FGameObjectSaveData& Data)
{
	Restorer->LoadActorData(Actor, Data, SavedLevelVersions);
}

void UQVLObject::LoadActorData(AActor* Actor, const FGameObjectSaveData& Data, const FQVLFileVersions& Versions)
{
	Restorer->LoadActorData(Actor, Data, Versions);
}

void UQVLObject::LoadActorComponents(AActor* Actor, const TArray<FComponentSaveData>& Records,
                                     const FQVLFileVersions& Versions)
{
	Restorer->LoadActorComponents(Actor, Records, Versions);
}

// Door_3 passes, while Map.Door_3 fails on the dot: the name is given to the spawned actor as its
// object name.
bool UQVLObject::IsValidRecordName(const FString& Name)
{
	return FQVLActorRestorer::IsValidRecordName(Name);
}

bool UQVLObject::LoadLevelFile()
{
	return LoadLevelFile(CaptureSaveNames());
}

bool UQVLObject::LoadLevelFile(const FSaveNames& Names)
{
	return Restorer->LoadLevelFile(Names);
}

bool UQVLObject::LoadPlayerFile()
{
	return LoadPlayerFile(CaptureSaveNames());
}

bool UQVLObject::LoadPlayerFile(const FSaveNames& Names)
{
	return Restorer->LoadPlayerFile(Names);
}

void UQVLObject::RestorePlayer(APlayerController* Controller)
{
	Restorer->RestorePlayer(Controller);
}

bool UQVLObject::ReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	return Restorer->ReadLevelBody(Reader, Versions);
}

bool UQVLObject::ReadPlayerBody(FArchive& Reader, const FQVLFileVersions& Versions)
{
	return Restorer->ReadPlayerBody(Reader, Versions);
}

bool UQVLObject::ApplyLevelArchive(const FLevelArchive& Archive)
{
	return Restorer->ApplyLevelArchive(Archive);
}

// The move is needed because a named rvalue reference is an lvalue; without it the const overload
// would be chosen.
bool UQVLObject::ApplyLevelArchive(FLevelArchive&& Archive)
{
	return Restorer->ApplyLevelArchive(std::move(Archive));
}
