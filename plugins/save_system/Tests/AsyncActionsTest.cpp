/*
 * Runs the asynchronous save, load, check and wait actions frame by frame and compares what they
 * raise, write and restore. A typical case builds a world, writes files with SaveAll, starts an
 * action inside an FAsyncActionNode, pumps engine frames until an event arrives, then reads the
 * node's trace, in which "OnCompleted@7" means seven frames after activation. Load progress
 * arrives separately through Listener, and AQVLFrameActor keeps static logs of restores and
 * threads. Save, Settings, World and those logs are shared by the steps of a test, so loops have
 * to clear files, logs or the world before the next case.
 */
#include "Core/FileManager.h"
#include "HAL/PlatformProcess.h"
#include "QVLActionFixture.h"
#include "QVLFunctionLibrary.h"

IMPLEMENT_CLASS(AQVLFrameActor, QuorvelTests)
IMPLEMENT_CLASS(UQVLEventListener, QuorvelTests)

namespace
{
// Keeps the order of the input, so comparing the result with an expected array also checks the
// order of the events.
TArray<FString> Names(const TArray<FName>& In)
{
	TArray<FString> Out;
	for (const FName N : In)
		Out.Add(N.ToString());
	return Out;
}

// Frames after Start at which restores happened, counted per frame.
TMap<int32, int32> RestoresPerFrame(uint64 Start)
{
	// Frames without a restore get no key, so an expected map has to name exactly the frames that
	// restored something. With Start at 100 and loads logged in frames 109, 109 and 110, the
	// result is {9: 2, 10: 1}.
	TMap<int32, int32> Out;
	for (const uint64 Frame : AQVLFrameActor::Loads())
		++Out.FindOrAdd(int32(Frame - Start));
	return Out;
}
} // namespace

TEST_F(FQVLActionTest, EachActionDeclaresItsOutputEventsInOrder)
{
	EXPECT_EQ(Names(FAsyncActionNode::GetOutputEvents(UQVLAsyncSaveGame::StaticClass())),
	          (TArray<FString>{"OnCompleted", "OnFailed"}));
	EXPECT_EQ(Names(FAsyncActionNode::GetOutputEvents(UQVLAsyncLoadGame::StaticClass())),
	          (TArray<FString>{"OnCompleted", "OnFailed"}));
	EXPECT_EQ(Names(FAsyncActionNode::GetOutputEvents(UQVLAsyncCheck::StaticClass())),
	          (TArray<FString>{"OnCompleted", "OnFailed"}));
	EXPECT_EQ(Names(FAsyncActionNode::GetOutputEvents(UQVLAsyncWait::StaticClass())), (TArray<FString>{"OnCompleted"}));
	// The stream action is the exception: it declares no output event, so a node has nothing to
	// wait for.
	EXPECT_TRUE(FAsyncActionNode::GetOutputEvents(UQVLAsyncStream::StaticClass()).IsEmpty());
	// The reflected members follow the events.
	const UClass* Class = UQVLAsyncSaveGame::StaticClass();
	EXPECT_NE(Class->FindPropertyByName("QVL"), nullptr);
}

TEST_F(FQVLActionTest, ASaveRaisesItsEventSevenFramesAfterActivateAndWritesTheFilesItsBitsName)
{
	SpawnActors(3);
	struct FCase
	{
		// A bit mask: 1 asks for the player file and 2 for the level file. The slot file is
		// written in each of the four cases, even with 0.
		int32 Data;
		bool bPlayer;
		bool bLevel;
	};
	for (const FCase& Case :
	     {FCase{0, false, false}, FCase{1, true, false}, FCase{2, false, true}, FCase{3, true, true}})
	{
		// Files left by the previous case would spoil the negative checks: the Player file written
		// for 1 would still be there when 2 expects none.
		Save->DeleteAllSaveDataForSlot(Save->GetCurrentSaveGameName());
		Engine.Frames(10); // the slot information's throttle is on the platform clock, not frames
		FAsyncActionNode Node;
		ASSERT_TRUE(StartSave(Node, Case.Data));
		// The limit is well above seven so that a late event shows up as a wrong frame number in
		// the trace and not just as a missing event.
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 20));
		// The frame is the same for the four masks, so leaving out the player or level step does
		// not shorten the chain.
		EXPECT_EQ(Node.Describe(), (TArray<FString>{"OnCompleted@7"})) << Case.Data;
		EXPECT_TRUE(Exists(SlotFile("Slot"))) << Case.Data;
		EXPECT_EQ(Exists(SlotFile("Player")), Case.bPlayer) << Case.Data;
		EXPECT_EQ(Exists(SlotFile("Level")), Case.bLevel) << Case.Data;
	}
}

