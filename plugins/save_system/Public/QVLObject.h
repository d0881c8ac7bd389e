// UQVLObject: the save system's state, one per game instance: current slot and user, loaded versions, caches and
// records held between operations, and the functions every save and load goes through. The work is done by private
// collaborators it owns or makes per call: the save-name rules, the file store, the slot catalogue, the actor
// recorder and the actor restorer (which owns the save and restore locks).
#pragma once

#include "Core/BufferArchive.h"
#include "Core/EngineVersion.h"
#include "Engine/LevelStreamingState.h"
#include "Engine/TimerHandle.h"
#include "GameFramework/PlayerController.h"
#include "HAL/CriticalSection.h"
#include "QVLPluginSettings.h"
#include "QVLRestoreAction.h"
#include "QVLSaveRecords.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "UObject/DelegateMacros.h"
#include "UObject/SoftObjectPtr.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <memory>
#include <mutex>

class FCompressingMemoryWriter;
class FQVLActorRecorder;
class FQVLActorRestorer;
class FQVLFileStore;
class FQVLSlotCatalogue;
class UQVLInfoSaveGame;
class UQVLCustomSaveGame;
class UBlueprintAsyncActionBase;
class FTimerManager;
class ULevel;
class ULevelStreaming;
class UWorld;
struct FActorSpawnParameters;
struct FWorldInitializationValues;

enum EDataLoadType : uint8
{
	DATA_Level = 0,
	DATA_Player = 1,
	DATA_Object = 2,
};
DECLARE_ENUM(EDataLoadType, Quorvel, {"DATA_Level", DATA_Level}, {"DATA_Player", DATA_Player},
             {"DATA_Object", DATA_Object})

// What kind of actor a record is of; stored as a byte in level files.
enum EActorType : uint8
{
	AT_Runtime = 0,
	AT_Placed = 1,
	AT_LevelScript = 2,
	AT_PlayerActor = 3,
	AT_PlayerPawn = 4,
	AT_GameObject = 5,
	AT_Persistent = 6,
	AT_Destroyed = 7,
};
DECLARE_ENUM(EActorType, Quorvel, {"AT_Runtime", AT_Runtime}, {"AT_Placed", AT_Placed},
             {"AT_LevelScript", AT_LevelScript}, {"AT_PlayerActor", AT_PlayerActor}, {"AT_PlayerPawn", AT_PlayerPawn},
             {"AT_GameObject", AT_GameObject}, {"AT_Persistent", AT_Persistent}, {"AT_Destroyed", AT_Destroyed})

class AActor;
class UActorComponent;
class UScriptStruct;

enum EPrepareType : uint8
{
	PT_Default = 0,
	PT_RuntimeOnly = 1,
	PT_FullReload = 2,
};
DECLARE_ENUM(EPrepareType, Quorvel, {"PT_Default", PT_Default}, {"PT_RuntimeOnly", PT_RuntimeOnly},
             {"PT_FullReload", PT_FullReload})

enum EAsyncCheckType : uint8
{
	CT_Both = 0,
	CT_Save = 1,
	CT_Load = 2,
};
DECLARE_ENUM(EAsyncCheckType, Quorvel, {"CT_Both", CT_Both}, {"CT_Save", CT_Save}, {"CT_Load", CT_Load})

enum ESaveGameMode : uint8
{
	MODE_Player = 0,
	MODE_Level = 1,
	MODE_All = 2,
};
DECLARE_ENUM(ESaveGameMode, Quorvel, {"MODE_Player", MODE_Player}, {"MODE_Level", MODE_Level}, {"MODE_All", MODE_All})

// Bits of the Data argument of saves and loads.
enum EQVLDataFlags : int32
{
	QVL_DataPlayer = 1 << 0,
	QVL_DataLevel = 1 << 1,
};

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FQvlLoadPlayerComplete, const APlayerController*, LoadedPlayer);
// The actors a level load (or a streamed level's restore) brought back.
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FQvlLoadLevelComplete, const TArray<TSoftObjectPtr<AActor>>&, LoadedActors);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FQvlLoadPartitionComplete, const TArray<TSoftObjectPtr<AActor>>&,
                                            LoadedActors);

// The file trailer.
struct FSaveVersionInfo
{
	FString PluginVersion;
	FString GameVersion;
};

