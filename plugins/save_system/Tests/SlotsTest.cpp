/*
 * Drives the slot functions of the save subsystem, through its members and through the static
 * function library, and checks what each call leaves in files, caches and flags. Most tests start
 * a game with a world, put small files under slot names, call one function and then look at the
 * disk, the recorded store calls or the subsystem's state. The desktop method keeps a folder per
 * slot ("S1/Slot"), the console method flat names ("S1_Slot"), so several tests run the same
 * checks under both. The save method must be chosen before the game is started. A fixed clock
 * supplies the stored time stamps, while a separate platform time drives the write throttle.
 */
#include "Engine/TextureRenderTarget2D.h"
#include "QVLSlotsFixture.h"

namespace
{
class FSlotsTest : public FQVLSlotsTest
{
};

// Fixed save time, so a stamp can be compared exactly. Any later clock reading in a result shows
// that the stamp was taken again instead of read back.
const FDateTime SavedAt(2024, 5, 6, 7, 8, 9);

// Checks the four stored fields of one slot. The player names are expected as "Zed", "Ann", so
// their order must be kept and not sorted.
void ExpectSlotInfo(const UQVLInfoSaveGame* Info, const char* Name, FDateTime Time)
{
	// A failed ASSERT returns from this helper alone. The calling test goes on, but the null
	// object is not dereferenced here.
	ASSERT_NE(Info, nullptr);
	EXPECT_EQ(Info->SlotInfo.Name.Str(), Name);
	EXPECT_EQ(Info->SlotInfo.TimeStamp, Time);
	EXPECT_EQ(Info->SlotInfo.Level, FName("/Game/Maps/MyMap"));
	EXPECT_EQ(Info->SlotInfo.Players, (TArray<FString>{"Zed", "Ann"}));
}
} // namespace

TEST_F(FSlotsTest, SlotInformationIsWrittenCachedAndReadBack)
{
	struct FCase
	{
		EFileSaveMethod Method;
		const char* User;
		const char* SaveName;
	};
	// The console case must stay last: nothing in the loop switches back to the desktop method
	// once UseConsole has run.
	const FCase Cases[] = {
	    {FM_Desktop, "", "S1/Slot"},
	    {FM_Desktop, "Ann", "Users/Ann/S1/Slot"},
	    {FM_Console, "", "S1_Slot"},
	};
	for (const FCase& C : Cases)
	{
		if (C.Method == FM_Console)
			UseConsole();
		// Set again on each pass, because the pass before moved the clock on by an hour.
		Clock.SetFixed(SavedAt);
		UQVLObject* Subsystem = StartWithWorld();
		if (*C.User)
		{
			ASSERT_TRUE(Subsystem->SetCurrentSaveUserName(C.User));
		}
		ASSERT_TRUE(Subsystem->WriteSlotInfo("S1")) << C.SaveName;
		EXPECT_TRUE(Exists(C.SaveName)) << C.SaveName;
		// The written object is the cached one.
		UQVLInfoSaveGame* Written = Subsystem->GetSlotInfo("S1");
		ExpectSlotInfo(Written, "S1", SavedAt);
		// The same pointer for "s1" shows that the cache is searched without regard to case, so
		// two spellings cannot give two objects for one slot.
		EXPECT_EQ(Subsystem->GetSlotInfo("s1"), Written);
		EXPECT_EQ(UQVLFunctionLibrary::GetNamedSlotInfo(World, "S1"), Written);

		// A new game reads it from the file.
		Clock.Advance(FTimespan::FromSeconds(3600));
		// Starting again drops the cached object. From here on the checks use the fixture's Save,
		// not the Subsystem pointer of the earlier game.
		StartWithWorld();
		// The clock now stands 3600 seconds later, so a stamp still equal to SavedAt must have
		// come from the file.
		ExpectSlotInfo(Save->GetSlotInfo("S1"), "S1", SavedAt);
		EXPECT_TRUE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "S1"));

		// A slot without a file: an object with the class defaults, not none, and still no slot.
		const UQVLInfoSaveGame* Missing = UQVLFunctionLibrary::GetNamedSlotInfo(World, "Nope");
		ASSERT_NE(Missing, nullptr);
		EXPECT_TRUE(Missing->SlotInfo.Name.IsEmpty());
		EXPECT_EQ(Missing->SlotInfo.TimeStamp, FDateTime());
		EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "Nope"));
		// Asking for a missing slot must not create its file as a side effect.
		EXPECT_FALSE(Exists(Save->MakeSlotFileName("Nope", "Slot")));
	}
}

