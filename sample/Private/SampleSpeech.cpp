/*
 * Runs speech recognition from microphone samples to events, inside a world it creates and ticks
 * itself. The audio server is started first, then the engine and world, and a game state class
 * built at run time is spawned to bring up recognition. A listener counts the events it receives,
 * and the waiting helpers look at those counters between frames to decide when an utterance is
 * over. Nothing here advances by itself: the engine moves on only while one of those waits is
 * ticking it.
 */
#include "SampleSpeech.h"

#include "Core/Paths.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "HAL/RunnableThread.h"
#include "SpeechRecognitionGameStateBase.h"
#include "SpeechRecognitionSubsystem.h"
#include "SpeechRecognitionWorker.h"
#include "SpeechTestSupport/SpeechTestAudio.h"
#include "UObject/ScriptClassBuilder.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
// Raised just before each engine tick and reset at the start of a run, so an event printed during
// a tick carries that tick's number.
int32 GSpeechFrame = 0;
}

// Prints the four events, as a Blueprint bound to them would see them.
class USampleSpeechListener : public UObject
{
	DECLARE_CLASS(USampleSpeechListener, UObject)
	static void RegisterReflection(TClassBuilder<USampleSpeechListener>& B)
	{
		// AddDynamic binds to reflected functions, so each handler used with it has to be
		// registered here.
		B.Function("OnWords", &USampleSpeechListener::OnWords, FUNC_BlueprintCallable, {"Text"});
		B.Function("OnUnknown", &USampleSpeechListener::OnUnknown);
		B.Function("OnStarted", &USampleSpeechListener::OnStarted);
		B.Function("OnStopped", &USampleSpeechListener::OnStopped);
	}
	void OnWords(FRecognisedPhrases Text)
	{
		std::printf("    frame %4d: words spoken: \"%s\"\n", GSpeechFrame, *FString::Join(Text.phrases, " "));
		++Recognised;
		++Events;
	}
	void OnUnknown()
	{
		std::printf("    frame %4d: speech heard, not recognised\n", GSpeechFrame);
		++Events;
	}
	void OnStarted()
	{
		std::printf("    frame %4d: started speaking\n", GSpeechFrame);
		++Started;
		++Events;
	}
	void OnStopped()
	{
		std::printf("    frame %4d: stopped speaking\n", GSpeechFrame);
		++Stopped;
		++Events;
	}
	// Started and Stopped are compared to tell whether an utterance is still open. Events counts
	// all four kinds, so a change in it means that something arrived. Recognised only feeds the
	// closing line.
	int32 Recognised = 0;
	int32 Started = 0;
	int32 Stopped = 0;
	int32 Events = 0;
};
IMPLEMENT_CLASS(USampleSpeechListener, DormikSample)

