// FCameraDynamicsModule: the "CameraDynamics" module; it has no start-up or shut-down work.
#pragma once

#include "Modules/ModuleInterface.h"

class FCameraDynamicsModule : public IModuleInterface
{
};
