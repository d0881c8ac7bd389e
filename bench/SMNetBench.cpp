// Networked state machines: what one state change costs on the wire and on each side, for 1 to 1,000 actors
// against a reliable multicast per change and a replicated active-state guid; and a burst of 10,000 transitions
// in one net period against 10,000 single reliable calls.
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Net/NetPeerDriver.h"
#include "SMInstance.h"
#include "SMStateMachineComponent.h"
#include "SMState_Base.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "SMTransition.h"
#include "Testing/NetTestHarness.h"
#include "UObject/ClassBuilder.h"
#include "UObject/FunctionCall.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
int64 GTransitionsTaken = 0;
// Closed while the set-up settles, so only the timed frames change state.
bool GTransitionsOpen = true;
UClass* GCycleClass = nullptr;

// Root A -> B -> C -> A, every transition open while the gate is: each update takes one.
UClass* CycleClass()
{
	if (!GCycleClass)
	{
		FSMGraphBuilder G("BenchNetCycle");
		const auto A = G.State("A");
		const auto B = G.State("B");
		const auto C = G.State("C");
		auto Open = [](USMInstance*)
		{
			if (!GTransitionsOpen)
				return false;
			++GTransitionsTaken;
			return true;
		};
		G.Transition(A, B, 0, Open);
		G.Transition(B, C, 0, Open);
		G.Transition(C, A, 0, Open);
		GCycleClass = G.Build();
		GCycleClass->AddToRoot();
	}
	return GCycleClass;
}
} // namespace

// A server-run machine that ticks on the server and reaches every client.
class ABenchSMActor : public AActor
{
	DECLARE_CLASS(ABenchSMActor, AActor)
	static void RegisterReflection(TClassBuilder<ABenchSMActor>& B) {}
	ABenchSMActor()
	{
		SetReplicates(true);
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		if (HasAnyFlags(RF_ClassDefaultObject))
			return;
		StateMachine->StateMachineClass = CycleClass();
		StateMachine->StateChangeAuthority = ESMNetworkConfigurationType::SM_Server;
		StateMachine->NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Server;
		StateMachine->bIncludeSimulatedProxies = true;
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ABenchSMActor, SMNetBench)

// Baseline: each change as its own reliable multicast, with no queue.
class ABenchSMMulticastActor : public AActor
{
	DECLARE_CLASS(ABenchSMMulticastActor, AActor)
	static void RegisterReflection(TClassBuilder<ABenchSMMulticastActor>& B)
	{
		B.Function("MultiTransition", &ABenchSMMulticastActor::MultiTransition,
		           FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast, {"Transaction"});
	}
	ABenchSMMulticastActor() { SetReplicates(true); }
	void MultiTransition(const FSMTransitionTransaction& Transaction) { ++Received; }
	int64 Received = 0;
};
IMPLEMENT_CLASS(ABenchSMMulticastActor, SMNetBench)

// Baseline: the active state's guid as a replicated property (intermediate states and their events are lost).
class ABenchSMPropertyActor : public AActor
{
	DECLARE_CLASS(ABenchSMPropertyActor, AActor)
	static void RegisterReflection(TClassBuilder<ABenchSMPropertyActor>& B)
	{
		B.Property("ActiveState", &ABenchSMPropertyActor::ActiveState, CPF_Net);
	}
	ABenchSMPropertyActor() { SetReplicates(true); }
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override
	{
		Super::GetLifetimeReplicatedProps(Out);
		Out.Add({StaticClass()->FindPropertyByName("ActiveState"), 0, NAME_None});
	}
	FGuid ActiveState;
};
IMPLEMENT_CLASS(ABenchSMPropertyActor, SMNetBench)

namespace
{
using FClock = std::chrono::steady_clock;
constexpr int32 NumClients = 2;

// Server time (its world's frame: receive, component ticks with their flushes) plus its send step; client time
// (receive and apply, in their worlds' frames).
struct FPeerTimes
{
	double Server = 0;
	double Clients = 0;
	FClock::time_point Mark;

