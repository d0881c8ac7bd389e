/*
 * Tests how a world's actors are saved and restored: how records are named, filled and listed,
 * which bytes reach the level file, and how the data of several levels is stacked or merged. Most
 * tests spawn actors, call PrepareActors to build the actor list and then SaveLevelActors to write
 * it, so the list has to be prepared before the save. Results are checked as raw stored bytes
 * through FileOf, or by LoadSaveFile, which fills SavedActors and the level archive list. The
 * tests share the fixture's Save, Settings, World and GameInstance. Two tests save from other
 * threads, which need the test's thread to run their pre-save events.
 */
#include "Async/TaskGraph.h"
#include "Components/SceneComponent.h"
#include "Core/ArchiveLoadCompressedProxy.h"
#include "Core/ArchiveSaveCompressedProxy.h"
#include "Core/Compression.h"
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "QVLFailingCodec.h"
#include "QVLTestActors.h"

#include <chrono>
#include <thread>

namespace
{
const FName HasLoaded("QVL_HasLoaded");

// The result of LoadGame is dropped, so callers take an empty array to mean that no file was
// stored under the name.
TArray<uint8> FileOf(const FString& SaveName)
{
	TArray<uint8> Bytes;
	IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, SaveName, 0, Bytes);
	return Bytes;
}

// Counts repeats of the tag, which a plain "has tag" check could not tell from a single one. Each
// comparison adds 0 or 1.
int32 CountTag(const AActor* Actor, FName Tag)
{
	int32 N = 0;
	for (const FName& T : Actor->Tags)
		N += T == Tag;
	return N;
}
} // namespace

