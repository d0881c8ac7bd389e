// Peers agree over a seeded lossy link (drop, duplication and reordering below the reliability layer): per seed a
// random sequence of requests over random frames, then every client's missions equal the server's, copy for copy
// and event for event. Two layouts: a manager on an actor every client sees, and a manager on each player's
// controller, where loads reach the owning client.
#include "MOScriptedPlay.h"
#include "MOTestFixture.h"
#include "Testing/NetTestHarness.h"
#include "Testing/TestScale.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace
{
constexpr int32 SeedsPerShard = RoundsForBuild(100, 4);
// Each shard is a separate test case with its own range of seeds, so shards can run apart from
// each other.
constexpr int32 Shards = 10;
constexpr int32 Steps = 24;

enum class ELayout : uint8
{
	SharedActor,
	PlayerControllers,
};

// A server manager and the client managers that must end equal to it.
struct FMirror
{
	UMOMissionsManager* Authority = nullptr;
	// Two copies for the shared actor, one per client; a single copy for a controller, which
	// exists only on its owner's machine.
	std::vector<UMOMissionsManager*> Copies;
	// Null until the first save of the run. It is kept in the root set, because nothing the
	// garbage collector follows refers to it.
	UMissionSaveGame* Save = nullptr;
};

std::string Describe(const FString& Text)
{
	return std::string(*Text);
}

// Where two logs first differ, with both entries.
std::string FirstDifference(const FMissionEventLog& Expected, const FMissionEventLog& Actual)
{
	// Runs to the end of the longer log, so a missing tail is reported as well. With 5 server
	// entries and 4 equal client entries, the result names event 4 and shows "(end)" for the
	// client.
	const int32 Count = std::max(Expected.Entries.Num(), Actual.Entries.Num());
	for (int32 I = 0; I < Count; ++I)
	{
		const FString E = I < Expected.Entries.Num() ? Expected.Entries[I] : FString("(end)");
		const FString A = I < Actual.Entries.Num() ? Actual.Entries[I] : FString("(end)");
		if (E != A)
			return "event " + std::to_string(I) + ": server " + Describe(E) + ", client " + Describe(A);
	}
	return "no difference";
}

// One seed's run: the failure, empty when every peer agrees.
std::string RunSeed(ELayout Layout, uint64 Seed)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Seed);
	std::map<const UMOMissionsManager*, FMissionEventLogPtr> Logs;
	std::vector<FMirror> Mirrors;
	// Cleans up on every return path. Declared after the engine, the harness and the mirrors, it
	// is destroyed before them, so they still exist while it works.
	struct FRelease
	{
		// A reference, because the mirrors and their saves are filled in after this object is
		// made.
		std::vector<FMirror>& Mirrors;
		~FRelease()
		{
			for (FMirror& Mirror : Mirrors)
				if (Mirror.Save)
					Mirror.Save->RemoveFromRoot();
			UMOTraceListener::ReleaseAll();
			FMissionBuilder::ReleaseAll();
		}
	} Release{Mirrors};

	FNetTestHarness::FPeer& Server = Net.StartServer(
	    NM_DedicatedServer, Layout == ELayout::PlayerControllers ? AMOMissionGameMode::StaticClass() : nullptr);
	FNetTestHarness::FPeer* Clients[] = {&Net.AddClient(), &Net.AddClient()};
	if (!Net.PumpUntilIdle())
		return "the clients did not connect";
	if (Layout == ELayout::SharedActor)
	{
		FActorSpawnParameters Params;
		Params.Owner = Net.GetServerPlayerOf(*Clients[0]);
		AMOMissionActor* Actor = Server.World->SpawnActor<AMOMissionActor>(Params);
		if (!Net.PumpUntilIdle())
			return "the mission actor did not reach the clients";
		FMirror& Mirror = Mirrors.emplace_back();
		Mirror.Authority = Actor->Missions;
		for (FNetTestHarness::FPeer* Client : Clients)
		{
			// The net id is what the two sides have in common, so it leads from the server's actor
			// to this client's copy.
			auto* Copy = Cast<AMOMissionActor>(Client->Driver->FindObjectByNetId(Server.Driver->GetNetId(Actor)));
			if (!Copy)
				return "a client has no copy of the mission actor";
			Mirror.Copies.push_back(Copy->Missions);
		}
	}
	else
		for (FNetTestHarness::FPeer* Client : Clients)
		{
			// The same player seen from both sides: the controller on the server and the one on
			// the client's machine. Their managers form one mirror.
			auto* Own = Cast<AMOMissionController>(Net.GetServerPlayerOf(*Client));
			auto* Local = Cast<AMOMissionController>(Net.GetLocalPlayerOf(*Client));
			if (!Own || !Local)
				return "a player has no mission controller";
			FMirror& Mirror = Mirrors.emplace_back();
			Mirror.Authority = Own->Missions;
			Mirror.Copies.push_back(Local->Missions);
		}
	for (const FMirror& Mirror : Mirrors)
	{
		// Listeners are bound before the first request, so the logs on both sides start empty and
		// can be compared from the first entry to the last.
		UMOTraceListener::Bind(Mirror.Authority, Logs[Mirror.Authority] = std::make_shared<FMissionEventLog>());
		for (UMOMissionsManager* Copy : Mirror.Copies)
			UMOTraceListener::Bind(Copy, Logs[Copy] = std::make_shared<FMissionEventLog>());
	}
	// The links turn lossy only after connecting and spawning, so the bad conditions apply to the
	// mission calls.
	Net.SetAllLinks(FLinkConditions::Lossy(0.1, 0.1, 0.1));

	const std::vector<UMission*> Missions = BuildSeededMissions();
	// The same seed drives the links and the requests, so its number is enough to repeat a run.
	FMissionRandom Random(Seed);
	for (int32 Step = 0; Step < Steps; ++Step)
	{
		FMirror& Mirror = Mirrors[Random.Next(Mirrors.size())];
		UMOMissionsManager* Manager = Mirror.Authority;
		// Kinds 0 to 2 are the shared seeded requests. Kind 3 depends on the layout: an end on
		// every machine, or a save or load.
		const int32 Kind = Random.Next(4);
		if (Kind < 3)
			RaiseSeededRequest(Kind, Random, Manager, Missions, Step);
		else if (Layout == ELayout::SharedActor)
		{
			// Ending is local, so game code ends a mission on every machine once they agree.
			if (!Net.PumpUntilIdle(2000))
				return "the links did not go idle before an end";
			UMission* Mission = Missions[Random.Next(Missions.size())];
			// Drawn once and passed to every machine. A separate draw for each would end the same
			// mission as a success on one and a failure on another.
			const bool bSuccess = Random.Next(2) == 0;
			Manager->EndMission(Mission, bSuccess);
			for (UMOMissionsManager* Copy : Mirror.Copies)
				Copy->EndMission(Mission, bSuccess);
		}
		else if (!Mirror.Save || Random.Next(2) == 0)
		{
			// The first turn has to save, since there is nothing to load yet; after that a draw
			// picks between saving into the same object and loading from it.
			if (!Mirror.Save)
			{
				Mirror.Save = NewObject<UMissionSaveGame>();
				Mirror.Save->AddToRoot();
			}
			Manager->SaveMissionsToObject(Mirror.Save);
		}
		else
			Manager->LoadMissionsFromObject(Mirror.Save);
		// Pumps 0 to 2 frames, so several requests can be under way at once.
		Net.Frames(Random.Next(3));
	}
	if (!Net.PumpUntilIdle(2000))
		return "the links did not go idle";

	for (size_t M = 0; M < Mirrors.size(); ++M)
	{
		const FMirror& Mirror = Mirrors[M];
		const FString Expected = UMOTraceListener::DumpMissions(Mirror.Authority);
		for (size_t C = 0; C < Mirror.Copies.size(); ++C)
		{
			const std::string Where = "manager " + std::to_string(M) + ", client copy " + std::to_string(C) + ": ";
			const FString Actual = UMOTraceListener::DumpMissions(Mirror.Copies[C]);
			if (Actual != Expected)
				return Where + "missions differ\nserver:\n" + Describe(Expected) + "\nclient:\n" + Describe(Actual);
			// Equal missions are not enough: both sides must also have raised the same events in
			// the same order.
			const FMissionEventLog& ServerLog = *Logs[Mirror.Authority];
			const FMissionEventLog& ClientLog = *Logs[Mirror.Copies[C]];
			if (ServerLog.Entries != ClientLog.Entries)
				return Where + "events differ at " + FirstDifference(ServerLog, ClientLog);
		}
	}
	return {};
}

