// Custom save games, raw objects carried by actor records, custom player files and the save tags of an actor.
#include "Core/BufferArchive.h"
#include "Core/GameThread.h"
#include "HAL/PlatformProcess.h"
#include "QVLActionFixture.h"
#include "QVLFunctionLibrary.h"
#include "QVLSaveGames.h"

// Game data outside slots, with members of every container kind.
class UQVLTestSettings : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UQVLTestSettings, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<UQVLTestSettings>& B)
	{
		// No CPF_SaveGame here, unlike UQVLTestNote below: the properties of a custom save are
		// written without it, as the tests that read them back show.
		B.Property("Volume", &ThisClass::Volume);
		B.Property("Unlocked", &ThisClass::Unlocked);
		B.Property("Keys", &ThisClass::Keys);
	}
	UQVLTestSettings() { SaveGameName = "Settings"; }
	// The damaged-file test expects this default back whenever the file cannot be read.
	int32 Volume = 5;
	TArray<FString> Unlocked;
	TMap<FString, int32> Keys;
};

// One per slot.
class UQVLTestJournal : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UQVLTestJournal, UQVLCustomSaveGame)
	static void RegisterReflection(TClassBuilder<UQVLTestJournal>& B) { B.Property("Pages", &ThisClass::Pages); }
	UQVLTestJournal()
	{
		SaveGameName = "Journal";
		// Puts the file under the current slot, so changing the slot leads to another object and
		// another file.
		bUseSaveSlot = true;
	}
	int32 Pages = 0;
};

// Without a name of its own.
class UQVLTestNameless : public UQVLCustomSaveGame
{
	DECLARE_CLASS(UQVLTestNameless, UQVLCustomSaveGame)
	UQVLTestNameless() { SaveGameName.Empty(); }
};

// A plain object, not a custom save: it has no file of its own and travels inside the record of
// the actor it is stored with.
class UQVLTestNote : public UObject
{
	DECLARE_CLASS(UQVLTestNote, UObject)
	static void RegisterReflection(TClassBuilder<UQVLTestNote>& B)
	{
		B.Property("Text", &ThisClass::Text, CPF_SaveGame);
	}
	FString Text;
};

// Stores a raw object of its own from its pre-save event, and notes the threads its save events ran on.
class AQVLNoteWriter : public AQVLFrameActor
{
	DECLARE_CLASS(AQVLNoteWriter, AQVLFrameActor)
	void ActorPreSave_Implementation() override
	{
		// Noted inside the event, since the thread can only be asked for while it runs.
		bPreSaveOnGameThread = IsInGameThread();
		// The text is set here and nowhere else, so finding it in the file proves that the event
		// ran before the record was built.
		Note->Text = "written in the event";
		UQVLFunctionLibrary::SaveRawObject(this, {Note, "Note"});
	}
	void ActorSaved_Implementation() override { bSavedOnGameThread = IsInGameThread(); }
	// Not a registered property, so it does not keep the note alive; the test roots the note while
	// the save runs.
	UQVLTestNote* Note = nullptr;
	// Both flags start at the opposite of what the test expects, so an event that never ran fails
	// it too.
	bool bPreSaveOnGameThread = false;
	bool bSavedOnGameThread = true;
};

IMPLEMENT_CLASS(UQVLTestSettings, QuorvelTests)
IMPLEMENT_CLASS(UQVLTestJournal, QuorvelTests)
IMPLEMENT_CLASS(UQVLTestNameless, QuorvelTests)
IMPLEMENT_CLASS(UQVLTestNote, QuorvelTests)
IMPLEMENT_CLASS(AQVLNoteWriter, QuorvelTests)

using FQVLCustomTest = FQVLActionTest;

