/*
 * Listens to a microphone on its own thread, feeds the sound to a PocketSphinx decoder and tells
 * Owner when speech begins, what was heard and when it ends. The game thread picks a language,
 * queues parameters and then enables a mode, which builds two configurations and sets
 * bReinitPending. Run sees that flag, and Rebuild takes one configuration and makes the decoder
 * and the device from it; after that ProcessBlock reads and decodes block by block. Lock guards
 * what both threads touch, such as the configurations, the phrase table and Owner, while the
 * decoder and the device belong to the worker until it is joined.
 */
#include "SpeechRecognitionWorker.h"

#include "Core/Paths.h"
#include "HAL/PlatformProcess.h"
#include "HAL/RunnableThread.h"
#include "Misc/ScopeLock.h"
#include "SpeechRecognition.h"
#include "SpeechRecognitionSubsystem.h"
#include "SpeechText.h"
#include "SphinxIncludes.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace UE::Speech;

namespace
{
// Samples asked for in one read, which is 64 ms of sound at 16000 samples a second. SampleBuffer
// must hold at least this many.
constexpr int32 BlockSamples = 1024;
// Links the two steps of InstallKeywordSearch: the phrases are registered under this name, then
// the search is activated by it.
constexpr const char* KeyphraseSearch = "keyphrase_search";

// Parameters naming files or folders: the model paths are fixed by the language, and the log outputs would let a
// caller write wherever it likes.
const char* const FileParameters[] = {"-hmm",   "-dict",      "-fdict",     "-jsgf",     "-lm",         "-lmctl",
                                      "-fsg",   "-kws",       "-allphone",  "-lda",      "-featparams", "-mdef",
                                      "-tmat",  "-mean",      "-var",       "-mixw",     "-sendump",    "-mllr",
                                      "-logfn", "-rawlogdir", "-mfclogdir", "-senlogdir"};

// Walks the decoder's own argument table, which ends with an entry whose name is null. Null is
// returned for a name the decoder does not know.
const arg_t* FindDecoderArg(const std::string& Name)
{
	for (const arg_t* Arg = ps_args(); Arg && Arg->name; ++Arg)
		if (Name == Arg->name)
			return Arg;
	return nullptr;
}

// Returns 0 for a value outside the enum, which SetConfigParam takes as a refusal.
int ArgTypeFor(ESpeechRecognitionParamType Type)
{
	switch (Type)
	{
	case ESpeechRecognitionParamType::VE_FLOAT:
		return ARG_FLOATING;
	case ESpeechRecognitionParamType::VE_BOOLEAN:
		return ARG_BOOLEAN;
	case ESpeechRecognitionParamType::VE_STRING:
		return ARG_STRING;
	case ESpeechRecognitionParamType::VE_INTEGER:
		return ARG_INTEGER;
	}
	return 0;
}

// The integer part of a numeric text ("2.5" -> 2), refused past the 32-bit range.
bool ParseIntegerPart(const std::string& Text, long& Out)
{
	// Without a dot find gives npos, and substr then takes the whole text.
	std::string Digits = Text.substr(0, Text.find('.'));
	bool bNegative = false;
	if (!Digits.empty() && (Digits[0] == '-' || Digits[0] == '+'))
	{
		bNegative = Digits[0] == '-';
		Digits.erase(0, 1);
	}
	// Leading zeros go first so that the length test counts significant digits: "-0012.9" leaves
	// "12" and becomes -12. A text of zeros alone ends up empty and counts as 0.
	Digits.erase(0, std::min(Digits.find_first_not_of('0'), Digits.size()));
	if (Digits.size() > 10)
		return false;
	// At most ten digits are left here, so the 64-bit conversion cannot overflow before the range
	// test. Out is written only on success.
	const long long Magnitude = Digits.empty() ? 0 : std::strtoll(Digits.c_str(), nullptr, 10);
	const long long Value = bNegative ? -Magnitude : Magnitude;
	if (Value < INT32_MIN || Value > INT32_MAX)
		return false;
	Out = long(Value);
	return true;
}

// A block the device never delivers: a failed read leaves it in place.
int16 PatternSample(int32 Index)
{
	// Alternates two values of opposite sign near two thirds of full scale, so neighbouring
	// samples jump by 43691.
	return (Index & 1) ? int16(-21846) : int16(21845);
}

double NowSeconds()
{
	// The steady clock does not move when the system time is set, so the one-second intervals
	// measured with it hold.
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

FSpeechRecognitionWorker::FSpeechRecognitionWorker() = default;

FSpeechRecognitionWorker::~FSpeechRecognitionWorker()
{
	// The join must come first: the running thread uses the decoder and the device without Lock.
	// If Run has already released them, ReleaseDecoding finds nulls and does nothing.
	ReleaseThread();
	ReleaseDecoding();
	FScopeLock Guard(&Lock);
	ReleaseConfig();
}

bool FSpeechRecognitionWorker::StartThread(const FString& ThreadName)
{
	// Set before the thread exists, because the new thread writes State as soon as it runs and a
	// later write here could overwrite its progress.
	State = ESpeechWorkerState::Waiting;
	Thread.reset(FRunnableThread::Create(this, *ThreadName, 0, TPri_Highest));
	if (!Thread)
		State = ESpeechWorkerState::NotStarted;
	return Thread != nullptr;
}

void FSpeechRecognitionWorker::ReleaseThread()
{
	// The thread object's destructor stops the runnable and joins.
	Thread.reset();
}

bool FSpeechRecognitionWorker::WaitForRunToEnd(uint32 Milliseconds)
{
	// With no thread there is nothing to wait for, so the answer is true at once. Otherwise Finish
	// triggers the event.
	return !Thread || RunEnded.Wait(Milliseconds);
}

void FSpeechRecognitionWorker::ClearOwner()
{
	// The Post methods hold this same lock while they call Owner. Once this returns, no such call
	// is in progress and no new one can start, so the owner may be destroyed.
	FScopeLock Guard(&Lock);
	Owner = nullptr;
}

std::vector<std::string> FSpeechRecognitionWorker::SplitPhrase(const std::string& Phrase)
{
	// The qualification is needed: the bare name would find this member and call it again without
	// end.
	return UE::Speech::SplitPhrase(Phrase);
}

std::string FSpeechRecognitionWorker::CleanWord(const std::string& Word)
{
	return UE::Speech::CleanWord(Word);
}

// ---- Configuration (game thread) ----

void FSpeechRecognitionWorker::SetLanguage(ESpeechRecognitionLanguage InLanguage)
{
	std::string Folder = FPaths::ConvertRelativePathToFull(FPaths::ProjectContentDir()).Str();
	if (Folder.empty() || Folder.back() != '/')
		Folder.push_back('/');
	// English is also the fallback for a language without a case below.
	const char* Code = "en";
	switch (InLanguage)
	{
	case ESpeechRecognitionLanguage::VE_Chinese:
		Code = "zn";
		break;
	case ESpeechRecognitionLanguage::VE_French:
		Code = "fr";
		break;
	case ESpeechRecognitionLanguage::VE_Spanish:
		Code = "es";
		break;
	case ESpeechRecognitionLanguage::VE_Russian:
		Code = "ru";
		break;
	default:
		break;
	}
	// Only the three settings change here. The model paths are derived from them in InitConfig, so
	// a new language takes effect with the next mode switch.
	FScopeLock Guard(&Lock);
	ContentFolder = std::move(Folder);
	Language = InLanguage;
	LanguageCode = Code;
}

// Checks a parameter fully before queuing it, so InitConfig can apply the queue without further
// tests. The order is name, file parameters, type, value; a refusal leaves the queue as it was.
bool FSpeechRecognitionWorker::SetConfigParam(const FString& Param, ESpeechRecognitionParamType Type,
                                              const FString& Value)
{
	const std::string& Name = Param.Str();
	std::string Stored = Value.Str();
	const arg_t* Arg = FindDecoderArg(Name);
	if (!Arg)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Refused decoder parameter '%s': the decoder has no such parameter",
		       Name.c_str());
		return false;
	}
	for (const char* FileParam : FileParameters)
		if (Name == FileParam)
		{
			UE_LOG(LogSpeechRecognition, Warning,
			       "Refused decoder parameter '%s': it names a file or folder, which the plug-in fixes", Name.c_str());
			return false;
		}
	const int Expected = ArgTypeFor(Type);
	// ARG_REQUIRED is a flag bit on top of the type and is masked off, so a required string still
	// compares equal to ARG_STRING.
	if (!Expected || (Arg->type & ~ARG_REQUIRED) != Expected)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Refused decoder parameter '%s': the given type is not the parameter's",
		       Name.c_str());
		return false;
	}
	bool bAccepted = true;
	switch (Type)
	{
	case ESpeechRecognitionParamType::VE_FLOAT:
	{
		const double Number = std::atof(Stored.c_str());
		// atof gives 0 for text that is not a number, so 0 serves as the sign of a refusal; a
		// written "0.0" is refused along with it.
		bAccepted = Number != 0.0 && !std::isnan(Number);
		break;
	}
	case ESpeechRecognitionParamType::VE_BOOLEAN:
		// Stored in one form, since InitConfig compares with "1": "TRUE" and "true" both become
		// "1".
		if (Value.Equals("true", ESearchCase::IgnoreCase))
			Stored = "1";
		else if (Value.Equals("false", ESearchCase::IgnoreCase))
			Stored = "0";
		else
			bAccepted = false;
		break;
	case ESpeechRecognitionParamType::VE_STRING:
		break;
	case ESpeechRecognitionParamType::VE_INTEGER:
	{
		long Parsed = 0;
		// Parsed is used for the check alone. The queue keeps the original text, and InitConfig
		// converts it again in the same way.
		bAccepted = Value.IsNumeric() && ParseIntegerPart(Stored, Parsed);
		break;
	}
	}
	if (!bAccepted)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Refused decoder parameter '%s': the value is not accepted",
		       Name.c_str());
		return false;
	}
	FScopeLock Guard(&Lock);
	ParamQueue.Add({Name, Type, std::move(Stored)});
	return true;
}

