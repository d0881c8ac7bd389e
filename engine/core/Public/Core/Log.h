// Logging: categories with a verbosity, one macro, sinks that tests can read. Compiled out of shipping builds.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"

#include <functional>
#include <memory>

namespace ELogVerbosity
{
enum Type : uint8
{
	NoLogging = 0,
	Fatal,
	Error,
	Warning,
	Display,
	Log,
	Verbose,
	VeryVerbose,
	All = VeryVerbose,
};
const char* ToString(Type Verbosity);
} // namespace ELogVerbosity

struct FLogCategory
{
	FLogCategory(const char* InName, ELogVerbosity::Type InDefault) : Name(InName), Verbosity(InDefault) {}
	const char* Name;
	ELogVerbosity::Type Verbosity;
	bool IsSuppressed(ELogVerbosity::Type V) const { return V > Verbosity; }
	void SetVerbosity(ELogVerbosity::Type V) { Verbosity = V; }
};

struct FLogLine
{
	FString Category;
	ELogVerbosity::Type Verbosity;
	FString Message;
};

class FLog
{
public:
	static void Write(const FLogCategory& Category, ELogVerbosity::Type Verbosity, const char* Format, ...)
		__attribute__((format(printf, 3, 4)));
	static void WriteLine(const FLogCategory& Category, ELogVerbosity::Type Verbosity, const FString& Message);

	// A sink sees every line; it can be called from any thread. Returns an id for RemoveSink.
	using FSink = std::function<void(const FLogLine&)>;
	static int32 AddSink(FSink Sink);
	static void RemoveSink(int32 Id);
	// Lines at or below this verbosity go to stderr (Warning by default, so tests stay quiet).
	static void SetConsoleVerbosity(ELogVerbosity::Type V);
};

// Collects log lines while alive; for tests.
class FLogCapture
{
public:
	FLogCapture();
	~FLogCapture();
	TArray<FLogLine> GetLines() const;
	bool Contains(std::string_view Text) const;
	int32 Count(std::string_view Text) const;
	void Clear();

private:
	struct FImpl;
	std::unique_ptr<FImpl> Impl;
};

#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                             \
	extern FLogCategory CategoryName;
#define DEFINE_LOG_CATEGORY(CategoryName) FLogCategory CategoryName(#CategoryName, ELogVerbosity::Log);
#define DEFINE_LOG_CATEGORY_STATIC(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                              \
	static FLogCategory CategoryName(#CategoryName, ELogVerbosity::DefaultVerbosity);

#if defined(DORMIK_SHIPPING) && DORMIK_SHIPPING
#define UE_LOG(CategoryName, Verbosity, Format, ...) ((void)0)
#else
#define UE_LOG(CategoryName, Verbosity, Format, ...)                                                                   \
	do                                                                                                                 \
	{                                                                                                                  \
		if (!(CategoryName).IsSuppressed(ELogVerbosity::Verbosity))                                                    \
			::FLog::Write(CategoryName, ELogVerbosity::Verbosity, Format __VA_OPT__(, ) __VA_ARGS__);                  \
	} while (0)
#endif

DECLARE_LOG_CATEGORY_EXTERN(LogTemp, Log, All)
DECLARE_LOG_CATEGORY_EXTERN(LogCore, Log, All)
