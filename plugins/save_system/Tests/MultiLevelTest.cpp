// Level and player files across maps: level stacks, player positions per map, streamed levels remembered after they
// leave, what reading a stack or stream file keeps in memory, and the player file's own rules. Console files, so the
// test can parse what was written.
#include "Core/MemoryReader.h"
#include "Engine/Level.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/LevelStreaming.h"
#include "QVLTestActors.h"

namespace
{
const FName PersistentArchive("VirtualPersistentActorLevel");

TArray<FString> RecordNames(const TArray<FActorSaveData>& Records)
{
	TArray<FString> Names;
	for (const FActorSaveData& R : Records)
		Names.Add(DecodeNameBytes(R.Name) + ":" + FString::FromInt(R.Type));
	return Names;
}

TArray<FString> LevelNames(const TArray<FLevelArchive>& Archives)
{
	TArray<FString> Names;
	for (const FLevelArchive& A : Archives)
		Names.Add(A.Level.ToString());
	return Names;
}

const FActorSaveData* FindRecord(const TArray<FActorSaveData>& Records, const FString& Name)
{
	return Records.FindByPredicate([&Name](const FActorSaveData& R) { return NameBytesEqual(R.Name, Name); });
}
} // namespace

class FQVLMultiLevelTest : public FQVLWorldTest
{
protected:
	void SetUp() override
	{
		FQVLWorldTest::SetUp();
		UseConsole();
	}

	struct FMap
	{
		UWorld* World = nullptr;
		AQVLTestGameMode* Mode = nullptr;
		AQVLTestController* Controller = nullptr;
		AQVLTestPawn* Pawn = nullptr;
	};

	// A map with a saveable game mode and state, its level script, a possessed player and a persistent actor.
	FMap OpenMap(const char* Name)
	{
		FMap Map;
		Map.World = Engine.CreateWorld(Name);
		Enter(Map);
		Map.Mode = static_cast<AQVLTestGameMode*>(World->SpawnActor(AQVLTestGameMode::StaticClass()));
		Map.Mode->PlayerStateClass = AQVLTestPlayerState::StaticClass();
		World->SetGameMode(Map.Mode);
		World->SetGameState(static_cast<AGameStateBase*>(World->SpawnActor(AQVLTestGameState::StaticClass())));
		Spawn<AQVLTestLevelScript>(Name, true);
		Map.Controller = Spawn<AQVLTestController>("PC", false);
		Map.Pawn = Spawn<AQVLTestPawn>("Hero", false);
		Map.Controller->Possess(Map.Pawn);
		Spawn<AQVLSaveActor>("Keeper", false)->Tags.Add("QVL_Persistent");
		return Map;
	}
	void Enter(const FMap& Map)
	{
		World = Map.World;
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
	}
	static FConsoleSaveGameSystemFake& Fake() { return IPlatformFeaturesModule::Get().GetConsoleSaveGameFake(); }
	bool SaveLevel()
	{
		Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
		return Save->SaveLevelActors(false);
	}
	bool SavePlayer(const FMap& Map)
	{
		return Save->SavePlayerActors(Map.Controller, Save->MakeSlotFileName("", "Player"));
	}

	// The stored body of the current slot's level or player file, read past its header.
	template <typename T>
	T ReadStored(const char* Kind)
	{
		TArray<uint8> Bytes;
		IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, Save->MakeSlotFileName("", Kind), 0, Bytes);
		FMemoryReader Reader(Bytes, true);
		Save->ReadFileHeader(Reader);
		T Body;
		Reader << Body;
		EXPECT_FALSE(Reader.IsError()) << Kind;
		return Body;
	}
	int32 SavedInt(UObject* Probe, const TArray<uint8>& Bytes, int32& Member)
	{
		Member = -1;
		Save->DeserializeObjectFromBytes(Probe, Bytes);
		return Member;
	}
	int32 HealthIn(const FActorSaveData* Record)
	{
		if (!Record)
			return -1;
		AQVLSaveActor* Probe = NewObject<AQVLSaveActor>(GetTransientPackage());
		return SavedInt(Probe, Record->SaveData.Data, Probe->Health);
	}
	int32 RoundIn(const FGameObjectSaveData& Data)
	{
		AQVLTestGameMode* Probe = NewObject<AQVLTestGameMode>(GetTransientPackage());
		return SavedInt(Probe, Data.Data, Probe->Round);
	}
	int32 GoldIn(const FGameObjectSaveData& Data)
	{
		AQVLTestController* Probe = NewObject<AQVLTestController>(GetTransientPackage());
		return SavedInt(Probe, Data.Data, Probe->Gold);
	}
};