TEST_F(FQVLWorldTest, SaveNamesAndLevelName)
{
	struct FCase
	{
		const char* Name;
		bool bPlaced;
		const char* SaveName;
	};
	// A placed actor gets the map's name in front, so Door becomes MyMap_Door. A name that already
	// starts with it, in whatever case, stays as it is, and so does the name of an actor spawned
	// at run time.
	const FCase Cases[] = {
	    {"Door", true, "MyMap_Door"},
	    {"mymap_Door", true, "mymap_Door"},
	    {"BP_Chest_C_3", false, "BP_Chest_C_3"},
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(Save->GetActorSaveName(Spawn<AQVLSaveActor>(C.Name, C.bPlaced)), FString(C.SaveName)) << C.Name;
	EXPECT_EQ(UQVLObject::GetLevelName(World), FName("/Game/Maps/MyMap"));
	// The prefix is cut off without regard to case: /GAME/ removes the start of /Game/Maps/MyMap
	// and leaves Maps/MyMap. A null world gives the empty name.
	World->StreamingLevelsPrefix = "/GAME/";
	EXPECT_EQ(UQVLObject::GetLevelName(World), FName("Maps/MyMap"));
	EXPECT_EQ(UQVLObject::GetLevelName(nullptr), FName());
}

TEST_F(FQVLWorldTest, ComponentsEventsAndLoadedTag)
{
	AQVLSaveActor* Actor = Spawn<AQVLSaveActor>("Chest", false);
	UQVLSaveComp* Loose = NewObject<UQVLSaveComp>(Actor, "Loose"); // never registered
	Actor->Extra = {Actor->Part, Actor->Part, nullptr, Loose};
	// The list comes back exactly as the actor gave it, with the repeat, the null and the
	// unregistered component. They are sorted out later, in MakeActorSaveData.
	const TArray<UActorComponent*> List = UQVLObject::GetComponentsToSave(Actor);
	EXPECT_EQ(List, (TArray<UActorComponent*>{Actor->Part, Actor->Part, nullptr, Loose}));
	EXPECT_TRUE(UQVLObject::GetComponentsToSave(Spawn<AQVLPlainActor>("Plain", false)).IsEmpty());

	// The second round meets an actor that already carries the loaded tag and must neither add it
	// again nor change the events.
	for (int32 Round = 0; Round < 2; ++Round)
	{
		FQVLEventLog::Lines().Empty();
		const FActorSaveData Record = Save->MakeActorSaveData(Actor, AT_Runtime);
		// The actor's pre-save comes first, then one event per usable component entry, then the
		// saved event. Part is listed twice and so is told twice, while the null and the
		// unregistered Loose get no event.
		EXPECT_EQ(FQVLEventLog::Lines(), (TArray<FString>{"Chest.ActorPreSave", "Part.ComponentPreSave",
		                                                  "Part.ComponentPreSave", "Chest.ActorSaved"}));
		// Four entries went in and two records come out: both are for Part, as the repeat is kept.
		ASSERT_EQ(Record.SaveData.Components.Num(), 2);
		EXPECT_TRUE(NameBytesEqual(Record.SaveData.Components[0].Name, "Part"));
		EXPECT_FALSE(Record.SaveData.Data.IsEmpty());
	}
	// Saved twice, tagged once.
	EXPECT_EQ(CountTag(Actor, HasLoaded), 1);
}

TEST_F(FQVLWorldTest, RecordTransforms)
{
	AActor* Parent = Spawn<AQVLSaveActor>("Parent", true);
	struct FCase
	{
		const char* Name;
		EActorType Type;
		EComponentMobility::Type Mobility;
		bool bAttached;
		bool bSkipTransform;
		bool bIdentity;
	};
	// The location is recorded just for the movable, unattached actor without the skip tag. The
	// other rows each change one thing that makes the record fall back to the identity transform.
	const FCase Cases[] = {
	    {"Movable", AT_Placed, EComponentMobility::Movable, false, false, false},
	    {"Static", AT_Placed, EComponentMobility::Static, false, false, true},
	    {"Stationary", AT_Placed, EComponentMobility::Stationary, false, false, true},
	    {"Attached", AT_Placed, EComponentMobility::Movable, true, false, true},
	    {"Skipped", AT_Runtime, EComponentMobility::Movable, false, true, true},
	    {"Kept", AT_Persistent, EComponentMobility::Movable, false, false, true},
	};
	for (const FCase& C : Cases)
	{
		AQVLSaveActor* Actor = Spawn<AQVLSaveActor>(C.Name, C.Type == AT_Placed);
		Actor->SetActorLocation(FVector(10, 20, 30));
		Actor->Part->SetRelativeLocation(FVector(1, 0, 0));
		Actor->Root->SetMobility(C.Mobility);
		// Keeping the world transform leaves the actor at (10, 20, 30), so a zero in the record
		// comes from the attachment and not from a move.
		if (C.bAttached)
			Actor->Root->AttachToComponent(Parent->GetRootComponent(), FAttachmentTransformRules::KeepWorldTransform);
		if (C.bSkipTransform)
			Actor->Tags.Add("QVL_SkipTransform");
		const FActorSaveData Record = Save->MakeActorSaveData(Actor, C.Type);
		EXPECT_EQ(Record.Transform.GetTranslation(), C.bIdentity ? FVector(0, 0, 0) : FVector(10, 20, 30)) << C.Name;
		EXPECT_EQ(Record.Type, uint8(C.Type)) << C.Name;
		// Runtime and persistent records carry the path of their class; for placed ones the field
		// stays empty.
		const bool bClass = C.Type == AT_Runtime || C.Type == AT_Persistent;
		EXPECT_EQ(DecodeNameBytes(Record.Class), bClass ? AQVLSaveActor::StaticClass()->GetPathName() : FString())
		    << C.Name;
		// A component keeps its relative transform whatever its actor's mobility.
		ASSERT_EQ(Record.SaveData.Components.Num(), 1);
		EXPECT_EQ(Record.SaveData.Components[0].Transform.GetTranslation(), FVector(1, 0, 0)) << C.Name;
	}
}

TEST_F(FQVLWorldTest, PrepareActorsAndStructFlags)
{
	AQVLSaveActor* Placed = Spawn<AQVLSaveActor>("Door", true);
	AQVLSaveActor* Runtime = Spawn<AQVLSaveActor>("Chest", false);
	Spawn<AQVLSaveActor>("Hidden", true)->Tags.Add("QVL_SkipSave");
	Spawn<AQVLPlainActor>("Plain", false);
	// Gives the names in list order, so the checks below cover the order as well as the content.
	auto Listed = [this]
	{
		TArray<FString> Names;
		for (const TWeakObjectPtr<AActor>& Weak : Save->GetActorList())
			Names.Add(Weak.Get()->GetName());
		return Names;
	};
	// Hidden is left out because of its skip tag, and Plain is not listed either. A save needs no
	// lookup by name, so the actor map stays empty.
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	EXPECT_EQ(Listed(), (TArray<FString>{"Door", "Chest"}));
	EXPECT_TRUE(Save->GetActorMap().IsEmpty());
	// Runtime-only preparation rebuilds the list instead of adding to it: Door is gone and Chest
	// appears once.
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_RuntimeOnly);
	EXPECT_EQ(Listed(), (TArray<FString>{"Chest"}));

	// The members of a struct holding itself through an array are marked, and marking ends.
	UScriptStruct* Node = StaticStructOf(static_cast<FQVLTestNode*>(nullptr));
	for (FProperty* Property : TFieldRange<FProperty>(Node))
		EXPECT_TRUE(Property->HasAnyPropertyFlags(CPF_SaveGame)) << *Property->GetName();

	// With both actors tagged as loaded, a default load passes over the placed Door but still
	// lists the runtime Chest.
	Placed->Tags.Add(HasLoaded);
	Runtime->Tags.Add(HasLoaded);
	Save->PrepareActors(QVL_DataLevel, CT_Load, PT_Default);
	EXPECT_EQ(Listed(), (TArray<FString>{"Chest"}));
	EXPECT_TRUE(Save->GetActorMap().Contains("Chest"));
	// A full reload ignores the earlier load: the tagged Door is listed again and loses its tag,
	// and the flag for level data held in memory is cleared.
	Save->StateFlags |= QVL_LevelDataInMemory;
	Save->PrepareActors(QVL_DataLevel, CT_Load, PT_FullReload);
	EXPECT_EQ(Listed(), (TArray<FString>{"Door", "Chest"}));
	EXPECT_TRUE(Save->GetActorMap().Contains("MyMap_Door"));
	EXPECT_FALSE(Placed->ActorHasTag(HasLoaded));
	EXPECT_EQ(Save->StateFlags & QVL_LevelDataInMemory, 0);
}

