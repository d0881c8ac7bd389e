// One engine frame of a world full of ticking actors, each with two ticking components: the cost per actor
// should stay flat as the count grows.
#include "Components/ActorComponent.h"
#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"
#include "UObject/ClassBuilder.h"

#include <benchmark/benchmark.h>

// Measures frame time with minimal tick bodies that only add up the delta time, so what remains is
// mostly the cost of dispatching ticks. The benchmark spawns the actors, runs one untimed frame to
// get first-frame work out of the way, then times whole frames.
class UBenchComponent : public UActorComponent
{
	DECLARE_CLASS(UBenchComponent, UActorComponent)
	UBenchComponent() { PrimaryComponentTick.bCanEverTick = true; }
	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override
	{
		Accumulated += DeltaTime;
		Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
	}
	float Accumulated = 0;
};
IMPLEMENT_CLASS(UBenchComponent, FrameBench)

class ABenchActor : public AActor
{
	DECLARE_CLASS(ABenchActor, AActor)
	ABenchActor()
	{
		PrimaryActorTick.bCanEverTick = true;
		SetRootComponent(CreateDefaultSubobject<USceneComponent>("Root"));
		CreateDefaultSubobject<UBenchComponent>("A");
		CreateDefaultSubobject<UBenchComponent>("B");
	}
	void Tick(float DeltaSeconds) override { Elapsed += DeltaSeconds; }
	float Elapsed = 0;
};
IMPLEMENT_CLASS(ABenchActor, FrameBench)

static void BM_FrameWithTickingActors(benchmark::State& State)
{
	FTestEngine Engine;
	UWorld* World = Engine.CreateWorld("Bench");
	const int64 Count = State.range(0);
	for (int64 I = 0; I < Count; ++I)
		World->SpawnActor(ABenchActor::StaticClass());
	Engine.Frame();
	for (auto _ : State)
		Engine.Frame();
	State.SetComplexityN(Count);
	// The two flags together give time / (iterations * actors) in seconds, printed with a suffix:
	// 62.5 microseconds for 625 actors shows as 100n.
	State.counters["ns_per_actor"] = benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The steps are the powers of 4 between the bounds plus the bounds themselves: 625, 1024, 4096,
// 16384 and 40000.
BENCHMARK(BM_FrameWithTickingActors)->RangeMultiplier(4)->Range(625, 40000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
