// The actor restorer's records side: finding each record's live actor and applying it, or spawning the actor again,
// all at once, a batch per frame or on a background task that hands every actor change to the game thread.
#include "Async/Async.h"
#include "Components/ChildActorComponent.h"
#include "Core/GameThread.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "HAL/PlatformProcess.h"
#include "Misc/ScopeLock.h"
#include "QVLActorRecorder.h"
#include "QVLActorRestorer.h"
#include "QVLActorSaveInterface.h"
#include "QVLCompSaveInterface.h"
#include "QVLRestoreAction.h"

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>

namespace
{
const FName SkipTransformTag("QVL_SkipTransform");
const FName HasLoadedTag("QVL_HasLoaded");

bool IsRestoredType(uint8 Type)
{
	return Type == AT_Runtime || Type == AT_Placed || Type == AT_Persistent || Type == AT_Destroyed;
}

bool IsSpawnedType(uint8 Type)
{
	return Type == AT_Runtime || Type == AT_Persistent;
}

template <typename TBytes>
std::string NameKey(const TBytes& Bytes)
{
	return std::string(Bytes.begin(), Bytes.end());
}
} // namespace

// What a background restore works on: copies taken on the game thread, so the task reads no world state.
struct FQVLActorRestorer::FThreadedRestore
{
	TWeakObjectPtr<UQVLObject> Owner;
	TWeakObjectPtr<UQVLRestoreAction> Action;
	TArray<FActorSaveData> Records;
	// Live actors by their exact save-name bytes; the first of equal names wins.
	std::unordered_map<std::string, TWeakObjectPtr<AActor>> Actors;
	FQVLFileVersions Versions;
	std::shared_ptr<std::atomic<bool>> Cancelled;
	// Teardown waits for the task.
	std::unique_ptr<UQVLObject::FOperationScope> Operation;
};

FQVLActorRestorer::FQVLActorRestorer(UQVLObject& InOwner) : Owner(InOwner)
{
	SaveLock.SetSpinCount(4000);
	RestoreLock.SetSpinCount(4000);
}

void FQVLActorRestorer::DispatchActorRestore(UQVLRestoreAction* Action)
{
	if (!Action)
		return;
	(Action->bOwnLoadedActors ? Action->LoadedActors : Owner.RealLoadedActors).Reserve(Owner.SavedActors.Num());
	const ELoadMethod Method = UQVLPluginSettings::Get()->LoadMethod;
	if (Method == LM_Thread && FPlatformProcess::SupportsMultithreading())
	{
		// One name table built here replaces a scan of the actor list per record, and keeps the task off live actors.
		auto Restore = std::make_shared<FThreadedRestore>();
		Restore->Owner = &Owner;
		Restore->Action = Action;
		Restore->Records = Owner.SavedActorsPruned;
		Restore->Versions = Owner.SavedLevelVersions;
		Restore->Cancelled = Action->Cancelled;
		for (const TWeakObjectPtr<AActor>& Weak :
		     Action->RestoreActors ? Action->RestoreActors->Actors : Owner.GetActorList())
			if (AActor* Actor = Weak.Get(); IsValid(Actor) && UQVLObject::ImplementsActorSave(Actor))
				Restore->Actors.emplace(NameKey(EncodeNameBytes(Owner.GetActorSaveName(Actor))), Weak);
		Restore->Operation = std::make_unique<UQVLObject::FOperationScope>(Owner);
		AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask, [this, Restore] { RunThreadedRestore(Restore); });
		return;
	}
	if (Method != LM_Deferred)
	{
		RestoreSavedActors(Action);
		return;
	}
	Action->QVL = &Owner;
	Action->DeferredActors = Owner.SavedActorsPruned;
	Action->DeferredIndex = 0;
	Action->DeferredRestoreStep();
}

void FQVLActorRestorer::RestoreSavedActors(const TWeakObjectPtr<UQVLRestoreAction>& Action)
{
	FQVLRestoreScope Scope(Owner, Action.Get());
	// By index: events of restored actors may change the list, so each record is restored from a copy. One copy is
	// assigned again for each record: its component list keeps its memory, and blocks of the one body the records
	// were read from change no share count.
	FActorSaveData Record;
	for (int32 I = 0; I < Owner.SavedActorsPruned.Num(); ++I)
	{
		Record = Owner.SavedActorsPruned[I];
		RestoreSavedActor(Record);
	}
	UQVLRestoreAction::FinishTaskThreadSafe(Action);
}

