/*
 * Restores saved actors, players and level files into live worlds, from single records up to a
 * full save, teardown and threaded reload. BuildWorld makes a world with a possessed player; Load
 * then restores the player, reads the level file, applies game mode, game state and level scripts,
 * and ends in Dispatch, which starts the actor restore and runs the engine until the action is
 * inactive. RealLoadedActors lists the restored actors, and the QVL_HasLoaded tag keeps an actor
 * from being restored a second time. Save and Settings outlive the worlds a test builds, so tests
 * with several rounds reset what they changed there.
 */
#include "Async/Async.h"
#include "Components/ChildActorComponent.h"
#include "Engine/Level.h"
#include "Engine/LevelScriptActor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "HAL/PlatformProcess.h"
#include "Kismet/GameplayStatics.h"
#include "QVLRestoreAction.h"
#include "QVLTestActors.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

// Save-game members of every kind the round trip must bring back.
class AQVLRichActor : public AQVLSaveActor
{
	DECLARE_CLASS(AQVLRichActor, AQVLSaveActor)
	static void RegisterReflection(TClassBuilder<AQVLRichActor>& B)
	{
		B.Property("Scores", &ThisClass::Scores, CPF_SaveGame);
		B.Property("Stock", &ThisClass::Stock, CPF_SaveGame);
		B.Property("Friend", &ThisClass::Friend, CPF_SaveGame);
	}
	TArray<int32> Scores;
	TMap<FString, int32> Stock;
	// The round trip points this at an actor that the new world lacks until the load spawns it.
	AActor* Friend = nullptr;
};

// The load action's part in a restore: the finish records how many actors had been restored by then.
class UQVLTestLoadAction : public UQVLRestoreAction
{
	DECLARE_CLASS(UQVLTestLoadAction, UQVLRestoreAction)
	void FinishLoading() override
	{
		Super::FinishLoading();
		// Taken at the moment of the finish, so an actor restored later makes this number too low.
		RestoredAtFinish = static_cast<UQVLObject*>(QVL.Get())->RealLoadedActors.Num();
		++Finishes;
	}
	// Minus one tells a finish that never ran from one that restored nothing.
	int32 RestoredAtFinish = -1;
	int32 Finishes = 0;
};

// Keeps the controller of each player event, so a test can check how often it fired as well as for
// whom.
class UQVLPlayerListener : public UObject
{
	DECLARE_CLASS(UQVLPlayerListener, UObject)
	static void RegisterReflection(TClassBuilder<UQVLPlayerListener>& B)
	{
		// Tests bind by this string, so it must match the name they pass to AddUnique.
		B.Function("OnPlayer", &UQVLPlayerListener::OnPlayer, FUNC_BlueprintCallable, {"Player"});
	}
	void OnPlayer(const APlayerController* Player) { Players.Add(Player); }
	TArray<const APlayerController*> Players;
};

// Takes the actors a level or streamed-level load restored.
class UQVLLevelListener : public UObject
{
	DECLARE_CLASS(UQVLLevelListener, UObject)
	static void RegisterReflection(TClassBuilder<UQVLLevelListener>& B)
	{
		B.Function("OnLevel", &UQVLLevelListener::OnLevel, FUNC_BlueprintCallable, {"LoadedActors"});
	}
	void OnLevel(const TArray<TSoftObjectPtr<AActor>>& LoadedActors) { Calls.Add(LoadedActors); }
	// One entry per broadcast, so an event with no actors still shows up as an empty entry.
	TArray<TArray<TSoftObjectPtr<AActor>>> Calls;
};

IMPLEMENT_CLASS(UQVLLevelListener, QuorvelTests)
IMPLEMENT_CLASS(AQVLRichActor, QuorvelTests)
IMPLEMENT_CLASS(UQVLTestLoadAction, QuorvelTests)
IMPLEMENT_CLASS(UQVLPlayerListener, QuorvelTests)

namespace
{
const FName HasLoaded("QVL_HasLoaded");

// The transform stays at identity. Its zero translation is not applied on restore, so such a
// record leaves the actor where it is.
FActorSaveData MakeRecord(const FString& Name, EActorType Type, const FString& Class = FString())
{
	FActorSaveData R;
	R.Name = EncodeNameBytes(Name);
	R.Type = uint8(Type);
	R.Class = EncodeNameBytes(Class);
	return R;
}
} // namespace

// Fixture that builds a small playable world and runs a load on it step by step, without the real
// load action.
class FQVLRestoreTest : public FQVLWorldTest
{
protected:
	// The world owns these actors, so the pointers are stale after TearDownWorld until BuildWorld
	// returns new ones.
	struct FPlayer
	{
		AQVLTestController* Controller = nullptr;
		AQVLTestPawn* Pawn = nullptr;
		AQVLTestPlayerState* State = nullptr;
	};