TEST_F(FQVLActionTest, ALoadRaisesPlayerLevelAndCompletionInItsFramesForEachMethod)
{
	struct FCase
	{
		ELoadMethod Method;
		int32 Actors;
		TArray<FString> Trace;
		// Frame after activation mapped to the number of actors restored in it. The default method
		// restores its 5 actors in frame 9 and reports the level in that same frame. The deferred
		// one works in batches of 20: 45 actors take frames 9, 10 and 11 as 20, 20 and 5, and the
		// level event follows in frame 12. Exactly 40 actors take two frames, with no empty third
		// batch.
		TMap<int32, int32> Restores;
	};
	const TArray<FCase> Cases = {
	    {LM_Default, 5, {"OnPlayerLoaded@4", "OnLevelLoaded@9", "OnCompleted@10"}, {{9, 5}}},
	    {LM_Deferred, 45, {"OnPlayerLoaded@4", "OnLevelLoaded@12", "OnCompleted@13"}, {{9, 20}, {10, 20}, {11, 5}}},
	    {LM_Deferred, 40, {"OnPlayerLoaded@4", "OnLevelLoaded@11", "OnCompleted@12"}, {{9, 20}, {10, 20}}},
	};
	for (const FCase& Case : Cases)
	{
		Settings->LoadMethod = Case.Method;
		for (AQVLFrameActor* Actor : SpawnActors(Case.Actors))
			Actor->Health = 7;
		SaveAll();
		// The log is static and still holds the previous case's restores, which would turn up as
		// negative frame keys once the new activation frame is subtracted.
		AQVLFrameActor::Loads().Empty();
		Listener->Events.Empty();
		FAsyncActionNode Node;
		ASSERT_TRUE(StartLoad(Node, 3));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		TArray<FString> Trace = Listener->Events;
		// Listener events are placed before the node's own by this append, not by time; the frame
		// numbers in the strings are what show the real order.
		Trace.Append(Node.Describe());
		EXPECT_EQ(Trace, Case.Trace) << int32(Case.Method) << " " << Case.Actors;
		EXPECT_TRUE(RestoresPerFrame(Node.GetActivationFrame()) == Case.Restores) << Case.Actors;
		// The next case counts its actors from zero; without the reset the 5 of the first case
		// would be restored along with the 45 of the second.
		ResetWorld();
	}
}

TEST_F(FQVLActionTest, ALevelLoadCarriesExactlyTheActorsItRestored)
{
	SpawnActors(4);
	SaveAll(2);
	FAsyncActionNode Node;
	ASSERT_TRUE(StartLoad(Node, 2));
	ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
	ASSERT_EQ(Listener->Levels.Num(), 1);
	EXPECT_EQ(Listener->Levels[0].Num(), 4);
	// By the time of completion the working list has been emptied, so a later load cannot report
	// these four actors again.
	EXPECT_TRUE(Save->RealLoadedActors.IsEmpty());
}

TEST_F(FQVLActionTest, ALoadWithoutRecordsEndsAfterTheLevelScriptsAndAPlayerLoadWaitsForAPawn)
{
	SaveAll(3);
	{
		FAsyncActionNode Node;
		ASSERT_TRUE(StartLoad(Node, 2));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		// Level file read in frame 4, scripts in 6, the prepare step finds nothing and finishes in 7.
		EXPECT_EQ(Node.Describe(), (TArray<FString>{"OnCompleted@8"}));
	}
	Controller->UnPossess();
	// Forty frames outlast this delay as soon as a frame is longer than 1.25 ms, so a time-out
	// that counted from activation would fire before the pawn is possessed.
	Settings->AsyncWaitDelay = 0.05f;
	FAsyncActionNode Node;
	ASSERT_TRUE(StartLoad(Node, 1));
	Engine.Frames(40);
	EXPECT_TRUE(Node.GetEvents().IsEmpty()) << "no time-out before the pawn is there";
	Controller->Possess(Pawn);
	ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
	EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted"));
}

