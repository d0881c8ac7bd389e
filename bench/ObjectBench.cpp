// Process-event against a direct virtual call, and creating then collecting 100,000 objects.
#include "UObject/ClassBuilder.h"
#include "UObject/FunctionCall.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"

#include <benchmark/benchmark.h>

// Measures what reflected calls and object lifetime cost, using one small object type whose event
// adds to a counter. The same Step body is reached by a direct virtual call, by ProcessEvent with
// a prepared parameter block and by a by-name helper, so the gaps between those timings are
// dispatch cost. The bulk benchmarks leave their objects unrooted so that a collection can reclaim
// them.
class UBenchObject : public UObject
{
	DECLARE_CLASS(UBenchObject, UObject)
	static void RegisterReflection(TClassBuilder<UBenchObject>& B)
	{
		B.Property("Value", &UBenchObject::Value);
		B.Property("Name", &UBenchObject::Label);
		// Callers look the event up by the string "Step", so renaming it here breaks both
		// reflected benchmarks.
		B.NativeEvent("Step", &UBenchObject::Step_Implementation, {"Delta"});
	}
	virtual int32 Step_Implementation(int32 Delta)
	{
		Value += Delta;
		return Value;
	}
	int32 Value = 0;
	FString Label;
};
IMPLEMENT_CLASS(UBenchObject, ObjectBench)

static void BM_DirectVirtualCall(benchmark::State& State)
{
	UBenchObject* Object = NewObject<UBenchObject>(GetTransientPackage());
	// Only a raw local pointer refers to the object, so rooting keeps it from being collected
	// until RemoveFromRoot.
	Object->AddToRoot();
	UBenchObject* Volatile = Object;
	// Makes the pointer opaque to the optimiser, which could otherwise deduce the exact type and
	// inline the virtual call.
	benchmark::DoNotOptimize(Volatile);
	for (auto _ : State)
		benchmark::DoNotOptimize(Volatile->Step_Implementation(1));
	Object->RemoveFromRoot();
}
BENCHMARK(BM_DirectVirtualCall);

static void BM_ProcessEvent(benchmark::State& State)
{
	UBenchObject* Object = NewObject<UBenchObject>(GetTransientPackage());
	Object->AddToRoot();
	UFunction* Step = Object->FindFunction("Step");
	struct
	{
		// The block mirrors the event's signature: the argument first, then the return value.
		int32 Delta;
		int32 ReturnValue;
	} Parms{1, 0};
	for (auto _ : State)
	{
		Object->ProcessEvent(Step, &Parms);
		benchmark::DoNotOptimize(Parms.ReturnValue);
	}
	Object->RemoveFromRoot();
}
BENCHMARK(BM_ProcessEvent);

// The checked C++ helper: finds the function, builds the block, calls, reads the result.
static void BM_CallFunctionByName(benchmark::State& State)
{
	UBenchObject* Object = NewObject<UBenchObject>(GetTransientPackage());
	Object->AddToRoot();
	for (auto _ : State)
		benchmark::DoNotOptimize(CallFunctionByName<int32>(Object, "Step", 1));
	Object->RemoveFromRoot();
}
BENCHMARK(BM_CallFunctionByName);

static void BM_CreateAndCollect100k(benchmark::State& State)
{
	constexpr int32 Count = 100000;
	for (auto _ : State)
	{
		for (int32 I = 0; I < Count; ++I)
			benchmark::DoNotOptimize(NewObject<UBenchObject>(GetTransientPackage()));
		CollectGarbage();
	}
	State.SetItemsProcessed(State.iterations() * Count);
	// An inverted rate is seconds per object: 10 ms for 100,000 objects gives 1e-7 s, or 100 ns.
	State.counters["ns_per_object"] = benchmark::Counter(double(State.iterations()) * Count,
	                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CreateAndCollect100k)->Unit(benchmark::kMillisecond);

// The creation half alone (collection runs with the timer paused).
static void BM_Create100k(benchmark::State& State)
{
	constexpr int32 Count = 100000;
	for (auto _ : State)
	{
		for (int32 I = 0; I < Count; ++I)
			benchmark::DoNotOptimize(NewObject<UBenchObject>(GetTransientPackage()));
		// Collecting on every pass stops garbage piling up across iterations.
		State.PauseTiming();
		CollectGarbage();
		State.ResumeTiming();
	}
	State.counters["ns_per_object"] = benchmark::Counter(double(State.iterations()) * Count,
	                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Create100k)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