	// A world of the map "MyMap" with game mode and state, a level script and a possessed player.
	FPlayer BuildWorld()
	{
		World = Engine.CreateWorld("MyMap");
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		Mode = static_cast<AQVLTestGameMode*>(World->SpawnActor(AQVLTestGameMode::StaticClass()));
		// Set before the controller is spawned, because the cast of its PlayerState below relies
		// on this class.
		Mode->PlayerStateClass = AQVLTestPlayerState::StaticClass();
		World->SetGameMode(Mode);
		State = static_cast<AQVLTestGameState*>(World->SpawnActor(AQVLTestGameState::StaticClass()));
		World->SetGameState(State);
		Script = Spawn<AQVLTestLevelScript>("MyMap", true);
		FPlayer P;
		P.Controller = Spawn<AQVLTestController>("PC", false);
		P.Pawn = Spawn<AQVLTestPawn>("Hero", false);
		P.Controller->Possess(P.Pawn);
		P.State = static_cast<AQVLTestPlayerState*>(P.Controller->PlayerState);
		return P;
	}
	void TearDownWorld()
	{
		Engine.DestroyWorld(World);
		// Cleared so that nothing reaches the destroyed world through the fixture.
		World = nullptr;
	}

	// The load action's steps, called directly: player, level file, game mode and state, level scripts, actors.
	UQVLTestLoadAction* Load(bool bPlayer = true)
	{
		// Has to run after the live actors are spawned: the script loop below and the lookup of
		// placed records work on the actors registered here.
		Save->PrepareActors(QVL_DataPlayer | QVL_DataLevel, CT_Load, PT_FullReload);
		if (bPlayer)
		{
			EXPECT_TRUE(Save->LoadPlayerFile());
			Save->RestorePlayer(UGameplayStatics::GetPlayerController(World, 0));
		}
		EXPECT_TRUE(Save->LoadLevelFile());
		// LoadActorData tags its actor even when the data is empty, so a game mode or state
		// without saved data is left out.
		if (!Save->SavedGameMode.Data.IsEmpty())
			Save->LoadActorData(World->GetAuthGameMode(), Save->SavedGameMode);
		if (!Save->SavedGameState.Data.IsEmpty())
			Save->LoadActorData(World->GetGameState(), Save->SavedGameState);
		// The list holds weak pointers, so actors destroyed since PrepareActors are passed over.
		// The first record with the script's name is applied; FName makes that match ignore case.
		for (const TWeakObjectPtr<AActor>& Weak : Save->GetActorList())
			if (AActor* Actor = Weak.Get(); Actor && UQVLObject::GetActorType(Actor) == AT_LevelScript)
				for (const FLevelScriptSaveData& Record : Save->SavedScripts)
					if (Record.Name == FName(Save->GetLevelScriptName(Actor)))
					{
						Save->LoadActorData(Actor, Record.SaveData);
						break;
					}
		// Nothing is pruned here, so the restore gets the whole list.
		Save->SavedActorsPruned = Save->SavedActors;
		return Dispatch();
	}
	// Starts the restore from SavedActorsPruned and returns once the action has finished, so
	// callers can check results at once.
	UQVLTestLoadAction* Dispatch()
	{
		UQVLTestLoadAction* Action = NewObject<UQVLTestLoadAction>(GetTransientPackage());
		Action->RegisterWithGameInstance(GameInstance);
		// Needed before the dispatch, since FinishLoading reads the restored actors through it.
		Action->QVL = Save;
		// The waits below end when this turns false; left unset, they could return before the
		// restore has begun.
		Action->bIsActive = true;
		Save->DispatchActorRestore(Action);
		// The second wait runs only if the first gives up, which leaves time for a slow background
		// restore. Both are bounded, so a restore that never ends fails the expectation instead of
		// hanging.
		EXPECT_TRUE(Engine.PumpUntil([Action] { return !Action->bIsActive; }, 200) ||
		            Engine.WaitUntil([Action] { return !Action->bIsActive; }, 5));
		// Anything still queued behind the finish would be a change after the completion.
		Engine.Frame();
		// Catches a finish that is missing as well as one that runs twice.
		EXPECT_EQ(Action->Finishes, 1);
		return Action;
	}
	TArray<FString> Restored() const
	{
		TArray<FString> Names;
		for (const TSoftObjectPtr<AActor>& Soft : Save->RealLoadedActors)
			Names.Add(Soft.Get() ? Soft.Get()->GetName() : FString("<gone>"));
		// Sorted so that one expected list serves all load methods, whatever order they restore
		// in.
		std::sort(Names.begin(), Names.end(), [](const FString& A, const FString& B) { return A < B; });
		return Names;
	}
	template <typename T>
	T* Find(const char* Name) const
	{
		// An actor of another class gives null, just like a missing one.
		return dynamic_cast<T*>(StaticFindObjectFast(nullptr, World->PersistentLevel, Name));
	}

	// Set by BuildWorld and owned by its world, so valid only until that world is destroyed.
	AQVLTestGameMode* Mode = nullptr;
	AQVLTestGameState* State = nullptr;
	AQVLTestLevelScript* Script = nullptr;
};