	void Attach(FNetTestHarness& Net)
	{
		Time(Net.GetServer().World, Server);
		for (int32 I = 0; I < Net.NumClients(); ++I)
			Time(Net.GetClient(I).World, Clients);
		UWorld* World = Net.GetServer().World;
		World->FrameHooks.NetworkSend.Insert([this](UWorld&, float) { Mark = FClock::now(); }, 0);
		World->FrameHooks.NetworkSend.Add(
		    [this](UWorld&, float)
		    {
			    if (bTiming)
				    Server += Since();
		    });
	}
	void Time(UWorld* World, double& Into)
	{
		World->FrameHooks.NetworkReceive.Insert([this](UWorld&, float) { Mark = FClock::now(); }, 0);
		World->FrameHooks.TickLatentActions.Add(
		    [this, &Into](UWorld&, float)
		    {
			    if (bTiming)
				    Into += Since();
		    });
	}
	double Since() const { return std::chrono::duration<double>(FClock::now() - Mark).count(); }
	// Off for the frames that only drain what the timed frames sent.
	bool bTiming = true;
};

FNetSettings BenchSettings()
{
	FNetSettings Settings;
	Settings.bRecordCallLog = false;
	// A thousand actors' first replication takes many frames; nothing here is a lost peer.
	Settings.ConnectionTimeout = 600.0;
	// Room for a burst of calls in flight at once on one channel.
	Settings.MaxUnackedReliable = 32768;
	return Settings;
}

// What the server has sent so far: datagram bytes, the encoded calls in them (target, name and parameters, each
// counted once however often it was resent) and the reliable bunches it sent again.
struct FSent
{
	int64 Bytes = 0;
	int64 CallBytes = 0;
	int64 Retransmitted = 0;
	static FSent Of(FNetTestHarness& Net)
	{
		FSent Out;
		const FNetCounters& Counters = Net.GetServer().Driver->GetCounters();
		Out.Bytes = Counters.BytesSent;
		Out.Retransmitted = Counters.Retransmitted;
		for (UNetPeerConnection* Connection : Net.GetServer().Driver->GetConnections())
			for (const auto& [Function, Bytes] : Connection->GetCallBytesByFunction())
				Out.CallBytes += Bytes;
		return Out;
	}
};

void Report(benchmark::State& State, const FPeerTimes& Times, const FSent& Before, double Changes, FNetTestHarness& Net)
{
	// A run that lost a connection or did not settle measured nothing worth reading.
	const FNetCounters& Counters = Net.GetServer().Driver->GetCounters();
	State.counters["connections_closed"] = double(Counters.ConnectionsClosed);
	const FSent After = FSent::Of(Net);

	State.SetComplexityN(State.range(0));
	State.SetItemsProcessed(int64(Changes));
	if (Changes <= 0)
		return;
	const double PerChangePerClient = 1.0 / Changes / NumClients;
	State.counters["bytes_per_change_per_client"] = double(After.Bytes - Before.Bytes) * PerChangePerClient;
	State.counters["call_bytes_per_change_per_client"] =
	    double(After.CallBytes - Before.CallBytes) * PerChangePerClient;
	State.counters["resent_per_change_per_client"] =
	    double(After.Retransmitted - Before.Retransmitted) * PerChangePerClient;
	State.counters["server_us_per_change"] = Times.Server / Changes * 1e6;
	State.counters["client_us_per_change_per_client"] = Times.Clients / Changes / NumClients * 1e6;
}

// A server with the benchmark's clients, settled, then N actors of one class, settled too.
template <typename TActor>
TArray<TActor*> StartWithActors(benchmark::State& State, FNetTestHarness& Net, int32 N)
{
	Net.ClientSettingsHook = [](FNetSettings& Settings) { Settings = BenchSettings(); };
	FNetTestHarness::FPeer& Server = Net.StartServer();
	for (int32 I = 0; I < NumClients; ++I)
		Net.AddClient();
	if (!Net.PumpUntilIdle(2000))
		State.SkipWithError("the clients did not connect");
	TArray<TActor*> Actors;
	for (int32 I = 0; I < N; ++I)
		Actors.Add(Server.World->SpawnActor<TActor>());
	if (!Net.PumpUntilIdle(5000))
		State.SkipWithError("the actors' first replication did not settle");
	return Actors;
}

// After the timed frames: what they queued and sent reaches the clients, untimed.
void Drain(benchmark::State& State, FNetTestHarness& Net, FPeerTimes& Times)
{
	Times.bTiming = false;
	if (!Net.PumpUntilIdle(5000))
		State.SkipWithError("the links did not drain");
}

// N actors with a networked machine, each taking one transition per frame on the server.
void BM_StateChangeReplication(benchmark::State& State)
{
	const int32 N = int32(State.range(0));
	FTestEngine Engine;
	FNetTestHarness Net(Engine, 1, BenchSettings());
	GTransitionsOpen = false;
	TArray<ABenchSMActor*> Actors = StartWithActors<ABenchSMActor>(State, Net, N);
	FNetTestHarness::FPeer& Server = Net.GetServer();
	// The machines start and their starts and first full synchronisations reach the clients before any timing.
	{
		FScopedDateTimeClock Clock(Server.Clock);
		for (ABenchSMActor* Actor : Actors)
			Actor->StateMachine->Start();
	}
	if (!Net.PumpUntilIdle(5000))
		State.SkipWithError("the start-up did not settle");
	FPeerTimes Times;
	Times.Attach(Net);
	const FSent Before = FSent::Of(Net);
	GTransitionsOpen = true;
	const int64 Taken = GTransitionsTaken;
	for (auto _ : State)
		Net.Frame();
	const int64 Changes = GTransitionsTaken - Taken;
	GTransitionsOpen = false;
	Drain(State, Net, Times);
	Report(State, Times, Before, double(Changes), Net);
	GTransitionsOpen = true;
}
BENCHMARK(BM_StateChangeReplication)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// The same changes, one reliable multicast each.
void BM_StateChangeAsMulticastPerChange(benchmark::State& State)
{
	const int32 N = int32(State.range(0));
	FTestEngine Engine;
	FNetTestHarness Net(Engine, 1, BenchSettings());
	TArray<ABenchSMMulticastActor*> Actors = StartWithActors<ABenchSMMulticastActor>(State, Net, N);
	FNetTestHarness::FPeer& Server = Net.GetServer();
	UFunction* Function = ABenchSMMulticastActor::StaticClass()->FindFunctionByName("MultiTransition");
	FSMTransitionTransaction Record;
	Record.BaseGuid = FGuid(1, 2, 3, 4);
	FPeerTimes Times;
	Times.Attach(Net);
	const FSent Before = FSent::Of(Net);
	int64 Changes = 0;
	bool bSending = true;
	Server.World->FrameHooks.NetworkSend.Insert(
	    [&](UWorld&, float)
	    {
		    if (!bSending)
			    return;
		    for (ABenchSMMulticastActor* Actor : Actors)
			    CallFunction(Actor, Function, Record);
		    Changes += N;
	    },
	    1);
	for (auto _ : State)
		Net.Frame();
	bSending = false;
	Drain(State, Net, Times);
	Report(State, Times, Before, double(Changes), Net);
}
BENCHMARK(BM_StateChangeAsMulticastPerChange)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// The active state's guid as a replicated property, changed once per frame.
void BM_StateChangeAsReplicatedGuid(benchmark::State& State)
{
	const int32 N = int32(State.range(0));
	FTestEngine Engine;
	FNetTestHarness Net(Engine, 1, BenchSettings());
	TArray<ABenchSMPropertyActor*> Actors = StartWithActors<ABenchSMPropertyActor>(State, Net, N);
	FPeerTimes Times;
	Times.Attach(Net);
	const FSent Before = FSent::Of(Net);
	int64 Changes = 0;
	uint32 Next = 1;
	for (auto _ : State)
	{
		for (ABenchSMPropertyActor* Actor : Actors)
			Actor->ActiveState = FGuid(Next, 0, 0, 1);
		++Next;
		Changes += N;
		Net.Frame();
	}
	Drain(State, Net, Times);
	Report(State, Times, Before, double(Changes), Net);
}
BENCHMARK(BM_StateChangeAsReplicatedGuid)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

constexpr int32 BurstSize = 10000;

// 10,000 transitions queued within one net period on one component, then one flush.
void BM_BurstThroughTheQueue(benchmark::State& State)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, 1, BenchSettings());
	Net.ClientSettingsHook = [](FNetSettings& Settings) { Settings = BenchSettings(); };
	FNetTestHarness::FPeer& Server = Net.StartServer();
	Net.AddClient();
	Net.PumpUntilIdle(2000);
	ABenchSMActor* Actor = Server.World->SpawnActor<ABenchSMActor>();
	USMStateMachineComponent* Component = Actor->StateMachine;
	Component->NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Client;
	Net.PumpUntilIdle(2000);
	{
		FScopedDateTimeClock Clock(Server.Clock);
		Component->Start();
	}
	USMInstance* Instance = Component->GetInstance();
	TArray<FSMTransitionTransaction> Records;
	for (const auto& Pair : Instance->GetPathGuidToTransition())
	{
		FSMTransitionTransaction Record;
		Record.BaseGuid = Pair.Key;
		Records.Add(Record);
	}
	// The receiver's side: a second machine of the same class applies what one batch carries.
	USMStateMachineComponent* Receiver = Server.World->SpawnActor<ABenchSMActor>()->StateMachine;
	Receiver->NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Client;
	{
		FScopedDateTimeClock Clock(Server.Clock);
		Receiver->Start();
	}
	double QueueSeconds = 0, FlushSeconds = 0, ApplySeconds = 0;
	int64 Calls = 0, Bytes = 0;
	const FSent SentBefore = FSent::Of(Net);
	for (auto _ : State)
	{
		FScopedDateTimeClock Clock(Server.Clock);
		const int64 BytesBefore = Net.ServerConnectionOf(Net.GetClient(0))->GetBytesSent();
		auto Start = FClock::now();
		for (int32 I = 0; I < BurstSize; ++I)
			Component->RequestTakeTransitions(Records[I % Records.Num()]);
		auto Queued = FClock::now();
		const int32 CallsBefore = int32(Server.Driver->GetCounters().PacketsSent);
		Component->FlushTransactionQueue(Component->TransactionQueue);
		auto Flushed = FClock::now();
		QueueSeconds += std::chrono::duration<double>(Queued - Start).count();
		FlushSeconds += std::chrono::duration<double>(Flushed - Queued).count();
		(void)CallsBefore;
		Net.PumpUntilIdle(20000);
		Bytes += Net.ServerConnectionOf(Net.GetClient(0))->GetBytesSent() - BytesBefore;
		// One batch per wire cap, each applied by the receiver.
		const int32 PerCall = FNetLimits::Get().MaxArrayNum;
		TArray<FSMTransitionTransaction> Batch;
		auto ApplyStart = FClock::now();
		for (int32 I = 0; I < BurstSize; ++I)
		{
			Batch.Add(Records[I % Records.Num()]);
			if (Batch.Num() == PerCall || I == BurstSize - 1)
			{
				Receiver->ApplyTakeTransitions(Batch, false);
				Batch.Reset();
				++Calls;
			}
		}
		ApplySeconds += std::chrono::duration<double>(FClock::now() - ApplyStart).count();
	}
	const double Runs = double(State.iterations());
	const FSent SentAfter = FSent::Of(Net);
	State.counters["queue_ns_per_record"] = QueueSeconds / Runs / BurstSize * 1e9;
	State.counters["flush_us"] = FlushSeconds / Runs * 1e6;
	State.counters["receiver_batches"] = double(Calls) / Runs;
	State.counters["wire_bytes"] = double(Bytes) / Runs;
	// The encoded calls alone (each once), and the reliable bunches the link sent again.
	State.counters["call_bytes_per_record"] = double(SentAfter.CallBytes - SentBefore.CallBytes) / Runs / BurstSize;
	State.counters["resent_bunches"] = double(SentAfter.Retransmitted - SentBefore.Retransmitted) / Runs;
	State.counters["apply_us"] = ApplySeconds / Runs * 1e6;
}
BENCHMARK(BM_BurstThroughTheQueue)->Iterations(5)->Unit(benchmark::kMillisecond);

