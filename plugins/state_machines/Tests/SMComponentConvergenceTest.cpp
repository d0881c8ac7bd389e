// Networked state machines converge: per seed a configuration and a random script of transitions, activations and
// starts and stops, driven by the peers the configuration lets change state, over a lossy link (drop, duplication,
// reordering and delay below the reliability layer). Once the drivers stop and the link settles, every peer that
// runs the machine has the server's active states, started status and state history.
// SM_CONVERGENCE_SEED=<seed> runs that one seed alone and prints its script.
#include "SMTestFixture.h"
#include "Testing/TestScale.h"

#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMInstance.h"
#include "SMStateMachineComponent.h"
#include "SMState_Base.h"
#include "Testing/NetTestHarness.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace
{
constexpr int32 SeedsPerShard = RoundsForBuild(100, 3);
constexpr int32 Shards = 10;
constexpr int32 ScriptFrames = 240;
constexpr int32 SettleFrames = 3000;

// Which transition each world's machines may take this frame (-1: none).
std::map<const UWorld*, int32> GOpenGate;

UClass* GCycle = nullptr;
FSMGraphBuilder::FNodeId GStates[3] = {};
std::unique_ptr<FSMGraphBuilder> GBuilder;

// Root A -> B -> C -> A; a transition passes only where its gate is open.
UClass* Cycle()
{
	if (GCycle)
		return GCycle;
	GBuilder = std::make_unique<FSMGraphBuilder>("SMConvergenceCycle");
	FSMGraphBuilder& G = *GBuilder;
	for (int32 I = 0; I < 3; ++I)
		GStates[I] = G.State(FString::Printf("S%d", I));
	for (int32 I = 0; I < 3; ++I)
		G.Transition(GStates[I], GStates[(I + 1) % 3], 0,
		             [I](USMInstance* Instance)
		             {
			             const auto Found = GOpenGate.find(Instance->GetWorld());
			             return Found != GOpenGate.end() && Found->second == I;
		             });
	G.InstanceDefaults([](USMInstance& Instance) { Instance.StateHistoryMaxCount = 100000; });
	GCycle = G.Build();
	GCycle->AddToRoot();
	return GCycle;
}
} // namespace

class ASMConvergencePawn : public APawn
{
	DECLARE_CLASS(ASMConvergencePawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMConvergencePawn>& B) {}
	ASMConvergencePawn()
	{
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		if (HasAnyFlags(RF_ClassDefaultObject))
			return;
		StateMachine->StateMachineClass = Cycle();
		if (NextSettings)
			NextSettings(*StateMachine);
	}
	USMStateMachineComponent* StateMachine = nullptr;
	static inline std::function<void(USMStateMachineComponent&)> NextSettings;
};
IMPLEMENT_CLASS(ASMConvergencePawn, SMSystemTests)

namespace
{
using ESMNet = ESMNetworkConfigurationType;

struct FRow
{
	ESMNet Authority = ESMNet::SM_Client;
	bool bWait = false;
	bool bIncludeProxies = false;
	bool bAlwaysMulticast = false;
	bool bLongFlush = false;
	bool bListen = false;

