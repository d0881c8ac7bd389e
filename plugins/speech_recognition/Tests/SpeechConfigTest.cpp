// The game-thread side: decoder parameters, the configuration each mode switch builds on the real library, the
// phrase table, names from outside, the subsystem's life and the library search at module start-up.
#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "HAL/DllLoader.h"
#include "HAL/PlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "SpeechRecognitionGameStateBase.h"
#include "SpeechTestFixture.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
using EType = ESpeechRecognitionParamType;

// One call of SetConfigParam and what must follow from it. Refused rows leave the last two fields
// null, which is allowed because the loop moves on before it reads them.
struct FParamCase
{
	const char* Name;
	EType Type;
	const char* Value;
	bool bAccepted;
	const char* Queued;     // the queued text when accepted
	const char* Configured; // the configuration's value after a mode switch
};

// The queued text and the configured value can differ: "TRUE" is queued as "1", while "2.5" for an
// integer is queued as typed and reads back as "2". The integer limits are those of 32 bits, so
// -2147483648 passes and 2147483648 does not.
const FParamCase ParamCases[] = {
    {"-beam", EType::VE_FLOAT, "0", false, nullptr, nullptr},
    {"-beam", EType::VE_FLOAT, "0.0", false, nullptr, nullptr},
    {"-beam", EType::VE_FLOAT, "abc", false, nullptr, nullptr},
    {"-beam", EType::VE_FLOAT, "1e-40", true, "1e-40", "1e-40"},
    {"-backtrace", EType::VE_BOOLEAN, "TRUE", true, "1", "1"},
    {"-backtrace", EType::VE_BOOLEAN, "false", true, "0", "0"},
    {"-backtrace", EType::VE_BOOLEAN, "yes", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, "12", true, "12", "12"},
    {"-vad_prespeech", EType::VE_INTEGER, "-3", true, "-3", "-3"},
    {"-vad_prespeech", EType::VE_INTEGER, "2.5", true, "2.5", "2"},
    {"-vad_prespeech", EType::VE_INTEGER, "12a", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, "", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, "-", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, ".", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, "2147483648", false, nullptr, nullptr},
    {"-vad_prespeech", EType::VE_INTEGER, "-2147483648", true, "-2147483648", "-2147483648"},
    {"-agc", EType::VE_STRING, "noise", true, "noise", "noise"},
    {"-agc", EType(7), "noise", false, nullptr, nullptr},
    // A type the parameter does not have would make the library write through the wrong union member.
    {"-beam", EType::VE_STRING, "1e-40", false, nullptr, nullptr},
    {"-agc", EType::VE_INTEGER, "3", false, nullptr, nullptr},
    {"-frate", EType::VE_FLOAT, "100", false, nullptr, nullptr},
    {"-no_such_parameter", EType::VE_STRING, "x", false, nullptr, nullptr},
    {"-adcdev", EType::VE_STRING, "default", false, nullptr, nullptr},
    // Files and folders are fixed by the plug-in.
    {"-hmm", EType::VE_STRING, "/tmp/model", false, nullptr, nullptr},
    {"-dict", EType::VE_STRING, "/tmp/x.dict", false, nullptr, nullptr},
    {"-jsgf", EType::VE_STRING, "/tmp/x.gram", false, nullptr, nullptr},
    {"-lm", EType::VE_STRING, "/tmp/x.lm", false, nullptr, nullptr},
    {"-kws", EType::VE_STRING, "/tmp/x.kws", false, nullptr, nullptr},
    {"-mllr", EType::VE_STRING, "/tmp/x", false, nullptr, nullptr},
    {"-logfn", EType::VE_STRING, "/tmp/log", false, nullptr, nullptr},
    {"-rawlogdir", EType::VE_STRING, "/tmp", false, nullptr, nullptr},
    {"-mfclogdir", EType::VE_STRING, "/tmp", false, nullptr, nullptr},
    {"-senlogdir", EType::VE_STRING, "/tmp", false, nullptr, nullptr},
};
} // namespace

