// A world ready for the actions: game mode and state, a level script, a possessed player with a camera manager,
// and actors that record the frame of each restore. Actions start through the node stand-in.
#pragma once

#include "Camera/PlayerCameraManager.h"
#include "Engine/Engine.h"
#include "Engine/Level.h"
#include "Framework/PlatformFeaturesModule.h"
#include "Kismet/GameplayStatics.h"
#include "QVLAsyncActions.h"
#include "QVLTestActors.h"
#include "Testing/AsyncActionNode.h"

#include <mutex>
#include <set>
#include <thread>

// Records the frame of every restore, and the threads that built its records and applied them.
class AQVLFrameActor : public AQVLSaveActor
{
	DECLARE_CLASS(AQVLFrameActor, AQVLSaveActor)
	void ActorLoaded_Implementation() override
	{
		Loads().Add(GFrameCounter);
		NoteThread(LoadThreads());
	}
	void ActorSaved_Implementation() override
	{
		// The base call keeps the ActorSaved line in FQVLEventLog, which tests of the plain save
		// actor also read; without it these actors would be missing from that log.
		AQVLSaveActor::ActorSaved_Implementation();
		NoteThread(SaveThreads());
	}
	// One list for the whole class, in the order of the restores. Each restore adds an entry, so
	// three actors restored in frame 40 give 40 three times, and a test can count the restores per
	// frame. It outlives a test, so SetUp empties it.
	static TArray<uint64>& Loads()
	{
		static TArray<uint64> L;
		return L;
	}
	static std::set<std::thread::id>& SaveThreads()
	{
		static std::set<std::thread::id> S;
		return S;
	}
	static std::set<std::thread::id>& LoadThreads()
	{
		static std::set<std::thread::id> S;
		return S;
	}
	static void NoteThread(std::set<std::thread::id>& Threads)
	{
		// One mutex serves both sets, because the hooks may run on pool workers. A set keeps a
		// thread once however many actors it handled, so its size is the number of different
		// threads.
		static std::mutex Mutex;
		std::lock_guard Lock(Mutex);
		Threads.insert(std::this_thread::get_id());
	}
};

// Takes the subsystem's events with their frames.
class UQVLEventListener : public UObject
{
	DECLARE_CLASS(UQVLEventListener, UObject)
	static void RegisterReflection(TClassBuilder<UQVLEventListener>& B)
	{
		// The delegates find their handlers by these strings, so a name changed here must also
		// change where it is bound. SetUp binds the first three; the two action handlers stay
		// unbound there.
		B.Function("OnPlayer", &UQVLEventListener::OnPlayer, FUNC_BlueprintCallable, {"Player"});
		B.Function("OnLevel", &UQVLEventListener::OnLevel, FUNC_BlueprintCallable, {"LoadedActors"});
		B.Function("OnPartition", &UQVLEventListener::OnPartition, FUNC_BlueprintCallable, {"LoadedActors"});
		B.Function("OnActionFailed", &UQVLEventListener::OnActionFailed, FUNC_BlueprintCallable, {});
		B.Function("OnActionCompleted", &UQVLEventListener::OnActionCompleted, FUNC_BlueprintCallable, {});
	}
	void OnActionFailed() { Events.Add("ActionFailed"); }
	void OnActionCompleted() { Events.Add("ActionCompleted"); }
	void OnPartition(const TArray<TSoftObjectPtr<AActor>>& LoadedActors)
	{
		Events.Add("OnPartitionLoaded@" + FString::FromInt(Frame()));
		Partitions.Add(LoadedActors);
	}
	TArray<TArray<TSoftObjectPtr<AActor>>> Partitions;
	void OnPlayer(const APlayerController* Player) { Events.Add("OnPlayerLoaded@" + FString::FromInt(Frame())); }
	void OnLevel(const TArray<TSoftObjectPtr<AActor>>& LoadedActors)
	{
		Events.Add("OnLevelLoaded@" + FString::FromInt(Frame()));
		Levels.Add(LoadedActors);
	}
	// Frames since StartLoad set Start: a load begun at frame 100 whose event comes at frame 103
	// is logged with "@3". Until StartLoad has run, Start is 0 and the raw frame counter comes
	// out.
	int32 Frame() const { return int32(GFrameCounter - Start); }
	uint64 Start = 0;
	TArray<FString> Events;
	TArray<TArray<TSoftObjectPtr<AActor>>> Levels;
};

class FQVLActionTest : public FQVLWorldTest
{
protected:
	void SetUp() override
	{
		// The base makes World and Save, which BuildWorld and the bindings below need, so it goes
		// first. The statics of AQVLFrameActor still hold what the previous test recorded and are
		// emptied before any actor is spawned.
		FQVLWorldTest::SetUp();
		AQVLFrameActor::Loads().Empty();
		AQVLFrameActor::SaveThreads().clear();
		AQVLFrameActor::LoadThreads().clear();
		BuildWorld();
		Listener = NewObject<UQVLEventListener>(GetTransientPackage());
		// The fixture is no UObject and its pointer does not keep the listener alive, so the root
		// set does until TearDown.
		Listener->AddToRoot();
		Save->OnPlayerLoaded.Add(Listener, "OnPlayer");
		Save->OnLevelLoaded.Add(Listener, "OnLevel");
		Save->OnPartitionLoaded.Add(Listener, "OnPartition");
	}
	void TearDown() override
	{
		Listener->RemoveFromRoot();
		FQVLWorldTest::TearDown();
	}

