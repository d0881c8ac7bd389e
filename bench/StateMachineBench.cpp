// State-machine runtime costs: the update per instance as the instance count and the nesting depth grow (idle
// frames and frames that take a transition), the initialisation time as the graph grows, and the same small
// machine written with two Boost state-machine libraries (built with NDEBUG, as they ship) and as a hand-written
// switch, with our update cost printed as a ratio to each at the end. For steady figures pin the run to one core
// and repeat it: taskset -c N StateMachineBench --benchmark_repetitions=5 (the summary then uses the medians).
#include <benchmark/benchmark.h>

#include "SMTestSupport/SMGraphBuilder.h"
#include "Support/BenchRingFlags.h"
#include "Support/BoostMsmRing.h"
#include "Support/BoostStatechartRing.h"
#include "Testing/TestEngine.h"
#include "UObject/GarbageCollection.h"

#include <map>
#include <string>

namespace
{
constexpr int32 RingStates = 10;
constexpr float FrameDelta = 1.f / 60.f;
using BenchRing::GGo;
using BenchRing::GNever;

FTestEngine& Engine()
{
	static FTestEngine Instance;
	return Instance;
}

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

// Plain functions, as a compiled condition graph is: the builder calls them through their pointers.
bool Go(USMInstance*)
{
	return GGo;
}
bool Never(USMInstance*)
{
	return GNever;
}

// Ten states in a ring inside Owner, three transitions each: to the next state when GGo, and two further ones
// that never pass. The first added state is the entry state.
void AddRing(FSMGraphBuilder& G, FSMGraphBuilder::FNodeId Owner, const FString& Prefix)
{
	TArray<FSMGraphBuilder::FNodeId> States;
	for (int32 I = 0; I < RingStates; ++I)
		States.Add(G.State(FString::Printf("%sS%d", *Prefix, I), Owner));
	for (int32 I = 0; I < RingStates; ++I)
	{
		G.Transition(States[I], States[(I + 1) % RingStates], 0, &Go);
		G.Transition(States[I], States[(I + 2) % RingStates], 1, &Never);
		G.Transition(States[I], States[(I + 3) % RingStates], 2, &Never);
	}
}

// The ring at nesting depth Depth: depth 1 is the root itself, each further level one nested machine.
UClass* RingClass(int32 Depth)
{
	static std::map<int32, UClass*> Classes;
	if (UClass* Found = Classes[Depth])
		return Found;
	FSMGraphBuilder G(FString::Printf("BenchRing%d", Depth));
	FSMGraphBuilder::FNodeId Owner = FSMGraphBuilder::Root;
	for (int32 Level = 1; Level < Depth; ++Level)
		Owner = G.StateMachine(FString::Printf("M%d", Level), Owner);
	AddRing(G, Owner, "");
	G.InstanceDefaults([](USMInstance& D) { D.SetTickRegistered(false); });
	return Classes[Depth] = G.Build();
}

TArray<USMInstance*> MakeInstances(UClass* Class, int32 Count)
{
	TArray<USMInstance*> Out;
	for (int32 I = 0; I < Count; ++I)
	{
		USMInstance* Instance = NewObject<USMInstance>(BenchContext(), Class);
		Instance->Initialize(BenchContext());
		Instance->Start();
		Out.Add(Instance);
	}
	return Out;
}

void Release(TArray<USMInstance*>& Instances)
{
	for (USMInstance* Instance : Instances)
	{
		Instance->Shutdown();
		Instance->MarkAsGarbage();
	}
	Instances.Reset();
	CollectGarbage();
}

void BM_Update(benchmark::State& State, bool bBusy, int32 Depth)
{
	Engine();
	const int32 Count = int32(State.range(0));
	TArray<USMInstance*> Instances = MakeInstances(RingClass(Depth), Count);
	GGo = bBusy;
	// One untimed pass: an instance's first update also finds out how each of its events is called.
	for (USMInstance* Instance : Instances)
		Instance->Update(FrameDelta);
	// Driven as the engine's tick list drives the instances of state-machine components: before each update the
	// instances two and one ahead take their prefetch steps (the steps the list's earlier ones reach through the
	// component are the pointer to the instance, which an array here holds already).
	for (auto _ : State)
		for (int32 I = 0; I < Count; ++I)
		{
			if (I + 2 < Count)
				Instances[I + 2]->PrefetchAheadOfUpdate(0);
			if (I + 1 < Count)
				Instances[I + 1]->PrefetchAheadOfUpdate(1);
			Instances[I]->Update(FrameDelta);
		}
	GGo = false;
	State.SetComplexityN(Count);
	State.counters["ns_per_instance"] =
	    benchmark::Counter(double(Count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
	Release(Instances);
}

// A graph of about NodeCount nodes (states and transitions, machines counted as states): a flat chain, or chains of
// ten states inside nested machines that are chained themselves.
UClass* GraphClass(int32 NodeCount, bool bNested, int32& OutNodes)
{
	FSMGraphBuilder G(FString::Printf("BenchInit%d%s", NodeCount, bNested ? "Nested" : "Flat"));
	OutNodes = 0;
	auto Chain = [&](FSMGraphBuilder::FNodeId Owner, int32 States, const FString& Prefix)
	{
		FSMGraphBuilder::FNodeId Previous = -1;
		for (int32 I = 0; I < States; ++I)
		{
			const FSMGraphBuilder::FNodeId S = G.State(FString::Printf("%sS%d", *Prefix, I), Owner);
			if (Previous >= 0)
				G.Transition(Previous, S, 0, [](USMInstance*) { return bool(GNever); }), ++OutNodes;
			Previous = S;
			++OutNodes;
		}
	};
	if (!bNested)
		Chain(FSMGraphBuilder::Root, (NodeCount + 1) / 2, "");
	else
	{
		// Each group: a machine, ten states, nine inner transitions and one transition to the next group.
		const int32 Groups = std::max(1, NodeCount / 21);
		FSMGraphBuilder::FNodeId Previous = -1;
		for (int32 Group = 0; Group < Groups; ++Group)
		{
			const FSMGraphBuilder::FNodeId M = G.StateMachine(FString::Printf("M%d", Group));
			++OutNodes;
			Chain(M, 10, FString::Printf("M%d_", Group));
			if (Previous >= 0)
				G.Transition(Previous, M, 0, [](USMInstance*) { return bool(GNever); }), ++OutNodes;
			Previous = M;
		}
	}
	G.InstanceDefaults([](USMInstance& D) { D.SetTickRegistered(false); });
	return G.Build();
}

void BM_Initialize(benchmark::State& State, bool bNested)
{
	Engine();
	int32 Nodes = 0;
	UClass* Class = GraphClass(int32(State.range(0)), bNested, Nodes);
	TArray<USMInstance*> Done;
	for (auto _ : State)
	{
		USMInstance* Instance = NewObject<USMInstance>(BenchContext(), Class);
		Instance->Initialize(BenchContext());
		benchmark::DoNotOptimize(Instance->IsInitialized());
		State.PauseTiming();
		Done.Add(Instance);
		if (Done.Num() >= 8)
			Release(Done);
		State.ResumeTiming();
	}
	Release(Done);
	State.SetComplexityN(Nodes);
	State.counters["nodes"] = Nodes;
}

// ---- the small comparison machine: one nested machine holding the ring ----

void BM_Small_Ours(benchmark::State& State, bool bBusy)
{
	Engine();
	TArray<USMInstance*> Instances = MakeInstances(RingClass(2), 1);
	USMInstance* Instance = Instances[0];
	GGo = bBusy;
	Instance->Update(FrameDelta);
	for (auto _ : State)
		Instance->Update(FrameDelta);
	GGo = false;
	Release(Instances);
}

void BM_Small_BoostMsm(benchmark::State& State, bool bBusy)
{
	BenchMsm::FMachine* Machine = BenchMsm::Create();
	GGo = bBusy;
	for (auto _ : State)
		BenchMsm::Tick(Machine);
	GGo = false;
	benchmark::DoNotOptimize(BenchMsm::CurrentState(Machine));
	BenchMsm::Destroy(Machine);
}

void BM_Small_BoostStatechart(benchmark::State& State, bool bBusy)
{
	BenchStatechart::FMachine* Machine = BenchStatechart::Create();
	GGo = bBusy;
	for (auto _ : State)
		BenchStatechart::Tick(Machine);
	GGo = false;
	BenchStatechart::Destroy(Machine);
}

// Written here and built like our own code: it has no assertions for NDEBUG to remove.
struct FSwitchMachine
{
	int32 Outer = 0;
	int32 Inner = 0;
	void Update()
	{
		switch (Outer)
		{
		case 0:
			switch (Inner)
			{
#define SM_SWITCH_CASE(I)                                                                                              \
	case I:                                                                                                            \
		if (GGo)                                                                                                       \
			Inner = (I + 1) % 10;                                                                                      \
		else if (GNever)                                                                                               \
			Inner = (I + 2) % 10;                                                                                      \
		else if (GNever)                                                                                               \
			Inner = (I + 3) % 10;                                                                                      \
		break;
				SM_SWITCH_CASE(0)
				SM_SWITCH_CASE(1)
				SM_SWITCH_CASE(2)
				SM_SWITCH_CASE(3)
				SM_SWITCH_CASE(4)
				SM_SWITCH_CASE(5)
				SM_SWITCH_CASE(6)
				SM_SWITCH_CASE(7)
				SM_SWITCH_CASE(8)
				SM_SWITCH_CASE(9)
#undef SM_SWITCH_CASE
			}
			if (GNever)
				Outer = 1;
			break;
		default:
			break;
		}
	}
};

void BM_Small_Switch(benchmark::State& State, bool bBusy)
{
	FSwitchMachine Machine;
	GGo = bBusy;
	for (auto _ : State)
	{
		Machine.Update();
		benchmark::DoNotOptimize(Machine.Inner);
	}
	GGo = false;
}

// Keeps each run's CPU time per iteration (the median when the run is repeated) so the comparisons can be printed
// after the run: our small machine against each peer, the per-instance update cost across instance counts, and
// the initialisation time per graph size.
class FRatioReporter : public benchmark::ConsoleReporter
{
public:
	void ReportRuns(const std::vector<Run>& Runs) override
	{
		for (const Run& R : Runs)
		{
			if (R.iterations <= 0 || R.error_occurred)
				continue;
			// CPU time: on a shared machine a pinned run still loses wall time to whatever else the core runs.
			const double Seconds = R.cpu_accumulated_time / double(R.iterations);
			if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median")
				Medians[R.run_name.str()] = Seconds;
			else if (R.run_type == Run::RT_Iteration)
				Times[R.run_name.str()] = Seconds;
		}
		ConsoleReporter::ReportRuns(Runs);
	}

	void PrintSummary() const
	{
		PrintPeerRatios();
		PrintScaling();
		PrintInitialization();
	}

private:
	// Seconds per iteration, or a negative value when the run did not take place.
	double Find(const std::string& Name) const
	{
		if (const auto It = Medians.find(Name); It != Medians.end())
			return It->second;
		const auto It = Times.find(Name);
		return It != Times.end() ? It->second : -1.0;
	}

	void PrintPeerRatios() const
	{
		// The bounds the state-machine update has to reach against each peer (0: none set).
		struct FBound
		{
			const char* Mode;
			const char* Peer;
			double MaxRatio;
		};
		static const FBound Bounds[] = {
		    {"Idle", "BoostMsm", 5.0}, {"Busy", "BoostMsm", 10.0}, {"Busy", "BoostStatechart", 3.0}};
		for (const char* Mode : {"Idle", "Busy"})
		{
			const double Ours = Find(std::string("Small/") + Mode + "/Ours");
			if (Ours <= 0)
				continue;
			for (const char* Peer : {"BoostMsm", "BoostStatechart", "Switch"})
			{
				const double Theirs = Find(std::string("Small/") + Mode + "/" + Peer);
				if (Theirs <= 0)
					continue;
				const double Ratio = Ours / Theirs;
				std::printf("ratio %s: ours / %s = %.1f (%.1f ns vs %.1f ns)", Mode, Peer, Ratio, Ours * 1e9,
				            Theirs * 1e9);
				for (const FBound& Bound : Bounds)
					if (std::string(Bound.Mode) == Mode && std::string(Bound.Peer) == Peer)
						std::printf("  bound %.0fx: %s", Bound.MaxRatio, Ratio <= Bound.MaxRatio ? "met" : "MISSED");
				std::printf("\n");
			}
		}
	}

	// Per-instance cost at each count; the largest count should stay within twice the cost at 100.
	void PrintScaling() const
	{
		for (const char* Mode : {"Idle", "Busy"})
			for (const int32 Depth : {1, 3, 5})
			{
				const std::string Family = std::string("Update/") + Mode + "/Depth" + std::to_string(Depth) + "/";
				std::printf("per instance %s depth %d:", Mode, Depth);
				double At100 = -1.0;
				double At10000 = -1.0;
				for (const int32 Count : {1, 100, 1000, 10000})
				{
					const double Seconds = Find(Family + std::to_string(Count));
					if (Seconds <= 0)
						continue;
					const double PerInstance = Seconds / Count * 1e9;
					std::printf(" %d: %.1f ns", Count, PerInstance);
					if (Count == 100)
						At100 = PerInstance;
					if (Count == 10000)
						At10000 = PerInstance;
				}
				if (At100 > 0 && At10000 > 0)
					std::printf("  10000/100 = %.2f (bound 2: %s)", At10000 / At100,
					            At10000 <= 2.0 * At100 ? "met" : "MISSED");
				std::printf("\n");
			}
	}

	void PrintInitialization() const
	{
		for (const char* Shape : {"Flat", "Nested"})
		{
			std::printf("initialisation %s:", Shape);
			for (const int32 Nodes : {100, 1000, 5000})
			{
				const double Seconds = Find(std::string("Initialize/") + Shape + "/" + std::to_string(Nodes));
				if (Seconds > 0)
					std::printf(" %d: %.1f us", Nodes, Seconds * 1e6);
			}
			std::printf("\n");
		}
	}

	std::map<std::string, double> Times;
	std::map<std::string, double> Medians;
};
} // namespace

int main(int argc, char** argv)
{
	for (const bool bBusy : {false, true})
		for (const int32 Depth : {1, 3, 5})
			benchmark::RegisterBenchmark(
			    FString::Printf("Update/%s/Depth%d", bBusy ? "Busy" : "Idle", Depth).Str().c_str(), BM_Update, bBusy,
			    Depth)
			    ->Arg(1)
			    ->Arg(100)
			    ->Arg(1000)
			    ->Arg(10000)
			    ->Complexity(benchmark::oN)
			    ->Unit(benchmark::kMicrosecond);
	for (const bool bNested : {false, true})
		benchmark::RegisterBenchmark(bNested ? "Initialize/Nested" : "Initialize/Flat", BM_Initialize, bNested)
		    ->Arg(100)
		    ->Arg(1000)
		    ->Arg(5000)
		    ->Complexity(benchmark::oAuto)
		    ->Unit(benchmark::kMicrosecond);
	for (const bool bBusy : {false, true})
	{
		const std::string Mode = bBusy ? "Busy" : "Idle";
		benchmark::RegisterBenchmark(("Small/" + Mode + "/Ours").c_str(), BM_Small_Ours, bBusy);
		benchmark::RegisterBenchmark(("Small/" + Mode + "/BoostMsm").c_str(), BM_Small_BoostMsm, bBusy);
		benchmark::RegisterBenchmark(("Small/" + Mode + "/BoostStatechart").c_str(), BM_Small_BoostStatechart, bBusy);
		benchmark::RegisterBenchmark(("Small/" + Mode + "/Switch").c_str(), BM_Small_Switch, bBusy);
	}
	benchmark::Initialize(&argc, argv);
	FRatioReporter Reporter;
	benchmark::RunSpecifiedBenchmarks(&Reporter);
	Reporter.PrintSummary();
	benchmark::Shutdown();
	return 0;
}
