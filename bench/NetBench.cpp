// Networking benchmarks: replication cost by actors and changes per frame, and reliable calls per second against
// the raw UDP floor of the same payloads.
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "Net/NetCodec.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetUdpTransport.h"
#include "Testing/NetTestHarness.h"
#include "UObject/ClassBuilder.h"
#include "UObject/FunctionCall.h"
#include "UObject/PropertyTypes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

// 20 replicated members of mixed kinds.
class ABenchNetActor : public AActor
{
	DECLARE_CLASS(ABenchNetActor, AActor)
	static void RegisterReflection(TClassBuilder<ABenchNetActor>& B)
	{
		B.Property("I0", &ABenchNetActor::I0);
		B.Property("I1", &ABenchNetActor::I1);
		B.Property("I2", &ABenchNetActor::I2);
		B.Property("I3", &ABenchNetActor::I3);
		B.Property("I4", &ABenchNetActor::I4);
		B.Property("I5", &ABenchNetActor::I5);
		B.Property("I6", &ABenchNetActor::I6);
		B.Property("I7", &ABenchNetActor::I7);
		B.Property("F0", &ABenchNetActor::F0);
		B.Property("F1", &ABenchNetActor::F1);
		B.Property("F2", &ABenchNetActor::F2);
		B.Property("F3", &ABenchNetActor::F3);
		B.Property("F4", &ABenchNetActor::F4);
		B.Property("F5", &ABenchNetActor::F5);
		B.Property("Label", &ABenchNetActor::Label);
		B.Property("Tag", &ABenchNetActor::Tag);
		B.Property("bFlag", &ABenchNetActor::bFlag);
		B.Property("Precise", &ABenchNetActor::Precise);
		B.Property("Big", &ABenchNetActor::Big);
		B.Property("Numbers", &ABenchNetActor::Numbers);
		B.Function("MultiPayload", &ABenchNetActor::MultiPayload, FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast,
		           {"Payload"});
	}
	ABenchNetActor() { SetReplicates(true); }
	int32 I0 = 0, I1 = 0, I2 = 0, I3 = 0, I4 = 0, I5 = 0, I6 = 0, I7 = 0;
	float F0 = 0, F1 = 0, F2 = 0, F3 = 0, F4 = 0, F5 = 0;
	FString Label = "label";
	FName Tag = "Tag";
	bool bFlag = false;
	double Precise = 0;
	int64 Big = 0;
	TArray<int32> Numbers = {1, 2, 3};
	int64 Received = 0;
	int32& IntAt(int32 Index) { return (&I0)[Index]; }
	void MultiPayload(const TArray<uint8>& Payload) { ++Received; }
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override
	{
		Super::GetLifetimeReplicatedProps(Out);
		for (const char* Name : {"I0", "I1", "I2", "I3", "I4",    "I5",  "I6",    "I7",      "F0",  "F1",
		                         "F2", "F3", "F4", "F5", "Label", "Tag", "bFlag", "Precise", "Big", "Numbers"})
			Out.Add({StaticClass()->FindPropertyByName(Name), 0, NAME_None});
	}
};
IMPLEMENT_CLASS(ABenchNetActor, NetBench)

