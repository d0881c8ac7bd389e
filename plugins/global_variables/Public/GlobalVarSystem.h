// FGlobalVarSystemModule: the "GlobalVarSystem" module; it lists the store's settings page with the "Settings"
// module while both are loaded.
#pragma once

#include "Modules/ModuleInterface.h"

class FGlobalVarSystemModule : public IModuleInterface
{
public:
	void StartupModule() override;
	void ShutdownModule() override;
};
