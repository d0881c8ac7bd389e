/*
 * Exercises the save subsystem through its life: built-in settings, module start-up, lookup from a
 * world, delegate bindings, state reset and teardown. Some of the state involved outlives a single
 * test, namely the settings object, the module manager and the engine object, so tests that change
 * the loaded module or create an engine end by loading or freeing it again. Tests that need a
 * running game take the subsystem from StartGame, which goes with the fixture's GameInstance. The
 * last test adds two threads to check that shutdown blocks until an open operation has closed.
 */
#include "Engine/Engine.h"
#include "Engine/WorldDelegates.h"
#include "Modules/ModuleManager.h"
#include "Modules/RecordingSettingsModule.h"
#include "QVLFunctionLibrary.h"
#include "QVLSaveGames.h"
#include "QVLTestFixture.h"
#include "UObject/GarbageCollection.h"

#include <atomic>
#include <thread>

namespace
{
class FSubsystemTest : public FQVLTest
{
};
} // namespace

TEST_F(FSubsystemTest, SettingDefaults)
{
	// No config in the test project: the class default object holds the built-in defaults.
	const UQVLPluginSettings& D = *GetDefault<UQVLPluginSettings>();
	EXPECT_EQ(D.DefaultSaveGameName.Str(), "MySaveGame");
	// Empty until module start-up fills it in.
	EXPECT_TRUE(D.SlotInfoSaveGameClass.IsNull() ||
	            D.SlotInfoSaveGameClass.ToString() == FString("/Script/Quorvel.QVLInfoSaveGame"));
	EXPECT_EQ(D.FileSaveMethod, FM_Desktop);
	EXPECT_FALSE(D.bAutoBackup);
	EXPECT_TRUE(D.bAutoSaveStructs);
	EXPECT_TRUE(D.bAutoDestroyActors);
	EXPECT_FALSE(D.bAdvancedSpawnCheck);
	EXPECT_FALSE(D.bMultiThreadSaving);
	EXPECT_EQ(D.LoadMethod, LM_Default);
	EXPECT_EQ(D.DeferredLoadStackSize, 20);
	EXPECT_FLOAT_EQ(D.AsyncWaitDelay, 10.0f);
	EXPECT_FALSE(D.bPreSaveOnGameThread);
	EXPECT_EQ(D.MultiLevelSaving, ML_Disabled);
	EXPECT_FALSE(D.bDynamicLevelStreaming);
	EXPECT_EQ(D.WorldPartitionSaving, EWorldPartitionMethod::Enabled);
	EXPECT_EQ(D.WorldPartitionInit, EWorldPartitionInit::Default);
	EXPECT_FLOAT_EQ(D.WorldPartitionInitTime, 1.0f);
	EXPECT_FLOAT_EQ(D.WorldPartitionInitThreshold, 1.0f);
	EXPECT_EQ(D.ThumbnailFormat, EThumbnailImageFormat::Png);
	EXPECT_EQ(D.SaveGameVersion, 1000u);
	EXPECT_EQ(D.MigratedSaveEngineVersion, EN_UE50);
	EXPECT_FALSE(D.bMigratedSaveActorVersionCheck);
	EXPECT_TRUE(D.RuntimeClasses.IsEmpty());
	EXPECT_FLOAT_EQ(D.WorldPartitionInitPollingRate, 0.05f);
	EXPECT_FALSE(D.bPersistentPlayer);
	EXPECT_FALSE(D.bPersistentGameMode);

	// Checked at compile time: moving or inserting an enumerator stops the build instead of
	// failing one test.
	static_assert(FM_Console == 1 && LM_Thread == 2 && ML_Full == 3 && EN_UE54 == 2 && DATA_Object == 2);
	static_assert(uint8(EWorldPartitionMethod::Disabled) == 3 && uint8(EThumbnailImageFormat::Jpeg) == 1);
	static_assert(sizeof(EFileSaveMethod) == 1 && sizeof(EMultiLevelSaveMethod) == 1 && sizeof(EOldPackageEngine) == 1);
	UClass* Class = UQVLPluginSettings::StaticClass();
	EXPECT_EQ(Class->GetConfigName(), FName("Engine"));
	// A default config class is saved to the project's Default ini file, here DefaultEngine.ini,
	// rather than to a per-user one.
	EXPECT_TRUE(Class->IsDefaultConfig());
	EXPECT_EQ(UQVLObject::StaticClass()->GetConfigName(), FName("QvlUser"));
}

