/*
 * Registers the SMSystem module with an empty module class, plus the custom version for node
 * instance data.
 */
#include "SMSystemModule.h"

#include "Core/CustomVersion.h"
#include "Modules/ModuleManager.h"

class FSMSystemModule : public IModuleInterface
{
};

IMPLEMENT_MODULE(FSMSystemModule, SMSystem)

static FCustomVersionRegistration GRegisterNodeInstanceVersion(
	FSMNodeInstanceCustomVersion::GUID, FSMNodeInstanceCustomVersion::LatestVersion, "NodeInstanceVer");
