// Instance queries on machines of 10, 100 and 1,000 states, flat and as ten nested machines plus a reference,
// called natively and by name through process-event, each against a plain map find of the same key; and the
// throughput of asynchronous initialisation on the engine's pool against blocking initialisation.
#include "Engine/Engine.h"
#include "Misc/QueuedThreadPool.h"
#include "SMInstance.h"
#include "SMStateInstance_Base.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "Testing/TestEngine.h"
#include "UObject/FunctionCall.h"
#include "UObject/GarbageCollection.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{
// Volatile makes the chain's guards read it on each call, so the compiler cannot fold them to a
// constant false.
volatile bool GNever = false;

// Built on first call from a benchmark, which comes after main() has passed on the worker count;
// later calls share the same engine.
FTestEngine& Engine()
{
	static FTestEngine Instance;
	return Instance;
}

// Outer object of the instances made here. It is rooted because BM_InitializeMany collects garbage
// while this static pointer is still in use.
UObject* BenchContext()
{
	static UObject* Context = []
	{
		UObject* Object = NewObject<UObject>(GetTransientPackage());
		Object->AddToRoot();
		return Object;
	}();
	return Context;
}

// A started machine of States states with the same two active states at every size: flat (the entry state and
// the last state, activated), or ten nested machines ("M0".."M9") holding the states plus a reference "Ref".
struct FQueryMachine
{
	// Null marks a cache entry that Machine() has not filled yet.
	USMInstance* Instance = nullptr;
	FGuid Deep;          // a state three levels down ("M9.S..." or, flat, the last state)
	FString DeepPath;    // its qualified name
	FString ShallowPath; // a state one level down
	USMStateInstance_Base* Target = nullptr;
	// Copy of the instance's own guid-to-state map, so the baseline looks up the same key among
	// the same number of entries.
	TMap<FGuid, FSMState_Base*> Baseline;
};

// Returns the machine for one size and shape, building it on the first request. The library may
// call a benchmark function several times while it settles the iteration count, and the cache
// keeps those calls from building again.
FQueryMachine& Machine(int32 States, bool bNested)
{
	// A std::map does not move its elements on insertion, so references handed out earlier stay
	// valid as further sizes are added.
	static std::map<std::pair<int32, bool>, FQueryMachine> Cache;
	FQueryMachine& M = Cache[{States, bNested}];
	if (M.Instance)
		return M;
	Engine();
	FSMGraphBuilder Inner(FString::Printf("QueryRef%d", States));
	Inner.State("R0");
	UClass* InnerClass = Inner.Build();
	FSMGraphBuilder G(FString::Printf("Query%d%s", States, bNested ? "Nested" : "Flat"));
	FString Last;
	if (!bNested)
	{
		// With States = 100 this makes S0 to S99; both paths then name S99, with and without the
		// "Root." prefix.
		for (int32 I = 0; I < States; ++I)
			G.State(FString::Printf("S%d", I));
		Last = FString::Printf("S%d", States - 1);
		M.ShallowPath = Last;
		M.DeepPath = "Root." + Last;
	}
	else
	{
		// States are shared out among ten machines: 1,000 gives 100 each, so the deep path is
		// "Root.M9.M9S99". The machines and the reference come on top of that number.
		const int32 PerMachine = std::max(1, States / 10);
		for (int32 K = 0; K < 10; ++K)
		{
			const auto Owner = G.StateMachine(FString::Printf("M%d", K));
			for (int32 I = 0; I < PerMachine; ++I)
				G.State(FString::Printf("M%dS%d", K, I), Owner);
		}
		G.Reference("Ref", InnerClass);
		Last = FString::Printf("M9S%d", PerMachine - 1);
		M.ShallowPath = "M0";
		M.DeepPath = "Root.M9." + Last;
	}
	G.InstanceDefaults([](USMInstance& D) { D.SetTickRegistered(false); });
	M.Instance = NewObject<USMInstance>(BenchContext(), G.Build());
	// The cache holds a plain pointer, so rooting is what keeps the instance alive through the
	// collections in BM_InitializeMany.
	M.Instance->AddToRoot();
	M.Instance->Initialize(BenchContext());
	M.Instance->Start();
	// Looked up once here; activation, the guid key and the SwitchActiveState query all use this
	// result.
	M.Target = M.Instance->GetStateInstanceByQualifiedName(M.DeepPath);
	M.Instance->ApplyStateActivation(M.Target->GetGuid(), true, true, true);
	M.Deep = M.Target->GetGuid();
	for (const auto& Pair : M.Instance->GetPathGuidToState())
		M.Baseline.Add(Pair.Key, Pair.Value);
	return M;
}

// The depth names fit the nested machines; in a flat one both qualified queries look for the same
// last state.
enum class EQuery
{
	Baseline,
	SingleActive,
	SingleActiveNested,
	NestedActiveState,
	AllActiveGuids,
	StateInstanceByGuid,
	StateInfo,
	QualifiedDepth1,
	QualifiedDepth3,
	SwitchActiveState,
	AllStateInstances,
};