TEST_F(FSubsystemTest, ModuleStartupRegistersTheSettingsPage)
{
	FModuleManager& Modules = FModuleManager::Get();
	ASSERT_TRUE(Modules.IsModuleRegistered("Quorvel"));
	// Loading a module that is already loaded does not run its start-up again, so each step below
	// unloads it first.
	Modules.UnloadModule("Quorvel");

	// Without the "Settings" module nothing happens at all.
	FRecordingSettingsModule::Uninstall();
	// Cleared so that a path left by an earlier start-up can't be taken for one set by the load
	// below.
	Settings()->SlotInfoSaveGameClass.Reset();
	ASSERT_NE(Modules.LoadModule("Quorvel"), nullptr);
	EXPECT_TRUE(Settings()->SlotInfoSaveGameClass.IsNull());
	Modules.UnloadModule("Quorvel");

	FRecordingSettingsModule* Page = FRecordingSettingsModule::Install();
	ASSERT_NE(Page, nullptr);
	Modules.LoadModule("Quorvel");
	const auto Section = Page->FindSection("Project", "Plugins", "Quorvel");
	// Stops the test here when there is no section, because the lines below dereference the
	// optional.
	ASSERT_TRUE(Section.has_value());
	EXPECT_EQ(Section->Object, GetDefault<UQVLPluginSettings>());
	EXPECT_EQ(Section->DisplayName.ToString().Str(), "Quorvel");
	EXPECT_EQ(Section->Description.ToString().Str(), "Configure the Quorvel plugin");
	EXPECT_EQ(Settings()->SlotInfoSaveGameClass.ToString().Str(), "/Script/Quorvel.QVLInfoSaveGame");
	// Resolving the path proves that it names a real class of the right base, which the string
	// comparison alone can't show.
	EXPECT_NE(Settings()->SlotInfoSaveGameClass.TryLoadClass<UQVLInfoSaveGame>(), nullptr);
	Modules.UnloadModule("Quorvel");
	EXPECT_FALSE(Page->FindSection("Project", "Plugins", "Quorvel").has_value());

	// A project's own class is kept.
	Settings()->SlotInfoSaveGameClass = FSoftClassPath("/Script/Game.MyInfo");
	Modules.LoadModule("Quorvel");
	EXPECT_EQ(Settings()->SlotInfoSaveGameClass.ToString().Str(), "/Script/Game.MyInfo");
	Modules.UnloadModule("Quorvel");
	FRecordingSettingsModule::Uninstall();
	// Leaves the module loaded for the tests that follow.
	Modules.LoadModule("Quorvel");
}

TEST_F(FSubsystemTest, SubsystemFromContext)
{
	UEngine::CreateEngine();
	UQVLObject* Subsystem = StartGame();
	ASSERT_NE(Subsystem, nullptr);
	UWorld* World = UWorld::CreateWorld(EWorldType::Game);
	UWorld* Lonely = UWorld::CreateWorld(EWorldType::Game);
	// The link is made in both directions: the lookup goes from the world to its game instance,
	// while the subsystem's GetWorld is expected to answer with the world set on the instance.
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	EXPECT_EQ(UQVLFunctionLibrary::GetSubsystemFromContext(World), Subsystem);
	EXPECT_EQ(Subsystem->GetWorld(), World);

	// No context, an object without a world, a world without a game instance: none, and no effect.
	UObject* Stray = NewObject<UQVLInfoSaveGame>(GetTransientPackage());
	// Taken before the calls with unusable contexts, so the empty diff further down shows that
	// none of them touched a file.
	const FFolderSnapshot Before = Project.Snapshot();
	for (UObject* Context : {static_cast<UObject*>(nullptr), Stray, static_cast<UObject*>(Lonely)})
	{
		EXPECT_EQ(UQVLFunctionLibrary::GetSubsystemFromContext(Context), nullptr);
		UQVLFunctionLibrary::SetCurrentSaveGameName(Context, "Other");
		UQVLFunctionLibrary::SetCurrentSaveUserName(Context, "Other");
	}
	// A subsystem is running the whole time, so these checks also show that a failed lookup does
	// not fall back to it.
	EXPECT_TRUE(Subsystem->CurrentSaveGameName.IsEmpty());
	EXPECT_TRUE(Subsystem->CurrentSaveUserName.IsEmpty());
	EXPECT_EQ(Project.Snapshot().Diff(Before).Str(), "");

	// The same setter with a usable context does change the name, so the empty names above are not
	// the result of a setter that never works.
	UQVLFunctionLibrary::SetCurrentSaveGameName(World, "Other");
	EXPECT_EQ(Subsystem->CurrentSaveGameName.Str(), "Other");
	// The game stops while its world still exists; the worlds and then the engine go afterwards.
	StopGame();
	Lonely->DestroyWorld();
	World->DestroyWorld();
	UEngine::ShutdownEngine();
	::CollectGarbage(); // frees the engine object, so later tests can make their own
}