// The map is keyed by FName, which stores a number suffix apart from the text as the number plus
// one. Crate_7 is split, while Crate_01 keeps its text because the leading zero would be lost.
// Crate_2147483646 still fits an int32 after the addition; Crate_2147483647 would overflow and
// stays text. A key built from the save name has to match in each of these cases.
TEST_F(FQVLWorldTest, RestoresFindActorsUnderTheNameMadeFromTheirSaveName)
{
	// Names whose number suffix is split off, kept in the text, or at the edge of either.
	const TArray<FString> Names = {"Crate_7",   "Crate_0", "Crate_01",         "Crate__3",         "_5",
	                               "Crate_7_3", "Crate_",  "Crate_2147483646", "Crate_2147483647", "9"};
	TArray<AActor*> Actors;
	for (const FString& Name : Names)
		Actors.Add(Spawn<AQVLSaveActor>(*Name, false));
	Actors.Add(Spawn<AQVLSaveActor>("Door_2", true));
	Save->PrepareActors(QVL_DataLevel, CT_Load, PT_FullReload);
	// Equal counts show that no two of the eleven names fell onto the same key.
	EXPECT_EQ(Save->GetActorMap().Num(), Actors.Num());
	for (AActor* Actor : Actors)
	{
		const FString SaveName = Save->GetActorSaveName(Actor);
		const TWeakObjectPtr<AActor>* Found = Save->GetActorMap().Find(FName(SaveName));
		ASSERT_TRUE(Found) << *SaveName;
		EXPECT_EQ(Found->Get(), Actor) << *SaveName;
	}
	EXPECT_TRUE(Save->GetActorMap().Contains("MyMap_Door_2"));
}