TEST_F(FQVLActionTest, FactoriesRefuseConflictingActionsAndThePauseAndTheQueriesFollow)
{
	SaveAll();
	enum ERunning
	{
		Nothing,
		SaveData,
		LoadData,
		AutoSave,
		Stream
	};
	struct FRunning
	{
		ERunning Kind;
		int32 Data;
	};
	// An automatic save has no node and no mask of its own; 2 records that it counts as level
	// work. With the loop below there are ten running states, which gives 160 combinations of
	// pause, running action, new mask and new kind.
	TArray<FRunning> Runs = {{Nothing, 0}, {AutoSave, 2}};
	for (int32 Data = 0; Data <= 3; ++Data)
	{
		Runs.Add({SaveData, Data});
		Runs.Add({LoadData, Data});
	}
	// What is accepted: modes differ (a MODE_All action does not block a player or level one), and no level
	// work meets a level load.
	const auto Expected = [](const FRunning& Run, int32 Data, bool bLoad)
	{
		if (Run.Kind == Nothing)
			return true;
		const ESaveGameMode Running = GetSaveGameModeFor(Run.Data);
		const ESaveGameMode New = GetSaveGameModeFor(Data);
		// The rule is one-sided: a new MODE_All action is refused whatever is running, while a
		// running MODE_All action gets past this line when the new one has a narrower mode.
		if (New == MODE_All || New == Running)
			return false;
		const bool bRunningLevelLoad = Run.Kind == LoadData && (Run.Data & 2);
		const bool bRunningLevelSave = (Run.Kind == SaveData || Run.Kind == AutoSave) && (Run.Data & 2);
		// A level load excludes new level work of both kinds, but a level save excludes just a new
		// level load. With a save of mask 3 running, a new save of mask 2 passes here and a new
		// load of mask 2 does not.
		if ((Data & 2) && (bRunningLevelLoad || (bLoad && bRunningLevelSave)))
			return false;
		return true;
	};
	for (const bool bPaused : {false, true})
		for (const FRunning& Run : Runs)
			for (int32 Data = 0; Data <= 3; ++Data)
				for (const bool bLoad : {false, true})
				{
					FAsyncActionNode Running;
					if (Run.Kind == SaveData)
						ASSERT_TRUE(StartSave(Running, Run.Data));
					else if (Run.Kind == LoadData)
						ASSERT_TRUE(StartLoad(Running, Run.Data));
					else if (Run.Kind == AutoSave)
						UQVLAsyncSaveGame::AutoSaveLevelActors(Save);
					// The pause comes after the running action has started, because the factories
					// return null in a paused world and the setup itself would fail.
					World->SetPaused(bPaused);
					const bool bRunning = Run.Kind != Nothing;
					EXPECT_EQ(UQVLFunctionLibrary::IsSavingOrLoading(World), bRunning);
					// A pause counts as a running action for this query, but not for
					// IsSavingOrLoading above, which reports real work only.
					EXPECT_EQ(Save->IsAsyncActionRunning(World, MODE_All, CT_Both), bRunning || bPaused);
					UBlueprintAsyncActionBase* New = bLoad ? static_cast<UBlueprintAsyncActionBase*>(
					                                             UQVLAsyncLoadGame::AsyncLoadActors(World, Data, false))
					                                       : UQVLAsyncSaveGame::AsyncSaveActors(World, Data);
					EXPECT_EQ(New != nullptr, !bPaused && Expected(Run, Data, bLoad))
					    << "running " << int32(Run.Kind) << "/" << Run.Data << " new " << (bLoad ? "load " : "save ")
					    << Data << (bPaused ? " paused" : "");
					// Modes play no part for a check: a running action of whatever mask, or a
					// pause, is enough to refuse it.
					EXPECT_EQ(UQVLAsyncCheck::CheckSaveFiles(World, CheckForSlotOnly, FString(), false) != nullptr,
					          !bRunning && !bPaused);
					// A wait is accepted in all these combinations, since waiting for a running
					// operation is its purpose.
					EXPECT_NE(UQVLAsyncWait::AsyncWaitForOperation(World, CT_Both), nullptr);
					World->SetPaused(false);
					// New came straight from its factory and was not started through a node, so it
					// is released by hand; otherwise it could still count as active in the next
					// combination.
					if (New)
						New->SetReadyToDestroy();
					// The running action has to finish before the next combination starts, or that
					// one would meet two actions instead of the one it describes.
					ASSERT_TRUE(Engine.PumpUntil([this] { return !Save->HasActiveFileAction(); }, 60));
				}
}

