/*
 * Checks that a temporary project folder takes over the project path and config while it lives and
 * gives both back, and that snapshots report the right differences. Both tests work on real files
 * through the project's own helpers.
 */
#include "Testing/TestProjectFolder.h"

#include "Core/ConfigCacheIni.h"
#include "Core/FileHelper.h"
#include "Core/FileManager.h"
#include "Core/Paths.h"

#include <gtest/gtest.h>

TEST(TestProjectFolderTest, IsTheProjectWhileAliveAndRemovedAfterwards)
{
	const FString Before = FPaths::ProjectDir();
	// Declared outside the block so the path can still be checked once the folder is gone.
	FString Dir;
	{
		FTestProjectFolder Project;
		Dir = Project.GetDir();
		ASSERT_FALSE(Dir.IsEmpty());
		EXPECT_TRUE(Dir.StartsWith("/tmp/"));
		EXPECT_EQ(FPaths::ProjectDir(), Dir);
		EXPECT_TRUE(FPaths::DirectoryExists(FPaths::ProjectConfigDir()));
		EXPECT_TRUE(FPaths::DirectoryExists(FPaths::ProjectSavedDir()));

		// Written before the Engine config is first read here, so the value can only come from
		// this folder's file.
		ASSERT_TRUE(Project.WriteDefaultEngineIni("[/Script/SMSystem.SMRuntimeSettings]\nbPreloadDefaultNodes=True\n"));
		bool bPreload = false;
		EXPECT_TRUE(FConfigCacheIni::Get().GetBool("/Script/SMSystem.SMRuntimeSettings", "bPreloadDefaultNodes",
			bPreload, FConfigCacheIni::GetConfigFilename("Engine")));
		EXPECT_TRUE(bPreload);
	}
	EXPECT_FALSE(FPaths::DirectoryExists(Dir));
	EXPECT_EQ(FPaths::ProjectDir(), Before);

	// The next test's folder starts without the config cached from this one.
	FTestProjectFolder Next;
	bool bPreload = false;
	EXPECT_FALSE(FConfigCacheIni::Get().GetBool("/Script/SMSystem.SMRuntimeSettings", "bPreloadDefaultNodes",
		bPreload, FConfigCacheIni::GetConfigFilename("Engine")));
}

TEST(TestProjectFolderTest, SnapshotsSeeAddedChangedAndRemovedEntriesOutsideExclusions)
{
	FTestProjectFolder Project;
	ASSERT_TRUE(Project.WriteDefaultGameIni("[S]\nK=V\n"));
	ASSERT_TRUE(Project.WriteFile("Saved/SaveGames/Slot.sav", "save"));
	const TArray<FString> Excluded = {"Saved/SaveGames/"};
	const FFolderSnapshot Before = Project.Snapshot(Excluded);
	// The three entries come in byte order, where "Config/" precedes "Config/DefaultGame.ini"
	// because a prefix sorts first.
	ASSERT_EQ(Before.Entries.Num(), 3); // Saved/SaveGames/ and what it holds are left out
	EXPECT_EQ(Before.Entries[0].Path.Str(), "Config/");
	EXPECT_EQ(Before.Entries[1].Path.Str(), "Config/DefaultGame.ini");
	EXPECT_EQ(Before.Entries[2].Path.Str(), "Saved/");

	ASSERT_TRUE(Project.WriteFile("Saved/SaveGames/Other.sav", "inside the exclusion"));
	EXPECT_EQ(Project.Snapshot(Excluded), Before);

	// K=W is as long as K=V, so only a comparison of the bytes can notice the change.
	ASSERT_TRUE(Project.WriteDefaultGameIni("[S]\nK=W\n"));
	ASSERT_TRUE(Project.WriteFile("Saved/Logs/x.log", "log"));
	// Removes a file under the excluded prefix, so the filtered diff below must not mention it.
	ASSERT_TRUE(IFileManager::Get().Delete(Project.GetDir() + "Saved/SaveGames/Slot.sav"));
	EXPECT_EQ(Before.Diff(Project.Snapshot(Excluded)).Str(),
		"changed Config/DefaultGame.ini\nadded Saved/Logs/\nadded Saved/Logs/x.log\n");
	// Taken without exclusions and compared the other way round, so what was added now reads as
	// removed. SaveGames/ and Other.sav appear because Before left them out; Slot.sav is in
	// neither snapshot, being excluded from the first and deleted before the second.
	const FFolderSnapshot All = Project.Snapshot();
	EXPECT_EQ(All.Diff(Before).Str(), "changed Config/DefaultGame.ini\nremoved Saved/Logs/\nremoved Saved/Logs/x.log\n"
									  "removed Saved/SaveGames/\nremoved Saved/SaveGames/Other.sav\n");
}
