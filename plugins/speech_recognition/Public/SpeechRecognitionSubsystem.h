// USpeechRecognitionSubsystem: one per game world. Blueprints start it with a language, choose keyword spotting, a
// grammar or a language model, queue decoder parameters and bind the four events, which its worker thread's
// results raise on the game thread.
#pragma once

#include "SpeechRecognitionTypes.h"
#include "Subsystems/WorldSubsystem.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <memory>

class FSpeechRecognitionWorker;

class USpeechRecognitionSubsystem : public UWorldSubsystem
{
	DECLARE_CLASS(USpeechRecognitionSubsystem, UWorldSubsystem)
	static void RegisterReflection(TClassBuilder<USpeechRecognitionSubsystem>& B);

	USpeechRecognitionSubsystem();
	~USpeechRecognitionSubsystem() override;

	// Creates the worker and its thread (or only changes the language of the existing one); with
	// bInitDefaultConfigParams queues the four default decoder parameters. False when no thread could be made.
	bool Init(ESpeechRecognitionLanguage Language, bool bInitDefaultConfigParams);
	// Stops the worker and drops it; false when there is none.
	bool Shutdown();

	// Mode switches: each builds a new decoder configuration for the worker. False without a worker, and for a
	// grammar or model name that would leave its folder.
	bool EnableKeywordMode(const TArray<FRecognitionPhrase>& wordList);
	bool EnableGrammarMode(FString grammarName);
	bool EnableLanguageModel(FString languageModel);
	// Queues a decoder parameter for the next mode switch; false without a worker or for a refused parameter.
	bool SetConfigParam(FString param, ESpeechRecognitionParamType type, FString value);
	int32 GetCurrentVolume() const;

	// Called by the worker thread: each posts the event to the game thread.
	void StartedSpeaking_method() const;
	void StoppedSpeaking_method() const;
	void UnknownPhrase_method() const;
	void WordsSpoken_method(FRecognisedPhrases phrases) const;

	bool ShouldCreateSubsystem(UObject* Outer) const override;
	void Initialize(FSubsystemCollectionBase& Collection) override;
	void Deinitialize() override;

	// For tests: the current worker (null without one).
	FSpeechRecognitionWorker* GetWorker() const { return Worker.get(); }

	FWordsSpokenSignature OnWordsSpoken;
	FUnknownPhraseSignature OnUnknownPhrase;
	FStartedSpeakingSignature OnStartedSpeaking;
	FStoppedSpeakingSignature OnStoppedSpeaking;

private:
	template <typename F>
	void PostToGameThread(F&& Raise) const;

	std::unique_ptr<FSpeechRecognitionWorker> Worker;
	TWeakObjectPtr<USpeechRecognitionSubsystem> Self;
	// Changes whenever a worker is dropped, so its results still in the game thread's queue are not raised.
	std::atomic<uint32> Generation{0};
};