	std::string Describe() const
	{
		static const char* Names[] = {"SM_Client", "SM_Server", "SM_ClientAndServer"};
		std::ostringstream Out;
		Out << Names[int(Authority)] << (bWait ? " wait" : "") << (bIncludeProxies ? " proxies" : "")
		    << (bAlwaysMulticast ? " multicast" : "") << (bLongFlush ? " long-flush" : "")
		    << (bListen ? " listen" : " dedicated");
		return Out.str();
	}
};

FRow RowFor(FSplitMix64& Random)
{
	FRow Row;
	Row.Authority = ESMNet(Random.NextBelow(3));
	Row.bWait = Random.NextBelow(2) == 1;
	// Without waiting, a client-and-server machine is the owner's alone (the server's own changes against a
	// self-authoritative owner are pinned on their own).
	Row.bIncludeProxies = Random.NextBelow(2) == 1;
	Row.bAlwaysMulticast = Random.NextBelow(2) == 1;
	Row.bLongFlush = Random.NextBelow(2) == 1;
	Row.bListen = Random.NextBelow(8) == 0;
	return Row;
}

std::string Guids(const TArray<FGuid>& Guids)
{
	std::string Out;
	for (const FGuid& Guid : Guids)
		Out += std::string(*Guid.ToString()).substr(0, 6) + " ";
	return Out;
}

TArray<FGuid> ActiveGuids(USMInstance* Instance)
{
	TArray<FGuid> Out;
	if (Instance)
		Instance->GetAllActiveStateGuids(Out);
	std::sort(Out.begin(), Out.end(), [](const FGuid& A, const FGuid& B) { return A.ToString() < B.ToString(); });
	return Out;
}

TArray<FGuid> History(USMInstance* Instance)
{
	TArray<FGuid> Out;
	if (Instance)
		for (const FSMStateHistory& Entry : Instance->GetStateHistory())
			Out.Add(Entry.StateGuid);
	return Out;
}

bool QueuesEmpty(USMStateMachineComponent* C)
{
	return C->TransactionQueue.IsEmpty() && C->DeferredTransactions.IsEmpty();
}

// One seed: empty when every peer that runs the machine ends equal to the server.
std::string RunSeed(uint64 Seed, bool bBypassReliability, bool bVerbose)
{
	// Mixed first: neighbouring seeds must not give shifted copies of one stream.
	FSplitMix64 Random(FSplitMix64(Seed).Next());
	const FRow Row = RowFor(Random);
	FTestEngine Engine;
	FNetSettings Settings;
	Settings.bBypassReliability = bBypassReliability;
	FNetTestHarness Net(Engine, Seed, Settings);
	FNetTestHarness::FPeer& Server = Net.StartServer(Row.bListen ? NM_ListenServer : NM_DedicatedServer);
	FNetTestHarness::FPeer& OwnerPeer = Net.AddClient();
	FNetTestHarness::FPeer& ProxyPeer = Net.AddClient();
	if (!Net.PumpUntilIdle())
		return "peers did not connect";
	const ESMNet Tick = Row.Authority;
	ASMConvergencePawn::NextSettings = [&](USMStateMachineComponent& C)
	{
		C.StateChangeAuthority = Row.Authority;
		C.NetworkTickConfiguration = Tick;
		C.bWaitForTransactionsFromServer = Row.bWait;
		C.bIncludeSimulatedProxies = Row.bIncludeProxies;
		C.bAlwaysMulticast = Row.bAlwaysMulticast;
		C.bStartOnBeginPlay = true;
		C.bUseOwnerNetUpdateFrequency = false;
		C.ServerNetUpdateFrequency = C.ClientNetUpdateFrequency = Row.bLongFlush ? 8.f : 100.f;
	};
	ASMConvergencePawn* Pawn = nullptr;
	{
		FScopedDateTimeClock Clock(Server.Clock);
		Pawn = Server.World->SpawnActor<ASMConvergencePawn>();
		Net.GetServerPlayerOf(OwnerPeer)->Possess(Pawn);
	}
	ASMConvergencePawn::NextSettings = nullptr;
	Net.SetAllLinks(FLinkConditions::Lossy(0.10, 0.05, 0.05, 0.01, 0.02));
	USMStateMachineComponent* Components[3] = {Pawn->StateMachine, nullptr, nullptr};
	FNetTestHarness::FPeer* Peers[3] = {&Server, &OwnerPeer, &ProxyPeer};
	auto Resolve = [&]
	{
		for (int32 I = 1; I < 3; ++I)
			if (!Components[I])
				if (auto* Copy =
				        Cast<ASMConvergencePawn>(Peers[I]->Driver->FindObjectByNetId(Server.Driver->GetNetId(Pawn))))
					Components[I] = Copy->StateMachine;
		return Components[1] && Components[2];
	};
	if (!Net.PumpUntil([&] { return Resolve() && Components[1]->IsInitialized(); }, 600))
		return "the owner never initialised its replicated instance (" + Row.Describe() + ")";
	// Without waiting, the server of a client-and-server machine still starts it at begin play, and a
	// self-authoritative owner applies that Start whenever it arrives, also after its own later Stop (kept as
	// specified, pinned on its own). The owner drives alone from the moment the server's start-up has reached it.
	if (Row.Authority == ESMNet::SM_ClientAndServer && !(Row.bWait && !Row.bListen) &&
	    !Net.PumpUntil(
	        [&]
	        {
		        return Net.GetNetwork().NumInFlight() == 0 && Server.Driver->IsIdle() && OwnerPeer.Driver->IsIdle() &&
		               QueuesEmpty(Components[0]) && QueuesEmpty(Components[1]);
	        },
	        SettleFrames))
		return "the server's start-up never settled (" + Row.Describe() + ")";

	// Who may drive what, as the configuration allows.
	std::vector<int32> TransitionDrivers;
	std::vector<int32> StartDrivers;
	switch (Row.Authority)
	{
	case ESMNet::SM_Client:
		TransitionDrivers = {1};
		StartDrivers = {0, 1};
		break;
	case ESMNet::SM_Server:
		TransitionDrivers = {0};
		StartDrivers = {0, 1};
		break;
	case ESMNet::SM_ClientAndServer:
		// A listen server may not change a remote player's machine, so there the owner drives alone too.
		TransitionDrivers = Row.bWait && !Row.bListen ? std::vector<int32>{0, 1} : std::vector<int32>{1};
		StartDrivers = Row.bWait && !Row.bListen ? std::vector<int32>{0, 1} : std::vector<int32>{1};
		break;
	}
	std::ostringstream Script;
	for (int32 Frame = 0; Frame < ScriptFrames; ++Frame)
	{
		GOpenGate.clear();
		const uint32 Roll = Random.NextBelow(100);
		if (Roll < 30)
		{
			const int32 Driver = TransitionDrivers[Random.NextBelow(uint32(TransitionDrivers.size()))];
			const int32 Gate = int32(Random.NextBelow(3));
			GOpenGate[Peers[Driver]->World] = Gate;
			Script << Frame << ":T" << Driver << Gate << " ";
		}
		else if (Roll < 34)
		{
			const int32 Driver = TransitionDrivers[Random.NextBelow(uint32(TransitionDrivers.size()))];
			USMStateMachineComponent* C = Components[Driver];
			const int32 State = int32(Random.NextBelow(3));
			const bool bActive = Random.NextBelow(2) == 1;
			Script << Frame << ":A" << Driver << State << bActive << " ";
			if (USMInstance* Instance = C->GetInstance())
			{
				FScopedDateTimeClock Clock(Peers[Driver]->Clock);
				C->RequestActivateState(GBuilder->Find<FSMState_Base>(Instance, GStates[State])->PathGuid, bActive,
				                        false, true);
			}
		}
		else if (Roll < 38)
		{
			const int32 Driver = StartDrivers[Random.NextBelow(uint32(StartDrivers.size()))];
			const uint32 Verb = Random.NextBelow(3);
			Script << Frame << ":"
			       << "SPR"[Verb] << Driver << " ";
			FScopedDateTimeClock Clock(Peers[Driver]->Clock);
			if (Verb == 0)
				Components[Driver]->Start();
			else if (Verb == 1)
				Components[Driver]->Stop();
			else
				Components[Driver]->Restart();
		}
		Net.Frame();
	}
	GOpenGate.clear();
	// A proxy that does not run the machine keeps what a multicast brought it (after a change of the owner's
	// role), unapplied; it is not part of the settling.
	const bool bProxyRuns = Row.bIncludeProxies || Row.bAlwaysMulticast;
	const bool bSettled = Net.PumpUntil(
	    [&]
	    {
		    return Net.GetNetwork().NumInFlight() == 0 && Server.Driver->IsIdle() && OwnerPeer.Driver->IsIdle() &&
		           ProxyPeer.Driver->IsIdle() && QueuesEmpty(Components[0]) && QueuesEmpty(Components[1]) &&
		           (!bProxyRuns || QueuesEmpty(Components[2]));
	    },
	    SettleFrames);
	Net.Frames(3);
	std::ostringstream Failure;
	const std::string Context = "seed " + std::to_string(Seed) + " (" + Row.Describe() + ") script " + Script.str();
	if (bVerbose)
		printf("%s\n", Context.c_str());
	if (!bSettled)
	{
		std::ostringstream Left;
		for (int32 I = 0; I < 3; ++I)
			Left << "peer " << I << " queue " << Components[I]->TransactionQueue.Num() << " deferred "
			     << Components[I]->DeferredTransactions.Num() << " flags " << std::hex << Components[I]->NetworkFlags
			     << std::dec << "; ";
		return "did not settle: " + Left.str() + Context;
	}
	USMInstance* Authority = Components[0]->GetInstance();
	for (int32 I = 1; I < 3; ++I)
	{
		USMInstance* Instance = Components[I]->GetInstance();
		if (I == 2 && !bProxyRuns)
		{
			if (Components[I]->IsInitialized() || !History(Instance).IsEmpty())
				Failure << "proxy ran the machine; ";
			continue;
		}
		if (!Instance || !Authority)
		{
			Failure << "peer " << I << " has no instance; ";
			continue;
		}
		if (Instance->HasStarted() != Authority->HasStarted())
			Failure << "peer " << I << " started " << Instance->HasStarted() << " server " << Authority->HasStarted()
			        << "; ";
		if (ActiveGuids(Instance) != ActiveGuids(Authority))
			Failure << "peer " << I << " active " << Guids(ActiveGuids(Instance)) << "server "
			        << Guids(ActiveGuids(Authority)) << "; ";
		// No peer joins late or comes back, so each one's whole history must be the server's.
		if (History(Instance) != History(Authority))
			Failure << "peer " << I << " history " << Guids(History(Instance)) << "\n server "
			        << Guids(History(Authority)) << "; ";
	}
	const std::string Text = Failure.str();
	return Text.empty() ? std::string() : Text + "\n" + Context;
}
} // namespace

