/*
 * Keeps an in-memory list of settings sections, each identified by its container, category and
 * section names, plus a log of the register and unregister calls made. Install puts the module
 * into the module manager and loads it, and Uninstall takes it out again. One mutex guards both
 * lists, and the lookups return copies, so callers can use a result after the lock is released.
 */
#include "Modules/RecordingSettingsModule.h"

#include "Modules/ModuleManager.h"

#include <algorithm>

FRecordingSettingsModule* FRecordingSettingsModule::Install()
{
	FModuleManager& Manager = FModuleManager::Get();
	Manager.RegisterModule(ModuleName, [] { return std::make_unique<FRecordingSettingsModule>(); });
	// The cast yields null when the module loaded under this name is of another type, so callers
	// must check the result.
	return dynamic_cast<FRecordingSettingsModule*>(Manager.LoadModule(ModuleName));
}

void FRecordingSettingsModule::Uninstall()
{
	FModuleManager::Get().UnregisterModule(ModuleName);
}

bool FRecordingSettingsModule::RegisterSettings(FName ContainerName, FName CategoryName, FName SectionName,
                                                const FText& DisplayName, const FText& Description,
                                                UObject* SettingsObject)
{
	std::lock_guard Lock(Mutex);
	// Logged before validation, so refused registrations appear in the log too.
	Calls.Add({true, ContainerName, CategoryName, SectionName});
	if (ContainerName.IsNone() || CategoryName.IsNone() || SectionName.IsNone())
		return false;
	// The three names together form the key; a duplicate is refused and the first entry stays as
	// it was.
	for (const FSection& S : Sections)
	{
		if (S.Container == ContainerName && S.Category == CategoryName && S.Section == SectionName)
			return false;
	}
	Sections.Add({ContainerName, CategoryName, SectionName, DisplayName, Description, SettingsObject});
	return true;
}

void FRecordingSettingsModule::UnregisterSettings(FName ContainerName, FName CategoryName, FName SectionName)
{
	std::lock_guard Lock(Mutex);
	Calls.Add({false, ContainerName, CategoryName, SectionName});
	// With no match the list stays unchanged, though the call has been logged.
	Sections.erase(std::remove_if(Sections.begin(), Sections.end(),
	                              [&](const FSection& S) {
		                              return S.Container == ContainerName && S.Category == CategoryName &&
		                                     S.Section == SectionName;
	                              }),
	               Sections.end());
}

std::optional<FRecordingSettingsModule::FSection>
FRecordingSettingsModule::FindSection(FName ContainerName, FName CategoryName, FName SectionName) const
{
	std::lock_guard Lock(Mutex);
	for (const FSection& S : Sections)
	{
		if (S.Container == ContainerName && S.Category == CategoryName && S.Section == SectionName)
			return S;
	}
	return std::nullopt;
}

TArray<FRecordingSettingsModule::FSection> FRecordingSettingsModule::GetSections() const
{
	std::lock_guard Lock(Mutex);
	return Sections;
}

TArray<FRecordingSettingsModule::FCall> FRecordingSettingsModule::GetCalls() const
{
	std::lock_guard Lock(Mutex);
	return Calls;
}