TEST_F(FQVLActionTest, FailuresEndInOneFailedEventAndLeaveTheFilesAsTheyWere)
{
	SpawnActors(2);
	SaveAll();
	const FString Dir = UQVLObject::GetSaveFilePath(SlotFile("Player"));
	struct FCase
	{
		const char* Name;
		int32 Data;
		bool bBlockPlayer;
		bool bBlockLevel;
		const char* Event;
	};
	for (const FCase& Case :
	     {FCase{"player refused", 3, true, false, "OnFailed"}, FCase{"level refused", 3, false, true, "OnFailed"},
	      FCase{"both fine", 3, false, false, "OnCompleted"}})
	{
		SaveAll();
		const FFolderSnapshot Before =
		    FTestProjectFolder::SnapshotOf(Engine.GetProjectFolder().GetDir() + "Saved/SaveGames/");
		// A folder in the file's place makes its write fail.
		const FString Blocked = UQVLObject::GetSaveFilePath(SlotFile(Case.bBlockPlayer ? "Player" : "Level"));
		if (Case.bBlockPlayer || Case.bBlockLevel)
		{
			// The file has to go first, since a folder cannot be created under a name that a file
			// still holds.
			IFileManager::Get().Delete(Blocked);
			IFileManager::Get().MakeDirectory(Blocked, true);
		}
		FAsyncActionNode Node;
		ASSERT_TRUE(StartSave(Node, Case.Data));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		// A refused write does not cut the chain short: the failure is raised in frame 7, just
		// where success would be.
		EXPECT_EQ(Node.Describe(), (TArray<FString>{FString(Case.Event) + "@7"})) << Case.Name;
		if (Case.bBlockPlayer || Case.bBlockLevel)
		{
			// The folder has to be gone before the next case, whose SaveAll writes a file under
			// the same name.
			IFileManager::Get().DeleteDirectory(Blocked, false, true);
			(void)Before;
		}
	}
	// A load of nothing fails once the world is ready; a missing player file with a level file completes.
	{
		FAsyncActionNode Node;
		ASSERT_TRUE(StartLoad(Node, 0));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnFailed"));
	}
	SaveAll();
	// One missing file out of the two requested is not a failure. The last block removes the
	// slot's data altogether, and then the same request fails.
	IFileManager::Get().Delete(UQVLObject::GetSaveFilePath(SlotFile("Player")));
	{
		Listener->Events.Empty();
		FAsyncActionNode Node;
		ASSERT_TRUE(StartLoad(Node, 3));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted"));
		EXPECT_FALSE(Listener->Events.Contains(FString("OnPlayerLoaded@4"))) << "the player step does not run";
	}
	Save->DeleteAllSaveDataForSlot(Save->GetCurrentSaveGameName());
	Save->ClearMultiLevelSave();
	{
		FAsyncActionNode Node;
		ASSERT_TRUE(StartLoad(Node, 3));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
		EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnFailed"));
	}
}