// The caller holds Lock. Both pointers are cleared, so a second call does nothing.
void FSpeechRecognitionWorker::ReleaseConfig()
{
	if (Config)
		cmd_ln_free_r(Config);
	if (BuildConfig)
		cmd_ln_free_r(BuildConfig);
	Config = nullptr;
	BuildConfig = nullptr;
}

void FSpeechRecognitionWorker::SetBothConfigs(const char* Name, const std::string& Value)
{
	for (cmd_ln_t* Each : {Config, BuildConfig})
		if (Each)
			cmd_ln_set_str_r(Each, Name, Value.c_str());
}

// Makes two equal configurations from the language and the queued parameters. Config stays behind
// for ReadConfigValue, while BuildConfig is handed to the worker, so the two threads never share
// one object. The caller holds Lock.
void FSpeechRecognitionWorker::InitConfig()
{
	// With ContentFolder "/game/Content/" and the code "en", the model is
	// "/game/Content/model/en/en" and the dictionary is "/game/Content/model/en/en.dict".
	const std::string ModelFolder = ContentFolder + "model/" + LanguageCode + "/";
	AcousticModelPath = ModelFolder + LanguageCode;
	DictionaryPath = ModelFolder + LanguageCode + ".dict";
	// Whenever one exists: two switches before the worker's next rebuild must not leak the first.
	ReleaseConfig();
	for (cmd_ln_t** Each : {&Config, &BuildConfig})
	{
		// The name and value pairs are a variable argument list, which the final null ends.
		cmd_ln_t* Made = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", AcousticModelPath.c_str(), "-dict",
		                             DictionaryPath.c_str(), nullptr);
		if (!Made)
			continue;
		for (const FSpeechConfigParam& Param : ParamQueue)
		{
			const char* Name = Param.Name.c_str();
			switch (Param.Type)
			{
			case ESpeechRecognitionParamType::VE_FLOAT:
				cmd_ln_set_float_r(Made, Name, std::atof(Param.Value.c_str()));
				break;
			case ESpeechRecognitionParamType::VE_BOOLEAN:
				cmd_ln_set_int_r(Made, Name, Param.Value == "1" ? 1 : 0);
				break;
			case ESpeechRecognitionParamType::VE_STRING:
				cmd_ln_set_str_r(Made, Name, Param.Value.c_str());
				break;
			case ESpeechRecognitionParamType::VE_INTEGER:
			{
				long Parsed = 0;
				// The text passed this same check when it was queued, so the result needs no test
				// here.
				ParseIntegerPart(Param.Value, Parsed);
				cmd_ln_set_int_r(Made, Name, Parsed);
				break;
			}
			}
		}
		*Each = Made;
	}
	if (!Config)
		UE_LOG(LogSpeechRecognition, Warning, "Speech recognition configuration could not be made");
	// Queued parameters serve one mode switch. The next one starts from the decoder's defaults
	// unless they are queued again.
	ParamQueue.Empty();
}