// Saves in MapA, MapB and MapA again: the current level comes first, then the other remembered levels, then the
// persistent actors; the game mode and state travel with the stack, never inside a level's archive.
TEST_F(FQVLMultiLevelTest, StackFilesAcrossMaps)
{
	for (const EMultiLevelSaveMethod Method : {ML_Normal, ML_Full})
	{
		SCOPED_TRACE(Method == ML_Normal ? "normal" : "full");
		Settings->MultiLevelSaving = Method;
		Save->ClearMultiLevelSave();
		FMap A = OpenMap("MapA");
		AQVLSaveActor* Door = Spawn<AQVLSaveActor>("Door", true);
		Door->Health = 11;
		A.Mode->Round = 1;
		FMap B = OpenMap("MapB");
		Spawn<AQVLSaveActor>("Lamp", true)->Health = 22;
		B.Mode->Round = 2;

		struct FStep
		{
			const FMap* Map;
			int32 DoorHealth;
			TArray<FString> Order;
		};
		const FStep Steps[] = {
		    {&A, 11, {"/Game/Maps/MapA", "VirtualPersistentActorLevel"}},
		    {&B, 11, {"/Game/Maps/MapB", "/Game/Maps/MapA", "VirtualPersistentActorLevel"}},
		    {&A, 12, {"/Game/Maps/MapA", "/Game/Maps/MapB", "VirtualPersistentActorLevel"}},
		};
		for (const FStep& Step : Steps)
		{
			Enter(*Step.Map);
			Door->Health = Step.DoorHealth;
			ASSERT_TRUE(SaveLevel());
			const FLevelStackArchive Stack = ReadStored<FLevelStackArchive>("Level");
			SCOPED_TRACE(Stack.Archives.IsEmpty() ? FString() : Stack.Archives[0].Level.ToString());
			ASSERT_EQ(LevelNames(Stack.Archives), Step.Order);
			EXPECT_EQ(RoundIn(Stack.GameMode), Step.Map->Mode->Round);
			EXPECT_FALSE(Stack.GameState.Data.IsEmpty());
			for (const FLevelArchive& Archive : Stack.Archives)
			{
				EXPECT_TRUE(Archive.GameMode.Data.IsEmpty() && Archive.GameState.Data.IsEmpty())
				    << *Archive.Level.ToString();
				const TArray<FString> Names = RecordNames(Archive.Actors);
				// Persistent actors only in their own archive.
				EXPECT_EQ(Names.Contains("Keeper:6"), Archive.Level == PersistentArchive) << *Archive.Level.ToString();
			}
			EXPECT_EQ(RecordNames(Stack.Archives.Last().Actors), (TArray<FString>{"Keeper:6"}));
			// MapA's archive, current or remembered, holds the door as MapA last saved it.
			const FLevelArchive* MapA = Stack.Archives.FindByPredicate(
			    [](const FLevelArchive& Archive) { return Archive.Level == FName("/Game/Maps/MapA"); });
			ASSERT_NE(MapA, nullptr);
			EXPECT_EQ(HealthIn(FindRecord(MapA->Actors, "MapA_Door")), Step.DoorHealth);
			const FName Script(Step.Map == &A ? "MapA" : "MapB");
			EXPECT_TRUE(Stack.Archives[0].Scripts.ContainsByPredicate([&Script](const FLevelScriptSaveData& S)
			                                                          { return S.Name == Script; }));
			// Without streaming the current archive is that level alone; the full mode also merges what the stream
			// memory holds.
			if (Method == ML_Normal)
			{
				EXPECT_EQ(RecordNames(Stack.Archives[0].Actors),
				          (TArray<FString>{Step.Map == &A ? "MapA_Door:1" : "MapB_Lamp:1"}));
				EXPECT_EQ(Stack.Archives[0].Scripts.Num(), 1);
			}
		}
		EXPECT_EQ(LevelNames(Save->LevelArchiveList), (TArray<FString>{"/Game/Maps/MapA", "/Game/Maps/MapB"}));
		Engine.DestroyWorld(A.World);
		Engine.DestroyWorld(B.World);
	}
}

