#include "Framework/SaveGameSystem.h"
#include "QVLFileStore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{
using FFiles = std::map<std::string, TArray<uint8>>;

// A store in memory that refuses writes of the names it is told to, and notes the user index of every call.
class FMemoryStore : public ISaveGameSystem
{
public:
	FFiles Files;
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
	bool GetSaveGameNames(TArray<FString>&, int32) override { return false; }
};

TArray<uint8> Bytes(uint8 Fill, int32 Num = 20)
{
	TArray<uint8> Result;
	Result.SetNumZeroed(Num);
	for (uint8& Byte : Result)
		Byte = Fill;
	return Result;
}
} // namespace

// The store alone, with its store and settings given: no game instance, no subsystem, no world. The backup is taken
// only of a valid old file, a refused write leaves file and backup as they were, and every call is for the user
// the store was made for.
TEST(FFileStore, WritesWithTheirBackupAndUndoItWhenTheStoreRefuses)
{
	const TArray<uint8> New = Bytes(0x4E), Old = Bytes(0x4F), Older = Bytes(0x50), Zeros = Bytes(0, 16);
	struct FCase
	{
		const char* Name;
		EFileSaveMethod Method;
		bool bAutoBackup;
		const char* SaveName;
		FFiles Before;
		const char* RefusedName;
		bool bWritten;
		FFiles After;
	};
	const FCase Cases[] = {
	    {"a first write takes no backup", FM_Console, true, "S_Level", {}, "", true, {{"S_Level", New}}},
	    {"an old file becomes the backup",
	     FM_Console,
	     true,
	     "S_Level",
	     {{"S_Level", Old}, {"S_Level_bak0", Older}},
	     "",
	     true,
	     {{"S_Level", New}, {"S_Level_bak0", Old}}},
	    {"the desktop backup is a tree beside the slot",
	     FM_Desktop,
	     true,
	     "S/Level",
	     {{"S/Level", Old}},
	     "",
	     true,
	     {{"S/Level", New}, {"S_bak0/Level", Old}}},
	    {"without the setting no backup",
	     FM_Console,
	     false,
	     "S_Level",
	     {{"S_Level", Old}},
	     "",
	     true,
	     {{"S_Level", New}}},
	    {"an old file that fails the validity test is not backed up",
	     FM_Console,
	     true,
	     "S_Level",
	     {{"S_Level", Zeros}},
	     "",
	     true,
	     {{"S_Level", New}}},
	    {"a refused write removes the backup it took",
	     FM_Console,
	     true,
	     "S_Level",
	     {{"S_Level", Old}},
	     "S_Level",
	     false,
	     {{"S_Level", Old}}},
	    {"a refused write puts the earlier backup back",
	     FM_Desktop,
	     true,
	     "S/Level",
	     {{"S/Level", Old}, {"S_bak0/Level", Older}},
	     "S/Level",
	     false,
	     {{"S/Level", Old}, {"S_bak0/Level", Older}}},
	    {"a refused backup still writes the file",
	     FM_Console,
	     true,
	     "S_Level",
	     {{"S_Level", Old}},
	     "S_Level_bak0",
	     true,
	     {{"S_Level", New}}},
	    {"a name reaching outside the store writes nothing", FM_Desktop, true, "../S/Level", {}, "", false, {}},
	    {"an empty component writes nothing", FM_Desktop, true, "S//Level", {}, "", false, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FMemoryStore Memory;
		Memory.Files = Case.Before;
		if (*Case.RefusedName)
			Memory.Refused.insert(Case.RefusedName);
		FQVLFileStore::FConfig Config;
		Config.Method = Case.Method;
		Config.bAutoBackup = Case.bAutoBackup;
		Config.bFilesOnDisk = false;
		Config.UserIndex = 3;
		const FQVLFileStore Store(Memory, Config);
		EXPECT_EQ(Store.WriteWithBackup(New, Case.SaveName), Case.bWritten);
		EXPECT_EQ(Memory.Files, Case.After);
		EXPECT_TRUE(Memory.UserIndexes.empty() || Memory.UserIndexes == std::set<int32>{3});
	}
}
