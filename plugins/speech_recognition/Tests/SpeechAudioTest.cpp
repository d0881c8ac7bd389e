// Real audio through the capture path: synthesised and recorded speech written into a private audio server's
// source, decoded by the worker, raised on the game thread as frames are pumped.
#include "SpeechTestFixture.h"

#include <filesystem>
#include <set>

namespace
{
using ST = SpeechTest::FAudioFeeder;
using T = EPhraseRecognitionTolerance;

} // namespace

TEST_F(FSpeechTest, GrammarModeReportsEachCommandOfAStreamInOrder)
{
	StartAudio();
	// Init comes first because the mode switch needs a worker, and because the default parameters
	// it queues take effect at the next switch.
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	FeedWhenRecognising(SpeechTest::LoadFixture("commands"));
	// Everything is decoded before any frame runs: nothing reaches a listener until the frame drains the queue.
	const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	// Yields instead of pumping, so no frame runs while the worker posts its results. The deadline
	// only keeps a stuck feeder from hanging the test.
	while (!Feeder.IsDrained() && std::chrono::steady_clock::now() < End)
		std::this_thread::yield();
	EXPECT_TRUE(Listener->Trace.empty());
	// Five utterances are expected, each closed by one "X": the leading one, the three commands
	// and the tail.
	ASSERT_TRUE(PumpUntilCount("X", 5)) << Listener->Joined();
	// The first and last utterances match no command and give "U" where the others give their
	// words.
	EXPECT_EQ(Listener->Joined(), "S U X S W[hello computer] X S W[open the door] X S W[close the window] X S U X");
	EXPECT_GT(Speech->GetCurrentVolume(), 0);
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, KeywordModeSpotsSingleWordsOnceAndAStricterToleranceNeverSpotsMore)
{
	StartAudio();
	const std::vector<int16_t> Audio = SpeechTest::LoadFixture("commands");
	// The largest value lets the first round pass whatever it spots.
	int32 Previous = INT32_MAX;
	// These stand for 1e-50, 1e-40 and 1e-30, so the threshold rises from round to round and the
	// number of spotted words may only stay or fall.
	for (T Tolerance : {T::VE_3, T::VE_4, T::VE_5})
	{
		SCOPED_TRACE(int(Tolerance));
		// The listener outlives the rounds, so the last round's entries would otherwise be counted
		// again.
		Listener->Trace.clear();
		Listener->Words.clear();
		ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
		ASSERT_TRUE(Speech->EnableKeywordMode({{"hello", Tolerance}, {"door", Tolerance}}));
		FeedWhenRecognising(Audio);
		ASSERT_TRUE(PumpUntil([&] { return Feeder.IsDrained() && Listener->Count("X") >= 5; })) << Listener->Joined();
		int32 Spotted = 0;
		for (const FRecognisedPhrases& Words : Listener->Words)
		{
			// A new set for each utterance: a word may come back in a later utterance but not
			// twice in one, which is the rule BuildWordList keeps in keyword mode.
			std::set<std::string> Unique;
			for (const FString& Word : Words.phrases)
				EXPECT_TRUE(Unique.insert(Word.Str()).second) << Word.Str() << " reported twice";
			Spotted += Words.phrases.Num();
		}
		EXPECT_LE(Spotted, Previous);
		Previous = Spotted;
		if (Tolerance == T::VE_4)
		{
			// Utterances: the leading one, then "hello computer", "open the door", "close the window", the tail.
			ASSERT_GE(Listener->Trace.size(), 9u);
			// Entries 0 to 2 are the leading utterance, 3 to 5 the "hello" one and 6 to 8 the
			// "door" one, so the words sit at 4 and 7. That is also why nine entries are required
			// first.
			EXPECT_NE(Listener->Trace[4].find("hello"), std::string::npos) << Listener->Joined();
			EXPECT_NE(Listener->Trace[7].find("door"), std::string::npos) << Listener->Joined();
		}
		// The next round needs a new worker and an idle feeder, so both are stopped here.
		EXPECT_TRUE(Speech->Shutdown());
		Feeder.Stop();
	}
}