// A new session reading MapB's stack file in MapB: it takes MapB's records and the persistent actors, remembers
// MapA from the file and writes it again with the next save; a list that already holds levels is left alone.
TEST_F(FQVLMultiLevelTest, StackFileReadKeepsTheOtherLevels)
{
	Settings->MultiLevelSaving = ML_Normal;
	OpenMap("MapA");
	Spawn<AQVLSaveActor>("Door", true)->Health = 11;
	ASSERT_TRUE(SaveLevel());
	FMap B = OpenMap("MapB");
	AQVLSaveActor* Lamp = Spawn<AQVLSaveActor>("Lamp", true);
	Lamp->Health = 22;
	B.Mode->Round = 2;
	ASSERT_TRUE(SaveLevel());

	Save->ClearMultiLevelSave();
	ASSERT_TRUE(Save->LoadLevelFile());
	EXPECT_EQ(LevelNames(Save->LevelArchiveList),
	          (TArray<FString>{"/Game/Maps/MapB", "/Game/Maps/MapA", "VirtualPersistentActorLevel"}));
	EXPECT_EQ(RecordNames(Save->SavedActors), (TArray<FString>{"MapB_Lamp:1", "Keeper:6"}));
	ASSERT_EQ(Save->SavedScripts.Num(), 1);
	EXPECT_EQ(Save->SavedScripts[0].Name, FName("MapB"));
	EXPECT_EQ(RoundIn(Save->SavedGameMode), 2);
	// Nothing of the stack reached the stream memory in this mode.
	EXPECT_TRUE(Save->MultiLevelStreamData.Actors.IsEmpty());

	Lamp->Health = 23;
	ASSERT_TRUE(SaveLevel());
	const FLevelStackArchive Stack = ReadStored<FLevelStackArchive>("Level");
	ASSERT_EQ(LevelNames(Stack.Archives),
	          (TArray<FString>{"/Game/Maps/MapB", "/Game/Maps/MapA", "VirtualPersistentActorLevel"}));
	EXPECT_EQ(HealthIn(FindRecord(Stack.Archives[0].Actors, "MapB_Lamp")), 23);
	EXPECT_EQ(HealthIn(FindRecord(Stack.Archives[1].Actors, "MapA_Door")), 11);

	// The memory wins over the file for the list.
	Save->LevelArchiveList.RemoveAt(1);
	Save->StateFlags &= ~QVL_LevelDataInMemory;
	ASSERT_TRUE(Save->LoadLevelFile());
	EXPECT_EQ(LevelNames(Save->LevelArchiveList), (TArray<FString>{"/Game/Maps/MapB", "VirtualPersistentActorLevel"}));
}

