/*
 * Tests the stores that keep save-game bytes under a name: a desktop one with a file per name
 * below the project's SaveGames folder, and a console fake that logs its calls and fails on
 * request. The desktop tests share a fixture with its own project folder, and check the store's
 * answers against the files found on disk. They cover refused names, read-only files and a process
 * killed in the middle of a write. The last test switches the platform module between the two
 * stores and puts the desktop one back, since the module is shared by the whole process.
 */
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Log.h"
#include "Core/Paths.h"
#include "Core/PlatformFile.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/DesktopSaveGameSystem.h"
#include "Framework/PlatformFeaturesModule.h"
#include "Testing/TestProjectFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
TArray<uint8> MakeBytes(int32 Num, uint8 Seed)
{
	TArray<uint8> Bytes;
	Bytes.SetNum(Num);
	for (int32 I = 0; I < Num; ++I)
		Bytes[I] = uint8(I * 31 + Seed);
	return Bytes;
}

class FDesktopSaveGameTest : public ::testing::Test
{
protected:
	// Declared before Saves, so the project folder is set up before the store and outlives it.
	FTestProjectFolder Project;
	FDesktopSaveGameSystem Saves;
	// Ends in a slash, because callers append file names directly.
	FString SaveDir() const { return FPaths::ProjectSavedDir() + "SaveGames/"; }
};
} // namespace

TEST_F(FDesktopSaveGameTest, BytesRoundTripIncludingNamesWithFolders)
{
	struct FCase
	{
		const char* Name;
		const char* RelativeFile;
	};
	const FCase Cases[] = {
	    {"Slot1", "Slot1.sav"},
	    {"Users/Ann/Slot1/Level", "Users/Ann/Slot1/Level.sav"},
	    {"with space.and.dots", "with space.and.dots.sav"},
	};
	for (const FCase& C : Cases)
	{
		// The seed is the name's first letter, giving the three cases different content.
		const TArray<uint8> Bytes = MakeBytes(1000, uint8(C.Name[0]));
		EXPECT_FALSE(Saves.DoesSaveGameExist(C.Name, 0));
		ASSERT_TRUE(Saves.SaveGame(false, C.Name, 0, Bytes)) << C.Name;
		EXPECT_TRUE(FPaths::FileExists(SaveDir() + C.RelativeFile)) << C.Name;
		EXPECT_TRUE(Saves.DoesSaveGameExist(C.Name, 3)); // the user index is ignored
		TArray<uint8> Back;
		ASSERT_TRUE(Saves.LoadGame(false, C.Name, 0, Back));
		EXPECT_EQ(Back, Bytes);
		EXPECT_TRUE(Saves.DeleteGame(false, C.Name, 0));
		EXPECT_FALSE(Saves.DoesSaveGameExist(C.Name, 0));
		// Back still holds the earlier bytes here, so the check after this shows that a failed
		// load empties the array.
		EXPECT_FALSE(Saves.LoadGame(false, C.Name, 0, Back));
		EXPECT_TRUE(Back.IsEmpty());
		EXPECT_FALSE(Saves.DeleteGame(false, C.Name, 0));
	}
	// A save of no bytes is still a save: it loads successfully, and the 1 placed in Back must be
	// gone afterwards.
	TArray<uint8> Empty;
	ASSERT_TRUE(Saves.SaveGame(false, "Empty", 0, Empty));
	TArray<uint8> Back = {1};
	EXPECT_TRUE(Saves.LoadGame(false, "Empty", 0, Back));
	EXPECT_TRUE(Back.IsEmpty());
}

TEST_F(FDesktopSaveGameTest, ListsTopLevelSavesOnly)
{
	// "b" and "B" are two saves, which needs a file system that tells case apart.
	for (const char* Name : {"b", "B", "a", "Users/Ann/x", "Slot/Header"})
		ASSERT_TRUE(Saves.SaveGame(false, Name, 0, MakeBytes(3, 1)));
	ASSERT_TRUE(Project.WriteFile("Saved/SaveGames/notes.txt", "not a save"));
	// A folder with the right extension must not be taken for a save.
	ASSERT_TRUE(IFileManager::Get().MakeDirectory(SaveDir() + "Folder.sav"));
	// The list is replaced, not appended to, so "stale" has to disappear.
	TArray<FString> Names = {"stale"};
	EXPECT_TRUE(Saves.GetSaveGameNames(Names, 0));
	// Names are ordered by character code, which puts the capital first.
	EXPECT_EQ(Names, (TArray<FString>{"B", "a", "b"}));
}