// The versions a file's header gave (or the migrated ones): what its bodies are read with.
struct FQVLFileVersions
{
	FPackageFileVersion Package = FPackageFileVersion::Current();
	FEngineVersion Engine;
};

// Bits of UQVLObject::StateFlags.
enum EQVLStateFlags : uint8
{
	QVL_LevelDataInMemory = 1 << 0,
	QVL_PartitionFirstLoadDone = 1 << 1,
	QVL_PartitionPollRunning = 1 << 2,
	QVL_PartitionAutoSaveScheduled = 1 << 3,
};

class UQVLObject : public UGameInstanceSubsystem
{
	DECLARE_CLASS(UQVLObject, UGameInstanceSubsystem)
	static void RegisterReflection(TClassBuilder<UQVLObject>& B);

	UQVLObject();
	~UQVLObject() override;

	void Initialize(FSubsystemCollectionBase& Collection) override;
	void Deinitialize() override;
	UWorld* GetWorld() const override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

	// Drops the caches and the in-memory save data of the current user (the records listed there, no others).
	void ResetSaveState();

	// Save names.
	// User prefix + slot (or the current slot) + separator + kind; empty when a part breaks the name rule, which
	// callers treat as a refused name (writes false, reads as a missing file).
	FString MakeSlotFileName(const FString& Slot, const FString& Kind) const;
	// The same for a given slot and user.
	FString MakeSlotFileNameFor(const FString& Slot, const FString& UserName, const FString& Kind) const;
	FString GetCurrentSaveGameName() const;
	// "Users/<user>/" in the desktop method when a user is set, else empty.
	FString GetUserPrefix() const;
	static FString GetUserPrefixFor(const FString& UserName);
	// The slot's own file kinds ("Level", "Player", "Slot", "Thumb", ignoring case) and backup names: refused as
	// names of custom files in slots and of custom player files.
	static bool IsReservedFileName(const FString& FileName);
	// Custom files: in a slot, or user prefix + name outside slots; empty for a refused name.
	FString MakeCustomFileName(bool bUseSaveSlot, const FString& Slot, const FString& SaveGameName) const;
	FString MakeCustomPlayerFileName(const FString& FileName) const;
	// Spaces and dots become "_", then characters no file system allows are removed.
	static FString SanitizeSaveName(const FString& Name);
	// A caller's name part used as one path component: not "." or "..", no "/", "\", ":" or control characters.
	static bool IsValidNamePart(const FString& Part);
	// A usable slot name: a valid part that is not empty, and in the desktop method neither "Users" (the user tree)
	// nor a name ending in "_bak0" (the backup trees).
	bool IsValidSlotName(const FString& Slot) const;
	// False (no change) for a refused name; otherwise the sanitised name becomes the current slot.
	bool SetCurrentSaveGameName(const FString& SaveGameName);
	// False (no change) for a refused name, in the console method (no user folders), or while a save or load runs.
	bool SetCurrentSaveUserName(const FString& UserName);

	// Files.
	void WriteFileHeader(FArchive& Ar) const;
	// Reads the header, or assumes the migrated one for headerless data (position back at 0); sets the reader's
	// versions and answers them.
	FQVLFileVersions ReadFileHeader(FArchive& Ar) const;
	FPackageFileVersion GetMigratedPackageVersion() const;
	FSaveVersionInfo MakeSaveVersionInfo() const;
	// Adds the trailer to a buffer holding header and body, compresses (desktop) and stores.
	bool SaveBufferToFile(FBufferArchive& Buffer, const FString& SaveName);
	// True when stored files are compressed (the desktop method): a body is then best written through a
	// compressing writer, which SaveBodyToFile finishes.
	bool CompressesSaveFiles() const;
	// As SaveBufferToFile, for a body written through Body into Bytes (its stream, when compressing, in Compressed).
	bool SaveBodyToFile(FCompressingMemoryWriter& Body, const TArray<uint8>& Bytes, const TArray<uint8>& Compressed,
	                    const FString& SaveName);
	// Optional backup of the stored file, then the store. A failed store leaves file and backup as they were.
	bool WriteSaveGameWithBackup(const TArray<uint8>& Bytes, const FString& SaveName);
	FString GetBackupFileName(const FString& SaveName) const;
	bool LoadSaveFile(EDataLoadType Type, const FString& SaveName, UObject* Object, bool bReadVersions);
	bool IsValidSaveFile(const FString& SaveName) const;
	// The file of a save name on disk (desktop store layout).
	static FString GetSaveFilePath(const FString& SaveName);

