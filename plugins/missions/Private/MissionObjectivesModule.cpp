/*
 * Registers FMissionObjectivesModule with the engine as the MissionObjectives module's
 * implementation.
 */
#include "MissionObjectives.h"
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FMissionObjectivesModule, MissionObjectives)
