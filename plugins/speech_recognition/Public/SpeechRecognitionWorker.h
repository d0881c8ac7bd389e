// FSpeechRecognitionWorker: the recogniser's own thread. The game thread fills its configuration (language, decoder
// parameters, keyword phrases, mode) under its lock; the thread builds the decoder from it, captures audio from the
// default recording device, decodes it and hands every result to its owner, which posts it to the game thread.
#pragma once

#include "Core/String.h"
#include "HAL/CriticalSection.h"
#include "HAL/Event.h"
#include "HAL/Runnable.h"
#include "HAL/ThreadSafeCounter.h"
#include "SpeechRecognitionTypes.h"
#include "Templates/Atomic.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FRunnableThread;
class USpeechRecognitionSubsystem;
struct cmd_ln_s;
struct ps_decoder_s;
struct ad_rec_s;

// A queued decoder parameter: name and value as UTF-8, in their own copies.
struct FSpeechConfigParam
{
	std::string Name;
	ESpeechRecognitionParamType Type = ESpeechRecognitionParamType::VE_STRING;
	std::string Value;
};

// What the thread is doing; tests read it instead of waiting for a guessed time.
enum class ESpeechWorkerState : int32
{
	NotStarted,
	Waiting,
	Rebuilding,
	OpeningDevice,
	Recognising,
	Ended,
};

class FSpeechRecognitionWorker : public FRunnable
{
public:
	// Thread codes: how Run ended.
	static constexpr uint32 CodeStopped = 0;
	static constexpr uint32 CodeFailedToStart = 1;
	static constexpr uint32 CodeNoAudioDevice = 2;
	static constexpr uint32 CodeRecordingNotStarted = 3;
	static constexpr uint32 CodeUtteranceNotStarted = 4;

	FSpeechRecognitionWorker();
	~FSpeechRecognitionWorker() override;
	FSpeechRecognitionWorker(const FSpeechRecognitionWorker&) = delete;
	FSpeechRecognitionWorker& operator=(const FSpeechRecognitionWorker&) = delete;

	// Game thread, before StartThread; the owner is cleared only by ClearOwner.
	void SetOwner(USpeechRecognitionSubsystem* InOwner) { Owner = InOwner; }
	// Starts the thread under the given name; false (and no thread) when none could be made.
	bool StartThread(const FString& ThreadName);
	FRunnableThread* GetThread() const { return Thread.get(); }
	// After Run has returned (or in a destructor): joins and releases the thread object.
	void ReleaseThread();
	// Waits at most Milliseconds for Run to return.
	bool WaitForRunToEnd(uint32 Milliseconds);
	bool HasRunEnded() const { return State.load() == ESpeechWorkerState::Ended; }
	// Under the lock: from here on the thread posts nothing.
	void ClearOwner();

	// Configuration, from the game thread.
	void SetLanguage(ESpeechRecognitionLanguage InLanguage);
	bool SetConfigParam(const FString& Param, ESpeechRecognitionParamType Type, const FString& Value);
	bool EnableKeywordMode(const TArray<FRecognitionPhrase>& WordList);
	bool EnableGrammarMode(const FString& GrammarName);
	bool EnableLanguageModel(const FString& LanguageModel);

	int16 GetCurrentVolume() const { return CurrentVolume.load(); }
	ESpeechWorkerState GetState() const { return State.load(); }
	// Meaningful once the state is Ended.
	uint32 GetExitCode() const { return ExitCode.load(); }

	// FRunnable
	bool Init() override { return true; }
	uint32 Run() override;
	void Stop() override { StopCounter.Increment(); }

	// The words of a keyword phrase (white-space runs split it; a phrase without white space is one word), and a
	// word without "(", ")", digits, "<" and ">".
	static std::vector<std::string> SplitPhrase(const std::string& Phrase);
	static std::string CleanWord(const std::string& Word);

	// Read-only views for tests (each takes the lock).
	TArray<FSpeechConfigParam> GetQueuedParams() const;
	std::vector<std::pair<std::string, std::string>> GetPhraseTable() const;
	ESpeechRecognitionMode GetMode() const;
	bool IsReinitPending() const;
	std::string GetAcousticModelPath() const;
	std::string GetDictionaryPath() const;
	std::string GetLanguageCode() const;
	// The configuration's value of a parameter as text ("" when unset), or false when there is no configuration.
	bool ReadConfigValue(const char* Name, std::string& Out) const;
	// The search the decoder last made current, and the keyword file it was given (deleted by then).
	std::string GetInstalledSearch() const;
	std::string GetLastKeywordFilePath() const;
	std::string GetLastKeywordFileText() const;

private:
	// Game thread, under the lock.
	void InitConfig();
	void SetKeywordPhrases(const TArray<FRecognitionPhrase>& WordList);
	void ReleaseConfig();
	void SetBothConfigs(const char* Name, const std::string& Value);

	// Worker thread.
	uint32 Rebuild();
	bool InstallKeywordSearch(const std::vector<std::pair<std::string, std::string>>& Phrases,
	                          const std::string& DictionaryPath);
	bool OpenDevice();
	void ReleaseDecoding();
	void ProcessBlock();
	void TryReopenDevice();
	void EndUtterance();
	void AbandonUtterance();
	uint32 Finish(uint32 Code);
	// Each posts through the owner under the lock, unless the owner was cleared.
	void PostStartedSpeaking();
	void PostStoppedSpeaking();
	void PostUnknownPhrase();
	void PostWordsSpoken(const FRecognisedPhrases& Phrases);

	// Configuration state, guarded by Lock.
	mutable FCriticalSection Lock;
	ESpeechRecognitionLanguage Language = ESpeechRecognitionLanguage::VE_English;
	std::string ContentFolder;
	std::string LanguageCode = "en";
	std::string AcousticModelPath;
	std::string DictionaryPath;
	cmd_ln_s* Config = nullptr;
	// An identical configuration made for the worker's next decoder, so the two threads never share one: the
	// library's reference counts and the decoder's own writes into its configuration are not thread-safe.
	cmd_ln_s* BuildConfig = nullptr;
	TArray<FSpeechConfigParam> ParamQueue;
	std::map<std::string, std::string> PhraseTable;
	ESpeechRecognitionMode Mode = ESpeechRecognitionMode::VE_KEYWORD;
	bool bReinitPending = false;
	USpeechRecognitionSubsystem* Owner = nullptr;
	std::string InstalledSearch;
	std::string LastKeywordFilePath;
	std::string LastKeywordFileText;

	// Worker thread only.
	ps_decoder_s* Decoder = nullptr;
	ad_rec_s* AudioDevice = nullptr;
	ESpeechRecognitionMode DecoderMode = ESpeechRecognitionMode::VE_KEYWORD;
	int32 FramesPerSecond = 100;
	int32 SampleRate = 16000;
	std::string DeviceName;
	bool bHasDeviceName = false;
	int16 SampleBuffer[1024] = {};
	bool bInUtterance = false;
	bool bInSpeech = false;
	bool bUtteranceOpen = false;
	bool bRestartFailureLogged = false;
	int32 LastReadCount = 0;
	double LastReadFailureLog = -1.0e9;
	double LastDeviceAttempt = -1.0e9;

	std::unique_ptr<FRunnableThread> Thread;
	FThreadSafeCounter StopCounter;
	TAtomic<int16> CurrentVolume{0};
	TAtomic<ESpeechWorkerState> State{ESpeechWorkerState::NotStarted};
	TAtomic<uint32> ExitCode{0};
	FEvent RunEnded;
};