namespace
{
using FClock = std::chrono::steady_clock;

// N actors, M changed members per frame, C clients on a lossless link. Reports the server's send time and the
// clients' receive time per frame, and bytes per change against the raw size of the changed values.
void BM_Replication(benchmark::State& State)
{
	const int32 N = int32(State.range(0));
	const int32 M = int32(State.range(1));
	const int32 C = int32(State.range(2));
	FTestEngine Engine;
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	for (int32 I = 0; I < C; ++I)
		Net.AddClient();
	TArray<ABenchNetActor*> Actors;
	for (int32 I = 0; I < N; ++I)
		Actors.Add(Server.World->SpawnActor<ABenchNetActor>());
	Net.PumpUntilIdle(2000);
	double SendSeconds = 0, ReceiveSeconds = 0;
	FClock::time_point Mark;
	auto Begin = [&](UWorld&, float) { Mark = FClock::now(); };
	Server.World->FrameHooks.NetworkSend.Insert(Begin, 0);
	Server.World->FrameHooks.NetworkSend.Add(
	    [&](UWorld&, float) { SendSeconds += std::chrono::duration<double>(FClock::now() - Mark).count(); });
	for (int32 I = 0; I < C; ++I)
	{
		UWorld* World = Net.GetClient(I).World;
		World->FrameHooks.NetworkReceive.Insert(Begin, 0);
		World->FrameHooks.NetworkReceive.Add(
		    [&](UWorld&, float) { ReceiveSeconds += std::chrono::duration<double>(FClock::now() - Mark).count(); });
	}
	const int64 BytesBefore = Server.Driver->GetCounters().PropertyBytesSent;
	int64 Changes = 0;
	int32 Value = 1;
	for (auto _ : State)
	{
		// M members change, spread over the actors: each change is one int.
		for (int32 K = 0; K < M; ++K)
			Actors[K % N]->IntAt((K / N) % 8) = ++Value;
		Changes += M;
		Net.Frame();
	}
	const double Frames = double(State.iterations());
	State.SetComplexityN(M);
	State.counters["send_us_per_frame"] = SendSeconds / Frames * 1e6;
	State.counters["receive_us_per_frame_per_client"] = ReceiveSeconds / Frames / C * 1e6;
	const double Bytes = double(Server.Driver->GetCounters().PropertyBytesSent - BytesBefore);
	if (Changes)
	{
		State.counters["bytes_per_change"] = Bytes / double(Changes) / C;
		State.counters["bytes_per_change_vs_raw"] = Bytes / double(Changes) / C / double(sizeof(int32));
	}
}

void ReplicationArgs(benchmark::internal::Benchmark* B)
{
	for (int64 C : {1, 4})
		for (int64 N : {100, 1000, 10000})
			for (int64 M : {0, 10, 100, 1000, 10000})
				if (M <= N * 8 && !(N == 10000 && C == 4))
					B->Args({N, M, C});
}
BENCHMARK(BM_Replication)->Apply(ReplicationArgs)->Unit(benchmark::kMicrosecond)->Iterations(30);

// The complexity fit: 1,000 actors and one client, M changes per frame, lossless. What is fitted against M (the
// manual time): 0 = the client's receive time per frame; 1 = the server's send time of a frame with M changes minus
// that of the unchanged frame just before it (the per-connection part: the shared comparison pass cancels out);
// 2 = bytes on the wire per frame, written as nanoseconds (1 ns = 1 byte). Each must fit O(M).
void BM_ReplicationFit(benchmark::State& State)
{
	const int32 What = int32(State.range(0));
	const int32 M = int32(State.range(1));
	constexpr int32 N = 1000;
	FTestEngine Engine;
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	Net.AddClient();
	TArray<ABenchNetActor*> Actors;
	for (int32 I = 0; I < N; ++I)
		Actors.Add(Server.World->SpawnActor<ABenchNetActor>());
	Net.PumpUntilIdle(2000);
	double Seconds = 0;
	FClock::time_point Mark;
	UWorld* Timed = What == 1 ? Server.World : Net.GetClient(0).World;
	auto& Hook = What == 1 ? Timed->FrameHooks.NetworkSend : Timed->FrameHooks.NetworkReceive;
	Hook.Insert([&](UWorld&, float) { Mark = FClock::now(); }, 0);
	Hook.Add([&](UWorld&, float) { Seconds = std::chrono::duration<double>(FClock::now() - Mark).count(); });
	int64 Changes = 0, Bytes = 0;
	int32 Value = 1;
	for (auto _ : State)
	{
		double Unchanged = 0;
		if (What == 1)
		{
			Net.Frame();
			Unchanged = Seconds;
		}
		const int64 Before = Server.Driver->GetCounters().PropertyBytesSent;
		for (int32 K = 0; K < M; ++K)
			Actors[K % N]->IntAt((K / N) % 8) = ++Value;
		Changes += M;
		Net.Frame();
		const int64 Sent = Server.Driver->GetCounters().PropertyBytesSent - Before;
		Bytes += Sent;
		State.SetIterationTime(What == 2 ? double(Sent) * 1e-9 : std::max(1e-9, Seconds - Unchanged));
	}
	State.SetComplexityN(M);
	State.counters["bytes_per_change"] = double(Bytes) / double(std::max<int64>(1, Changes));
	State.SetLabel(What == 0 ? "client receive" : What == 1 ? "server send minus unchanged" : "bytes as ns");
}
BENCHMARK(BM_ReplicationFit)
    ->ArgsProduct({{0}, {10, 100, 1000, 4000, 8000}})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReplicationFit)
    ->ArgsProduct({{1}, {10, 100, 1000, 4000, 8000}})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReplicationFit)
    ->ArgsProduct({{2}, {10, 100, 1000, 4000, 8000}})
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

