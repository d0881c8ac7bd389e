/*
 * Registers the module class with the engine's module system under the name
 * ComponentTimelineRuntime.
 */
#include "ComponentTimelineRuntime.h"
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FComponentTimelineRuntimeModule, ComponentTimelineRuntime)