// The whole road: save a world, tear it down, rebuild it and load, for every save method, user and load method.
TEST_F(FQVLRestoreTest, RoundTripEveryMethod)
{
	// Each of the 12 rounds builds its own two worlds, so the fixture's world goes first.
	Engine.DestroyWorld(World);
	for (const bool bConsole : {false, true})
		for (const bool bUser : {false, true})
			for (const ELoadMethod Method : {LM_Default, LM_Deferred, LM_Thread})
			{
				SCOPED_TRACE(FString::Printf("console %d user %d method %d", bConsole, bUser, int32(Method)));
				if (bConsole)
					UseConsole();
				Settings->LoadMethod = Method;
				// Smaller than the number of saved actor records, so one stack can't hold them
				// all.
				Settings->DeferredLoadStackSize = 2;
				// User folders are a desktop feature.
				EXPECT_EQ(Save->SetCurrentSaveUserName(bUser ? "Ann" : ""), !bConsole);

				FPlayer P = BuildWorld();
				// Four kinds of actor: the chest is spawned at runtime, Door and Gate are placed
				// in the map, and the keeper is placed but tagged persistent.
				AQVLRichActor* Chest = Spawn<AQVLRichActor>("BP_Chest_C_3", false);
				AQVLRichActor* Door = Spawn<AQVLRichActor>("Door", true);
				AQVLRichActor* Gate = Spawn<AQVLRichActor>("Gate", true);
				AQVLSaveActor* Keeper = Spawn<AQVLSaveActor>("Keeper", true);
				Keeper->Tags.Add("QVL_Persistent");
				Mode->Round = 7;
				State->Clock = 99;
				Script->Stage = 3;
				P.Controller->Gold = 50;
				P.Controller->SetControlRotation(FRotator(10, 20, 0));
				P.Pawn->Ammo = 30;
				P.Pawn->SetActorLocation(FVector(100, 200, 300));
				P.Pawn->SetActorRotation(FRotator(0, 90, 0));
				P.State->Score = 1234;
				Chest->Health = 5;
				Chest->SetActorLocation(FVector(7, 8, 9));
				Door->Health = 42;
				Door->SetActorLocation(FVector(1, 2, 3));
				Door->Scores = {1, 2, 3};
				Door->Stock.Add("gem", 5);
				Door->Node.Value = 9;
				Door->Node.Children.Add(FQVLTestNode{10, {}});
				// Forces the load to link a placed actor to one that it has to spawn itself.
				Door->Friend = Chest;
				Door->Part->Charge = 8;
				Door->Part->SetRelativeLocation(FVector(0, 0, 5));
				Keeper->Health = 77;
				// The record is made before Destroy, because the save name is taken from the live
				// actor.
				Save->DestroyedActors = {MakeRecord(Save->GetActorSaveName(Gate), AT_Destroyed)};
				Gate->Destroy();

				// Runs after the gate is gone, so only the destroyed record speaks for it in the
				// file.
				Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
				ASSERT_TRUE(Save->SavePlayerActors(P.Controller, Save->MakeSlotFileName("", "Player")));
				ASSERT_TRUE(Save->SaveLevelActors(false));
				// With the user Ann the level lands in "Users/Ann/MySaveGame/Level", without a
				// user in "MySaveGame/Level".
				const FString Folder = bConsole ? "" : (bUser ? "Users/Ann/MySaveGame/" : "MySaveGame/");
				if (!bConsole)
				{
					ISaveGameSystem* Store = IPlatformFeaturesModule::Get().GetSaveGameSystem();
					EXPECT_TRUE(Store->DoesSaveGameExist(Folder + "Level", 0) &&
					            Store->DoesSaveGameExist(Folder + "Player", 0));
				}
				TearDownWorld();

				P = BuildWorld();
				// Only the placed actors are rebuilt, as opening the map would do. Chest and
				// keeper stay out, so finding them later proves that the load spawned them.
				Door = Spawn<AQVLRichActor>("Door", true);
				Gate = Spawn<AQVLRichActor>("Gate", true);
				UQVLTestLoadAction* Action = Load();

				EXPECT_EQ(Mode->Round, 7);
				EXPECT_EQ(State->Clock, 99);
				EXPECT_EQ(Script->Stage, 3);
				EXPECT_EQ(P.Controller->Gold, 50);
				EXPECT_EQ(P.Controller->GetControlRotation(), FRotator(10, 20, 0));
				EXPECT_EQ(P.Pawn->Ammo, 30);
				EXPECT_EQ(P.Pawn->GetActorLocation(), FVector(100, 200, 300));
				// The yaw can pick up rounding when the rotation passes through a quaternion,
				// hence the tolerance.
				EXPECT_NEAR(P.Pawn->GetActorRotation().Yaw, 90.0, 1e-6);
				EXPECT_EQ(P.State->Score, 1234);

				EXPECT_EQ(Door->Health, 42);
				EXPECT_EQ(Door->GetActorLocation(), FVector(1, 2, 3));
				EXPECT_EQ(Door->Scores, (TArray<int32>{1, 2, 3}));
				ASSERT_NE(Door->Stock.Find("gem"), nullptr);
				EXPECT_EQ(*Door->Stock.Find("gem"), 5);
				EXPECT_EQ(Door->Node.Value, 9);
				ASSERT_EQ(Door->Node.Children.Num(), 1);
				EXPECT_EQ(Door->Node.Children[0].Value, 10);
				EXPECT_EQ(Door->Part->Charge, 8);
				EXPECT_EQ(Door->Part->GetRelativeLocation(), FVector(0, 0, 5));
				// The rebuilt map brought the gate back; its destroyed record has to remove it
				// again.
				EXPECT_FALSE(IsValid(Gate));

				// Until this line the pointer still means the chest of the world torn down above.
				Chest = Find<AQVLRichActor>("BP_Chest_C_3");
				ASSERT_NE(Chest, nullptr);
				EXPECT_EQ(Chest->GetClass(), AQVLRichActor::StaticClass());
				EXPECT_EQ(Chest->Health, 5);
				EXPECT_EQ(Chest->GetActorLocation(), FVector(7, 8, 9));
				EXPECT_EQ(Door->Friend, Chest);
				// A persistent actor comes back under its save name, map prefix included, not
				// under its old object name.
				Keeper = Find<AQVLSaveActor>("MyMap_Keeper");
				ASSERT_NE(Keeper, nullptr);
				EXPECT_EQ(Keeper->Health, 77);

				// The destroyed gate is not listed, and neither are the player's actors, the game
				// mode, the game state or the script, though they were restored as well.
				EXPECT_EQ(Restored(), (TArray<FString>{"BP_Chest_C_3", "Door", "MyMap_Keeper"}));
				EXPECT_EQ(Action->RestoredAtFinish, 3);

				TearDownWorld();
				// Save is shared by all rounds; leftovers would add to the next round's list of
				// restored actors or destroy its gate.
				Save->RealLoadedActors.Empty();
				Save->DestroyedActors.Empty();
				// Undoes UseConsole. This comes before the user name is cleared, because the
				// console backend refuses that call.
				Settings->FileSaveMethod = FM_Desktop;
				IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
				Save->SetCurrentSaveUserName("");
			}
	// Puts a plain world in place of the one destroyed at the start.
	World = Engine.CreateWorld("MyMap");
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
}

