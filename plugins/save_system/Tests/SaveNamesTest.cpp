/*
 * Checks how slot, user and custom names turn into save file names, and that names able to leave
 * the save folder are refused by the setters, the function library, the file layer and the loading
 * of the user config. Most tests set the file method and names on the subsystem from StartGame and
 * then ask it for a result; the last calls the rule functions directly. The config is cached in
 * memory, so the cache is unloaded wherever a test must see what reached the disk. Folder
 * snapshots taken before and after catch files written in the wrong place.
 */
#include "Core/ConfigCacheIni.h"
#include "QVLFunctionLibrary.h"
#include "QVLSaveGames.h"
#include "QVLSaveNameRules.h"
#include "QVLTestFixture.h"

namespace
{
class FSaveNamesTest : public FQVLTest
{
};

// What the "QvlUser" file on disk gives a newly made subsystem object.
FString StoredConfig(const char* Key)
{
	// Without this the new object could be filled from the cache, and a value that was never
	// written to disk would look stored.
	FConfigCacheIni::Get().UnloadAll();
	const UQVLObject* Fresh = NewObject<UQVLObject>(GetTransientPackage());
	return FString(Key) == "CurrentSaveGameName" ? Fresh->CurrentSaveGameName : Fresh->CurrentSaveUserName;
}

// Names that must never become a path: separators, dot names, control characters, the drive separator.
const char* const HostileNames[] = {"/",         "\\",   ".",    "..",   "a/b",   "a\\..", "../../x",
                                    "a/../../x", "\x01", "a\nb", "a\tb", "x\x7f", "c:",    "a\rb"};
} // namespace

TEST_F(FSaveNamesTest, SlotFileNamesInBothMethodsWithAndWithoutUser)
{
	struct FCase
	{
		EFileSaveMethod Method;
		const char* User;
		const char* Current;
		const char* Default;
		const char* Slot;
		const char* Kind;
		const char* Expected;
	};
	// A passed slot wins over the current one, and the default is used when both are empty: S2
	// beats S1, and S1 beats MySaveGame. Desktop joins slot and kind with a slash, consoles with
	// an underscore. An empty expectation means the name is refused.
	const FCase Cases[] = {
	    {FM_Desktop, "", "", "MySaveGame", "", "Level", "MySaveGame/Level"},
	    {FM_Desktop, "", "", "MySaveGame", "", "Player", "MySaveGame/Player"},
	    {FM_Desktop, "", "S1", "MySaveGame", "", "Slot", "S1/Slot"},
	    {FM_Desktop, "", "S1", "MySaveGame", "S2", "Slot", "S2/Slot"},
	    {FM_Desktop, "Ann", "S1", "MySaveGame", "", "Level", "Users/Ann/S1/Level"},
	    {FM_Desktop, "", "", "", "", "Level", "/Level"},
	    // Only the current slot is sanitised: a passed slot is used as it is.
	    {FM_Desktop, "", "", "MySaveGame", "My Save", "Level", "My Save/Level"},
	    {FM_Console, "", "", "MySaveGame", "", "Level", "MySaveGame_Level"},
	    {FM_Console, "", "S1", "MySaveGame", "S2", "Thumb", "S2_Thumb"},
	    // No user folders on consoles, even with a user left in the config.
	    {FM_Console, "Ann", "S1", "MySaveGame", "", "Player", "S1_Player"},
	    {FM_Console, "", "", "", "", "Level", "_Level"},
	    // "Users" is only reserved where it is the user tree.
	    {FM_Console, "", "", "MySaveGame", "Users", "Slot", "Users_Slot"},
	    {FM_Desktop, "", "", "MySaveGame", "Users", "Slot", ""},
	    {FM_Desktop, "", "", "MySaveGame", "users", "Slot", ""},
	    {FM_Desktop, "", "", "MySaveGame", "S1_bak0", "Slot", ""},
	    {FM_Desktop, "", "", "../x", "", "Level", ""},
	    {FM_Desktop, "", "", "MySaveGame", "", "a/b", ""},
	    {FM_Desktop, "", "", "MySaveGame", "", "", ""},
	    {FM_Desktop, "../..", "", "MySaveGame", "", "Level", ""},
	};
	UQVLObject* Subsystem = StartGame();
	for (const FCase& C : Cases)
	{
		Settings()->FileSaveMethod = C.Method;
		Settings()->DefaultSaveGameName = C.Default;
		// The fields are set directly and not through the setters, so a value the setters would
		// refuse, such as "../..", still reaches MakeSlotFileName and must be stopped there.
		Subsystem->CurrentSaveUserName = C.User;
		Subsystem->CurrentSaveGameName = C.Current;
		EXPECT_EQ(Subsystem->MakeSlotFileName(C.Slot, C.Kind).Str(), C.Expected)
		    << C.Method << " user=" << C.User << " slot=" << C.Slot << " kind=" << C.Kind;
	}
}

