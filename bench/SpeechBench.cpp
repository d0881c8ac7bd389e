// Speech recognition: the worker's decoder CPU time per second of audio against the command-line decoder on the same
// audio and parameters, the latency from the end of an utterance to the game thread's event, and what the game
// thread pays for configuration calls while the worker rebuilds its decoder.
#include "Engine/World.h"
#include "HAL/RunnableThread.h"
#include "Modules/ModuleManager.h"
#include "SpeechRecognitionSubsystem.h"
#include "SpeechRecognitionWorker.h"
#include "SpeechTestSupport/SpeechTestAudio.h"
#include "Testing/TestEngine.h"
#include "UObject/ClassBuilder.h"
#include "UObject/DelegateMacros.h"
#include "UObject/Package.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

class USpeechBenchListener : public UObject
{
	DECLARE_CLASS(USpeechBenchListener, UObject)
	static void RegisterReflection(TClassBuilder<USpeechBenchListener>& B)
	{
		B.Function("OnWords", &USpeechBenchListener::OnWords, FUNC_BlueprintCallable, {"Text"});
		B.Function("OnAny", &USpeechBenchListener::OnAny);
	}
	void OnWords(FRecognisedPhrases Text)
	{
		WordTimes.push_back(Clock::now());
		OnAny();
	}
	void OnAny()
	{
		++Events;
		LastEvent = Clock::now();
	}
	std::vector<Clock::time_point> WordTimes;
	int32 Events = 0;
	Clock::time_point LastEvent = Clock::now();
};
IMPLEMENT_CLASS(USpeechBenchListener, SpeechBench)

namespace
{
enum class EBenchMode
{
	Grammar,
	Keyword,
	LanguageModel,
};

double ThreadCpuSeconds(uint32 Tid)
{
	// The kernel's per-thread scheduler clock of another thread of this process.
	const clockid_t Id = clockid_t((~clockid_t(Tid) << 3) | 6);
	timespec Ts{};
	if (clock_gettime(Id, &Ts) != 0)
		return -1.0;
	return double(Ts.tv_sec) + double(Ts.tv_nsec) * 1e-9;
}

// One engine, one world with its subsystem, a private server and the model tree.
struct FSession
{
	FSession()
	{
		FModuleManager::Get().LoadModule("SpeechRecognition");
		bReady = SpeechTest::MakeModelTree(Engine.GetProjectFolder().GetDir().Str()) && Server.Start();
		World = Engine.CreateWorld();
		Speech = World->GetSubsystem<USpeechRecognitionSubsystem>();
		Listener = NewObject<USpeechBenchListener>(GetTransientPackage());
		Listener->AddToRoot();
		Speech->OnWordsSpoken.AddDynamic(Listener, &USpeechBenchListener::OnWords);
		Speech->OnUnknownPhrase.AddDynamic(Listener, &USpeechBenchListener::OnAny);
		Speech->OnStartedSpeaking.AddDynamic(Listener, &USpeechBenchListener::OnAny);
		Speech->OnStoppedSpeaking.AddDynamic(Listener, &USpeechBenchListener::OnAny);
	}
	~FSession()
	{
		Feeder.SetSilenceWhenDrained(true);
		Speech->Shutdown();
		Feeder.Stop();
		Listener->RemoveFromRoot();
		Engine.DestroyWorld(World);
		Server.Stop();
		FModuleManager::Get().UnloadModule("SpeechRecognition");
	}
	bool Enable(EBenchMode Mode)
	{
		if (!Speech->Init(ESpeechRecognitionLanguage::VE_English, true))
			return false;
		using T = EPhraseRecognitionTolerance;
		switch (Mode)
		{
		case EBenchMode::Grammar:
			return Speech->EnableGrammarMode("commands");
		case EBenchMode::Keyword:
			return Speech->EnableKeywordMode(
			    {{"hello", T::VE_5}, {"door", T::VE_5}, {"open", T::VE_5}, {"window", T::VE_5}});
		case EBenchMode::LanguageModel:
			return Speech->EnableLanguageModel("en-us");
		}
		return false;
	}
	bool WaitRecognising()
	{
		const auto End = Clock::now() + std::chrono::seconds(60);
		FSpeechRecognitionWorker* W = Speech->GetWorker();
		while (W->GetState() != ESpeechWorkerState::Recognising || W->IsReinitPending())
		{
			if (Clock::now() > End || W->GetState() == ESpeechWorkerState::Ended)
				return false;
			Engine.Frame();
			std::this_thread::yield();
		}
		return true;
	}
	// Frames until the feeder is drained and no event has come for Quiet.
	void PumpUntilQuiet(std::chrono::milliseconds Quiet,
	                    std::chrono::milliseconds FrameStep = std::chrono::milliseconds(0))
	{
		const auto End = Clock::now() + std::chrono::seconds(300);
		while (Clock::now() < End && !(Feeder.IsDrained() && Clock::now() - Listener->LastEvent > Quiet))
		{
			const auto Next = Clock::now() + FrameStep;
			Engine.Frame();
			if (FrameStep.count())
				std::this_thread::sleep_until(Next);
			else
				std::this_thread::yield();
		}
	}

