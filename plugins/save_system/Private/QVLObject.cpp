#include "QVLObject.h"
#include "QVLActorRecorder.h"
#include "QVLActorRestorer.h"
#include "QVLSaveNameRules.h"

#include "Async/TaskGraph.h"
#include "Core/ConfigCacheIni.h"
#include "Core/Log.h"
#include "Core/Paths.h"
#include "Engine/GameInstance.h"
#include "Engine/LevelStreamingDelegates.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "Misc/ScopeLock.h"
#include "QVLSaveGames.h"
#include "UObject/GarbageCollection.h"

DEFINE_LOG_CATEGORY_STATIC(LogQuorvel, Log, All);

IMPLEMENT_CLASS(UQVLObject, Quorvel)

void UQVLObject::RegisterReflection(TClassBuilder<UQVLObject>& B)
{
	B.Config("QvlUser");
	B.Property("CurrentSaveGameName", &ThisClass::CurrentSaveGameName, CPF_Config);
	B.Property("CurrentSaveUserName", &ThisClass::CurrentSaveUserName, CPF_Config);
	B.Property("OnPlayerLoaded", &ThisClass::OnPlayerLoaded);
	B.Property("OnLevelLoaded", &ThisClass::OnLevelLoaded);
	B.Property("OnPartitionLoaded", &ThisClass::OnPartitionLoaded);
}

UQVLObject::UQVLObject()
    : Recorder(std::make_unique<FQVLActorRecorder>(*this)), Restorer(std::make_unique<FQVLActorRestorer>(*this))
{
}

UQVLObject::~UQVLObject()
{
	CachedSaveSlots.Empty();
	CachedCustomSaves.Empty();
}

FString UQVLObject::GetUserConfigSection()
{
	return FConfigCacheIni::MakeClassSectionName("Quorvel", "QVLObject");
}

FString UQVLObject::GetUserConfigFile()
{
	return FConfigCacheIni::GetConfigFilename("QvlUser");
}

void UQVLObject::Initialize(FSubsystemCollectionBase& Collection)
{
	// The config members were filled from "QvlUser" when the object was made. That file is the user's to edit:
	// a stored name that could leave the save folder is dropped.
	bool bChanged = false;
	if (!CurrentSaveGameName.IsEmpty() && !IsValidSlotName(CurrentSaveGameName))
	{
		UE_LOG(LogQuorvel, Warning, "Ignoring the stored slot name \"%s\"", *CurrentSaveGameName);
		CurrentSaveGameName.Empty();
		bChanged = true;
	}
	if (!CurrentSaveUserName.IsEmpty() && !IsValidNamePart(CurrentSaveUserName))
	{
		UE_LOG(LogQuorvel, Warning, "Ignoring the stored user name \"%s\"", *CurrentSaveUserName);
		CurrentSaveUserName.Empty();
		bChanged = true;
	}
	if (bChanged)
		SaveConfig();

	FWorldDelegates::OnPreWorldInitialization.AddUObject(this, &UQVLObject::OnWorldInitialized);
	FWorldDelegates::OnWorldCleanup.AddUObject(this, &UQVLObject::OnWorldCleanup);
	FWorldDelegates::OnWorldBeginTearDown.AddUObject(this, &UQVLObject::OnWorldBeginTearDown);
}

void UQVLObject::Deinitialize()
{
	// Background saves and restores use the locks and the records: wait until the last one has left. They may
	// themselves wait on game-thread tasks (the pre-save events, the player's records), so the queue keeps moving.
	{
		std::lock_guard Lock(OperationMutex);
		bShuttingDown = true;
	}
	// Pending chains stop where they are: no further step, no event. Their timers would no longer run, so waiting
	// for their ends would never return; only work already on a worker is waited for.
	StopActiveActions();
	FTaskGraph::PumpGameThreadUntil([this] { return !IsOperationRunning(); });
	FLevelStreamingDelegates::OnLevelStreamingStateChanged.RemoveAll(this);
	FLevelStreamingDelegates::OnLevelBeginMakingInvisible.RemoveAll(this);
	FWorldDelegates::OnPreWorldInitialization.RemoveAll(this);
	FWorldDelegates::OnWorldCleanup.RemoveAll(this);
	FWorldDelegates::OnWorldBeginTearDown.RemoveAll(this);
	UnbindWorlds();
}

UWorld* UQVLObject::GetWorld() const
{
	UGameInstance* GameInstance = GetGameInstance();
	return GameInstance ? GameInstance->GetWorld() : nullptr;
}

void UQVLObject::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	for (TPair<FString, UQVLInfoSaveGame*>& Pair : CachedSaveSlots)
		Collector.AddReferencedObject(Pair.Value);
	for (TPair<FString, UQVLCustomSaveGame*>& Pair : CachedCustomSaves)
		Collector.AddReferencedObject(Pair.Value);
}

void UQVLObject::ResetSaveState()
{
	// A running save or load reads and changes these lists.
	if (IsOperationRunning() || HasActiveFileAction())
		return;
	CachedSaveSlots.Empty();
	SavedActors.Empty();
	SavedScripts.Empty();
	PlayerStackData = FPlayerStackArchive();
	{
		FScopeLock Memory(&MemoryLock);
		MultiLevelStreamData = FMultiLevelStreamingData();
		LevelArchiveList.Empty();
		WorldPartitionActors.Empty();
	}
	StateFlags = 0;
	PartitionInitElapsed = 0.0f;
	CachedCustomSaves.Empty();
}

UQVLObject::FOperationScope::FOperationScope(UQVLObject& InOwner) : Owner(InOwner)
{
	std::lock_guard Lock(Owner.OperationMutex);
	bValid = !Owner.bShuttingDown;
	++Owner.RunningOperations;
}