TEST_F(FQVLWorldTest, ConsoleEmptyLevelFileGoldenBytes)
{
	// Console mode is set before the save because it decides the format and the name: the file is
	// MySaveGame_Level here, against MySaveGame/Level on desktop.
	UseConsole();
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	ASSERT_TRUE(Save->SaveLevelActors(false));
	TArray<uint8> Expected = {'G', 'V', 'A', 'S', 0x0A, 0x02, 0,    0,    0xF1, 0x03, 0, 0, 5,
	                          0,   3,   0,   2,   0,    0xFE, 0x4B, 0xBF, 0x01, 17,   0, 0, 0};
	// The 17 near the end of the bytes above is the length of this string: 16 characters and the
	// closing zero added below.
	for (const char C : FString("++Dormik+StandIn"))
		Expected.Add(uint8(C));
	Expected.Add(0);
	// Six empty arrays, each written as a four-byte count of zero, make the 24 bytes.
	Expected.insert(Expected.end(), 24,
	                0); // actors, scripts, game mode (data, components), game state (data, components)
	const FString Level = "/Game/Maps/MyMap";
	// The length counts the closing zero: 16 characters plus one gives 17. It fits the lowest
	// byte, so the other three are zero.
	Expected.Append({uint8(Level.Len() + 1), 0, 0, 0});
	for (const char C : Level)
		Expected.Add(uint8(C));
	Expected.Add(0);
	// Two more strings in the same layout, 8 bytes for QVL_170 and 14 for SAVEGAME_1000 with their
	// closing zeros. With the two four-byte lengths the trailer takes 30 bytes.
	const uint8 Trailer[] = {8, 0,   0,   0,   'Q', 'V', 'L', '_', '1', '7', '0', 0,   14,  0,   0,
	                         0, 'S', 'A', 'V', 'E', 'G', 'A', 'M', 'E', '_', '1', '0', '0', '0', 0};
	Expected.Append(Trailer, int32(sizeof(Trailer)));
	EXPECT_EQ(FileOf("MySaveGame_Level"), Expected);
}