TEST_F(FSpeechTest, KeywordModeSpotsKeyPhrasesInARecordingAndLeavesOutPhrasesWithUnknownWords)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	// Capturing starts before the mode switch so that the warning about the refused phrase is
	// caught.
	FLogCapture Log;
	// One phrase with an unknown word does not fail the call; it is left out and the other two are
	// installed.
	ASSERT_TRUE(
	    Speech->EnableKeywordMode({{"Go Forward", T::VE_6}, {"ten meters", T::VE_6}, {"qzx forward", T::VE_6}}));
	FeedWhenRecognising(SpeechTest::LoadRawFile("/usr/share/pocketsphinx/test/data/goforward.raw"));
	ASSERT_TRUE(PumpUntil([&] { return Feeder.IsDrained() && Listener->Count("X") >= 1 && !Listener->Words.empty(); }))
	    << Listener->Joined();
	EXPECT_EQ(Listener->Joined(), "S W[go forward ten meters] X");
	ASSERT_EQ(Listener->Words.size(), 1u);
	// The joined trace cannot tell two phrases from four single words, so the entries are counted
	// as well.
	EXPECT_EQ(Listener->Words[0].phrases.Num(), 2) << "two phrases, each one entry";
	EXPECT_TRUE(Log.Contains(
	    "The phrase 'qzx forward' can not be added, as it contains words that are not in the dictionary."));
	// VE_6 is index 5 in the threshold table, hence 1e-20. The phrase given as "Go Forward" is
	// written in lower case, and "qzx forward" has no line.
	EXPECT_EQ(Worker()->GetLastKeywordFileText(), "go forward/1e-20/\nten meters/1e-20/\n");
	EXPECT_EQ(Worker()->GetInstalledSearch(), "keyphrase_search");
	EXPECT_FALSE(std::filesystem::exists(Worker()->GetLastKeywordFilePath())) << "the keyword file is removed";
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, AnEmptyKeywordListInstallsAnEmptySearch)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableKeywordMode({}));
	FeedWhenRecognising(SpeechTest::LoadFixture("hello_computer"));
	// An empty text alone could mean that no search was built, so the installed search is checked
	// too.
	EXPECT_EQ(Worker()->GetLastKeywordFileText(), "");
	EXPECT_EQ(Worker()->GetInstalledSearch(), "keyphrase_search");
	ASSERT_TRUE(PumpUntil([&] { return Feeder.IsDrained(); }));
	EXPECT_TRUE(Speech->Shutdown());
	// Looks at the words alone, since speech may still open and close utterances when nothing can
	// be spotted.
	EXPECT_EQ(Listener->Words.size(), 0u);
}