TEST_F(FDesktopSaveGameTest, NamesThatLeaveTheSaveFolderAreRefused)
{
	// These are the files "../Victim" and "../../Victim" would reach from Saved/SaveGames, so a
	// load or delete that followed such a name would find a real target.
	ASSERT_TRUE(Project.WriteFile("Saved/Victim.sav", "keep"));
	ASSERT_TRUE(Project.WriteFile("Victim.sav", "keep"));
	// "./Inside" and "Users/../Inside" would lead to this save if they were simplified, and must
	// be refused all the same.
	ASSERT_TRUE(Saves.SaveGame(false, "Inside", 0, MakeBytes(4, 0)));
	// Three steps up from Saved/SaveGames leave the project folder. The process id keeps runs side
	// by side from sharing the file name.
	const FString Escape = FString::Printf("../../../dormik-escape-%d", int(getpid()));
	// Taken after the setup, so the comparison at the end shows any file the refused calls made,
	// changed or removed.
	const FFolderSnapshot Before = Project.Snapshot();
	const char* Names[] = {"..", "../Victim", "../../Victim", "a/../../Victim", "a/..",      "Users/../Inside",
	                       ".",  "./Inside",  "/abs",         "a//b",           "trailing/", ""};
	for (const char* Name : Names)
	{
		// A new capture for each name, so a message logged for an earlier one cannot satisfy the
		// check.
		FLogCapture Log;
		EXPECT_FALSE(Saves.SaveGame(false, Name, 0, MakeBytes(4, 9))) << Name;
		EXPECT_TRUE(Log.Contains("Refusing the save name")) << Name;
		TArray<uint8> Out;
		EXPECT_FALSE(Saves.LoadGame(false, Name, 0, Out)) << Name;
		EXPECT_FALSE(Saves.DoesSaveGameExist(Name, 0)) << Name;
		EXPECT_FALSE(Saves.DeleteGame(false, Name, 0)) << Name;
	}
	EXPECT_FALSE(Saves.SaveGame(false, Escape, 0, MakeBytes(4, 9)));
	// The explicit length of 8 keeps the zero byte and what follows it; without it the string
	// would end at "nul".
	EXPECT_FALSE(Saves.SaveGame(false, FString(std::string("nul\0../x", 8)), 0, MakeBytes(4, 9)));
	// The snapshot sees only the project folder, so the place outside it is checked separately.
	EXPECT_FALSE(FPaths::FileExists("/tmp/" + FPaths::GetCleanFilename(Escape) + ".sav"));
	EXPECT_EQ(Project.Snapshot().Diff(Before).Str(), "");
	EXPECT_TRUE(Saves.SaveGame(false, "dots..in..name", 0, MakeBytes(4, 9))); // only whole components are refused
}

TEST_F(FDesktopSaveGameTest, ReadOnlySaveIsNeitherReplacedNorDeleted)
{
	const TArray<uint8> Old = MakeBytes(64, 1);
	ASSERT_TRUE(Saves.SaveGame(false, "Locked", 0, Old));
	const FString File = FDesktopSaveGameSystem::GetSaveGamePath("Locked");
	ASSERT_TRUE(IPlatformFile::GetPlatformPhysical().SetReadOnly(File, true));

	EXPECT_FALSE(Saves.SaveGame(false, "Locked", 0, MakeBytes(64, 2)));
	// POSIX decides on deletion by the folder's permissions, not the file's, so the read-only mark
	// has to be respected by the code itself.
	EXPECT_FALSE(Saves.DeleteGame(false, "Locked", 0));
	TArray<uint8> Back;
	ASSERT_TRUE(Saves.LoadGame(false, "Locked", 0, Back));
	EXPECT_EQ(Back, Old);
	TArray<FString> Files;
	IFileManager::Get().FindFiles(Files, SaveDir() + "*", true, true);
	EXPECT_EQ(Files, (TArray<FString>{"Locked.sav"})); // no temporary file left behind

	// Clearing the mark, as the save system does before writing, lets the write through.
	ASSERT_TRUE(IPlatformFile::GetPlatformPhysical().SetReadOnly(File, false));
	EXPECT_TRUE(Saves.SaveGame(false, "Locked", 0, MakeBytes(64, 2)));
	ASSERT_TRUE(Saves.LoadGame(false, "Locked", 0, Back));
	EXPECT_EQ(Back, MakeBytes(64, 2));
}

