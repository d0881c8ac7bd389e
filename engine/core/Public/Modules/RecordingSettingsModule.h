// FRecordingSettingsModule: the "Settings" module for tests and the headless game: it keeps the registered
// sections and a log of calls. Install() registers and loads it; Uninstall() removes it again.
#pragma once

#include "Core/Array.h"
#include "Modules/SettingsModule.h"

#include <optional>

#include <mutex>

class FRecordingSettingsModule : public ISettingsModule
{
public:
	struct FSection
	{
		FName Container;
		FName Category;
		FName Section;
		FText DisplayName;
		FText Description;
		UObject* Object = nullptr;
	};
	struct FCall
	{
		bool bRegister;
		FName Container;
		FName Category;
		FName Section;
	};

	static FRecordingSettingsModule* Install();
	static void Uninstall();

	bool RegisterSettings(FName ContainerName, FName CategoryName, FName SectionName, const FText& DisplayName,
	                      const FText& Description, UObject* SettingsObject) override;
	void UnregisterSettings(FName ContainerName, FName CategoryName, FName SectionName) override;

	std::optional<FSection> FindSection(FName ContainerName, FName CategoryName, FName SectionName) const;
	TArray<FSection> GetSections() const;
	TArray<FCall> GetCalls() const;

private:
	mutable std::mutex Mutex;
	TArray<FSection> Sections;
	TArray<FCall> Calls;
};
