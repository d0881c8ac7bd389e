/*
 * Runs speech recognition for a world through one background worker and brings its events back to
 * the game thread as delegates. Init creates the worker, or reuses the present one, and has to
 * succeed first: without a worker the mode and parameter calls return false and the volume is 0.
 * Shutdown ends the worker, or hands it to the module if it does not stop in time. It also raises
 * Generation, which makes events that were posted earlier but have not yet run drop out.
 */
#include "SpeechRecognitionSubsystem.h"

#include "Async/Async.h"
#include "Engine/World.h"
#include "HAL/RunnableThread.h"
#include "SpeechRecognition.h"
#include "SpeechRecognitionWorker.h"

IMPLEMENT_CLASS(USpeechRecognitionSubsystem, SpeechRecognition)

void RegisterStructMembers(TStructBuilder<FRecognitionPhrase>& B)
{
	B.Property("phrase", &FRecognitionPhrase::phrase, CPF_Edit | CPF_BlueprintVisible);
	B.Property("tolerance", &FRecognitionPhrase::tolerance, CPF_Edit | CPF_BlueprintVisible);
}

void RegisterStructMembers(TStructBuilder<FRecognisedPhrases>& B)
{
	B.Property("phrases", &FRecognisedPhrases::phrases, CPF_BlueprintVisible);
}

namespace
{
// How long Shutdown waits for the worker before leaving it to end on its own.
constexpr uint32 StopWaitMilliseconds = 2000;
} // namespace

void USpeechRecognitionSubsystem::RegisterReflection(TClassBuilder<USpeechRecognitionSubsystem>& B)
{
	B.Property("OnWordsSpoken", &USpeechRecognitionSubsystem::OnWordsSpoken, CPF_BlueprintVisible);
	B.Property("OnUnknownPhrase", &USpeechRecognitionSubsystem::OnUnknownPhrase, CPF_BlueprintVisible);
	B.Property("OnStartedSpeaking", &USpeechRecognitionSubsystem::OnStartedSpeaking, CPF_BlueprintVisible);
	B.Property("OnStoppedSpeaking", &USpeechRecognitionSubsystem::OnStoppedSpeaking, CPF_BlueprintVisible);

	const EFunctionFlags Callable = FUNC_BlueprintCallable | FUNC_Final;
	B.Function("Init", &USpeechRecognitionSubsystem::Init, Callable, {"Language", "bInitDefaultConfigParams"});
	B.Function("Shutdown", &USpeechRecognitionSubsystem::Shutdown, Callable);
	B.Function("EnableKeywordMode", &USpeechRecognitionSubsystem::EnableKeywordMode, Callable, {"wordList"});
	B.Function("EnableGrammarMode", &USpeechRecognitionSubsystem::EnableGrammarMode, Callable, {"grammarName"});
	B.Function("EnableLanguageModel", &USpeechRecognitionSubsystem::EnableLanguageModel, Callable, {"languageModel"});
	B.Function("SetConfigParam", &USpeechRecognitionSubsystem::SetConfigParam, Callable, {"param", "type", "value"});
	B.Function("GetCurrentVolume", &USpeechRecognitionSubsystem::GetCurrentVolume, Callable | FUNC_Const);
}

USpeechRecognitionSubsystem::USpeechRecognitionSubsystem() = default;

USpeechRecognitionSubsystem::~USpeechRecognitionSubsystem()
{
	// Normally gone with Deinitialize; a subsystem collected without it still must not leave a thread behind.
	Shutdown();
}

// The outer object must be a world, so each subsystem, and with it the worker, belongs to one
// world.
bool USpeechRecognitionSubsystem::ShouldCreateSubsystem(UObject* Outer) const
{
	return Super::ShouldCreateSubsystem(Outer) && Outer && Outer->IsA<UWorld>();
}

void USpeechRecognitionSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
	Super::Initialize(Collection);
	Self = this;
}

void USpeechRecognitionSubsystem::Deinitialize()
{
	Shutdown();
	Super::Deinitialize();
}

// A second call keeps the running thread and changes just the language. The results of the default
// parameters are not checked, so true means that a worker exists, not that each parameter was
// accepted.
bool USpeechRecognitionSubsystem::Init(ESpeechRecognitionLanguage Language, bool bInitDefaultConfigParams)
{
	FSpeechRecognitionModule* Module = FSpeechRecognitionModule::Get();
	if (Module)
		Module->ReapAbandoned();
	if (!Worker)
	{
		if (!Module)
		{
			UE_LOG(LogSpeechRecognition, Warning, "The SpeechRecognition module is not loaded");
			return false;
		}
		// Covers a call made before Initialize has set the weak pointer. Without it, posted events
		// would find no subsystem and be dropped.
		if (!Self.Get())
			Self = this;
		auto NewWorker = std::make_unique<FSpeechRecognitionWorker>();
		// Language and owner are set before the thread starts, so the run has them from its first
		// step.
		NewWorker->SetLanguage(Language);
		NewWorker->SetOwner(this);
		const FString ThreadName = FString::Printf("FSpeechRecognitionWorker:%d", Module->TakeThreadNumber());
		// On failure the new worker is destroyed on return and Worker stays null, so a later Init
		// can try again.
		if (!NewWorker->StartThread(ThreadName))
		{
			UE_LOG(LogSpeechRecognition, Warning, "Speech recognition thread could not be created: %s", *ThreadName);
			return false;
		}
		Worker = std::move(NewWorker);
	}
	else
		Worker->SetLanguage(Language);

	if (bInitDefaultConfigParams)
	{
		SetConfigParam("-vad_prespeech", ESpeechRecognitionParamType::VE_INTEGER, "10");
		SetConfigParam("-vad_postspeech", ESpeechRecognitionParamType::VE_INTEGER, "10");
		SetConfigParam("-agc", ESpeechRecognitionParamType::VE_STRING, "noise");
		SetConfigParam("-beam", ESpeechRecognitionParamType::VE_FLOAT, "1e-40");
	}
	return true;
}