// One record at a time on the game thread: which live actor it finds, what it spawns, and what it does to it.
TEST_F(FQVLRestoreTest, RecordsAgainstLiveActors)
{
	Engine.DestroyWorld(World);
	BuildWorld();
	const FString RichPath = AQVLRichActor::StaticClass()->GetPathName();
	// Maps a class path that no longer exists to a live class; the "Moved_1" record depends on it.
	Settings->RuntimeClasses.Add("/Script/Gone.OldChest", FSoftClassPath(AQVLRichActor::StaticClass()));
	AQVLRichActor* Door = Spawn<AQVLRichActor>("Door", true);
	AQVLRichActor* Done = Spawn<AQVLRichActor>("Done", true);
	Done->Tags.Add(HasLoaded);
	Spawn<AQVLPlainActor>("Taken", false); // not saveable, so not in the map
	Save->PrepareActors(QVL_DataLevel, CT_Load, PT_Default);
	Done->Tags.Add(HasLoaded); // placed and tagged actors are not registered; put it in the map anyway
	// Placed actors are looked up by save name, the map name and the object name joined by an
	// underscore.
	Save->GetActorMap().Add("MyMap_Done", Done);

	// Only a source of property bytes. It lives outside the world, so it doesn't disturb the actor
	// counts below.
	AQVLRichActor* Probe = NewObject<AQVLRichActor>(GetTransientPackage());
	Probe->Health = 11;
	struct FCase
	{
		const char* Name;
		EActorType Type;
		FString Class;
		// What UpdateActorFromSaveData returns. A request to spawn is no promise: several records
		// ask for it and still end with no actor.
		EUpdateActorResult Result;
		const char* Spawned; // the name of the actor the record ends up on, or null
	};
	// A placed record without a live actor is skipped, since only the map can bring such an actor
	// back. Runtime and persistent records without one ask for a spawn, which fails for a class
	// that is missing, empty or not saveable.
	const FCase Cases[] = {
	    {"MyMap_Door", AT_Placed, "", RES_Success, "Door"},
	    {"MyMap_Done", AT_Placed, "", RES_Skip, nullptr},
	    {"MyMap_Lost", AT_Placed, "", RES_Skip, nullptr},
	    {"MyMap_Lost", AT_Destroyed, "", RES_Skip, nullptr},
	    {"Chest_1", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, "Chest_1"},
	    {"Kept_1", AT_Persistent, RichPath, RES_ShouldSpawnNewActor, "Kept_1"},
	    {"Moved_1", AT_Runtime, "/Script/Gone.OldChest", RES_ShouldSpawnNewActor, "Moved_1"},
	    {"Missing_1", AT_Runtime, "/Script/Gone.Nothing", RES_ShouldSpawnNewActor, nullptr},
	    {"Plain_1", AT_Runtime, AQVLPlainActor::StaticClass()->GetPathName(), RES_ShouldSpawnNewActor, nullptr},
	    {"NoClass_1", AT_Runtime, "", RES_ShouldSpawnNewActor, nullptr},
	    // Requested names: a taken one gives the engine's free name.
	    {"Taken", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, "Taken_0"},
	    // Names that cannot be an actor's own are dropped.
	    {"a.b", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	    {"a:b", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	    {"a/b", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	    {"a\nb", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	    {"None", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	    {"", AT_Runtime, RichPath, RES_ShouldSpawnNewActor, nullptr},
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Name);
		FActorSaveData Record = MakeRecord(C.Name, C.Type, C.Class);
		Save->SerializeObjectToBytes(Probe, Record.SaveData.Data);
		Save->RealLoadedActors.Empty();
		// Counted before the record runs, to show that a rejected one leaves no half-made actor
		// behind.
		const int32 Before = World->PersistentLevel->Actors.Num();
		EXPECT_EQ(Save->UpdateActorFromSaveData(Record), C.Result);
		// Does as a load would: spawn only when the update asks for it.
		if (C.Result == RES_ShouldSpawnNewActor)
			Save->SpawnActorFromSaveData(Record);
		if (!C.Spawned)
		{
			EXPECT_TRUE(Save->RealLoadedActors.IsEmpty());
			EXPECT_EQ(World->PersistentLevel->Actors.Num(), Before);
			continue;
		}
		AQVLRichActor* Target = Find<AQVLRichActor>(C.Spawned);
		ASSERT_NE(Target, nullptr);
		// Health 11 comes from the probe, so the saved bytes reached this actor and not just its
		// name.
		EXPECT_EQ(Target->Health, 11);
		EXPECT_TRUE(Target->ActorHasTag(HasLoaded));
		ASSERT_EQ(Save->RealLoadedActors.Num(), 1);
		EXPECT_EQ(Save->RealLoadedActors[0].Get(), Target);
	}
	// The first record found this existing door through the map and changed it in place.
	EXPECT_EQ(Door->Health, 11);

	// With the advanced check a record lands on the actor that already has its name.
	Settings->bAdvancedSpawnCheck = true;
	const int32 Before = World->PersistentLevel->Actors.Num();
	FActorSaveData Again = MakeRecord("Chest_1", AT_Runtime, RichPath);
	Save->SpawnActorFromSaveData(Again);
	// Without the check the taken name would give a new, numbered actor, as "Taken_0" shows above;
	// with it the count stays the same.
	EXPECT_EQ(World->PersistentLevel->Actors.Num(), Before);

	// Destroyed records destroy only with bAutoDestroyActors; otherwise they apply like any record.
	for (const bool bAuto : {false, true})
	{
		Settings->bAutoDestroyActors = bAuto;
		// Two names are needed, because the gate of the first round survives and keeps its own.
		AQVLRichActor* Gate = Spawn<AQVLRichActor>(bAuto ? "GateA" : "GateB", true);
		Save->RealLoadedActors.Empty();
		// The record's name matches nothing, which shows that this call works on the actor it is
		// given and does no lookup.
		Save->ApplyActorSaveData(Gate, MakeRecord("x", AT_Destroyed));
		EXPECT_EQ(IsValid(Gate), !bAuto);
		// An actor that its record destroyed does not count as restored.
		EXPECT_EQ(Save->RealLoadedActors.Num(), bAuto ? 0 : 1);
	}
}

TEST_F(FQVLRestoreTest, TransformsAndComponents)
{
	AActor* Parent = Spawn<AQVLSaveActor>("Parent", true);
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	struct FCase
	{
		const char* Name;
		EComponentMobility::Type Mobility;
		bool bAttached;
		bool bSkip;
		FVector Saved;
		// Whether the actor itself should move; its component follows a separate rule, checked at
		// the end of the loop.
		bool bMoved;
	};
	// One movable actor that moves, then one case for each reason to stay put: static, attached,
	// tagged to skip, a zero translation, which counts as no saved position, and a NaN, which is
	// rejected.
	const FCase Cases[] = {
	    {"Movable", EComponentMobility::Movable, false, false, FVector(5, 6, 7), true},
	    {"Static", EComponentMobility::Static, false, false, FVector(5, 6, 7), false},
	    {"Attached", EComponentMobility::Movable, true, false, FVector(5, 6, 7), false},
	    {"Skipped", EComponentMobility::Movable, false, true, FVector(5, 6, 7), false},
	    {"Zero", EComponentMobility::Movable, false, false, FVector(0, 0, 0), false},
	    {"Invalid", EComponentMobility::Movable, false, false, FVector(NaN, 0, 0), false},
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Name);
		AQVLSaveActor* Actor = Spawn<AQVLSaveActor>(C.Name, true);
		// Not the origin, so an actor left alone can be told from one moved to zero.
		Actor->SetActorLocation(FVector(1, 1, 1));
		if (C.bAttached)
			Actor->Root->AttachToComponent(Parent->GetRootComponent(), FAttachmentTransformRules::KeepWorldTransform);
		// Comes after the move and the attachment, so that the static case doesn't affect the
		// setup.
		Actor->Root->SetMobility(C.Mobility);
		if (C.bSkip)
			Actor->Tags.Add("QVL_SkipTransform");
		FActorSaveData Record = MakeRecord(C.Name, AT_Placed);
		Record.Transform.SetTranslation(C.Saved);
		// The component keeps its own rules: movable, so moved even when its actor is not.
		FComponentSaveData& Part = Record.SaveData.Components.AddDefaulted_GetRef();
		Part.Name = EncodeNameBytes("Part");
		Part.Transform.SetTranslation(C.Saved);
		UQVLSaveComp* Probe = NewObject<UQVLSaveComp>(GetTransientPackage());
		Probe->Charge = 4;
		Save->SerializeObjectToBytes(Probe, Part.Data);
		// Every matching record applies, in order.
		FComponentSaveData Second = Part;
		// Emptied first, so that it holds only the new charge; name and transform stay those of
		// the first record.
		Second.Data.Empty();
		Probe->Charge = 6;
		Save->SerializeObjectToBytes(Probe, Second.Data);
		Record.SaveData.Components.Add(Second);
		Save->ApplyActorSaveData(Actor, Record);
		EXPECT_EQ(Actor->GetActorLocation(), C.bMoved ? C.Saved : FVector(1, 1, 1));
		// Charge 4 is applied first and 6 after it, so the last record wins.
		EXPECT_EQ(Actor->Part->Charge, 6);
		// Only the NaN keeps the component in place. Zero is no exception to check: moved or not,
		// it ends at the origin.
		const bool bPartMoved = !C.Saved.ContainsNaN();
		EXPECT_EQ(Actor->Part->GetRelativeLocation(), bPartMoved ? C.Saved : FVector(0, 0, 0));
	}

	// Level scripts take no component records.
	FGameObjectSaveData Data;
	FComponentSaveData& Part = Data.Components.AddDefaulted_GetRef();
	Part.Name = EncodeNameBytes("Part");
	Part.Transform.SetTranslation(FVector(3, 3, 3));
	AQVLTestLevelScript* Level = Spawn<AQVLTestLevelScript>("ScriptX", true);
	// Its name matches the record, so only the rule for level scripts can keep it from moving.
	UQVLSaveComp* Comp = NewObject<UQVLSaveComp>(Level, "Part");
	Comp->RegisterComponent();
	Save->LoadActorData(Level, Data);
	EXPECT_EQ(Comp->GetRelativeLocation(), FVector(0, 0, 0));
	// The script still counts as restored, although its record held no property data.
	EXPECT_TRUE(Level->ActorHasTag(HasLoaded));
}

// The background restore hands every change to the game thread, which still skips actors restored meanwhile, and
// class loads run there while the task waits.
TEST_F(FQVLRestoreTest, ThreadedRestore)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->LoadMethod = LM_Thread;
	Settings->RuntimeClasses.Add("/Script/Gone.OldChest", FSoftClassPath(AQVLRichActor::StaticClass()));
	TArray<AQVLRichActor*> Placed;
	// Twenty placed actors get their records interleaved with twenty runtime ones: P0, R0, P1, R1
	// and so on.
	for (int32 I = 0; I < 20; ++I)
		Placed.Add(Spawn<AQVLRichActor>(*FString::Printf("P%d", I), true));
	// P0 is still untagged here and so gets registered. Its tag comes later, which leaves it to
	// the check in the game-thread task to skip it.
	Save->PrepareActors(QVL_DataLevel, CT_Load, PT_Default);
	Save->SavedActorsPruned.Empty();
	for (int32 I = 0; I < 20; ++I)
	{
		FActorSaveData R = MakeRecord(FString::Printf("MyMap_P%d", I), AT_Placed);
		// I + 1 keeps P0 off the origin, whose zero translation would not be applied and would
		// prove nothing.
		R.Transform.SetTranslation(FVector(I + 1, 0, 0));
		Save->SavedActorsPruned.Add(R);
		Save->SavedActorsPruned.Add(MakeRecord(FString::Printf("R%d", I), AT_Runtime, "/Script/Gone.OldChest"));
	}
	Save->SavedActors = Save->SavedActorsPruned;
	// Restored by something else before the tasks run: skipped there.
	Placed[0]->Tags.Add(HasLoaded);
	UQVLTestLoadAction* Action = Dispatch();
	// 40 records less the skipped P0, all done before the finish.
	EXPECT_EQ(Action->RestoredAtFinish, 39);
	EXPECT_EQ(Save->RealLoadedActors.Num(), 39);
	// Its record would have put it at x = 1.
	EXPECT_EQ(Placed[0]->GetActorLocation(), FVector(0, 0, 0));
	EXPECT_EQ(Placed[19]->GetActorLocation(), FVector(20, 0, 0));
	// In record order: the order of the game-thread tasks.
	EXPECT_EQ(Save->RealLoadedActors[0].Get(), Find<AQVLRichActor>("R0"));
	// With P0 skipped the list starts R0, P1, so the placed actors keep their turn between the
	// spawned ones.
	EXPECT_EQ(Save->RealLoadedActors[1].Get(), Placed[1]);
	for (int32 I = 0; I < 20; ++I)
		EXPECT_NE(Find<AQVLRichActor>(*FString::Printf("R%d", I)), nullptr) << I;
}

// The save action's background step (player file, then level file) on a worker while the game thread runs frames,
// then a threaded restore into a rebuilt world: everything comes back, and ThreadSanitizer sees no race.
TEST_F(FQVLRestoreTest, ThreadedSaveThenThreadedRestore)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Engine.DestroyWorld(World);
	Settings->bMultiThreadSaving = true;
	Settings->bPreSaveOnGameThread = true;
	Settings->LoadMethod = LM_Thread;
	constexpr int32 Doors = 12;
	FPlayer P = BuildWorld();
	for (int32 I = 0; I < Doors; ++I)
	{
		AQVLRichActor* Door = Spawn<AQVLRichActor>(*FString::Printf("Door%d", I), true);
		// Each door gets values made from its own index, so records swapped between doors would
		// show.
		Door->Health = I;
		Door->Scores = {I, I + 1};
		Door->Part->Charge = 2 * I;
		// Door0 is saved at the origin, a position that a restore doesn't apply; the rebuilt door
		// already stands there.
		Door->SetActorLocation(FVector(I, 0, 0));
	}
	AQVLRichActor* Chest = Spawn<AQVLRichActor>("BP_Chest_C_3", false);
	Chest->Health = 55;
	Mode->Round = 4;
	P.Controller->Gold = 50;
	P.Pawn->Ammo = 30;
	P.Pawn->SetActorLocation(FVector(100, 200, 300));
	P.State->Score = 9;
	// Collects the actors on the game thread, before the worker starts to use them.
	Save->PrepareActors(QVL_DataPlayer | QVL_DataLevel, CT_Save, PT_Default);

	// Shared with the task, which may outlive a failed wait.
	struct FStep
	{
		// Written after bSaved, so once this reads true the result is final.
		std::atomic<bool> bDone = false;
		std::atomic<bool> bSaved = false;
	};
	const std::shared_ptr<FStep> Step = std::make_shared<FStep>();
	// The captures are evaluated here on the game thread, file name included, so the worker never
	// reads the fixture's members.
	AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
	          [Step, Save = Save, Controller = P.Controller, PlayerFile = Save->MakeSlotFileName("", "Player")]
	          {
		          // The level file is written only if the player file succeeded. A failure still
		          // reaches bDone and ends the wait early.
		          Step->bSaved = Save->SavePlayerActors(Controller, PlayerFile) && Save->SaveLevelActors(false);
		          Step->bDone = true;
	          });
	// Frames, as the action's wait runs them; bounded so that a hang fails instead of blocking.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	// Running frames instead of blocking lets tasks that the worker posts to the game thread run
	// meanwhile.
	while (!Step->bDone && std::chrono::steady_clock::now() < Deadline)
		Engine.Frame();
	// An assertion, so that on a timeout the test ends before it tears down a world the worker may
	// still be saving.
	ASSERT_TRUE(Step->bDone);
	EXPECT_TRUE(Step->bSaved);
	Engine.Frame(); // the loaded tags the task posted
	// Saving tags an actor as loaded too, not just restoring it.
	EXPECT_TRUE(Chest->ActorHasTag(HasLoaded));
	TearDownWorld();

	P = BuildWorld();
	TArray<AQVLRichActor*> Placed;
	for (int32 I = 0; I < Doors; ++I)
		Placed.Add(Spawn<AQVLRichActor>(*FString::Printf("Door%d", I), true));
	const UQVLTestLoadAction* Action = Load();
	// The twelve placed doors and the one spawned chest.
	EXPECT_EQ(Action->RestoredAtFinish, Doors + 1);
	EXPECT_EQ(Mode->Round, 4);
	EXPECT_EQ(P.Controller->Gold, 50);
	EXPECT_EQ(P.Pawn->Ammo, 30);
	EXPECT_EQ(P.Pawn->GetActorLocation(), FVector(100, 200, 300));
	EXPECT_EQ(P.State->Score, 9);
	for (int32 I = 0; I < Doors; ++I)
	{
		EXPECT_EQ(Placed[I]->Health, I) << I;
		EXPECT_EQ(Placed[I]->Scores, (TArray<int32>{I, I + 1})) << I;
		EXPECT_EQ(Placed[I]->Part->Charge, 2 * I) << I;
		EXPECT_EQ(Placed[I]->GetActorLocation(), FVector(I, 0, 0)) << I;
	}
	Chest = Find<AQVLRichActor>("BP_Chest_C_3");
	ASSERT_NE(Chest, nullptr);
	EXPECT_EQ(Chest->Health, 55);
}