// A repeated write of one slot is refused shortly after the last one: 0.09 seconds later is too
// soon, 0.11 is late enough. A refused write returns false and leaves the stored file as it was.
TEST_F(FSlotsTest, ThrottleIsPerSlotAndOnlyForExistingFiles)
{
	struct FCase
	{
		const char* Second; // slot written after S1
		double After;       // seconds after S1's write
		bool bDeleteFirst;  // the second slot's file is gone before its write
		bool bWritten;
	};
	const FCase Cases[] = {
	    {"S1", 0.09, false, false},
	    {"S1", 0.11, false, true},
	    // Another slot is never held back by S1's write.
	    {"S2", 0.09, false, true},
	    // Nor is a slot whose file does not exist (any more).
	    {"S1", 0.09, true, true},
	};
	for (const FCase& C : Cases)
	{
		UQVLObject* Subsystem = StartWithWorld();
		// Files of the case before would otherwise still be there, and the throttle depends on
		// whether the slot's file exists.
		IFileManager::Get().DeleteDirectory(SaveGamesDir(), false, true);
		// S2 is written at 50 and S1 at 100. In the S2 case, at 100.09, S2's own write is 50.09
		// seconds old and S1's is 0.09, so a throttle shared between slots would wrongly refuse
		// it.
		FPlatformTime::SetSecondsForTesting(50.0);
		ASSERT_TRUE(Subsystem->WriteSlotInfo("S2"));
		FPlatformTime::SetSecondsForTesting(100.0);
		ASSERT_TRUE(Subsystem->WriteSlotInfo("S1"));
		if (C.bDeleteFirst)
			Subsystem->DeleteAllSaveDataForSlot(C.Second);

		const FDateTime Later = SavedAt + FTimespan::FromSeconds(300);
		// The slot clock jumps 300 seconds while platform time moves by a fraction of a second.
		// The refusal at 0.09 therefore shows that the throttle counts platform time, not the
		// stamped time.
		Clock.SetFixed(Later);
		FPlatformTime::SetSecondsForTesting(100.0 + C.After);
		EXPECT_EQ(Subsystem->WriteSlotInfo(C.Second), C.bWritten) << C.Second << " +" << C.After;
		const UQVLInfoSaveGame* Stored = ReadStored(Subsystem->MakeSlotFileName(C.Second, "Slot"));
		ASSERT_NE(Stored, nullptr);
		// The file itself tells whether the write took place: the later stamp if it did, the first
		// one if it was held back.
		EXPECT_EQ(Stored->SlotInfo.TimeStamp, C.bWritten ? Later : SavedAt) << C.Second << " +" << C.After;
		// The next case writes S1 and S2 before it sets the clock, and expects those first writes
		// to carry SavedAt.
		Clock.SetFixed(SavedAt);
	}
}