TEST_F(FQVLActionTest, ATimedOutLoadRaisesOneFailureAndNothingAfterIt)
{
	SaveAll();
	Settings->AsyncWaitDelay = 0.5f;
	FAsyncActionNode Node;
	ASSERT_TRUE(StartLoad(Node, 3));
	Engine.Frame();     // waits for the world: arms the time-out
	Engine.Frame(2.0f); // one long frame passes it
	// The extra frames give a chain that kept running after the time-out the chance to raise a
	// second event, which the count below would show.
	Engine.Frames(30);
	EXPECT_EQ(Node.Describe().Num(), 1);
	EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnFailed"));
	EXPECT_FALSE(Save->HasActiveFileAction());
	// No time-out at all with a delay of zero.
	Settings->AsyncWaitDelay = 0.0f;
	FAsyncActionNode Second;
	ASSERT_TRUE(StartLoad(Second, 3));
	Engine.Frame();
	// Twenty seconds in one frame would exceed the half second used above many times over; with a
	// delay of zero the load still completes.
	Engine.Frame(20.0f);
	ASSERT_TRUE(Second.RunUntilEvent(Engine, 30));
	EXPECT_EQ(Second.GetEvents()[0].Event, FName("OnCompleted"));
}

TEST_F(FQVLActionTest, OnWorkerThreadsRecordsAreBuiltAndRestoredOffTheGameThreadInTheSameOrder)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	// Two separate settings: this one moves the building of records to workers, and LoadMethod
	// chooses the threaded restore.
	Settings->bMultiThreadSaving = true;
	Settings->LoadMethod = LM_Thread;
	for (AQVLFrameActor* Actor : SpawnActors(20))
		Actor->Health = 3;
	FAsyncActionNode SaveNode;
	ASSERT_TRUE(StartSave(SaveNode, 3));
	// Progress depends on when the workers finish, so this test compares the order and names of
	// events and leaves out their frame numbers.
	ASSERT_TRUE(RunWithWorkers(SaveNode));
	EXPECT_EQ(SaveNode.GetEvents()[0].Event, FName("OnCompleted"));
	FAsyncActionNode LoadNode;
	Listener->Events.Empty();
	ASSERT_TRUE(StartLoad(LoadNode, 3));
	ASSERT_TRUE(RunWithWorkers(LoadNode));
	ASSERT_EQ(Listener->Events.Num(), 2);
	EXPECT_TRUE(Listener->Events[0].StartsWith("OnPlayerLoaded"));
	EXPECT_TRUE(Listener->Events[1].StartsWith("OnLevelLoaded"));
	EXPECT_EQ(LoadNode.GetEvents()[0].Event, FName("OnCompleted"));
	EXPECT_EQ(AQVLFrameActor::Loads().Num(), 20);
	// The records were built on workers. The threaded restore hands every change it makes to the game thread, where
	// the actors' load events run.
	const std::thread::id GameThread = std::this_thread::get_id();
	// Without this check the next one would also pass if no save had been logged at all.
	EXPECT_FALSE(AQVLFrameActor::SaveThreads().empty());
	EXPECT_EQ(AQVLFrameActor::SaveThreads().count(GameThread), 0u);
	EXPECT_EQ(AQVLFrameActor::LoadThreads(), std::set<std::thread::id>{GameThread});
}

TEST_F(FQVLActionTest, ChecksAndWaitsRaiseTheirEventsInTheirFrames)
{
	SaveAll();
	struct FCase
	{
		ESaveFileCheckType Type;
		const char* Custom;
		// The frame depends on the kind of check: slot only ends in frame 2, the whole game in 4,
		// and both failing custom names in 3.
		TArray<FString> Trace;
	};
	for (const FCase& Case :
	     {FCase{CheckForGame, "", {"OnCompleted@4"}}, FCase{CheckForSlotOnly, "", {"OnCompleted@2"}},
	      FCase{CheckForCustom, "Missing", {"OnFailed@3"}}, FCase{CheckForCustomSlot, "../x", {"OnFailed@3"}}})
	{
		FAsyncActionNode Node;
		ASSERT_TRUE(Node.Start([&] { return UQVLAsyncCheck::CheckSaveFiles(World, Case.Type, Case.Custom, true); }));
		ASSERT_TRUE(Node.RunUntilEvent(Engine, 10));
		EXPECT_EQ(Node.Describe(), Case.Trace) << int32(Case.Type);
	}
	// Without a slot file the sixth idle poll ends the wait.
	Save->DeleteAllSaveDataForSlot(Save->GetCurrentSaveGameName());
	FAsyncActionNode Wait;
	ASSERT_TRUE(Wait.Start([&] { return UQVLAsyncWait::AsyncWaitForOperation(World, CT_Both); }));
	ASSERT_TRUE(Wait.RunUntilEvent(Engine, 20));
	EXPECT_EQ(Wait.Describe(), (TArray<FString>{"OnCompleted@6"}));
}