	// Object files (slot information, custom saves): every persistent property, defaults left out.
	bool SaveObjectToFile(const FString& SaveName, UObject* Object);
	UQVLInfoSaveGame* LoadSlotInfoObject(const FString& SaveName, const FString& ClassPath);
	UQVLCustomSaveGame* LoadCustomSaveObject(const FString& SaveName, const FString& ClassPath);

	// Object bytes of records: save-game properties only, defaults included, optional version marker.
	void SerializeObjectToBytes(UObject* Object, TArray<uint8>& Bytes) const;
	void SerializeObjectToBytes(UObject* Object, FQVLBytes& Bytes) const;
	// The same bytes with their count before them (a record's byte array), written in place into Body.
	void WriteObjectBytes(FArchive& Body, UObject* Object) const;
	// Reads with the versions given (those of the file the bytes came from).
	void DeserializeObjectFromBytes(UObject* Object, const TArray<uint8>& Bytes,
	                                const FQVLFileVersions& Versions) const;
	void DeserializeObjectFromBytes(UObject* Object, const TArray<uint8>& Bytes) const;
	void DeserializeObjectFromBytes(UObject* Object, const FQVLBytes& Bytes, const FQVLFileVersions& Versions) const;
	void DeserializeObjectFromBytes(UObject* Object, const FQVLBytes& Bytes) const;
	void DeserializeObjectFromBytes(UObject* Object, const uint8* Bytes, int32 Num,
	                                const FQVLFileVersions& Versions) const;
	bool UsesActorVersionMarker(const UObject* Object) const;
	// The first rule that applies: invalid → runtime, player pawn, player controller or state, level script, game
	// mode or state, tagged persistent, placed (net start-up), else runtime.
	static EActorType GetActorType(const AActor* Actor);
	static const uint8 ActorVersionMarker[8];

	// Actors and their records.
	// The level an actor belongs to: the map's short name, or map + instance number for dynamic streaming.
	FString GetLevelScriptName(const AActor* Actor) const;
	// Placed actors are prefixed with their level script name unless their name already contains it.
	FString GetActorSaveName(const AActor* Actor) const;
	// The world's long package name without the play-in-editor prefix.
	static FName GetLevelName(const UWorld* World);
	FName GetCurrentLevelName() const { return GetLevelName(GetWorld()); }
	static TArray<UActorComponent*> GetComponentsToSave(AActor* Actor);
	static bool ImplementsActorSave(const UObject* Object);
	// Rebuilds the actor list (and, for loads, the name map) from the world.
	void PrepareActors(int32 Data, EAsyncCheckType Mode, EPrepareType PrepareType);
	void RegisterActorForSave(AActor* Actor, bool bAddToMap);
	// The actors prepared by the last PrepareActors (the recorder's): saves iterate the list, restores find their
	// actors in the map by save name.
	TArray<TWeakObjectPtr<AActor>>& GetActorList();
	TMap<FName, TWeakObjectPtr<AActor>>& GetActorMap();
	// With bAutoSaveStructs: save-game flags on the members of the actor's and its saved components' structs.
	void PrepareStructSaveFlags(AActor* Actor);
	// Walks each class once; later calls for objects of the same class return at once. Thread-safe.
	static void MarkObjectStructProperties(const UObject* Object);
	FActorSaveData MakeActorSaveData(AActor* Actor, EActorType Type);
	void SaveActorData(AActor* Actor, FGameObjectSaveData& Out);
	void SaveActorComponents(AActor* Actor, TArray<FComponentSaveData>& Out);
	// The same records in their byte form, written straight into Body (a level body, say); the components writer
	// answers how many it wrote.
	void WriteActorRecord(FArchive& Body, AActor* Actor, EActorType Type);
	void WriteActorData(FArchive& Body, AActor* Actor);
	int32 WriteActorComponents(FArchive& Body, AActor* Actor);
	static bool IsNormalMultiLevelSave();
	static bool IsStreamMultiLevelSave();
	static bool IsPersistentPlayer();
	static bool IsPersistentGameMode();

