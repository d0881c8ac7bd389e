/*
 * Runs the file manager and the whole-file helpers against real files in a temporary folder. Touch
 * prepares files through those helpers, so many tests also depend on saving. Mode bits, a symbolic
 * link and a time stamp are set through the platform layer or POSIX calls, so the manager's
 * answers are checked against state it did not make. Failure shows as a null archive, false, -1 or
 * the smallest date.
 */
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/PlatformFile.h"
#include "TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FFileManagerTest = FTempFolderTest;

namespace
{
IFileManager& FM()
{
	return IFileManager::Get();
}

// Saving makes missing parent folders, which the tests below rely on for names such as a/b/x.txt.
bool Touch(const FString& Path, const char* Text = "x")
{
	return FFileHelper::SaveStringToFile(Text, Path);
}
} // namespace

TEST_F(FFileManagerTest, WriterMakesFoldersAndReaderSeeksAndFlagsErrors)
{
	const FString File = Path("new/deep/folder/data.bin");
	{
		std::unique_ptr<FArchive> Writer = FM().CreateFileWriter(File);
		ASSERT_TRUE(Writer);
		EXPECT_TRUE(Writer->IsSaving());
		TArray<uint8> Big;
		// The pattern lets a read at a wrong offset show: position 150000 holds 1050000 mod 256 =
		// 144.
		for (int32 I = 0; I < 200000; ++I)
			Big.Add(uint8(I * 7));
		int32 Head = 0x11223344;
		*Writer << Head;
		Writer->Serialize(Big.GetData(), Big.Num());
		EXPECT_EQ(Writer->Tell(), 200004);
		EXPECT_TRUE(Writer->Close());
	}
	std::unique_ptr<FArchive> Reader = FM().CreateFileReader(File);
	ASSERT_TRUE(Reader);
	EXPECT_TRUE(Reader->IsLoading());
	EXPECT_EQ(Reader->TotalSize(), 200004);
	int32 Head = 0;
	*Reader << Head;
	EXPECT_EQ(Head, 0x11223344);
	// Skips Head's four bytes, and reading one byte then leaves the position at 150005.
	Reader->Seek(4 + 150000);
	uint8 Byte = 0;
	*Reader << Byte;
	EXPECT_EQ(Byte, uint8(150000 * 7));
	EXPECT_EQ(Reader->Tell(), 150005);
	EXPECT_FALSE(Reader->IsError());
	Reader->Seek(Reader->TotalSize() - 1);
	// One byte is left for a four-byte read: the value must come back zeroed, not partly filled.
	int32 PastEnd = 5;
	*Reader << PastEnd;
	EXPECT_TRUE(Reader->IsError());
	EXPECT_EQ(PastEnd, 0);

	EXPECT_FALSE(FM().CreateFileReader(Path("missing.bin")));
	EXPECT_FALSE(FM().CreateFileReader(Path("new"))); // a folder is not a file
	EXPECT_EQ(FM().FileSize(File), 200004);
	EXPECT_EQ(FM().FileSize(Path("missing.bin")), -1);
}

TEST_F(FFileManagerTest, WriterFailsWhereNoFileCanBe)
{
	ASSERT_TRUE(Touch(Path("plain")));
	EXPECT_FALSE(FM().CreateFileWriter(Path("plain/child.bin"))); // parent is a file
	EXPECT_FALSE(FM().CreateFileWriter(Root));					  // a folder
	EXPECT_FALSE(FM().CreateFileWriter(""));
}

TEST_F(FFileManagerTest, FindFilesGivesBareNamesSortedBytewise)
{
	// a.sav.tmp123 has .sav in the middle, so it shows that the pattern must match to the end of
	// the name.
	for (const char* Name : {"b.sav", "B.sav", "a.sav", "a.txt", "_x.sav", "a.sav.tmp123"})
		ASSERT_TRUE(Touch(Path(FString("dir/") + Name)));
	ASSERT_TRUE(FM().MakeDirectory(Path("dir/Sub")));
	// A folder whose name fits *.sav, to show that the kind of entry is filtered apart from the
	// pattern.
	ASSERT_TRUE(FM().MakeDirectory(Path("dir/folder.sav")));

	TArray<FString> Found;
	FM().FindFiles(Found, Path("dir/*.sav"), true, false);
	// Byte order puts B (0x42) before _ (0x5F) before a (0x61).
	EXPECT_EQ(Found, (TArray<FString>{"B.sav", "_x.sav", "a.sav", "b.sav"}));
	FM().FindFiles(Found, Path("dir/*"), false, true);
	EXPECT_EQ(Found, (TArray<FString>{"Sub", "folder.sav"}));
	// *.* also takes Sub, which has no dot: six files and two folders make 8.
	FM().FindFiles(Found, Path("dir/*.*"), true, true);
	EXPECT_EQ(Found.Num(), 8);
	FM().FindFiles(Found, Path("nowhere/*"), true, true);
	EXPECT_TRUE(Found.IsEmpty());
}