TEST_F(FQVLRestoreTest, RestorePlayerRules)
{
	Engine.DestroyWorld(World);
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	struct FCase
	{
		const char* Label;
		FRotator Control;
		FVector Position;
		bool bRotationApplied;
		bool bMoved;
	};
	// A yaw of 360 is no turn and -0.00005 is close enough to zero, so that rotation counts as
	// unset. In the damaged case one NaN is enough to reject the whole rotation or position.
	const FCase Cases[] = {
	    {"applied", FRotator(10, 20, 0), FVector(1, 2, 3), true, true},
	    {"nearly zero", FRotator(0, 360, -0.00005), FVector(0, 0, 0), false, false},
	    {"damaged", FRotator(NaN, 0, 0), FVector(NaN, 1, 1), false, false},
	};
	for (const FCase& C : Cases)
	{
		SCOPED_TRACE(C.Label);
		FPlayer P = BuildWorld();
		// Start values other than zero show whether a saved value was applied or ignored.
		P.Controller->SetControlRotation(FRotator(1, 1, 1));
		P.Pawn->SetActorLocation(FVector(9, 9, 9));
		UQVLPlayerListener* Listener = NewObject<UQVLPlayerListener>(GetTransientPackage());
		Save->OnPlayerLoaded.AddUnique(Listener, "OnPlayer");
		// The saved values are set by hand, so no player file takes part in this test.
		Save->SavedController.Rotation = C.Control;
		Save->SavedPawn.Position = C.Position;
		Save->SavedPawn.Rotation = FRotator(0, 45, 0);
		Save->SavedPlayerState.Data.Empty();
		Save->RestorePlayer(P.Controller);
		EXPECT_EQ(P.Controller->GetControlRotation(), C.bRotationApplied ? C.Control : FRotator(1, 1, 1));
		EXPECT_EQ(P.Pawn->GetActorLocation(), C.bMoved ? C.Position : FVector(9, 9, 9));
		// No player-state data: the state is left alone.
		EXPECT_FALSE(P.State->ActorHasTag(HasLoaded));
		// Once: the second call finds every actor restored.
		Save->RestorePlayer(P.Controller);
		// Two calls but one event. It fires in each case, even when both position and rotation
		// were rejected.
		EXPECT_EQ(Listener->Players, (TArray<const APlayerController*>{P.Controller}));
		// The next round binds a new listener, and this one must not hear its event.
		Save->OnPlayerLoaded.Clear();
		TearDownWorld();
	}

	// No controller for UserIndex: the player state is not restored; nothing eligible, no event.
	FPlayer P = BuildWorld();
	Save->UserIndex = 3;
	// With controller and pawn already tagged, only the player state is left to restore.
	P.Controller->Tags.Add(HasLoaded);
	P.Pawn->Tags.Add(HasLoaded);
	// Not empty, so missing data can't be the reason the state is left alone.
	Save->SavedPlayerState.Data = {0};
	UQVLPlayerListener* Listener = NewObject<UQVLPlayerListener>(GetTransientPackage());
	Save->OnPlayerLoaded.AddUnique(Listener, "OnPlayer");
	Save->RestorePlayer(P.Controller);
	EXPECT_FALSE(P.State->ActorHasTag(HasLoaded));
	EXPECT_TRUE(Listener->Players.IsEmpty());
	Save->OnPlayerLoaded.Clear();
	Save->UserIndex = 0;
}

