/*
 * Checks when game instances, their subsystems and async actions are made, kept alive and
 * collected. Test subsystems write their start and end into one shared log, which shows order
 * across the game instance and its worlds, while weak pointers show whether a collection freed an
 * object without keeping it alive themselves. Some tests call Init and Shutdown by hand; another
 * lets the test engine do it. The async action tests need no world, because they tick the game
 * instance's timer manager directly.
 */
#include "Engine/GameInstance.h"
#include "Kismet/BlueprintAsyncActionBase.h"
#include "Subsystems/WorldSubsystem.h"
#include "Testing/TestEngine.h"

#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string& SubsystemLog()
{
	static std::string Log;
	return Log;
}
} // namespace

// Only this game instance class gets the test subsystems, so other tests' game instances stay bare.
class UTestGameInstance : public UGameInstance
{
	DECLARE_CLASS(UTestGameInstance, UGameInstance)
};
IMPLEMENT_CLASS(UTestGameInstance, FrameworkTests)

class UTestGISubsystem : public UGameInstanceSubsystem
{
	DECLARE_CLASS(UTestGISubsystem, UGameInstanceSubsystem)
	bool ShouldCreateSubsystem(UObject* Outer) const override { return Outer && Outer->IsA<UTestGameInstance>(); }
	// The class name goes into the log, so the derived subsystem, which inherits this code, can be
	// told from its base.
	void Initialize(FSubsystemCollectionBase& Collection) override
	{
		++Initialized;
		SubsystemLog() += "I" + std::string(*GetClass()->GetName()) + ";";
		// Looks itself up from inside Initialize, which works only if a subsystem is stored in its
		// collection before this call is made.
		bSawGameInstance = GetGameInstance() && GetGameInstance()->GetSubsystem<UTestGISubsystem>() != nullptr;
	}
	void Deinitialize() override { SubsystemLog() += "D" + std::string(*GetClass()->GetName()) + ";"; }
	int32 Initialized = 0;
	bool bSawGameInstance = false;
};
IMPLEMENT_CLASS(UTestGISubsystem, FrameworkTests)

class UTestGISubsystemDerived : public UTestGISubsystem
{
	DECLARE_CLASS(UTestGISubsystemDerived, UTestGISubsystem)
};
IMPLEMENT_CLASS(UTestGISubsystemDerived, FrameworkTests)

class UTestAbstractGISubsystem : public UTestGISubsystem
{
	// Carries the abstract flag set below, so Init makes no instance of it even though the
	// inherited check would accept the game instance.
	DECLARE_CLASS(UTestAbstractGISubsystem, UTestGISubsystem)
	static void RegisterReflection(TClassBuilder<UTestAbstractGISubsystem>& B) { B.ClassFlags(CLASS_Abstract); }
};
IMPLEMENT_CLASS(UTestAbstractGISubsystem, FrameworkTests)

// Made only for the worlds of the teardown test, logging into the same trace as the game-instance subsystems.
class UTestLoggedWorldSubsystem : public UWorldSubsystem
{
	DECLARE_CLASS(UTestLoggedWorldSubsystem, UWorldSubsystem)
	bool ShouldCreateSubsystem(UObject* Outer) const override
	{
		// The base check on the world comes first, then the name filter. A test that wants this
		// subsystem must give its world a name that begins with this prefix.
		return Super::ShouldCreateSubsystem(Outer) && Outer->GetName().StartsWith("SubsystemWorld");
	}
	void Initialize(FSubsystemCollectionBase& Collection) override
	{
		SubsystemLog() += "IWorld:" + std::string(*GetWorld()->GetName()) + ";";
	}
	void Deinitialize() override { SubsystemLog() += "DWorld:" + std::string(*GetWorld()->GetName()) + ";"; }
};
IMPLEMENT_CLASS(UTestLoggedWorldSubsystem, FrameworkTests)

