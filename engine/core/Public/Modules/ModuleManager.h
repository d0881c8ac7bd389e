// FModuleManager: modules by name. Modules register a factory at static initialisation (IMPLEMENT_MODULE); the
// engine boot starts them all and shuts them down in reverse order of loading.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "Modules/ModuleInterface.h"

#include <functional>
#include <memory>
#include <mutex>

class FModuleManager
{
public:
	using FModuleFactory = std::function<std::unique_ptr<IModuleInterface>()>;

	static FModuleManager& Get();

	// False when the name is already registered (the first registration stays).
	bool RegisterModule(FName Name, FModuleFactory Factory);
	// Unloads the module first when it is loaded.
	void UnregisterModule(FName Name);
	bool IsModuleRegistered(FName Name) const;

	// Loads (creates and starts) a registered module, or returns the loaded one; null when none is registered.
	IModuleInterface* LoadModule(FName Name);
	IModuleInterface& LoadModuleChecked(FName Name);
	bool IsModuleLoaded(FName Name) const;
	// Shuts the module down and destroys it; false when it was not loaded.
	bool UnloadModule(FName Name);

	// Loaded modules only: null when the module is absent or not loaded.
	IModuleInterface* GetModule(FName Name) const;
	template <typename T>
	static T* GetModulePtr(FName Name)
	{
		return static_cast<T*>(Get().GetModule(Name));
	}
	template <typename T>
	static T& GetModuleChecked(FName Name)
	{
		IModuleInterface* Module = Get().GetModule(Name);
		checkf(Module, "module is not loaded");
		return *static_cast<T*>(Module);
	}
	template <typename T>
	static T& LoadModuleChecked(FName Name)
	{
		return static_cast<T&>(Get().LoadModuleChecked(Name));
	}

	// Loads every registered module, in registration order.
	void StartupAllRegistered();
	// Unloads every loaded module, newest first.
	void ShutdownAll();

private:
	struct FRegistered
	{
		FName Name;
		FModuleFactory Factory;
	};
	struct FLoaded
	{
		FName Name;
		std::unique_ptr<IModuleInterface> Module;
	};

	// Recursive: a module's start-up may load the modules it needs.
	mutable std::recursive_mutex Mutex;
	TArray<FRegistered> Registered;
	TArray<FLoaded> Loaded; // in load order
};

namespace UE::Core::Private
{
struct FModuleRegistrant
{
	FModuleRegistrant(const char* Name, FModuleManager::FModuleFactory Factory)
	{
		FModuleManager::Get().RegisterModule(FName(Name), std::move(Factory));
	}
};
} // namespace UE::Core::Private

// In one .cpp of the module. The object file must be linked in for the registration to run.
#define IMPLEMENT_MODULE(ModuleClass, ModuleName)                                                                      \
	static ::UE::Core::Private::FModuleRegistrant ModuleRegistrant_##ModuleName(                                       \
	    #ModuleName, []() -> std::unique_ptr<IModuleInterface> { return std::make_unique<ModuleClass>(); });
