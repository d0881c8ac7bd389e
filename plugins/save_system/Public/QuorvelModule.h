// FQuorvelModule: the save system's module. Start-up lists the settings page (when the "Settings" module is there)
// and fills in the default slot-information class.
#pragma once

#include "Modules/ModuleInterface.h"

class FQuorvelModule : public IModuleInterface
{
public:
	void StartupModule() override;
	void ShutdownModule() override;
};
