// IModuleInterface: what a module does when it is loaded and unloaded. The defaults have no work.
#pragma once

class IModuleInterface
{
public:
	virtual ~IModuleInterface() = default;
	virtual void StartupModule() {}
	virtual void ShutdownModule() {}
};