// DORMIK_MISSION_SEED=N runs that seed alone (in the first shard).
bool SeedFromEnvironment(uint64& Out)
{
	const char* Text = std::getenv("DORMIK_MISSION_SEED");
	if (!Text || !*Text)
		return false;
	Out = std::strtoull(Text, nullptr, 10);
	return true;
}

void RunShard(ELayout Layout, int32 Shard)
{
	uint64 Only = 0;
	const bool bOnly = SeedFromEnvironment(Only);
	// Otherwise all ten shards would repeat the one seed.
	if (bOnly && Shard != 0)
		GTEST_SKIP() << "DORMIK_MISSION_SEED runs in the first shard";
	const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
	for (int32 I = 0; I < (bOnly ? 1 : SeedsPerShard); ++I)
	{
		// Shards cover neighbouring ranges without overlap, starting at 1. With 100 seeds per
		// shard, shard 3 runs seeds 301 to 400.
		const uint64 Seed = bOnly ? Only : uint64(Shard * SeedsPerShard + I + 1);
		const std::string Failure = RunSeed(Layout, Seed);
		if (!Failure.empty())
		{
			// The test name ends in its shard, such as "/3". That part is cut off and replaced
			// with "/0", because a single seed runs only in the first shard.
			ADD_FAILURE() << "seed " << Seed << " failed (rerun it alone with DORMIK_MISSION_SEED=" << Seed
			              << " MissionObjectivesTests --gtest_filter='" << Test->test_suite_name() << "."
			              << std::string(Test->name()).substr(0, std::string(Test->name()).find('/'))
			              << "/0'): " << Failure;
			// One failing seed ends the shard, so the log shows one full report instead of many.
			return;
		}
	}
}
} // namespace

// The parameter is the shard number.
class FMissionConvergence : public ::testing::TestWithParam<int32>
{
};

TEST_P(FMissionConvergence, EveryClientOfASharedActorEndsWithTheServersMissionsAndEvents)
{
	RunShard(ELayout::SharedActor, GetParam());
}

TEST_P(FMissionConvergence, EachPlayersClientEndsWithItsControllersMissionsAndEventsThroughSavesAndLoads)
{
	RunShard(ELayout::PlayerControllers, GetParam());
}

// The end of Range is exclusive, so the shards are 0 to 9.
INSTANTIATE_TEST_SUITE_P(Shards, FMissionConvergence, ::testing::Range(0, Shards));