	// Level and player files.
	// The slot and user a save writes to, taken when it starts so that a change meanwhile cannot split it.
	struct FSaveNames
	{
		FString Slot;
		FString User;
	};
	FSaveNames CaptureSaveNames() const { return {GetCurrentSaveGameName(), CurrentSaveUserName}; }
	FString MakeSlotFileNameFor(const FSaveNames& Names, const FString& Kind) const
	{
		return MakeSlotFileNameFor(Names.Slot, Names.User, Kind);
	}
	// Builds the level body under SaveLock and stores it in the level file of Names, or with bMemoryOnly keeps it
	// in the memory lists only.
	bool SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names);
	bool SaveLevelActors(bool bMemoryOnly) { return SaveLevelActors(bMemoryOnly, CaptureSaveNames()); }
	bool SavePlayerActors(APlayerController* Controller, const FString& SaveName);
	FLevelStackArchive BuildLevelStack(const FLevelArchive& Current, const FLevelArchive& Kept,
	                                   const FGameObjectSaveData& GameMode, const FGameObjectSaveData& GameState);
	// Both change MultiLevelStreamData (and the stack LevelArchiveList): the caller holds MemoryLock.
	FLevelArchive MergeStreamedLevels(const FLevelArchive& Current);
	void AbsorbLevelArchive(const FLevelArchive& Archive);
	void ClearMultiLevelSave();
	// A partitioned world saved by a stream mode with partition saving on: its held level data is the partition's.
	bool IsPartitionStreamWorld() const;
	// Whether a stream save replaces the held level data with what it saves.
	bool RefreshesHeldLevelData() const;

	// Body readers. The body is read whole into local records first; a reader that is or ends in error gives false
	// and nothing of the damaged body is used.
	bool ReadLevelBody(FArchive& Reader, const FQVLFileVersions& Versions);
	bool ReadPlayerBody(FArchive& Reader, const FQVLFileVersions& Versions);
	bool ApplyLevelArchive(const FLevelArchive& Archive);
	bool ApplyLevelArchive(FLevelArchive&& Archive);

	// Save and load operations hold one of these while they run: user changes are refused meanwhile, and teardown
	// waits for them.
	struct FOperationScope
	{
		explicit FOperationScope(UQVLObject& InOwner);
		~FOperationScope();
		FOperationScope(const FOperationScope&) = delete;
		FOperationScope& operator=(const FOperationScope&) = delete;
		// False when the subsystem is shutting down; the operation must then stop.
		bool IsValid() const { return bValid; }

	private:
		UQVLObject& Owner;
		bool bValid;
	};
	bool IsOperationRunning() const;
	// Set once teardown has begun; background work stops at its next check.
	bool IsShuttingDown() const;

	// Configuration (file "QvlUser").
	FString CurrentSaveGameName;
	FString CurrentSaveUserName;

	int32 UserIndex = 0;
	FString LoadedPluginVersion;
	FString LoadedGameVersion;
	FPackageFileVersion LoadedPackageVersion = FPackageFileVersion::Current();
	FEngineVersion LoadedEngineVersion;
	// The restorer's locks: level saves take turns on the save lock, every record's restore holds the restore lock.
	FCriticalSection& GetSaveLock();
	FCriticalSection& GetRestoreLock();
	// Changed on the game thread and by background level saves: every change is one atomic read-modify-write.
	std::atomic<uint8> StateFlags{0};
	float PartitionInitElapsed = 0.0f;
	double LastSlotInfoSaveTime = 0.0;

	// Records held between operations.
	TArray<FActorSaveData> SavedActors;
	TArray<FActorSaveData> SavedActorsPruned;
	TArray<FLevelScriptSaveData> SavedScripts;
	FGameObjectSaveData SavedGameMode;
	FGameObjectSaveData SavedGameState;
	FGameObjectSaveData SavedPlayerState;
	FControllerSaveData SavedController;
	FPawnSaveData SavedPawn;
	// The versions of the file the held level and player records came from; restores read object bytes with them.
	FQVLFileVersions SavedLevelVersions;
	FQVLFileVersions SavedPlayerVersions;
	TArray<FLevelArchive> LevelArchiveList;
	FMultiLevelStreamingData MultiLevelStreamData;
	FPlayerStackArchive PlayerStackData;
	TArray<FActorSaveData> WorldPartitionActors;
	TArray<FActorSaveData> DestroyedActors;
	TMap<TWeakObjectPtr<AActor>, FGameObjectSaveData> RawObjectData;

	FQvlLoadPlayerComplete OnPlayerLoaded;
	FQvlLoadLevelComplete OnLevelLoaded;
	FQvlLoadPartitionComplete OnPartitionLoaded;

	TMap<FString, UQVLInfoSaveGame*> CachedSaveSlots;
	TMap<FString, UQVLCustomSaveGame*> CachedCustomSaves;

	// The "QvlUser" section of this class.
	static FString GetUserConfigSection();
	static FString GetUserConfigFile();

