/*
 * Registers the plugin's mutable default settings object with the settings module at startup, and
 * unregisters it at shutdown.
 */
#include "QuorvelModule.h"

#include "Misc/ObjectSystemState.h"
#include "Modules/ModuleManager.h"
#include "Modules/SettingsModule.h"
#include "QVLPluginSettings.h"

IMPLEMENT_MODULE(FQuorvelModule, Quorvel)

void FQuorvelModule::StartupModule()
{
	ISettingsModule* Settings = FModuleManager::GetModulePtr<ISettingsModule>(ISettingsModule::ModuleName);
	if (!Settings)
		return;
	UQVLPluginSettings* Defaults = GetMutableDefault<UQVLPluginSettings>();
	Settings->RegisterSettings(
	    "Project", "Plugins", "Quorvel", FText::AsLocalizable("FQuorvelModule", "RuntimeSettingsName", "Quorvel"),
	    FText::AsLocalizable("FQuorvelModule", "RuntimeSettingsDescription", "Configure the Quorvel plugin"), Defaults);
	// Only a null class gets this fallback, so a configured one is kept.
	if (Defaults->SlotInfoSaveGameClass.IsNull())
		Defaults->SlotInfoSaveGameClass = FSoftClassPath("/Script/Quorvel.QVLInfoSaveGame");
}

void FQuorvelModule::ShutdownModule()
{
	// At process exit the UObject system may already be gone.
	if (!UObjectInitialized())
		return;
	// Looked up afresh, since no pointer is kept; the three names must match those registered at
	// startup.
	if (ISettingsModule* Settings = FModuleManager::GetModulePtr<ISettingsModule>(ISettingsModule::ModuleName))
		Settings->UnregisterSettings("Project", "Plugins", "Quorvel");
}