// Player saves in MapA and MapB keep one position per map and the player of the last save; a map without a position
// gets the player's data but not its place.
TEST_F(FQVLMultiLevelTest, PlayerStackPositionsPerMap)
{
	Settings->MultiLevelSaving = ML_Normal;
	FMap A = OpenMap("MapA");
	A.Controller->Gold = 1;
	A.Controller->SetControlRotation(FRotator(0, 10, 0));
	A.Pawn->SetActorLocation(FVector(100, 0, 0));
	ASSERT_TRUE(SavePlayer(A));
	FMap B = OpenMap("MapB");
	B.Controller->Gold = 2;
	B.Pawn->SetActorLocation(FVector(200, 0, 0));
	ASSERT_TRUE(SavePlayer(B));

	const FPlayerStackArchive Stored = ReadStored<FPlayerStackArchive>("Player");
	ASSERT_EQ(Stored.LevelPositions.Num(), 2);
	const FPlayerPositionArchive* AtA = Stored.LevelPositions.Find("/Game/Maps/MapA");
	const FPlayerPositionArchive* AtB = Stored.LevelPositions.Find("/Game/Maps/MapB");
	ASSERT_TRUE(AtA && AtB);
	EXPECT_EQ(AtA->Position, FVector(100, 0, 0));
	EXPECT_NEAR(AtA->ControlRotation.Yaw, 10.0, 1e-9);
	EXPECT_EQ(AtB->Position, FVector(200, 0, 0));
	EXPECT_EQ(Stored.Player.Level, FName("/Game/Maps/MapB"));
	EXPECT_EQ(GoldIn(Stored.Player.Controller.SaveData), 2);

	struct FCase
	{
		const char* Map;
		bool bPlaced;
		FVector Location;
	};
	const FCase Cases[] = {{"MapA", true, FVector(100, 0, 0)}, {"MapC", false, FVector(5, 5, 5)}};
	Engine.DestroyWorld(A.World);
	Engine.DestroyWorld(B.World);
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Map);
		Save->ClearMultiLevelSave();
		FMap Map = OpenMap(C.Map);
		Map.Pawn->SetActorLocation(FVector(5, 5, 5));
		Map.Controller->SetControlRotation(FRotator(0, 1, 0));
		ASSERT_TRUE(Save->LoadPlayerFile());
		EXPECT_EQ(Save->SavedPawn.Position, C.bPlaced ? FVector(100, 0, 0) : FVector(0, 0, 0));
		Save->RestorePlayer(Map.Controller);
		EXPECT_EQ(Map.Controller->Gold, 2);
		EXPECT_EQ(Map.Pawn->GetActorLocation(), C.Location);
		EXPECT_NEAR(Map.Controller->GetControlRotation().Yaw, C.bPlaced ? 10.0 : 1.0, 1e-9);
		EXPECT_EQ(Save->PlayerStackData.LevelPositions.Num(), 2);
	}
}

// The stream modes: a placed actor of a streamed level, saved while the level was in, stays in the file after the
// level has gone and the game is saved again; level data held in memory follows what was saved.
TEST_F(FQVLMultiLevelTest, StreamedOutLevelStaysInTheFile)
{
	FLevelAssets::Register("/Game/Maps/Sub", {{AQVLSaveActor::StaticClass(), "Lamp"}});
	Spawn<AQVLSaveActor>("Door", true);
	ULevelStreaming* Sub = NewObject<ULevelStreaming>(World);
	Sub->PackageNameToLoad = "/Game/Maps/Sub";
	World->AddStreamingLevel(Sub);
	for (const EMultiLevelSaveMethod Method : {ML_Stream, ML_Full})
	{
		SCOPED_TRACE(Method == ML_Stream ? "stream" : "full");
		Settings->MultiLevelSaving = Method;
		Save->ClearMultiLevelSave();
		Sub->SetShouldBeLoaded(true);
		Sub->SetShouldBeVisible(true);
		World->FlushLevelStreaming();
		ASSERT_TRUE(Sub->GetLoadedLevel() && !Sub->GetLoadedLevel()->Actors.IsEmpty());
		AQVLSaveActor* Lamp = static_cast<AQVLSaveActor*>(Sub->GetLoadedLevel()->Actors[0]);
		Lamp->Health = 33;
		ASSERT_TRUE(SaveLevel());

		Sub->SetShouldBeLoaded(false);
		World->FlushLevelStreaming();
		Save->StateFlags |= QVL_LevelDataInMemory;
		ASSERT_TRUE(SaveLevel());
		const FLevelArchive Current = Method == ML_Stream ? ReadStored<FLevelArchive>("Level")
		                                                  : ReadStored<FLevelStackArchive>("Level").Archives[0];
		EXPECT_EQ(Current.Level, FName("/Game/Maps/MyMap"));
		EXPECT_EQ(RecordNames(Current.Actors), (TArray<FString>{"MyMap_Door:1", "Sub_Lamp:1"}));
		EXPECT_EQ(HealthIn(FindRecord(Current.Actors, "Sub_Lamp")), 33);
		EXPECT_EQ(RecordNames(Save->SavedActors), RecordNames(Current.Actors));
	}
	FLevelAssets::Unregister("/Game/Maps/Sub");
}