TEST_F(FQVLWorldTest, LevelFileRoundTripKeepsDestroyedActors)
{
	// Desktop has to come first, as nothing in the loop switches console mode off again.
	for (const bool bConsole : {false, true})
	{
		SCOPED_TRACE(bConsole ? "console" : "desktop");
		if (bConsole)
			UseConsole();
		AQVLSaveActor* Door = Spawn<AQVLSaveActor>(bConsole ? "DoorC" : "Door", true);
		AQVLSaveActor* Kept = Spawn<AQVLSaveActor>(bConsole ? "KeptC" : "Kept", true);
		Kept->Tags.Add("QVL_Persistent");
		Door->Health = 42;
		// No actor of this name is in the world, so its record can reach the file only through
		// DestroyedActors.
		FActorSaveData Gone;
		Gone.Name = EncodeNameBytes("MyMap_Gate");
		Gone.Type = AT_Destroyed;
		Save->DestroyedActors = {Gone};
		Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
		// A destroyed placed actor is still in the second save of the session.
		ASSERT_TRUE(Save->SaveLevelActors(false));
		ASSERT_TRUE(Save->SaveLevelActors(false));
		// Health is cleared after the saves, so the 42 expected below must come from the file. The
		// byte put into the game mode data is stale on purpose: the load has to empty it.
		Door->Health = 0;
		Save->SavedGameMode.Data = {1};
		const FString File = Save->MakeSlotFileName("", "Level");
		ASSERT_TRUE(Save->LoadSaveFile(DATA_Level, File, nullptr, false));
		TArray<FString> Names;
		// Joins name and type number, such as MyMap_Door:1. The numbers expected below are 1 for
		// placed, 6 for persistent and 7 for destroyed.
		for (const FActorSaveData& R : Save->SavedActors)
			Names.Add(DecodeNameBytes(R.Name) + ":" + FString::FromInt(R.Type));
		const FString D = bConsole ? "MyMap_DoorC:1" : "MyMap_Door:1";
		const FString K = bConsole ? "MyMap_KeptC:6" : "MyMap_Kept:6";
		EXPECT_TRUE(Names.Contains(D) && Names.Contains(K) && Names.Contains("MyMap_Gate:7"));
		const FActorSaveData* DoorRecord = Save->SavedActors.FindByPredicate(
		    [&](const FActorSaveData& R) { return NameBytesEqual(R.Name, Save->GetActorSaveName(Door)); });
		ASSERT_NE(DoorRecord, nullptr);
		Save->DeserializeObjectFromBytes(Door, DoorRecord->SaveData.Data, Save->SavedLevelVersions);
		EXPECT_EQ(Door->Health, 42);
		// The world's game mode saved nothing: the earlier read's data is gone.
		EXPECT_TRUE(Save->SavedGameMode.Data.IsEmpty());

		// Damaged files: every truncation reads false.
		const TArray<uint8> Whole = FileOf(File);
		// The cuts run from one byte up to 31 bytes short of the whole, so each loses at least the
		// last byte before the 30-byte trailer of two strings (4 + 8 + 4 + 14).
		if (bConsole)
			for (int32 Size = 1; Size < Whole.Num() - 30; ++Size)
			{
				ASSERT_TRUE(IPlatformFeaturesModule::Get().GetSaveGameSystem()->SaveGame(
				    false, "Cut", 0, TArray<uint8>(Whole.GetData(), Size)));
				EXPECT_FALSE(Save->LoadSaveFile(DATA_Level, "Cut", nullptr, false)) << Size;
			}
		// Clears this round's actors and destroyed records so that they do not turn up in the next
		// round's file.
		Door->Destroy();
		Kept->Destroy();
		Save->DestroyedActors.Empty();
	}
}

TEST_F(FQVLWorldTest, CapturedNamesMemoryOnlyAndCustomNames)
{
	Spawn<AQVLSaveActor>("Door", true);
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	// The names are captured before the slot is renamed. Passing them to the save sends the file
	// to the old slot, MySaveGame, and leaves Other without one.
	const UQVLObject::FSaveNames Names = Save->CaptureSaveNames();
	ASSERT_TRUE(Save->SetCurrentSaveGameName("Other"));
	ASSERT_TRUE(Save->SaveLevelActors(false, Names));
	EXPECT_FALSE(FileOf("MySaveGame/Level").IsEmpty());
	EXPECT_TRUE(FileOf("Other/Level").IsEmpty());

	// Memory only: no file, level data held.
	ASSERT_TRUE(Save->SaveLevelActors(true));
	EXPECT_TRUE(FileOf("Other/Level").IsEmpty());
	EXPECT_NE(Save->StateFlags & QVL_LevelDataInMemory, 0);

	// Custom files may not take the names of a slot's own files.
	struct FCase
	{
		const char* Name;
		bool bRefused;
	};
	// An empty result means the name is refused. The reserved names match in any case, as player
	// and SLOT show, and a name ending like a backup (Stats_bak0) is refused although plain Stats
	// is accepted.
	for (const FCase& C : {FCase{"Level", true}, FCase{"player", true}, FCase{"SLOT", true}, FCase{"Thumb", true},
	                       FCase{"Stats_bak0", true}, FCase{"Stats", false}})
	{
		EXPECT_EQ(Save->MakeCustomFileName(true, "S1", C.Name).IsEmpty(), C.bRefused) << C.Name;
		EXPECT_EQ(Save->MakeCustomPlayerFileName(C.Name).IsEmpty(), C.bRefused) << C.Name;
	}
	EXPECT_EQ(Save->MakeCustomFileName(true, "S1", "Stats"), FString("S1/Stats"));
	// Outside a slot there is nothing to collide with, so even Level is accepted.
	EXPECT_EQ(Save->MakeCustomFileName(false, "", "Level"), FString("Level"));
}

