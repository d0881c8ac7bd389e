// FConfigCacheIni: the INI configuration files of a project, cached in memory, read from any thread and written
// back by Flush. Values that could break the file's line structure are written quoted and escaped.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

// One key of a section with all its values in file order. bArray marks keys written as "+Key=" lines (or cleared
// with "!Key="); a plain "Key=" line gives one value.
struct FConfigKeyValues
{
	FString Key;
	TArray<FString> Values;
	bool bArray = false;
};

class FConfigCacheIni
{
public:
	FConfigCacheIni();
	~FConfigCacheIni();
	FConfigCacheIni(const FConfigCacheIni&) = delete;
	FConfigCacheIni& operator=(const FConfigCacheIni&) = delete;

	// The engine-wide cache.
	static FConfigCacheIni& Get();

	// "Engine" and "Game" are the project's defaults (Config/Default<Name>.ini); every other name is a per-user file
	// in the saved config (Saved/Config/Linux/<Name>.ini).
	static FString GetConfigFilename(const FString& ConfigName);
	// "/Script/<Module>.<Class>", the section of a config class; the class name is given without its prefix.
	static FString MakeClassSectionName(const FString& ModuleName, const FString& ClassName);

	// Getters answer false, leaving Out alone, when the file, section or key is missing.
	bool GetString(const FString& Section, const FString& Key, FString& Out, const FString& Filename) const;
	bool GetInt(const FString& Section, const FString& Key, int32& Out, const FString& Filename) const;
	// "True", "Yes", "On" and non-zero numbers are true; other text is false.
	bool GetBool(const FString& Section, const FString& Key, bool& Out, const FString& Filename) const;
	bool GetFloat(const FString& Section, const FString& Key, float& Out, const FString& Filename) const;
	// Every value of the key; true also for a cleared ("!Key=") array, which gives an empty list.
	bool GetArray(const FString& Section, const FString& Key, TArray<FString>& Out, const FString& Filename) const;
	// Every key of the section in file order.
	bool GetSection(const FString& Section, TArray<FConfigKeyValues>& Out, const FString& Filename) const;
	bool DoesSectionExist(const FString& Section, const FString& Filename) const;
	TArray<FString> GetSectionNames(const FString& Filename) const;

	// Setters change the cache; Flush writes. They answer false for a section or key name the file cannot hold
	// (empty, control characters, surrounding spaces, "=" in a key, a key starting with one of "[;#+!").
	bool SetString(const FString& Section, const FString& Key, const FString& Value, const FString& Filename);
	bool SetInt(const FString& Section, const FString& Key, int32 Value, const FString& Filename);
	bool SetBool(const FString& Section, const FString& Key, bool Value, const FString& Filename);
	bool SetFloat(const FString& Section, const FString& Key, float Value, const FString& Filename);
	// Written as "+Key=" lines; an empty list is written as a cleared array.
	bool SetArray(const FString& Section, const FString& Key, const TArray<FString>& Values, const FString& Filename);
	bool RemoveKey(const FString& Section, const FString& Key, const FString& Filename);
	bool EmptySection(const FString& Section, const FString& Filename);

	// Writes the changed files (one file, or all when Filename is empty); false when a write failed.
	bool Flush(const FString& Filename = FString());
	// Forgets cached files without writing them; the next read loads from disk again.
	void UnloadFile(const FString& Filename);
	void UnloadAll();

	// The text Flush would write for a file.
	FString ToText(const FString& Filename) const;

private:
	struct FFile;
	// Runs Fn on the file, loading it on first use; shared for readers once the file is cached.
	template <typename FnType>
	auto ReadFile(const FString& Filename, FnType&& Fn) const;
	FFile* FindOrLoad(const FString& Filename) const;
	bool SetValues(const FString& Section, const FString& Key, const TArray<FString>& Values, bool bArray,
		const FString& Filename);

	mutable std::shared_mutex Mutex;
	std::mutex FlushMutex;
	mutable std::map<std::string, std::unique_ptr<FFile>> Files;
};