void FQVLActorRestorer::RunThreadedRestore(const std::shared_ptr<FThreadedRestore>& Restore)
{
	if (Restore->Operation->IsValid())
		for (const FActorSaveData& Record : Restore->Records)
		{
			if (Owner.IsShuttingDown() || (Restore->Cancelled && Restore->Cancelled->load(std::memory_order_acquire)))
				break;
			FScopeLock Lock(&RestoreLock);
			if (IsRestoredType(Record.Type) &&
			    UpdateActorFromSaveData(Record, Restore.get()) == RES_ShouldSpawnNewActor)
				SpawnActorFromSaveData(Record, Restore.get());
		}
	// The operation ends before the finish is posted, so the game thread sees the load over when the finish runs;
	// nothing below touches the subsystem. Posted after every change the loop posted, the finish reaches the game
	// thread after them.
	Restore->Operation.reset();
	UQVLRestoreAction::FinishTaskThreadSafe(Restore->Action);
}

void FQVLActorRestorer::RestoreSavedActor(const FActorSaveData& Record)
{
	FScopeLock Lock(&RestoreLock);
	if (IsRestoredType(Record.Type) && UpdateActorFromSaveData(Record) == RES_ShouldSpawnNewActor)
		SpawnActorFromSaveData(Record);
}

EUpdateActorResult FQVLActorRestorer::UpdateActorFromSaveData(const FActorSaveData& Record)
{
	return UpdateActorFromSaveData(Record, nullptr);
}

EUpdateActorResult FQVLActorRestorer::UpdateActorFromSaveData(const FActorSaveData& Record, FThreadedRestore* Restore)
{
	if (Restore)
	{
		const auto Found = Restore->Actors.find(NameKey(Record.Name));
		if (Found != Restore->Actors.end() && Found->second.Get())
		{
			// Applied on the game thread, which skips the actor if it has been restored meanwhile.
			AsyncTask(ENamedThreads::GameThread,
			          [this, WeakOwner = Restore->Owner, Action = Restore->Action, Weak = Found->second, Record,
			           Versions = Restore->Versions]
			          {
				          // The restorer lives as long as its subsystem.
				          UQVLObject* Save = WeakOwner.Get();
				          UQVLRestoreAction* Target = Action.Get();
				          if (!Save || (Target && !Target->IsRestoreTargetValid()))
					          return;
				          FQVLRestoreScope Scope(*Save, Target);
				          ApplyRecordOnGameThread(Weak, Record, Versions);
			          });
			return RES_Success;
		}
	}
	else if (const TWeakObjectPtr<AActor>* Weak =
	             (Targets.Names ? *Targets.Names : Owner.GetActorMap())
	                 .Find(NameFromNameBytes(Record.Name.GetData(), Record.Name.Num())))
		if (AActor* Actor = Weak->Get(); IsValid(Actor))
		{
			if (Actor->ActorHasTag(HasLoadedTag))
				return RES_Skip;
			ApplyActorSaveData(Actor, Record, Owner.SavedLevelVersions);
			return RES_Success;
		}
	// A placed actor that is gone is not recreated.
	return IsSpawnedType(Record.Type) ? RES_ShouldSpawnNewActor : RES_Skip;
}

void FQVLActorRestorer::ApplyRecordOnGameThread(const TWeakObjectPtr<AActor>& Weak, const FActorSaveData& Record,
                                                const FQVLFileVersions& Versions)
{
	AActor* Actor = Weak.Get();
	if (IsValid(Actor) && !Actor->ActorHasTag(HasLoadedTag))
		ApplyActorSaveData(Actor, Record, Versions);
}

void FQVLActorRestorer::SpawnActorFromSaveData(const FActorSaveData& Record)
{
	SpawnActorFromSaveData(Record, nullptr);
}