TEST_F(FQVLWorldTest, LevelStackOrder)
{
	Settings->MultiLevelSaving = ML_Normal;
	auto Levels = [this]
	{
		TArray<FString> Out;
		for (const FLevelArchive& A : Save->LevelArchiveList)
			Out.Add(A.Level.ToString());
		return Out;
	};
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	// Saving to memory is enough to put MyMap on the archive list, where the save of the second
	// map finds it.
	ASSERT_TRUE(Save->SaveLevelActors(true));
	UWorld* MapB = Engine.CreateWorld("MapB");
	GameInstance->SetWorld(MapB);
	// The persistent tag moves this actor's record out of MapB and into the virtual level checked
	// below.
	MapB->SpawnActor(AQVLSaveActor::StaticClass())->Tags.Add("QVL_Persistent");
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	ASSERT_TRUE(Save->SaveLevelActors(false));
	EXPECT_EQ(Levels(), (TArray<FString>{"/Game/Maps/MyMap", "/Game/Maps/MapB"}));
	// The file: MapB first, then MyMap, then the persistent actors.
	Save->LevelArchiveList.Empty();
	// The list was emptied first, so the three entries come from the file. In memory the current
	// level was last; in the file it is first.
	ASSERT_TRUE(Save->LoadSaveFile(DATA_Level, "MySaveGame/Level", nullptr, false));
	EXPECT_EQ(Levels(), (TArray<FString>{"/Game/Maps/MapB", "/Game/Maps/MyMap", "VirtualPersistentActorLevel"}));
	EXPECT_TRUE(Save->LevelArchiveList[1].Actors.IsEmpty());
	EXPECT_EQ(Save->LevelArchiveList[2].Actors.Num(), 1);
	// Puts the fixture's own world back, as MapB was current until here.
	GameInstance->SetWorld(World);
}

// The streaming merge: remembered placed and destroyed records join the current ones, the first record of a name
// (exact bytes) is the one replaced, and a streamed-out level's record stays. Checked against record-by-record
// add-or-replace, duplicates and case-only variants included.
TEST_F(FQVLWorldTest, StreamMergeMatchesRecordByRecord)
{
	Settings->MultiLevelSaving = ML_Stream;
	// The single data byte marks where a record came from, so the summaries show which of several
	// records with one name survived.
	auto Record = [](const char* Name, EActorType Type, uint8 Value)
	{
		FActorSaveData R;
		R.Name = EncodeNameBytes(Name);
		R.Type = uint8(Type);
		R.SaveData.Data = {Value};
		return R;
	};
	const TArray<FActorSaveData> Remembered = {Record("Sub_Lamp", AT_Placed, 1), Record("MyMap_Door", AT_Placed, 2),
	                                           Record("Sub_Wall", AT_Destroyed, 3)};
	FLevelArchive Current;
	Current.Level = "/Game/Maps/MyMap";
	Current.Actors = {Record("MyMap_Door", AT_Placed, 5),    Record("Chest_1", AT_Runtime, 6),
	                  Record("mymap_door", AT_Placed, 7),    Record("MyMap_Door", AT_Placed, 8),
	                  Record("MyMap_Gate", AT_Destroyed, 9), Record("Chest_1", AT_Runtime, 10)};

	// The plain model of the merge. First the current placed and destroyed records go into the
	// remembered ones: Door 2 becomes 5 and then 8, mymap_door and the gate are added, and the
	// runtime chests are passed over. Then that result goes into the current records: the first
	// Door turns from 5 to 8, and Sub_Lamp and Sub_Wall are appended.
	TArray<FActorSaveData> Stream = Remembered;
	for (const FActorSaveData& R : Current.Actors)
		if (R.Type == AT_Placed || R.Type == AT_Destroyed)
			AddOrReplaceActorRecord(R, Stream);
	TArray<FActorSaveData> Expected = Current.Actors;
	for (const FActorSaveData& R : Stream)
		AddOrReplaceActorRecord(R, Expected);

	Save->MultiLevelStreamData.Actors = Remembered;
	// The merge has two results: the returned archive and the updated remembered records, which
	// the next merge would start from. Both are compared with the model.
	const FLevelArchive Merged = Save->MergeStreamedLevels(Current);
	auto Summary = [](const TArray<FActorSaveData>& Records)
	{
		TArray<FString> Out;
		for (const FActorSaveData& R : Records)
			Out.Add(FString::Printf("%s:%d:%d", *DecodeNameBytes(R.Name), int32(R.Type), int32(R.SaveData.Data[0])));
		return Out;
	};
	EXPECT_EQ(Summary(Merged.Actors), Summary(Expected));
	EXPECT_EQ(Summary(Save->MultiLevelStreamData.Actors), Summary(Stream));
	// The written-out list keeps the test from passing when the model and the merge share the same
	// mistake.
	EXPECT_EQ(Summary(Merged.Actors),
	          (TArray<FString>{"MyMap_Door:1:8", "Chest_1:0:6", "mymap_door:1:7", "MyMap_Door:1:8", "MyMap_Gate:7:9",
	                           "Chest_1:0:10", "Sub_Lamp:1:1", "Sub_Wall:7:3"}));
}