// Reading with an empty name resolves to the current slot before the cache is asked. The test
// changes the current slot from S1 to S2 and expects the answer to follow.
TEST_F(FSlotsTest, EmptyNameMeansTheCurrentSlotAndIsNeverCachedAsSuch)
{
	UQVLObject* Subsystem = StartWithWorld();
	ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("S1"));
	ASSERT_TRUE(Subsystem->WriteSlotInfo("S1"));
	FString Current;
	const UQVLInfoSaveGame* First = UQVLFunctionLibrary::GetSlotInfoSaveGame(World, Current);
	EXPECT_EQ(Current.Str(), "S1");
	EXPECT_EQ(UQVLFunctionLibrary::GetNamedSlotInfo(World, ""), First);

	ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("S2"));
	ASSERT_TRUE(Subsystem->WriteSlotInfo("S2"));
	const UQVLInfoSaveGame* Second = UQVLFunctionLibrary::GetNamedSlotInfo(World, "");
	ASSERT_NE(Second, nullptr);
	EXPECT_EQ(Second->SlotInfo.Name.Str(), "S2");
	EXPECT_EQ(Second, Subsystem->GetSlotInfo("S2"));
	EXPECT_EQ(UQVLFunctionLibrary::GetSlotInfoSaveGame(World, Current), Second);
	EXPECT_EQ(Current.Str(), "S2");
	// An entry stored under the empty name would keep pointing at S1's object after the change to
	// S2.
	EXPECT_EQ(Subsystem->CachedSaveSlots.Find(""), nullptr);
	// An empty name writes nothing.
	EXPECT_FALSE(Subsystem->WriteSlotInfo(""));
}