// Replaces the whole table; the caller holds Lock. Only A to Z are lowered, so bytes of accented
// or Cyrillic letters stay as given. "Stop" and "stop" share one entry, and the later tolerance
// wins.
void FSpeechRecognitionWorker::SetKeywordPhrases(const TArray<FRecognitionPhrase>& WordList)
{
	PhraseTable.clear();
	for (const FRecognitionPhrase& Entry : WordList)
	{
		std::string Phrase = Entry.phrase.Str();
		for (char& C : Phrase)
			if (C >= 'A' && C <= 'Z')
				C = char(C - 'A' + 'a');
		PhraseTable[Phrase] = ThresholdText(Entry.tolerance);
	}
}

// The configuration, the phrases, the flag and the mode change under one lock, so Rebuild cannot
// pick up half a switch. True means the request was queued; whether the decoder starts shows later
// in State and ExitCode.
bool FSpeechRecognitionWorker::EnableKeywordMode(const TArray<FRecognitionPhrase>& WordList)
{
	FScopeLock Guard(&Lock);
	InitConfig();
	SetKeywordPhrases(WordList);
	bReinitPending = true;
	Mode = ESpeechRecognitionMode::VE_KEYWORD;
	return true;
}

bool FSpeechRecognitionWorker::EnableGrammarMode(const FString& GrammarName)
{
	// The name becomes part of a path, so it is checked before anything changes; a refusal leaves
	// the current mode running.
	if (!IsSafeModelName(GrammarName.Str()))
	{
		UE_LOG(LogSpeechRecognition, Warning,
		       "Refused grammar name: it must be a relative name inside the grammars folder");
		return false;
	}
	FScopeLock Guard(&Lock);
	const std::string Path = ContentFolder + "model/" + LanguageCode + "/grammars/" + GrammarName.Str() + ".gram";
	InitConfig();
	// Must follow InitConfig, which throws away the old configurations together with any path set
	// in them.
	SetBothConfigs("-jsgf", Path);
	bReinitPending = true;
	Mode = ESpeechRecognitionMode::VE_GRAMMAR;
	return true;
}

