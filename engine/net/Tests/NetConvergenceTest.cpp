// The headline reliability check: under drop, duplication, reordering and delay, every client ends with the
// server's state and receives exactly the reliable calls sent to it, in order, once.
#include "NetTestFixture.h"
#include "Testing/TestScale.h"

#include "GameFramework/PlayerController.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace
{
constexpr int32 SeedsPerShard = RoundsForBuild(100, 4);
constexpr int32 Shards = 10;

// Carries the verdict of one run, the first failure and a text log of all calls, which lets two
// runs of one seed be compared.
struct FRunResult
{
	bool bOk = true;
	std::string Failure;
	std::string Log;
};

enum class EScenario : uint8
{
	Plain,
	Reconnect,
};

// Reliable calls per (connection, channel) in order, as text.
std::map<std::pair<uint32, uint32>, std::vector<std::string>> ReliableStreams(const UNetPeerDriver& Driver,
                                                                              bool bReceived)
{
	// The key is connection and channel together, because order is only checked within one
	// channel. Calls on different channels may overtake each other.
	std::map<std::pair<uint32, uint32>, std::vector<std::string>> Out;
	for (const FNetCallRecord& Record : Driver.GetCallLog())
		if (Record.bReliable && Record.bReceived == bReceived)
			Out[{Record.ConnectionId, Record.ChannelId}].push_back(
			    (Record.Target + " " + Record.Function + "(" + Record.Parms + ")").Str());
	return Out;
}

std::multiset<std::string> UnreliableCalls(const UNetPeerDriver& Driver, bool bReceived, uint32 ConnectionId)
{
	// A multiset keeps repeated texts, so a call that was delivered twice has a count of 2.
	std::multiset<std::string> Out;
	for (const FNetCallRecord& Record : Driver.GetCallLog())
		if (!Record.bReliable && Record.bReceived == bReceived && Record.ConnectionId == ConnectionId)
			Out.insert((Record.Target + " " + Record.Function + "(" + Record.Parms + ")").Str());
	return Out;
}

// Plays a random session over lossy links, lets the links settle and then compares both ends. The
// seed feeds the harness as well as the choices made here, so a failing run can be repeated
// exactly.
FRunResult RunConvergence(FTestEngine& Engine, uint64 Seed, EScenario Scenario, bool bBypassReliability = false)
{
	FRunResult Result;
	// Keeps only the first reason, while later failures still leave the run marked as failed.
	auto Fail = [&](const std::string& Why)
	{
		if (Result.bOk)
			Result.Failure = Why;
		Result.bOk = false;
	};
	FNetSettings Settings;
	Settings.ConnectionTimeout = 0.5;
	Settings.KeepAliveInterval = 0.05;
	Settings.bBypassReliability = bBypassReliability;
	FNetTestHarness Net(Engine, Seed, Settings);
	Net.SetAllLinks(FLinkConditions::Lossy(0.10, 0.05, 0.05, 0.01, 0.02));
	auto& Server = Net.StartServer();
	// The choices come from their own generator, seeded from the run's seed; seed 1 gives 7936.
	FSplitMix64 Random(Seed * 7919 + 17);
	std::vector<FNetTestHarness::FPeer*> Clients{&Net.AddClient(), &Net.AddClient()};
	std::vector<ANetTestActor*> Shared;
	for (int32 I = 0; I < 3; ++I)
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		ANetTestActor* Thing = Server.World->SpawnActor<ANetTestActor>(Params);
		UNetTestBit* Bit = NewObject<UNetTestBit>(Thing->Part);
		Thing->Part->Bits.Add(Bit);
		Shared.push_back(Thing);
	}
	// One actor per player, owned by its controller, for client and server calls.
	std::map<FNetTestHarness::FPeer*, ANetTestActor*> Owned;
	// One counter numbers the calls of all actors and both directions, so no two calls share the
	// same text. The check for duplicate unreliable calls depends on that.
	int32 Seq = 0;
	// Gives null until the client has a player on the server. A new actor is spawned the first
	// time and again when the controller has changed, as it does after a reconnect.
	auto ServerOwnedFor = [&](FNetTestHarness::FPeer* Client) -> ANetTestActor*
	{
		APlayerController* PC = Net.GetServerPlayerOf(*Client);
		if (!PC)
			return nullptr;
		// A reference into the map, so the actor spawned below is stored for the next frame. A
		// client seen for the first time gets a null entry, which IsValid rejects.
		ANetTestActor*& Thing = Owned[Client];
		if (!IsValid(Thing) || Thing->GetOwner() != PC)
		{
			FActorSpawnParameters Params;
			Params.NameMode = ESpawnActorNameMode::Requested;
			Params.Owner = PC;
			Thing = Server.World->SpawnActor<ANetTestActor>(Params);
		}
		return Thing;
	};
	const int32 ActiveFrames = 45;
	for (int32 Frame = 0; Frame < ActiveFrames; ++Frame)
	{
		if (Frame == 12)
			Clients.push_back(&Net.AddClient()); // joins late
		// Cuts the first client off in the middle of the traffic, so reliable calls to it are
		// still under way when its connection ends.
		if (Scenario == EScenario::Reconnect && Frame == 20)
			Net.SetLink(*Clients[0],
			            []
			            {
				            FLinkConditions C;
				            C.bDown = true;
				            return C;
			            }());
		for (ANetTestActor* Thing : Shared)
		{
			if (Random.NextBelow(2))
				Thing->Health = int32(Random.NextBelow(1000));
			if (Random.NextBelow(3) == 0)
				Thing->Label = FString::Printf("L%u", Random.NextBelow(50));
			if (Random.NextBelow(4) == 0)
				Thing->Speed = float(Random.NextBelow(100)) / 8.f;
			// The array gets 0 to 3 items, so it grows, shrinks and becomes empty in the course of
			// a run.
			if (Random.NextBelow(4) == 0)
			{
				Thing->Items.SetNum(int32(Random.NextBelow(4)));
				for (FNetTestItem& Item : Thing->Items)
				{
					Item.Count = int32(Random.NextBelow(9));
					Item.Ref = Shared[Random.NextBelow(uint32(Shared.size()))];
				}
			}
			if (Random.NextBelow(3) == 0)
				Thing->Part->Level = int32(Random.NextBelow(20));
			if (Random.NextBelow(3) == 0)
				Thing->Part->Bits[0]->Value = int32(Random.NextBelow(100));
			if (Random.NextBelow(5) == 0)
				Thing->Friend = Shared[Random.NextBelow(uint32(Shared.size()))];
			if (Random.NextBelow(2) == 0)
				CallFunctionByName(Thing, "MultiPing", ++Seq);
			if (Random.NextBelow(4) == 0)
				CallFunctionByName(Thing, "MultiPingU", ++Seq);
		}
		for (FNetTestHarness::FPeer* Client : Clients)
		{
			if (ANetTestActor* Thing = ServerOwnedFor(Client))
			{
				if (Random.NextBelow(2) == 0)
					CallFunctionByName(Thing, "ClientPing", ++Seq);
				if (Random.NextBelow(4) == 0)
					CallFunctionByName(Thing->Part, "ClientPartPing", ++Seq);
				if (Random.NextBelow(3) == 0)
					Thing->Numbers.Add(int32(Random.NextBelow(7)));
				// The client's copy calls back.
				if (ANetTestActor* Copy =
				        Cast<ANetTestActor>(Client->Driver->FindObjectByNetId(Server.Driver->GetNetId(Thing))))
					if (Copy->GetLocalRole() == ROLE_AutonomousProxy || Copy->GetOwner())
					{
						// Reached only when the client already has a copy that is autonomous or
						// has an owner; early in a run the copy may not have arrived.
						if (Random.NextBelow(2) == 0)
							CallFunctionByName(Copy, "ServerPing", ++Seq);
						if (Random.NextBelow(4) == 0)
							CallFunctionByName(Copy, "ServerPingU", ++Seq);
					}
			}
		}
		// Runs after the changes and calls of all actors, so they share one frame.
		Net.Frame();
	}
	if (Scenario == EScenario::Reconnect)
	{
		// Down past the timeout, then the client comes back with a new connection.
		Net.Frames(40);
		// The link comes back lossy and not clean, so the reconnect itself also has to cope with
		// loss.
		Net.SetLink(*Clients[0], FLinkConditions::Lossy(0.10, 0.05, 0.05, 0.01, 0.02));
		Net.ReconnectClient(*Clients[0]);
		for (int32 Frame = 0; Frame < 20; ++Frame)
		{
			for (ANetTestActor* Thing : Shared)
			{
				// New changes and calls after the reconnect give the new channels streams of their
				// own to compare.
				Thing->Health = int32(Random.NextBelow(1000));
				CallFunctionByName(Thing, "MultiPing", ++Seq);
			}
			Net.Frame();
		}
	}
	// The comparison needs an end state, so loss stops here and outstanding resends can finish.
	Net.SetAllLinks(FLinkConditions::Clean());
	if (!Net.PumpUntilIdle(1200))
		Fail("the links never settled");
	for (FNetTestHarness::FPeer* Client : Clients)
	{
		const std::string ClientDump = Net.DumpClient(*Client).Str();
		const std::string ServerDump = Net.DumpServerFor(*Client).Str();
		if (ClientDump != ServerDump)
			Fail(Client->Name.Str() + " state differs:\n--- server\n" + ServerDump + "--- client\n" + ClientDump);
		UNetPeerConnection* OnServer = Net.ServerConnectionOf(*Client);
		UNetPeerConnection* OnClient = Client->Driver->GetServerConnection();
		if (!OnServer || !OnClient)
		{
			Fail(Client->Name.Str() + " is not connected");
			continue;
		}
		// Only streams of the current connection are compared. Calls on a connection that was cut
		// off may rightly be incomplete.
		const uint32 Id = OnServer->GetConnectionId();
		// Server to client: every reliable stream the client has equals what the server sent on it.
		auto Sent = ReliableStreams(*Server.Driver, false);
		// Looking up a missing key below adds an empty stream, so a channel on which nothing
		// arrived differs from a stream with calls and fails.
		auto Received = ReliableStreams(*Client->Driver, true);
		for (auto& [Key, Calls] : Sent)
			if (Key.first == Id && Received[Key] != Calls)
			{
				std::string Detail;
				for (const std::string& C : Calls)
					Detail += "  sent " + C + "\n";
				for (const std::string& C : Received[Key])
					Detail += "  recv " + C + "\n";
				Fail(Client->Name.Str() + " reliable stream on channel " + std::to_string(Key.second) +
				     " differs: sent " + std::to_string(Calls.size()) + ", received " +
				     std::to_string(Received[Key].size()) + "\n" + Detail);
			}
		// Anything under another connection id is a failure, so after a reconnect the client's log
		// may hold only calls from its new connection.
		for (auto& [Key, Calls] : Received)
			if (Key.first != Id && !Calls.empty())
				Fail(Client->Name.Str() + " received calls of another connection");
		// Client to server.
		auto ClientSent = ReliableStreams(*Client->Driver, false);
		auto ServerReceived = ReliableStreams(*Server.Driver, true);
		for (auto& [Key, Calls] : ClientSent)
			if (Key.first == Id && ServerReceived[Key] != Calls)
				Fail(Client->Name.Str() + " server stream on channel " + std::to_string(Key.second) + " differs");
		// Unreliable: a subset of what was sent, never twice.
		const auto USent = UnreliableCalls(*Server.Driver, false, Id);
		const auto UReceived = UnreliableCalls(*Client->Driver, true, Id);
		// Calls that were lost are fine; a count above 1 or a text the server did not send on this
		// connection is not.
		for (const std::string& Call : UReceived)
			if (UReceived.count(Call) > 1 || !USent.count(Call))
				Fail(Client->Name.Str() + " unreliable call delivered twice or never sent: " + Call);
	}
	std::ostringstream Log;
	// The server's records come first, then each client's in the order they joined. The order must
	// stay fixed, because two runs are compared byte by byte.
	for (const FNetCallRecord& Record : Server.Driver->GetCallLog())
		Log << Record.ToString().Str() << "\n";
	for (FNetTestHarness::FPeer* Client : Clients)
		for (const FNetCallRecord& Record : Client->Driver->GetCallLog())
			Log << Client->Name.Str() << " " << Record.ToString().Str() << "\n";
	Result.Log = Log.str();
	return Result;
}