// Returns false when there is nothing to stop, which makes repeated calls harmless: Deinitialize
// and the destructor both come here.
bool USpeechRecognitionSubsystem::Shutdown()
{
	if (!Worker)
		return false;
	// Stop asks the worker to end, and the wait is limited to 2000 ms so that a blocked run cannot
	// hold up the caller. The thread is released only after the run has ended.
	Worker->Stop();
	if (Worker->WaitForRunToEnd(StopWaitMilliseconds))
		Worker->ReleaseThread();
	else
	{
		// Blocked in a read or a device open: it posts nothing from here on and ends when the call returns.
		Worker->ClearOwner();
		UE_LOG(LogSpeechRecognition, Warning,
		       "Speech recognition thread did not stop within %u ms; it is left to end on its own",
		       StopWaitMilliseconds);
		if (FSpeechRecognitionModule* Module = FSpeechRecognitionModule::Get())
			Module->Abandon(std::move(Worker));
		else
			(void)Worker.release(); // nobody can reap it: left to the process's exit
	}
	// Deletes a worker that ended in time. After a handover or a release the pointer is already
	// null and this does nothing.
	Worker.reset();
	// An event posted at generation 3 finds 4 when it runs and is dropped, even if Init has made a
	// new worker in between.
	++Generation;
	if (FSpeechRecognitionModule* Module = FSpeechRecognitionModule::Get())
		Module->ReapAbandoned();
	return true;
}

bool USpeechRecognitionSubsystem::EnableKeywordMode(const TArray<FRecognitionPhrase>& wordList)
{
	return Worker && Worker->EnableKeywordMode(wordList);
}

bool USpeechRecognitionSubsystem::EnableGrammarMode(FString grammarName)
{
	return Worker && Worker->EnableGrammarMode(grammarName);
}

bool USpeechRecognitionSubsystem::EnableLanguageModel(FString languageModel)
{
	return Worker && Worker->EnableLanguageModel(languageModel);
}

bool USpeechRecognitionSubsystem::SetConfigParam(FString param, ESpeechRecognitionParamType type, FString value)
{
	return Worker && Worker->SetConfigParam(param, type, value);
}

int32 USpeechRecognitionSubsystem::GetCurrentVolume() const
{
	return Worker ? Worker->GetCurrentVolume() : 0;
}

// Captures the weak pointer and the generation at the time of posting and checks both again on the
// game thread. The weak pointer covers a subsystem that is gone by then, the generation one that
// was shut down or restarted. Raise therefore runs only for the session that posted it.
template <typename F>
void USpeechRecognitionSubsystem::PostToGameThread(F&& Raise) const
{
	AsyncTask(ENamedThreads::GameThread,
	          [Weak = Self, Posted = Generation.load(), Raise = std::forward<F>(Raise)]()
	          {
		          USpeechRecognitionSubsystem* Subsystem = Weak.Get();
		          if (Subsystem && Subsystem->Generation.load() == Posted && Subsystem->Worker)
			          Raise(*Subsystem);
	          });
}

// This and the three methods below only post; the delegates are broadcast later, on the game
// thread, so listeners need no locking against the worker.
void USpeechRecognitionSubsystem::StartedSpeaking_method() const
{
	PostToGameThread([](USpeechRecognitionSubsystem& S) { S.OnStartedSpeaking.Broadcast(); });
}

void USpeechRecognitionSubsystem::StoppedSpeaking_method() const
{
	PostToGameThread([](USpeechRecognitionSubsystem& S) { S.OnStoppedSpeaking.Broadcast(); });
}

void USpeechRecognitionSubsystem::UnknownPhrase_method() const
{
	PostToGameThread([](USpeechRecognitionSubsystem& S) { S.OnUnknownPhrase.Broadcast(); });
}

void USpeechRecognitionSubsystem::WordsSpoken_method(FRecognisedPhrases phrases) const
{
	// The phrases are moved into the posted function because it runs after this call has returned.
	PostToGameThread([phrases = std::move(phrases)](USpeechRecognitionSubsystem& S)
	                 { S.OnWordsSpoken.Broadcast(phrases); });
}