void FQVLActorRestorer::SpawnActorFromSaveData(const FActorSaveData& Record, FThreadedRestore* Restore)
{
	if (Record.Class.IsEmpty() || !IsSpawnedType(Record.Type))
		return;
	const FString Path = DecodeNameBytes(Record.Class);
	if (Path.IsEmpty())
		return;
	UClass* Class = static_cast<UClass*>(StaticFindObject(UClass::StaticClass(), nullptr, Path));
	if (!Class && IsInGameThread())
		Class = ResolveSavedClass(Path);
	else if (!Class)
	{
		// Classes load on the game thread; the task waits, but gives up when the subsystem is torn down.
		auto Result = std::make_shared<std::promise<UClass*>>();
		std::future<UClass*> Loaded = Result->get_future();
		AsyncTask(ENamedThreads::GameThread,
		          [WeakOwner = TWeakObjectPtr<UQVLObject>(&Owner), Path, Result]
		          {
			          UQVLObject* Save = WeakOwner.Get();
			          Result->set_value(Save ? Save->ResolveSavedClass(Path) : nullptr);
		          });
		while (Loaded.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
			if (Owner.IsShuttingDown())
				return;
		Class = Loaded.get();
	}
	if (!Class)
		return;
	// Record names become object names: one that could not be an actor's own name is dropped.
	const FString Name = DecodeNameBytes(Record.Name);
	if (!IsValidRecordName(Name) || !Class->ImplementsInterface(UQVLActorSaveInterface::StaticClass()))
		return;
	FActorSpawnParameters Params;
	Params.Name = FName(Name);
	Params.SpawnCollisionHandlingOverride = ESpawnActorCollisionHandlingMethod::AlwaysSpawn;
	Params.NameMode = ESpawnActorNameMode::Requested;
	if (!Restore)
	{
		SpawnOrReuseActor(Class, Record, Params, Owner.SavedLevelVersions);
		return;
	}
	AsyncTask(ENamedThreads::GameThread,
	          [this, WeakOwner = Restore->Owner, Action = Restore->Action, Class, Record, Params,
	           Versions = Restore->Versions]
	          {
		          UQVLObject* Save = WeakOwner.Get();
		          UQVLRestoreAction* Target = Action.Get();
		          if (!Save || (Target && !Target->IsRestoreTargetValid()))
			          return;
		          FQVLRestoreScope Scope(*Save, Target);
		          SpawnOrReuseActor(Class, Record, Params, Versions);
	          });
}

UClass* FQVLActorRestorer::ResolveSavedClass(const FString& Path)
{
	if (UClass* Class = dynamic_cast<UClass*>(StaticLoadObject(UClass::StaticClass(), nullptr, Path)))
		return Class;
	// Files written before a class moved name its old path.
	for (const auto& Entry : UQVLPluginSettings::Get()->RuntimeClasses)
		if (Entry.Key == Path && Entry.Value.IsValid())
			return StaticLoadClass(AActor::StaticClass(), nullptr, Entry.Value.ToString());
	return nullptr;
}

void FQVLActorRestorer::SpawnOrReuseActor(UClass* Class, const FActorSaveData& Record,
                                          const FActorSpawnParameters& Params, const FQVLFileVersions& Versions)
{
	UWorld* World = Owner.GetWorld();
	if (!World || !Class)
		return;
	if (UQVLPluginSettings::Get()->bAdvancedSpawnCheck && World->PersistentLevel)
		if (AActor* Existing = dynamic_cast<AActor*>(
		        StaticFindObjectFast(nullptr, World->PersistentLevel, FName(DecodeNameBytes(Record.Name)))))
		{
			ApplyActorSaveData(Existing, Record, Versions);
			return;
		}
	// A damaged transform spawns at the origin; ApplyActorSaveData does not move by it either.
	const FTransform Where = Record.Transform.IsValid() ? Record.Transform : FTransform();
	if (AActor* Actor = World->SpawnActor(Class, Where, Params))
		ApplyActorSaveData(Actor, Record, Versions);
}

void FQVLActorRestorer::ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record,
                                           const FQVLFileVersions& Versions)
{
	if (!IsValid(Actor))
		return;
	if (UQVLPluginSettings::Get()->bAutoDestroyActors && Record.Type == AT_Destroyed)
	{
		Actor->Destroy();
		return;
	}
	// The restore reads and writes all of the actor and its components, first in the transform update below, which
	// walks them one after another: their lines are asked for together.
	FQVLActorRecorder::PrefetchObject(Actor);
	for (const UActorComponent* Component : Actor->GetOwnedComponentsArray())
		FQVLActorRecorder::PrefetchObject(Component);
	const USceneComponent* Root = Actor->GetRootComponent();
	if (Root && Root->Mobility == EComponentMobility::Movable && !Actor->ActorHasTag(SkipTransformTag) &&
	    !Actor->GetAttachParentActor() && Record.Transform.IsValid() && !Record.Transform.GetTranslation().IsZero())
		Actor->SetActorTransform(Record.Transform, false, nullptr, ETeleportType::TeleportPhysics);
	LoadActorData(Actor, Record.SaveData, Versions);
	(Targets.Sink ? *Targets.Sink : Owner.RealLoadedActors).Add(TSoftObjectPtr<AActor>(Actor));
}