// The comparison as it was before members carried their kind: one cast after another for every member. The peer
// of the codec's comparison in BM_ComparisonPass.
bool CastChainIdentical(const FProperty* P, const void* A, const void* B)
{
	if (const FNumericProperty* Numeric = CastField<FNumericProperty>(P); Numeric && Numeric->IsFloatingPoint())
		return std::memcmp(A, B, P->GetElementSize()) == 0;
	if (const FStructProperty* Struct = CastField<FStructProperty>(P))
	{
		for (const FProperty* Member : Struct->Struct->GetAllProperties())
			if (!CastChainIdentical(Member, Member->ContainerPtrToValuePtr(A), Member->ContainerPtrToValuePtr(B)))
				return false;
		return true;
	}
	if (const FArrayProperty* Array = CastField<FArrayProperty>(P))
	{
		FScriptArrayHelper HA(Array, A), HB(Array, B);
		if (HA.Num() != HB.Num())
			return false;
		for (int32 I = 0; I < HA.Num(); ++I)
			if (!CastChainIdentical(Array->Inner, HA.GetRawPtr(I), HB.GetRawPtr(I)))
				return false;
		return true;
	}
	if (const FObjectPropertyBase* Object = CastField<FObjectPropertyBase>(P);
	    Object && !CastField<FSoftObjectProperty>(P))
		return Object->GetObjectPropertyValue(A) == Object->GetObjectPropertyValue(B);
	return P->Identical(A, B, 0);
}

