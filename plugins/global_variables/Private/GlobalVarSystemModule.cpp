/*
 * Adds the plugin's settings object to the project settings when the module starts and removes it
 * on shutdown. Both steps are skipped if the settings module is unavailable.
 */
#include "GlobalVarSettings.h"
#include "GlobalVarSystem.h"
#include "Misc/ObjectSystemState.h"
#include "Modules/ModuleManager.h"
#include "Modules/SettingsModule.h"

namespace
{
// Registering and unregistering must use the same three names, so they are kept here.
const FName ContainerName("Project");
const FName CategoryName("Plugins");
const FName SectionName("Global Variable System");

ISettingsModule* FindSettingsModule()
{
	return FModuleManager::GetModulePtr<ISettingsModule>(ISettingsModule::ModuleName);
}
} // namespace

void FGlobalVarSystemModule::StartupModule()
{
	if (ISettingsModule* Settings = FindSettingsModule())
		Settings->RegisterSettings(
		    ContainerName, CategoryName, SectionName,
		    FText::AsLocalizable("FGlobalVarSystemModule", "RuntimeSettingsName", "Global Variable System"),
		    FText::AsLocalizable("FGlobalVarSystemModule", "RuntimeSettingsDescription",
		                         "Configure the Global Variable System plugin"),
		    GetMutableDefault<UGlobalVarSettings>());
}

void FGlobalVarSystemModule::ShutdownModule()
{
	// On process exit the object system may already be gone, and then there is nothing left to
	// unregister from.
	if (!UObjectInitialized())
		return;
	if (ISettingsModule* Settings = FindSettingsModule())
		Settings->UnregisterSettings(ContainerName, CategoryName, SectionName);
}

IMPLEMENT_MODULE(FGlobalVarSystemModule, GlobalVarSystem)