class FSMConvergence : public ::testing::TestWithParam<int32>
{
};

TEST_P(FSMConvergence, EveryPeerThatRunsTheMachineEndsWithTheServersStatesAndHistory)
{
	if (const char* Only = std::getenv("SM_CONVERGENCE_SEED"))
	{
		if (GetParam() != 0)
			GTEST_SKIP();
		const std::string Failure = RunSeed(std::strtoull(Only, nullptr, 10), false, true);
		EXPECT_TRUE(Failure.empty()) << Failure;
		return;
	}
	for (int32 I = 0; I < SeedsPerShard; ++I)
	{
		const uint64 Seed = uint64(GetParam()) * SeedsPerShard + I + 1;
		const std::string Failure = RunSeed(Seed, false, false);
		ASSERT_TRUE(Failure.empty()) << Failure << "\nrerun alone with SM_CONVERGENCE_SEED=" << Seed;
	}
}
INSTANTIATE_TEST_SUITE_P(Shards, FSMConvergence, ::testing::Range(0, Shards));

// Without the reliability layer the same check finds divergence: it can fail.
TEST(FSMConvergenceCheck, SomeSeedsDivergeWithTheReliabilityLayerBypassed)
{
	int32 Diverged = 0;
	for (uint64 Seed = 1; Seed <= 12 && Diverged == 0; ++Seed)
		Diverged += RunSeed(Seed, true, false).empty() ? 0 : 1;
	EXPECT_GT(Diverged, 0);
}