class UTestAsyncAction : public UBlueprintAsyncActionBase
{
	DECLARE_CLASS(UTestAsyncAction, UBlueprintAsyncActionBase)
	void Activate() override { ++Activations; }
	void Step() { ++Steps; }
	int32 Activations = 0;
	int32 Steps = 0;
};
IMPLEMENT_CLASS(UTestAsyncAction, FrameworkTests)

namespace
{
TEST(GameInstanceSubsystems, CreatedAtInitAndDeinitialisedAtShutdown)
{
	SubsystemLog().clear();
	UTestGameInstance* GameInstance = NewObject<UTestGameInstance>(GetTransientPackage());
	EXPECT_EQ(GameInstance->GetSubsystem<UTestGISubsystem>(), nullptr);
	GameInstance->Init();
	GameInstance->Init(); // a second call makes nothing new
	// Base comes before derived, each is made once in spite of the second Init, and the abstract
	// class is absent.
	EXPECT_EQ(SubsystemLog(), "ITestGISubsystem;ITestGISubsystemDerived;");

	UTestGISubsystem* Base = GameInstance->GetSubsystem<UTestGISubsystem>();
	UTestGISubsystemDerived* Derived = UGameInstance::GetSubsystem<UTestGISubsystemDerived>(GameInstance);
	ASSERT_NE(Base, nullptr);
	ASSERT_NE(Derived, nullptr);
	EXPECT_EQ(Base->GetClass(), UTestGISubsystem::StaticClass()); // the exact class wins over a derived one
	EXPECT_EQ(Base->Initialized, 1);
	EXPECT_TRUE(Base->bSawGameInstance);
	EXPECT_EQ(Base->GetGameInstance(), GameInstance);
	EXPECT_EQ(GameInstance->GetSubsystem<UTestAbstractGISubsystem>(), nullptr);

	// The game instance roots itself and keeps its subsystems.
	const FWeakObjectPtr WeakGameInstance(GameInstance), WeakSubsystem(Base);
	CollectGarbage();
	EXPECT_TRUE(WeakGameInstance.IsValid());
	EXPECT_TRUE(WeakSubsystem.IsValid());

	// Shutdown ends the subsystems in the reverse of their creation order and gives up the game
	// instance's root, so the next collection can free both.
	GameInstance->Shutdown();
	EXPECT_EQ(SubsystemLog(), "ITestGISubsystem;ITestGISubsystemDerived;DTestGISubsystemDerived;DTestGISubsystem;");
	EXPECT_EQ(GameInstance->GetSubsystem<UTestGISubsystem>(), nullptr);
	CollectGarbage();
	EXPECT_FALSE(WeakGameInstance.IsValid());
	EXPECT_FALSE(WeakSubsystem.IsValid());
}

TEST(GameInstanceSubsystems, TheTestEngineMakesThemBeforeAnyWorldAndEndsThemBeforeItsWorlds)
{
	SubsystemLog().clear();
	// Declared outside the block so that they can still be checked after the engine inside it has
	// been destroyed.
	FWeakObjectPtr WeakGameInstance, WeakSubsystem, WeakWorldSubsystem;
	{
		FTestEngine Engine(1.f / 60.f, UTestGameInstance::StaticClass());
		UGameInstance* GameInstance = Engine.GetGameInstance();
		ASSERT_NE(Cast<UTestGameInstance>(GameInstance), nullptr);
		EXPECT_TRUE(GameInstance->IsInitialized());
		EXPECT_TRUE(Engine.GetEngine()->GetWorlds().IsEmpty());
		EXPECT_EQ(SubsystemLog(), "ITestGISubsystem;ITestGISubsystemDerived;");

		UWorld* World = Engine.CreateWorld("SubsystemWorld1");
		EXPECT_EQ(World->GetGameInstance(), GameInstance);
		EXPECT_EQ(GameInstance->GetWorld(), World);
		EXPECT_EQ(SubsystemLog(), "ITestGISubsystem;ITestGISubsystemDerived;IWorld:SubsystemWorld1;");
		WeakGameInstance = GameInstance;
		WeakSubsystem = GameInstance->GetSubsystem<UTestGISubsystem>();
		WeakWorldSubsystem = World->GetSubsystem<UTestLoggedWorldSubsystem>();
		Engine.Frames(2);
		Engine.CollectGarbage();
		EXPECT_TRUE(WeakGameInstance.IsValid() && WeakSubsystem.IsValid() && WeakWorldSubsystem.IsValid());
		// Leaves only what the engine's destructor logs at the end of this block.
		SubsystemLog().clear();
	}
	// Teardown: the game instance's subsystems first, then the worlds', then everything is collected.
	EXPECT_EQ(SubsystemLog(), "DTestGISubsystemDerived;DTestGISubsystem;DWorld:SubsystemWorld1;");
	EXPECT_FALSE(WeakGameInstance.IsValid() || WeakSubsystem.IsValid() || WeakWorldSubsystem.IsValid());

	// The next engine starts from nothing.
	SubsystemLog().clear();
	FTestEngine Next;
	// The previous engine ran two frames, so zero here means the global frame counter was set
	// back.
	EXPECT_EQ(GFrameCounter, 0u);
	EXPECT_TRUE(Next.GetEngine()->GetWorlds().IsEmpty());
	EXPECT_EQ(Next.GetGameInstance()->GetSubsystem<UTestGISubsystem>(), nullptr);
	EXPECT_EQ(SubsystemLog(), "");
}

TEST(GameInstanceSubsystems, OtherGameInstancesGetNone)
{
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	GameInstance->Init();
	EXPECT_EQ(GameInstance->GetSubsystem<UTestGISubsystem>(), nullptr);
	GameInstance->Shutdown();
}

// Supplies an initialized plain game instance without an engine or world. TearDown must shut it
// down, since an initialized game instance is rooted and would otherwise outlive the test.
class FAsyncActionLifetime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		GameInstance->Init();
	}
	void TearDown() override { GameInstance->Shutdown(); }
	UGameInstance* GameInstance = nullptr;
};

