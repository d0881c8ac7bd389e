// ISettingsModule: the "Settings" module, where plug-ins list their settings objects. Only present when loaded.
#pragma once

#include "Core/Name.h"
#include "Core/Text.h"
#include "Modules/ModuleInterface.h"

class UObject;

class ISettingsModule : public IModuleInterface
{
public:
	static inline const char* ModuleName = "Settings";

	// False when the section is already registered (the first registration stays) or the names are empty.
	virtual bool RegisterSettings(FName ContainerName, FName CategoryName, FName SectionName, const FText& DisplayName,
	                              const FText& Description, UObject* SettingsObject) = 0;
	virtual void UnregisterSettings(FName ContainerName, FName CategoryName, FName SectionName) = 0;
};
