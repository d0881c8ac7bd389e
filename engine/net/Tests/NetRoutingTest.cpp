/*
 * Calls functions by name on an actor, its component or a sub-object and checks on which peers
 * they run, how many calls the caller sends and how many it absorbs. Each row builds its own
 * engine, prepares the target, lets it replicate and then makes one call from the chosen peer.
 * Sent and absorbed calls are differences in the caller's driver around that call. Where the
 * function ran is read afterwards from the trace, which outlives the row's harness and is
 * therefore cleared at the start of each row.
 */
#include "NetTestFixture.h"

#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"

#include <set>

namespace
{
// The peer that makes the call. OwningClient is the first client added and OtherClient the second,
// whatever the row's owner: with owner None, OwningClient calls on an actor it does not own.
enum class ECaller : uint8
{
	Standalone,
	DedicatedServer,
	ListenServer,
	OwningClient,
	OtherClient,
};
// Remote is the first client's pawn, Local the host's controller, and None leaves the actor
// without an owner.
enum class EOwner : uint8
{
	Remote,
	Local,
	None,
};
enum class ETarget : uint8
{
	Actor,
	Component,
	Subobject,
};
struct FRouteRow
{
	const char* Function;
	ETarget Target;
	ECaller Caller;
	EOwner Owner;
	bool bReplicates;
	// Peer names as the trace prints them. As a set it tells where the function ran, not how
	// often.
	std::set<std::string> RanOn;
	// Counts entries added to the caller's log. A multicast from a server with two clients gives
	// 2, one per client, and its run on the server adds none.
	int32 Sent;
	int32 Absorbed;
};
} // namespace