// One comparison pass over the 20 members of 1,000 unchanged actors against their shadow copies, as the server does
// for due actors: 0 = the cast chain it replaced, 1 = the codec's switch on the member's kind.
void BM_ComparisonPass(benchmark::State& State)
{
	const bool bKindSwitch = State.range(0) != 0;
	FTestEngine Engine;
	UWorld* World = Engine.CreateWorld("Compare");
	TArray<ABenchNetActor*> Live, Shadow;
	for (int32 I = 0; I < 1000; ++I)
	{
		Live.Add(World->SpawnActor<ABenchNetActor>());
		Shadow.Add(World->SpawnActor<ABenchNetActor>());
	}
	TArray<FLifetimeProperty> Props;
	Live[0]->GetLifetimeReplicatedProps(Props);
	int64 Members = 0, Same = 0;
	for (auto _ : State)
	{
		for (int32 I = 0; I < Live.Num(); ++I)
			for (const FLifetimeProperty& Entry : Props)
			{
				const void* A = Entry.Property->ContainerPtrToValuePtr(Live[I]);
				const void* B = Entry.Property->ContainerPtrToValuePtr(Shadow[I]);
				Same +=
				    bKindSwitch ? UE::Net::Identical(Entry.Property, A, B) : CastChainIdentical(Entry.Property, A, B);
				++Members;
			}
	}
	benchmark::DoNotOptimize(Same);
	State.counters["ns_per_member"] =
	    benchmark::Counter(double(Members), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	State.SetLabel(bKindSwitch ? "kind switch" : "cast chain");
}
BENCHMARK(BM_ComparisonPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Reliable multicasts of one payload size through the in-process link (range 1: drop percent).
void BM_ReliableCallsInProcess(benchmark::State& State)
{
	const int32 PayloadSize = int32(State.range(0));
	FTestEngine Engine;
	FNetSettings Settings;
	Settings.bRecordCallLog = false;
	FNetTestHarness Net(Engine, 1, Settings);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	Net.SetLink(Client, FLinkConditions::Lossy(double(State.range(1)) / 100.0, 0, 0));
	ABenchNetActor* Actor = Server.World->SpawnActor<ABenchNetActor>();
	Net.PumpUntilIdle(2000);
	ABenchNetActor* Copy = Cast<ABenchNetActor>(Client.Driver->FindObjectByNetId(Server.Driver->GetNetId(Actor)));
	TArray<uint8> Payload;
	Payload.SetNumZeroed(PayloadSize);
	const int64 BytesBefore = Server.Driver->GetCounters().BytesSent;
	int64 Calls = 0;
	for (auto _ : State)
	{
		for (int32 I = 0; I < 32; ++I)
			CallFunctionByName(Actor, "MultiPayload", Payload);
		Calls += 32;
		Net.PumpUntil([&] { return Copy && Copy->Received >= Calls; }, 10000);
	}
	State.SetItemsProcessed(Calls);
	State.counters["wire_bytes_per_call"] =
	    double(Server.Driver->GetCounters().BytesSent - BytesBefore) / double(Calls);
	State.counters["payload_bytes"] = PayloadSize;
}
BENCHMARK(BM_ReliableCallsInProcess)
    ->Args({32, 0})
    ->Args({1024, 0})
    ->Args({32, 10})
    ->Args({1024, 10})
    ->Unit(benchmark::kMicrosecond);

// The same through two drivers over UDP on 127.0.0.1.
void BM_ReliableCallsUdp(benchmark::State& State)
{
	const int32 PayloadSize = int32(State.range(0));
	FTestEngine Engine;
	auto ServerSocket = FUdpTransport::Open(0);
	auto ClientSocket = FUdpTransport::Open(0);
	// 1: both sockets read on receive threads.
	if (State.range(1))
	{
		ServerSocket->StartReceiveThread();
		ClientSocket->StartReceiveThread();
	}
	UWorld* ServerWorld = Engine.CreateWorld("BenchUdpServer");
	ServerWorld->SetNetMode(NM_DedicatedServer);
	AGameModeBase::StartGame(ServerWorld);
	UWorld* ClientWorld = Engine.CreateWorld("BenchUdpClient");
	ClientWorld->SetNetMode(NM_Client);
	UNetPeerDriver* Server = NewObject<UNetPeerDriver>(ServerWorld);
	UNetPeerDriver* Client = NewObject<UNetPeerDriver>(ClientWorld);
	FNetSettings Settings;
	Settings.bRecordCallLog = false;
	Server->InitServer(ServerWorld, ServerSocket.get(), Settings);
	Client->InitClient(ClientWorld, ClientSocket.get(), ServerSocket->GetLocalAddress(), Settings);
	ABenchNetActor* Actor = ServerWorld->SpawnActor<ABenchNetActor>();
	ABenchNetActor* Copy = nullptr;
	Engine.PumpUntil(
	    [&]
	    {
		    Copy = Cast<ABenchNetActor>(Client->FindObjectByNetId(Server->GetNetId(Actor)));
		    return Copy && Client->IsIdle();
	    },
	    1000000);
	TArray<uint8> Payload;
	Payload.SetNumZeroed(PayloadSize);
	const int64 BytesBefore = Server->GetCounters().BytesSent;
	int64 Calls = 0;
	for (auto _ : State)
	{
		for (int32 I = 0; I < 32; ++I)
			CallFunctionByName(Actor, "MultiPayload", Payload);
		Calls += 32;
		Engine.PumpUntil([&] { return Copy && Copy->Received >= Calls; }, 1000000);
		// Acknowledgements may lag the calls (a receive thread adds its wake-up to the round trip): every 128 calls
		// the sender waits for them, so the backlog stays under the 256 unacknowledged a channel may hold.
		if (Calls % 128 == 0)
			Engine.PumpUntil([&] { return Server->IsIdle(); }, 1000000);
	}
	State.SetItemsProcessed(Calls);
	State.counters["wire_bytes_per_call"] = double(Server->GetCounters().BytesSent - BytesBefore) / double(Calls);
	Client->Shutdown();
	Server->Shutdown();
}
BENCHMARK(BM_ReliableCallsUdp)->ArgsProduct({{32, 1024}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The floor: the same payloads as raw datagrams on 127.0.0.1, one send and one receive each, no reliability.
void BM_RawUdpFloor(benchmark::State& State)
{
	const int32 PayloadSize = int32(State.range(0));
	auto A = FUdpTransport::Open(0);
	auto B = FUdpTransport::Open(0);
	TArray<uint8> Payload;
	Payload.SetNumZeroed(PayloadSize);
	TArray<FNetDatagram> Got;
	int64 Count = 0;
	for (auto _ : State)
	{
		A->Send(B->GetLocalAddress(), Payload.GetData(), Payload.Num());
		do
			B->Receive(Got);
		while (Got.IsEmpty());
		++Count;
	}
	State.SetItemsProcessed(Count);
}
BENCHMARK(BM_RawUdpFloor)->Arg(32)->Arg(1024)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