namespace
{
// Frames at 60 Hz until the condition holds; bounded so a broken install cannot hang the sample.
bool TickUntil(UEngine* Engine, const std::function<bool()>& Condition, double Seconds = 30.0)
{
	// The limit is real time on a steady clock, not a number of frames, so slow frames or a
	// changed system time do not stretch it.
	const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	// The condition is tested before the deadline and before the first tick: one that already
	// holds costs no frame, and one that comes true in the last tick still counts.
	while (!Condition())
	{
		if (std::chrono::steady_clock::now() > End)
			return false;
		++GSpeechFrame;
		// The engine is told 1/60 s whatever the frame really took. With a pause of only about 1
		// ms, frames can pass faster than real time, so frame numbers do not measure the length of
		// the audio.
		Engine->Tick(1.0f / 60.0f);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

// Once the worker records with its latest mode, feeds the samples, then frames until the utterances it heard have
// ended and nothing more arrives for a second.
bool FeedAndWait(UEngine* Engine, SpeechTest::FAudioFeeder& Feeder, FSpeechRecognitionWorker* Worker,
                 USampleSpeechListener* Listener, const std::vector<int16_t>& Samples)
{
	// Empty samples fail at once rather than waiting out the limit for a stop event. This wait and
	// the one after feeding each have their own 30 seconds, so a call can take about a minute.
	if (Samples.empty() ||
	    !TickUntil(Engine,
	               [&] { return !Worker->IsReinitPending() && Worker->GetState() == ESpeechWorkerState::Recognising; }))
		return false;
	// Taken before the samples are appended, so that stops from an earlier phrase do not count: if
	// the first phrase left Stopped at 1, the second is finished only once it reaches 2.
	const int32 StoppedBefore = Listener->Stopped;
	Feeder.Append(Samples);
	auto LastChange = std::chrono::steady_clock::now();
	int32 Seen = Listener->Events;
	return TickUntil(Engine,
	                 [&]
	                 {
		                 // Each new event restarts the one-second quiet period.
		                 if (Listener->Events != Seen)
		                 {
			                 Seen = Listener->Events;
			                 LastChange = std::chrono::steady_clock::now();
		                 }
		                 // A pause inside a phrase can split it into several utterances. With two
		                 // starts and one stop the counts differ and the wait goes on; once they
		                 // are equal, the quiet second leaves time for a late result or another
		                 // start.
		                 return Feeder.IsDrained() && Listener->Stopped > StoppedBefore &&
		                        Listener->Started == Listener->Stopped &&
		                        std::chrono::steady_clock::now() - LastChange > std::chrono::seconds(1);
	                 });
}
} // namespace

bool RunSampleSpeech(const char* SayText)
{
	GSpeechFrame = 0;
	const std::string Project = FPaths::ProjectDir().Str();
	if (!SpeechTest::MakeModelTree(Project))
	{
		std::printf("  the speech model tree could not be made under %sContent/model/en\n", Project.c_str());
		return false;
	}
	SpeechTest::FAudioServer Server;
	// The server is a local of this function, so it outlives the feeder declared further down and
	// is still there when the engine shuts down.
	if (!Server.Start())
	{
		std::printf("  the private audio server could not start: %s\n", Server.GetError().c_str());
		return false;
	}
	std::printf("  private audio server up, its source \"mic\" fed through %s\n", Server.GetPipePath().c_str());

	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "SpeechMap");
	World->InitializeActorsForPlay();
	World->BeginPlay();

	// The game's own game state, as a designer would make it: two keyword phrases and the start-up event.
	TScriptClassBuilder<UClass> Builder("/Game/Speech/BP_SpeechGameState.BP_SpeechGameState_C",
	                                    ASpeechRecognitionGameStateBase::StaticClass());
	Builder.SetDefault("OptionalWorldList", TArray<FRecognitionPhrase>{{"hello", EPhraseRecognitionTolerance::VE_4},
	                                                                   {"door", EPhraseRecognitionTolerance::VE_4}});
	Builder.AddFunction<void()>("K2_OnSpeechRecognitionSubsystemInitialized", {},
	                            [World](UObject*)
	                            {
		                            USpeechRecognitionSubsystem* Speech =
		                                World->GetSubsystem<USpeechRecognitionSubsystem>();
		                            std::printf("  speech subsystem ready: keyword phrases \"hello\" and \"door\", "
		                                        "worker thread \"%s\"\n",
		                                        *Speech->GetWorker()->GetThread()->GetThreadName());
	                            });
	// Spawning the game state is what starts recognition, so the subsystem's worker is looked for
	// only after this. Without a worker the run goes straight to the teardown and returns false.
	World->SpawnActor(Builder.Build());

	USpeechRecognitionSubsystem* Speech = World->GetSubsystem<USpeechRecognitionSubsystem>();
	bool bOk = Speech && Speech->GetWorker();
	if (bOk)
	{
		// The handlers are bound before any audio is fed, so the counters see the first
		// utterance's events too.
		USampleSpeechListener* Listener = NewObject<USampleSpeechListener>(Speech);
		Speech->OnWordsSpoken.AddDynamic(Listener, &USampleSpeechListener::OnWords);
		Speech->OnUnknownPhrase.AddDynamic(Listener, &USampleSpeechListener::OnUnknown);
		Speech->OnStartedSpeaking.AddDynamic(Listener, &USampleSpeechListener::OnStarted);
		Speech->OnStoppedSpeaking.AddDynamic(Listener, &USampleSpeechListener::OnStopped);

		std::printf("  switch to the grammar \"commands\" (hello computer | open the door | close the window), then "
		            "say \"open the door\":\n");
		// The switch need not be complete when this returns; FeedAndWait holds the samples back
		// until no reinitialisation is pending and the worker is recognising.
		Speech->EnableGrammarMode("commands");
		// Silence until the grammar is in place, so the worker's reads never wait.
		SpeechTest::FAudioFeeder Feeder;
		FSpeechRecognitionWorker* Worker = Speech->GetWorker();
		// The feeder starts with no samples of its own; FeedAndWait appends them later.
		bOk = Feeder.Start(Server.GetPipePath(), {});
		bOk = bOk && FeedAndWait(Engine, Feeder, Worker, Listener, SpeechTest::LoadFixture("open_the_door"));
		if (bOk && SayText)
		{
			// The base path has no extension; the synthesised samples are read back from the same
			// path with ".raw" added.
			const std::string Base = Project + "Saved/say";
			std::printf("  synthesise and say \"%s\":\n", SayText);
			bOk = SpeechTest::SynthesisePhrase(SayText, Base);
			if (bOk)
				bOk = FeedAndWait(Engine, Feeder, Worker, Listener, SpeechTest::LoadRawFile(Base + ".raw"));
			else
				std::printf("  synthesis failed\n");
		}
		std::printf("  current volume %d\n", Speech->GetCurrentVolume());
		// Reached after a failed or timed-out phrase as well, so recognition is stopped before the
		// world is taken down. The volume is read before this call.
		Speech->Shutdown();
		std::printf("  speech recognition shut down (%d phrases recognised)\n", Listener->Recognised);
		if (!bOk)
			std::printf("  recognition did not finish in time\n");
	}
	else
		std::printf("  the speech subsystem did not start\n");

	// Both branches meet here, and the order matters: the world is cleaned up and destroyed while
	// the engine still exists, and the engine goes last.
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	UEngine::ShutdownEngine();
	return bOk;
}