TEST_F(FSpeechTest, LanguageModelModeReportsTheSentencesWithTheEndMarkerKept)
{
	StartAudio(SpeechTest::EDictionary::Small);
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableLanguageModel("commands"));
	FeedWhenRecognising(SpeechTest::LoadFixture("commands"));
	ASSERT_TRUE(PumpUntil([&] { return Feeder.IsDrained() && Listener->Count("X") >= 5; })) << Listener->Joined();
	// CleanWord turns "</s>" into "/s", which BuildWordList does not filter, so the marker shows
	// up as a word. The third command comes without one, and the tail, which the grammar reports
	// as "U", is heard here as "hello".
	EXPECT_EQ(Listener->Joined(),
	          "S U X S W[hello computer /s] X S W[open the door /s] X S W[close the window] X S W[hello /s] X");
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, ThePackagedLanguageModelGivesWholeUtterances)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableLanguageModel("en-us"));
	FeedWhenRecognising(SpeechTest::LoadFixture("open_the_door"));
	ASSERT_TRUE(PumpUntil([&] { return Feeder.IsDrained() && Listener->Count("X") >= 2; }, 120.0))
	    << Listener->Joined();
	// Six entries make two utterances: the leading one with no words, then the spoken one.
	ASSERT_EQ(Listener->Trace.size(), 6u) << Listener->Joined();
	EXPECT_EQ(Listener->Trace[0] + Listener->Trace[1] + Listener->Trace[2], "SUX");
	EXPECT_EQ(Listener->Trace[3], "S");
	// A prefix test: some words must be reported, but which ones is left open.
	EXPECT_EQ(Listener->Trace[4].rfind("W[", 0), 0u);
	EXPECT_EQ(Listener->Trace[5], "X");
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, AModeSwitchWhileSpeakingEndsTheUtteranceAndTheNextPhraseUsesTheNewMode)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableKeywordMode({{"hello", T::VE_4}}));
	// The first second and a half of "hello computer" (whole blocks), then the source stalls mid-utterance.
	const std::vector<int16_t> Hello = SpeechTest::LoadFixture("hello_computer");
	// 23 blocks are 23,552 samples, about 1.47 seconds at 16 kHz. Whole blocks match the worker's
	// 1024-sample buffer, so no partly filled read is left behind at the stall.
	const size_t Split = 23 * 1024;
	ASSERT_GT(Hello.size(), Split);
	// Has to be off before feeding starts; silence after the samples would let the decoder close
	// the utterance this test needs open.
	Feeder.SetSilenceWhenDrained(false);
	FeedWhenRecognising(std::vector<int16_t>(Hello.begin(), Hello.begin() + Split));
	ASSERT_TRUE(PumpUntilCount("S", 2)) << Listener->Joined();
	ASSERT_EQ(Listener->Joined(), "S U X S");

	// A parameter is queued for the next mode switch, so it must be set before EnableGrammarMode
	// to reach the new configuration.
	ASSERT_TRUE(Speech->SetConfigParam("-vad_threshold", ESpeechRecognitionParamType::VE_FLOAT, "2.5"));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	std::string Threshold;
	// Readable at once, while the worker is still blocked in its read, because the switch builds
	// the configuration on the calling thread.
	ASSERT_TRUE(Worker()->ReadConfigValue("-vad_threshold", Threshold));
	EXPECT_EQ(Threshold, "2.5");
	// Silence lets the blocked read return; the rebuild ends the open utterance before anything else.
	Feeder.SetSilenceWhenDrained(true);
	// Six entries alone are not enough: the rebuild must also be over, or the next phrase could be
	// fed before the new decoder listens.
	ASSERT_TRUE(PumpUntil(
	    [&]
	    {
		    return Listener->Trace.size() >= 6 && !Worker()->IsReinitPending() &&
		           Worker()->GetState() == ESpeechWorkerState::Recognising;
	    }))
	    << Listener->Joined();
	// The utterance cut off by the switch gets its own "U X", so a listener is not left waiting
	// for its end.
	EXPECT_EQ(Listener->Joined(), "S U X S U X");
	Feeder.Append(SpeechTest::LoadFixture("open_the_door"));
	ASSERT_TRUE(PumpUntil([&] { return Listener->Count("W[open the door]") == 1 && Listener->Trace.back() == "X"; }))
	    << Listener->Joined();
	// Across the switch, every "S" still has its "X".
	EXPECT_EQ(Listener->Count("S"), Listener->Count("X"));
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, TheWorkerGivesTheSameWordsAsTheCommandLineDecoderOnEachPhrase)
{
	StartAudio();
	const std::string Model = Engine.GetProjectFolder().GetDir().Str() + "Content/model/en/";
	for (const char* Fixture : {"hello_computer", "open_the_door", "close_the_window"})
	{
		SCOPED_TRACE(Fixture);
		// Gives the command-line decoder the model, dictionary and grammar from the same project
		// folder. Its log goes to stderr and is discarded, which leaves the recognised text on the
		// pipe.
		const std::string Command = "pocketsphinx_continuous -infile " +
		                            SpeechTest::FixturePath(std::string(Fixture) + ".wav") + " -hmm " + Model +
		                            "en -dict " + Model + "en.dict -jsgf " + Model +
		                            "grammars/commands.gram -vad_prespeech 10 -vad_postspeech 10 -agc noise "
		                            "-beam 1e-40 2>/dev/null";
		FILE* Pipe = ::popen(Command.c_str(), "r");
		ASSERT_NE(Pipe, nullptr);
		std::string Oracle;
		char Line[512];
		while (std::fgets(Line, sizeof(Line), Pipe))
		{
			// Trailing blanks and empty lines are dropped and the rest joined by single spaces,
			// the same form in which the worker's words are collected below.
			std::string Text(Line);
			while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
				Text.pop_back();
			if (!Text.empty())
				Oracle += (Oracle.empty() ? "" : " ") + Text;
		}
		// With stderr discarded, the exit status is what tells a failed run from one that
		// recognised nothing.
		ASSERT_EQ(::pclose(Pipe), 0) << "the command-line decoder failed";

		Listener->Trace.clear();
		Listener->Words.clear();
		ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
		ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
		FeedWhenRecognising(SpeechTest::LoadFixture(Fixture));
		// The check for words comes before back(), which must not be called on an empty trace.
		ASSERT_TRUE(
		    PumpUntil([&] { return Feeder.IsDrained() && !Listener->Words.empty() && Listener->Trace.back() == "X"; }))
		    << Listener->Joined();
		std::string Ours;
		for (const FRecognisedPhrases& Words : Listener->Words)
			for (const FString& Word : Words.phrases)
				Ours += (Ours.empty() ? "" : " ") + Word.Str();
		EXPECT_EQ(Ours, Oracle);
		EXPECT_TRUE(Speech->Shutdown());
		Feeder.Stop();
	}
}