// Times one query per iteration. The machine is fetched before the loop, so building it is not
// measured, and the switch on Query sits inside the loop for the baseline as well, adding the same
// kind of overhead to both sides of the comparison.
void BM_Query(benchmark::State& State, EQuery Query, bool bNested, bool bByName)
{
	FQueryMachine& M = Machine(int32(State.range(0)), bNested);
	USMInstance* I = M.Instance;
	// The out parameters live outside the loop, so constructing them is not part of an iteration.
	TArray<FGuid> Guids;
	TArray<USMStateInstance_Base*> Instances;
	FSMStateInfo Info;
	bool bSuccess = false;
	for (auto _ : State)
	{
		switch (Query)
		{
		case EQuery::Baseline:
			// DoNotOptimize uses the result, otherwise the compiler could drop a lookup whose
			// value nobody reads.
			benchmark::DoNotOptimize(M.Baseline.Find(M.Deep));
			break;
		// Both cases make the same call; the comparison with SingleActiveNested supplies its bool
		// argument.
		case EQuery::SingleActive:
		case EQuery::SingleActiveNested:
			benchmark::DoNotOptimize(
			    bByName ? CallFunctionByName<FGuid>(I, "GetSingleActiveStateGuid", Query == EQuery::SingleActiveNested)
			            : I->GetSingleActiveStateGuid(Query == EQuery::SingleActiveNested));
			break;
		case EQuery::NestedActiveState:
			if (bByName)
				CallFunctionByName(I, "TryGetNestedActiveState", Info, bSuccess);
			else
				I->TryGetNestedActiveState(Info, bSuccess);
			benchmark::DoNotOptimize(bSuccess);
			break;
		case EQuery::AllActiveGuids:
			if (bByName)
				CallFunctionByName(I, "GetAllActiveStateGuids", Guids);
			else
				I->GetAllActiveStateGuids(Guids);
			benchmark::DoNotOptimize(Guids.Num());
			break;
		case EQuery::StateInstanceByGuid:
			benchmark::DoNotOptimize(
			    bByName ? CallFunctionByName<USMStateInstance_Base*>(I, "GetStateInstanceByGuid", M.Deep)
			            : I->GetStateInstanceByGuid(M.Deep));
			break;
		case EQuery::StateInfo:
			if (bByName)
				CallFunctionByName(I, "TryGetStateInfo", M.Deep, Info, bSuccess);
			else
				I->TryGetStateInfo(M.Deep, Info, bSuccess);
			benchmark::DoNotOptimize(bSuccess);
			break;
		case EQuery::QualifiedDepth1:
		case EQuery::QualifiedDepth3:
		{
			const FString& Path = Query == EQuery::QualifiedDepth1 ? M.ShallowPath : M.DeepPath;
			benchmark::DoNotOptimize(
			    bByName ? CallFunctionByName<USMStateInstance_Base*>(I, "GetStateInstanceByQualifiedName", Path)
			            : I->GetStateInstanceByQualifiedName(Path));
			break;
		}
		case EQuery::SwitchActiveState:
			// Switching to the active state keeps the same few states at every size.
			if (bByName)
				CallFunctionByName(I, "SwitchActiveState", M.Target, false);
			else
				I->SwitchActiveState(M.Target, false);
			break;
		case EQuery::AllStateInstances:
			if (bByName)
				CallFunctionByName(I, "GetAllStateInstances", Instances);
			else
				I->GetAllStateInstances(Instances);
			benchmark::DoNotOptimize(Instances.Num());
			break;
		}
	}
	// N is the requested number of states, not the number active, so the fitted curve shows how a
	// query grows with machine size.
	State.SetComplexityN(State.range(0));
}

// 100 machines of 1,000 nodes (500 states in a chain): blocking on the game thread, or all started
// asynchronously in one frame and then frames until all are initialised. Reports machines per second and the
// longest frame.
UClass* ChainClass()
{
	// Built once and shared by the blocking and asynchronous runs: 500 states joined by 499
	// transitions.
	static UClass* Class = []
	{
		FSMGraphBuilder G("AsyncChain");
		FSMGraphBuilder::FNodeId Previous = -1;
		for (int32 I = 0; I < 500; ++I)
		{
			const auto S = G.State(FString::Printf("S%d", I));
			// S0 has no predecessor, so the first transition is added at I = 1, from S0 to S1, and
			// the last runs from S498 to S499.
			if (Previous >= 0)
				G.Transition(Previous, S, 0, [](USMInstance*) { return bool(GNever); });
			Previous = S;
		}
		G.InstanceDefaults([](USMInstance& D) { D.SetTickRegistered(false); });
		return G.Build();
	}();
	return Class;
}