bool FSpeechRecognitionWorker::EnableLanguageModel(const FString& LanguageModel)
{
	if (!IsSafeModelName(LanguageModel.Str()))
	{
		UE_LOG(LogSpeechRecognition, Warning,
		       "Refused language model name: it must be a relative name inside the language_models folder");
		return false;
	}
	FScopeLock Guard(&Lock);
	const std::string Path =
	    ContentFolder + "model/" + LanguageCode + "/language_models/" + LanguageModel.Str() + ".lm";
	InitConfig();
	// The defaults are filled in first and "-lm" is written after them, so the chosen model stands
	// whatever the call put there.
	for (cmd_ln_t* Each : {Config, BuildConfig})
		if (Each)
			ps_default_search_args(Each);
	SetBothConfigs("-lm", Path);
	bReinitPending = true;
	Mode = ESpeechRecognitionMode::VE_LANGUAGE_MODEL;
	return true;
}

// This and the getters below return copies taken under Lock, so the caller can use the result
// while the worker goes on.
TArray<FSpeechConfigParam> FSpeechRecognitionWorker::GetQueuedParams() const
{
	FScopeLock Guard(&Lock);
	return ParamQueue;
}

std::vector<std::pair<std::string, std::string>> FSpeechRecognitionWorker::GetPhraseTable() const
{
	FScopeLock Guard(&Lock);
	return {PhraseTable.begin(), PhraseTable.end()};
}

// The mode last asked for. The running decoder may still be in the earlier one, which DecoderMode
// holds, until Rebuild has run.
ESpeechRecognitionMode FSpeechRecognitionWorker::GetMode() const
{
	FScopeLock Guard(&Lock);
	return Mode;
}

// Turns false when Rebuild takes the request, which is before the new decoder is ready; State
// tells how far it has got.
bool FSpeechRecognitionWorker::IsReinitPending() const
{
	FScopeLock Guard(&Lock);
	return bReinitPending;
}

std::string FSpeechRecognitionWorker::GetAcousticModelPath() const
{
	FScopeLock Guard(&Lock);
	return AcousticModelPath;
}

std::string FSpeechRecognitionWorker::GetDictionaryPath() const
{
	FScopeLock Guard(&Lock);
	return DictionaryPath;
}

std::string FSpeechRecognitionWorker::GetLanguageCode() const
{
	FScopeLock Guard(&Lock);
	return LanguageCode;
}

