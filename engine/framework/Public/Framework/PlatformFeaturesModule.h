// IPlatformFeaturesModule: the platform's services; here the save-game store, desktop files by default or the
// console fake when a test selects it.
#pragma once

#include "Framework/SaveGameSystem.h"

#include <atomic>
#include <memory>

class FConsoleSaveGameSystemFake;
class FDesktopSaveGameSystem;

enum class ESaveGameBackend : uint8
{
	Desktop,
	ConsoleFake,
};

class IPlatformFeaturesModule
{
public:
	static IPlatformFeaturesModule& Get();

	// Never null; the services live as long as the process.
	ISaveGameSystem* GetSaveGameSystem() const { return Current.load(std::memory_order_acquire); }

	// Tests: selects the store. Selecting the console fake empties it.
	void SetSaveGameBackendForTest(ESaveGameBackend Backend);
	ESaveGameBackend GetSaveGameBackend() const;
	FConsoleSaveGameSystemFake& GetConsoleSaveGameFake() const { return *ConsoleFake; }

private:
	IPlatformFeaturesModule();
	std::unique_ptr<FDesktopSaveGameSystem> Desktop;
	std::unique_ptr<FConsoleSaveGameSystemFake> ConsoleFake;
	std::atomic<ISaveGameSystem*> Current;
};