void FQVLActorRestorer::LoadActorData(AActor* Actor, const FGameObjectSaveData& Data, const FQVLFileVersions& Versions)
{
	if (!Actor)
		return;
	const bool bInterface = UQVLObject::ImplementsActorSave(Actor);
	if (bInterface)
		IQVLActorSaveInterface::Execute_ActorPreLoad(Actor);
	const EActorType Type = UQVLObject::GetActorType(Actor);
	// Freshly spawned classes may not have their structures' members marked yet.
	if (Type == AT_Runtime || Type == AT_Persistent)
		Owner.PrepareStructSaveFlags(Actor);
	Actor->Tags.AddUnique(HasLoadedTag);
	Owner.DeserializeObjectFromBytes(Actor, Data.Data, Versions);
	if (Type != AT_LevelScript)
		LoadActorComponents(Actor, Data.Components, Versions);
	if (bInterface)
		IQVLActorSaveInterface::Execute_ActorLoaded(Actor);
}

void FQVLActorRestorer::LoadActorComponents(AActor* Actor, const TArray<FComponentSaveData>& Records,
                                            const FQVLFileVersions& Versions)
{
	FQVLComponentList Components;
	FQVLActorRecorder::GetComponentsToSave(Actor, Components.Get());
	for (UActorComponent* Component : Components.Get())
	{
		if (!Component || !Component->IsRegistered())
			continue;
		// Encoded once per component, not once per record it is compared with, on the stack when it can be.
		uint8 Stack[256];
		const int32 StackNum = EncodeNameBytesInto(Component->GetFName(), Stack, int32(sizeof(Stack)));
		const FQVLBytes Name = StackNum >= 0 ? FQVLBytes() : FQVLBytes(EncodeNameBytes(Component->GetName()));
		const uint8* NameData = StackNum >= 0 ? Stack : Name.GetData();
		const int32 NameNum = StackNum >= 0 ? StackNum : Name.Num();
		for (const FComponentSaveData& Record : Records)
		{
			if (Record.Name.Num() != NameNum ||
			    (NameNum > 0 && std::memcmp(Record.Name.GetData(), NameData, size_t(NameNum)) != 0))
				continue;
			USceneComponent* Scene = Cast<USceneComponent>(Component);
			// A damaged transform is left out; the rest of the record still applies.
			if (Scene && Scene->Mobility == EComponentMobility::Movable && Record.Transform.IsValid())
				Scene->SetRelativeTransform(Record.Transform, false, nullptr, ETeleportType::TeleportPhysics);
			if (UChildActorComponent* ChildComponent = Cast<UChildActorComponent>(Component))
			{
				// A child actor with the interface has a record of its own.
				AActor* Child = ChildComponent->GetChildActor();
				if (Child && !UQVLObject::ImplementsActorSave(Child))
					Owner.DeserializeObjectFromBytes(Child, Record.Data, Versions);
				continue;
			}
			Owner.DeserializeObjectFromBytes(Component, Record.Data, Versions);
			if (Component->IsRegistered() && FQVLActorRecorder::ImplementsCompSave(Component))
				IQVLCompSaveInterface::Execute_ComponentLoaded(Component);
		}
	}
}

bool FQVLActorRestorer::IsValidRecordName(const FString& Name)
{
	// Object names are at most 1023 characters; separators would make the name a path.
	if (Name.IsEmpty() || Name.Len() > 1023 || FName(Name).IsNone())
		return false;
	for (const char C : Name)
		if (C == '.' || C == ':' || C == '/' || C == '\\' || uint8(C) < 0x20 || C == 0x7F)
			return false;
	return true;
}
