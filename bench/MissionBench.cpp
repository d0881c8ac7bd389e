// Missions at N = 10 to 10,000 active copies, each a root text node with ten objective children and an end node
// waiting for all ten: one engine frame, completions, starts, and saving and loading through a slot. Baselines in
// the same run: a hand-written tracker (plain structs, a name-to-objective hash map and counters) doing the same
// starts and completions, and a plain binary dump of the same progress fields.
#include "Core/MemoryWriter.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "MOObjectiveNode.h"
#include "MOTestSupport/MissionBuilder.h"
#include "MissionSaveGame.h"
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"
#include "Serialization/TaggedProperties.h"
#include "Testing/TestEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace
{
// Sizes the tracker's arrays and the dump's nodes as well as the graphs, so missions and baselines
// stay the same shape.
constexpr int32 Objectives = 10;
// About a billion repetitions, more than a run will reach, so an objective with this count stays
// active and each completion does the same work.
constexpr int32 Endless = 1 << 30;

// Used both to build the graphs and to complete objectives, so the two sides cannot drift apart.
FName ObjectiveName(const FString& Prefix, int32 K)
{
	return FName(FString::Printf("%s_O%d", *Prefix, K));
}

// The shape: one asset per mission with its own objective names, or one asset (shared names) for every copy.
TArray<UMission*> BuildShape(int32 Count, int32 Repetitions, bool bShared, TArray<FString>& Prefixes)
{
	TArray<UMission*> Assets;
	// Prefixes gets one entry per distinct asset, while Assets is padded to Count below by
	// repeating the single shared one.
	const int32 Distinct = bShared ? 1 : Count;
	for (int32 I = 0; I < Distinct; ++I)
	{
		// The name ends in a letter: the engine's unique-name rule continues from a trailing number, so a copy of
		// "..._5" made while another copy of it lives would probe through the names of missions 6, 7, ...
		const FString Prefix = FString::Printf("MB%s%d_%d_M", bShared ? "S" : "U", Repetitions == 1 ? 1 : 0, I);
		FMissionBuilder Builder(Prefix);
		// Each call adds one path, and the ten paths meet in the same Root and End. For mission 5
		// with one repetition, K = 3 gives "Root -> O3:obj(MBU1_5_M_O3 x1) -> End:end(success)".
		for (int32 K = 0; K < Objectives; ++K)
			Builder.Graph(FString::Printf("Root -> O%d:obj(%s x%d) -> End:end(success)", K,
			                              *ObjectiveName(Prefix, K).ToString(), Repetitions));
		Assets.Add(Builder.Build());
		Prefixes.Add(Prefix);
	}
	while (Assets.Num() < Count)
		Assets.Add(Assets[0]);
	return Assets;
}

// Holds the engine, the assets and the current manager for one benchmark. Engine is the first
// member, so it exists before the constructor body creates the world and is still alive when the
// destructor releases the built missions.
struct FMissionWorld
{
	explicit FMissionWorld(int32 InCount, int32 Repetitions = Endless, bool bShared = false) : Count(InCount)
	{
		World = Engine.CreateWorld("MissionBench");
		World->SpawnActor<APlayerController>();
		Owner = World->SpawnActor(AActor::StaticClass());
		Assets = BuildShape(Count, Repetitions, bShared, Prefixes);
		// Each start gets an id of its own, which tells the copies apart when they all come from
		// one shared asset.
		for (int32 I = 0; I < Count; ++I)
			Ids.Add(FName(FString::Printf("Run%d", I)));
		NewManager();
	}
	~FMissionWorld() { FMissionBuilder::ReleaseAll(); }

	// A fresh manager (the old one and its copies go with the next collection).
	void NewManager()
	{
		// Null only on the first call, from the constructor. The new manager has no missions, so
		// callers follow up with StartAll.
		if (Manager)
			Manager->DestroyComponent();
		Manager = NewObject<UMOMissionsManager>(Owner);
		Manager->RegisterComponent();
	}
	void StartAll()
	{
		for (int32 I = 0; I < Count; ++I)
			Manager->StartMission(Assets[I], Ids[I]);
	}
	// With a single prefix the mission index is ignored, because every copy then answers to the
	// same names.
	FName Name(int32 Mission, int32 K) const { return ObjectiveName(Prefixes[Prefixes.Num() == 1 ? 0 : Mission], K); }

	FTestEngine Engine;
	int32 Count;
	UWorld* World = nullptr;
	AActor* Owner = nullptr;
	UMOMissionsManager* Manager = nullptr;
	TArray<UMission*> Assets;
	TArray<FString> Prefixes;
	TArray<FName> Ids;
};

void SetN(benchmark::State& State, int64 N)
{
	State.SetComplexityN(N);
}

// The hand-written tracker: what the same bookkeeping costs without objects, events or networking.
struct FTracker
{
	struct FObjective
	{
		int32 Count = 0;
		int32 Needed = 1;
		bool bDone = false;
	};
	struct FMission
	{
		std::array<FObjective, Objectives> Nodes;
		int32 Remaining = Objectives;
		bool bEnded = false;
	};
	std::vector<FMission> Missions;
	// Maps an objective name to the (mission, node) pairs still waiting for it. Indices are stored
	// instead of pointers, since Missions may reallocate as Start appends. A finished objective
	// drops out of its list, so it is not counted again.
	std::unordered_map<FName, std::vector<std::pair<int32, int32>>> ByName;

	void Start(const TArray<FName>& Names, int32 Needed)
	{
		const int32 Index = int32(Missions.size());
		Missions.emplace_back();
		for (int32 K = 0; K < Objectives; ++K)
		{
			Missions.back().Nodes[K].Needed = Needed;
			ByName[Names[K]].push_back({Index, K});
		}
	}
	void Complete(FName Name)
	{
		auto Found = ByName.find(Name);
		if (Found == ByName.end())
			return;
		std::vector<std::pair<int32, int32>>& Entries = Found->second;
		for (size_t I = 0; I < Entries.size();)
		{
			FMission& Mission = Missions[Entries[I].first];
			FObjective& Objective = Mission.Nodes[Entries[I].second];
			if (++Objective.Count >= Objective.Needed)
			{
				Objective.bDone = true;
				// Counts down from ten, so the mission ends with its last objective without a scan
				// over the others.
				if (--Mission.Remaining == 0)
					Mission.bEnded = true;
				Entries[I] = Entries.back();
				Entries.pop_back();
			}
			else
				++I;
		}
	}
};

struct FTrackerWorld
{
	FTrackerWorld(int32 InCount, int32 Repetitions, bool bShared) : Count(InCount), Needed(Repetitions)
	{
		// The names are made up front, so StartAll times the bookkeeping and not the formatting of
		// strings. When shared, every row holds T0_O0 to T0_O9.
		for (int32 I = 0; I < Count; ++I)
		{
			TArray<FName> Row;
			for (int32 K = 0; K < Objectives; ++K)
				Row.Add(FName(FString::Printf("T%d_O%d", bShared ? 0 : I, K)));
			Names.Add(Row);
		}
	}
	void StartAll()
	{
		// A fresh tracker drops all earlier progress, so the benchmarks can call StartAll again as
		// their reset.
		Tracker = FTracker();
		for (int32 I = 0; I < Count; ++I)
			Tracker.Start(Names[I], Needed);
	}
	int32 Count;
	int32 Needed;
	TArray<TArray<FName>> Names;
	FTracker Tracker;
};
} // namespace