TEST_F(FQVLCustomTest, TheSaveNameComesFromTheFileNameThenTheClassThenTheDefaultObject)
{
	struct FCase
	{
		UClass* Class;
		const char* FileName;
		FString Expected;
	};
	// One row for each step of the fallback: a file name given by the caller wins over the class's
	// "Settings"; an empty one leaves "Settings"; a class whose name is empty too gets the name of
	// its default object, "Default__" plus the class name without its U.
	for (const FCase& Case : {FCase{UQVLTestSettings::StaticClass(), "Options", "Options"},
	                          FCase{UQVLTestSettings::StaticClass(), "", "Settings"},
	                          FCase{UQVLTestNameless::StaticClass(), "", "Default__QVLTestNameless"}})
	{
		UQVLCustomSaveGame* Object = UQVLFunctionLibrary::GetCustomSave(World, Case.Class, FString(), Case.FileName);
		ASSERT_NE(Object, nullptr);
		EXPECT_EQ(Object->SaveGameName, Case.Expected);
	}
	// A class that is not a custom save game gives null, not an object of the wrong type.
	EXPECT_EQ(UQVLFunctionLibrary::GetCustomSave(World, AQVLSaveActor::StaticClass()), nullptr);
}

TEST_F(FQVLCustomTest, OneObjectPerKeySavedLoadedAndDeleted)
{
	// Null stands for every cached object, so with an empty cache there is nothing to save and the
	// result is false.
	EXPECT_FALSE(UQVLFunctionLibrary::SaveCustom(World, nullptr)) << "nothing cached";
	auto* Settings1 =
	    static_cast<UQVLTestSettings*>(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass()));
	// The second request comes from the cache. Callers can change the object and ask for it again
	// without losing the change.
	EXPECT_EQ(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass()), Settings1);
	auto* Journal =
	    static_cast<UQVLTestJournal*>(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestJournal::StaticClass()));
	Settings1->Volume = 9;
	Settings1->Unlocked = {"Sword"};
	Settings1->Keys.Add("Jump", 32);
	Journal->Pages = 3;
	// One call writes both cached objects: Settings into the root, Journal into the folder of the
	// current slot.
	EXPECT_TRUE(UQVLFunctionLibrary::SaveCustom(World, nullptr));
	EXPECT_TRUE(Exists("Settings"));
	EXPECT_TRUE(Exists(SlotFile("Journal")));
	// A slot made only of custom files is listed.
	EXPECT_TRUE(Save->GetSortedSaveSlots().Contains(Save->GetCurrentSaveGameName()));
	// Another slot gives another object; the old one is no longer saved.
	ASSERT_TRUE(Save->SetCurrentSaveGameName("Second"));
	auto* Other =
	    static_cast<UQVLTestJournal*>(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestJournal::StaticClass()));
	EXPECT_NE(Other, Journal);
	// The new slot has no journal file yet, so the object starts at its defaults and not at the 3
	// pages of the first slot.
	EXPECT_EQ(Other->Pages, 0);
	// Read back in a fresh game.
	ASSERT_TRUE(Save->SetCurrentSaveGameName(""));
	// Without this the next request would return the cached object, and the checks would pass
	// without reading the file.
	Save->CachedCustomSaves.Empty();
	auto* Again =
	    static_cast<UQVLTestSettings*>(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass()));
	EXPECT_EQ(Again->Volume, 9);
	EXPECT_EQ(Again->Unlocked, (TArray<FString>{"Sword"}));
	EXPECT_EQ(Again->Keys.FindRef("Jump"), 32);
	UQVLFunctionLibrary::DeleteCustomSave(World, Again);
	EXPECT_FALSE(Exists("Settings"));
	// Deleting must drop the cached object along with the file, or the old values would come back
	// on the next request.
	EXPECT_NE(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass()), Again);
}