// Slots come newest first by the time of their slot file, and a folder without one comes last.
// Backups, loose files and the user tree are left out of the list.
TEST_F(FSlotsTest, DesktopSlotListNewestFirst)
{
	UQVLObject* Subsystem = StartWithWorld();
	// Slot folders with slot files of known times, one without, a backup, and the user tree.
	const struct
	{
		const char* SaveName;
		int64 Time;
	} Files[] = {{"Old/Slot", 1'000'000},
	             {"New/Slot", 3'000'000},
	             {"Mid/Slot", 2'000'000},
	             {"New_bak0/Slot", 4'000'000},
	             {"Users/Ann/A1/Slot", 1'500'000},
	             {"Users/Ann/A2/Slot", 2'500'000},
	             {"Users_bak0/Ann/A1/Slot", 500'000}};
	for (const auto& F : Files)
	{
		ASSERT_TRUE(Put(F.SaveName, {1, 2, 3}));
		// The times are set by hand since files written one after another could share a time, and
		// because the order of creation here differs from the order of age.
		ASSERT_TRUE(SetFileTime(UQVLObject::GetSaveFilePath(F.SaveName), F.Time));
	}
	ASSERT_TRUE(IFileManager::Get().MakeDirectory(SaveGamesDir() + "NoInfo", true));
	// A file directly in the save folder, which must not be taken for a slot.
	ASSERT_TRUE(Put("Loose", {1}));

	// New (3,000,000), Mid (2,000,000), Old (1,000,000), then NoInfo. New_bak0 has 4,000,000 and
	// would come first if backups counted.
	EXPECT_EQ(Subsystem->GetSortedSaveSlots(), (TArray<FString>{"New", "Mid", "Old", "NoInfo"}));
	// With a user set, the list is taken from Users/Ann instead: A2 (2,500,000) before A1
	// (1,500,000), and none of the slots outside that folder.
	ASSERT_TRUE(Subsystem->SetCurrentSaveUserName("Ann"));
	EXPECT_EQ(UQVLFunctionLibrary::GetSortedSaveSlots(World), (TArray<FString>{"A2", "A1"}));
	EXPECT_EQ(UQVLFunctionLibrary::GetAllSaveUsers(World), TArray<FString>{"Ann"});
}

// A name is a slot if it ends in "_Slot" in any case, and the slot is what stands before that
// ending. "A_Slot_Slot" thus gives "A_Slot", while "A_Slot_Level" gives nothing.
TEST_F(FSlotsTest, ConsoleSlotNamesAreTheSlotFilesOnly)
{
	struct FCase
	{
		const char* SaveName;
		const char* Slot; // empty: no slot
	};
	const FCase Cases[] = {
	    {"MySaveGame_Slot", "MySaveGame"},
	    {"MySaveGame_Level", ""},
	    {"MySaveGame_Player", ""},
	    {"MySaveGame_Thumb", ""},
	    // A slot named with the kind in it keeps the earlier part, and its other files give no phantom slots.
	    {"A_Slot_Slot", "A_Slot"},
	    {"A_Slot_Level", ""},
	    {"S1_SlotData", ""},
	    {"my_slot", "my"},
	    {"_Slot", ""},
	    {"MySaveGame_Slot_bak0", ""},
	};
	TArray<FString> Names;
	TArray<FString> Expected;
	for (const FCase& C : Cases)
	{
		Names.Add(C.SaveName);
		// In the table an empty Slot means that no name is extracted, but "_Slot" does extract
		// one, which is empty. It needs this branch to be expected as an empty entry, which the
		// store listing below then drops.
		if (FString(C.SaveName) == "_Slot")
			Expected.Add("");
		else if (*C.Slot)
			Expected.Add(C.Slot);
	}
	EXPECT_EQ(UQVLObject::ExtractSlotNames(Names), Expected);

	// Through the store: backups, the empty name and names with "/" are no slots.
	UseConsole();
	UQVLObject* Subsystem = StartWithWorld();
	for (const FCase& C : Cases)
		ASSERT_TRUE(Put(C.SaveName, {1}));
	ASSERT_TRUE(Put("Users/Ann/X_Slot", {1}));
	// Put in as MySaveGame, A_Slot, my, but listed with A_Slot first: the order is not that of
	// writing.
	EXPECT_EQ(Subsystem->GetSortedSaveSlots(), (TArray<FString>{"A_Slot", "MySaveGame", "my"}));
}

// Runs each set of files under both methods. The plain test needs the slot file alone, so Level
// and Player without it are no slot; the full test needs all three files.
TEST_F(FSlotsTest, Existence)
{
	struct FCase
	{
		TArray<const char*> Kinds;
		bool bSlotFile;
		bool bFull;
	};
	const FCase Cases[] = {
	    {{}, false, false},
	    {{"Slot"}, true, false},
	    {{"Level", "Player"}, false, false},
	    {{"Slot", "Level", "Player"}, true, true},
	};
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
		for (const FCase& C : Cases)
		{
			if (Method == FM_Console)
				UseConsole();
			else
				Settings()->FileSaveMethod = FM_Desktop;
			Fake().Reset();
			UQVLObject* Subsystem = StartWithWorld();
			// Removes what the case before has put, so that exactly the kinds named in the case
			// are on disk.
			IFileManager::Get().DeleteDirectory(SaveGamesDir(), false, true);
			for (const char* Kind : C.Kinds)
				ASSERT_TRUE(Put(Subsystem->MakeSlotFileName("S1", Kind), {1}));
			EXPECT_EQ(UQVLFunctionLibrary::DoesSaveSlotExist(World, "S1"), C.bSlotFile) << Method;
			EXPECT_EQ(UQVLFunctionLibrary::DoesSaveSlotExist(World, "S1", true), C.bFull) << Method;
			// The library's empty name is no slot; the member's empty name is the current one.
			ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("S1"));
			EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "", true));
			EXPECT_EQ(Subsystem->DoesFullSlotExist(""), C.bFull);
		}
	// The full test asks for all three files, in order, even when the first is missing.
	Fake().Reset();
	// The loop ended with the console method, so this call reaches the fake store and its requests
	// are recorded under flat names.
	Save->DoesFullSlotExist("Gone");
	TArray<FString> Asked;
	for (const FSaveGameCallRecord& Call : Fake().GetCalls())
		Asked.Add(Call.Name);
	// Slot is missing already, yet Player and Level are still asked for. A version that stops at
	// the first missing file would record one call.
	EXPECT_EQ(Asked, (TArray<FString>{"Gone_Slot", "Gone_Player", "Gone_Level"}));
}