TEST_F(FDesktopSaveGameTest, ProcessKilledMidWriteLeavesTheOldSaveWhole)
{
	const TArray<uint8> Old = MakeBytes(4096, 7);
	ASSERT_TRUE(Saves.SaveGame(false, "Users/Ann/Slot", 0, Old));
	// 8 << 20 is 8388608 bytes, so a write stopped halfway leaves 4194304.
	const TArray<uint8> New = MakeBytes(8 << 20, 3);

	// The child sends one byte through this pipe when it is inside the write, so the parent kills
	// it at a known point and not after a guessed delay.
	int Ready[2];
	ASSERT_EQ(::pipe(Ready), 0);
	// The hook is set in the child's copy of memory only, so the parent's later saves run
	// normally.
	const pid_t Child = ::fork();
	ASSERT_GE(Child, 0);
	if (Child == 0)
	{
		::close(Ready[0]);
		FFileHelper::SetHalfWrittenHookForTest(
		    [&](const FString&)
		    {
			    const char Byte = 1;
			    (void)!::write(Ready[1], &Byte, 1);
			    // pause returns after a handled signal, hence the loop.
			    for (;;)
				    ::pause(); // stopped inside the write until killed
		    });
		Saves.SaveGame(false, "Users/Ann/Slot", 0, New);
		::_exit(0); // not reached: the hook blocks
	}
	::close(Ready[1]);
	char Byte = 0;
	// The parent has closed its own write end, so if the child exits early this returns 0 and does
	// not wait forever.
	const ssize_t Got = ::read(Ready[0], &Byte, 1);
	::close(Ready[0]);
	ASSERT_EQ(::kill(Child, SIGKILL), 0);
	int Status = 0;
	ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
	// Checked only after the child is killed and reaped, so a failure here leaves no blocked
	// process behind.
	ASSERT_EQ(Got, 1) << "the child did not reach the middle of the write";
	EXPECT_TRUE(WIFSIGNALED(Status));

	TArray<uint8> Back;
	ASSERT_TRUE(Saves.LoadGame(false, "Users/Ann/Slot", 0, Back));
	EXPECT_EQ(Back, Old);
	TArray<FString> Files;
	IFileManager::Get().FindFilesRecursive(Files, SaveDir(), "*", true, false);
	int32 HalfFiles = 0;
	for (const FString& File : Files)
	{
		if (File.EndsWith("/Slot.sav", ESearchCase::CaseSensitive))
			continue;
		const int64 Size = IFileManager::Get().FileSize(File);
		EXPECT_LT(Size, New.Num()) << "complete stray file " << File;
		// Adds 1 for a file of exactly half the size. One such file proves that the kill came
		// mid-write, without which the intact old save would prove little.
		HalfFiles += Size == New.Num() / 2;
	}
	EXPECT_EQ(HalfFiles, 1) << "the kill did not land in the middle of the write";
	TArray<FString> Names;
	// The only save lies in a folder, so the top-level list is empty.
	Saves.GetSaveGameNames(Names, 0);
	EXPECT_TRUE(Names.IsEmpty());
	// The unfinished file must not match *.sav either, or it could pass for a save.
	IFileManager::Get().FindFiles(Names, SaveDir() + "Users/Ann/*.sav", true, false);
	EXPECT_EQ(Names, (TArray<FString>{"Slot.sav"}));
	EXPECT_TRUE(FPaths::FileExists(FDesktopSaveGameSystem::GetSaveGamePath("Users/Ann/Slot")));

	// The next write into the folder sweeps the half-written file away; a file of another pattern stays.
	ASSERT_TRUE(FFileHelper::SaveStringToFile("keep", SaveDir() + "Users/Ann/notes.tmp1"));
	ASSERT_TRUE(Saves.SaveGame(false, "Users/Ann/Other", 0, Old));
	Files.Empty();
	IFileManager::Get().FindFiles(Files, SaveDir() + "Users/Ann/*", true, false);
	EXPECT_EQ(Files.Num(), 3);
	for (const char* Kept : {"Other.sav", "Slot.sav", "notes.tmp1"})
		EXPECT_TRUE(Files.Contains(FString(Kept))) << Kept;

	// The next save still goes through and the half file is never listed.
	ASSERT_TRUE(Saves.SaveGame(false, "Users/Ann/Slot", 0, New));
	ASSERT_TRUE(Saves.LoadGame(false, "Users/Ann/Slot", 0, Back));
	EXPECT_TRUE(Back == New);
}