std::string FSpeechRecognitionWorker::GetInstalledSearch() const
{
	FScopeLock Guard(&Lock);
	return InstalledSearch;
}

// The file itself is removed as soon as the decoder has read it, so the path is a record and the
// text is kept separately.
std::string FSpeechRecognitionWorker::GetLastKeywordFilePath() const
{
	FScopeLock Guard(&Lock);
	return LastKeywordFilePath;
}

std::string FSpeechRecognitionWorker::GetLastKeywordFileText() const
{
	FScopeLock Guard(&Lock);
	return LastKeywordFileText;
}

// Reads the copy that stayed with the game thread. The result is false before the first mode
// switch, for an unknown name and for a type not handled here.
bool FSpeechRecognitionWorker::ReadConfigValue(const char* Name, std::string& Out) const
{
	FScopeLock Guard(&Lock);
	const arg_t* Arg = FindDecoderArg(Name);
	if (!Config || !Arg)
		return false;
	switch (Arg->type & ~ARG_REQUIRED)
	{
	case ARG_INTEGER:
	case ARG_BOOLEAN:
		Out = std::to_string(cmd_ln_int_r(Config, Name));
		return true;
	case ARG_FLOATING:
	{
		char Buffer[64];
		// %g drops trailing zeros, so 16000.0 reads "16000", and it keeps six significant digits.
		std::snprintf(Buffer, sizeof(Buffer), "%g", cmd_ln_float_r(Config, Name));
		Out = Buffer;
		return true;
	}
	case ARG_STRING:
	{
		const char* Text = cmd_ln_str_r(Config, Name);
		// A string parameter that was never set is null in the library; it is reported as empty
		// text, still with true.
		Out = Text ? Text : "";
		return true;
	}
	default:
		return false;
	}
}

// ---- The thread ----

uint32 FSpeechRecognitionWorker::Run()
{
	State = ESpeechWorkerState::Waiting;
	bool bStarted = false;
	while (StopCounter.GetValue() == 0)
	{
		bool bPending;
		{
			// Held only for the read, since Rebuild takes the lock itself.
			FScopeLock Guard(&Lock);
			bPending = bReinitPending;
		}
		if (bPending)
		{
			const uint32 Code = Rebuild();
			// CodeStopped doubles as the success value of Rebuild. Another code ends the run, so a
			// failed build is not tried again.
			if (Code != CodeStopped)
				return Finish(Code);
			bStarted = true;
		}
		else if (!bStarted)
		{
			FPlatformProcess::Sleep(0.01f);
			const int32 Stop = StopCounter.GetValue();
			if (Stop == 1)
				return Finish(CodeStopped);
			if (Stop != 0)
				break;
			continue;
		}
		// ProcessBlock clears AudioDevice when a read fails, which sends the next pass to
		// TryReopenDevice with the decoder still in place.
		if (AudioDevice)
			ProcessBlock();
		else
			TryReopenDevice();
	}
	return Finish(CodeStopped);
}

uint32 FSpeechRecognitionWorker::Finish(uint32 Code)
{
	// The event comes last, so whoever waits in WaitForRunToEnd finds the exit code and the final
	// state already set.
	ReleaseDecoding();
	ExitCode = Code;
	State = ESpeechWorkerState::Ended;
	RunEnded.Trigger();
	return Code;
}

