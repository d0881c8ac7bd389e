// Networked state machines converge: per seed a configuration and a random script of transitions, activations and
// starts and stops, driven by the peers the configuration lets change state, over a lossy link (drop, duplication,
// reordering and delay below the reliability layer). For half the seeds the proxy also joins late, the actor stops
// and starts being relevant for it, or a client disconnects and comes back. Once the drivers stop and the link
// settles, every peer that runs the machine has the server's active states, started status, state history and
// sequence of transitions taken and states started (for a copy that came later, those since it was first in sync),
// and every reliable call ran exactly once on its receiver.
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
	G.InstanceDefaults([](USMInstance& Instance) { Instance.SetStateHistoryMaxCount(100000); });
	GCycle = G.Build();
	GCycle->AddToRoot();
	return GCycle;
}
// Transitions taken and states started (by path guid) of each component, in order; filled from the component's
// events, bound when the component is made so that nothing before the first frame is missed.
using FSMEventSequence = std::shared_ptr<std::vector<std::string>>;
std::map<const USMStateMachineComponent*, FSMEventSequence> GEventSequences;
} // namespace

class USMConvergenceEvents : public UObject
{
	DECLARE_CLASS(USMConvergenceEvents, UObject)
	static void RegisterReflection(TClassBuilder<USMConvergenceEvents>& B)
	{
		B.Function("OnTransitionTaken", &USMConvergenceEvents::OnTransitionTaken, FUNC_None,
		           {"Instance", "Transition"});
		B.Function("OnStateStarted", &USMConvergenceEvents::OnStateStarted, FUNC_None, {"Instance", "State"});
	}
	void OnTransitionTaken(USMInstance* Instance, FSMTransitionInfo Transition)
	{
		Sequence->push_back("T" + std::string(*Transition.Guid.ToString()).substr(0, 6));
	}
	void OnStateStarted(USMInstance* Instance, FSMStateInfo State)
	{
		Sequence->push_back("S" + std::string(*State.Guid.ToString()).substr(0, 6));
	}
	FSMEventSequence Sequence = std::make_shared<std::vector<std::string>>();
	static inline TArray<USMConvergenceEvents*> Bound;
	static void ReleaseAll()
	{
		for (USMConvergenceEvents* Listener : Bound)
			Listener->RemoveFromRoot();
		Bound.Reset();
		GEventSequences.clear();
	}
};
IMPLEMENT_CLASS(USMConvergenceEvents, SMSystemTests)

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
		USMConvergenceEvents* Listener = NewObject<USMConvergenceEvents>(GetTransientPackage());
		Listener->AddToRoot();
		USMConvergenceEvents::Bound.Add(Listener);
		GEventSequences[StateMachine] = Listener->Sequence;
		StateMachine->OnStateMachineTransitionTakenEvent.AddDynamic(Listener, &USMConvergenceEvents::OnTransitionTaken);
		StateMachine->OnStateMachineStateStartedEvent.AddDynamic(Listener, &USMConvergenceEvents::OnStateStarted);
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
	return !C || (C->TransactionQueue.IsEmpty() && C->DeferredTransactions.IsEmpty());
}

// What happens to the clients during the script (script frames; -1: nothing).
struct FEvents
{
	// The proxy connects only now.
	int32 Join = -1;
	// The actor stops and starts being relevant for the proxy.
	int32 Lose = -1;
	int32 Regain = -1;
	// One client (1 the owner, 2 the proxy) disconnects and connects again; the owner then possesses its pawn
	// again.
	int32 Leaver = 0;
	int32 Leave = -1;
	int32 Return = -1;

	std::string Describe() const
	{
		std::ostringstream Out;
		if (Join >= 0)
			Out << " join@" << Join;
		if (Lose >= 0)
			Out << " irrelevant@" << Lose << "-" << Regain;
		if (Leave >= 0)
			Out << " peer" << Leaver << "-away@" << Leave << "-" << Return;
		return Out.str();
	}
};

FEvents EventsFor(FSplitMix64& Random)
{
	FEvents Events;
	if (Random.NextBelow(2) == 0)
		return Events;
	const uint32 Which = 1 + Random.NextBelow(7);
	if (Which & 1)
		Events.Join = int32(Random.NextBelow(60));
	if (Which & 2)
	{
		Events.Lose = std::max(Events.Join, 0) + 20 + int32(Random.NextBelow(70));
		Events.Regain = Events.Lose + 5 + int32(Random.NextBelow(40));
	}
	if (Which & 4)
	{
		Events.Leaver = 1 + int32(Random.NextBelow(2));
		Events.Leave = std::max(Events.Join, 0) + 20 + int32(Random.NextBelow(100));
		Events.Return = Events.Leave + 5 + int32(Random.NextBelow(40));
	}
	return Events;
}