// ---- Failures, stalls and teardown ----

TEST_F(FSpeechTest, AMissingModelFileEndsTheThreadWithCodeOneNamingThePaths)
{
	// Audio is available in every case, so a failure here comes from the model files and not from
	// the device.
	StartAudio();
	const std::string Model = Engine.GetProjectFolder().GetDir().Str() + "Content/model/en/";
	struct FCase
	{
		const char* Name;
		// Null when nothing is moved because the case asks for a name or language that has no
		// files.
		const char* Removed; // under the model folder, put back afterwards
		ESpeechRecognitionLanguage Language;
		// One of Grammar and LanguageModel is null; the other picks the mode to enable.
		const char* Grammar;
		const char* LanguageModel;
		// Text the failure line must contain. "en/en " ends in a space so that it does not match
		// "en/en.dict".
		const char* Named;
	};
	const FCase Cases[] = {
	    {"dictionary", "en.dict", ESpeechRecognitionLanguage::VE_English, "commands", nullptr, "en/en.dict"},
	    {"acoustic model", "en", ESpeechRecognitionLanguage::VE_English, "commands", nullptr, "en/en "},
	    {"grammar", nullptr, ESpeechRecognitionLanguage::VE_English, "nothing_here", nullptr, "nothing_here.gram"},
	    {"language model", nullptr, ESpeechRecognitionLanguage::VE_English, nullptr, "nothing_here", "nothing_here.lm"},
	    {"a language without a model", nullptr, ESpeechRecognitionLanguage::VE_Chinese, "commands", nullptr,
	     "model/zn/zn"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Moved = Model + "moved-aside";
		if (Case.Removed)
		{
			ASSERT_EQ(std::rename((Model + Case.Removed).c_str(), Moved.c_str()), 0);
		}
		// Set up before Init, since the worker logs from its own thread at a moment the test does
		// not control.
		FLogCapture Log;
		ASSERT_TRUE(Speech->Init(Case.Language, true));
		// The switch succeeds although a file is missing: the files are opened later, on the
		// worker thread, and the failure shows as its exit code.
		ASSERT_TRUE(Case.Grammar ? Speech->EnableGrammarMode(Case.Grammar)
		                         : Speech->EnableLanguageModel(Case.LanguageModel));
		// The exit code has no meaning until the state is Ended.
		ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::Ended));
		EXPECT_EQ(Worker()->GetExitCode(), FSpeechRecognitionWorker::CodeFailedToStart);
		bool bNamed = false;
		// Both parts must be in the same line; a path named in some other message does not count.
		for (const FLogLine& Line : Log.GetLines())
			bNamed |= Line.Message.Str().rfind("Speech Recognition Thread failed to start", 0) == 0 &&
			          Line.Message.Str().find(Case.Named) != std::string::npos;
		EXPECT_TRUE(bNamed) << "the line names " << Case.Named;
		// True even though the thread has already ended, because the subsystem still holds the
		// worker.
		EXPECT_TRUE(Speech->Shutdown());
		if (Case.Removed)
		{
			ASSERT_EQ(std::rename(Moved.c_str(), (Model + Case.Removed).c_str()), 0);
		}
	}
}