// Replaces the decoder and the device with ones made from the pending request. On an error it
// returns at once and leaves what was already opened to Finish.
uint32 FSpeechRecognitionWorker::Rebuild()
{
	// Only the hand-over happens under the lock; the slow part (the decoder, the dictionary, the device) must not
	// hold up the game thread.
	cmd_ln_t* Built = nullptr;
	ESpeechRecognitionMode BuildMode;
	std::vector<std::pair<std::string, std::string>> Phrases;
	std::string Dictionary;
	bool bHasOwner;
	{
		FScopeLock Guard(&Lock);
		Built = BuildConfig;
		// Ownership moves to this thread. Were the pointer left in place, the next InitConfig
		// would free the configuration while the decoder is being built from it.
		BuildConfig = nullptr;
		BuildMode = Mode;
		Phrases.assign(PhraseTable.begin(), PhraseTable.end());
		Dictionary = DictionaryPath;
		// A switch that arrives during the slow part sets the flag again, and Run rebuilds once
		// more on its next pass.
		bReinitPending = false;
		bHasOwner = Owner != nullptr;
		// With the flag, so nobody sees the flag cleared and the old state together.
		State = ESpeechWorkerState::Rebuilding;
	}
	// The game heard "started speaking"; it must hear the end too.
	AbandonUtterance();
	// Also leaves Decoder null, so the test further down cannot take the old decoder for a new
	// one.
	ReleaseDecoding();

	std::string Paths;
	if (Built)
	{
		// Collected for the failure message while Built is still alive. Parameters without a value
		// are skipped.
		for (const char* Name : {"-hmm", "-dict", "-jsgf", "-lm"})
			if (const char* Value = cmd_ln_str_r(Built, Name))
				Paths += std::string(" ") + Name + " " + Value;
		FramesPerSecond = int32(cmd_ln_int_r(Built, "-frate"));
		// The device is opened at the rate the decoder was configured for.
		SampleRate = int32(float(cmd_ln_float_r(Built, "-samprate")));
		// Not a parameter of this decoder: asking for it directly would log an error at every rebuild.
		bHasDeviceName = false;
		if (cmd_ln_exists_r(Built, "-adcdev"))
			if (const char* Device = cmd_ln_str_r(Built, "-adcdev"))
			{
				DeviceName = Device;
				bHasDeviceName = true;
			}
		// The library's grammar reader leaks its scanner when the file cannot be opened: it is asked only for a
		// file that is there.
		const char* Grammar = cmd_ln_str_r(Built, "-jsgf");
		const bool bGrammarReadable = !Grammar || std::ifstream(Grammar).good();
		if (bHasOwner && bGrammarReadable)
			Decoder = ps_init(Built);
		cmd_ln_free_r(Built); // the decoder holds its own reference
	}
	if (!bHasOwner || !Decoder)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Speech Recognition Thread failed to start:%s", Paths.c_str());
		return CodeFailedToStart;
	}
	UE_LOG(LogSpeechRecognition, Log, "Speech Recognition has started");
	// The worker's own copy, read in EndUtterance without Lock. It stays matched to the running
	// decoder even after the game thread has changed Mode.
	DecoderMode = BuildMode;

	if (BuildMode == ESpeechRecognitionMode::VE_KEYWORD && !InstallKeywordSearch(Phrases, Dictionary))
	{
		UE_LOG(LogSpeechRecognition, Warning,
		       "Speech Recognition Thread failed to start: keyword search not installed");
		return CodeFailedToStart;
	}

	State = ESpeechWorkerState::OpeningDevice;
	// Starts the one-second spacing that TryReopenDevice keeps between attempts.
	LastDeviceAttempt = NowSeconds();
	if (!OpenDevice())
	{
		UE_LOG(LogSpeechRecognition, Warning, "Failed to open audio device");
		return CodeNoAudioDevice;
	}
	if (ad_start_rec(AudioDevice) < 0)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Failed to start recording");
		return CodeRecordingNotStarted;
	}
	if (ps_start_utt(Decoder) < 0)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Failed to start utterance");
		return CodeUtteranceNotStarted;
	}
	bUtteranceOpen = true;
	bRestartFailureLogged = false;
	// A new decoder starts in silence, so the first speech it detects is reported as a fresh
	// start.
	bInUtterance = false;
	bInSpeech = false;
	State = ESpeechWorkerState::Recognising;
	return CodeStopped;
}