UQVLObject::FOperationScope::~FOperationScope()
{
	std::lock_guard Lock(Owner.OperationMutex);
	--Owner.RunningOperations;
}

bool UQVLObject::IsOperationRunning() const
{
	std::lock_guard Lock(OperationMutex);
	return RunningOperations > 0;
}

bool UQVLObject::IsShuttingDown() const
{
	std::lock_guard Lock(OperationMutex);
	return bShuttingDown;
}

// The held level data

bool UQVLObject::IsPartitionStreamWorld() const
{
	const UWorld* World = GetWorld();
	return IsValid(World) && World->GetWorldPartition() &&
	       UQVLPluginSettings::Get()->WorldPartitionSaving != EWorldPartitionMethod::Disabled &&
	       IsStreamMultiLevelSave();
}

bool UQVLObject::RefreshesHeldLevelData() const
{
	return (StateFlags & QVL_LevelDataInMemory) && !IsPartitionStreamWorld();
}

void UQVLObject::ClearMultiLevelSave()
{
	FScopeLock Memory(&MemoryLock);
	SavedActors.Empty();
	SavedScripts.Empty();
	LevelArchiveList.Empty();
	MultiLevelStreamData.Empty();
	PlayerStackData = FPlayerStackArchive();
	StateFlags &= ~QVL_LevelDataInMemory;
}

// Names

// The rules themselves are pure (QVLSaveNameRules); these give them the settings and the current slot and user.

bool UQVLObject::IsValidNamePart(const FString& Part)
{
	return QVLSaveNameRules::IsValidNamePart(Part);
}

bool UQVLObject::IsValidSlotName(const FString& Slot) const
{
	return QVLSaveNameRules::IsValidSlotName(Slot, UQVLPluginSettings::Get()->FileSaveMethod);
}

FString UQVLObject::GetCurrentSaveGameName() const
{
	return CurrentSaveGameName.IsEmpty() ? UQVLPluginSettings::Get()->DefaultSaveGameName : CurrentSaveGameName;
}

FString UQVLObject::GetUserPrefix() const
{
	return GetUserPrefixFor(CurrentSaveUserName);
}

FString UQVLObject::GetUserPrefixFor(const FString& UserName)
{
	return QVLSaveNameRules::UserPrefix(UserName, UQVLPluginSettings::Get()->FileSaveMethod);
}

FString UQVLObject::MakeSlotFileName(const FString& Slot, const FString& Kind) const
{
	return MakeSlotFileNameFor(Slot.IsEmpty() ? GetCurrentSaveGameName() : Slot, CurrentSaveUserName, Kind);
}

FString UQVLObject::MakeSlotFileNameFor(const FString& Slot, const FString& UserName, const FString& Kind) const
{
	return QVLSaveNameRules::SlotFileName(Slot, UserName, Kind, UQVLPluginSettings::Get()->FileSaveMethod);
}

bool UQVLObject::IsReservedFileName(const FString& FileName)
{
	return QVLSaveNameRules::IsReservedFileName(FileName);
}

FString UQVLObject::MakeCustomFileName(bool bUseSaveSlot, const FString& Slot, const FString& SaveGameName) const
{
	return QVLSaveNameRules::CustomFileName(bUseSaveSlot, Slot.IsEmpty() ? GetCurrentSaveGameName() : Slot,
	                                        CurrentSaveUserName, SaveGameName,
	                                        UQVLPluginSettings::Get()->FileSaveMethod);
}

FString UQVLObject::MakeCustomPlayerFileName(const FString& FileName) const
{
	return QVLSaveNameRules::CustomPlayerFileName(FileName, GetCurrentSaveGameName(), CurrentSaveUserName,
	                                              UQVLPluginSettings::Get()->FileSaveMethod);
}

FString UQVLObject::SanitizeSaveName(const FString& Name)
{
	return QVLSaveNameRules::Sanitize(Name);
}

bool UQVLObject::SetCurrentSaveGameName(const FString& SaveGameName)
{
	// The rule first: a name that is not one path component is refused, not rewritten into another name.
	if (!SaveGameName.IsEmpty() && !IsValidNamePart(SaveGameName))
	{
		UE_LOG(LogQuorvel, Warning, "Refusing the slot name \"%.64s\" (%d bytes): not a usable file name",
		       *SaveGameName, SaveGameName.Len());
		return false;
	}
	const FString Sanitized = SanitizeSaveName(SaveGameName);
	if (!SaveGameName.IsEmpty() && !IsValidSlotName(Sanitized))
		return false;
	// Compared after sanitising: setting the same slot again keeps the level data held in memory.
	if (Sanitized.Equals(CurrentSaveGameName, ESearchCase::IgnoreCase))
		return true;
	StateFlags &= ~QVL_LevelDataInMemory;
	CurrentSaveGameName = Sanitized;
	SaveConfig();
	return true;
}

bool UQVLObject::SetCurrentSaveUserName(const FString& UserName)
{
	if (UQVLPluginSettings::Get()->FileSaveMethod == FM_Console)
		return false;
	if (!IsValidNamePart(UserName))
	{
		UE_LOG(LogQuorvel, Warning, "Refusing the user name \"%.64s\" (%d bytes): not a usable folder name", *UserName,
		       UserName.Len());
		return false;
	}
	if (UserName.Equals(CurrentSaveUserName, ESearchCase::IgnoreCase))
		return true;
	// A running save or load has formed its names and reads the records that a reset would drop.
	if (IsOperationRunning() || HasActiveFileAction())
		return false;
	ResetSaveState();
	CurrentSaveUserName = UserName;
	SaveConfig();
	return true;
}
