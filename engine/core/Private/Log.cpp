/*
 * Formats log messages and passes each one to stderr, if it is severe enough, and to every
 * registered sink. Write formats and calls WriteLine, which delivers on the calling thread.
 * FLogCapture is a sink that stores the lines for later queries.
 */
#include "Core/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

DEFINE_LOG_CATEGORY(LogTemp)
DEFINE_LOG_CATEGORY(LogCore)

namespace
{
struct FSinks
{
	std::mutex Mutex;
	std::vector<std::pair<int32, FLog::FSink>> Sinks;
	int32 NextId = 1;
	std::atomic<int> ConsoleVerbosity{ELogVerbosity::Warning};
};

FSinks& GetSinks()
{
	// Never deleted, so destructors of static objects can still log at exit.
	static FSinks* Sinks = new FSinks();
	return *Sinks;
}
} // namespace

const char* ELogVerbosity::ToString(Type Verbosity)
{
	switch (Verbosity)
	{
	case Fatal:
		return "Fatal";
	case Error:
		return "Error";
	case Warning:
		return "Warning";
	case Display:
		return "Display";
	case Log:
		return "Log";
	case Verbose:
		return "Verbose";
	case VeryVerbose:
		return "VeryVerbose";
	default:
		return "NoLogging";
	}
}

void FLog::Write(const FLogCategory& Category, ELogVerbosity::Type Verbosity, const char* Format, ...)
{
	char Buffer[2048];
	va_list Args;
	va_start(Args, Format);
	// Longer messages are cut to 2047 characters and the closing null.
	std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
	va_end(Args);
	WriteLine(Category, Verbosity, FString(Buffer));
}

void FLog::WriteLine(const FLogCategory& Category, ELogVerbosity::Type Verbosity, const FString& Message)
{
	FSinks& S = GetSinks();
	const FLogLine Line{FString(Category.Name), Verbosity, Message};
	// This limit concerns the console alone; sinks get lines of every verbosity.
	if (int(Verbosity) <= S.ConsoleVerbosity.load(std::memory_order_relaxed))
		std::fprintf(stderr, "%s: %s: %s\n", Category.Name, ELogVerbosity::ToString(Verbosity), *Message);
	// Sinks run under the lock, so a sink must not log, add or remove sinks. In return, once
	// RemoveSink is back, the removed sink is no longer running.
	std::lock_guard Lock(S.Mutex);
	for (auto& [Id, Sink] : S.Sinks)
		Sink(Line);
}

int32 FLog::AddSink(FSink Sink)
{
	FSinks& S = GetSinks();
	std::lock_guard Lock(S.Mutex);
	S.Sinks.emplace_back(S.NextId, std::move(Sink));
	return S.NextId++;
}

void FLog::RemoveSink(int32 Id)
{
	FSinks& S = GetSinks();
	std::lock_guard Lock(S.Mutex);
	std::erase_if(S.Sinks, [Id](const auto& P) { return P.first == Id; });
}

void FLog::SetConsoleVerbosity(ELogVerbosity::Type V)
{
	GetSinks().ConsoleVerbosity.store(V, std::memory_order_relaxed);
}

struct FLogCapture::FImpl
{
	mutable std::mutex Mutex;
	TArray<FLogLine> Lines;
	int32 SinkId = 0;
};

FLogCapture::FLogCapture() : Impl(std::make_unique<FImpl>())
{
	// The sink captures the heap object, whose address is fixed.
	FImpl* P = Impl.get();
	Impl->SinkId = FLog::AddSink([P](const FLogLine& Line) {
		std::lock_guard Lock(P->Mutex);
		P->Lines.Add(Line);
	});
}

FLogCapture::~FLogCapture()
{
	// Unregistering comes before Impl is destroyed, so no line can reach freed memory.
	FLog::RemoveSink(Impl->SinkId);
}

TArray<FLogLine> FLogCapture::GetLines() const
{
	std::lock_guard Lock(Impl->Mutex);
	return Impl->Lines;
}

bool FLogCapture::Contains(std::string_view Text) const
{
	return Count(Text) > 0;
}

int32 FLogCapture::Count(std::string_view Text) const
{
	std::lock_guard Lock(Impl->Mutex);
	int32 N = 0;
	for (const FLogLine& Line : Impl->Lines)
		if (Line.Message.Contains(Text, ESearchCase::CaseSensitive))
			++N;
	return N;
}

void FLogCapture::Clear()
{
	std::lock_guard Lock(Impl->Mutex);
	Impl->Lines.Reset();
}