TEST_F(FSpeechTest, EachDecoderParameterIsQueuedOrRefusedAndAppliedByTheNextModeSwitch)
{
	// With false, Init queues no default parameters, so an accepted row leaves exactly one entry
	// in the queue.
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, false));
	for (const FParamCase& Case : ParamCases)
	{
		SCOPED_TRACE(std::string(Case.Name) + " = '" + Case.Value + "' as type " + std::to_string(int(Case.Type)));
		// A fresh capture for each row, opened before the call, so a warning from an earlier row
		// cannot satisfy the check.
		FLogCapture Log;
		EXPECT_EQ(Speech->SetConfigParam(Case.Name, Case.Type, Case.Value), Case.bAccepted);
		// Taken before the mode switch below, which empties the queue.
		const TArray<FSpeechConfigParam> Queue = Worker()->GetQueuedParams();
		if (!Case.bAccepted)
		{
			// Holds only because every accepted row ends with a mode switch; without it, the entry
			// of an earlier row would still be queued here.
			EXPECT_TRUE(Queue.IsEmpty());
			EXPECT_TRUE(Log.Contains(std::string("'") + Case.Name + "'")) << "the warning names the parameter";
			continue;
		}
		ASSERT_EQ(Queue.Num(), 1);
		EXPECT_EQ(Queue[0].Name, Case.Name);
		EXPECT_EQ(Queue[0].Value, Case.Queued);
		// A queued parameter reaches the configuration only when a mode switch builds one, so the
		// value cannot be read back before this call.
		ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
		std::string Configured;
		ASSERT_TRUE(Worker()->ReadConfigValue(Case.Name, Configured));
		EXPECT_EQ(Configured, Case.Configured);
		EXPECT_TRUE(Worker()->GetQueuedParams().IsEmpty()) << "the switch empties the queue";
	}
}

TEST_F(FSpeechTest, ModeSwitchesBuildTheModelPathsOfTheLanguageAndOnlyTheirOwnQueuedParameters)
{
	struct FCase
	{
		ESpeechRecognitionLanguage Language;
		const char* Code;
	};
	const FCase Cases[] = {{ESpeechRecognitionLanguage::VE_English, "en"},
	                       {ESpeechRecognitionLanguage::VE_Chinese, "zn"},
	                       {ESpeechRecognitionLanguage::VE_French, "fr"},
	                       {ESpeechRecognitionLanguage::VE_Spanish, "es"},
	                       {ESpeechRecognitionLanguage::VE_Russian, "ru"}};
	const std::string Content = FPaths::ConvertRelativePathToFull(FPaths::ProjectContentDir()).Str();
	// Adds the slash only when the content path lacks one, because the paths below are compared as
	// exact text.
	const std::string Base = Content + (Content.back() == '/' ? "" : "/") + "model/";
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Code);
		// The first pass starts the worker; later passes keep it and change its language. Each
		// pass queues the four default parameters again, which the switches of the pass before had
		// used up.
		ASSERT_TRUE(Speech->Init(Case.Language, true));
		// Must come between Init and the switch: it joins the four defaults in the queue, and the
		// switch takes all five.
		ASSERT_TRUE(Speech->SetConfigParam("-vad_threshold", EType::VE_FLOAT, "3.5"));
		ASSERT_TRUE(Speech->EnableGrammarMode("menus/main"));
		// The code names the language folder and also the model and dictionary inside it: for "en"
		// the paths end in model/en/en and model/en/en.dict.
		const std::string Model = Base + Case.Code + "/";
		std::string Value;
		ASSERT_TRUE(Worker()->ReadConfigValue("-hmm", Value));
		EXPECT_EQ(Value, Model + Case.Code);
		ASSERT_TRUE(Worker()->ReadConfigValue("-dict", Value));
		EXPECT_EQ(Value, Model + Case.Code + ".dict");
		ASSERT_TRUE(Worker()->ReadConfigValue("-jsgf", Value));
		// A slash in the name selects a subfolder of grammars, and the extension is added by the
		// switch.
		EXPECT_EQ(Value, Model + "grammars/menus/main.gram");
		// The first four values come from the defaults queued by Init, the last from the call to
		// SetConfigParam above.
		for (const auto& [Name, Expected] :
		     {std::pair{"-vad_prespeech", "10"}, std::pair{"-vad_postspeech", "10"}, std::pair{"-agc", "noise"},
		      std::pair{"-beam", "1e-40"}, std::pair{"-vad_threshold", "3.5"}})
		{
			ASSERT_TRUE(Worker()->ReadConfigValue(Name, Value));
			EXPECT_EQ(Value, Expected) << Name;
		}

		// The next switch is built without them: the library's defaults come back.
		ASSERT_TRUE(Speech->EnableLanguageModel("commands"));
		// Both parameters read here were set to something else for the grammar switch, so a value
		// carried over would show as 3.5 or noise.
		ASSERT_TRUE(Worker()->ReadConfigValue("-vad_threshold", Value));
		EXPECT_EQ(Value, "2");
		ASSERT_TRUE(Worker()->ReadConfigValue("-agc", Value));
		EXPECT_EQ(Value, "none");
		ASSERT_TRUE(Worker()->ReadConfigValue("-lm", Value));
		EXPECT_EQ(Value, Model + "language_models/commands.lm") << "replaces the default search's model";
		EXPECT_EQ(Worker()->GetMode(), ESpeechRecognitionMode::VE_LANGUAGE_MODEL);
	}
}

