#include "Components/ChildActorComponent.h"
#include "Engine/LevelScriptActor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Engine/Level.h"
#include "HAL/PlatformProcess.h"
#include "Kismet/GameplayStatics.h"
#include "QVLRestoreAction.h"
#include "QVLTestActors.h"

#include <cmath>
#include <limits>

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
	AActor* Friend = nullptr;
};

#define QVL_SAVED_INT(Class, Base, Member)                                                                             \
	class Class : public Base, public IQVLActorSaveInterface                                                           \
	{                                                                                                                  \
		DECLARE_CLASS(Class, Base)                                                                                     \
		static void RegisterReflection(TClassBuilder<Class>& B)                                                        \
		{                                                                                                              \
			B.Interface<IQVLActorSaveInterface>();                                                                     \
			B.Property(#Member, &ThisClass::Member, CPF_SaveGame);                                                     \
		}                                                                                                              \
		int32 Member = 0;                                                                                              \
	};
QVL_SAVED_INT(AQVLTestController, APlayerController, Gold)
QVL_SAVED_INT(AQVLTestPlayerState, APlayerState, Score)
QVL_SAVED_INT(AQVLTestGameMode, AGameModeBase, Round)
QVL_SAVED_INT(AQVLTestGameState, AGameStateBase, Clock)
QVL_SAVED_INT(AQVLTestLevelScript, ALevelScriptActor, Stage)

class AQVLTestPawn : public APawn, public IQVLActorSaveInterface
{
	DECLARE_CLASS(AQVLTestPawn, APawn)
	static void RegisterReflection(TClassBuilder<AQVLTestPawn>& B)
	{
		B.Interface<IQVLActorSaveInterface>();
		B.Property("Ammo", &ThisClass::Ammo, CPF_SaveGame);
	}
	AQVLTestPawn() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }
	int32 Ammo = 0;
};

// The load action's part in a restore: the finish records how many actors had been restored by then.
class UQVLTestLoadAction : public UQVLRestoreAction
{
	DECLARE_CLASS(UQVLTestLoadAction, UQVLRestoreAction)
	void FinishLoading() override
	{
		Super::FinishLoading();
		RestoredAtFinish = static_cast<UQVLObject*>(QVL.Get())->RealLoadedActors.Num();
		++Finishes;
	}
	int32 RestoredAtFinish = -1;
	int32 Finishes = 0;
};

class UQVLPlayerListener : public UObject
{
	DECLARE_CLASS(UQVLPlayerListener, UObject)
	static void RegisterReflection(TClassBuilder<UQVLPlayerListener>& B)
	{
		B.Function("OnPlayer", &UQVLPlayerListener::OnPlayer, FUNC_BlueprintCallable, {"Player"});
	}
	void OnPlayer(APlayerController* Player) { Players.Add(Player); }
	TArray<APlayerController*> Players;
};

IMPLEMENT_CLASS(AQVLRichActor, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestController, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestPlayerState, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestGameMode, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestGameState, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestLevelScript, QuorvelTests)
IMPLEMENT_CLASS(AQVLTestPawn, QuorvelTests)
IMPLEMENT_CLASS(UQVLTestLoadAction, QuorvelTests)
IMPLEMENT_CLASS(UQVLPlayerListener, QuorvelTests)

namespace
{
const FName HasLoaded("QVL_HasLoaded");

FActorSaveData MakeRecord(const FString& Name, EActorType Type, const FString& Class = FString())
{
	FActorSaveData R;
	R.Name = EncodeNameBytes(Name);
	R.Type = uint8(Type);
	R.Class = EncodeNameBytes(Class);
	return R;
}
} // namespace