// Two level saves from background threads take turns on the save lock; ActorPreSave hops to the game thread.
TEST_F(FQVLWorldTest, BackgroundSavesUnderTheLock)
{
	Settings->bPreSaveOnGameThread = true;
	// A save tags an actor that lacks the loaded tag. With the tag already there, both saves find
	// the actors in the same state.
	for (int32 I = 0; I < 8; ++I)
		Spawn<AQVLSaveActor>(*FString::Printf("A%d", I), true)->Tags.Add(HasLoaded);
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	std::atomic<int32> Done{0};
	std::atomic<bool> bOk{true};
	auto Run = [&]
	{
		if (!Save->SaveLevelActors(false))
			bOk = false;
		// Counted last, so that once Done reaches 2 both results are already in bOk.
		++Done;
	};
	std::thread First(Run), Second(Run);
	// The wait has to come before the joins: the saves need this thread for their ActorPreSave
	// events, and a join would block it.
	EXPECT_TRUE(Engine.WaitUntil([&] { return Done == 2; }));
	First.join();
	Second.join();
	EXPECT_TRUE(bOk);
	int32 PreSaves = 0;
	for (const FString& Line : FQVLEventLog::Lines())
		PreSaves += Line.EndsWith(".ActorPreSave");
	// Eight actors in two saves give 16.
	EXPECT_EQ(PreSaves, 16);
	// One save after the other: the second one's events all follow the first one's, in the same order.
	const TArray<FString>& Lines = FQVLEventLog::Lines();
	ASSERT_EQ(Lines.Num() % 2, 0);
	const int32 Half = Lines.Num() / 2;
	EXPECT_EQ(TArray<FString>(Lines.begin(), Lines.begin() + Half), TArray<FString>(Lines.begin() + Half, Lines.end()));
}

// A background save waiting on a game-thread event must not hang the subsystem's shutdown, which waits for it.
TEST_F(FQVLWorldTest, ShutdownWaitsForABackgroundSaveWithoutHanging)
{
	Settings->bPreSaveOnGameThread = true;
	Spawn<AQVLSaveActor>("A0", true)->Tags.Add(HasLoaded);
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	std::atomic<bool> bSaved{false};
	std::thread Worker([&] { bSaved = Save->SaveLevelActors(false); });
	// Shut down only once the save waits on the game thread.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	// The deadline of ten seconds turns a save that never posts its event into a failed check
	// instead of an endless loop.
	while (FTaskGraph::GetNumPendingGameThreadTasks() == 0 && std::chrono::steady_clock::now() < Deadline)
		std::this_thread::yield();
	ASSERT_GT(FTaskGraph::GetNumPendingGameThreadTasks(), 0);
	// Runs on the very thread the save is waiting for, so the shutdown must let the queued event
	// run while it waits. The save then finishes and reports success rather than being dropped.
	Save->Deinitialize();
	EXPECT_FALSE(Save->IsOperationRunning());
	Worker.join();
	EXPECT_TRUE(bSaved);
}