TEST_F(FQVLCustomTest, KeysOfSlotAndNameNeverCollideButTwoClassesOfOneNameShareAnObject)
{
	// Name and slot are chosen so that simply joining them gives "StatsS1" all three times:
	// "StatsS" + "1", "Stats" + "S1" and "StatsS1" + "". A key built that way would hand out one
	// object for three files.
	UQVLCustomSaveGame* A = UQVLFunctionLibrary::GetCustomSave(World, UQVLTestJournal::StaticClass(), "1", "StatsS");
	UQVLCustomSaveGame* B = UQVLFunctionLibrary::GetCustomSave(World, UQVLTestJournal::StaticClass(), "S1", "Stats");
	UQVLCustomSaveGame* C = UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass(), "", "StatsS1");
	ASSERT_TRUE(A && B && C);
	EXPECT_TRUE(A != B && B != C && A != C);
	for (UQVLCustomSaveGame* Object : {A, B, C})
		EXPECT_TRUE(Save->SaveCustomObject(Object));
	EXPECT_TRUE(Exists("1/StatsS"));
	EXPECT_TRUE(Exists("S1/Stats"));
	EXPECT_TRUE(Exists("StatsS1"));
	// Kept as built: the key is the names only, so another class asking for the same file gets the first object.
	EXPECT_EQ(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestNameless::StaticClass(), "", "StatsS1"), C);
}

TEST_F(FQVLCustomTest, RefusedAndReservedNamesGiveNone)
{
	// Names that would leave the save folder or reach into another one.
	for (const char* Name : {"../x", "a/b", ".", ".."})
		EXPECT_EQ(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass(), "", Name), nullptr)
		    << Name;
	// A journal lies in its slot's folder, where these names would meet the slot's own files.
	// "player" in lower case shows that case does not matter, and "_bak0" is refused as the ending
	// of a backup.
	for (const char* Name : {"Level", "player", "Slot", "Thumb", "Journal_bak0"})
		EXPECT_EQ(UQVLFunctionLibrary::GetCustomSave(World, UQVLTestJournal::StaticClass(), "", Name), nullptr) << Name;
	// A refused name must leave no entry behind, since saving with null goes through the whole
	// cache.
	EXPECT_TRUE(Save->CachedCustomSaves.IsEmpty());
}

TEST_F(FQVLCustomTest, RawObjectsTravelWithTheirActorsRecord)
{
	AQVLFrameActor* Crate = SpawnActors(1)[0];
	AQVLFrameActor* Skipped = SpawnActors(1, "Skip")[0];
	// The tag keeps the actor out of the level file, and a raw object stored for it goes nowhere
	// either.
	Skipped->Tags.Add("QVL_SkipSave");
	UQVLTestNote* Note = NewObject<UQVLTestNote>(GetTransientPackage());
	Note->Text = "first";
	EXPECT_TRUE(UQVLFunctionLibrary::SaveRawObject(Crate, {Note, "Note"}));
	// Storing under the same id replaces the earlier object; the component count of 1 below and
	// the text read back confirm it.
	Note->Text = "newest";
	EXPECT_TRUE(UQVLFunctionLibrary::SaveRawObject(Crate, {Note, "Note"}));
	// Storing succeeds even for a skipped actor, because the tag only matters when the record is
	// written; the load further down finds nothing.
	EXPECT_TRUE(UQVLFunctionLibrary::SaveRawObject(Skipped, {Note, "Note"}));
	// An empty id is refused, as nothing could find the object again.
	EXPECT_FALSE(UQVLFunctionLibrary::SaveRawObject(Crate, {Note, ""}));
	ASSERT_EQ(Save->RawObjectData.FindRef(Crate).Components.Num(), 1);
	SaveAll(2);
	// During the load the record is found; after it, no longer.
	Crate->Tags.Remove("QVL_HasLoaded");
	Save->PrepareActors(2, CT_Load, PT_FullReload);
	ASSERT_TRUE(Save->LoadLevelFile());
	// LoadRawObject looks up a spawned actor's record in this list, so filling it by hand stands
	// for a load in progress; emptying it below ends that load.
	Save->SavedActorsPruned = Save->SavedActors;
	UQVLTestNote* Read = NewObject<UQVLTestNote>(GetTransientPackage());
	EXPECT_EQ(UQVLFunctionLibrary::LoadRawObject(Crate, {Read, "Note"}), Read);
	EXPECT_EQ(Read->Text, "newest");
	UQVLTestNote* Unknown = NewObject<UQVLTestNote>(GetTransientPackage());
	Unknown->Text = "mine";
	// The actor has a record but no such id: the object comes back untouched. An actor without a
	// record gives null instead, so the two cases can be told apart.
	EXPECT_EQ(UQVLFunctionLibrary::LoadRawObject(Crate, {Unknown, "Other"}), Unknown);
	EXPECT_EQ(Unknown->Text, "mine");
	EXPECT_EQ(UQVLFunctionLibrary::LoadRawObject(Skipped, {Read, "Note"}), nullptr) << "never written";
	Save->SavedActorsPruned.Empty();
	EXPECT_EQ(UQVLFunctionLibrary::LoadRawObject(Crate, {Read, "Note"}), nullptr);
}

