/*
 * Checks the exact text the path helpers return for joining, cleaning and splitting paths, for the
 * project and engine folders, and for comparing file names. Results go through Str(), so they are
 * compared byte by byte, while FString's own == ignores ASCII case. The project and engine folders
 * are process-wide state, so the test that changes them also resets them.
 */
#include "Core/Paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(PathsTest, CombineJoinsWithExactlyOneSlash)
{
	EXPECT_EQ(FPaths::Combine("a", "b").Str(), "a/b");
	EXPECT_EQ(FPaths::Combine("a/", "b").Str(), "a/b");
	EXPECT_EQ(FPaths::Combine("a//", "//b").Str(), "a/b");
	// An empty part adds no slash of its own, or this would give "a//b".
	EXPECT_EQ(FPaths::Combine("a", "", "b").Str(), "a/b");
	EXPECT_EQ(FPaths::Combine("", "b").Str(), "b");
	// Only the joints are normalised: the leading slash of the first part stays, as does the
	// trailing one of the last part below.
	EXPECT_EQ(FPaths::Combine("/root/", "Users/Ann", "/slot.sav").Str(), "/root/Users/Ann/slot.sav");
	EXPECT_EQ(FPaths::Combine("dir", "sub/").Str(), "dir/sub/");
}

TEST(PathsTest, MakeValidFileNameRemovesForbiddenCharacters)
{
	struct FCase
	{
		const char* Input;
		// '\0' drops a forbidden character; any other value takes its place.
		char Replacement;
		const char* Expected;
	};
	const FCase Cases[] = {
		{"My:Save*Game?", '\0', "MySaveGame"},
		{"a/b\\c", '\0', "abc"},
		{"\"<x>|\"", '\0', "x"},
		{"tab\there\nnew\rline", '\0', "tabherenewline"},
		{"\x01\x1f" "ok\x7f", '\0', "ok\x7f"}, // DEL is not in the set
		{"caf\xc3\xa9 . name_1", '\0', "caf\xc3\xa9 . name_1"},
		{"a:b", '_', "a_b"},
		{"", '\0', ""},
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(FPaths::MakeValidFileName(C.Input, C.Replacement).Str(), C.Expected) << C.Input;
	// The explicit length keeps the zero byte inside the string; a plain literal would end after
	// "a".
	EXPECT_EQ(FPaths::MakeValidFileName(FString(std::string("a\0b", 3))).Str(), "ab");
}

TEST(PathsTest, FilenameParts)
{
	struct FCase
	{
		const char* Path;
		const char* Clean;
		// Only the last dot of the last part splits: "c.tar.gz" gives "c.tar" and "gz", while the
		// dot in "a.b/c" belongs to the folder.
		const char* Base;
		const char* Extension;
		const char* Dir;
	};
	const FCase Cases[] = {
		{"a/b/c.txt", "c.txt", "c", "txt", "a/b"},
		{"c", "c", "c", "", ""},
		{"a.b/c", "c", "c", "", "a.b"},
		{"a/c.tar.gz", "c.tar.gz", "c.tar", "gz", "a"},
		{"/abs/x.sav", "x.sav", "x", "sav", "/abs"},
	};
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(FPaths::GetCleanFilename(C.Path).Str(), C.Clean) << C.Path;
		EXPECT_EQ(FPaths::GetBaseFilename(C.Path).Str(), C.Base) << C.Path;
		EXPECT_EQ(FPaths::GetExtension(C.Path).Str(), C.Extension) << C.Path;
		EXPECT_EQ(FPaths::GetPath(C.Path).Str(), C.Dir) << C.Path;
	}
	EXPECT_EQ(FPaths::GetExtension("a/c.png", true).Str(), ".png");
	EXPECT_EQ(FPaths::GetBaseFilename("a/b/c.txt", false).Str(), "a/b/c");
}

TEST(PathsTest, ProjectFoldersAreFullAndEndWithSlash)
{
	const FString Before = FPaths::ProjectDir();
	FPaths::SetProjectDir("/tmp/proj");
	EXPECT_EQ(FPaths::ProjectDir().Str(), "/tmp/proj/");
	EXPECT_EQ(FPaths::ProjectSavedDir().Str(), "/tmp/proj/Saved/");
	EXPECT_EQ(FPaths::ProjectConfigDir().Str(), "/tmp/proj/Config/");
	EXPECT_EQ(FPaths::ProjectContentDir().Str(), "/tmp/proj/Content/");
	EXPECT_EQ(FPaths::ProjectPluginsDir().Str(), "/tmp/proj/Plugins/");
	EXPECT_EQ(FPaths::EnginePluginsDir().Str(), "/tmp/proj/Engine/Plugins/");
	FPaths::SetEngineDir("/opt/engine");
	EXPECT_EQ(FPaths::EnginePluginsDir().Str(), "/opt/engine/Plugins/");
	FPaths::SetEngineDir("");

	char Cwd[4096];
	ASSERT_NE(getcwd(Cwd, sizeof(Cwd)), nullptr);
	// A relative folder is resolved against the working directory, and "x/.." and "." fold away.
	FPaths::SetProjectDir("rel/x/../y/./");
	EXPECT_EQ(FPaths::ProjectContentDir().Str(), std::string(Cwd) + "/rel/y/Content/");
	FPaths::SetProjectDir(Before);
}

TEST(PathsTest, FileNameCompareIgnoresOnlyAsciiCase)
{
	EXPECT_TRUE(FPaths::FileNameEqualsIgnoreCase("SphinxBase.DLL", "sphinxbase.dll"));
	EXPECT_FALSE(FPaths::FileNameEqualsIgnoreCase("sphinxbase.dll", "sphinxbase.dl"));
	EXPECT_FALSE(FPaths::FileNameEqualsIgnoreCase("\xc3\xa9.dll", "\xc3\x89.dll"));
}