TEST_F(FSpeechTest, NoServerOrAnUnknownSourceEndsTheThreadWithCodeTwo)
{
	StartAudio();
	for (bool bUnknownSource : {false, true})
	{
		SCOPED_TRACE(bUnknownSource ? "unknown source" : "no server");
		if (bUnknownSource)
		{
			// Start sets the server and source variables, which undoes the first round's missing
			// server; the unknown source must therefore be chosen after it.
			ASSERT_TRUE(Server.Start()) << Server.GetError();
			SpeechTest::FAudioServer::UseSource("no_such_source");
		}
		else
			SpeechTest::FAudioServer::UseMissingServer(Server.GetFolder());
		FLogCapture Log;
		ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
		ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
		ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::Ended));
		// The model files are in place, so the run gets past building the decoder and fails at the
		// device, with code 2 instead of 1.
		EXPECT_EQ(Worker()->GetExitCode(), FSpeechRecognitionWorker::CodeNoAudioDevice);
		EXPECT_TRUE(Log.Contains("Failed to open audio device"));
		EXPECT_TRUE(Speech->Shutdown());
	}
}

TEST_F(FSpeechTest, AStalledSourceDoesNotHoldUpShutdownAndTheWorkerIsReapedOnceItEnds)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	// Shutting down earlier could find the thread outside its read, where it would stop in time
	// and never be abandoned.
	ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::Recognising));
	// Nobody writes: the worker's read blocks.
	FLogCapture Log;
	EXPECT_TRUE(Speech->Shutdown());
	// The subsystem lets go of the worker at once; the module keeps it, because its thread is
	// still using it.
	EXPECT_EQ(Worker(), nullptr);
	EXPECT_TRUE(Log.Contains("did not stop"));
	// The return value counts the workers still blocked.
	EXPECT_EQ(Module->ReapAbandoned(), 1);

	// The data releases the blocked read, so the thread can see the stop request and end. Real
	// speech is used so that a worker still attached to its owner would have something to report.
	ASSERT_TRUE(Feeder.Start(Server.GetPipePath(), SpeechTest::LoadFixture("hello_computer")));
	ASSERT_TRUE(PumpUntil([&] { return Module->ReapAbandoned() == 0; })) << "the released worker ends and is reaped";
	// Runs frames so that an event wrongly left in the game thread's queue would reach the
	// listener.
	Engine.Frames(10);
	EXPECT_TRUE(Listener->Trace.empty()) << "nothing follows a shutdown: " << Listener->Joined();
}

