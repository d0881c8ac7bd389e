// The extended state-machine runtime: the text graph property and its Blueprint functions.
#include "Modules/ModuleManager.h"

class FSMExtendedRuntimeModule : public IModuleInterface
{
};

IMPLEMENT_MODULE(FSMExtendedRuntimeModule, SMExtendedRuntime)