TEST_F(FSpeechTest, KeywordPhrasesAreLowerCasedOrderedByBytesAndKeepTheirLastTolerance)
{
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, false));
	using T = EPhraseRecognitionTolerance;
	// Six phrases give five rows: "Open Door" and "open door" become the same key once lowered,
	// and the later VE_9 replaces VE_2.
	TArray<FRecognitionPhrase> List = {{"Open Door", T::VE_2}, {"open door", T::VE_9}, {"zebra", T::VE_1},
	                                   {"Apple", T::VE_5},     {"_under", T::VE_3},    {"ÄRGER", T::VE_4}};
	ASSERT_TRUE(Speech->EnableKeywordMode(List));
	using FRow = std::pair<std::string, std::string>;
	// The underscore (0x5F) sorts before the lower-case letters, which start at 0x61, and the
	// first UTF-8 byte of "Ä" (0xC3) sorts after them.
	const std::vector<FRow> Expected = {
	    {"_under", "1e-50/"}, {"apple", "1e-30/"}, {"open door", "1e-4/"}, {"zebra", "1e-60/"}, {"Ärger", "1e-40/"}};
	EXPECT_EQ(Worker()->GetPhraseTable(), Expected) << "ASCII letters only are lowered; non-ASCII sorts last";
	EXPECT_EQ(Worker()->GetMode(), ESpeechRecognitionMode::VE_KEYWORD);

	// Indexed by the numeric value of the tolerance, which is one less than the number in its
	// name: VE_5 has the value 4 and gives "1e-30/", as for "apple" above. The loop bound must
	// match the eleven entries.
	const char* const Texts[] = {"1e-60/", "1e-55/", "1e-50/", "1e-40/", "1e-30/", "1e-20/",
	                             "1e-10/", "1e-5/",  "1e-4/",  "1e-3/",  "1e-2/"};
	for (int32 Tolerance = 0; Tolerance <= 10; ++Tolerance)
	{
		// Each switch replaces the whole phrase table, so one row is expected however many
		// switches came before.
		ASSERT_TRUE(Speech->EnableKeywordMode({{"word", T(Tolerance)}}));
		EXPECT_EQ(Worker()->GetPhraseTable(), (std::vector<FRow>{{"word", Texts[Tolerance]}})) << Tolerance;
	}
}

