// One engine frame of N running timelines, each on a script component of its own actor, made through the library:
// looping, a float track of 4 linear keys, a vector track and one event per second. Compared in the same run with
// the same world with every timeline stopped (the frame's own cost) and with a plain loop over N structs that
// evaluates the same keys and writes the same values into plain memory.
#include "CTTestSupport/CTTimelineClassBuilder.h"
#include "ComponentTimelineLibrary.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float FrameSeconds = 1.0f / 60.0f;
constexpr float Length = 4.f;
int64 GEvents = 0;

const FRichCurveKey FloatKeys[] = {{0, 0}, {1, 1}, {2, 0.5f}, {4, 0}};

UClass* TimelineClass()
{
	static UClass* Class = []
	{
		FCTTimelineClassBuilder B("/Game/Bench/BP_BenchFader.BP_BenchFader_C", UActorComponent::StaticClass());
		UTimelineTemplate* Fade = B.AddTimeline("Fade", Length);
		Fade->bAutoPlay = true;
		Fade->bLoop = true;
		B.AddFloatTrack(Fade, "Brightness", "Brightness", {FloatKeys[0], FloatKeys[1], FloatKeys[2], FloatKeys[3]});
		B.AddVectorTrack(Fade, "Sway", "Sway", {{0, 0}, {4, 4}}, {{0, 1}, {4, -1}}, {{0, 2}, {4, 0}});
		B.AddEventTrack(Fade, "Tick", "OnSecond", {0, 1, 2, 3}, [](UObject*) { ++GEvents; });
		UClass* Built = B.Build();
		Built->AddToRoot();
		return Built;
	}();
	return Class;
}

// A world of Count actors, each with one script component whose timeline plays.
TArray<UTimelineComponent*> MakeWorld(FTestEngine& Engine, int64 Count)
{
	FCTCallLog::Enabled() = false;
	UWorld* World = Engine.CreateWorld("Bench");
	TArray<UTimelineComponent*> Timelines;
	for (int64 I = 0; I < Count; ++I)
	{
		AActor* Actor = World->SpawnActor<AActor>();
		UActorComponent* Component = NewObject<UActorComponent>(Actor, TimelineClass(), "Fader");
		Component->RegisterComponent();
		UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		Timelines.Add(Actor->FindComponentByClass<UTimelineComponent>());
		// Spread the timelines over the lap, as timelines started at different moments are.
		Timelines.Last()->SetPlaybackPosition(float(I % 240) * FrameSeconds, false, false);
	}
	return Timelines;
}

void SetCounters(benchmark::State& State, int64 Count)
{
	State.SetComplexityN(Count);
	State.counters["per_timeline"] =
	    benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunningTimelines(benchmark::State& State)
{
	FTestEngine Engine(FrameSeconds);
	const int64 Count = State.range(0);
	MakeWorld(Engine, Count);
	Engine.Frame();
	for (auto _ : State)
		Engine.Frame();
	SetCounters(State, Count);
	FCTCallLog::Enabled() = true;
}

void BM_StoppedTimelines(benchmark::State& State)
{
	FTestEngine Engine(FrameSeconds);
	const int64 Count = State.range(0);
	for (UTimelineComponent* Timeline : MakeWorld(Engine, Count))
		Timeline->Stop();
	Engine.Frame();
	for (auto _ : State)
		Engine.Frame();
	SetCounters(State, Count);
	FCTCallLog::Enabled() = true;
}

// The same work by hand: position, the 4 linear keys, the vector's three lines, one event per second.
struct FPlainTimeline
{
	float Position = 0;
	float Brightness = 0;
	FVector Sway;
	int32 Events = 0;
};

float PlainLinear(float Time)
{
	if (Time <= FloatKeys[0].Time)
		return FloatKeys[0].Value;
	for (int32 I = 1; I < 4; ++I)
		if (Time < FloatKeys[I].Time)
		{
			const FRichCurveKey& A = FloatKeys[I - 1];
			const FRichCurveKey& B = FloatKeys[I];
			return A.Value + (B.Value - A.Value) * (Time - A.Time) / (B.Time - A.Time);
		}
	return FloatKeys[3].Value;
}

void BM_PlainLoop(benchmark::State& State)
{
	const int64 Count = State.range(0);
	std::vector<FPlainTimeline> Timelines(Count);
	for (int64 I = 0; I < Count; ++I)
		Timelines[I].Position = float(I % 240) * FrameSeconds;
	for (auto _ : State)
	{
		for (FPlainTimeline& T : Timelines)
		{
			const float Old = T.Position;
			float New = Old + FrameSeconds;
			if (New >= Length)
				New -= Length;
			// Events at whole seconds passed in [old, new), across the wrap too.
			const float End = New < Old ? New + Length : New;
			for (float Second = std::ceil(Old); Second < End; Second += 1.f)
				++T.Events;
			T.Position = New;
			T.Brightness = PlainLinear(New);
			const float U = New / Length;
			T.Sway = FVector(4 * U, 1 - 2 * U, 2 - 2 * U);
		}
		benchmark::DoNotOptimize(Timelines.data());
		benchmark::ClobberMemory();
	}
	SetCounters(State, Count);
}

void Counts(benchmark::internal::Benchmark* B)
{
	B->Arg(100)->Arg(1000)->Arg(10000)->Arg(40000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}
} // namespace

BENCHMARK(BM_RunningTimelines)->Apply(Counts);
BENCHMARK(BM_StoppedTimelines)->Apply(Counts);
BENCHMARK(BM_PlainLoop)->Apply(Counts);

BENCHMARK_MAIN();