TEST_F(FAsyncActionLifetime, RegisteredActionLivesUntilReadyToDestroyAndItsStepsStillRun)
{
	UTestAsyncAction* Action = NewObject<UTestAsyncAction>(GetTransientPackage());
	const FWeakObjectPtr Weak(Action);
	// Registration makes the game instance hold a reference to the action. The pending timer alone
	// would not keep it alive, as the next test shows.
	Action->RegisterWithGameInstance(GameInstance);
	Action->Activate();
	FTimerManager& Timers = GameInstance->GetTimerManager();
	Timers.SetTimerForNextTick(Action, &UTestAsyncAction::Step);
	CollectGarbage();
	ASSERT_TRUE(Weak.IsValid());
	EXPECT_EQ(Action->GetRegisteredGameInstance(), GameInstance);

	// Only gives up the reference. The object stays valid until a collection, so the step already
	// queued still runs once when the timers tick, and the collection after that frees it.
	Action->SetReadyToDestroy();
	EXPECT_FALSE(GameInstance->IsReferencedObject(Action));
	EXPECT_TRUE(IsValid(Action)); // not marked garbage
	Timers.Tick(0.016f);
	EXPECT_EQ(Action->Steps, 1);
	EXPECT_EQ(Action->Activations, 1);
	CollectGarbage();
	EXPECT_FALSE(Weak.IsValid());
}

TEST_F(FAsyncActionLifetime, UnregisteredActionCanBeCollectedMidChain)
{
	// Nothing holds an action its factory did not register: a collection between steps ends the chain.
	UTestAsyncAction* Action = NewObject<UTestAsyncAction>(GetTransientPackage());
	const FWeakObjectPtr Weak(Action);
	Action->Activate();
	GameInstance->GetTimerManager().SetTimerForNextTick(Action, &UTestAsyncAction::Step);
	CollectGarbage();
	EXPECT_FALSE(Weak.IsValid());
	GameInstance->GetTimerManager().Tick(0.016f); // the step's object is gone: skipped, no crash
	// The timer whose object is gone is removed by the tick and does not stay pending.
	EXPECT_EQ(GameInstance->GetTimerManager().GetNumTimers(), 0);
}
} // namespace
