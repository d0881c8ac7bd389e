/*
 * Registers the save plugin's settings as config properties, all but three of them editable as
 * well. The save and restore code reads the values through UQVLPluginSettings::Get() at the point
 * of use, so a restore follows the values found when each step runs.
 */
#include "QVLPluginSettings.h"

IMPLEMENT_CLASS(UQVLPluginSettings, Quorvel)

void UQVLPluginSettings::RegisterReflection(TClassBuilder<UQVLPluginSettings>& B)
{
	B.Config("Engine", true);
	constexpr EPropertyFlags Shown = CPF_Config | CPF_Edit;
	// Without CPF_Edit these stay config values but are not offered for editing.
	constexpr EPropertyFlags Hidden = CPF_Config;
	// Advanced entries are a page-layout matter; the page lists them with the others.
	B.Property("DefaultSaveGameName", &ThisClass::DefaultSaveGameName, Shown);
	B.Property("SlotInfoSaveGameClass", &ThisClass::SlotInfoSaveGameClass, Shown);
	B.Property("FileSaveMethod", &ThisClass::FileSaveMethod, Shown);
	B.Property("bAutoBackup", &ThisClass::bAutoBackup, Shown);
	B.Property("bAutoSaveStructs", &ThisClass::bAutoSaveStructs, Shown);
	// When off, an AT_Destroyed record is applied to its live actor like other records instead of
	// destroying it.
	B.Property("bAutoDestroyActors", &ThisClass::bAutoDestroyActors, Shown);
	B.Property("bAdvancedSpawnCheck", &ThisClass::bAdvancedSpawnCheck, Shown);
	B.Property("bMultiThreadSaving", &ThisClass::bMultiThreadSaving, Shown);
	B.Property("LoadMethod", &ThisClass::LoadMethod, Shown);
	// Records restored per step under LM_Deferred; a value below 1 counts as 1.
	B.Property("DeferredLoadStackSize", &ThisClass::DeferredLoadStackSize, Shown);
	B.Property("AsyncWaitDelay", &ThisClass::AsyncWaitDelay, Shown);
	B.Property("bPreSaveOnGameThread", &ThisClass::bPreSaveOnGameThread, Shown);
	B.Property("MultiLevelSaving", &ThisClass::MultiLevelSaving, Shown);
	B.Property("bDynamicLevelStreaming", &ThisClass::bDynamicLevelStreaming, Shown);
	B.Property("WorldPartitionSaving", &ThisClass::WorldPartitionSaving, Shown);
	B.Property("WorldPartitionInit", &ThisClass::WorldPartitionInit, Shown);
	B.Property("WorldPartitionInitTime", &ThisClass::WorldPartitionInitTime, Shown);
	B.Property("WorldPartitionInitThreshold", &ThisClass::WorldPartitionInitThreshold, Shown);
	B.Property("ThumbnailFormat", &ThisClass::ThumbnailFormat, Shown);
	B.Property("SaveGameVersion", &ThisClass::SaveGameVersion, Shown);
	B.Property("MigratedSaveEngineVersion", &ThisClass::MigratedSaveEngineVersion, Shown);
	// Has no effect while MultiLevelSaving is ML_Disabled.
	B.Property("bMigratedSaveActorVersionCheck", &ThisClass::bMigratedSaveActorVersionCheck, Shown);
	// Searched by the saved class path once loading that path itself has failed.
	B.Property("RuntimeClasses", &ThisClass::RuntimeClasses, Shown);
	B.Property("WorldPartitionInitPollingRate", &ThisClass::WorldPartitionInitPollingRate, Hidden);
	B.Property("bPersistentPlayer", &ThisClass::bPersistentPlayer, Hidden);
	B.Property("bPersistentGameMode", &ThisClass::bPersistentGameMode, Hidden);
}
