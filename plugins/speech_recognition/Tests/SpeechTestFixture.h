// A test engine with the speech module loaded, one game world and its speech subsystem, a listener recording the
// four events as a trace, and helpers that wait on the worker's state (never on a guessed time).
#pragma once

#include "Core/GameThread.h"
#include "Core/Log.h"
#include "Engine/World.h"
#include "Modules/ModuleManager.h"
#include "SpeechRecognition.h"
#include "SpeechRecognitionSubsystem.h"
#include "SpeechRecognitionWorker.h"
#include "SpeechTestSupport/SpeechTestAudio.h"
#include "Testing/TestEngine.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Records "S" (started), "X" (stopped), "U" (not recognised) and "W[a b]" (words) in arrival order.
class USpeechTraceListener : public UObject
{
	DECLARE_CLASS(USpeechTraceListener, UObject)
	static void RegisterReflection(TClassBuilder<USpeechTraceListener>& B)
	{
		B.Function("OnWords", &USpeechTraceListener::OnWords, FUNC_BlueprintCallable, {"Text"});
		B.Function("OnUnknown", &USpeechTraceListener::OnUnknown);
		B.Function("OnStarted", &USpeechTraceListener::OnStarted);
		B.Function("OnStopped", &USpeechTraceListener::OnStopped);
	}
	void OnWords(FRecognisedPhrases Text)
	{
		std::string Entry = "W[";
		for (int32 I = 0; I < Text.phrases.Num(); ++I)
			Entry += (I ? " " : "") + Text.phrases[I].Str();
		Record(Entry + "]");
		Words.push_back(Text);
	}
	void OnUnknown() { Record("U"); }
	void OnStarted() { Record("S"); }
	void OnStopped() { Record("X"); }

	void Bind(USpeechRecognitionSubsystem* Speech)
	{
		Speech->OnWordsSpoken.AddDynamic(this, &USpeechTraceListener::OnWords);
		Speech->OnUnknownPhrase.AddDynamic(this, &USpeechTraceListener::OnUnknown);
		Speech->OnStartedSpeaking.AddDynamic(this, &USpeechTraceListener::OnStarted);
		Speech->OnStoppedSpeaking.AddDynamic(this, &USpeechTraceListener::OnStopped);
	}
	std::string Joined() const
	{
		std::string Out;
		for (const std::string& Entry : Trace)
			Out += (Out.empty() ? "" : " ") + Entry;
		return Out;
	}
	int32 Count(const std::string& Entry) const
	{
		int32 N = 0;
		for (const std::string& E : Trace)
			N += E == Entry;
		return N;
	}

	std::vector<std::string> Trace;
	std::vector<FRecognisedPhrases> Words;

private:
	void Record(std::string Entry)
	{
		EXPECT_TRUE(IsInGameThread()) << "speech events are raised on the game thread";
		Trace.push_back(std::move(Entry));
	}
};

class FSpeechTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// No test may reach a desktop's audio server; audio tests start their own.
		SpeechTest::FAudioServer::UseMissingServer(Engine.GetProjectFolder().GetDir().Str());
		Module = static_cast<FSpeechRecognitionModule*>(FModuleManager::Get().LoadModule("SpeechRecognition"));
		ASSERT_NE(Module, nullptr);
		World = Engine.CreateWorld();
		ASSERT_NE(World, nullptr);
		Speech = World->GetSubsystem<USpeechRecognitionSubsystem>();
		ASSERT_NE(Speech, nullptr);
		Listener = NewObject<USpeechTraceListener>(GetTransientPackage());
		Listener->AddToRoot();
		Listener->Bind(Speech);
	}
	void TearDown() override
	{
		if (Listener)
			Listener->RemoveFromRoot();
		if (World)
			Engine.DestroyWorld(World);
		World = nullptr;
		Feeder.Stop();
		Server.Stop();
	}
	~FSpeechTest() override { FModuleManager::Get().UnloadModule("SpeechRecognition"); }

	FSpeechRecognitionWorker* Worker() const { return Speech ? Speech->GetWorker() : nullptr; }

	// Spins (without frames) until the worker's state holds; false after the bound.
	static bool WaitForState(FSpeechRecognitionWorker* W, ESpeechWorkerState Wanted, double Seconds = 60.0)
	{
		const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		while (W && W->GetState() != Wanted)
		{
			if (std::chrono::steady_clock::now() > End)
				return false;
			std::this_thread::yield();
		}
		return W != nullptr;
	}
	// Pumps frames until the condition holds; false after the bound (a failure, never a pass by waiting).
	bool PumpUntil(const std::function<bool()>& Condition, double Seconds = 60.0)
	{
		const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		while (!Condition())
		{
			if (std::chrono::steady_clock::now() > End)
				return false;
			Engine.Frame();
			std::this_thread::yield();
		}
		return true;
	}
	// Pumps frames until the trace holds N entries of Entry.
	bool PumpUntilCount(const std::string& Entry, int32 N, double Seconds = 60.0)
	{
		return PumpUntil([&] { return Listener->Count(Entry) >= N; }, Seconds);
	}

	// Starts the private server (failing the test when it cannot) and lays out the model tree.
	void StartAudio(SpeechTest::EDictionary Dictionary = SpeechTest::EDictionary::Full)
	{
		ASSERT_TRUE(SpeechTest::MakeModelTree(Engine.GetProjectFolder().GetDir().Str(), Dictionary));
		ASSERT_TRUE(Server.Start()) << Server.GetError();
	}
	// Once the worker records, feeds the samples into the server's source.
	void FeedWhenRecognising(const std::vector<int16_t>& Samples,
	                         SpeechTest::FAudioFeeder::EPace Pace = SpeechTest::FAudioFeeder::EPace::AsFastAsRead)
	{
		ASSERT_FALSE(Samples.empty()) << "fixture missing";
		ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::Recognising)) << "worker did not start recognising";
		ASSERT_TRUE(Feeder.Start(Server.GetPipePath(), Samples, Pace));
	}

	FTestEngine Engine;
	FSpeechRecognitionModule* Module = nullptr;
	UWorld* World = nullptr;
	USpeechRecognitionSubsystem* Speech = nullptr;
	USpeechTraceListener* Listener = nullptr;
	SpeechTest::FAudioServer Server;
	SpeechTest::FAudioFeeder Feeder;
};