private:
	// The file store with the current settings and UserIndex; made per call, so changes of either apply at once.
	FQVLFileStore GetFileStore() const;
	// The slot catalogue with the current settings, slot, user and UserIndex; made per call like the file store.
	FQVLSlotCatalogue GetSlotCatalogue() const;
	void OnWorldInitialized(UWorld* World, const FWorldInitializationValues& Values);
	void OnWorldCleanup(UWorld* World, bool bSessionEnded, bool bCleanupResources);
	// Level is the level body already read from Reader (a read of one level taken apart as it is decompressed).
	bool ReadSaveBody(EDataLoadType Type, FArchive& Reader, UObject* Object, const FQVLFileVersions& Versions,
	                  FLevelArchive* Level = nullptr);
	UObject* LoadObjectFile(const FString& SaveName, const FString& ClassPath, UClass* BaseClass);

	// Records, object bytes and the level and player bodies built of them.
	std::unique_ptr<FQVLActorRecorder> Recorder;
	// The held records read from files and applied to the world; the save and restore locks.
	std::unique_ptr<FQVLActorRestorer> Restorer;

	mutable std::mutex OperationMutex;
	int32 RunningOperations = 0;
	bool bShuttingDown = false;

	// Restoring actors, levels and players
public:
	// Starts the actor restore of a level load as LoadMethod selects; the action is finished when it is done.
	void DispatchActorRestore(UQVLRestoreAction* Action);
	// All of SavedActorsPruned (given as a snapshot by threaded restores), then the action's finish.
	void RestoreSavedActors(const TWeakObjectPtr<UQVLRestoreAction>& Action);
	// One record, under RestoreLock: the deferred method's unit.
	void RestoreSavedActor(const FActorSaveData& Record);
	EUpdateActorResult UpdateActorFromSaveData(const FActorSaveData& Record);
	void SpawnActorFromSaveData(const FActorSaveData& Record);
	// The class of a saved path, else its RuntimeClasses replacement; game thread.
	UClass* ResolveSavedClass(const FString& Path);
	void SpawnOrReuseActor(UClass* Class, const FActorSaveData& Record, const FActorSpawnParameters& Params);
	// Object bytes are read with the versions of the file the records came from: the held level data's by default.
	void ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record);
	void ApplyActorSaveData(AActor* Actor, const FActorSaveData& Record, const FQVLFileVersions& Versions);
	void LoadActorData(AActor* Actor, const FGameObjectSaveData& Data);
	void LoadActorData(AActor* Actor, const FGameObjectSaveData& Data, const FQVLFileVersions& Versions);
	void LoadActorComponents(AActor* Actor, const TArray<FComponentSaveData>& Records,
	                         const FQVLFileVersions& Versions);
	// A decoded record name that may become an object name: not none, no path or sub-object separators, no
	// control characters, not over-long. Records with other names are dropped.
	static bool IsValidRecordName(const FString& Name);

	// The held level data, or the current slot's level file.
	bool LoadLevelFile();
	bool LoadPlayerFile();
	// Applies the held player data to the controller, its pawn and the player state of UserIndex.
	void RestorePlayer(APlayerController* Controller);

	// Actors restored by the current level load, in the order their records were applied (game thread only).
	TArray<TSoftObjectPtr<AActor>> RealLoadedActors;

	// Slots, users, slot information and thumbnails
