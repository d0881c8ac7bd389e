#include "Engine/LevelScriptActor.h"
#include "Engine/ScopedSettingsOverride.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameStateBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "QVLActorRecorder.h"
#include "QVLActorSaveInterface.h"
#include "QVLObject.h"
#include "QVLTestActors.h"
#include "Testing/TestEngine.h"
#include "UObject/ScriptClassBuilder.h"

#include <gtest/gtest.h>

// Actor kinds decide whether object bytes carry the version marker.
TEST(QVLActorType, TypesAndVersionMarker)
{
	FTestEngine Engine;
	TScopedSettingsOverride<UQVLPluginSettings> Settings;
	Settings->bMigratedSaveActorVersionCheck = true;
	Settings->MultiLevelSaving = ML_Normal;
	UWorld* World = Engine.CreateWorld();
	UQVLObject* Save = NewObject<UQVLObject>(GetTransientPackage());

	AActor* Placed = World->SpawnActor(AActor::StaticClass());
	Placed->SetNetStartup(true);
	AActor* Persistent = World->SpawnActor(AActor::StaticClass());
	Persistent->SetNetStartup(true);
	Persistent->Tags.Add("QVL_Persistent");
	AActor* Dead = World->SpawnActor(AActor::StaticClass());
	Dead->MarkAsGarbage();
	// Classes below the engine's: the class tests hold for subclasses, before the tag is looked at.
	UClass* ModeClass =
	    FScriptClassBuilder("/Game/Test/BP_TypeMode.BP_TypeMode_C", AGameModeBase::StaticClass()).Build();
	AActor* TaggedMode = World->SpawnActor(ModeClass);
	TaggedMode->Tags.Add("QVL_Persistent");
	UClass* ScriptClass =
	    FScriptClassBuilder("/Game/Test/BP_TypeScript.BP_TypeScript_C", ALevelScriptActor::StaticClass()).Build();
	struct FCase
	{
		const char* Label;
		AActor* Actor;
		EActorType Type;
	};
	const FCase Cases[] = {
	    {"runtime", World->SpawnActor(AActor::StaticClass()), AT_Runtime},
	    {"placed", Placed, AT_Placed},
	    {"persistent", Persistent, AT_Persistent},
	    {"AI pawn", World->SpawnActor(APawn::StaticClass()), AT_Runtime},
	    {"controller", World->SpawnActor(APlayerController::StaticClass()), AT_PlayerActor},
	    {"player state", World->SpawnActor(APlayerState::StaticClass()), AT_PlayerActor},
	    {"level script", World->SpawnActor(ALevelScriptActor::StaticClass()), AT_LevelScript},
	    {"game mode", World->SpawnActor(AGameModeBase::StaticClass()), AT_GameObject},
	    {"game state", World->SpawnActor(AGameStateBase::StaticClass()), AT_GameObject},
	    {"game mode subclass with the persistent tag", TaggedMode, AT_GameObject},
	    {"level script subclass", World->SpawnActor(ScriptClass), AT_LevelScript},
	    {"invalid", Dead, AT_Runtime},
	    {"none", nullptr, AT_Runtime},
	};
	for (const FCase& C : Cases)
	{
		EXPECT_EQ(UQVLObject::GetActorType(C.Actor), C.Type) << C.Label;
		const bool bMarker = C.Actor && C.Type != AT_PlayerActor && C.Type != AT_PlayerPawn && C.Type != AT_GameObject;
		if (C.Actor)
		{
			EXPECT_EQ(Save->UsesActorVersionMarker(C.Actor), bMarker) << C.Label;
		}
	}
	Dead->ClearGarbage();
}