// Each iteration creates 100 fresh instances, measures their initialisation with its own clock,
// then shuts them down and collects them. Creation and cleanup stay outside the reported time.
void BM_InitializeMany(benchmark::State& State, bool bAsync)
{
	Engine();
	constexpr int32 Count = 100;
	UClass* Class = ChainClass();
	// Declared outside the loop, so it ends as the longest frame over all iterations.
	double Longest = 0.0;
	for (auto _ : State)
	{
		TArray<USMInstance*> Made;
		for (int32 K = 0; K < Count; ++K)
			Made.Add(NewObject<USMInstance>(BenchContext(), Class));
		const auto Start = std::chrono::steady_clock::now();
		if (!bAsync)
			for (USMInstance* I : Made)
				I->Initialize(BenchContext());
		else
		{
			for (USMInstance* I : Made)
				I->InitializeAsync(BenchContext());
			// The limit of 100 frames ends the wait even if some instance does not finish.
			for (int32 Frame = 0; Frame < 100; ++Frame)
			{
				// Tested before a frame is run, so no extra frame is timed once the last instance
				// is ready.
				bool bAll = true;
				for (USMInstance* I : Made)
					bAll = bAll && I->IsInitialized();
				if (bAll)
					break;
				const auto FrameStart = std::chrono::steady_clock::now();
				Engine().Frame();
				Longest = std::max(
				    Longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - FrameStart).count());
			}
		}
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
		// The benchmark is registered with UseManualTime, which needs this call in each iteration
		// and reports this value instead of the library's own clock.
		State.SetIterationTime(Seconds);
		State.PauseTiming();
		for (USMInstance* I : Made)
		{
			// Shutting down and collecting here keeps one iteration's 100 machines from adding to
			// the memory and collection work of the next.
			I->Shutdown();
			I->MarkAsGarbage();
		}
		CollectGarbage();
		State.ResumeTiming();
	}
	// The library multiplies Count by the iterations and divides by the total manual time: 3
	// iterations of 0.5 s give 300 / 1.5 = 200 machines per second.
	State.counters["machines_per_s"] = benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate);
	State.counters["workers"] = GThreadPool ? GThreadPool->GetNumThreads() : 0;
	if (bAsync)
		State.counters["longest_frame_ms"] = Longest * 1000.0;
}
} // namespace

// Registers the benchmarks in loops, since names and arguments are combined at run time, then runs
// them. The worker count is set first, before a benchmark can create the engine.
int main(int argc, char** argv)
{
	// The pool's worker count for the throughput runs: DORMIK_POOL_WORKERS=1 gives the one-worker figure.
	if (const char* Workers = std::getenv("DORMIK_POOL_WORKERS"))
		UEngine::SetThreadPoolWorkerCount(std::atoi(Workers));
	struct FNamed
	{
		const char* Name;
		EQuery Query;
	};
	const FNamed Queries[] = {{"MapFind", EQuery::Baseline},
	                          {"GetSingleActiveStateGuid", EQuery::SingleActive},
	                          {"GetSingleActiveStateGuidNested", EQuery::SingleActiveNested},
	                          {"TryGetNestedActiveState", EQuery::NestedActiveState},
	                          {"GetAllActiveStateGuids", EQuery::AllActiveGuids},
	                          {"GetStateInstanceByGuid", EQuery::StateInstanceByGuid},
	                          {"TryGetStateInfo", EQuery::StateInfo},
	                          {"QualifiedNameDepth1", EQuery::QualifiedDepth1},
	                          {"QualifiedNameDepth3", EQuery::QualifiedDepth3},
	                          {"SwitchActiveState", EQuery::SwitchActiveState},
	                          {"GetAllStateInstances", EQuery::AllStateInstances}};
	for (const bool bNested : {false, true})
		for (const FNamed& Q : Queries)
			for (const bool bByName : {false, true})
			{
				// The map find has no by-name form; a second registration would time the same code
				// twice.
				if (Q.Query == EQuery::Baseline && bByName)
					continue;
				// Gives names such as "Query/Flat/MapFind" and
				// "Query/Nested/TryGetStateInfo/ByName"; the library appends the size, for example
				// "/1000".
				const std::string Name = std::string("Query/") + (bNested ? "Nested/" : "Flat/") + Q.Name +
				                         (Q.Query == EQuery::Baseline ? ""
				                          : bByName                   ? "/ByName"
				                                                      : "/Native");
				// Complexity() without an argument lets the library choose the best-fitting curve
				// over the three sizes, using the N set by BM_Query.
				benchmark::RegisterBenchmark(Name.c_str(), BM_Query, Q.Query, bNested, bByName)
				    ->Arg(10)
				    ->Arg(100)
				    ->Arg(1000)
				    ->Complexity();
			}
	// Three fixed iterations replace the library's own search for a count, as each one initialises
	// 100 large machines.
	for (const bool bAsync : {false, true})
		benchmark::RegisterBenchmark(bAsync ? "InitializeMany/Async" : "InitializeMany/Blocking", BM_InitializeMany,
		                             bAsync)
		    ->UseManualTime()
		    ->Iterations(3)
		    ->Unit(benchmark::kMillisecond);
	// Takes the library's own flags out of argv. Registration has to come before the run below,
	// which covers what is registered by then.
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