static void BM_Frame(benchmark::State& State)
{
	// The run without missions still has the same world, assets and manager, so the difference
	// between the two is what active missions add to a frame.
	const bool bWithMissions = State.range(1) != 0;
	FMissionWorld W(int32(State.range(0)));
	if (bWithMissions)
		W.StartAll();
	W.Engine.Frame();
	for (auto _ : State)
		W.Engine.Frame();
	SetN(State, State.range(0));
}
BENCHMARK(BM_Frame)
    ->ArgsProduct({{10, 100, 1000, 10000}, {0, 1}})
    ->ArgNames({"N", "missions"})
    ->Unit(benchmark::kMicrosecond);

static void BM_CompleteRepetition(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)));
	W.StartAll();
	int32 I = 0;
	// Goes round the missions, completing the first objective of each. None of them ever finishes,
	// so no reset is needed.
	for (auto _ : State)
		W.Manager->CompleteObjective(W.Name(I++ % W.Count, 0));
	SetN(State, W.Count);
}

static void BM_TrackerRepetition(benchmark::State& State)
{
	FTrackerWorld W(int32(State.range(0)), Endless, false);
	W.StartAll();
	int32 I = 0;
	for (auto _ : State)
		W.Tracker.Complete(W.Names[I++ % W.Count][0]);
	SetN(State, W.Count);
}