// The pre-save event runs on the game thread while the level save waits for it on a worker: a raw object it stores is
// in the record the worker then builds, and so in the file.
TEST_F(FQVLCustomTest, ARawObjectStoredByThePreSaveEventOfABackgroundSaveLandsInThatSave)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	// Both settings are needed: the first moves the level save to a worker, the second brings the
	// pre-save event back to the game thread.
	Settings->bMultiThreadSaving = true;
	Settings->bPreSaveOnGameThread = true;
	FActorSpawnParameters Params;
	Params.Name = FName("Writer");
	auto* Writer = static_cast<AQVLNoteWriter*>(World->SpawnActor(AQVLNoteWriter::StaticClass(), nullptr, Params));
	// Marks the actor as one that was loaded with the level, not spawned during play.
	Writer->SetNetStartup(true);
	Writer->Note = NewObject<UQVLTestNote>(GetTransientPackage());
	// Garbage collection must not take the note between here and the event; the root is given up
	// once the save is done.
	Writer->Note->AddToRoot();
	SaveAll(2);
	Writer->Note->RemoveFromRoot();
	EXPECT_TRUE(Writer->bPreSaveOnGameThread);
	// The saved event has no such setting here and runs on the worker.
	EXPECT_FALSE(Writer->bSavedOnGameThread);

	Writer->Tags.Remove("QVL_HasLoaded");
	Save->PrepareActors(2, CT_Load, PT_FullReload);
	ASSERT_TRUE(Save->LoadLevelFile());
	Save->SavedActorsPruned = Save->SavedActors;
	UQVLTestNote* Read = NewObject<UQVLTestNote>(GetTransientPackage());
	EXPECT_EQ(UQVLFunctionLibrary::LoadRawObject(Writer, {Read, "Note"}), Read);
	EXPECT_EQ(Read->Text, "written in the event");
	Save->SavedActorsPruned.Empty();
}

TEST_F(FQVLCustomTest, AnIdOnTwoActorsOfOnePlayerFindsEachActorsOwnObject)
{
	UQVLTestNote* Note = NewObject<UQVLTestNote>(GetTransientPackage());
	struct FPair
	{
		AActor* First;
		AActor* Second;
	};
	// The first pair shares the player file and the second the level file, so the same id occurs
	// twice in each. One note serves all four calls, which works only if each call stores the text
	// as it stands at that moment.
	for (const FPair& Pair : {FPair{Controller, Controller->PlayerState}, FPair{Mode, State}})
	{
		Note->Text = Pair.First->GetName();
		UQVLFunctionLibrary::SaveRawObject(Pair.First, {Note, "Shared"});
		Note->Text = Pair.Second->GetName();
		UQVLFunctionLibrary::SaveRawObject(Pair.Second, {Note, "Shared"});
	}
	SaveAll(3);
	// These four have held data of their own, so loading the files is enough and SavedActorsPruned
	// is not filled.
	ASSERT_TRUE(Save->LoadPlayerFile());
	ASSERT_TRUE(Save->LoadLevelFile());
	for (AActor* Actor : {static_cast<AActor*>(Controller), static_cast<AActor*>(Controller->PlayerState),
	                      static_cast<AActor*>(Mode), static_cast<AActor*>(State)})
	{
		UQVLTestNote* Read = NewObject<UQVLTestNote>(GetTransientPackage());
		ASSERT_EQ(UQVLFunctionLibrary::LoadRawObject(Actor, {Read, "Shared"}), Read);
		EXPECT_EQ(Read->Text, Actor->GetName());
	}
}