TEST_F(FQVLRestoreTest, LevelFileShortcutAndOtherLevels)
{
	AQVLRichActor* Door = Spawn<AQVLRichActor>("Door", true);
	AQVLSaveActor* Keeper = Spawn<AQVLSaveActor>("Keeper", true);
	Keeper->Tags.Add("QVL_Persistent");
	Door->Health = 5;
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	ASSERT_TRUE(Save->SaveLevelActors(false));

	// Missing file: false, nothing held.
	ASSERT_TRUE(Save->SetCurrentSaveGameName("Empty"));
	EXPECT_FALSE(Save->LoadLevelFile());
	EXPECT_EQ(Save->StateFlags & QVL_LevelDataInMemory, 0);
	ASSERT_TRUE(Save->SetCurrentSaveGameName("MySaveGame"));

	ASSERT_TRUE(Save->LoadLevelFile());
	EXPECT_EQ(Save->SavedActors.Num(), 2);
	EXPECT_NE(Save->StateFlags & QVL_LevelDataInMemory, 0);
	// The second load reads no file: it still succeeds once the file is gone.
	IPlatformFeaturesModule::Get().GetSaveGameSystem()->DeleteGame(false, "MySaveGame/Level", 0);
	EXPECT_TRUE(Save->LoadLevelFile());
	EXPECT_EQ(Save->SavedActors.Num(), 2);

	// Another level's file gives only its persistent actors; none of them and no persistent game mode: false.
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	// Writes the file again, since the next part needs one on disk.
	ASSERT_TRUE(Save->SaveLevelActors(false));
	UWorld* MapB = Engine.CreateWorld("MapB");
	// The load compares the file's level with the game instance's world, so this is enough to make
	// it a file of another level.
	GameInstance->SetWorld(MapB);
	// Without this the data already held would be used and no file read.
	Save->StateFlags &= ~QVL_LevelDataInMemory;
	ASSERT_TRUE(Save->LoadLevelFile());
	// Of the two saved actors only the keeper is persistent; the door is dropped.
	ASSERT_EQ(Save->SavedActors.Num(), 1);
	EXPECT_EQ(Save->SavedActors[0].Type, uint8(AT_Persistent));
	// The next file, saved from the first map again, then holds the door alone.
	Keeper->Destroy();
	GameInstance->SetWorld(World);
	Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
	ASSERT_TRUE(Save->SaveLevelActors(false));
	GameInstance->SetWorld(MapB);
	Save->StateFlags &= ~QVL_LevelDataInMemory;
	EXPECT_FALSE(Save->LoadLevelFile());
	// The keeper's record from the previous load is gone too, so a failed load leaves no old
	// actors behind.
	EXPECT_TRUE(Save->SavedActors.IsEmpty());
	Settings->bPersistentGameMode = true;
	// The same file now loads, since a persistent game mode is reason enough without any
	// persistent actor.
	EXPECT_TRUE(Save->LoadLevelFile());
	GameInstance->SetWorld(World);
}