// Completions that complete an objective but do not end its mission (the first nine of each).
static void BM_CompleteCompleting(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)), 1);
	W.StartAll();
	int32 Next = 0;
	for (auto _ : State)
	{
		// After nine completions for each mission nothing is left that would not end one, so
		// everything is restarted with the clock stopped. For N = 10 that is every 90 completions.
		if (Next == W.Count * (Objectives - 1))
		{
			State.PauseTiming();
			W.NewManager();
			W.StartAll();
			Next = 0;
			State.ResumeTiming();
		}
		// Nine steps per mission: Next = 13 is mission 1, objective 4. Objective 9 is never
		// reached, which keeps every mission running.
		W.Manager->CompleteObjective(W.Name(Next / (Objectives - 1), Next % (Objectives - 1)));
		++Next;
	}
	SetN(State, W.Count);
}

static void BM_TrackerCompleting(benchmark::State& State)
{
	FTrackerWorld W(int32(State.range(0)), 1, false);
	W.StartAll();
	int32 Next = 0;
	for (auto _ : State)
	{
		if (Next == W.Count * (Objectives - 1))
		{
			State.PauseTiming();
			W.StartAll();
			Next = 0;
			State.ResumeTiming();
		}
		W.Tracker.Complete(W.Names[Next / (Objectives - 1)][Next % (Objectives - 1)]);
		++Next;
	}
	SetN(State, W.Count);
}

// The tenth completion, which ends its mission through its end node.
static void BM_CompleteEnding(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)), 1);
	W.StartAll();
	int32 Mission = 0;
	for (auto _ : State)
	{
		State.PauseTiming();
		if (Mission == W.Count)
		{
			W.NewManager();
			W.StartAll();
			Mission = 0;
		}
		// Nine objectives are completed untimed, so the timed call below is the one that ends the
		// mission.
		for (int32 K = 0; K < Objectives - 1; ++K)
			W.Manager->CompleteObjective(W.Name(Mission, K));
		State.ResumeTiming();
		W.Manager->CompleteObjective(W.Name(Mission, Objectives - 1));
		++Mission;
	}
	SetN(State, W.Count);
}

static void BM_TrackerEnding(benchmark::State& State)
{
	FTrackerWorld W(int32(State.range(0)), 1, false);
	W.StartAll();
	int32 Mission = 0;
	for (auto _ : State)
	{
		State.PauseTiming();
		if (Mission == W.Count)
		{
			W.StartAll();
			Mission = 0;
		}
		for (int32 K = 0; K < Objectives - 1; ++K)
			W.Tracker.Complete(W.Names[Mission][K]);
		State.ResumeTiming();
		W.Tracker.Complete(W.Names[Mission][Objectives - 1]);
		++Mission;
	}
	SetN(State, W.Count);
}

// One name registered in all N missions: every completion advances each of them.
static void BM_CompleteShared(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)), Endless, true);
	W.StartAll();
	// The endless count keeps all N objectives registered, so the work per call stays the same
	// from the first iteration to the last.
	for (auto _ : State)
		W.Manager->CompleteObjective(W.Name(0, 0));
	SetN(State, W.Count);
}

static void BM_TrackerShared(benchmark::State& State)
{
	FTrackerWorld W(int32(State.range(0)), Endless, true);
	W.StartAll();
	for (auto _ : State)
		W.Tracker.Complete(W.Names[0][0]);
	SetN(State, W.Count);
}