TEST_F(FQVLCustomTest, ActorSavePropertiesSetAndClearTheirTags)
{
	AQVLFrameActor* Actor = SpawnActors(1)[0];
	// Counts instead of asking whether the tag is there, because a doubled tag has to show.
	const auto Count = [Actor](const char* Tag)
	{
		int32 N = 0;
		for (const FName T : Actor->Tags)
			N += T == FName(Tag);
		return N;
	};
	struct FCase
	{
		bool bSkip, bPersistent, bTransform;
		ELoadedStateMod Loaded;
		int32 Skip, Persistent, Transform, HasLoaded;
	};
	// Rows run in order on one actor; Loaded twice leaves the tag twice, as specified.
	for (const FCase& Case :
	     {FCase{true, true, true, Loaded, 1, 1, 1, 1}, FCase{true, false, true, Loaded, 1, 0, 1, 2},
	      FCase{false, false, false, NoModify, 0, 0, 0, 2}, FCase{false, false, false, Unloaded, 0, 0, 0, 0}})
	{
		// The three switches set or clear their tag without doubling it: skip is true in two rows
		// and stays at 1. The loaded tag goes 1, 2, stays at 2 with NoModify, and Unloaded removes
		// both copies at once.
		UQVLFunctionLibrary::SetActorSaveProperties(Actor, Case.bSkip, Case.bPersistent, Case.bTransform, Case.Loaded);
		EXPECT_EQ(Count("QVL_SkipSave"), Case.Skip);
		EXPECT_EQ(Count("QVL_Persistent"), Case.Persistent);
		EXPECT_EQ(Count("QVL_SkipTransform"), Case.Transform);
		EXPECT_EQ(Count("QVL_HasLoaded"), Case.HasLoaded);
	}
}

TEST_F(FQVLCustomTest, CustomPlayerFilesKeepThePlayerUnderTheirOwnName)
{
	// Desktop comes first because UseConsole is not undone inside this loop.
	for (const EFileSaveMethod Method : {FM_Desktop, FM_Console})
	{
		if (Method == FM_Console)
			UseConsole();
		Controller->Gold = 12;
		ASSERT_TRUE(UQVLFunctionLibrary::SavePlayerActorsCustom(Controller, "Checkpoint1"));
		// Desktop keeps the file in a folder, while the console name is flat, with an underscore
		// in place of the slash.
		EXPECT_TRUE(Exists(Method == FM_Desktop ? "MySaveGame/Checkpoint1" : "MySaveGame_Checkpoint1"));
		for (const char* Bad : {"../Player", "a/b", ".", "..", "", "Level"})
			EXPECT_FALSE(UQVLFunctionLibrary::SavePlayerActorsCustom(Controller, Bad)) << Bad;
		Controller->Gold = 0;
		// The custom load has to restore the player even when it is already marked as loaded.
		Controller->Tags.Add("QVL_HasLoaded");
		ASSERT_TRUE(UQVLFunctionLibrary::LoadPlayerActorsCustom(Controller, "Checkpoint1"));
		EXPECT_EQ(Controller->Gold, 12);
		EXPECT_TRUE(UQVLFunctionLibrary::DeleteCustomPlayerFile(World, "Checkpoint1"));
		// The second delete finds no file and says so, and the load after it fails as well.
		EXPECT_FALSE(UQVLFunctionLibrary::DeleteCustomPlayerFile(World, "Checkpoint1"));
		EXPECT_FALSE(UQVLFunctionLibrary::LoadPlayerActorsCustom(Controller, "Checkpoint1"));
	}
}