	void BuildWorld()
	{
		// The mode, with its player state class, and the state are in the world before the
		// controller is spawned, so anything that looks them up during spawning finds them.
		Mode = static_cast<AQVLTestGameMode*>(World->SpawnActor(AQVLTestGameMode::StaticClass()));
		Mode->PlayerStateClass = AQVLTestPlayerState::StaticClass();
		World->SetGameMode(Mode);
		State = static_cast<AQVLTestGameState*>(World->SpawnActor(AQVLTestGameState::StaticClass()));
		World->SetGameState(State);
		Controller = Spawn<AQVLTestController>("PC", false);
		Pawn = Spawn<AQVLTestPawn>("Hero", false);
		Controller->Possess(Pawn);
		Camera = static_cast<APlayerCameraManager*>(World->SpawnActor(APlayerCameraManager::StaticClass()));
		// The link is made from both sides: the camera manager learns its controller here, and the
		// controller gets its camera manager on the next line.
		Camera->InitializeFor(Controller);
		Controller->PlayerCameraManager = Camera;
	}
	// Placed actors that record their restores.
	TArray<AQVLFrameActor*> SpawnActors(int32 Count, const char* Prefix = "Crate")
	{
		TArray<AQVLFrameActor*> Out;
		for (int32 I = 0; I < Count; ++I)
		{
			// Names run Crate0, Crate1 and so on from 0 in each call, so a second batch in the
			// same world needs another prefix. After ResetWorld the same call gives the same names
			// again.
			const FString Name = FString(Prefix) + FString::FromInt(I);
			FActorSpawnParameters Params;
			Params.Name = FName(Name);
			auto* Actor =
			    static_cast<AQVLFrameActor*>(World->SpawnActor(AQVLFrameActor::StaticClass(), nullptr, Params));
			Actor->SetNetStartup(true);
			Out.Add(Actor);
		}
		return Out;
	}

	bool StartSave(FAsyncActionNode& Node, int32 Data)
	{
		return Node.Start([this, Data] { return UQVLAsyncSaveGame::AsyncSaveActors(World, Data); });
	}
	bool StartLoad(FAsyncActionNode& Node, int32 Data, bool bFullReload = true)
	{
		// Set before the node starts, so an event sent from within the start itself counts as
		// frame 0.
		Listener->Start = GFrameCounter;
		return Node.Start([this, Data, bFullReload]
		                  { return UQVLAsyncLoadGame::AsyncLoadActors(World, Data, bFullReload); });
	}
	// Saves synchronously through a whole action.
	void SaveAll(int32 Data = 3)
	{
		// A failed ASSERT leaves only this helper; the calling test goes on unless it checks for a
		// fatal failure itself. An action that ends with another event than OnCompleted fails here
		// too.
		FAsyncActionNode Node;
		ASSERT_TRUE(StartSave(Node, Data));
		ASSERT_TRUE(RunWithWorkers(Node));
		ASSERT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted"));
	}
	// Frames until the node's event, letting work on pool workers finish between frames.
	bool RunWithWorkers(FAsyncActionNode& Node, int32 MaxFrames = 200)
	{
		// The events are looked at before each frame, so a node that has already finished costs no
		// frame. The wait lets the running operation end before the next frame, and the check
		// after the loop catches an event of the last frame. True means that some event came, not
		// that the action succeeded.
		for (int32 I = 0; I < MaxFrames; ++I)
		{
			if (!Node.GetEvents().IsEmpty())
				return true;
			Engine.Frame();
			Engine.WaitUntil([this] { return !Save->IsOperationRunning(); }, 5.0);
		}
		return !Node.GetEvents().IsEmpty();
	}
	// A fresh world of the same map: clean-up drops what the last one left in memory.
	void ResetWorld()
	{
		// The game instance, and with it Save and the listener's bindings, lives on, while World
		// and the actor pointers of the fixture are replaced. Pointers from an earlier SpawnActors
		// belong to the destroyed world and must not be used afterwards. The saved data in memory
		// is cleared before BuildWorld, so the new actors meet none of it.
		Engine.DestroyWorld(World);
		World = Engine.CreateWorld("MyMap");
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		Save->ClearMultiLevelSave();
		BuildWorld();
	}
	FString SlotFile(const char* Kind) const { return Save->MakeSlotFileName(FString(), Kind); }
	static TArray<uint8> Stored(const FString& SaveName)
	{
		// The result of LoadGame is dropped, so an empty array does not tell a missing save from
		// an empty one; Exists does.
		TArray<uint8> Bytes;
		IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, SaveName, 0, Bytes);
		return Bytes;
	}
	static bool Put(const FString& SaveName, const TArray<uint8>& Bytes)
	{
		return IPlatformFeaturesModule::Get().GetSaveGameSystem()->SaveGame(false, SaveName, 0, Bytes);
	}
	static bool Exists(const FString& SaveName)
	{
		return IPlatformFeaturesModule::Get().GetSaveGameSystem()->DoesSaveGameExist(SaveName, 0);
	}

	UQVLEventListener* Listener = nullptr;
	AQVLTestGameMode* Mode = nullptr;
	AQVLTestGameState* State = nullptr;
	AQVLTestController* Controller = nullptr;
	AQVLTestPawn* Pawn = nullptr;
	APlayerCameraManager* Camera = nullptr;
};
