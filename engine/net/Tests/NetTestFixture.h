// A test engine with a dedicated server and helpers to spawn replicated test actors on it.
#pragma once

#include "Engine/World.h"
#include "NetTestTypes.h"
#include "Testing/NetTestHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Helpers without an engine, for tables that make one engine per row.
class FNetTableTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		FNetTestTrace::Clear();
		UNetTestPart::SubobjectCalls().clear();
	}
	void TearDown() override { FNetTestTrace::Clear(); }

	ANetTestActor* SpawnThing(UWorld* World, const char* Name = nullptr, AActor* Owner = nullptr)
	{
		FActorSpawnParameters Params;
		if (Name)
			Params.Name = Name;
		Params.NameMode = ESpawnActorNameMode::Requested;
		Params.Owner = Owner;
		return World->SpawnActor<ANetTestActor>(Params);
	}
	// The client's copy of a server actor.
	template <typename T>
	T* CopyOf(FNetTestHarness::FPeer& Server, FNetTestHarness::FPeer& Client, const T* Original)
	{
		const uint32 Id = Server.Driver->GetNetId(Original);
		return Id ? Cast<T>(Client.Driver->FindObjectByNetId(Id)) : nullptr;
	}
	std::vector<std::string> TraceOf(const std::string& Peer)
	{
		std::vector<std::string> Out;
		for (const std::string& Line : FNetTestTrace::Get())
			if (Line.rfind(Peer + ": ", 0) == 0)
				Out.push_back(Line.substr(Peer.size() + 2));
		return Out;
	}
};

class FNetTest : public FNetTableTest
{
protected:
	FTestEngine Engine;
};
