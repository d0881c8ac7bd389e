// A game instance with its global-variable store in one test world, and a listener recording the change events.
#pragma once

#include "Core/GameplayTagsManager.h"
#include "Engine/GameInstance.h"
#include "GameFramework/Actor.h"
#include "GlobalVarHandler.h"
#include "Testing/TestEngine.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

struct FGlobalVarEvent
{
	FGameplayTag Key;
	EClearKeyType Type;
	friend bool operator==(const FGlobalVarEvent&, const FGlobalVarEvent&) = default;
	friend void PrintTo(const FGlobalVarEvent& Event, std::ostream* Out)
	{
		*Out << "(" << *Event.Key.ToString() << ", " << int32(Event.Type) << ")";
	}
};

class UGlobalVarListener : public UObject
{
	DECLARE_CLASS(UGlobalVarListener, UObject)
	static void RegisterReflection(TClassBuilder<UGlobalVarListener>& B)
	{
		B.Function("OnChanged", &UGlobalVarListener::OnChanged, FUNC_BlueprintCallable, {"Key", "Type"});
	}
	void OnChanged(FGameplayTag Key, EClearKeyType Type)
	{
		Events.push_back({Key, Type});
		if (Hook)
			Hook(Key, Type);
	}
	std::vector<FGlobalVarEvent> Events;
	std::function<void(FGameplayTag, EClearKeyType)> Hook;
};

// Abstract, for the creation refusal.
class UGlobalVarAbstractProbe : public UObject
{
	DECLARE_CLASS(UGlobalVarAbstractProbe, UObject)
	static void RegisterReflection(TClassBuilder<UGlobalVarAbstractProbe>& B) { B.ClassFlags(CLASS_Abstract); }
};

// A game instance that also gets a store with a listener bound before the defaults go in, to see their broadcasts.
class UGlobalVarCountingGameInstance : public UGameInstance
{
	DECLARE_CLASS(UGlobalVarCountingGameInstance, UGameInstance)
};

class UGlobalVarCountingHandler : public UGlobalVarHandler
{
	DECLARE_CLASS(UGlobalVarCountingHandler, UGlobalVarHandler)
	static void RegisterReflection(TClassBuilder<UGlobalVarCountingHandler>& B)
	{
		B.Property("Listener", &UGlobalVarCountingHandler::Listener);
	}
	bool ShouldCreateSubsystem(UObject* Outer) const override
	{
		return Outer && Outer->IsA<UGlobalVarCountingGameInstance>();
	}
	void Initialize(FSubsystemCollectionBase& Collection) override
	{
		Listener = NewObject<UGlobalVarListener>(this);
		OnGlobalVarChanged.AddDynamic(Listener, &UGlobalVarListener::OnChanged);
		Super::Initialize(Collection);
	}
	UGlobalVarListener* Listener = nullptr;
};

class FGlobalVarTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		FGameplayTagsManager& Tags = FGameplayTagsManager::Get();
		KeyA = Tags.AddTag("Var.A");
		KeyB = Tags.AddTag("Var.B");
		TagParent = Tags.AddTag("Test.Parent");
		TagChild = Tags.AddTag("Test.Parent.Child");
		StartGame();
		Listener = NewObject<UGlobalVarListener>(GetTransientPackage());
		Listener->AddToRoot();
		Handler->OnGlobalVarChanged.AddDynamic(Listener, &UGlobalVarListener::OnChanged);
	}
	void TearDown() override
	{
		Listener->RemoveFromRoot();
		GameInstance->Shutdown();
		Engine.GetEngine()->RemoveGameInstance(GameInstance);
	}
	// The game instance makes the store, which reads the settings defaults then.
	void StartGame()
	{
		GameInstance = NewObject<UGameInstance>(GetTransientPackage());
		Engine.GetEngine()->AddGameInstance(GameInstance);
		GameInstance->Init();
		// The test's own game instance, made after the fixture config is written, replaces the engine's one.
		World = Engine.CreateWorld("GlobalVarWorld");
		World->SetGameInstance(GameInstance);
		GameInstance->SetWorld(World);
		Handler = GameInstance->GetSubsystem<UGlobalVarHandler>();
		ASSERT_NE(Handler, nullptr);
	}
	AActor* SpawnActor() { return World->SpawnActor(AActor::StaticClass()); }
	std::vector<FGlobalVarEvent>& Events() { return Listener->Events; }

	FTestEngine Engine;
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	UGlobalVarHandler* Handler = nullptr;
	UGlobalVarListener* Listener = nullptr;
	FGameplayTag KeyA, KeyB, TagParent, TagChild;
};