// DORMIK_NET_SEED=N runs that seed alone (in every shard).
bool SeedFromEnvironment(uint64& Out)
{
	const char* Text = std::getenv("DORMIK_NET_SEED");
	// A variable that is set but empty counts as not set.
	if (!Text || !*Text)
		return false;
	Out = std::strtoull(Text, nullptr, 10);
	return true;
}

void RunShard(int32 Shard, EScenario Scenario)
{
	uint64 Only = 0;
	const bool bOnly = SeedFromEnvironment(Only);
	// Reconnect runs take a tenth of the seeds but at least two: 100 gives 10, while 4 would give
	// 0 and is raised to 2.
	const int32 Count = Scenario == EScenario::Plain ? SeedsPerShard : std::max(2, SeedsPerShard / 10);
	for (int32 I = 0; I < (bOnly ? 1 : Count); ++I)
	{
		// Gives each shard its own range: shard 3 with I = 4 runs seed 300005, or 350005 for the
		// reconnect scenario. A seed from the environment is used as it is, since the printed one
		// already contains the offset.
		const uint64 Seed =
		    bOnly ? Only : uint64(Shard * 100000 + I + 1) + (Scenario == EScenario::Reconnect ? 50000 : 0);
		// The trace outlives an engine, so it is emptied before each run.
		FNetTestTrace::Clear();
		FTestEngine Engine;
		const FRunResult Result = RunConvergence(Engine, Seed, Scenario);
		if (!Result.bOk)
		{
			ADD_FAILURE() << "seed " << Seed << " failed (rerun with DORMIK_NET_SEED=" << Seed
			              << "): " << Result.Failure;
			// The shard stops at its first failing seed, so the report names one seed to run
			// again.
			return;
		}
	}
}
} // namespace