// Deleting a slot must clear its folder, its cached information, the custom objects saved into it
// and, for the current slot, the flag for level data in memory. The neighbours put here share part
// of the name and must survive.
TEST_F(FSlotsTest, DesktopDeletion)
{
	UQVLObject* Subsystem = StartWithWorld();
	ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("S1"));
	for (const char* Name : {"S1/Slot", "S1/Level", "S1/Sub/Deep", "S10/Slot", "S1_bak0/Level", "Users/Ann/S1/Slot"})
		ASSERT_TRUE(Put(Name, {1}));
	// Both slots get a cache entry, so that later one must be gone while the other is still found.
	Subsystem->GetSlotInfo("S1");
	Subsystem->GetSlotInfo("S10");
	// Custom objects: one saved into S1, one into S10, one outside slots whose name contains "S1".
	auto Custom = [&](const char* Key, const char* Name, bool bInSlot, const char* Slot)
	{
		UQVLCustomSaveGame* Object = NewObject<UQVLCustomSaveGame>(Subsystem);
		Object->SaveGameName = Name;
		Object->bUseSaveSlot = bInSlot;
		Object->SlotName = Slot;
		Subsystem->CachedCustomSaves.Add(Key, Object);
	};
	Custom("Stats/S1", "Stats", true, "S1");
	Custom("Stats/S10", "Stats", true, "S10");
	Custom("MyS1Settings/", "MyS1Settings", false, "");
	Subsystem->StateFlags |= QVL_LevelDataInMemory;

	// Lower case on purpose: the folder, both caches and the current slot are all held as "S1" and
	// must still be matched.
	UQVLFunctionLibrary::DeleteAllSaveDataForSlot(World, "s1");
	EXPECT_FALSE(IFileManager::Get().DirectoryExists(SaveGamesDir() + "S1"));
	EXPECT_TRUE(Exists("S10/Slot"));
	EXPECT_TRUE(Exists("Users/Ann/S1/Slot"));
	// Backups stay, for recovery.
	EXPECT_TRUE(Exists("S1_bak0/Level"));
	EXPECT_EQ(Subsystem->CachedSaveSlots.Find("S1"), nullptr);
	EXPECT_NE(Subsystem->CachedSaveSlots.Find("S10"), nullptr);
	EXPECT_EQ(Subsystem->CachedCustomSaves.Find("Stats/S1"), nullptr);
	EXPECT_NE(Subsystem->CachedCustomSaves.Find("Stats/S10"), nullptr);
	EXPECT_NE(Subsystem->CachedCustomSaves.Find("MyS1Settings/"), nullptr);
	// The current slot's files are gone: its data held in memory is no longer valid.
	EXPECT_EQ(Subsystem->StateFlags & QVL_LevelDataInMemory, 0);

	// Another slot's deletion keeps the current slot's memory.
	Subsystem->StateFlags |= QVL_LevelDataInMemory;
	EXPECT_TRUE(Subsystem->DeleteAllSaveDataForSlot("S10"));
	// S10 is not the current slot, so its deletion must leave the flag that was just set by hand.
	EXPECT_NE(Subsystem->StateFlags & QVL_LevelDataInMemory, 0);
	EXPECT_FALSE(Exists("S10/Slot"));

	// The user tree and backup folders are no slots; an empty name is not the current slot.
	for (const char* Refused : {"Users", "users", "S1_bak0", ""})
		EXPECT_FALSE(Subsystem->DeleteAllSaveDataForSlot(Refused)) << Refused;
	EXPECT_TRUE(Exists("Users/Ann/S1/Slot"));
	EXPECT_TRUE(Exists("S1_bak0/Level"));
	// A missing slot is silent.
	EXPECT_TRUE(Subsystem->DeleteAllSaveDataForSlot("Never"));
}