TEST_F(FSaveNamesTest, BackupNames)
{
	struct FCase
	{
		EFileSaveMethod Method;
		const char* Name;
		const char* Expected;
	};
	// On desktop the suffix goes on the first folder, not the last, so Users/Ann/MySaveGame is
	// copied under Users_bak0. Console names have no folders and take it at the end.
	const FCase Cases[] = {
	    {FM_Desktop, "MySaveGame/Level", "MySaveGame_bak0/Level"},
	    {FM_Desktop, "Users/Ann/MySaveGame/Level", "Users_bak0/Ann/MySaveGame/Level"},
	    // A name without a folder still gets a copy of its own beside it.
	    {FM_Desktop, "MyCustomSaveGame", "MyCustomSaveGame_bak0"},
	    {FM_Console, "MySaveGame_Level", "MySaveGame_Level_bak0"},
	};
	UQVLObject* Subsystem = StartGame();
	for (const FCase& C : Cases)
	{
		Settings()->FileSaveMethod = C.Method;
		EXPECT_EQ(Subsystem->GetBackupFileName(C.Name).Str(), C.Expected);
	}
}

TEST_F(FSaveNamesTest, CurrentSlotIsSanitisedStoredAndReadBack)
{
	UQVLObject* Subsystem = StartGame();
	// The flag is set by hand so that its clearing is visible: level data in memory belongs to the
	// old slot and must not be carried into the new one.
	Subsystem->StateFlags = QVL_LevelDataInMemory;
	// The space and the dot each become an underscore.
	EXPECT_TRUE(Subsystem->SetCurrentSaveGameName("My Save.2"));
	EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), "My_Save_2");
	EXPECT_EQ(Subsystem->StateFlags & QVL_LevelDataInMemory, 0);
	EXPECT_EQ(StoredConfig("CurrentSaveGameName").Str(), "My_Save_2");

	// The same slot again, as typed or in another case, is no change: the level data held in memory stays.
	Subsystem->StateFlags = QVL_LevelDataInMemory;
	// The comparison has to follow sanitising and ignore case: "MY SAVE.2" becomes "MY_SAVE_2",
	// which equals the current "My_Save_2".
	for (const char* Same : {"My Save.2", "my_save_2", "MY SAVE.2"})
	{
		EXPECT_TRUE(Subsystem->SetCurrentSaveGameName(Same));
		EXPECT_EQ(Subsystem->StateFlags & QVL_LevelDataInMemory, QVL_LevelDataInMemory) << Same;
	}
	// Characters no file system takes are removed; a name left with nothing is refused.
	EXPECT_TRUE(Subsystem->SetCurrentSaveGameName("Slot*?\"<>|3"));
	EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), "Slot3");
	// Nothing is left of this name, so the call fails and the previous slot stays.
	EXPECT_FALSE(Subsystem->SetCurrentSaveGameName("*?"));
	EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), "Slot3");

	FConfigCacheIni::Get().UnloadAll();
	UQVLObject* Again = StartGame();
	EXPECT_EQ(Again->CurrentSaveGameName.Str(), "Slot3");
	EXPECT_EQ(Again->GetCurrentSaveGameName().Str(), "Slot3");
	// An empty name is accepted, unlike one that becomes empty through sanitising. It clears the
	// current slot, and the getter then answers with the default.
	EXPECT_TRUE(Again->SetCurrentSaveGameName(""));
	EXPECT_EQ(Again->GetCurrentSaveGameName().Str(), "MySaveGame");
}