// The same records as 10,000 single reliable calls.
void BM_BurstAsSingleCalls(benchmark::State& State)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, 1, BenchSettings());
	Net.ClientSettingsHook = [](FNetSettings& Settings) { Settings = BenchSettings(); };
	FNetTestHarness::FPeer& Server = Net.StartServer();
	Net.AddClient();
	Net.PumpUntilIdle(2000);
	ABenchSMMulticastActor* Actor = Server.World->SpawnActor<ABenchSMMulticastActor>();
	Net.PumpUntilIdle(2000);
	UFunction* Function = ABenchSMMulticastActor::StaticClass()->FindFunctionByName("MultiTransition");
	FSMTransitionTransaction Record;
	Record.BaseGuid = FGuid(1, 2, 3, 4);
	double SendSeconds = 0;
	int64 Bytes = 0;
	const FSent SentBefore = FSent::Of(Net);
	for (auto _ : State)
	{
		const int64 BytesBefore = Net.ServerConnectionOf(Net.GetClient(0))->GetBytesSent();
		auto Start = FClock::now();
		for (int32 I = 0; I < BurstSize; ++I)
			CallFunction(Actor, Function, Record);
		SendSeconds += std::chrono::duration<double>(FClock::now() - Start).count();
		Net.PumpUntilIdle(20000);
		UNetPeerConnection* Connection = Net.ServerConnectionOf(Net.GetClient(0));
		if (!Connection)
		{
			State.SkipWithError("the connection closed");
			return;
		}
		Bytes += Connection->GetBytesSent() - BytesBefore;
	}
	const double Runs = double(State.iterations());
	const FSent SentAfter = FSent::Of(Net);
	State.counters["send_us"] = SendSeconds / Runs * 1e6;
	State.counters["calls"] = BurstSize;
	State.counters["wire_bytes"] = double(Bytes) / Runs;
	State.counters["call_bytes_per_record"] = double(SentAfter.CallBytes - SentBefore.CallBytes) / Runs / BurstSize;
	State.counters["resent_bunches"] = double(SentAfter.Retransmitted - SentBefore.Retransmitted) / Runs;
}
BENCHMARK(BM_BurstAsSingleCalls)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