TEST_F(FSpeechTest, GrammarAndModelNamesThatLeaveTheirFolderAreRefusedAndChangeNothing)
{
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	// An ended thread takes no rebuild, so the pending flag stays as the switches leave it.
	Worker()->Stop();
	// The wait matters as much as the stop: until the run has ended, the thread could still take
	// the rebuild and clear the flag.
	ASSERT_TRUE(Worker()->WaitForRunToEnd(10000));
	// Keyword mode is the baseline because neither refused call asks for it, so a change of mode
	// by either would show. The switch also uses up the defaults queued by Init.
	ASSERT_TRUE(Speech->EnableKeywordMode({{"hello", EPhraseRecognitionTolerance::VE_5}}));
	// Queued after the switch so that one entry is waiting. A refused call that went as far as
	// building a configuration would empty the queue.
	ASSERT_TRUE(Speech->SetConfigParam("-beam", EType::VE_FLOAT, "1e-30"));
	std::string JsgfBefore, LmBefore;
	ASSERT_TRUE(Worker()->ReadConfigValue("-jsgf", JsgfBefore));
	ASSERT_TRUE(Worker()->ReadConfigValue("-lm", LmBefore));
	ASSERT_TRUE(Worker()->IsReinitPending());
	// "a/.." never climbs above the folder and is refused all the same: a parent step is not
	// allowed anywhere in a name. The empty name, the absolute path, the backslash and the line
	// break are refused too.
	for (const char* Name : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "x\n", "..", "a/.."})
	{
		SCOPED_TRACE(Name);
		FLogCapture Log;
		EXPECT_FALSE(Speech->EnableGrammarMode(Name));
		EXPECT_FALSE(Speech->EnableLanguageModel(Name));
		// One refusal from each of the two calls; the capture is new for each name, so the count
		// is exact.
		EXPECT_EQ(Log.Count("Refused"), 2);
		std::string Jsgf, Lm;
		ASSERT_TRUE(Worker()->ReadConfigValue("-jsgf", Jsgf));
		ASSERT_TRUE(Worker()->ReadConfigValue("-lm", Lm));
		EXPECT_EQ(Jsgf, JsgfBefore);
		EXPECT_EQ(Lm, LmBefore);
		EXPECT_EQ(Worker()->GetMode(), ESpeechRecognitionMode::VE_KEYWORD);
		EXPECT_EQ(Worker()->GetQueuedParams().Num(), 1);
		EXPECT_TRUE(Worker()->IsReinitPending());
	}
	// Shows that the refusals came from the names and not from the ended thread. This test lays
	// out no model tree, so success does not mean that the file exists.
	EXPECT_TRUE(Speech->EnableGrammarMode("menus/main"));
	EXPECT_TRUE(Speech->EnableGrammarMode("..a/b..")) << "dots inside a name are not a parent step";
}

TEST_F(FSpeechTest, InitStartsOneNumberedThreadAndEveryCallBeforeItFails)
{
	// Without a worker, Shutdown also reports false and the volume reads as 0.
	EXPECT_FALSE(Speech->Shutdown());
	EXPECT_FALSE(Speech->EnableKeywordMode({}));
	EXPECT_FALSE(Speech->EnableGrammarMode("commands"));
	EXPECT_FALSE(Speech->EnableLanguageModel("commands"));
	EXPECT_FALSE(Speech->SetConfigParam("-beam", EType::VE_FLOAT, "1e-40"));
	EXPECT_EQ(Speech->GetCurrentVolume(), 0);

	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	FSpeechRecognitionWorker* First = Worker();
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(First->GetThread()->GetThreadName().Str(), "FSpeechRecognitionWorker:0");
	EXPECT_EQ(First->GetQueuedParams().Num(), 4);
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_French, true));
	EXPECT_EQ(Worker(), First) << "a second Init only changes the language";
	EXPECT_EQ(First->GetLanguageCode(), "fr");
	const TArray<FSpeechConfigParam> Queue = First->GetQueuedParams();
	// Four entries from each Init: the second call appends to the queue and does not clear it, so
	// the same four names come twice in the same order.
	ASSERT_EQ(Queue.Num(), 8) << "the defaults are queued again";
	const char* const Names[] = {"-vad_prespeech", "-vad_postspeech", "-agc", "-beam"};
	for (int32 I = 0; I < 8; ++I)
		EXPECT_EQ(Queue[I].Name, Names[I % 4]);
	EXPECT_EQ(First->GetState(), ESpeechWorkerState::Waiting) << "no mode yet";

	ASSERT_TRUE(Speech->Shutdown());
	EXPECT_EQ(Worker(), nullptr);
	EXPECT_FALSE(Speech->SetConfigParam("-beam", EType::VE_FLOAT, "1e-40"));
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, false));
	// The number goes on counting after a shutdown, and the new worker inherits nothing from the
	// eight entries queued on the old one.
	EXPECT_EQ(Worker()->GetThread()->GetThreadName().Str(), "FSpeechRecognitionWorker:1");
	EXPECT_TRUE(Worker()->GetQueuedParams().IsEmpty());
}