// StartMission of all N missions into an empty manager.
static void BM_Start(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)));
	for (auto _ : State)
	{
		State.PauseTiming();
		W.NewManager();
		// Clears away the old manager and its missions before the clock starts again, so the timed
		// starts do not run on top of the last round's leftovers.
		W.Engine.CollectGarbage();
		State.ResumeTiming();
		W.StartAll();
	}
	SetN(State, W.Count);
}

static void BM_TrackerStart(benchmark::State& State)
{
	FTrackerWorld W(int32(State.range(0)), Endless, false);
	for (auto _ : State)
		W.StartAll();
	SetN(State, W.Count);
}

namespace
{
// Mid-mission progress: the first objective of each mission completed.
void Progress(FMissionWorld& W)
{
	W.StartAll();
	for (int32 I = 0; I < W.Count; ++I)
		W.Manager->CompleteObjective(W.Name(I, 0));
}

// Size of the save data alone, written as tagged properties with objects and names as strings. The
// const_cast is needed because one serialise call serves reading and writing, and a writer only
// reads the data.
int64 RecoveryBytes(const FMissionSavegameData& Data)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Writer, false);
	UE::Object::SerializeTaggedProperties(StaticStruct<FMissionSavegameData>(), Ar,
	                                      const_cast<FMissionSavegameData*>(&Data), nullptr, nullptr);
	return Bytes.Num();
}
} // namespace

// N missions into a slot (the store kept in memory, so the figure is ours and not the disk's).
static void BM_SaveSlot(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)), 1);
	// Selected before the first save, so no slot in this benchmark reaches the disk.
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	Progress(W);
	for (auto _ : State)
		W.Manager->SaveMissionsToSlot("Bench", 0);
	// Read back once after the loop to get the size of what was really stored, reported next to
	// the size of the bare save data.
	TArray<uint8> Slot;
	IPlatformFeaturesModule::Get().GetSaveGameSystem()->LoadGame(false, "Bench", 0, Slot);
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(W.Manager->GetSavegameMissionsObject());
	State.counters["slot_bytes_per_mission"] = double(Slot.Num()) / W.Count;
	State.counters["recovery_bytes_per_mission"] = double(RecoveryBytes(Save->SaveData)) / W.Count;
	SetN(State, W.Count);
}

static void BM_LoadSlot(benchmark::State& State)
{
	FMissionWorld W(int32(State.range(0)), 1);
	IPlatformFeaturesModule::Get().SetSaveGameBackendForTest(ESaveGameBackend::ConsoleFake);
	Progress(W);
	W.Manager->SaveMissionsToSlot("Bench", 0);
	for (auto _ : State)
	{
		W.Manager->LoadMissionsFromSlot("Bench", 0);
		State.PauseTiming();
		// Each load leaves the missions it replaced behind as garbage, which is collected untimed
		// so that it does not pile up over the iterations.
		W.Engine.CollectGarbage();
		State.ResumeTiming();
	}
	SetN(State, W.Count);
}

namespace
{
// The same progress fields as plain structs: per mission its state, per node the active flag, the completed flag,
// the count and the activation time.
struct FDumpNode
{
	uint8 bActive = 0;
	uint8 bCompleted = 0;
	int32 Count = 0;
	int64 Time = 0;
};
struct FDumpMission
{
	uint8 State = 1;
	// Root, ten objectives and end, twelve nodes in that order.
	std::array<FDumpNode, Objectives + 2> Nodes;
};
std::vector<FDumpMission> DumpData(int32 Count)
{
	std::vector<FDumpMission> Data(static_cast<size_t>(Count));
	for (FDumpMission& M : Data)
	{
		M.Nodes[0].bActive = 1;
		// The same state that Progress leaves: first objective activated, completed and counted
		// once. The time is an arbitrary filler.
		M.Nodes[1] = {1, 1, 1, 42};
	}
	return Data;
}
void WriteDump(const std::vector<FDumpMission>& Data, std::vector<uint8>& Out)
{
	// clear keeps the capacity, so after the first iteration the buffer no longer has to grow.
	Out.clear();
	for (const FDumpMission& M : Data)
	{
		Out.push_back(M.State);
		for (const FDumpNode& N : M.Nodes)
		{
			// Packed by hand as 1 + 1 + 4 + 8 bytes, which leaves out the padding of the struct. A
			// mission takes 1 + 12 * 14 = 169 bytes. BM_DumpLoad reads with the same offsets, so
			// the two must change together.
			uint8 Buffer[14];
			Buffer[0] = N.bActive;
			Buffer[1] = N.bCompleted;
			std::memcpy(Buffer + 2, &N.Count, 4);
			std::memcpy(Buffer + 6, &N.Time, 8);
			Out.insert(Out.end(), Buffer, Buffer + sizeof(Buffer));
		}
	}
}
} // namespace