TEST_F(FSlotsTest, ConsoleDeletion)
{
	UseConsole();
	// A user left in the config by a desktop build: consoles have no user folders, so names stay flat.
	ASSERT_TRUE(WriteUserConfig("[/Script/Quorvel.QVLObject]\nCurrentSaveUserName=Ann\n"));
	UQVLObject* Subsystem = StartWithWorld();
	EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), "Ann");
	ASSERT_TRUE(Subsystem->WriteSlotInfo("S1"));
	EXPECT_TRUE(Exists("S1_Slot"));
	EXPECT_EQ(Subsystem->GetSortedSaveSlots(), TArray<FString>{"S1"});
	// The thumbnail is written as a plain file, past the store, and deletion has to remove it as
	// well.
	ASSERT_TRUE(Project.WriteFile("Saved/SaveGames/S1_Thumb.sav", "picture"));
	UQVLCustomSaveGame* Stats = NewObject<UQVLCustomSaveGame>(Subsystem);
	Stats->SaveGameName = "Stats";
	Stats->bUseSaveSlot = true;
	Stats->SlotName = "S1";
	Subsystem->CachedCustomSaves.Add("Stats/S1", Stats);
	// Its name begins with "S1" but it is not saved into a slot, so neither its file nor its cache
	// entry may go.
	UQVLCustomSaveGame* Settings = NewObject<UQVLCustomSaveGame>(Subsystem);
	Settings->SaveGameName = "S1Settings";
	Subsystem->CachedCustomSaves.Add("S1Settings/", Settings);

	// Empties the call record, so that what follows holds the calls of the deletion alone.
	Fake().Reset();
	ASSERT_TRUE(Subsystem->DeleteAllSaveDataForSlot("S1"));
	TArray<FString> Deleted;
	for (const FSaveGameCallRecord& Call : Fake().GetCalls())
	{
		// Deletion does not look first: each recorded call has to be a delete, with no existence
		// test or load among them.
		EXPECT_EQ(Call.Call, ESaveGameCall::DeleteGame);
		Deleted.Add(Call.Name);
	}
	// S1_Player and S1_Level were never written, yet they are asked for too. The custom object's
	// file comes last, named from slot and object: "S1" and "Stats" give "S1_Stats".
	EXPECT_EQ(Deleted, (TArray<FString>{"S1_Player", "S1_Level", "S1_Slot", "S1_Thumb", "S1_Stats"}));
	EXPECT_FALSE(Exists("S1_Slot"));
	EXPECT_TRUE(Subsystem->GetSortedSaveSlots().IsEmpty());
	EXPECT_FALSE(FPaths::FileExists(SaveGamesDir() + "S1_Thumb.sav"));
	EXPECT_NE(Subsystem->CachedCustomSaves.Find("S1Settings/"), nullptr);

	// Backups stay, as the desktop method's backup folder does: nothing reads them back or lists them as slots.
	for (const char* Name : {"S2_Slot", "S2_Level", "S2_Level_bak0", "S2_Slot_bak0"})
		ASSERT_TRUE(Fake().SaveGame(false, Name, 0, TArray<uint8>{1}));
	ASSERT_TRUE(Subsystem->DeleteAllSaveDataForSlot("S2"));
	EXPECT_FALSE(Exists("S2_Slot"));
	EXPECT_FALSE(Exists("S2_Level"));
	EXPECT_TRUE(Exists("S2_Level_bak0"));
	EXPECT_TRUE(Exists("S2_Slot_bak0"));
	EXPECT_TRUE(Subsystem->GetSortedSaveSlots().IsEmpty());

	// Empty and refused names delete nothing.
	Fake().Reset();
	for (const char* Refused : {"", "a/b", ".."})
		EXPECT_FALSE(Subsystem->DeleteAllSaveDataForSlot(Refused));
	// Refused names are turned away before the store is called at all, not by a failed delete.
	EXPECT_TRUE(Fake().GetCalls().IsEmpty());
}