class FQVLRestoreTest : public FQVLWorldTest
{
protected:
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
		World = nullptr;
	}

	// The load action's steps, called directly: player, level file, game mode and state, level scripts, actors.
	UQVLTestLoadAction* Load(bool bPlayer = true)
	{
		Save->PrepareActors(QVL_DataPlayer | QVL_DataLevel, CT_Load, PT_FullReload);
		if (bPlayer)
		{
			EXPECT_TRUE(Save->LoadPlayerFile());
			Save->RestorePlayer(UGameplayStatics::GetPlayerController(World, 0));
		}
		EXPECT_TRUE(Save->LoadLevelFile());
		if (!Save->SavedGameMode.Data.IsEmpty())
			Save->LoadActorData(World->GetAuthGameMode(), Save->SavedGameMode);
		if (!Save->SavedGameState.Data.IsEmpty())
			Save->LoadActorData(World->GetGameState(), Save->SavedGameState);
		for (const TWeakObjectPtr<AActor>& Weak : Save->ActorList)
			if (AActor* Actor = Weak.Get(); Actor && UQVLObject::GetActorType(Actor) == AT_LevelScript)
				for (const FLevelScriptSaveData& Record : Save->SavedScripts)
					if (Record.Name == FName(Save->GetLevelScriptName(Actor)))
					{
						Save->LoadActorData(Actor, Record.SaveData);
						break;
					}
		Save->SavedActorsPruned = Save->SavedActors;
		return Dispatch();
	}
	UQVLTestLoadAction* Dispatch()
	{
		UQVLTestLoadAction* Action = NewObject<UQVLTestLoadAction>(GetTransientPackage());
		Action->RegisterWithGameInstance(GameInstance);
		Action->QVL = Save;
		Action->bIsActive = true;
		Save->DispatchActorRestore(Action);
		EXPECT_TRUE(Engine.PumpUntil([Action] { return !Action->bIsActive; }, 200) || Engine.WaitUntil([Action] { return !Action->bIsActive; }, 5));
		// Anything still queued behind the finish would be a change after the completion.
		Engine.Frame();
		EXPECT_EQ(Action->Finishes, 1);
		return Action;
	}
	TArray<FString> Restored() const
	{
		TArray<FString> Names;
		for (const TSoftObjectPtr<AActor>& Soft : Save->RealLoadedActors)
			Names.Add(Soft.Get() ? Soft.Get()->GetName() : FString("<gone>"));
		std::sort(Names.begin(), Names.end(), [](const FString& A, const FString& B) { return A < B; });
		return Names;
	}
	template <typename T>
	T* Find(const char* Name) const
	{
		return dynamic_cast<T*>(StaticFindObjectFast(nullptr, World->PersistentLevel, Name));
	}

	AQVLTestGameMode* Mode = nullptr;
	AQVLTestGameState* State = nullptr;
	AQVLTestLevelScript* Script = nullptr;
};

// The whole road: save a world, tear it down, rebuild it and load, for every save method, user and load method.
TEST_F(FQVLRestoreTest, RoundTripEveryMethod)
{
	Engine.DestroyWorld(World);
	for (const bool bConsole : {false, true})
		for (const bool bUser : {false, true})
			for (const ELoadMethod Method : {LM_Default, LM_Deferred, LM_Thread})
			{
				SCOPED_TRACE(FString::Printf("console %d user %d method %d", bConsole, bUser, int32(Method)));
				if (bConsole)
					UseConsole();
				Settings->LoadMethod = Method;
				Settings->DeferredLoadStackSize = 2;
				// User folders are a desktop feature.
				EXPECT_EQ(Save->SetCurrentSaveUserName(bUser ? "Ann" : ""), !bConsole);

				FPlayer P = BuildWorld();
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
				Door->Friend = Chest;
				Door->Part->Charge = 8;
				Door->Part->SetRelativeLocation(FVector(0, 0, 5));
				Keeper->Health = 77;
				Save->DestroyedActors = {MakeRecord(Save->GetActorSaveName(Gate), AT_Destroyed)};
				Gate->Destroy();

				Save->PrepareActors(QVL_DataLevel, CT_Save, PT_Default);
				ASSERT_TRUE(Save->SavePlayerActors(P.Controller, Save->MakeSlotFileName("", "Player")));
				ASSERT_TRUE(Save->SaveLevelActors(false));
				const FString Folder = bConsole ? "" : (bUser ? "Users/Ann/MySaveGame/" : "MySaveGame/");
				if (!bConsole)
				{
					ISaveGameSystem* Store = IPlatformFeaturesModule::Get().GetSaveGameSystem();
					EXPECT_TRUE(Store->DoesSaveGameExist(Folder + "Level", 0) && Store->DoesSaveGameExist(Folder + "Player", 0));
				}
				TearDownWorld();

				P = BuildWorld();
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
				EXPECT_FALSE(IsValid(Gate));

				Chest = Find<AQVLRichActor>("BP_Chest_C_3");
				ASSERT_NE(Chest, nullptr);
				EXPECT_EQ(Chest->GetClass(), AQVLRichActor::StaticClass());
				EXPECT_EQ(Chest->Health, 5);
				EXPECT_EQ(Chest->GetActorLocation(), FVector(7, 8, 9));
				EXPECT_EQ(Door->Friend, Chest);
				Keeper = Find<AQVLSaveActor>("MyMap_Keeper");
				ASSERT_NE(Keeper, nullptr);
				EXPECT_EQ(Keeper->Health, 77);

				EXPECT_EQ(Restored(), (TArray<FString>{"BP_Chest_C_3", "Door", "MyMap_Keeper"}));
				EXPECT_EQ(Action->RestoredAtFinish, 3);

				TearDownWorld();
				Save->RealLoadedActors.Empty();
				Save->DestroyedActors.Empty();
				Settings->FileSaveMethod = FM_Desktop;
				IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
				Save->SetCurrentSaveUserName("");
			}
	World = Engine.CreateWorld("MyMap");
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
}