TEST_F(FSaveNamesTest, UserChanges)
{
	UQVLObject* Subsystem = StartGame();
	// Another user means other files, so both flags must go, including the one for the first
	// partition load.
	Subsystem->StateFlags = QVL_LevelDataInMemory | QVL_PartitionFirstLoadDone;
	EXPECT_TRUE(Subsystem->SetCurrentSaveUserName("Ann"));
	EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), "Ann");
	EXPECT_EQ(Subsystem->StateFlags, 0);
	EXPECT_EQ(StoredConfig("CurrentSaveUserName").Str(), "Ann");
	// Not sanitised: a user name is kept as typed.
	EXPECT_TRUE(Subsystem->SetCurrentSaveUserName("Ann B."));
	EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), "Ann B.");

	// While a save or load runs the user cannot change under it.
	{
		// The scope object marks the subsystem as busy for its lifetime. The closing brace ends
		// that, so the change after the block is accepted again.
		UQVLObject::FOperationScope Running(*Subsystem);
		EXPECT_FALSE(Subsystem->SetCurrentSaveUserName("Bob"));
		EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), "Ann B.");
	}
	// An empty user is valid and removes the Users folder from the names, as the next line shows.
	EXPECT_TRUE(Subsystem->SetCurrentSaveUserName(""));
	EXPECT_EQ(Subsystem->MakeSlotFileName("S", "Level").Str(), "S/Level");

	// Consoles have no user folders: a change is ignored.
	Settings()->FileSaveMethod = FM_Console;
	// The user was cleared above, so an empty field afterwards shows that "Bob" was not stored.
	EXPECT_FALSE(Subsystem->SetCurrentSaveUserName("Bob"));
	EXPECT_TRUE(Subsystem->CurrentSaveUserName.IsEmpty());
}

TEST_F(FSaveNamesTest, HostileNamesAreRefusedEverywhere)
{
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
	{
		if (Method == FM_Console)
			UseConsole();
		UQVLObject* Subsystem = StartGame();
		ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("Good"));
		// The setter answers false on consoles, so a user is set in the desktop pass only.
		if (Method == FM_Desktop)
		{
			ASSERT_TRUE(Subsystem->SetCurrentSaveUserName("Ann"));
		}
		// Later checks compare with this value, because the console pass sets no user of its own.
		const FString User = Subsystem->CurrentSaveUserName;
		const FFolderSnapshot Before = Project.Snapshot({"Saved/SaveGames/"});

		for (const char* Hostile : HostileNames)
		{
			const FString Name(Hostile);
			EXPECT_FALSE(Subsystem->SetCurrentSaveGameName(Name)) << Name;
			EXPECT_FALSE(Subsystem->SetCurrentSaveUserName(Name)) << Name;
			// The library calls give no result to check here, so the two fields compared below
			// show whether a name got through.
			UQVLFunctionLibrary::SetCurrentSaveGameName(GameInstance, Name);
			UQVLFunctionLibrary::SetCurrentSaveUserName(GameInstance, Name);
			EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), "Good");
			EXPECT_EQ(Subsystem->CurrentSaveUserName, User);
			// The name is tried as the slot and then as the kind, since either part could carry a
			// separator or a dot name.
			EXPECT_TRUE(Subsystem->MakeSlotFileName(Name, "Level").IsEmpty()) << Name;
			EXPECT_TRUE(Subsystem->MakeSlotFileName("", Name).IsEmpty()) << Name;

			// Save names straight into the file layer ("a/b" is a fine save name: a file in a folder).
			if (Name == "a/b")
				continue;
			UQVLInfoSaveGame* Info = NewObject<UQVLInfoSaveGame>(Subsystem);
			// Each name is tried alone, as the file part and as the folder part: ".." gives "..",
			// "Good/.." and "../Level".
			for (const FString& SaveName : {Name, "Good/" + Name, Name + "/Level"})
			{
				EXPECT_FALSE(Subsystem->SaveObjectToFile(SaveName, Info)) << SaveName;
				EXPECT_FALSE(Subsystem->WriteSaveGameWithBackup({1, 2, 3}, SaveName)) << SaveName;
				EXPECT_FALSE(Subsystem->LoadSaveFile(DATA_Object, SaveName, Info, true)) << SaveName;
				EXPECT_FALSE(Subsystem->IsValidSaveFile(SaveName)) << SaveName;
			}
		}
		EXPECT_EQ(Project.Snapshot({"Saved/SaveGames/"}).Diff(Before).Str(), "");
		// A snapshot sees only the disk, so the recorded calls are needed to show that no refused
		// name reached the console store.
		for (const FSaveGameCallRecord& Call : Fake().GetCalls())
			EXPECT_NE(Call.Call, ESaveGameCall::SaveGame) << Call.Name;
	}
}