// The parameter is the shard number, so the seeds are spread over separate test cases.
class FNetConvergence : public ::testing::TestWithParam<int32>
{
};

TEST_P(FNetConvergence, EveryClientReachesTheServersStateAndCallStreamsUnderLoss)
{
	RunShard(GetParam(), EScenario::Plain);
}

TEST_P(FNetConvergence, AClientThatReconnectsGetsNewChannelsAndOnlyItsNewCalls)
{
	RunShard(GetParam(), EScenario::Reconnect);
}

INSTANTIATE_TEST_SUITE_P(Shards, FNetConvergence, ::testing::Range(0, Shards));

TEST(FNetConvergenceRuns, OneSeedRunTwiceGivesByteIdenticalLogs)
{
	// The inner scopes destroy the first engine before the second starts, so both runs begin from
	// the same conditions.
	std::string First, Second;
	{
		FTestEngine Engine;
		First = RunConvergence(Engine, 4242, EScenario::Plain).Log;
	}
	{
		FTestEngine Engine;
		Second = RunConvergence(Engine, 4242, EScenario::Plain).Log;
	}
	// Two empty logs would also be equal, so this makes sure there was something to compare.
	EXPECT_FALSE(First.empty());
	EXPECT_EQ(First, Second);
}

// Tests the check itself: with reliability bypassed, the same loss has to break a run. One failing
// seed among the first 20 is enough, and the loop ends there.
TEST(FNetHarnessSelfTest, WithoutTheReliabilityLayerTheConvergenceCheckFailsForSomeSeed)
{
	bool bSawFailure = false;
	for (uint64 Seed = 1; Seed <= 20 && !bSawFailure; ++Seed)
	{
		FTestEngine Engine;
		bSawFailure = !RunConvergence(Engine, Seed, EScenario::Plain, true).bOk;
	}
	EXPECT_TRUE(bSawFailure);
}