TEST_F(FQVLWorldTest, ALargeDesktopLevelFileIsTheCompressedStreamOfItsBytes)
{
	// About 4 MB of body in many chunks; the big arrays' sizes are filled in far behind the writing.
	TArray<AQVLSaveActor*> Actors;
	// Even numbers are placed actors and odd ones runtime actors, so both kinds of save name are
	// looked up later.
	for (int32 I = 0; I < 40; ++I)
	{
		AQVLSaveActor* Actor = Spawn<AQVLSaveActor>(*FString::Printf("Big%d", I), I % 2 == 0);
		Actor->Health = I;
		// The values depend on actor and child: child 3 of actor 2 holds 2 * 7919 + 3 * 31 =
		// 15931. Data restored to the wrong actor would therefore show.
		for (int32 K = 0; K < 2000; ++K)
			Actor->Node.Children.AddDefaulted_GetRef().Value = I * 7919 + K * 31;
		Actors.Add(Actor);
	}
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	ASSERT_TRUE(Save->SaveLevelActors(false));
	const FString File = Save->MakeSlotFileName("", "Level");
	const TArray<uint8> Stored = FileOf(File);
	FArchiveLoadCompressedProxy Decompressor(Stored, NAME_Oodle);
	TArray<uint8> Raw;
	Decompressor << Raw;
	ASSERT_FALSE(Decompressor.IsError());
	// Guards the test itself: with a small body the file would not span many chunks.
	ASSERT_GT(Raw.Num(), 3 * 1024 * 1024);
	TArray<uint8> Expected;
	{
		// The inner scope ends the compressor before the comparison, since its destructor flushes
		// what is still buffered.
		FArchiveSaveCompressedProxy Compressor(Expected, NAME_Oodle);
		Compressor << Raw;
	}
	EXPECT_EQ(Stored, Expected);
	// The kept buffers of the first save give the same file again.
	ASSERT_TRUE(Save->SaveLevelActors(false));
	EXPECT_EQ(FileOf(File), Stored);

	// Emptied before the load, so the 2000 children found afterwards come from the file.
	for (AQVLSaveActor* Actor : Actors)
		Actor->Node.Children.Empty();
	ASSERT_TRUE(Save->LoadSaveFile(DATA_Level, File, nullptr, false));
	for (int32 I = 0; I < Actors.Num(); ++I)
	{
		const FActorSaveData* Record = Save->SavedActors.FindByPredicate(
		    [&](const FActorSaveData& R) { return NameBytesEqual(R.Name, Save->GetActorSaveName(Actors[I])); });
		ASSERT_NE(Record, nullptr);
		Save->DeserializeObjectFromBytes(Actors[I], Record->SaveData.Data, Save->SavedLevelVersions);
		ASSERT_EQ(Actors[I]->Node.Children.Num(), 2000);
		// The last child is checked because a short or shifted array would show there. For actor
		// 39 it holds 308841 + 61969 = 370810.
		EXPECT_EQ(Actors[I]->Node.Children[1999].Value, I * 7919 + 1999 * 31);
	}

	// A compression that fails on the worker: the save fails and the stored file stays as it was.
	std::shared_ptr<ICompressionFormat> Real = FCompression::RegisterFormat(std::make_shared<FFailingCodec>());
	EXPECT_FALSE(Save->SaveLevelActors(false));
	// Registering a format hands back the one it replaces, so the real codec can be restored. The
	// check above is an EXPECT, not an ASSERT, so this line is reached even when it fails.
	FCompression::RegisterFormat(Real);
	EXPECT_EQ(FileOf(File), Stored);
}