// Reading a stream or full file in its own level: its placed and destroyed records and its level scripts are also
// remembered as streamed data; runtime and persistent records are only held for restoring.
TEST_F(FQVLMultiLevelTest, StreamFileReadRemembersPlacedDestroyedAndScripts)
{
	OpenMap("MapA");
	Spawn<AQVLSaveActor>("Door", true);
	Spawn<AQVLSaveActor>("Chest", false);
	FActorSaveData Gone;
	Gone.Name = EncodeNameBytes("MapA_Gate");
	Gone.Type = AT_Destroyed;
	for (const EMultiLevelSaveMethod Method : {ML_Stream, ML_Full})
	{
		SCOPED_TRACE(Method == ML_Stream ? "stream" : "full");
		Settings->MultiLevelSaving = Method;
		Save->DestroyedActors = {Gone};
		ASSERT_TRUE(SaveLevel());
		Save->ClearMultiLevelSave();
		ASSERT_TRUE(Save->LoadLevelFile());
		const TArray<FString> Remembered = {"MapA_Door:1", "MapA_Gate:7"};
		EXPECT_EQ(RecordNames(Save->MultiLevelStreamData.Actors), Remembered);
		TArray<FString> Keys;
		for (const TPair<FName, FActorSaveData>& Pair : Save->MultiLevelStreamData.ActorsByName)
			Keys.Add(Pair.Key.ToString() + ":" + FString::FromInt(Pair.Value.Type));
		EXPECT_EQ(Keys, Remembered);
		ASSERT_EQ(Save->MultiLevelStreamData.Scripts.Num(), 1);
		EXPECT_EQ(Save->MultiLevelStreamData.Scripts[0].Name, FName("MapA"));
		TArray<FString> Held = RecordNames(Save->SavedActors);
		std::sort(Held.begin(), Held.end(), [](const FString& L, const FString& R) { return L < R; });
		EXPECT_EQ(Held, (TArray<FString>{"Chest:0", "Keeper:6", "MapA_Door:1", "MapA_Gate:7"}));
		EXPECT_EQ(Save->SavedScripts.Num(), 1);
		EXPECT_FALSE(Save->SavedGameMode.Data.IsEmpty());
	}
}

// A stream save while level data is held: the held data becomes what was saved, persistent actors and game mode
// included, except in a partitioned world, whose held data the partition's own saves keep.
TEST_F(FQVLMultiLevelTest, StreamSaveRefreshesHeldLevelData)
{
	struct FCase
	{
		EMultiLevelSaveMethod Method;
		bool bPartitioned;
		TArray<FString> Held;
	};
	const FCase Cases[] = {
	    {ML_Stream, false, {"MapA_Door:1", "Keeper:6"}},
	    {ML_Full, false, {"MapA_Door:1", "Keeper:6"}},
	    {ML_Stream, true, {"Stale:0"}},
	    {ML_Full, true, {"Stale:0"}},
	};
	FActorSaveData Stale;
	Stale.Name = EncodeNameBytes("Stale");
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(FString::Printf("method %d partitioned %d", int32(C.Method), C.bPartitioned));
		Settings->MultiLevelSaving = C.Method;
		Save->ClearMultiLevelSave();
		FMap Map;
		Map.World = Engine.CreateWorld("MapA", EWorldType::Game, true,
		                               FWorldInitializationValues().CreateWorldPartition(C.bPartitioned));
		Enter(Map);
		Map.Mode = static_cast<AQVLTestGameMode*>(World->SpawnActor(AQVLTestGameMode::StaticClass()));
		World->SetGameMode(Map.Mode);
		Map.Mode->Round = 4;
		Spawn<AQVLSaveActor>("Door", true);
		Spawn<AQVLSaveActor>("Keeper", false)->Tags.Add("QVL_Persistent");
		Save->SavedActors = {Stale};
		Save->SavedGameMode = FGameObjectSaveData();
		Save->StateFlags |= QVL_LevelDataInMemory;
		ASSERT_TRUE(SaveLevel());
		EXPECT_EQ(RecordNames(Save->SavedActors), C.Held);
		EXPECT_EQ(RoundIn(Save->SavedGameMode), C.bPartitioned ? -1 : 4);
		Engine.DestroyWorld(Map.World);
	}
}

