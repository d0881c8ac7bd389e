// A save-game store in memory for tests of the plug-in's collaborators that run without an engine: it refuses writes
// of the names it is told to and notes the user index of every call.
#pragma once

#include "Framework/SaveGameSystem.h"

#include <map>
#include <set>
#include <string>

using FQVLStoredFiles = std::map<std::string, TArray<uint8>>;

class FQVLMemoryStore : public ISaveGameSystem
{
public:
	FQVLStoredFiles Files;
	std::set<std::string> Refused;
	std::set<int32> UserIndexes;

	bool DoesSaveGameExist(const FString& Name, int32 UserIndex) override
	{
		UserIndexes.insert(UserIndex);
		return Files.count(Name.Str()) != 0;
	}
	bool SaveGame(bool, const FString& Name, int32 UserIndex, const TArray<uint8>& Data) override
	{
		UserIndexes.insert(UserIndex);
		if (Refused.count(Name.Str()))
			return false;
		Files[Name.Str()] = Data;
		return true;
	}
	bool LoadGame(bool, const FString& Name, int32 UserIndex, TArray<uint8>& Out) override
	{
		UserIndexes.insert(UserIndex);
		Out.Empty();
		const auto Found = Files.find(Name.Str());
		if (Found == Files.end())
			return false;
		Out = Found->second;
		return true;
	}
	bool DeleteGame(bool, const FString& Name, int32 UserIndex) override
	{
		UserIndexes.insert(UserIndex);
		return Files.erase(Name.Str()) != 0;
	}
	// In name order.
	bool GetSaveGameNames(TArray<FString>& OutNames, int32 UserIndex) override
	{
		UserIndexes.insert(UserIndex);
		for (const auto& File : Files)
			OutNames.Add(FString(File.first.c_str()));
		return true;
	}
};