// Deleting a user removes the whole folder below Users. Caches and held level data are reset just
// when that user is the current one, who stays current afterwards.
TEST_F(FSlotsTest, UsersAreListedAndDeleted)
{
	UQVLObject* Subsystem = StartWithWorld();
	for (const char* Name : {"Users/Ann/S1/Slot", "Users/Bob/S1/Slot", "Users/Cid/S2/Level", "Users_bak0/Bob/S1/Slot"})
		ASSERT_TRUE(Put(Name, {1}));
	// A loose file among the user folders, which must not be listed as a user.
	ASSERT_TRUE(Project.WriteFile("Saved/SaveGames/Users/loose.txt", "x"));
	EXPECT_EQ(UQVLFunctionLibrary::GetAllSaveUsers(World), (TArray<FString>{"Ann", "Bob", "Cid"}));

	ASSERT_TRUE(Subsystem->SetCurrentSaveUserName("Ann"));
	Subsystem->GetSlotInfo("S1");
	Subsystem->StateFlags |= QVL_LevelDataInMemory;

	// Another user: the current user's caches and memory stay.
	UQVLFunctionLibrary::DeleteSaveUser(World, "Bob");
	EXPECT_FALSE(IFileManager::Get().DirectoryExists(SaveGamesDir() + "Users/Bob"));
	EXPECT_TRUE(Exists("Users_bak0/Bob/S1/Slot")); // backups stay, for recovery
	EXPECT_EQ(Subsystem->CachedSaveSlots.Num(), 1);
	EXPECT_NE(Subsystem->StateFlags & QVL_LevelDataInMemory, 0);

	// The current user: reset, but still current.
	EXPECT_TRUE(Subsystem->DeleteSaveUser("ann"));
	EXPECT_FALSE(IFileManager::Get().DirectoryExists(SaveGamesDir() + "Users/Ann"));
	EXPECT_TRUE(Subsystem->CachedSaveSlots.IsEmpty());
	EXPECT_EQ(Subsystem->StateFlags & QVL_LevelDataInMemory, 0);
	EXPECT_EQ(Subsystem->CurrentSaveUserName.Str(), "Ann");
	EXPECT_EQ(UQVLFunctionLibrary::GetAllSaveUsers(World), TArray<FString>{"Cid"});

	// Empty, refused, or during a running save: nothing, and no reset.
	Subsystem->GetSlotInfo("S1");
	EXPECT_FALSE(Subsystem->DeleteSaveUser(""));
	{
		// Marks an operation as running until the closing brace. Deletion must be refused
		// meanwhile for any user, current or not.
		UQVLObject::FOperationScope Running(*Subsystem);
		EXPECT_FALSE(Subsystem->DeleteSaveUser("Cid"));
		EXPECT_FALSE(Subsystem->DeleteSaveUser("Ann"));
	}
	EXPECT_TRUE(IFileManager::Get().DirectoryExists(SaveGamesDir() + "Users/Cid"));
	EXPECT_EQ(Subsystem->CachedSaveSlots.Num(), 1);
	// Missing users are silent; consoles list the same folders.
	EXPECT_TRUE(Subsystem->DeleteSaveUser("Nobody"));
	UseConsole();
	EXPECT_EQ(Subsystem->GetAllSaveUsers(), TArray<FString>{"Cid"});
}

