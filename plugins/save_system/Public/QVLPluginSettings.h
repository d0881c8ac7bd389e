// UQVLPluginSettings: the save system's project settings, read everywhere through the class default object, with
// the enumerations they use. Stored in the engine configuration; shown on the "Quorvel" settings page.
#pragma once

#include "Core/Map.h"
#include "UObject/ClassBuilder.h"
#include "UObject/SoftObjectPath.h"

// These options decide how saving and loading run, and each starts from the initialiser beside its
// member. The enumerations hold the choices that a bool cannot express, one byte each, paired with
// registered text names. Save and load code reads the values through Get(), so they have to be set
// before the operation that depends on them starts.
enum EFileSaveMethod : uint8
{
	FM_Desktop = 0,
	FM_Console = 1,
};
// Text and value are paired by hand, so a new enumerator needs an entry here too; the same holds
// for the lists below.
DECLARE_ENUM(EFileSaveMethod, Quorvel, {"FM_Desktop", FM_Desktop}, {"FM_Console", FM_Console})

enum ELoadMethod : uint8
{
	LM_Default = 0,
	LM_Deferred = 1,
	// The restore runs on a worker, so its end has to reach the game thread through
	// FinishTaskThreadSafe.
	LM_Thread = 2,
};
DECLARE_ENUM(ELoadMethod, Quorvel, {"LM_Default", LM_Default}, {"LM_Deferred", LM_Deferred}, {"LM_Thread", LM_Thread})

enum EMultiLevelSaveMethod : uint8
{
	ML_Disabled = 0,
	ML_Normal = 1,
	ML_Stream = 2,
	ML_Full = 3,
};
DECLARE_ENUM(EMultiLevelSaveMethod, Quorvel, {"ML_Disabled", ML_Disabled}, {"ML_Normal", ML_Normal},
             {"ML_Stream", ML_Stream}, {"ML_Full", ML_Full})

enum class EWorldPartitionMethod : uint8
{
	Enabled = 0,
	MemoryOnly = 1,
	LoadOnly = 2,
	Disabled = 3,
};
DECLARE_ENUM(EWorldPartitionMethod, Quorvel, {"Enabled", EWorldPartitionMethod::Enabled},
             {"MemoryOnly", EWorldPartitionMethod::MemoryOnly}, {"LoadOnly", EWorldPartitionMethod::LoadOnly},
             {"Disabled", EWorldPartitionMethod::Disabled})

enum class EWorldPartitionInit : uint8
{
	Default = 0,
	Skip = 1,
};
DECLARE_ENUM(EWorldPartitionInit, Quorvel, {"Default", EWorldPartitionInit::Default},
             {"Skip", EWorldPartitionInit::Skip})

enum class EThumbnailImageFormat : uint8
{
	Png = 0,
	Jpeg = 1,
};
DECLARE_ENUM(EThumbnailImageFormat, Quorvel, {"Png", EThumbnailImageFormat::Png}, {"Jpeg", EThumbnailImageFormat::Jpeg})

enum EOldPackageEngine : uint8
{
	EN_UE40 = 0,
	EN_UE50 = 1,
	EN_UE54 = 2,
};
DECLARE_ENUM(EOldPackageEngine, Quorvel, {"EN_UE40", EN_UE40}, {"EN_UE50", EN_UE50}, {"EN_UE54", EN_UE54})

class UQVLPluginSettings : public UObject
{
	DECLARE_CLASS(UQVLPluginSettings, UObject)
	static void RegisterReflection(TClassBuilder<UQVLPluginSettings>& B);

	// Returns the one shared object, not a copy: a later change shows through a pointer already
	// held.
	static const UQVLPluginSettings* Get() { return GetDefault<UQVLPluginSettings>(); }

	FString DefaultSaveGameName = "MySaveGame";
	// Empty until module start-up fills in the default class.
	FSoftClassPath SlotInfoSaveGameClass;
	EFileSaveMethod FileSaveMethod = FM_Desktop;
	bool bAutoBackup = false;
	bool bAutoSaveStructs = true;
	bool bAutoDestroyActors = true;
	bool bAdvancedSpawnCheck = false;
	// With this on, a level step can still be running on a worker while frames go on; a level load
	// requested meanwhile is refused.
	bool bMultiThreadSaving = false;
	ELoadMethod LoadMethod = LM_Default;
	// Records restored per frame under LM_Deferred: at 20, 45 records take steps of 20, 20 and 5,
	// and a fourth step finishes the load.
	int32 DeferredLoadStackSize = 20;
	float AsyncWaitDelay = 10.0f;
	bool bPreSaveOnGameThread = false;
	EMultiLevelSaveMethod MultiLevelSaving = ML_Disabled;
	bool bDynamicLevelStreaming = false;
	EWorldPartitionMethod WorldPartitionSaving = EWorldPartitionMethod::Enabled;
	EWorldPartitionInit WorldPartitionInit = EWorldPartitionInit::Default;
	float WorldPartitionInitTime = 1.0f;
	float WorldPartitionInitThreshold = 1.0f;
	EThumbnailImageFormat ThumbnailFormat = EThumbnailImageFormat::Png;
	uint32 SaveGameVersion = 1000;
	// The default is value 1, not 0, so a zeroed byte would select EN_UE40 instead.
	EOldPackageEngine MigratedSaveEngineVersion = EN_UE50;
	bool bMigratedSaveActorVersionCheck = false;
	TMap<FString, FSoftClassPath> RuntimeClasses;
	float WorldPartitionInitPollingRate = 0.05f;
	bool bPersistentPlayer = false;
	bool bPersistentGameMode = false;
};