TEST(ConsoleSaveGameFakeTest, StoresFlatNamesRecordsCallsAndFailsOnRequest)
{
	FConsoleSaveGameSystemFake Fake;
	ASSERT_TRUE(Fake.SaveGame(false, "Users/Ann/Slot_Header", 2, {1, 2, 3}));
	ASSERT_TRUE(Fake.SaveGame(false, "Slot_Level", 2, {4}));
	TArray<FString> Names;
	EXPECT_TRUE(Fake.GetSaveGameNames(Names, 2));
	// Sorted by name, the reverse of the order they were saved in, and the slashes stay part of a
	// flat name.
	EXPECT_EQ(Names, (TArray<FString>{"Slot_Level", "Users/Ann/Slot_Header"}));
	EXPECT_FALSE(Fake.DoesSaveGameExist("slot_level", 2)); // exact names

	Fake.FailNextCalls(ESaveGameCall::SaveGame, 1, "Slot_Level");
	EXPECT_FALSE(Fake.SaveGame(false, "Slot_Level", 2, {9, 9}));
	TArray<uint8> Bytes;
	ASSERT_TRUE(Fake.PeekSave("Slot_Level", Bytes));
	EXPECT_EQ(Bytes, (TArray<uint8>{4}));               // a failed save changes nothing
	EXPECT_TRUE(Fake.SaveGame(false, "Other", 2, {5})); // the failure was for one name only

	// Without a name the failures apply to whichever loads come next: one for "Slot_Level", one
	// for "Other", and then loading works again.
	Fake.FailNextCalls(ESaveGameCall::LoadGame, 2);
	EXPECT_FALSE(Fake.LoadGame(false, "Slot_Level", 2, Bytes));
	EXPECT_TRUE(Bytes.IsEmpty());
	EXPECT_FALSE(Fake.LoadGame(false, "Other", 2, Bytes));
	EXPECT_TRUE(Fake.LoadGame(false, "Other", 2, Bytes));
	EXPECT_FALSE(Fake.SaveGame(false, "../x", 2, {1}));

	const TArray<FSaveGameCallRecord> Calls = Fake.GetCalls();
	// Listing and existence checks are logged as well, while PeekSave is not. That makes the
	// failed "Slot_Level" save entry 4 and the refused "../x" entry 9.
	ASSERT_EQ(Calls.Num(), 10);
	EXPECT_EQ(Calls[0].Call, ESaveGameCall::SaveGame);
	EXPECT_EQ(Calls[0].Name.Str(), "Users/Ann/Slot_Header");
	EXPECT_EQ(Calls[0].UserIndex, 2);
	EXPECT_TRUE(Calls[0].bSucceeded);
	EXPECT_EQ(Calls[4].Call, ESaveGameCall::SaveGame);
	EXPECT_FALSE(Calls[4].bSucceeded);
	EXPECT_FALSE(Calls[9].bSucceeded);

	EXPECT_TRUE(Fake.DeleteGame(false, "Other", 2));
	EXPECT_FALSE(Fake.DeleteGame(false, "Other", 2));
	// Clears the stored saves together with the log.
	Fake.Reset();
	EXPECT_TRUE(Fake.GetCalls().IsEmpty());
	EXPECT_FALSE(Fake.PeekSave("Slot_Level", Bytes));
}

TEST(PlatformFeaturesTest, TestsChooseTheSaveStore)
{
	IPlatformFeaturesModule& Module = IPlatformFeaturesModule::Get();
	EXPECT_EQ(Module.GetSaveGameBackend(), ESaveGameBackend::Desktop);
	EXPECT_NE(dynamic_cast<FDesktopSaveGameSystem*>(Module.GetSaveGameSystem()), nullptr);
	Module.SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	// The module hands out the same fake object that tests control, so failures set on it reach
	// code using the general interface.
	EXPECT_EQ(Module.GetSaveGameSystem(), &Module.GetConsoleSaveGameFake());
	Module.GetSaveGameSystem()->SaveGame(false, "x", 0, {1});
	Module.SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	TArray<uint8> Bytes;
	EXPECT_FALSE(Module.GetConsoleSaveGameFake().PeekSave("x", Bytes)); // selecting it again starts empty
	Module.SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
	EXPECT_EQ(Module.GetSaveGameBackend(), ESaveGameBackend::Desktop);
}