std::vector<std::string> Sequence(const USMStateMachineComponent* C)
{
	const auto Found = GEventSequences.find(C);
	return Found == GEventSequences.end() ? std::vector<std::string>() : *Found->second;
}

// The entries of one kind among the first Until of Sequence, from its entry From on.
std::vector<std::string> OfKind(const std::vector<std::string>& Sequence, char Kind, size_t From,
                                size_t Until = size_t(-1))
{
	std::vector<std::string> Out;
	for (size_t I = From; I < std::min(Until, Sequence.size()); ++I)
		if (Sequence[I][0] == Kind)
			Out.push_back(Sequence[I]);
	return Out;
}

// The reliable calls of one side of a connection, per channel, in the order sent or run.
std::map<uint32, std::vector<std::string>> ReliableCalls(const TArray<FNetCallRecord>& Log, bool bReceived,
                                                         uint32 ConnectionId)
{
	std::map<uint32, std::vector<std::string>> Out;
	for (const FNetCallRecord& Record : Log)
		if (Record.bReliable && Record.bReceived == bReceived && (!ConnectionId || Record.ConnectionId == ConnectionId))
			Out[Record.ChannelId].push_back(std::string(*Record.Function) + "(" + std::string(*Record.Parms) + ")");
	return Out;
}

bool ChannelOpen(const UNetPeerConnection* Connection, uint32 ChannelId)
{
	const UNetPeerChannel* Channel = Connection && Connection->IsOpen() ? Connection->FindChannel(ChannelId) : nullptr;
	return Channel && Channel->IsOpen();
}

// Every reliable call one client session and the server sent each other ran exactly once on the receiver, in the
// order sent. A channel closed since (relevancy lost, the client gone) may have taken its last calls with it: there
// what ran must be the start of what was sent, nothing twice. Client is null for a session that has ended.
std::string CheckReliableCalls(const FString& Who, const TArray<FNetCallRecord>& ServerLog, UNetPeerDriver& Server,
                               uint32 ServerConnectionId, const TArray<FNetCallRecord>& ClientLog,
                               const UNetPeerDriver* Client)
{
	if (!ServerConnectionId)
		return std::string();
	const UNetPeerConnection* ServerSide = nullptr;
	for (const UNetPeerConnection* Connection : Server.GetConnections())
		if (Connection->GetConnectionId() == ServerConnectionId)
			ServerSide = Connection;
	const UNetPeerConnection* ClientSide = Client ? Client->GetServerConnection() : nullptr;
	std::ostringstream Out;
	auto Compare = [&](const char* Direction, const std::map<uint32, std::vector<std::string>>& Sent,
	                   std::map<uint32, std::vector<std::string>> Ran)
	{
		for (const auto& [ChannelId, Calls] : Ran)
			if (!Sent.count(ChannelId))
				Out << *Who << " " << Direction << " channel " << ChannelId << ": " << Calls.size()
				    << " calls ran that were never sent; ";
		for (const auto& [ChannelId, Calls] : Sent)
		{
			const std::vector<std::string>& Done = Ran[ChannelId];
			const bool bOpen = ChannelOpen(ServerSide, ChannelId) && ChannelOpen(ClientSide, ChannelId);
			const bool bPrefix = Done.size() <= Calls.size() && std::equal(Done.begin(), Done.end(), Calls.begin());
			if (bPrefix && (!bOpen || Done.size() == Calls.size()))
				continue;
			size_t First = 0;
			while (First < Done.size() && First < Calls.size() && Done[First] == Calls[First])
				++First;
			Out << *Who << " " << Direction << " channel " << ChannelId << (bOpen ? " (open)" : " (closed)")
			    << ": sent " << Calls.size() << " reliable calls, ran " << Done.size() << ", first difference at "
			    << First << " sent " << (First < Calls.size() ? Calls[First] : "-") << " ran "
			    << (First < Done.size() ? Done[First] : "-") << "; ";
		}
	};
	Compare("to client", ReliableCalls(ServerLog, false, ServerConnectionId), ReliableCalls(ClientLog, true, 0));
	Compare("to server", ReliableCalls(ClientLog, false, 0), ReliableCalls(ServerLog, true, ServerConnectionId));
	return Out.str();
}