static void BM_DumpSave(benchmark::State& State)
{
	const std::vector<FDumpMission> Data = DumpData(int32(State.range(0)));
	std::vector<uint8> Out;
	for (auto _ : State)
	{
		WriteDump(Data, Out);
		benchmark::DoNotOptimize(Out.data());
	}
	State.counters["bytes_per_mission"] = double(Out.size()) / State.range(0);
	SetN(State, State.range(0));
}

static void BM_DumpLoad(benchmark::State& State)
{
	std::vector<uint8> Bytes;
	WriteDump(DumpData(int32(State.range(0))), Bytes);
	for (auto _ : State)
	{
		const size_t Count = static_cast<size_t>(State.range(0));
		// Allocated inside the loop on purpose of comparison: a mission load has to create its
		// objects as well.
		std::vector<FDumpMission> Data(Count);
		size_t At = 0;
		for (FDumpMission& M : Data)
		{
			M.State = Bytes[At++];
			for (FDumpNode& N : M.Nodes)
			{
				N.bActive = Bytes[At];
				N.bCompleted = Bytes[At + 1];
				// Copied with memcpy because the packed fields do not fall on aligned addresses.
				std::memcpy(&N.Count, &Bytes[At + 2], 4);
				std::memcpy(&N.Time, &Bytes[At + 6], 8);
				At += 14;
			}
		}
		benchmark::DoNotOptimize(Data.data());
	}
	SetN(State, State.range(0));
}

// oAuto fits the best matching growth curve over the four sizes, using the N that each benchmark
// passes to SetN.
#define MISSION_BENCH(Name, TimeUnit)                                                                                  \
	BENCHMARK(Name)                                                                                                    \
	    ->ArgName("N")                                                                                                 \
	    ->Arg(10)                                                                                                      \
	    ->Arg(100)                                                                                                     \
	    ->Arg(1000)                                                                                                    \
	    ->Arg(10000)                                                                                                   \
	    ->Complexity(benchmark::oAuto)                                                                                 \
	    ->Unit(TimeUnit)
// Each mission benchmark is followed by its tracker baseline in the same unit, so the rows can be
// read in pairs.
MISSION_BENCH(BM_CompleteRepetition, benchmark::kMicrosecond);
MISSION_BENCH(BM_TrackerRepetition, benchmark::kMicrosecond);
MISSION_BENCH(BM_CompleteCompleting, benchmark::kMicrosecond);
MISSION_BENCH(BM_TrackerCompleting, benchmark::kMicrosecond);
MISSION_BENCH(BM_CompleteEnding, benchmark::kMicrosecond);
MISSION_BENCH(BM_TrackerEnding, benchmark::kMicrosecond);
MISSION_BENCH(BM_CompleteShared, benchmark::kMicrosecond);
MISSION_BENCH(BM_TrackerShared, benchmark::kMicrosecond);
MISSION_BENCH(BM_Start, benchmark::kMillisecond);
MISSION_BENCH(BM_TrackerStart, benchmark::kMillisecond);
MISSION_BENCH(BM_SaveSlot, benchmark::kMillisecond);
MISSION_BENCH(BM_LoadSlot, benchmark::kMillisecond);
MISSION_BENCH(BM_DumpSave, benchmark::kMillisecond);
MISSION_BENCH(BM_DumpLoad, benchmark::kMillisecond);

BENCHMARK_MAIN();