TEST_F(FSubsystemTest, WorldBindingsFollowTheSubsystemsLife)
{
	UQVLObject* Subsystem = StartGame();
	EXPECT_TRUE(FWorldDelegates::OnPreWorldInitialization.IsBoundToObject(Subsystem));
	EXPECT_TRUE(FWorldDelegates::OnWorldCleanup.IsBoundToObject(Subsystem));
	StopGame();
	// The pointer is only compared with the bound objects here; nothing is called through it now
	// that the game has stopped.
	EXPECT_FALSE(FWorldDelegates::OnPreWorldInitialization.IsBoundToObject(Subsystem));
	EXPECT_FALSE(FWorldDelegates::OnWorldCleanup.IsBoundToObject(Subsystem));
}

TEST_F(FSubsystemTest, ResetSaveStateClearsOnlyItsMembers)
{
	UQVLObject* Subsystem = StartGame();
	Subsystem->CachedSaveSlots.Add("S1", NewObject<UQVLInfoSaveGame>(Subsystem));
	Subsystem->CachedCustomSaves.Add("Stats", NewObject<UQVLCustomSaveGame>(Subsystem));
	// Sets the four lowest bits, so a reset that cleared only some of them would leave a value
	// other than 0.
	Subsystem->StateFlags = 0xF;
	Subsystem->PartitionInitElapsed = 3.0f;
	// This value, the game version and the slot info time must survive the reset. They differ from
	// zero and empty, so a kept value can be told from a cleared one.
	Subsystem->LoadedPackageVersion = {1, 2};
	Subsystem->LoadedGameVersion = "SAVEGAME_5";
	Subsystem->LastSlotInfoSaveTime = 4.0;
	Subsystem->ResetSaveState();
	EXPECT_TRUE(Subsystem->CachedSaveSlots.IsEmpty());
	EXPECT_TRUE(Subsystem->CachedCustomSaves.IsEmpty());
	EXPECT_EQ(Subsystem->StateFlags, 0);
	EXPECT_EQ(Subsystem->PartitionInitElapsed, 0.0f);
	// The extra parentheses keep the preprocessor from splitting the macro's arguments at the
	// comma inside the braces.
	EXPECT_EQ(Subsystem->LoadedPackageVersion, (FPackageFileVersion{1, 2}));
	EXPECT_EQ(Subsystem->LoadedGameVersion.Str(), "SAVEGAME_5");
	EXPECT_EQ(Subsystem->LastSlotInfoSaveTime, 4.0);
}

TEST_F(FSubsystemTest, TeardownWaitsForRunningOperations)
{
	UQVLObject* Subsystem = StartGame();
	std::atomic<bool> bStarted = false, bFinished = false;
	std::atomic<bool> bRelease = false;
	std::thread Worker(
	    [&]
	    {
		    // Keeps an operation open until the lambda returns, which is after bFinished is set.
		    UQVLObject::FOperationScope Scope(*Subsystem);
		    bStarted = true;
		    while (!bRelease)
			    std::this_thread::yield();
		    bFinished = true;
	    });
	// Teardown must not begin before the scope is open, or it would find no operation to wait for
	// and the test would prove nothing.
	while (!bStarted)
		std::this_thread::yield();
	// A thread of its own is needed because the main thread is blocked inside Shutdown while the
	// worker still runs.
	std::thread Releaser(
	    [&]
	    {
		    // Lets the worker finish only once teardown has begun.
		    while (!Subsystem->IsShuttingDown())
			    std::this_thread::yield();
		    bRelease = true;
	    });
	// The expected chain is: shutdown raises its flag, Releaser sees it and sets bRelease, the
	// worker sets bFinished and closes its scope, and only then does this call return. If the flag
	// were raised only after the wait, the test would hang here.
	GameInstance->Shutdown();
	// Must be read before the join: once the worker is joined the flag is true whether or not
	// Shutdown waited.
	EXPECT_TRUE(bFinished);
	Worker.join();
	Releaser.join();
	// Operations that start after teardown are told to stop.
	UQVLObject::FOperationScope Late(*Subsystem);
	EXPECT_FALSE(Late.IsValid());
	// Shutdown was called directly, so the test also drops the root reference and clears the
	// fixture's pointer. This comes after the last check because the subsystem is still used for
	// the late scope.
	GameInstance->RemoveFromRoot();
	GameInstance = nullptr;
}