	FTestEngine Engine;
	SpeechTest::FAudioServer Server;
	SpeechTest::FAudioFeeder Feeder;
	UWorld* World = nullptr;
	USpeechRecognitionSubsystem* Speech = nullptr;
	USpeechBenchListener* Listener = nullptr;
	bool bReady = false;
};

// The command-line decoder on a WAV file with the same models and parameters; its CPU time from wait4.
double ToolCpuSeconds(const std::string& Model, EBenchMode Mode, const std::string& Wav)
{
	std::vector<std::string> Args = {"pocketsphinx_continuous",
	                                 "-infile",
	                                 Wav,
	                                 "-hmm",
	                                 Model + "en",
	                                 "-dict",
	                                 Model + "en.dict",
	                                 "-vad_prespeech",
	                                 "10",
	                                 "-vad_postspeech",
	                                 "10",
	                                 "-agc",
	                                 "noise",
	                                 "-beam",
	                                 "1e-40",
	                                 "-logfn",
	                                 "/dev/null"};
	if (Mode == EBenchMode::Grammar)
		Args.insert(Args.end(), {"-jsgf", Model + "grammars/commands.gram"});
	else if (Mode == EBenchMode::Keyword)
		Args.insert(Args.end(), {"-kws", Model + "bench.kws"});
	else
		Args.insert(Args.end(), {"-lm", Model + "language_models/en-us.lm"});
	std::vector<char*> Argv;
	for (std::string& A : Args)
		Argv.push_back(A.data());
	Argv.push_back(nullptr);
	const pid_t Child = fork();
	if (Child == 0)
	{
		freopen("/dev/null", "w", stdout);
		freopen("/dev/null", "w", stderr);
		execvp(Argv[0], Argv.data());
		_exit(127);
	}
	int Status = 0;
	rusage Usage{};
	wait4(Child, &Status, 0, &Usage);
	if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
		return -1.0;
	return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
	       double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) * 1e-6;
}