// Each name here could leave the save folder or is no valid file name. Every slot function, member
// and library, must refuse it without changing a file, deleting a save or adding a cache entry.
TEST_F(FSlotsTest, HostileNamesThroughEverySlotFunction)
{
	const char* const HostileNames[] = {"/",         "\\",   ".",    "..",   "a/b",   "a\\..", "../../x",
	                                    "a/../../x", "\x01", "a\nb", "a\tb", "x\x7f", "c:",    "a\rb"};
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
	{
		if (Method == FM_Console)
			UseConsole();
		UQVLObject* Subsystem = StartWithWorld();
		// A valid current slot with a file on disk: a function that treated a refused name as
		// empty would reach "Good", and the snapshots or the cache count would show it.
		ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("Good"));
		ASSERT_TRUE(Subsystem->WriteSlotInfo("Good"));
		UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
		// A usable target, so that a failed export can be put down to the name.
		Target->InitAutoFormat(4, 4);
		// Outside the save folder, and a decoy a path escape would find.
		ASSERT_TRUE(Project.WriteFile("Saved/x_Slot.sav", "decoy"));
		ASSERT_TRUE(Project.WriteFile("x/Thumb.png", "decoy"));
		const FFolderSnapshot Before = Project.Snapshot({"Saved/SaveGames/"});
		const FFolderSnapshot SavesBefore = FTestProjectFolder::SnapshotOf(SaveGamesDir());
		// Starting the game and writing "Good" may have made store calls already. Only those
		// recorded after this index are judged.
		const int32 CallsBefore = Fake().GetCalls().Num();

		for (const char* Hostile : HostileNames)
		{
			const FString Name(Hostile);
			EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(World, Name)) << Name;
			EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(World, Name, true)) << Name;
			EXPECT_FALSE(Subsystem->DoesSlotFileExist(Name)) << Name;
			EXPECT_FALSE(Subsystem->DeleteAllSaveDataForSlot(Name)) << Name;
			// The library's version returns nothing, so its effect can be seen only in the
			// snapshots and calls compared after the loop.
			UQVLFunctionLibrary::DeleteAllSaveDataForSlot(World, Name);
			EXPECT_FALSE(Subsystem->DeleteSaveUser(Name)) << Name;
			UQVLFunctionLibrary::DeleteSaveUser(World, Name);
			// None at all for a refused name, where a valid name without a file gives an object
			// with defaults.
			EXPECT_EQ(UQVLFunctionLibrary::GetNamedSlotInfo(World, Name), nullptr) << Name;
			EXPECT_EQ(Subsystem->GetSlotInfo(Name), nullptr) << Name;
			EXPECT_FALSE(Subsystem->WriteSlotInfo(Name)) << Name;
			EXPECT_TRUE(Subsystem->GetThumbnailPath(Name).IsEmpty()) << Name;
			EXPECT_FALSE(Subsystem->ExportSaveThumbnail(Target, Name)) << Name;
			UQVLFunctionLibrary::ExportSaveThumbnail(World, Target, Name);
			EXPECT_EQ(UQVLFunctionLibrary::ImportSaveThumbnail(World, Name), nullptr) << Name;
		}
		EXPECT_EQ(Project.Snapshot({"Saved/SaveGames/"}).Diff(Before).Str(), "");
		EXPECT_EQ(FTestProjectFolder::SnapshotOf(SaveGamesDir()).Diff(SavesBefore).Str(), "");
		const TArray<FSaveGameCallRecord> Calls = Fake().GetCalls();
		for (int32 I = CallsBefore; I < Calls.Num(); ++I)
		{
			const FSaveGameCallRecord& Call = Calls[I];
			EXPECT_NE(Call.Call, ESaveGameCall::SaveGame) << Call.Name;
			EXPECT_NE(Call.Call, ESaveGameCall::DeleteGame) << Call.Name;
		}
		EXPECT_EQ(Subsystem->CachedSaveSlots.Num(), 1);
		EXPECT_TRUE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "Good"));
	}
}

// A null context and an object without a world both lead to no subsystem. The library must then
// return empty values, leave output arguments alone and touch no file.
TEST_F(FSlotsTest, NoSubsystemMeansDefaults)
{
	UObject* Stray = NewObject<UQVLInfoSaveGame>(GetTransientPackage());
	UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
	Target->InitAutoFormat(2, 2);
	const FFolderSnapshot Before = Project.Snapshot();
	// The cast gives both list entries the same type; a bare nullptr beside a UObject pointer
	// would not compile here.
	for (UObject* Context : {static_cast<UObject*>(nullptr), Stray})
	{
		FString Name = "untouched";
		EXPECT_TRUE(UQVLFunctionLibrary::GetSortedSaveSlots(Context).IsEmpty());
		EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(Context, "S1"));
		UQVLFunctionLibrary::DeleteAllSaveDataForSlot(Context, "S1");
		EXPECT_TRUE(UQVLFunctionLibrary::GetAllSaveUsers(Context).IsEmpty());
		UQVLFunctionLibrary::DeleteSaveUser(Context, "Ann");
		EXPECT_EQ(UQVLFunctionLibrary::GetSlotInfoSaveGame(Context, Name), nullptr);
		EXPECT_EQ(Name.Str(), "untouched");
		EXPECT_EQ(UQVLFunctionLibrary::GetNamedSlotInfo(Context, "S1"), nullptr);
		UQVLFunctionLibrary::ExportSaveThumbnail(Context, Target, "S1");
		EXPECT_EQ(UQVLFunctionLibrary::ImportSaveThumbnail(Context, "S1"), nullptr);
	}
	EXPECT_EQ(Project.Snapshot().Diff(Before).Str(), "");
}
