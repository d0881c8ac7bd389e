// Actors and components that take part in saving, recording their save events, and a world fixture with the
// subsystem of its game instance.
#pragma once

#include "Components/SceneComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/LevelScriptActor.h"
#include "Engine/ScopedSettingsOverride.h"
#include "Framework/ConsoleSaveGameSystemFake.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "QVLActorSaveInterface.h"
#include "QVLCompSaveInterface.h"
#include "QVLObject.h"
#include "Testing/TestEngine.h"

#include <gtest/gtest.h>
#include <mutex>

// Holds itself through an array: marking its members must end.
struct FQVLTestNode
{
	int32 Value = 0;
	TArray<FQVLTestNode> Children;
};
DECLARE_STRUCT(FQVLTestNode, QuorvelTests)

// Save events may run on background saves: the log is locked.
struct FQVLEventLog
{
	// Hands out the list without the lock that Add takes, so read or empty it only while no save
	// is running.
	static TArray<FString>& Lines()
	{
		static TArray<FString> L;
		return L;
	}
	static void Add(const FString& Line)
	{
		static std::mutex Mutex;
		std::lock_guard Lock(Mutex);
		Lines().Add(Line);
	}
};

// Takes part in saving through the component interface and logs under its own name: the default
// component of the actors below gives "Part.ComponentPreSave".
class UQVLSaveComp : public USceneComponent, public IQVLCompSaveInterface
{
	DECLARE_CLASS(UQVLSaveComp, USceneComponent)
	static void RegisterReflection(TClassBuilder<UQVLSaveComp>& B);
	void ComponentPreSave_Implementation() override { FQVLEventLog::Add(GetName() + ".ComponentPreSave"); }

	int32 Charge = 1;
};

// An actor with the save interface, a save component attached to its root and two registered
// save-game members, Health and Node. Its hooks only write to the log, so a test checks order and
// number of the events by reading the lines.
class AQVLSaveActor : public AActor, public IQVLActorSaveInterface
{
	DECLARE_CLASS(AQVLSaveActor, AActor)
	static void RegisterReflection(TClassBuilder<AQVLSaveActor>& B);
	AQVLSaveActor();
	void ActorPreSave_Implementation() override { FQVLEventLog::Add(GetName() + ".ActorPreSave"); }
	void ActorSaved_Implementation() override { FQVLEventLog::Add(GetName() + ".ActorSaved"); }
	// Assigns instead of appending, so whatever the array held is replaced. With Extra left empty
	// the actor names no components.
	void ComponentsToSave_Implementation(TArray<UActorComponent*>& Components) override { Components = Extra; }

	USceneComponent* Root = nullptr;
	UQVLSaveComp* Part = nullptr;
	int32 Health = 100;
	FQVLTestNode Node;
	// Filled by the test and not registered as a property, so it steers what is saved without
	// being saved itself.
	TArray<UActorComponent*> Extra;
};

// Has no actor save interface, yet its component has the component one, so the log can only get
// lines from Part.
class AQVLPlainActor : public AActor
{
	DECLARE_CLASS(AQVLPlainActor, AActor)
	AQVLPlainActor();
	UQVLSaveComp* Part = nullptr;
};

// Game framework actors with one save-game member each.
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
// Each line defines a whole class: this one is an APlayerController with an int32 Gold, starting
// at 0 and registered under the name "Gold". A class added here also needs its IMPLEMENT_CLASS
// line in the source file.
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
	// Written out instead of using the macro because the pawn needs a constructor: without a root
	// component it would have no transform of its own.
	AQVLTestPawn() { SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root")); }
	int32 Ammo = 0;
};

// Gives each test a new engine, world and game instance with its save subsystem. Derived fixtures
// call this SetUp first and this TearDown last, since their own objects hang on World and Save.
class FQVLWorldTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The backend, the console fake and the event log are shared by the whole process, so they
		// are put in a known state before the game instance starts its subsystems.
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
		IPlatformFeaturesModule::Get().GetConsoleSaveGameFake().Reset();
		FQVLEventLog::Lines().Empty();
		GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		GameInstance->AddToRoot();
		GameInstance->Init();
		// The test's own game instance, made after the fixture settings, replaces the engine's one.
		World = Engine.CreateWorld("MyMap");
		// World and game instance point at each other; setting only one side would leave lookups
		// from the other without a partner.
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		Save = GameInstance->GetSubsystem<UQVLObject>();
	}
	void TearDown() override
	{
		// The instance is shut down while still rooted, so a garbage collection during the
		// shutdown cannot take it. Save belongs to it and is not to be used afterwards.
		GameInstance->Shutdown();
		GameInstance->RemoveFromRoot();
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::Desktop);
	}
	void UseConsole()
	{
		// Setting and backend change together, so the console method finds the console store. The
		// settings scope puts the first back, TearDown the second.
		Settings->FileSaveMethod = FM_Console;
		IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	}
	template <typename T>
	T* Spawn(const char* Name, bool bPlaced)
	{
		// With bPlaced true the actor counts as loaded with the map, with false as spawned during
		// play. The cast holds because the class spawned is that of T itself.
		FActorSpawnParameters Params;
		Params.Name = Name;
		T* Actor = static_cast<T*>(World->SpawnActor(T::StaticClass(), nullptr, Params));
		Actor->SetNetStartup(bPlaced);
		return Actor;
	}

	// Members are destroyed in reverse order, so the settings are put back, after TearDown, while
	// the engine still exists.
	FTestEngine Engine;
	TScopedSettingsOverride<UQVLPluginSettings> Settings;
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	UQVLObject* Save = nullptr;
};