void BM_DecoderCpuPerAudioSecond(benchmark::State& State)
{
	const EBenchMode Mode = EBenchMode(State.range(0));
	const std::vector<int16_t> Audio = SpeechTest::LoadFixture("minute");
	const double AudioSeconds = double(Audio.size()) / 16000.0;
	for (auto _ : State)
	{
		FSession S;
		if (!S.bReady || Audio.empty() || !S.Enable(Mode))
		{
			State.SkipWithError("no audio server, fixture or worker");
			return;
		}
		if (!S.WaitRecognising())
		{
			State.SkipWithError("worker did not start");
			return;
		}
		// Stored by the thread itself once it runs (0, the caller's own clock, before).
		const uint32 Tid = S.Speech->GetWorker()->GetThread()->GetThreadID();
		const double AtStart = ThreadCpuSeconds(Tid);
		const auto WallStart = Clock::now();
		// After the audio the source stalls, so the blocked worker spends nothing while the result is read.
		S.Feeder.SetSilenceWhenDrained(false);
		// Faster than real time, but no faster than the slowest decoder takes it: the server drops what a
		// recording client leaves unread for too long.
		S.Feeder.SetPaceFactor(8.0);
		S.Feeder.Start(S.Server.GetPipePath(), Audio, SpeechTest::FAudioFeeder::EPace::RealTime);
		// Done when everything is written and the worker spent under 2 ms in 300 ms (blocked in a read, woken
		// only by the audio library's own timing updates).
		double AtEnd = ThreadCpuSeconds(Tid);
		double WindowCpu = AtEnd;
		auto Window = Clock::now();
		for (;;)
		{
			S.Engine.Frame();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			AtEnd = ThreadCpuSeconds(Tid);
			if (Clock::now() - Window < std::chrono::milliseconds(300))
				continue;
			if (S.Feeder.IsDrained() && AtEnd - WindowCpu < 0.002)
				break;
			WindowCpu = AtEnd;
			Window = Clock::now();
		}
		State.SetIterationTime(std::chrono::duration<double>(Clock::now() - WallStart).count());

		const std::string Model = S.Engine.GetProjectFolder().GetDir().Str() + "Content/model/en/";
		if (Mode == EBenchMode::Keyword)
		{
			FILE* Kws = fopen((Model + "bench.kws").c_str(), "w");
			fputs("door/1e-30/\nhello/1e-30/\nopen/1e-30/\nwindow/1e-30/\n", Kws);
			fclose(Kws);
		}
		const double Tool = ToolCpuSeconds(Model, Mode, SpeechTest::FixturePath("minute.wav"));
		// The tool's start-up alone: the same run over a fixture of about four seconds, scaled out.
		const double ToolShort = ToolCpuSeconds(Model, Mode, SpeechTest::FixturePath("open_the_door.wav"));
		const double ShortSeconds = double(SpeechTest::LoadFixture("open_the_door").size()) / 16000.0;
		const double ToolPerSecond = (Tool - ToolShort) / (AudioSeconds - ShortSeconds);
		const double ToolStartup = ToolShort - ToolPerSecond * ShortSeconds;

		State.counters["audio_s"] = AudioSeconds;
		State.counters["worker_cpu_with_startup_s"] = AtEnd;
		State.counters["words_events"] = double(S.Listener->WordTimes.size());
		State.counters["worker_cpu_decode_s"] = AtEnd - AtStart;
		State.counters["tool_cpu_with_startup_s"] = Tool;
		State.counters["tool_cpu_decode_s"] = Tool - ToolStartup;
		State.counters["worker_ms_per_audio_s"] = 1000.0 * (AtEnd - AtStart) / AudioSeconds;
		State.counters["ratio_decode_worker_to_tool"] = (AtEnd - AtStart) / (Tool - ToolStartup);
		State.counters["ratio_with_startup_worker_to_tool"] = AtEnd / Tool;
	}
}
BENCHMARK(BM_DecoderCpuPerAudioSecond)
    ->ArgName("mode_grammar0_keyword1_lm2")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Real-time pacing, frames every 16.7 ms: from the write of the block holding an utterance's last loud sample to