// Writes the phrases the dictionary can support as a keyword list, has the decoder load it and
// makes that search active. A phrase that fails CheckPhrase is left out and the others still go
// in.
bool FSpeechRecognitionWorker::InstallKeywordSearch(const std::vector<std::pair<std::string, std::string>>& Phrases,
                                                    const std::string& Dictionary)
{
	std::ifstream Stream(Dictionary);
	const FDictionaryTable Table = ReadDictionary(Stream);
	std::string Contents;
	for (const auto& [Phrase, Threshold] : Phrases)
		if (CheckPhrase(Table, Phrase))
			Contents += FormatKeywordLine(Phrase, Threshold) + "\n";

	// The library reads the phrases from a file during the call; a private one, gone right after.
	std::error_code Error;
	// mkstemp replaces the six X in place, so Path holds the real name afterwards. If there is no
	// temporary folder the error overload gives an empty path, and the file is made in the working
	// directory.
	std::string Path = (std::filesystem::temp_directory_path(Error) / "dormik-kws-XXXXXX").string();
	const int Fd = mkstemp(Path.data());
	if (Fd < 0)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Keyword file could not be made in %s", Path.c_str());
		return false;
	}
	bool bWritten = true;
	for (size_t Done = 0; Done < Contents.size() && bWritten;)
	{
		// write may take fewer bytes than offered: of 5000 bytes it may take 3000, and the next
		// round offers the remaining 2000. Zero or an error ends the loop as a failure.
		const ssize_t Step = ::write(Fd, Contents.data() + Done, Contents.size() - Done);
		bWritten = Step > 0;
		Done += bWritten ? size_t(Step) : 0;
	}
	::close(Fd);
	const int Result = bWritten ? ps_set_kws(Decoder, KeyphraseSearch, Path.c_str()) : -1;
	::unlink(Path.c_str());
	// Loading the list only registers it; the decoder uses it once it is set as the active search,
	// so both calls must succeed.
	const bool bInstalled = Result >= 0 && ps_set_search(Decoder, KeyphraseSearch) >= 0;
	FScopeLock Guard(&Lock);
	LastKeywordFilePath = Path;
	LastKeywordFileText = Contents;
	// Not read back with ps_get_search: the library leaks an iterator on every call.
	InstalledSearch = bInstalled ? KeyphraseSearch : "";
	return bInstalled;
}

bool FSpeechRecognitionWorker::OpenDevice()
{
	// A null name asks for the default device.
	AudioDevice = ad_open_dev(bHasDeviceName ? DeviceName.c_str() : nullptr, SampleRate);
	return AudioDevice != nullptr;
}

// The utterance is ended before its decoder is freed. The pointers and the flag are cleared on the
// way, so Finish, Rebuild and the destructor can call this in any state.
void FSpeechRecognitionWorker::ReleaseDecoding()
{
	if (Decoder && bUtteranceOpen)
		ps_end_utt(Decoder);
	bUtteranceOpen = false;
	if (AudioDevice)
		ad_close(AudioDevice);
	AudioDevice = nullptr;
	if (Decoder)
		ps_free(Decoder);
	Decoder = nullptr;
}

// Reads one block, checks that it is really sound, decodes it and reports changes between speech
// and silence. A failed read closes the device but keeps the decoder.
void FSpeechRecognitionWorker::ProcessBlock()
{
	for (int32 I = 0; I < BlockSamples; ++I)
		SampleBuffer[I] = PatternSample(I);
	const int32 Count = ad_read(AudioDevice, SampleBuffer, BlockSamples);
	LastReadCount = Count;
	// A read cut short by a lost connection still answers the full count: the buffer is filled from the start, so
	// a tail still holding the pattern means the block is not audio (a device never sends that run).
	bool bFailed = Count <= 0;
	if (!bFailed)
	{
		bFailed = true;
		// Looks at the last 16 samples, 1008 to 1023 of a full block, or at the whole of a shorter
		// one. A single sample that differs from the pattern proves the tail was written.
		for (int32 I = std::max(0, Count - 16); I < Count && bFailed; ++I)
			bFailed = SampleBuffer[I] == PatternSample(I);
	}
	if (bFailed)
	{
		// The device is gone (the read returns at once without data): nothing is fed and the volume stays.
		const double Now = NowSeconds();
		// Limits the message to one a second, even when a device keeps reopening and failing.
		if (Now - LastReadFailureLog >= 1.0)
		{
			UE_LOG(LogSpeechRecognition, Warning, "Failed to read audio");
			LastReadFailureLog = Now;
		}
		AbandonUtterance();
		if (bUtteranceOpen)
			ps_end_utt(Decoder);
		bUtteranceOpen = false;
		ad_close(AudioDevice);
		AudioDevice = nullptr;
		// The first attempt to reopen comes a second after the failure, not at once.
		LastDeviceAttempt = Now;
		State = ESpeechWorkerState::OpeningDevice;
		return;
	}

	// The case after a reopened device or a failed restart. The block is dropped if the start
	// fails, and the next block tries again.
	if (!bUtteranceOpen)
	{
		if (ps_start_utt(Decoder) < 0)
		{
			if (!bRestartFailureLogged)
				UE_LOG(LogSpeechRecognition, Warning, "Failed to start");
			bRestartFailureLogged = true;
			return;
		}
		bUtteranceOpen = true;
		bRestartFailureLogged = false;
	}
	// The two FALSE values ask for the search to run now and say that this block is only part of
	// an utterance.
	ps_process_raw(Decoder, SampleBuffer, size_t(Count), FALSE, FALSE);
	bInSpeech = ps_get_in_speech(Decoder) != 0;
	CurrentVolume = ComputeVolume(SampleBuffer, Count, CurrentVolume.load());
	// Events are sent on a change only: bInUtterance remembers what the game was last told, so a
	// long sentence gives one start and one stop.
	if (bInSpeech && !bInUtterance)
	{
		bInUtterance = true;
		UE_LOG(LogSpeechRecognition, Log, "Listening");
		PostStartedSpeaking();
	}
	if (!bInSpeech && bInUtterance)
		EndUtterance();
}