public:
	// Slot names, newest slot information first. Desktop: the folders of the save folder (the user's, with a user
	// set) that are usable slot names, so neither the user tree nor backups; console: the store's slot files.
	TArray<FString> GetSortedSaveSlots() const;
	// Console save names to slot names: those ending in "_Slot" (any case), with that suffix removed.
	static TArray<FString> ExtractSlotNames(const TArray<FString>& SaveNames);
	// An empty slot means the current one; a refused name does not exist.
	bool DoesSlotFileExist(const FString& Slot) const;
	// The slot, player and level files all exist.
	bool DoesFullSlotExist(const FString& Slot) const;
	// The console save names of a slot's own files: player, level, slot information, thumbnail.
	static TArray<FString> GetSlotFileNames(const FString& Slot);
	// Deletes the slot's files and drops what is cached of it. False, deleting nothing, for an empty or refused name.
	bool DeleteAllSaveDataForSlot(const FString& Slot);
	// Drops the cached custom objects saved into Slot (compared ignoring case); with bCollect their console save
	// names are appended to Names.
	void RemoveCachedCustomSaves(const FString& Slot, bool bCollect, TArray<FString>& Names);
	// The folders below SaveGames/Users/ that are usable user names, in both methods.
	TArray<FString> GetAllSaveUsers() const;
	// Deletes the user's folder tree. The in-memory save state is reset only when it is the current user, who stays
	// current. False for an empty or refused name, or while a save or load runs.
	bool DeleteSaveUser(const FString& UserName);

	// Slot information; an empty slot means the current one. Cached per slot; null for a refused name or a class
	// that cannot be loaded, an object with defaults for a slot without a file.
	UQVLInfoSaveGame* GetSlotInfo(const FString& Slot);
	UQVLInfoSaveGame* LoadSlotInfo(const FString& Slot);
	FString GetSlotInfoClassPath() const;
	// Fills the slot's information (name, local time, level, players) and stores it. Skipped within 0.1 s of the last
	// write of the same slot while its file exists. True when the file was written.
	bool WriteSlotInfo(const FString& Slot);

	// Thumbnails: image files beside the slot's files. An empty or refused slot has no path.
	FString GetThumbnailPath(const FString& Slot) const;
	FString GetThumbnailExtension() const;
	FString GetThumbnailFormatName() const;
	// Nothing without a target, its render resource or a slot name.
	bool ExportSaveThumbnail(class UTextureRenderTarget2D* Target, const FString& Slot);
	// Reads and compresses first, then replaces the file whole: a failure leaves the previous thumbnail as it was.
	bool WriteThumbnailFile(class UTextureRenderTarget2D* Target, const FString& Path);
	class UTexture2D* ImportSaveThumbnail(const FString& Slot) const;

	// Platform-clock time of the last slot-information write, per slot-information save name.
	TMap<FString, double> LastSlotInfoSaveTimes;

	// Asynchronous actions
public:
	// Fills a snapshot as PrepareActors fills the actor list and name map, leaving those alone.
	std::shared_ptr<FQVLActorSnapshot> PrepareActorSnapshot(int32 Data, EAsyncCheckType Mode, EPrepareType PrepareType);
	bool SaveLevelActors(bool bMemoryOnly, const FSaveNames& Names, const TArray<TWeakObjectPtr<AActor>>& Actors);
	bool LoadLevelFile(const FSaveNames& Names);
	bool LoadPlayerFile(const FSaveNames& Names);
	// The steps' timers: the game instance's, which outlives a change of world.
	FTimerManager* GetActionTimerManager() const;

	// The actions of this subsystem from their Activate to their end.
	void AddActiveAction(UBlueprintAsyncActionBase* Action);
	void RemoveActiveAction(UBlueprintAsyncActionBase* Action);
	TArray<UBlueprintAsyncActionBase*> GetActiveActions() const;
	// A paused world counts as busy. Otherwise an active action of the kind asked for, of that mode (any mode for
	// MODE_All).
	bool IsAsyncActionRunning(const UWorld* World, ESaveGameMode Mode, EAsyncCheckType CheckType) const;
	// The same over the active actions alone, without the pause rule.
	bool HasActiveAction(ESaveGameMode Mode, EAsyncCheckType CheckType) const;
	// Actions with the level bit exclude level loads and stream restores, and level loads exclude level saves,
	// whatever their modes: they would work on one half-restored world.
	bool ConflictsWithLevelWork(int32 Data, bool bLoad) const;
	// A save, load or stream action is active: the user and the held state must not change under it.
	bool HasActiveFileAction() const;

	void OnLevelLoadFinished(bool bSucceeded);
	void OnLevelLoadFinished(bool bSucceeded, TArray<TSoftObjectPtr<AActor>>& Loaded);
	// Placed and destroyed records whose actor is missing from Names, or already loaded, go; one stable pass.
	static void PruneSavedActors(const TMap<FName, TWeakObjectPtr<AActor>>& Names, TArray<FActorSaveData>& Records);
	// Nearest to the camera of the player of UserIndex first; non-finite distances last.
	void SortNearestFirst(TArray<FActorSaveData>& Records) const;
	FVector GetPlayerCameraLocation(bool& bHasCamera) const;

	// Whether a file reads whole (header, body, trailer) into scratch records, with the game version when asked.
	// The held records, the memory lists and the state flags are left alone.
	bool CheckSaveFile(EDataLoadType DataType, const FString& SaveName, bool bCompareGameVersion);
	// The stored bytes of a save name, decompressed.
	bool ReadStoredFile(const FString& SaveName, TArray<uint8>& Raw) const;

	// Game-thread restores of an action match against its names and collect into its list (FQVLRestoreScope sets
	// them, and puts the previous ones back); none means the prepared actor map and RealLoadedActors.
	struct FRestoreTargets
	{
		const TMap<FName, TWeakObjectPtr<AActor>>* Names = nullptr;
		TArray<TSoftObjectPtr<AActor>>* Sink = nullptr;
	};
	FRestoreTargets GetRestoreTargets() const;
	void SetRestoreTargets(const FRestoreTargets& Targets);

	// World partition and streaming