TEST_F(FFileManagerTest, RecursiveWalkIsSortedByFullPath)
{
	for (const char* Name : {"z.txt", "a/y.txt", "a.txt", "a/b/x.txt", "A/q.dll"})
		ASSERT_TRUE(Touch(Path(Name)));
	TArray<FString> Found;
	// The trailing slash here and its absence below must give the same paths, with no doubled
	// slash.
	FM().FindFilesRecursive(Found, Root + "/", "*", true, false);
	// Whole paths are compared: a.txt precedes a/b/x.txt because a dot (0x2E) sorts before a slash
	// (0x2F).
	EXPECT_EQ(Found, (TArray<FString>{Path("A/q.dll"), Path("a.txt"), Path("a/b/x.txt"), Path("a/y.txt"),
						 Path("z.txt")}));
	FM().FindFilesRecursive(Found, Root, "*.dll", true, false);
	EXPECT_EQ(Found, (TArray<FString>{Path("A/q.dll")}));
	FM().FindFilesRecursive(Found, Root, "*", false, true);
	EXPECT_EQ(Found, (TArray<FString>{Path("A"), Path("a"), Path("a/b")}));
}

TEST_F(FFileManagerTest, ReadOnlyComesFromTheModeBitsEvenForRoot)
{
	const FString File = Path("locked.sav");
	ASSERT_TRUE(Touch(File, "old"));
	EXPECT_FALSE(FM().IsReadOnly(File));
	ASSERT_TRUE(IPlatformFile::GetPlatformPhysical().SetReadOnly(File, true));
	EXPECT_TRUE(FM().IsReadOnly(File));

	// Root can open a file that has no write permission, so the manager has to look at the mode
	// itself for this to fail.
	EXPECT_FALSE(FM().CreateFileWriter(File));
	EXPECT_FALSE(FFileHelper::SaveStringToFile("new", File));
	EXPECT_FALSE(FM().Delete(File));
	FString Text;
	ASSERT_TRUE(FFileHelper::LoadFileToString(Text, File));
	EXPECT_EQ(Text.Str(), "old");

	ASSERT_TRUE(IPlatformFile::GetPlatformPhysical().SetReadOnly(File, false));
	EXPECT_FALSE(FM().IsReadOnly(File));
	EXPECT_TRUE(FFileHelper::SaveStringToFile("new", File));
	EXPECT_FALSE(FM().IsReadOnly(File)); // the replacement keeps the permissions
	EXPECT_FALSE(FM().IsReadOnly(Path("missing")));
	EXPECT_FALSE(IPlatformFile::GetPlatformPhysical().SetReadOnly(Path("missing"), false));
}

TEST_F(FFileManagerTest, DeleteFileRules)
{
	const FString File = Path("f.txt");
	ASSERT_TRUE(Touch(File));
	IPlatformFile::GetPlatformPhysical().SetReadOnly(File, true);
	EXPECT_FALSE(FM().Delete(File));
	// The second argument demands that the file exist and the third allows deleting a read-only
	// one. Without the second, a file already gone counts as deleted.
	EXPECT_TRUE(FM().Delete(File, true, true));
	EXPECT_FALSE(FPaths::FileExists(File));
	EXPECT_TRUE(FM().Delete(File));
	EXPECT_FALSE(FM().Delete(File, true));
}

