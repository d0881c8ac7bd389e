// FCTTimelineClassBuilder: authors a script class with timelines in a few lines, for tests, the sample game and
// the benchmark: its templates and their tracks with curves, the timeline variable, the direction member, the
// float, vector and colour members the tracks write, and the event, update and finished functions, whose C++
// bodies record each call in FCTCallLog (and run an optional hook).
#pragma once

#include "Components/TimelineComponent.h"
#include "Engine/TimelineTemplate.h"
#include "UObject/ScriptClassBuilder.h"

#include <functional>
#include <initializer_list>

// Every call of a builder-made function, as "<object name>.<function name>", in order.
struct FCTCallLog
{
	static TArray<FString>& Lines();
	static void Reset() { Lines().Reset(); }
	// Off: calls are not recorded (hooks still run), for long runs such as benchmarks.
	static bool& Enabled();
	// The calls whose function is FunctionName, removed from the log.
	static int32 Take(FName FunctionName);
};

class FCTTimelineClassBuilder
{
public:
	using FKeys = std::initializer_list<FRichCurveKey>;
	using FBody = std::function<void(UObject* Self)>;

	// A class at ClassPath ("/Game/Dir/BP_X.BP_X_C") deriving from Parent.
	FCTTimelineClassBuilder(const FString& ClassPath, UClass* Parent);

	// A timeline of that length. With bVariable, a member of that name holds its timeline component.
	UTimelineTemplate* AddTimeline(FName Name, float Length, bool bVariable = true);
	// Tracks; each adds its curve (kept by the template) and the member it writes, once per member name.
	void AddFloatTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName, FKeys Keys);
	void AddVectorTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName, FKeys X, FKeys Y, FKeys Z);
	void AddColorTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName, FKeys R, FKeys G, FKeys B,
	                   FKeys A);
	// An event track firing FunctionName at each time.
	void AddEventTrack(UTimelineTemplate* Timeline, FName TrackName, FName FunctionName,
	                   std::initializer_list<float> Times, FBody Hook = {});
	// The direction member (an ETimelineDirection byte).
	void SetDirection(UTimelineTemplate* Timeline, FName PropertyName);
	void SetUpdateFunction(UTimelineTemplate* Timeline, FName FunctionName, FBody Hook = {});
	void SetFinishedFunction(UTimelineTemplate* Timeline, FName FunctionName, FBody Hook = {});

	// The underlying script class builder, for members and functions of the test's own.
	FScriptClassBuilder& Script() { return Builder; }
	UBlueprintGeneratedClass* GetClass() const { return Builder.GetClass(); }
	UBlueprintGeneratedClass* Build() { return Builder.Build(); }

private:
	template <typename T>
	void AddMember(FName Name);
	// A recording function of that name, once per name.
	void AddRecordingFunction(FName Name, FBody Hook);

	FScriptClassBuilder Builder;
	TArray<FName> Members;
	TArray<FName> Functions;
};