TEST_F(FSpeechTest, InitWithoutThreadingFailsAndKeepsNoWorker)
{
	const bool bPrevious = FPlatformProcess::SetSupportsMultithreading(false);
	FLogCapture Log;
	EXPECT_FALSE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	// Restored straight after Init, before the remaining checks, because the setting is not part
	// of the fixture and would otherwise outlast this test.
	FPlatformProcess::SetSupportsMultithreading(bPrevious);
	EXPECT_EQ(Worker(), nullptr);
	EXPECT_TRUE(Log.Contains("thread could not be created"));
	EXPECT_FALSE(Speech->EnableGrammarMode("commands"));
}

TEST_F(FSpeechTest, AStopBeforeAnyModeEndsTheThreadWithCodeZero)
{
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	FSpeechRecognitionWorker* W = Worker();
	// Makes sure that the stop reaches a thread already waiting for its first mode, not one still
	// starting.
	ASSERT_TRUE(WaitForState(W, ESpeechWorkerState::Waiting));
	W->Stop();
	ASSERT_TRUE(W->WaitForRunToEnd(10000));
	// The worker object outlives its run, so state and exit code can be read until Shutdown, which
	// still succeeds for a thread that has ended.
	EXPECT_EQ(W->GetState(), ESpeechWorkerState::Ended);
	EXPECT_EQ(W->GetExitCode(), FSpeechRecognitionWorker::CodeStopped);
	EXPECT_TRUE(Speech->Shutdown());
}

TEST_F(FSpeechTest, SwitchesBeforeAndDuringRebuildsReleaseEveryConfiguration)
{
	// Leaks show under LeakSanitizer; a shared configuration would show under ThreadSanitizer.
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableKeywordMode({{"hello", EPhraseRecognitionTolerance::VE_5}}));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	// Even rounds switch to the language model and odd ones to the grammar. The worker may end on
	// a failed rebuild during the loop; the switches must succeed even then.
	for (int32 I = 0; I < 20; ++I)
	{
		ASSERT_TRUE(Speech->SetConfigParam("-beam", EType::VE_FLOAT, "1e-30"));
		ASSERT_TRUE(I % 2 ? Speech->EnableGrammarMode("commands") : Speech->EnableLanguageModel("commands"));
		std::string Value;
		// Reads the configuration from the game thread while the worker may be rebuilding, which
		// is where unsynchronised sharing would show.
		ASSERT_TRUE(Worker()->ReadConfigValue("-hmm", Value));
	}
	// Without a model tree the rebuild fails: code 1, the paths named.
	ASSERT_TRUE(WaitForState(Worker(), ESpeechWorkerState::Ended));
	EXPECT_EQ(Worker()->GetExitCode(), FSpeechRecognitionWorker::CodeFailedToStart);
	EXPECT_TRUE(Speech->Shutdown());
}

// ---- The game state ----

namespace
{
// One way of spawning the game state, and whether recognition should start from it.
struct FGameStateCase
{
	const char* Name;
	ENetRole Role;
	bool bWithPhrases;
	bool bExpectInit;
};
} // namespace

TEST_F(FSpeechTest, TheGameStateStartsRecognitionOnTheAuthorityOnly)
{
	// ROLE_None counts as having authority, so only the simulated proxy stays silent. An empty
	// list still starts the worker but selects no mode.
	const FGameStateCase Cases[] = {{"authority", ROLE_Authority, true, true},
	                                {"standalone", ROLE_None, true, true},
	                                {"simulated proxy", ROLE_SimulatedProxy, true, false},
	                                {"empty list", ROLE_Authority, false, true}};
	// Gives each row its own class path, since every row builds a new class.
	int32 ClassIndex = 0;
	for (const FGameStateCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		int32 Raised = 0;
		TScriptClassBuilder<UClass> B(FString::Printf("/Game/Speech/BP_State%d.BP_State%d_C", ClassIndex, ClassIndex),
		                              ASpeechRecognitionGameStateBase::StaticClass());
		++ClassIndex;
		B.AddFunction<void()>("K2_OnSpeechRecognitionSubsystemInitialized", {}, [&Raised](UObject*) { ++Raised; });
		if (Case.bWithPhrases)
			B.SetDefault("OptionalWorldList", TArray<FRecognitionPhrase>{{"hello", EPhraseRecognitionTolerance::VE_5}});
		UClass* Class = B.Build();

		FActorSpawnParameters Params;
		// Holds back the end of spawning so that the role can be set first. Play begins within
		// FinishSpawning, and a role set after that would come too late to decide whether
		// recognition starts.
		Params.bDeferConstruction = true;
		AActor* State = World->SpawnActor(Class, nullptr, Params);
		ASSERT_NE(State, nullptr);
		State->SetRole(Case.Role);
		State->FinishSpawning(FTransform());

		EXPECT_TRUE(State->HasActorBegunPlay());
		EXPECT_EQ(Raised, Case.bExpectInit ? 1 : 0);
		EXPECT_EQ(Worker() != nullptr, Case.bExpectInit);
		if (Worker())
		{
			// With phrases, the keyword switch has already used up the four defaults; without
			// them, no switch happens and all four stay queued.
			EXPECT_EQ(Worker()->GetQueuedParams().Num(), Case.bWithPhrases ? 0 : 4);
			if (Case.bWithPhrases)
				EXPECT_EQ(Worker()->GetMode(), ESpeechRecognitionMode::VE_KEYWORD);
			else
				EXPECT_EQ(Worker()->GetState(), ESpeechWorkerState::Waiting);
		}
		// The subsystem is shared by all rows, so a worker left running would make the proxy row
		// find one. The result is ignored because that row has nothing to shut down.
		Speech->Shutdown();
		State->Destroy();
	}
}