public:
	// World-partition saving applies to World.
	bool IsWorldPartitionWorld(const UWorld* World) const;
	bool IsStreamingWorld(const UWorld* World) const;
	bool IsBusyStreaming(const UWorld* World) const;
	bool IsWorldReadyForPartitionLoad(const UWorld* World) const;
	bool HasActiveStreamFor(const ULevel* Level) const;
	bool IsLevelStreamingActive() const;
	void ClearWorldPartition();
	void StartPartitionInitPoll();
	void PollPartitionInit();
	void ScheduleAutoSave();
	void TryAutoSave();
	void OnLevelStreamingStateChanged(UWorld* World, const ULevelStreaming* Streaming, ULevel* Level,
	                                  ELevelStreamingState Previous, ELevelStreamingState New);
	void OnLevelUnloading(UWorld* World, const ULevelStreaming* Streaming, ULevel* Level);
	void OnActorDestroyed(AActor* Actor);
	// Takes the records waiting for an automatic save into the streaming data, as a memory-only save would.
	void AbsorbPendingPartitionRecords();

	// Guards the memory lists shared with background saves: WorldPartitionActors, DestroyedActors, RawObjectData,
	// MultiLevelStreamData and LevelArchiveList. Every reader and writer takes it, on the game thread too; it is never
	// held while waiting for the game thread.
	mutable FCriticalSection MemoryLock;
	FTimerHandle PartitionPollHandle;
	// Destroyed records added since the last automatic save.
	bool bDestroyedSinceAutoSave = false;

	// Custom save games, raw objects and custom player files
public:
	UQVLCustomSaveGame* GetCustomSaveObject(UClass* Class, const FString& SaveSlot, const FString& FileName);
	bool SaveCustomObject(UQVLCustomSaveGame* Object);
	bool SaveCachedCustomObjects();
	bool DeleteCustomObject(UQVLCustomSaveGame* Object);
	bool SaveRawObject(AActor* Actor, const FRawObjectSaveData& Data);
	UObject* LoadRawObject(AActor* Actor, const FRawObjectSaveData& Data);
	// The raw records held for an actor, copied under the memory lock; false when there are none.
	bool CopyRawObjectRecords(const AActor* Actor, TArray<FComponentSaveData>& Out) const;
	bool SavePlayerActorsCustom(APlayerController* Controller, const FString& FileName);
	bool LoadPlayerActorsCustom(APlayerController* Controller, const FString& FileName);
	bool DeleteCustomPlayerFile(const FString& FileName);
	// While a stream action restores an actor, its pruned records are searched for the actor's raw objects too.
	const FMultiLevelStreamingData* StreamRestoreRecords = nullptr;

private:
	void StopActiveActions();
	void UnbindWorlds();
	void OnWorldBeginTearDown(UWorld* World);
	bool OwnsWorld(const UWorld* World) const;
	TArray<TWeakObjectPtr<UBlueprintAsyncActionBase>> ActiveActions;
	// Worlds whose streaming and destroyed-actor handlers are bound, each with its handle.
	TMap<TWeakObjectPtr<UWorld>, FDelegateHandle> BoundWorlds;
	bool bStreamingBound = false;
};
