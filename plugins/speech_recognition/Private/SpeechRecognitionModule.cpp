#include "Core/FileManager.h"
#include "Core/Paths.h"
#include "HAL/PlatformProcess.h"
#include "Modules/ModuleManager.h"
#include "SpeechRecognition.h"
#include "SpeechRecognitionWorker.h"
#include "SphinxIncludes.h"

#include <cstdarg>
#include <cstdio>
#include <string>

DEFINE_LOG_CATEGORY(LogSpeechRecognition)
DEFINE_LOG_CATEGORY(LogSphinx)

namespace
{
// The libraries write a message in pieces (a level prefix, the text, continuation lines); each thread collects its
// pieces until a line is complete.
thread_local std::string PendingLine;
thread_local ELogVerbosity::Type PendingVerbosity = ELogVerbosity::Verbose;

ELogVerbosity::Type VerbosityOf(err_lvl_t Level)
{
	switch (Level)
	{
	case ERR_ERROR:
	case ERR_FATAL:
		return ELogVerbosity::Warning;
	case ERR_WARN:
		return ELogVerbosity::Log;
	default:
		return ELogVerbosity::Verbose;
	}
}

void RouteLibraryMessage(void*, err_lvl_t Level, const char* Format, ...)
{
	if (Level != ERR_INFOCONT && PendingLine.empty())
		PendingVerbosity = VerbosityOf(Level);
	char Buffer[1024];
	va_list Args;
	va_start(Args, Format);
	const int Written = std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
	va_end(Args);
	if (Written < 0)
		return;
	PendingLine.append(Buffer, std::min<size_t>(size_t(Written), sizeof(Buffer) - 1));
	size_t End;
	while ((End = PendingLine.find('\n')) != std::string::npos)
	{
		const std::string Line = PendingLine.substr(0, End);
		PendingLine.erase(0, End + 1);
		if (!LogSphinx.IsSuppressed(PendingVerbosity) && !Line.empty())
			FLog::WriteLine(LogSphinx, PendingVerbosity, FString(Line));
	}
}
} // namespace

FSpeechRecognitionModule::FSpeechRecognitionModule() = default;
FSpeechRecognitionModule::~FSpeechRecognitionModule() = default;

FSpeechRecognitionModule* FSpeechRecognitionModule::Get()
{
	return FModuleManager::GetModulePtr<FSpeechRecognitionModule>("SpeechRecognition");
}

void FSpeechRecognitionModule::StartupModule()
{
	// Process-wide, set before any worker thread exists.
	err_set_callback(&RouteLibraryMessage, nullptr);
	// The configuration tables the library prints go straight to its log stream, past the callback.
	err_set_logfp(nullptr);
	// The results are not used: on this platform the libraries are linked at build time, and a plug-in tree with
	// library files of these names is only honoured for the search folders.
	LoadLibraryFromPlugins("SphinxBase.dll");
	LoadLibraryFromPlugins("PocketSphinx.dll");
}

void FSpeechRecognitionModule::ShutdownModule()
{
	ReapAbandoned();
	std::lock_guard Guard(AbandonedMutex);
	// Still blocked in a read or a device open: left to the process's exit (deleting would join forever).
	static std::vector<FSpeechRecognitionWorker*> LeftToExit;
	for (std::unique_ptr<FSpeechRecognitionWorker>& Worker : Abandoned)
		LeftToExit.push_back(Worker.release());
	Abandoned.clear();
}

void* FSpeechRecognitionModule::LoadLibraryFromPlugins(const FString& FileName)
{
	for (const FString& Root : {FPaths::ProjectPluginsDir(), FPaths::EnginePluginsDir()})
	{
		TArray<FString> Files;
		IFileManager::Get().FindFilesRecursive(Files, Root, "*", true, false);
		for (const FString& File : Files)
		{
			if (!FPaths::FileNameEqualsIgnoreCase(FPaths::GetCleanFilename(File), FileName))
				continue;
			FPlatformProcess::PushDllDirectory(*FPaths::GetPath(File));
			return FPlatformProcess::GetDllHandle(*FPaths::GetCleanFilename(File));
		}
	}
	return nullptr;
}

void FSpeechRecognitionModule::Abandon(std::unique_ptr<FSpeechRecognitionWorker> Worker)
{
	std::lock_guard Guard(AbandonedMutex);
	Abandoned.push_back(std::move(Worker));
}

int32 FSpeechRecognitionModule::ReapAbandoned()
{
	std::vector<std::unique_ptr<FSpeechRecognitionWorker>> Ended;
	int32 StillBlocked = 0;
	{
		std::lock_guard Guard(AbandonedMutex);
		for (auto It = Abandoned.begin(); It != Abandoned.end();)
		{
			if ((*It)->HasRunEnded())
			{
				Ended.push_back(std::move(*It));
				It = Abandoned.erase(It);
			}
			else
			{
				++StillBlocked;
				++It;
			}
		}
	}
	// Joined outside the lock: an ended run returns at once.
	Ended.clear();
	return StillBlocked;
}

IMPLEMENT_MODULE(FSpeechRecognitionModule, SpeechRecognition)