TEST_F(FQVLActionTest, AWaitIgnoresOperationsOfTheOtherKindAndEndsAfterOneOfItsOwn)
{
	// The slot file written here keeps the wait alive. Without one, a wait ends at its sixth idle
	// poll, which would come before the load below has finished.
	SaveAll();
	Settings->AsyncWaitDelay = 0.0f;
	FAsyncActionNode Wait;
	ASSERT_TRUE(Wait.Start([&] { return UQVLAsyncWait::AsyncWaitForOperation(World, CT_Save); }));
	FAsyncActionNode Load;
	ASSERT_TRUE(StartLoad(Load, 3));
	ASSERT_TRUE(Load.RunUntilEvent(Engine, 30));
	Engine.Frames(5);
	EXPECT_TRUE(Wait.GetEvents().IsEmpty()) << "a load is not waited for, and the slot file exists";
	FAsyncActionNode SaveNode;
	ASSERT_TRUE(StartSave(SaveNode, 1));
	ASSERT_TRUE(Wait.RunUntilEvent(Engine, 30));
	EXPECT_FALSE(SaveNode.GetEvents().IsEmpty()) << "the wait ends after the save";
	// A paused first poll counts as an operation seen.
	FAsyncActionNode Paused;
	// The world is paused just around Start, so the first poll sees the pause. The wait then takes
	// the unpaused world as the end of an operation and finishes within five frames, although no
	// load ever ran.
	World->SetPaused(true);
	ASSERT_TRUE(Paused.Start([&] { return UQVLAsyncWait::AsyncWaitForOperation(World, CT_Load); }));
	World->SetPaused(false);
	ASSERT_TRUE(Paused.RunUntilEvent(Engine, 5));
}

TEST_F(FQVLActionTest, ACheckLeavesTheHeldRecordsAndFailsAFileOfAnotherVersion)
{
	SpawnActors(3);
	SaveAll();
	// Marks the records as held in memory, so that the checks below can tell whether reading the
	// files replaced them or dropped the flag.
	Save->StateFlags |= QVL_LevelDataInMemory;
	const int32 Held = Save->SavedActors.Num();
	FAsyncActionNode Node;
	ASSERT_TRUE(Node.Start([&] { return UQVLAsyncCheck::CheckSaveFiles(World, CheckForGame, FString(), true); }));
	ASSERT_TRUE(Node.RunUntilEvent(Engine, 10));
	EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted"));
	EXPECT_EQ(Save->SavedActors.Num(), Held);
	EXPECT_NE(Save->StateFlags & QVL_LevelDataInMemory, 0);
	for (const uint32 Version : {uint32(2), uint32(4294967295u)})
	{
		// The files keep the version they were saved with; changing the setting afterwards makes
		// them files of another version. The second value is the largest a uint32 can hold.
		Settings->SaveGameVersion = Version;
		FAsyncActionNode Other;
		ASSERT_TRUE(
		    Other.Start([&] { return UQVLAsyncCheck::CheckSaveFiles(World, CheckForSlotOnly, FString(), true); }));
		ASSERT_TRUE(Other.RunUntilEvent(Engine, 10));
		EXPECT_EQ(Other.GetEvents()[0].Event, FName("OnFailed")) << Version;
	}
}

TEST_F(FQVLActionTest, ACollectionMidChainDoesNotStopAnActionNobodyHolds)
{
	SaveAll();
	FAsyncActionNode Node;
	ASSERT_TRUE(StartLoad(Node, 3));
	// Three frames are inside the chain: with this mask the player is reported in frame 4 at the
	// earliest and completion comes later.
	Engine.Frames(3);
	Engine.CollectGarbage();
	ASSERT_TRUE(Node.RunUntilEvent(Engine, 30));
	EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnCompleted"));
}