// the game thread's words-spoken listener.
void BM_EndOfUtteranceToEventLatency(benchmark::State& State)
{
	std::vector<int16_t> Audio;
	std::vector<size_t> Starts;
	std::vector<size_t> LastLoud;
	for (int32 Round = 0; Round < 10; ++Round)
		for (const char* Name : {"hello_computer", "open_the_door", "close_the_window"})
		{
			const std::vector<int16_t> Phrase = SpeechTest::LoadFixture(Name);
			size_t Last = 0;
			for (size_t I = 0; I < Phrase.size(); ++I)
				if (std::abs(int32(Phrase[I])) > 2000)
					Last = I;
			Starts.push_back(Audio.size());
			LastLoud.push_back(Audio.size() + Last);
			Audio.insert(Audio.end(), Phrase.begin(), Phrase.end());
		}
	for (auto _ : State)
	{
		FSession S;
		if (!S.bReady || !S.Enable(EBenchMode::Grammar) || !S.WaitRecognising())
		{
			State.SkipWithError("no audio server or worker");
			return;
		}
		S.Feeder.Start(S.Server.GetPipePath(), Audio, SpeechTest::FAudioFeeder::EPace::RealTime);
		S.PumpUntilQuiet(std::chrono::milliseconds(1000), std::chrono::milliseconds(17));
		const std::vector<Clock::time_point> Blocks = S.Feeder.GetBlockTimes();
		// Each words event belongs to the phrase being written when it came; one that came before that phrase's
		// last loud block is a split phrase's first part, counted apart.
		std::vector<double> Latencies;
		int32 Early = 0;
		for (const Clock::time_point& Heard : S.Listener->WordTimes)
		{
			int32 Phrase = -1;
			for (size_t I = 0; I < Starts.size(); ++I)
				if (Starts[I] / 1024 < Blocks.size() && Blocks[Starts[I] / 1024] <= Heard)
					Phrase = int32(I);
			const size_t EndBlock = Phrase >= 0 ? LastLoud[size_t(Phrase)] / 1024 : 0;
			if (Phrase < 0 || EndBlock >= Blocks.size() || Blocks[EndBlock] > Heard)
			{
				++Early;
				continue;
			}
			Latencies.push_back(std::chrono::duration<double, std::milli>(Heard - Blocks[EndBlock]).count());
		}
		std::sort(Latencies.begin(), Latencies.end());
		State.SetIterationTime(double(Audio.size()) / 16000.0);
		State.counters["utterances"] = double(LastLoud.size());
		State.counters["words_events"] = double(S.Listener->WordTimes.size());
		State.counters["frame_step_ms"] = 17;
		State.counters["measured"] = double(Latencies.size());
		State.counters["before_phrase_end"] = Early;
		State.counters["median_ms"] = Latencies.empty() ? -1 : Latencies[Latencies.size() / 2];
		State.counters["worst_ms"] = Latencies.empty() ? -1 : Latencies.back();
	}
}
BENCHMARK(BM_EndOfUtteranceToEventLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// While the worker builds a decoder for a small language model over the full dictionary (seconds), the game
// thread's configuration calls must cost what they cost with an idle worker, not the rebuild.
void BM_GameThreadCallsDuringRebuild(benchmark::State& State)
{
	for (auto _ : State)
	{
		FSession S;
		SpeechTest::FAudioServer::UseMissingServer(S.Server.GetFolder()); // the rebuild ends at the device
		if (!S.bReady || !S.Speech->Init(ESpeechRecognitionLanguage::VE_English, true))
		{
			State.SkipWithError("no worker");
			return;
		}
		FSpeechRecognitionWorker* W = S.Speech->GetWorker();
		const auto RebuildStart = Clock::now();
		S.Speech->EnableLanguageModel("commands");
		while (W->GetState() != ESpeechWorkerState::Rebuilding && W->GetState() != ESpeechWorkerState::Ended)
			std::this_thread::yield();
		double Worst = 0;
		double Total = 0;
		int32 Calls = 0;
		while (W->GetState() == ESpeechWorkerState::Rebuilding && Calls < 2000)
		{
			const auto Before = Clock::now();
			S.Speech->SetConfigParam("-beam", ESpeechRecognitionParamType::VE_FLOAT, "1e-40");
			// Each switch makes it rebuild once more; only the first rebuild is timed, so leave the flag alone
			// after it.
			const auto Mid = Clock::now();
			const double Call = std::chrono::duration<double, std::micro>(Mid - Before).count();
			Worst = std::max(Worst, Call);
			Total += Call;
			++Calls;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		// One switch while it is still building.
		const auto SwitchBefore = Clock::now();
		const bool bStillBuilding = W->GetState() == ESpeechWorkerState::Rebuilding;
		S.Speech->EnableGrammarMode("commands");
		const double Switch = std::chrono::duration<double, std::micro>(Clock::now() - SwitchBefore).count();
		while (W->GetState() != ESpeechWorkerState::Ended)
			std::this_thread::yield();
		const double Rebuild = std::chrono::duration<double, std::micro>(Clock::now() - RebuildStart).count();
		State.SetIterationTime(Rebuild * 1e-6);
		State.counters["rebuilds_us"] = Rebuild;
		State.counters["set_param_calls"] = Calls;
		State.counters["set_param_mean_us"] = Calls ? Total / Calls : -1;
		State.counters["set_param_worst_us"] = Worst;
		State.counters["switch_us"] = Switch;
		State.counters["switch_during_build"] = bStillBuilding ? 1 : 0;
		State.counters["ratio_worst_call_to_rebuild"] = std::max(Worst, Switch) / Rebuild;
	}
}
BENCHMARK(BM_GameThreadCallsDuringRebuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
