/*
 * Keeps two lists: factories registered by name, and the module instances made from them. Loading
 * finds the factory, creates the instance, lists it and starts it; unloading shuts it down, then
 * delists and destroys it. Both lists are guarded by one mutex, which must be recursive because
 * locked methods call each other and module callbacks run under it.
 */
#include "Modules/ModuleManager.h"

#include <algorithm>

FModuleManager& FModuleManager::Get()
{
	// Never destroyed: modules register from static initialisers and may be unloaded from static destructors.
	static FModuleManager* Manager = new FModuleManager();
	return *Manager;
}

bool FModuleManager::RegisterModule(FName Name, FModuleFactory Factory)
{
	if (Name.IsNone() || !Factory)
		return false;
	std::lock_guard Lock(Mutex);
	if (IsModuleRegistered(Name))
		return false;
	Registered.Add({Name, std::move(Factory)});
	return true;
}

void FModuleManager::UnregisterModule(FName Name)
{
	std::lock_guard Lock(Mutex);
	UnloadModule(Name);
	Registered.erase(
	    std::remove_if(Registered.begin(), Registered.end(), [Name](const FRegistered& R) { return R.Name == Name; }),
	    Registered.end());
}

bool FModuleManager::IsModuleRegistered(FName Name) const
{
	std::lock_guard Lock(Mutex);
	return std::any_of(Registered.begin(), Registered.end(), [Name](const FRegistered& R) { return R.Name == Name; });
}

IModuleInterface* FModuleManager::LoadModule(FName Name)
{
	std::lock_guard Lock(Mutex);
	// A second load returns the existing instance without starting it again.
	if (IModuleInterface* Existing = GetModule(Name))
		return Existing;
	auto It =
	    std::find_if(Registered.begin(), Registered.end(), [Name](const FRegistered& R) { return R.Name == Name; });
	if (It == Registered.end())
		return nullptr;
	std::unique_ptr<IModuleInterface> Module = It->Factory();
	if (!Module)
		return nullptr;
	IModuleInterface* Raw = Module.get();
	// Listed before start-up so that a module looking itself up during StartupModule finds itself.
	Loaded.Add({Name, std::move(Module)});
	Raw->StartupModule();
	return Raw;
}

IModuleInterface& FModuleManager::LoadModuleChecked(FName Name)
{
	IModuleInterface* Module = LoadModule(Name);
	checkf(Module, "module is not registered");
	return *Module;
}

bool FModuleManager::IsModuleLoaded(FName Name) const
{
	return GetModule(Name) != nullptr;
}

bool FModuleManager::UnloadModule(FName Name)
{
	// Declared outside the locked block, so the instance is destroyed after this method's own lock
	// is released; a caller such as ShutdownAll still holds its lock then.
	std::unique_ptr<IModuleInterface> Module;
	{
		std::lock_guard Lock(Mutex);
		auto It = std::find_if(Loaded.begin(), Loaded.end(), [Name](const FLoaded& L) { return L.Name == Name; });
		if (It == Loaded.end())
			return false;
		It->Module->ShutdownModule();
		// Shut-down may have unloaded other modules, so look the entry up again.
		It = std::find_if(Loaded.begin(), Loaded.end(), [Name](const FLoaded& L) { return L.Name == Name; });
		Module = std::move(It->Module);
		Loaded.erase(It);
	}
	return true;
}

IModuleInterface* FModuleManager::GetModule(FName Name) const
{
	std::lock_guard Lock(Mutex);
	for (const FLoaded& L : Loaded)
	{
		if (L.Name == Name)
			return L.Module.get();
	}
	return nullptr;
}

void FModuleManager::StartupAllRegistered()
{
	std::lock_guard Lock(Mutex);
	// Names are copied first because StartupModule may register more modules and so change the
	// list being walked; those late additions are not visited by this pass.
	TArray<FName> Names;
	for (const FRegistered& R : Registered)
		Names.Add(R.Name);
	for (FName Name : Names)
		LoadModule(Name);
}

void FModuleManager::ShutdownAll()
{
	std::lock_guard Lock(Mutex);
	// The last entry is read afresh each time, since one shutdown may unload other modules too.
	while (Loaded.Num() > 0)
		UnloadModule(Loaded.Last().Name);
}
