#include "QVLFileStore.h"
#include "QVLMemoryStore.h"

#include <gtest/gtest.h>

namespace
{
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
		FQVLStoredFiles Before;
		const char* RefusedName;
		bool bWritten;
		FQVLStoredFiles After;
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
		FQVLMemoryStore Memory;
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

// A body is read as the byte array read gives it. Desktop bodies are decompressed into a buffer that is handed out
// again only once nothing holds it: records of one load stay intact while the next is read.
TEST(FFileStore, ReadsBodiesIntoBuffersReusedOnlyOnceNothingHoldsThem)
{
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
	{
		SCOPED_TRACE(Method == FM_Desktop ? "desktop" : "console");
		FQVLMemoryStore Memory;
		FQVLFileStore::FConfig Config;
		Config.Method = Method;
		Config.bFilesOnDisk = false;
		const FQVLFileStore Store(Memory, Config);
		FBufferArchive Buffer(false);
		for (int32 I = 0; I < (1 << 20); ++I)
		{
			uint8 Byte = uint8(I * 7 ^ I >> 9);
			Buffer << Byte;
		}
		ASSERT_TRUE(Store.WriteBuffer(Buffer, "S/Level", {"1", "2"}));

		TArray<uint8> Plain;
		ASSERT_TRUE(Store.ReadFile("S/Level", Plain));
		FQVLFileBody First, Second, Third;
		ASSERT_TRUE(Store.ReadFile("S/Level", First));
		const uint8* FirstAt = First.Data;
		ASSERT_TRUE(Store.ReadFile("S/Level", Second));
		EXPECT_NE(Second.Data, FirstAt);
		EXPECT_EQ(TArray<uint8>(First.Data, int32(First.Num)), Plain);
		EXPECT_EQ(TArray<uint8>(Second.Data, int32(Second.Num)), Plain);
		First = FQVLFileBody();
		ASSERT_TRUE(Store.ReadFile("S/Level", Third));
		if (Method == FM_Desktop)
		{
			EXPECT_EQ(Third.Data, FirstAt);
		}
		EXPECT_EQ(TArray<uint8>(Third.Data, int32(Third.Num)), Plain);
		EXPECT_EQ(TArray<uint8>(Second.Data, int32(Second.Num)), Plain);

		// Damaged: refused, nothing given.
		TArray<uint8>& Stored = Memory.Files["S/Level"];
		Stored.SetNum(Stored.Num() / 2);
		FQVLFileBody Damaged;
		EXPECT_EQ(Store.ReadFile("S/Level", Damaged), Method == FM_Console);
		EXPECT_EQ(Damaged.Data != nullptr, Method == FM_Console);
	}
}
