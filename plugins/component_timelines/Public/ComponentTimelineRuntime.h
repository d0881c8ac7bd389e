// FComponentTimelineRuntimeModule: the "ComponentTimelineRuntime" module. It has nothing to set up or tear down.
#pragma once

#include "Modules/ModuleInterface.h"

class FComponentTimelineRuntimeModule : public IModuleInterface
{
public:
	void StartupModule() override {}
	void ShutdownModule() override {}
};
