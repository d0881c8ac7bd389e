// USMCompilerLog: what a node's pre-compile validation writes to; compiling happens only in the authoring tools,
// so at run time nothing reads it.
#pragma once

#include "UObject/ClassBuilder.h"

enum class ESMCompilerLogType : uint8
{
	Note,
	Warning,
	Error,
};
DECLARE_ENUM(ESMCompilerLogType, SMSystem, {"Note", ESMCompilerLogType::Note}, {"Warning", ESMCompilerLogType::Warning},
             {"Error", ESMCompilerLogType::Error})

class USMCompilerLog : public UObject
{
	DECLARE_CLASS(USMCompilerLog, UObject)
	static void RegisterReflection(TClassBuilder<USMCompilerLog>& B);

	void Log(ESMCompilerLogType Severity, const FString& Message) {}
};