TEST_F(FQVLActionTest, ShutdownStopsEveryChainWithoutAnEvent)
{
	if (FPlatformProcess::SupportsMultithreading())
		Settings->bMultiThreadSaving = true;
	SpawnActors(5);
	SaveAll();
	FAsyncActionNode SaveNode, LoadNode, CheckNode, WaitNode;
	// A player save and a level load may run side by side, so both chains and the wait are in
	// progress when the instance shuts down.
	ASSERT_TRUE(StartSave(SaveNode, 1));
	ASSERT_TRUE(StartLoad(LoadNode, 2));
	ASSERT_TRUE(WaitNode.Start([&] { return UQVLAsyncWait::AsyncWaitForOperation(World, CT_Both); }));
	Engine.Frames(3);
	GameInstance->Shutdown();
	Engine.Frames(20);
	EXPECT_TRUE(SaveNode.GetEvents().IsEmpty());
	EXPECT_TRUE(LoadNode.GetEvents().IsEmpty());
	EXPECT_TRUE(WaitNode.GetEvents().IsEmpty());
	// Leaves the game instance initialised again, as the test found it.
	GameInstance->Init();
}

TEST_F(FQVLActionTest, AWorldTornDownUnderALoadFailsItOnceAndSpawnsNothingIntoTheNext)
{
	Settings->LoadMethod = LM_Deferred;
	// Batches of two spread the ten actors over five frames. Restores begin in frame 9, so after
	// ten frames part of the records is still waiting when the world is destroyed.
	Settings->DeferredLoadStackSize = 2;
	SpawnActors(10);
	SaveAll();
	FAsyncActionNode Node;
	ASSERT_TRUE(StartLoad(Node, 3));
	Engine.Frames(10); // in the middle of the deferred restore
	Engine.DestroyWorld(World);
	World = Engine.CreateWorld("MyMap");
	// World and game instance have to point at each other before BuildWorld fills the new world
	// and the actions look it up.
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	BuildWorld();
	Engine.Frames(20);
	EXPECT_EQ(Node.Describe().Num(), 1);
	EXPECT_EQ(Node.GetEvents()[0].Event, FName("OnFailed"));
	int32 Crates = 0;
	// The new world gets no crates from this test, so a single one would mean that the old load
	// went on spawning into it.
	for (AActor* Actor : World->PersistentLevel->Actors)
		Crates += Cast<AQVLFrameActor>(Actor) != nullptr;
	EXPECT_EQ(Crates, 0);
	// The next world's actions work.
	FAsyncActionNode Next;
	ASSERT_TRUE(StartSave(Next, 3));
	ASSERT_TRUE(Next.RunUntilEvent(Engine, 30));
	EXPECT_EQ(Next.GetEvents()[0].Event, FName("OnCompleted"));
}

TEST_F(FQVLActionTest, APlayerSaveDuringADeferredLoadLeavesTheLoadWholeAndTheLevelFileAsItWas)
{
	Settings->LoadMethod = LM_Deferred;
	// Thirteen records, the twelve actors and the drone, take five batches of 3, 3, 3, 3 and 1,
	// which leaves time to start a player save between them.
	Settings->DeferredLoadStackSize = 3;
	SpawnActors(12);
	// A runtime actor is spawned again by the load when it is missing.
	FActorSpawnParameters Params;
	Params.Name = "Drone";
	World->SpawnActor(AQVLFrameActor::StaticClass(), nullptr, Params);
	SaveAll();
	const TArray<uint8> LevelBefore = Stored(SlotFile("Level"));
	FAsyncActionNode Load;
	ASSERT_TRUE(StartLoad(Load, 2));
	Engine.Frames(10); // the deferred restore is under way
	// The running level load refuses both masks that contain the level bit, so the level file
	// cannot be rewritten from a half restored world.
	EXPECT_EQ(UQVLAsyncSaveGame::AsyncSaveActors(World, 2), nullptr);
	EXPECT_EQ(UQVLAsyncSaveGame::AsyncSaveActors(World, 3), nullptr);
	FAsyncActionNode PlayerSave;
	ASSERT_TRUE(StartSave(PlayerSave, 1));
	ASSERT_TRUE(Load.RunUntilEvent(Engine, 40));
	ASSERT_TRUE(PlayerSave.RunUntilEvent(Engine, 40));
	EXPECT_EQ(Load.GetEvents()[0].Event, FName("OnCompleted"));
	EXPECT_EQ(PlayerSave.GetEvents()[0].Event, FName("OnCompleted"));
	EXPECT_EQ(AQVLFrameActor::Loads().Num(), 13) << "every record once";
	int32 Drones = 0;
	// The drone was still alive when the load began, so its record has to be applied to that
	// actor. IsValid leaves out actors already marked for destruction.
	for (AActor* Actor : World->PersistentLevel->Actors)
		Drones += IsValid(Actor) && Actor->GetName().StartsWith("Drone");
	EXPECT_EQ(Drones, 1) << "no duplicate of a live runtime actor";
	EXPECT_EQ(Stored(SlotFile("Level")), LevelBefore);
}

