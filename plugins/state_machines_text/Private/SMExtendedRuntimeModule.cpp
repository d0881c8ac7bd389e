// The extended state-machine runtime; its text graph property comes later.
#include "Modules/ModuleManager.h"

class FSMExtendedRuntimeModule : public IModuleInterface
{
};

IMPLEMENT_MODULE(FSMExtendedRuntimeModule, SMExtendedRuntime)