TEST_F(FNetTableTest, EachCallKindRunsWhereItsCallSpaceSays)
{
	using enum ECaller;
	using enum EOwner;
	using enum ETarget;
	const FRouteRow Rows[] = {
	    // Standalone: everything runs here.
	    {"ServerPing", Actor, Standalone, None, true, {"standalone"}, 0, 0},
	    {"ClientPing", Actor, Standalone, None, true, {"standalone"}, 0, 0},
	    {"MultiPing", Actor, Standalone, None, true, {"standalone"}, 0, 0},
	    // Server calls: on the server they run at once; from the owning client they are sent; others absorb them.
	    {"ServerPing", Actor, DedicatedServer, Remote, true, {"server"}, 0, 0},
	    {"ServerPing", Actor, OwningClient, Remote, true, {"server"}, 1, 0},
	    {"ServerPingU", Actor, OwningClient, Remote, true, {"server"}, 1, 0},
	    {"ServerPing", Actor, OtherClient, Remote, true, {}, 0, 1},
	    {"ServerPing", Actor, OwningClient, None, true, {}, 0, 1},
	    {"ServerPartPing", Component, OwningClient, Remote, true, {"server"}, 1, 0},
	    // Client calls: sent to a remote owner, run for a local owner, absorbed without one.
	    {"ClientPing", Actor, DedicatedServer, Remote, true, {"client1"}, 1, 0},
	    {"ClientPingU", Actor, DedicatedServer, Remote, true, {"client1"}, 1, 0},
	    {"ClientPing", Actor, ListenServer, Local, true, {"server"}, 0, 0},
	    {"ClientPing", Actor, DedicatedServer, None, true, {}, 0, 1},
	    {"ClientPing", Actor, OwningClient, Remote, true, {"client1"}, 0, 0},
	    {"ClientPartPing", Component, DedicatedServer, Remote, true, {"client1"}, 1, 0},
	    // Multicasts: run on the server and on every client it is relevant to; on a client only there.
	    {"MultiPing", Actor, DedicatedServer, None, true, {"server", "client1", "client2"}, 2, 0},
	    {"MultiPingU", Actor, ListenServer, Remote, true, {"server", "client1", "client2"}, 2, 0},
	    {"MultiPing", Actor, OtherClient, None, true, {"client2"}, 0, 0},
	    {"MultiBitPing", Subobject, DedicatedServer, None, true, {"server", "client1", "client2"}, 2, 0},
	    // What does not replicate sends nothing and runs here.
	    {"MultiPing", Actor, DedicatedServer, None, false, {"server"}, 0, 0},
	    {"ClientPing", Actor, DedicatedServer, Remote, false, {"server"}, 0, 0},
	    {"ClientPartPing", Component, DedicatedServer, Remote, false, {"server"}, 0, 0},
	};
	for (const FRouteRow& Row : Rows)
	{
		SCOPED_TRACE(std::string(Row.Function) + " called on " + std::to_string(int(Row.Caller)) + " owner " +
		             std::to_string(int(Row.Owner)) + (Row.bReplicates ? "" : " not replicated"));
		FNetTestTrace::Clear();
		FTestEngine RowEngine;
		// Subobject rows must be called by the server or standalone: Prepare fills Bits there and
		// the list does not replicate, so a client's copy has no element 0.
		auto Call = [&](ANetTestActor* Thing)
		{
			UObject* Target = Row.Target == Actor       ? static_cast<UObject*>(Thing)
			                  : Row.Target == Component ? static_cast<UObject*>(Thing->Part)
			                                            : Thing->Part->Bits[0];
			CallFunctionByName(Target, Row.Function, 1);
		};
		auto Prepare = [&](ANetTestActor* Thing)
		{
			Thing->Part->Bits.Add(NewObject<UNetTestBit>(Thing->Part));
			// Rows that do not replicate must also be called by the server, since an actor
			// switched off before the first pump gets no copy on a client. For a component only
			// the part is switched off and the actor goes on replicating.
			if (!Row.bReplicates)
			{
				if (Row.Target == Component)
					Thing->Part->SetIsReplicated(false);
				else
					Thing->SetReplicates(false);
			}
		};
		// A standalone row has no driver to count with, so only the place where the call ran is
		// checked.
		if (Row.Caller == Standalone)
		{
			UWorld* World = RowEngine.CreateWorld("Alone");
			ANetTestActor* Thing = SpawnThing(World);
			Prepare(Thing);
			Call(Thing);
		}
		else
		{
			FNetTestHarness Net(RowEngine);
			// A local owner exists only where a host plays, so such rows need a listen server
			// whoever the caller is.
			auto& Server = Net.StartServer(Row.Caller == ListenServer || Row.Owner == Local ? NM_ListenServer
			                                                                                : NM_DedicatedServer);
			auto& Owning = Net.AddClient();
			auto& Other = Net.AddClient();
			ASSERT_TRUE(Net.PumpUntilIdle());
			AActor* Owner = Row.Owner == Remote  ? static_cast<AActor*>(Net.GetServerPlayerOf(Owning)->GetPawn())
			                : Row.Owner == Local ? static_cast<AActor*>(Net.GetHostPlayer())
			                                     : nullptr;
			ANetTestActor* Thing = SpawnThing(Server.World, "Thing", Owner);
			Prepare(Thing);
			ASSERT_TRUE(Net.PumpUntilIdle());
			FNetTestHarness::FPeer& Caller = Row.Caller == OwningClient  ? Owning
			                                 : Row.Caller == OtherClient ? Other
			                                                             : Server;
			ANetTestActor* Target = Caller.IsServer() ? Thing : CopyOf(Server, Caller, Thing);
			ASSERT_NE(Target, nullptr);
			// Both counts are taken just before the call, so nothing from the join is included.
			// ServerPing from the owning client then gives 1 sent and 0 absorbed; from the other
			// client, 0 and 1.
			const int32 SentBefore = Caller.Driver->GetCallLog().Num();
			const int64 AbsorbedBefore = Caller.Driver->GetCounters().Absorbed;
			Call(Target);
			EXPECT_EQ(Caller.Driver->GetCallLog().Num() - SentBefore, Row.Sent);
			EXPECT_EQ(Caller.Driver->GetCounters().Absorbed - AbsorbedBefore, Row.Absorbed);
			// Sent calls run on the other peers only once frames have passed, so the trace is read
			// after this pump.
			ASSERT_TRUE(Net.PumpUntilIdle());
		}
		// The search text includes the colon before the name and the bracket after it, so
		// ServerPing does not match a line for ServerPingU. The part before the first colon is the
		// peer, such as client1.
		std::set<std::string> Ran;
		for (const std::string& Line : FNetTestTrace::Get())
			if (Line.find(std::string(": ") + Row.Function + "(") != std::string::npos)
				Ran.insert(Line.substr(0, Line.find(':')));
		EXPECT_EQ(Ran, Row.RanOn);
	}
}
