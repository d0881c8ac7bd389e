// One world with a player controller and an authority actor holding a missions manager whose remote calls are
// logged, the recording fixture bound to it, and the mission builder's assets released after each test.
#pragma once

#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "MOMissionNode.h"
#include "MOMissionsManager.h"
#include "MOTestSupport/MissionBuilder.h"
#include "MOTestSupport/MissionTrace.h"
#include "MissionSaveGame.h"
#include "Testing/TestEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

// Logs every net function raised on it, as the call log of a network harness does, and lets it run locally.
class UMOCallLogManager : public UMOMissionsManager
{
	DECLARE_CLASS(UMOCallLogManager, UMOMissionsManager)

	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override
	{
		Calls.Add(Function->GetName());
		return Super::GetFunctionCallspace(Function, Parms);
	}
	TArray<FString> Calls;
};

class FMissionTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		World = Engine.CreateWorld("MissionMap");
		PC = World->SpawnActor<APlayerController>();
		Owner = World->SpawnActor(AActor::StaticClass());
		Manager = NewObject<UMOCallLogManager>(Owner, FName("Missions"));
		Manager->RegisterComponent();
		Listener = UMOTraceListener::Bind(Manager, Log);
	}
	void TearDown() override
	{
		UMOTraceListener::ReleaseAll();
		FMissionBuilder::ReleaseAll();
	}

	// The escort mission of the traces.
	UMission* BuildEscort(const FString& Name = "M_Escort")
	{
		return FMissionBuilder(Name)
		    .Graph("Intro(act: A1) -> Reach:obj(ReachGate x2, done: A2) -> Won:end(success)")
		    .Companion("R")
		    .Build();
	}
	std::vector<FString> Take()
	{
		std::vector<FString> Entries(Log->Entries.begin(), Log->Entries.end());
		Log->Clear();
		return Entries;
	}
	template <typename T = UMOBaseNode>
	static T* Node(UMission* Mission, const char* Name)
	{
		return FMissionBuilder::Node<T>(Mission, Name);
	}

	FTestEngine Engine;
	UWorld* World = nullptr;
	APlayerController* PC = nullptr;
	AActor* Owner = nullptr;
	UMOCallLogManager* Manager = nullptr;
	UMOTraceListener* Listener = nullptr;
	FMissionEventLogPtr Log = std::make_shared<FMissionEventLog>();
};

using ::testing::ElementsAre;