TEST_F(FSaveNamesTest, HostileNamesPlantedInTheUserConfigAreDropped)
{
	struct FCase
	{
		const char* Line;
		const char* Slot;
		const char* User;
	};
	// Slot and user are judged separately: a reserved slot such as "Users" is dropped while "Ann"
	// beside it is kept. The quoted values hold their control characters as backslash escapes.
	const FCase Cases[] = {
	    {"CurrentSaveGameName=../../..\nCurrentSaveUserName=a/../../x", "", ""},
	    {"CurrentSaveGameName=..\nCurrentSaveUserName=.", "", ""},
	    {"CurrentSaveGameName=a\\b\nCurrentSaveUserName=c:", "", ""},
	    {"CurrentSaveGameName=\"x\\ty\"\nCurrentSaveUserName=\"a\\nb\"", "", ""},
	    {"CurrentSaveGameName=Users\nCurrentSaveUserName=Ann", "", "Ann"},
	    {"CurrentSaveGameName=S1_bak0\nCurrentSaveUserName=Bob", "", "Bob"},
	    {"CurrentSaveGameName=S1\nCurrentSaveUserName=Ann", "S1", "Ann"},
	};
	for (const FCase& C : Cases)
	{
		// The running game and the cached config have to go before the file is written, so that
		// StartGame takes its names from the planted text.
		StopGame();
		FConfigCacheIni::Get().UnloadAll();
		ASSERT_TRUE(WriteUserConfig(FString("[/Script/Quorvel.QVLObject]\n") + C.Line + "\n"));
		// The listed folders are left out of the comparison, since the config is rewritten and the
		// save adds a file there. A change anywhere else shows up in the diff.
		const FFolderSnapshot Before = Project.Snapshot({"Saved/SaveGames/", "Saved/Config/"});
		UQVLObject* Subsystem = StartGame();
		EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), C.Slot) << C.Line;
		EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), C.User) << C.Line;
		// The dropped values are gone from the file too.
		EXPECT_EQ(StoredConfig("CurrentSaveGameName").Str(), C.Slot);
		EXPECT_EQ(StoredConfig("CurrentSaveUserName").Str(), C.User);
		// Saving now stays inside the save folder.
		UQVLInfoSaveGame* Info = NewObject<UQVLInfoSaveGame>(Subsystem);
		// An empty slot falls back to the current one and then to the default, so the cases give
		// names such as MySaveGame/Slot, Users/Ann/MySaveGame/Slot and Users/Ann/S1/Slot.
		const FString SaveName = Subsystem->MakeSlotFileName("", "Slot");
		EXPECT_TRUE(Subsystem->SaveObjectToFile(SaveName, Info)) << SaveName;
		EXPECT_EQ(Project.Snapshot({"Saved/SaveGames/", "Saved/Config/"}).Diff(Before).Str(), "");
	}
}