TEST_F(FFileManagerTest, DeleteDirectoryRemovesTheWholeTreeButNotLinkedFolders)
{
	// The true makes missing parents too; without it, x/y below fails because x does not exist.
	ASSERT_TRUE(FM().MakeDirectory(Path("tree/a/b/c"), true));
	ASSERT_TRUE(FM().MakeDirectory(Path("kept")));
	ASSERT_TRUE(Touch(Path("kept/precious.txt")));
	ASSERT_TRUE(Touch(Path("tree/a/file.txt")));
	ASSERT_TRUE(Touch(Path("tree/a/b/ro.txt")));
	IPlatformFile::GetPlatformPhysical().SetReadOnly(Path("tree/a/b/ro.txt"), true);
	// Following this link while deleting would destroy precious.txt outside the tree, yet the link
	// itself has to go or its folder would not be empty.
	ASSERT_EQ(::symlink(*Path("kept"), *Path("tree/a/link")), 0);

	EXPECT_FALSE(FM().MakeDirectory(Path("x/y")));
	EXPECT_FALSE(FM().DeleteDirectory(Path("tree"))); // not empty
	// The second argument demands that the folder exist, and the third deletes its contents too,
	// the read-only file included.
	EXPECT_TRUE(FM().DeleteDirectory(Path("tree"), true, true));
	EXPECT_FALSE(FM().DirectoryExists(Path("tree")));
	EXPECT_TRUE(FPaths::FileExists(Path("kept/precious.txt")));

	EXPECT_TRUE(FM().DeleteDirectory(Path("tree"), false, true));
	EXPECT_FALSE(FM().DeleteDirectory(Path("tree"), true, true));
	EXPECT_FALSE(FM().DeleteDirectory(Path("kept/precious.txt"), true, true)); // a file is not a folder
	EXPECT_TRUE(FPaths::FileExists(Path("kept/precious.txt")));
}

TEST_F(FFileManagerTest, TimeStampsAreUtcTicks)
{
	const FString File = Path("stamped.txt");
	EXPECT_EQ(FM().GetTimeStamp(File), FDateTime::MinValue());
	ASSERT_TRUE(Touch(File));
	// The first entry is the access time, the second the modification time.
	const timespec Times[2] = {{1577934245, 0}, {1577934245, 0}}; // 2020-01-02 03:04:05 UTC
	ASSERT_EQ(::utimensat(AT_FDCWD, *File, Times, 0), 0);
	// Ticks are 100 ns from the start of year 1: 621355968000000000 up to 1970, plus 1577934245 *
	// 10000000.
	EXPECT_EQ(FM().GetTimeStamp(File).GetTicks(), 637135310450000000LL);
}

TEST_F(FFileManagerTest, MoveCreatesFoldersAndHonoursReplace)
{
	ASSERT_TRUE(Touch(Path("src.txt"), "one"));
	ASSERT_TRUE(Touch(Path("other.txt"), "two"));
	// The destination comes first and the source second.
	EXPECT_TRUE(FM().Move(Path("to/here/dst.txt"), Path("src.txt")));
	EXPECT_FALSE(FPaths::FileExists(Path("src.txt")));
	EXPECT_FALSE(FM().Move(Path("to/here/dst.txt"), Path("other.txt"), false));
	FString Text;
	ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Path("to/here/dst.txt")));
	EXPECT_EQ(Text.Str(), "one");
	EXPECT_FALSE(FM().Move(Path("x.txt"), Path("missing.txt")));
}

TEST_F(FFileManagerTest, WholeFileHelpersRoundTripAndLeaveNoTemporaryFiles)
{
	const FString File = Path("sub/bytes.bin");
	const TArray<uint8> Bytes = {0, 1, 2, 255, 0};
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Bytes, File));
	// The second save has to replace an existing file, and the listing below shows that nothing is
	// left beside it.
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Bytes, File));
	TArray<uint8> Back;
	ASSERT_TRUE(FFileHelper::LoadFileToArray(Back, File));
	EXPECT_EQ(Back, Bytes);
	TArray<FString> Names;
	FM().FindFiles(Names, Path("sub/*"), true, true);
	EXPECT_EQ(Names, (TArray<FString>{"bytes.bin"}));

	// The three mark bytes are stored as given and dropped on loading as text.
	ASSERT_TRUE(FFileHelper::SaveStringToFile("\xEF\xBB\xBFtext", Path("bom.txt")));
	FString Text;
	ASSERT_TRUE(FFileHelper::LoadFileToString(Text, Path("bom.txt")));
	EXPECT_EQ(Text.Str(), "text");
	EXPECT_FALSE(FFileHelper::LoadFileToArray(Back, Path("missing")));
	EXPECT_FALSE(FFileHelper::SaveStringToFile("x", Path("sub"))); // a folder is never replaced
}