void FSpeechRecognitionWorker::TryReopenDevice()
{
	// At most once a second, seeing the stop counter every 10 ms meanwhile.
	while (StopCounter.GetValue() == 0 && NowSeconds() - LastDeviceAttempt < 1.0)
		FPlatformProcess::Sleep(0.01f);
	if (StopCounter.GetValue() != 0)
		return;
	LastDeviceAttempt = NowSeconds();
	if (!OpenDevice())
		return;
	if (ad_start_rec(AudioDevice) < 0)
	{
		// AudioDevice must be null again, or Run would go on to read from a device that is not
		// recording.
		ad_close(AudioDevice);
		AudioDevice = nullptr;
		return;
	}
	UE_LOG(LogSpeechRecognition, Log, "Audio device reopened");
	State = ESpeechWorkerState::Recognising;
}

// Reports the result, opens the next utterance and then reports the stop, so the game has the
// words before it hears that speaking ended.
void FSpeechRecognitionWorker::EndUtterance()
{
	// The final result needs the utterance ended first; before that the decoder has only its partial one.
	if (bUtteranceOpen)
		ps_end_utt(Decoder);
	bUtteranceOpen = false;
	int32 Score = 0;
	const char* Hypothesis = ps_get_hyp(Decoder, &Score);
	// Sound without recognised words gives a null or empty hypothesis, which is reported as an
	// unknown phrase.
	if (!Hypothesis || !*Hypothesis)
		PostUnknownPhrase();
	else
	{
		std::vector<FSegment> Segments;
		// ps_seg_next frees the iterator when it passes the last segment, so the loop must run to
		// its end; leaving it early would need ps_seg_free.
		for (ps_seg_t* Seg = ps_seg_iter(Decoder); Seg; Seg = ps_seg_next(Seg))
		{
			int Start = 0;
			int End = 0;
			ps_seg_frames(Seg, &Start, &End);
			const char* Word = ps_seg_word(Seg);
			Segments.push_back({Word ? Word : "", Start});
		}
		FRecognisedPhrases Phrases;
		Phrases.phrases = BuildWordList(DecoderMode, Segments, FramesPerSecond);
		PostWordsSpoken(Phrases);
	}
	if (ps_start_utt(Decoder) < 0)
	{
		UE_LOG(LogSpeechRecognition, Warning, "Failed to start");
		// Keeps ProcessBlock from logging the same failure again at each block while it retries.
		bRestartFailureLogged = true;
	}
	else
		bUtteranceOpen = true;
	bInUtterance = false;
	PostStoppedSpeaking();
}

// Closes an utterance towards the game when its decoder or device goes away: an unknown phrase,
// then the stop. The decoder's own utterance is left to the caller.
void FSpeechRecognitionWorker::AbandonUtterance()
{
	if (!bInUtterance)
		return;
	bInUtterance = false;
	PostUnknownPhrase();
	PostStoppedSpeaking();
}

void FSpeechRecognitionWorker::PostStartedSpeaking()
{
	// Here and in the three methods below, Lock is held during the call as well as the test;
	// otherwise ClearOwner could return while Owner is still in use. The owner's method runs on
	// the worker thread.
	FScopeLock Guard(&Lock);
	if (Owner)
		Owner->StartedSpeaking_method();
}

void FSpeechRecognitionWorker::PostStoppedSpeaking()
{
	FScopeLock Guard(&Lock);
	if (Owner)
		Owner->StoppedSpeaking_method();
}

void FSpeechRecognitionWorker::PostUnknownPhrase()
{
	FScopeLock Guard(&Lock);
	if (Owner)
		Owner->UnknownPhrase_method();
}

void FSpeechRecognitionWorker::PostWordsSpoken(const FRecognisedPhrases& Phrases)
{
	FScopeLock Guard(&Lock);
	if (Owner)
		Owner->WordsSpoken_method(Phrases);
}