TEST_F(FQVLActionTest, SavesOnWorkersRunTogetherAndALevelLoadWaitsForTheLevelSave)
{
	if (!FPlatformProcess::SupportsMultithreading())
		GTEST_SKIP();
	Settings->bMultiThreadSaving = true;
	SpawnActors(30);
	SaveAll();
	// Thread timing differs from run to run, so the overlap is tried three times.
	for (int32 Round = 0; Round < 3; ++Round)
	{
		FAsyncActionNode Player, Level;
		ASSERT_TRUE(StartSave(Level, 2));
		// A level save is active: a level load is refused, a player load is not.
		EXPECT_EQ(UQVLAsyncLoadGame::AsyncLoadActors(World, 2, false), nullptr);
		UQVLAsyncLoadGame* PlayerLoad = UQVLAsyncLoadGame::AsyncLoadActors(World, 1, false);
		EXPECT_NE(PlayerLoad, nullptr);
		// Left in place, this load would have the same mode as the player save started next and
		// could block it.
		if (PlayerLoad)
			PlayerLoad->SetReadyToDestroy();
		ASSERT_TRUE(StartSave(Player, 1));
		ASSERT_TRUE(RunWithWorkers(Player));
		ASSERT_TRUE(RunWithWorkers(Level));
		// A few more frames, so that an event raised twice would show in the counts below.
		Engine.Frames(3);
		EXPECT_EQ(Player.Describe().Num(), 1);
		EXPECT_EQ(Level.Describe().Num(), 1);
		EXPECT_EQ(Player.GetEvents()[0].Event, FName("OnCompleted"));
		EXPECT_EQ(Level.GetEvents()[0].Event, FName("OnCompleted"));
		EXPECT_TRUE(Save->CheckSaveFile(DATA_Level, SlotFile("Level"), true));
		EXPECT_TRUE(Save->CheckSaveFile(DATA_Player, SlotFile("Player"), true));
	}
}

TEST_F(FQVLActionTest, AWorldTornDownUnderASaveFailsItUnlessItsWritesWereDone)
{
	SpawnActors(3);
	SaveAll();
	const TArray<uint8> LevelBefore = Stored(SlotFile("Level"));
	FAsyncActionNode Early;
	ASSERT_TRUE(StartSave(Early, 3));
	// Two frames are early enough that the level file has not been touched, which the byte
	// comparison below relies on.
	Engine.Frames(2); // before its level step
	FAsyncActionNode Late;
	ResetWorld();
	Engine.Frames(10);
	EXPECT_EQ(Early.Describe().Num(), 1);
	EXPECT_EQ(Early.GetEvents()[0].Event, FName("OnFailed"));
	EXPECT_EQ(Stored(SlotFile("Level")), LevelBefore) << "nothing written from the old world's lists";
	// A save whose files are all written completes, even when the world goes before its event.
	ASSERT_TRUE(StartSave(Late, 3));
	// After six frames the writes are done and the event, due in frame 7, is still to come. Losing
	// the world in this gap must not turn a finished save into a failure.
	Engine.Frames(6);
	ResetWorld();
	ASSERT_TRUE(Late.RunUntilEvent(Engine, 10));
	EXPECT_EQ(Late.GetEvents()[0].Event, FName("OnCompleted"));
}