// Whether an actor takes part in saves follows its class as the class changes: an interface added, the class
// purged, another super class, the same question asked again after each.
TEST(QVLActorType, TakingPartFollowsTheClassAsItChanges)
{
	FTestEngine Engine;
	UWorld* World = Engine.CreateWorld();
	FScriptClassBuilder Builder("/Game/Test/BP_LateSaver.BP_LateSaver_C", AActor::StaticClass());
	UClass* Class = Builder.Build();
	AActor* Actor = World->SpawnActor(Class);
	ASSERT_TRUE(Actor);
	auto TakesPart = [Actor]
	{
		const bool bFirst = UQVLObject::ImplementsActorSave(Actor);
		EXPECT_EQ(UQVLObject::ImplementsActorSave(Actor), bFirst);
		return bFirst;
	};
	EXPECT_FALSE(TakesPart());
	Builder.AddInterface(UQVLActorSaveInterface::StaticClass());
	EXPECT_TRUE(TakesPart());
	Class->PurgeClass(false);
	EXPECT_FALSE(TakesPart());
	Class->SetSuperStruct(APawn::StaticClass());
	EXPECT_FALSE(TakesPart());
	Builder.AddInterface(UQVLActorSaveInterface::StaticClass());
	EXPECT_TRUE(TakesPart());
	Class->SetSuperStruct(AActor::StaticClass());
	EXPECT_TRUE(TakesPart());
}

// Events keep what they look up in a class; they must still reach what the class holds now: a script body added
// after the first events, another class in between, an interface declared later.
TEST(QVLActorType, EventsFollowTheClassAsItChanges)
{
	FTestEngine Engine;
	UWorld* World = Engine.CreateWorld();
	AActor* Native = World->SpawnActor(AQVLSaveActor::StaticClass());
	FScriptClassBuilder Child("/Game/Test/BP_EventSaver.BP_EventSaver_C", AQVLSaveActor::StaticClass());
	AActor* Script = World->SpawnActor(Child.Build());
	FScriptClassBuilder Plain("/Game/Test/BP_Declared.BP_Declared_C", AActor::StaticClass());
	AActor* Declared = World->SpawnActor(Plain.Build());
	ASSERT_TRUE(Native && Script && Declared);
	const auto Heard = [&](std::initializer_list<AActor*> Actors)
	{
		FQVLEventLog::Lines().Empty();
		for (AActor* Actor : Actors)
			for (int32 Twice = 0; Twice < 2; ++Twice)
				IQVLActorSaveInterface::Execute_ActorPreSave(Actor);
		FString All;
		for (const FString& Line : FQVLEventLog::Lines())
			All += Line.Replace(*Native->GetName(), "N")
			           .Replace(*Script->GetName(), "S")
			           .Replace(*Declared->GetName(), "D") +
			       " ";
		return All;
	};
	EXPECT_EQ(Heard({Native, Script, Declared, Script}),
	          "N.ActorPreSave N.ActorPreSave S.ActorPreSave S.ActorPreSave S.ActorPreSave S.ActorPreSave ");
	const auto Body = [](UObject* Self) { FQVLEventLog::Add(Self->GetName() + ".Script"); };
	Child.AddFunction<void()>("ActorPreSave", {}, Body);
	EXPECT_EQ(Heard({Script, Native, Script}), "S.Script S.Script N.ActorPreSave N.ActorPreSave S.Script S.Script ");
	Plain.AddFunction<void()>("ActorPreSave", {}, Body);
	Plain.AddInterface(UQVLActorSaveInterface::StaticClass());
	EXPECT_EQ(Heard({Declared, Native}), "D.Script D.Script N.ActorPreSave N.ActorPreSave ");
}

// The components of one actor are listed in the thread's reused list; a list asked for while it is in use (an event
// that prepares or restores another actor) must be a list of its own, and the reused one starts empty each time.
TEST(QVLActorType, ComponentListsInUseAreNeverShared)
{
	UActorComponent* const First = reinterpret_cast<UActorComponent*>(uintptr_t(0x1000));
	UActorComponent* const Second = reinterpret_cast<UActorComponent*>(uintptr_t(0x2000));
	for (int32 Round = 0; Round < 2; ++Round)
	{
		FQVLComponentList Outer;
		EXPECT_TRUE(Outer.Get().IsEmpty());
		Outer.Get().Add(First);
		{
			FQVLComponentList Inner;
			EXPECT_NE(&Inner.Get(), &Outer.Get());
			EXPECT_TRUE(Inner.Get().IsEmpty());
			Inner.Get().Add(Second);
		}
		ASSERT_EQ(Outer.Get().Num(), 1);
		EXPECT_EQ(Outer.Get()[0], First);
	}
}