// The player file: only the saveable actors give data, a skipped transform is stored as zero, and a persistent player
// loaded in another map takes its data but keeps its place.
TEST_F(FQVLMultiLevelTest, PlayerFileRules)
{
	FMap A = OpenMap("MapA");
	A.Controller->Gold = 7;
	A.Controller->SetControlRotation(FRotator(0, 20, 0));
	A.Pawn->SetActorLocation(FVector(1, 2, 3));
	A.Pawn->SetActorRotation(FRotator(0, 30, 0));
	A.Pawn->Tags.Add("QVL_SkipTransform");
	ASSERT_TRUE(SavePlayer(A));
	FPlayerArchive Stored = ReadStored<FPlayerArchive>("Player");
	EXPECT_EQ(Stored.Pawn.Position, FVector(0, 0, 0));
	EXPECT_EQ(Stored.Pawn.Rotation, FRotator(0, 0, 0));
	EXPECT_FALSE(Stored.Pawn.SaveData.Data.IsEmpty());
	EXPECT_NEAR(Stored.Controller.Rotation.Yaw, 20.0, 1e-9);

	// Only the player state can be saved: a file with empty controller and pawn records.
	APlayerController* Plain = static_cast<APlayerController*>(World->SpawnActor(APlayerController::StaticClass()));
	APawn* Body = static_cast<APawn*>(World->SpawnActor(APawn::StaticClass()));
	Body->SetActorLocation(FVector(4, 4, 4));
	Plain->Possess(Body);
	Plain->SetControlRotation(FRotator(0, 40, 0));
	ASSERT_TRUE(Save->SavePlayerActors(Plain, Save->MakeSlotFileName("", "Player")));
	Stored = ReadStored<FPlayerArchive>("Player");
	EXPECT_EQ(Stored.Controller.Rotation, FRotator(0, 0, 0));
	EXPECT_TRUE(Stored.Controller.SaveData.Data.IsEmpty() && Stored.Pawn.SaveData.Data.IsEmpty());
	EXPECT_EQ(Stored.Pawn.Position, FVector(0, 0, 0));
	EXPECT_FALSE(Stored.PlayerState.Data.IsEmpty());

	// A persistent player saved in MapA and loaded in MapB.
	A.Pawn->Tags.Empty();
	ASSERT_TRUE(SavePlayer(A));
	Settings->bPersistentPlayer = true;
	FMap B = OpenMap("MapB");
	B.Pawn->SetActorLocation(FVector(9, 9, 9));
	B.Controller->SetControlRotation(FRotator(0, 1, 0));
	ASSERT_TRUE(Save->LoadPlayerFile());
	Save->RestorePlayer(B.Controller);
	EXPECT_EQ(B.Controller->Gold, 7);
	EXPECT_EQ(B.Pawn->GetActorLocation(), FVector(9, 9, 9));
	EXPECT_NEAR(B.Controller->GetControlRotation().Yaw, 1.0, 1e-9);
	// Not persistent: another map's player file is refused and the held player data stays.
	Settings->bPersistentPlayer = false;
	Save->SavedController.SaveData.Data.Empty();
	EXPECT_FALSE(Save->LoadPlayerFile());
	EXPECT_TRUE(Save->SavedController.SaveData.Data.IsEmpty());
}

// A failed level store: the partition records are consumed, but the stream memory took them, so the next save still
// writes them; destroyed actors stay remembered for every later save.
TEST_F(FQVLMultiLevelTest, FailedStoreKeepsWhatTheStreamMemoryTook)
{
	Settings->MultiLevelSaving = ML_Stream;
	OpenMap("MapA");
	FActorSaveData Cell;
	Cell.Name = EncodeNameBytes("Cell_Rock");
	Cell.Type = AT_Placed;
	FActorSaveData Gone;
	Gone.Name = EncodeNameBytes("MapA_Gate");
	Gone.Type = AT_Destroyed;
	Save->WorldPartitionActors = {Cell};
	Save->DestroyedActors = {Gone};
	Fake().FailNextCalls(ESaveGameCall::SaveGame, 1, Save->MakeSlotFileName("", "Level"));
	EXPECT_FALSE(SaveLevel());
	EXPECT_TRUE(Save->WorldPartitionActors.IsEmpty());
	EXPECT_EQ(RecordNames(Save->MultiLevelStreamData.Actors), (TArray<FString>{"Cell_Rock:1", "MapA_Gate:7"}));
	ASSERT_TRUE(SaveLevel());
	const TArray<FString> Written = RecordNames(ReadStored<FLevelArchive>("Level").Actors);
	EXPECT_TRUE(Written.Contains("Cell_Rock:1") && Written.Contains("MapA_Gate:7"));
}