// The three load events are reflected members; the level and partition events hand over the restored actors.
TEST_F(FQVLRestoreTest, LoadEventsCarryTheRestoredActors)
{
	for (const char* Name : {"OnPlayerLoaded", "OnLevelLoaded", "OnPartitionLoaded"})
		EXPECT_NE(UQVLObject::StaticClass()->FindPropertyByName(Name), nullptr) << Name;
	UQVLLevelListener* Listener = NewObject<UQVLLevelListener>(GetTransientPackage());
	EXPECT_TRUE(Save->OnLevelLoaded.AddUnique(Listener, "OnLevel"));
	EXPECT_TRUE(Save->OnPartitionLoaded.AddUnique(Listener, "OnLevel"));
	// The names match nothing by themselves: OnLevel takes an array of actors while this event
	// passes a controller, so the binding is refused.
	EXPECT_FALSE(Save->OnPlayerLoaded.AddUnique(Listener, "OnLevel"));
	AQVLSaveActor* Door = Spawn<AQVLSaveActor>("Door", true);
	const TArray<TSoftObjectPtr<AActor>> Loaded = {TSoftObjectPtr<AActor>(Door)};
	Save->OnLevelLoaded.Broadcast(Loaded);
	Save->OnPartitionLoaded.Broadcast({});
	// One listener is bound to both events, so the order of its entries is the order of the
	// broadcasts.
	ASSERT_EQ(Listener->Calls.Num(), 2);
	ASSERT_EQ(Listener->Calls[0].Num(), 1);
	EXPECT_EQ(Listener->Calls[0][0].Get(), Door);
	// The partition event without actors still arrives, as an empty list.
	EXPECT_TRUE(Listener->Calls[1].IsEmpty());
	Save->OnLevelLoaded.Clear();
	Save->OnPartitionLoaded.Clear();
}