TEST_F(FSaveNamesTest, NamesTooLongForAFileSystemAreRefusedAndNeverStored)
{
	UQVLObject* Subsystem = StartGame();
	const FString Long(std::string(10000, 'u').c_str());
	// 239 characters is the edge: one more "u" makes 240, which is refused below.
	const FString Longest(std::string(239, 'u').c_str());
	EXPECT_FALSE(Subsystem->SetCurrentSaveUserName(Long));
	EXPECT_FALSE(Subsystem->SetCurrentSaveGameName(Long));
	EXPECT_FALSE(Subsystem->SetCurrentSaveUserName(Longest + "u"));
	EXPECT_TRUE(Subsystem->CurrentSaveUserName.IsEmpty());
	FString Config;
	FFileHelper::LoadFileToString(Config, *UQVLObject::GetUserConfigFile());
	// Searching for the first 300 characters also catches a long name that was cut short before
	// being stored.
	EXPECT_FALSE(Config.Contains(*Long.Left(300)));
	// The longest name accepted still makes every file of the slot, backups included.
	ASSERT_TRUE(Subsystem->SetCurrentSaveGameName(Longest));
	UQVLInfoSaveGame* Info = NewObject<UQVLInfoSaveGame>(Subsystem);
	Settings()->bAutoBackup = true;
	EXPECT_TRUE(Subsystem->SaveObjectToFile(Subsystem->MakeSlotFileName(FString(), "Player"), Info));
	// The first write finds no old file to copy, so a second is needed to make the backup. Its
	// folder name is the slot plus "_bak0", 244 characters.
	EXPECT_TRUE(Subsystem->SaveObjectToFile(Subsystem->MakeSlotFileName(FString(), "Player"), Info));
}

// The rules alone, with their inputs given: no game instance, no subsystem, no world.
TEST(FSaveNameRules, FormNamesFromTheirInputsAlone)
{
	using namespace QVLSaveNameRules;
	struct FCase
	{
		FString Got;
		const char* Expected;
	};
	// With true as first argument a custom file lies inside the slot, where "player" is refused in
	// any case because the slot has a Player file of its own. With false it lies beside the slots,
	// under the user if there is one. CustomPlayerFileName also refuses a slot file's name,
	// "Level", and without a slot it returns the bare name, because no default is looked up here.
	for (const FCase& Case : {
	         FCase{SlotFileName("A", "", "Level", FM_Desktop), "A/Level"},
	         FCase{SlotFileName("A", "Ann", "Level", FM_Desktop), "Users/Ann/A/Level"},
	         FCase{SlotFileName("A", "Ann", "Level", FM_Console), "A_Level"},
	         FCase{SlotFileName("Users", "", "Level", FM_Desktop), ""},
	         FCase{SlotFileName("Users", "", "Level", FM_Console), "Users_Level"},
	         FCase{SlotFileName("A_bak0", "", "Level", FM_Desktop), ""},
	         FCase{SlotFileName("../A", "", "Level", FM_Desktop), ""},
	         FCase{CustomFileName(true, "A", "", "Journal", FM_Desktop), "A/Journal"},
	         FCase{CustomFileName(true, "A", "", "player", FM_Desktop), ""},
	         FCase{CustomFileName(false, "A", "Ann", "Settings", FM_Desktop), "Users/Ann/Settings"},
	         FCase{CustomFileName(false, "A", "", "a/b", FM_Desktop), ""},
	         FCase{CustomPlayerFileName("Checkpoint1", "A", "", FM_Console), "A_Checkpoint1"},
	         FCase{CustomPlayerFileName("Checkpoint1", "", "", FM_Desktop), "Checkpoint1"},
	         FCase{CustomPlayerFileName("Level", "A", "", FM_Desktop), ""},
	         FCase{Sanitize("My Slot.2"), "My_Slot_2"},
	     })
		EXPECT_EQ(Case.Got, FString(Case.Expected));
}