// One seed: empty when every peer that runs the machine ends equal to the server.
std::string RunSeed(uint64 Seed, bool bBypassReliability, bool bVerbose)
{
	// Mixed first: neighbouring seeds must not give shifted copies of one stream.
	FSplitMix64 Random(FSplitMix64(Seed).Next());
	const FRow Row = RowFor(Random);
	const FEvents Events = EventsFor(Random);
	const std::string Described = Row.Describe() + Events.Describe();
	struct FReleaseListeners
	{
		~FReleaseListeners() { USMConvergenceEvents::ReleaseAll(); }
	} ReleaseListeners;
	USMConvergenceEvents::ReleaseAll();
	FTestEngine Engine;
	FNetSettings Settings;
	Settings.bBypassReliability = bBypassReliability;
	Settings.bKeepPawnsOfLeavingPlayers = true;
	FNetTestHarness Net(Engine, Seed, Settings);
	const FLinkConditions Lossy = FLinkConditions::Lossy(0.10, 0.05, 0.05, 0.01, 0.02);
	FNetTestHarness::FPeer& Server = Net.StartServer(Row.bListen ? NM_ListenServer : NM_DedicatedServer);
	FNetTestHarness::FPeer& OwnerPeer = Net.AddClient();
	FNetTestHarness::FPeer* Peers[3] = {&Server, &OwnerPeer, Events.Join < 0 ? &Net.AddClient() : nullptr};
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
	Net.SetAllLinks(Lossy);
	USMStateMachineComponent* Components[3] = {Pawn->StateMachine, nullptr, nullptr};
	USMInstance* Authority = Pawn->StateMachine->GetInstance();
	// A client copy made after the first change (a late join, a regained relevancy, a reconnect) is compared
	// from its first full synchronisation on: its history from the moment it was first in sync with the server
	// (OwnFrom) must be the end of the server's, from an entry the server made after the copy came (Lower).
	bool bCameLater[3] = {false, false, Events.Join >= 0};
	int32 Lower[3] = {0, 0, 0};
	bool bSynced[3] = {false, false, false};
	int32 OwnFrom[3] = {0, 0, 0};
	// The same span for the transitions taken and states started.
	size_t EventsLower[3] = {0, 0, 0};
	size_t EventsFrom[3] = {0, 0, 0};
	// Each client's ended sessions (its call log, the server's connection id for it) and the current one's id.
	struct FSession
	{
		TArray<FNetCallRecord> Log;
		uint32 ServerConnectionId = 0;
	};
	std::vector<FSession> Ended[3];
	uint32 SessionId[3] = {0, 0, 0};
	bool bPossessAgain = false;
	UNetPeerConnection* IrrelevantFor = nullptr;
	auto Resolve = [&]
	{
		for (int32 I = 1; I < 3; ++I)
		{
			// The server numbers connections upwards: this session's is newer than the ended ones'.
			if (Peers[I] && !SessionId[I])
				for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
					if (Connection->GetAddress() == Peers[I]->Endpoint->GetLocalAddress() &&
					    (Ended[I].empty() || Connection->GetConnectionId() > Ended[I].back().ServerConnectionId))
						SessionId[I] = Connection->GetConnectionId();
			const uint32 PawnId = Server.Driver->GetNetId(Pawn);
			auto* Copy =
			    Peers[I] && PawnId ? Cast<ASMConvergencePawn>(Peers[I]->Driver->FindObjectByNetId(PawnId)) : nullptr;
			Components[I] = Copy ? Copy->StateMachine : nullptr;
			USMStateMachineComponent* C = Components[I];
			// In sync, equal, and nothing on its way between the two (else the equality may be a coincidence).
			if (bCameLater[I] && !bSynced[I] && C && C->HasNetworkFlag(USMStateMachineComponent::NF_ClientInSync) &&
			    C->GetInstance() && C->GetInstance()->HasStarted() == Authority->HasStarted() &&
			    ActiveGuids(C->GetInstance()) == ActiveGuids(Authority) && QueuesEmpty(C) &&
			    QueuesEmpty(Components[0]) && Server.Driver->IsIdle() && Peers[I]->Driver->IsIdle() &&
			    Net.GetNetwork().NumInFlight() == 0)
			{
				bSynced[I] = true;
				OwnFrom[I] = History(C->GetInstance()).Num();
				EventsFrom[I] = Sequence(C).size();
			}
		}
	};
	auto Came = [&](int32 I)
	{
		bCameLater[I] = true;
		Lower[I] = History(Authority).Num();
		EventsLower[I] = Sequence(Components[0]).size();
		bSynced[I] = false;
		OwnFrom[I] = 0;
	};
	auto RunEvents = [&](int32 Frame, std::ostringstream& Script)
	{
		if (Frame == Events.Join)
		{
			Peers[2] = &Net.AddClient();
			Net.SetLink(*Peers[2], Lossy);
			Came(2);
		}
		if (Frame == Events.Lose && Peers[2] && (IrrelevantFor = Net.ServerConnectionOf(*Peers[2])))
			Server.Driver->SetRelevancyOverride(Pawn, IrrelevantFor, 0);
		if (Frame == Events.Regain && IrrelevantFor && IrrelevantFor == Net.ServerConnectionOf(*Peers[2]))
		{
			Server.Driver->SetRelevancyOverride(Pawn, IrrelevantFor, -1);
			Came(2);
		}
		if (Frame == Events.Leave && Peers[Events.Leaver])
			Peers[Events.Leaver]->Driver->Shutdown();
		if (Frame == Events.Return && Peers[Events.Leaver])
		{
			Ended[Events.Leaver].push_back({Peers[Events.Leaver]->Driver->GetCallLog(), SessionId[Events.Leaver]});
			SessionId[Events.Leaver] = 0;
			Net.ReconnectClient(*Peers[Events.Leaver]);
			Net.SetLink(*Peers[Events.Leaver], Lossy);
			bPossessAgain = Events.Leaver == 1;
			Came(Events.Leaver);
		}
		if (bPossessAgain)
			if (APlayerController* Player = Net.GetServerPlayerOf(OwnerPeer))
			{
				FScopedDateTimeClock Clock(Server.Clock);
				Player->Possess(Pawn);
				bPossessAgain = false;
				Script << Frame << ":possessed ";
			}
	};
	if (!Net.PumpUntil(
	        [&]
	        {
		        Resolve();
		        return Components[1] && (!Peers[2] || Components[2]) && Components[1]->IsInitialized();
	        },
	        600))
		return "the owner never initialised its replicated instance (" + Described + ")";
	auto DriversIdle = [&]
	{
		for (FNetTestHarness::FPeer* Peer : Peers)
			if (Peer && !Peer->Driver->IsIdle())
				return false;
		return Net.GetNetwork().NumInFlight() == 0;
	};
	// Without waiting, the server of a client-and-server machine still starts it at begin play, and a
	// self-authoritative owner applies that Start whenever it arrives, also after its own later Stop (kept as
	// specified, pinned on its own). The owner drives alone from the moment the server's start-up has reached it.
	if (Row.Authority == ESMNet::SM_ClientAndServer && !(Row.bWait && !Row.bListen) &&
	    !Net.PumpUntil([&] { return DriversIdle() && QueuesEmpty(Components[0]) && QueuesEmpty(Components[1]); },
	                   SettleFrames))
		return "the server's start-up never settled (" + Described + ")";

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
		RunEvents(Frame, Script);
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
			if (USMInstance* Instance = C ? C->GetInstance() : nullptr)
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
			if (USMStateMachineComponent* C = Components[Driver])
			{
				FScopedDateTimeClock Clock(Peers[Driver]->Clock);
				if (Verb == 0)
					C->Start();
				else if (Verb == 1)
					C->Stop();
				else
					C->Restart();
			}
		}
		Net.Frame();
		Resolve();
	}
	GOpenGate.clear();
	// A proxy that does not run the machine keeps what a multicast brought it (after a change of the owner's
	// role), unapplied; it is not part of the settling.
	const bool bProxyRuns = Row.bIncludeProxies || Row.bAlwaysMulticast;
	bool bSettled = false;
	for (int32 Frame = ScriptFrames; Frame < ScriptFrames + SettleFrames && !bSettled; ++Frame)
	{
		RunEvents(Frame, Script);
		bSettled = !bPossessAgain && Net.AllClientsConnected() && Components[1] && Components[2] && DriversIdle() &&
		           QueuesEmpty(Components[0]) && QueuesEmpty(Components[1]) &&
		           (!bProxyRuns || QueuesEmpty(Components[2]));
		if (!bSettled)
		{
			Net.Frame();
			Resolve();
		}
	}
	for (int32 I = 0; I < 3; ++I)
	{
		Net.Frame();
		Resolve();
	}
	std::ostringstream Failure;
	const std::string Context = "seed " + std::to_string(Seed) + " (" + Described + ") script " + Script.str();
	if (bVerbose)
		printf("%s\n", Context.c_str());
	if (!bSettled)
	{
		std::ostringstream Left;
		for (int32 I = 0; I < 3; ++I)
			if (Components[I])
				Left << "peer " << I << " queue " << Components[I]->TransactionQueue.Num() << " deferred "
				     << Components[I]->DeferredTransactions.Num() << " flags " << std::hex
				     << Components[I]->NetworkFlags << std::dec << "; ";
			else
				Left << "peer " << I << " has no copy; ";
		return "did not settle: " + Left.str() + Context;
	}
	const TArray<FGuid> ServerHistory = History(Authority);
	for (int32 I = 1; I < 3; ++I)
	{
		USMInstance* Instance = Components[I]->GetInstance();
		if (I == 2 && !bProxyRuns)
		{
			if (Components[I]->IsInitialized() || !History(Instance).IsEmpty())
				Failure << "proxy ran the machine; ";
			continue;
		}
		if (!Instance)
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
		// A peer there from the start has the server's whole history; one that came later, the server's history
		// from its first full synchronisation on.
		TArray<FGuid> Own = History(Instance);
		if (bCameLater[I])
			Own.RemoveAt(0, std::min(OwnFrom[I], Own.Num()));
		const int32 From = ServerHistory.Num() - Own.Num();
		const bool bSameHistory =
		    bCameLater[I] ? From >= Lower[I] && std::equal(Own.begin(), Own.end(), ServerHistory.begin() + From)
		                  : Own == ServerHistory;
		if (!bSameHistory)
			Failure << "peer " << I << " history " << Guids(Own) << "\n server " << Guids(ServerHistory)
			        << (bCameLater[I] ? " (came at entry " + std::to_string(Lower[I]) + ", compared from its entry " +
			                                std::to_string(OwnFrom[I]) + ")"
			                          : std::string())
			        << "; ";
		// The same for the transitions taken and, on their own, the states started, over the same span, in order:
		// each record applied once, none twice, none missing, none out of order.
		for (const char Kind : {'T', 'S'})
		{
			std::vector<std::string> Own = OfKind(Sequence(Components[I]), Kind, bCameLater[I] ? EventsFrom[I] : 0);
			std::vector<std::string> Ours = OfKind(Sequence(Components[0]), Kind, 0);
			const size_t Before = OfKind(Sequence(Components[0]), Kind, 0, EventsLower[I]).size();
			if (bCameLater[I] && Own.size() + Before <= Ours.size())
				Ours.erase(Ours.begin(), Ours.end() - Own.size());
			const bool bSameEvents = Own == Ours;
			if (bSameEvents)
				continue;
			Failure << "peer " << I << (Kind == 'T' ? " transitions taken" : " states started");
			for (const std::string& Entry : Own)
				Failure << " " << Entry;
			Failure << "\n server";
			for (const std::string& Entry : Ours)
				Failure << " " << Entry;
			Failure << "; ";
		}
	}
	for (int32 I = 1; I < 3; ++I)
	{
		if (!Peers[I])
			continue;
		const FString Who = FString::Printf("peer %d", I);
		for (const FSession& Session : Ended[I])
			Failure << CheckReliableCalls(Who + " (ended session)", Server.Driver->GetCallLog(), *Server.Driver,
			                              Session.ServerConnectionId, Session.Log, nullptr);
		Failure << CheckReliableCalls(Who, Server.Driver->GetCallLog(), *Server.Driver, SessionId[I],
		                              Peers[I]->Driver->GetCallLog(), Peers[I]->Driver);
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

// Without the reliability layer (the link duplicates, loses and reorders calls) the same checks find divergence, the
// call log among them: they can fail.
TEST(FSMConvergenceCheck, SomeSeedsDivergeWithTheReliabilityLayerBypassed)
{
	int32 Diverged = 0;
	int32 CallsWrong = 0;
	for (uint64 Seed = 1; Seed <= 12 && (Diverged == 0 || CallsWrong == 0); ++Seed)
	{
		const std::string Failure = RunSeed(Seed, true, false);
		Diverged += Failure.empty() ? 0 : 1;
		CallsWrong += Failure.find("reliable calls") != std::string::npos ? 1 : 0;
	}
	EXPECT_GT(Diverged, 0);
	EXPECT_GT(CallsWrong, 0);
}
