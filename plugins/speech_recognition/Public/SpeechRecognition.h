// FSpeechRecognitionModule: the "SpeechRecognition" module. Its start-up looks for the speech libraries in the
// plug-in folders, routes the libraries' own log into ours, numbers the worker threads and keeps the workers that
// did not stop in time until they end.
#pragma once

#include "Core/Log.h"
#include "HAL/ThreadSafeCounter.h"
#include "Modules/ModuleInterface.h"

#include <memory>
#include <mutex>
#include <vector>

class FSpeechRecognitionWorker;

DECLARE_LOG_CATEGORY_EXTERN(LogSpeechRecognition, Log, All)
// The speech libraries' own messages (errors as warnings, the rest below the default verbosity).
DECLARE_LOG_CATEGORY_EXTERN(LogSphinx, Log, All)

class FSpeechRecognitionModule : public IModuleInterface
{
public:
	FSpeechRecognitionModule();
	~FSpeechRecognitionModule() override;
	static FSpeechRecognitionModule* Get();

	void StartupModule() override;
	void ShutdownModule() override;

	// Finds FileName under the project's plug-ins, then the engine's (first match in walk order, ASCII case
	// ignored), adds its folder to the library search folders and loads it; null when found nowhere.
	static void* LoadLibraryFromPlugins(const FString& FileName);

	// The number of the next worker thread (0 first).
	int32 TakeThreadNumber() { return ThreadCounter.Increment() - 1; }

	// A worker whose thread is still blocked: kept until its run ends.
	void Abandon(std::unique_ptr<FSpeechRecognitionWorker> Worker);
	// Joins and deletes the abandoned workers whose run has ended; returns how many are still blocked.
	int32 ReapAbandoned();

private:
	FThreadSafeCounter ThreadCounter;
	std::mutex AbandonedMutex;
	std::vector<std::unique_ptr<FSpeechRecognitionWorker>> Abandoned;
};