// ---- Start-up ----

TEST_F(FSpeechTest, LibrariesAreLoadedFromThePluginFoldersByCaseInsensitiveName)
{
	// Records the load calls, so the files written below need only a name and not the content of a
	// real library.
	FRecordingDllLoader Loader;
	FPlatformProcess::SetDllLoader(&Loader);
	const FString Project = Engine.GetProjectFolder().GetDir();
	// Lies inside the test's project folder but outside its Plugins folder, so a search of the
	// project's plug-ins does not find the engine's copies.
	const FString EngineDir = Project + "EngineRoot/";
	FPaths::SetEngineDir(EngineDir);
	const FTestProjectFolder& Folder = Engine.GetProjectFolder();
	// SphinxBase exists three times: the copy in B must win over the one in C by walk order and
	// over the engine's because the project comes first. Its different spelling tests the
	// comparison without case.
	ASSERT_TRUE(Folder.WriteFile("Plugins/B/Binaries/sphinxbase.DLL", "x"));
	ASSERT_TRUE(Folder.WriteFile("Plugins/C/SphinxBase.dll", "x"));
	ASSERT_TRUE(Folder.WriteFile("EngineRoot/Plugins/Speech/SphinxBase.dll", "x"));
	ASSERT_TRUE(Folder.WriteFile("EngineRoot/Plugins/Speech/PocketSphinx.dll", "x"));

	EXPECT_NE(FSpeechRecognitionModule::LoadLibraryFromPlugins("SphinxBase.dll"), nullptr);
	EXPECT_NE(FSpeechRecognitionModule::LoadLibraryFromPlugins("PocketSphinx.dll"), nullptr)
	    << "the engine's plug-ins when the project has none";
	EXPECT_EQ(FSpeechRecognitionModule::LoadLibraryFromPlugins("Missing.dll"), nullptr);
	const TArray<FRecordingDllLoader::FLoadCall> Loads = Loader.GetLoads();
	ASSERT_EQ(Loads.Num(), 2) << "nothing is loaded for a library found nowhere";
	EXPECT_EQ(Loads[0].Filename.Str(), "sphinxbase.DLL") << "first in walk order";
	ASSERT_FALSE(Loads[0].SearchDirectories.IsEmpty());
	EXPECT_EQ(Loads[0].SearchDirectories[0].Str(), (Project + "Plugins/B/Binaries").Str());
	EXPECT_EQ(Loads[1].Filename.Str(), "PocketSphinx.dll");
	EXPECT_EQ(Loads[1].SearchDirectories[0].Str(), (EngineDir + "Plugins/Speech").Str());

	for (const FString& Dir : FPlatformProcess::GetDllDirectories())
		FPlatformProcess::PopDllDirectory(*Dir);
	// The loader is a local object, while the fixture unloads the module after this body returns,
	// so the pointer to it must be cleared here.
	FPlatformProcess::SetDllLoader(nullptr);
	FPaths::SetEngineDir("");
}