TEST_F(FQVLCustomTest, DamagedCustomFilesReadAsMissingAndReachNothing)
{
	for (const EFileSaveMethod Method : {FM_Console, FM_Desktop})
	{
		if (Method == FM_Console)
			UseConsole();
		else
		{
			Settings->FileSaveMethod = FM_Desktop;
			// The console pass came first and switched the backend, so real files have to be
			// chosen again here.
			IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
		}
		auto* Options = static_cast<UQVLTestSettings*>(
		    UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass(), FString(), "Damaged"));
		// Neither the default of 5 nor anything a reset gives, so a value leaking out of a damaged
		// file would show.
		Options->Volume = 11;
		ASSERT_TRUE(Save->SaveCustomObject(Options));
		Controller->Gold = 9;
		ASSERT_TRUE(UQVLFunctionLibrary::SavePlayerActorsCustom(Controller, "Checkpoint1"));
		const FString PlayerFile = Save->MakeCustomPlayerFileName("Checkpoint1");
		const TArray<uint8> Custom = Stored("Damaged");
		const TArray<uint8> Player = Stored(PlayerFile);
		// Every cut, and in the compressed form every flipped byte: the check fails, the object keeps its defaults
		// and the player is left as it was.
		const auto Damaged = [Method](const TArray<uint8>& Whole)
		{
			// Desktop writes go through real files: every fifth offset keeps the case fast.
			const int32 Step = Method == FM_Desktop ? 5 : 1;
			TArray<TArray<uint8>> Out;
			// Starts with the empty file and stops one step short of the whole one, so every copy
			// is really cut.
			for (int32 Length = 0; Length < Whole.Num(); Length += Step)
				Out.Add(TArray<uint8>(Whole.GetData(), Length));
			// Only the compressed form is flipped: its check covers the bytes, while a changed
			// byte in a flat file can still read as a valid value.
			if (Method == FM_Desktop)
				for (int32 I = 0; I < Whole.Num(); I += Step)
				{
					TArray<uint8> Flipped = Whole;
					// The mask is not zero, so the byte is sure to change: 0x00 becomes 0x5A.
					Flipped[I] ^= 0x5A;
					Out.Add(Flipped);
				}
			return Out;
		};
		// A custom save is read whole, trailer included: a cut inside the trailer keeps the defaults too. A custom
		// player file is a player file, whose read leaves the trailer unread.
		FSaveVersionInfo Info = Save->MakeSaveVersionInfo();
		// Written only to measure it: the trailer's length depends on the version strings.
		FBufferArchive Trailer;
		Trailer << Info.PluginVersion << Info.GameVersion;
		for (const TArray<uint8>& Bytes : Damaged(Custom))
		{
			ASSERT_TRUE(Put("Damaged", Bytes));
			// The object cached by the last round would hide the damaged file.
			Save->CachedCustomSaves.Empty();
			EXPECT_FALSE(Save->CheckSaveFile(DATA_Object, "Damaged", false)) << Bytes.Num();
			auto* Read = static_cast<UQVLTestSettings*>(
			    UQVLFunctionLibrary::GetCustomSave(World, UQVLTestSettings::StaticClass(), FString(), "Damaged"));
			// Damage does not give null: the caller still gets a usable object with its defaults.
			ASSERT_NE(Read, nullptr);
			EXPECT_EQ(Read->Volume, 5) << Bytes.Num();
			// A direct load into the existing object must fail as well and leave its values alone.
			EXPECT_FALSE(Save->LoadSaveFile(DATA_Object, "Damaged", Read, false)) << Bytes.Num();
			EXPECT_EQ(Read->Volume, 5) << Bytes.Num();
		}
		for (const TArray<uint8>& Bytes : Damaged(Player))
		{
			ASSERT_TRUE(Put(PlayerFile, Bytes));
			Controller->Gold = 1;
			Controller->Tags.Empty();
			const bool bRead = UQVLFunctionLibrary::LoadPlayerActorsCustom(Controller, "Checkpoint1");
			// In a flat file a cut inside the trailer leaves the body whole, so the load may
			// succeed. With 200 bytes and a trailer of 20, lengths 0 to 179 must fail and 180 to
			// 199 are not judged. A compressed file must fail at any cut.
			if (Method == FM_Desktop || Bytes.Num() < Player.Num() - Trailer.Num())
			{
				EXPECT_FALSE(bRead) << Bytes.Num();
				EXPECT_EQ(Controller->Gold, 1);
			}
		}
	}
}