TEST_F(FSpeechTest, AHungServerDuringTheRebuildDoesNotBlockTheGameThread)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	// Suspended after Init and before the switch, so the worker meets the hung server when it
	// opens the device.
	Server.Suspend();
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::OpeningDevice));
	// These calls take the worker's lock. If the thread held it while opening the device, they
	// would hang here until the server resumed.
	EXPECT_TRUE(Speech->SetConfigParam("-beam", ESpeechRecognitionParamType::VE_FLOAT, "1e-45"));
	EXPECT_TRUE(Speech->EnableGrammarMode("commands"));
	EXPECT_GE(Speech->GetCurrentVolume(), 0);
	// Shows that the calls returned during the hang and not after it.
	EXPECT_EQ(Worker()->GetState(), ESpeechWorkerState::OpeningDevice) << "still opening while the calls returned";
	Server.Resume();
	// Silence keeps the reads coming; the second switch makes it rebuild once more, then it records.
	ASSERT_TRUE(Feeder.Start(Server.GetPipePath(), {}));
	ASSERT_TRUE(PumpUntil(
	    [&] { return !Worker()->IsReinitPending() && Worker()->GetState() == ESpeechWorkerState::Recognising; }))
	    << int(Worker()->GetState()) << " code " << Worker()->GetExitCode();
	Feeder.Append(SpeechTest::LoadFixture("open_the_door"));
	ASSERT_TRUE(PumpUntilCount("W[open the door]", 1)) << Listener->Joined();
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, AServerThatDiesMidStreamIsReopenedWithoutDecodingStaleSamples)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	FeedWhenRecognising(SpeechTest::LoadFixture("hello_computer"));
	// Waits for a finished utterance and a drained feeder, so that entries added after the kill
	// could only come from stale samples.
	ASSERT_TRUE(PumpUntil([&] { return Listener->Count("X") == 2 && Feeder.IsDrained(); })) << Listener->Joined();
	ASSERT_EQ(Listener->Joined(), "S U X S W[hello computer] X");

	FLogCapture Log;
	Server.Kill();
	const auto Killed = std::chrono::steady_clock::now();
	ASSERT_TRUE(PumpUntil([&] { return Log.Contains("Failed to read audio"); }));
	// Long enough for a spinning loop to show: the line comes at most once a second.
	ASSERT_TRUE(PumpUntil([&] { return std::chrono::steady_clock::now() - Killed > std::chrono::milliseconds(1500); }));
	const size_t TraceAtRestart = Listener->Trace.size();
	// "S U X S W X" makes six entries, the same as before the server died.
	EXPECT_EQ(TraceAtRestart, 6u) << "no stale samples decoded: " << Listener->Joined();
	// The stream ended in its noise floor (a volume near 10); a block the failed read left unfilled would read as
	// loud.
	EXPECT_LT(Speech->GetCurrentVolume(), 1000) << "failed reads are not measured";
	ASSERT_TRUE(Server.Start()) << Server.GetError();
	// The restarted server's pipe gets a feeder of its own.
	SpeechTest::FAudioFeeder Second;
	ASSERT_TRUE(PumpUntil([&] { return Worker()->GetState() == ESpeechWorkerState::Recognising; }));
	ASSERT_TRUE(Second.Start(Server.GetPipePath(), SpeechTest::LoadFixture("open_the_door")));
	ASSERT_TRUE(PumpUntilCount("W[open the door]", 1)) << Listener->Joined();
	const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Killed).count();
	// One line at once and at most one more per second: 3.4 seconds after the kill, up to 4 are
	// allowed.
	EXPECT_LE(Log.Count("Failed to read audio"), 1 + int32(Seconds));
	EXPECT_TRUE(Log.Contains("Audio device reopened"));

	// A separate capture, so that only messages from the shutdown itself are searched.
	FLogCapture ShutdownLog;
	EXPECT_TRUE(Speech->Shutdown());
	EXPECT_FALSE(ShutdownLog.Contains("did not stop"));
	// Stopped after Shutdown, because its silence is what keeps the worker's reads returning so
	// that it can stop in time.
	Second.Stop();
}

TEST_F(FSpeechTest, AWorldTornDownMidUtteranceRaisesNothingAfterwards)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	const std::vector<int16_t> Hello = SpeechTest::LoadFixture("hello_computer");
	const size_t Split = 23 * 1024;
	// As in the mode switch test, the source stalls with an utterance open, here so that the world
	// goes in the middle of it.
	Feeder.SetSilenceWhenDrained(false);
	FeedWhenRecognising(std::vector<int16_t>(Hello.begin(), Hello.begin() + Split));
	ASSERT_TRUE(PumpUntilCount("S", 2)) << Listener->Joined();
	// Taken before more audio is added; no frame runs between here and the teardown, so nothing
	// else can reach the listener first.
	const std::string Before = Listener->Joined();

	// The feeder goes on, so the worker finishes the utterance and posts while the world goes.
	Feeder.Append(std::vector<int16_t>(Hello.begin() + Split, Hello.end()));
	Feeder.Append(SpeechTest::LoadFixture("open_the_door"));
	Feeder.SetSilenceWhenDrained(true);
	FLogCapture Log;
	// Shutdown is not called: tearing down the world has to stop the worker by itself.
	Engine.DestroyWorld(World);
	// The world is gone, so the fixture's pointer must not be used again.
	World = nullptr;
	EXPECT_FALSE(Log.Contains("did not stop")) << "the worker was fed, so it stopped in time";
	// Gives results posted during the teardown a chance to run; the subsystem's generation change
	// is what keeps them from being raised.
	Engine.Frames(10);
	EXPECT_EQ(Listener->Joined(), Before);
}
