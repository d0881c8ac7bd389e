// Two drivers in one process over real UDP sockets on 127.0.0.1.
#include "Core/Log.h"
#include "NetTestFixture.h"

#include "GameFramework/GameModeBase.h"
#include "Net/NetUdpTransport.h"

#include <chrono>

namespace
{
// Owns the sockets alone. The drivers are handed raw pointers to them, so both drivers are shut
// down before the pair goes out of scope.
struct FUdpPair
{
	std::unique_ptr<FUdpTransport> ServerSocket, ClientSocket;
	UWorld* ServerWorld = nullptr;
	UWorld* ClientWorld = nullptr;
	UNetPeerDriver* Server = nullptr;
	UNetPeerDriver* Client = nullptr;
};

bool StartPair(FTestEngine& Engine, FUdpPair& Pair, bool bReceiveThreads = false)
{
	FString Error;
	// Port 0 lets the system choose a free port, so parallel runs do not collide. The client
	// learns the server's port from GetLocalAddress below.
	Pair.ServerSocket = FUdpTransport::Open(0, &Error);
	Pair.ClientSocket = FUdpTransport::Open(0, &Error);
	if (!Pair.ServerSocket || !Pair.ClientSocket)
	{
		ADD_FAILURE() << *Error;
		return false;
	}
	if (bReceiveThreads && !(Pair.ServerSocket->StartReceiveThread() && Pair.ClientSocket->StartReceiveThread()))
		return false;
	Pair.ServerWorld = Engine.CreateWorld("UdpServer");
	Pair.ServerWorld->SetNetMode(NM_DedicatedServer);
	AGameModeBase::StartGame(Pair.ServerWorld);
	Pair.ClientWorld = Engine.CreateWorld("UdpClient");
	Pair.ClientWorld->SetNetMode(NM_Client);
	Pair.Server = NewObject<UNetPeerDriver>(Pair.ServerWorld);
	// The trace takes its prefixes from these names, and the tests look for "client1: ".
	Pair.Server->PeerName = "server";
	Pair.Client = NewObject<UNetPeerDriver>(Pair.ClientWorld);
	Pair.Client->PeerName = "client1";
	// The server is started first, and if that fails the client is not started at all.
	return Pair.Server->InitServer(Pair.ServerWorld, Pair.ServerSocket.get()) &&
	       Pair.Client->InitClient(Pair.ClientWorld, Pair.ClientSocket.get(), Pair.ServerSocket->GetLocalAddress());
}

// Frames until Condition holds, bounded in frames and in time; no sleeps.
bool PumpReal(FTestEngine& Engine, const std::function<bool()>& Condition, double Seconds = 10.0)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	// Both bounds apply, whichever is reached first: the frame count or the clock.
	for (int32 Frame = 0; Frame < 2000000 && std::chrono::steady_clock::now() < Deadline; ++Frame)
	{
		if (Condition())
			return true;
		Engine.Frame();
	}
	// Checked once more, because the last frame may have been the one that made it true.
	return Condition();
}
} // namespace

TEST_F(FNetTableTest, TwoDriversOverRealUdpSocketsReplicateAndCallCleanAndUnderLossWithOrWithoutReceiveThreads)
{
	// Four rows: each link quality with each way of reading. Every row builds its own engine, so
	// no world or driver carries over.
	for (const auto& [bLossy, bThreads] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}})
	{
		SCOPED_TRACE(std::string(bLossy ? "with the conditioner" : "clean") +
		             (bThreads ? ", receive threads" : ", read on the game thread"));
		FTestEngine RowEngine;
		// SetUp runs once for the whole test, so the rows have to clear the trace themselves.
		FNetTestTrace::Clear();
		FUdpPair Pair;
		ASSERT_TRUE(StartPair(RowEngine, Pair, bThreads));
		ASSERT_EQ(Pair.ClientSocket->HasReceiveThread(), bThreads);
		if (bLossy)
		{
			Pair.ServerSocket->SetConditions(FLinkConditions::Lossy(0.1, 0.05, 0.05), 11);
			Pair.ClientSocket->SetConditions(FLinkConditions::Lossy(0.1, 0.05, 0.05), 12);
		}
		ASSERT_TRUE(PumpReal(RowEngine, [&] { return Pair.Client->IsConnected(); }));
		ANetTestActor* Thing = SpawnThing(Pair.ServerWorld, "Thing");
		// One change and one call per frame. Intermediate Health values may be skipped on the way,
		// as only the latest state counts, but each reliable call has to arrive.
		for (int32 I = 1; I <= 20; ++I)
		{
			Thing->Health = I;
			CallFunctionByName(Thing, "MultiPing", I);
			RowEngine.Frame();
		}
		ASSERT_TRUE(PumpReal(RowEngine,
		                     [&]
		                     {
			                     ANetTestActor* Copy =
			                         Cast<ANetTestActor>(Pair.Client->FindObjectByNetId(Pair.Server->GetNetId(Thing)));
			                     // Both drivers must be idle as well, so that resends and
			                     // acknowledgements are over before the log is counted.
			                     return Copy && Copy->Health == 20 && Pair.Server->IsIdle() && Pair.Client->IsIdle();
		                     }));
		std::vector<std::string> Calls;
		// The client makes no calls of its own here, so its log holds just the received ones. A
		// lost call would leave 19 and a call run twice would give 21.
		for (const FNetCallRecord& Record : Pair.Client->GetCallLog())
			Calls.push_back(Record.Parms.Str());
		ASSERT_EQ(Calls.size(), 20u);
		for (int32 I = 0; I < 20; ++I)
			EXPECT_EQ(Calls[I], "Seq=" + std::to_string(I + 1));
		// The server's dump is limited to the actors this connection has, since the server world
		// may hold others the client is not sent.
		const std::set<uint32> Relevant = Pair.Server->GetActorNetIds(Pair.Server->GetConnections()[0]);
		EXPECT_EQ(Pair.Client->DumpReplicatedState().Str(), Pair.Server->DumpReplicatedState(&Relevant).Str());
		// The trace marks lines written on another thread. Receive threads may read datagrams, but
		// bodies and notifications must run on the game thread.
		for (const std::string& Line : FNetTestTrace::Get())
			EXPECT_EQ(Line.find("off the game thread"), std::string::npos) << Line;
		EXPECT_THAT(FNetTestTrace::Get(), ::testing::Contains("client1: MultiPing(20)"));
		Pair.Client->Shutdown();
		Pair.Server->Shutdown();
		// Stopping joins the thread; the socket closes with the transport.
		Pair.ClientSocket->StopReceiveThread();
		EXPECT_FALSE(Pair.ClientSocket->HasReceiveThread());
	}
}

// The throughput path of the benchmark: bursts of 1 KiB reliable calls read on receive threads, with the
// acknowledgements lagging behind the calls. Every call arrives once, in order, and the connection stays open.
TEST_F(FNetTest, BurstsOfLargeReliableCallsOverReceiveThreadsArriveWholeAndInOrder)
{
	FUdpPair Pair;
	ASSERT_TRUE(StartPair(Engine, Pair, true));
	ASSERT_TRUE(PumpReal(Engine, [&] { return Pair.Client->IsConnected(); }));
	ANetTestActor* Thing = SpawnThing(Pair.ServerWorld, "Thing");
	ANetTestActor* Copy = nullptr;
	// The client's copy must exist first, so that the bursts measure calls on an open channel and
	// not the spawn.
	ASSERT_TRUE(PumpReal(Engine,
	                     [&]
	                     {
		                     Copy = Cast<ANetTestActor>(Pair.Client->FindObjectByNetId(Pair.Server->GetNetId(Thing)));
		                     return Copy && Pair.Client->IsIdle();
	                     }));
	// 12 * 32 = 384 calls of 1024 bytes each, 384 KiB of payload in all.
	const int32 Bursts = 12, PerBurst = 32;
	TArray<uint8> Payload;
	Payload.SetNumZeroed(1024);
	for (int32 Burst = 0; Burst < Bursts; ++Burst)
	{
		for (int32 I = 0; I < PerBurst; ++I)
		{
			// Burst and index make each payload unique: the call at index 70, counted from 0,
			// carries 2 and 6, since 70 = 2 * 32 + 6.
			Payload[0] = uint8(Burst);
			Payload[1] = uint8(I);
			CallFunctionByName(Thing, "MultiBytes", Payload);
		}
		const int32 Sent = (Burst + 1) * PerBurst;
		// Waits for the client to have the calls, not for the server to have their
		// acknowledgements, so the next burst can start while some are outstanding.
		ASSERT_TRUE(PumpReal(Engine, [&] { return Pair.Client->GetCallLog().Num() >= Sent; })) << "burst " << Burst;
		// Holds after every fourth burst, at 128, 256 and 384 calls, and lets the acknowledgements
		// catch up there.
		if (Sent % 128 == 0)
		{
			ASSERT_TRUE(PumpReal(Engine, [&] { return Pair.Server->IsIdle(); }));
		}
	}
	ASSERT_TRUE(PumpReal(Engine, [&] { return Pair.Server->IsIdle() && Pair.Client->IsIdle(); }));
	EXPECT_TRUE(Pair.Client->IsConnected());
	std::vector<std::string> SentParms, ReceivedParms;
	for (const FNetCallRecord& Record : Pair.Server->GetCallLog())
		if (!Record.bReceived && Record.Function == FString("MultiBytes"))
			SentParms.push_back(Record.Parms.Str());
	for (const FNetCallRecord& Record : Pair.Client->GetCallLog())
		if (Record.bReceived && Record.Function == FString("MultiBytes"))
			ReceivedParms.push_back(Record.Parms.Str());
	// Pins the number sent, so that two empty lists cannot pass as equal. Comparing the lists in
	// order then catches a lost, repeated or swapped call at once.
	EXPECT_EQ(SentParms.size(), size_t(Bursts * PerBurst));
	EXPECT_EQ(ReceivedParms, SentParms);
	for (const std::string& Line : FNetTestTrace::Get())
		EXPECT_EQ(Line.find("off the game thread"), std::string::npos) << Line;
	Pair.Client->Shutdown();
	Pair.Server->Shutdown();
}

TEST_F(FNetTest, OnlyLoopbackAddressesAreAccepted)
{
	FNetAddress Address;
	FString Error;
	EXPECT_TRUE(FUdpTransport::ParseLoopbackAddress("127.0.0.1:7777", Address, &Error));
	EXPECT_EQ(Address.Port, 7777);
	// In turn: an address outside loopback, a host name, a missing port, port 0, a port above
	// 65535 and a missing host.
	for (const char* Bad : {"10.0.0.1:7777", "localhost:7777", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999", ":1"})
	{
		EXPECT_FALSE(FUdpTransport::ParseLoopbackAddress(Bad, Address, &Error)) << Bad;
		EXPECT_FALSE(Error.IsEmpty());
	}
}

TEST_F(FNetTest, AClientOfAnotherProtocolVersionIsRefusedWithAMessageOnBothSides)
{
	FUdpPair Pair;
	ASSERT_TRUE(StartPair(Engine, Pair));
	// The client's driver must stop reading the socket, or it could take the reply that the test
	// waits for.
	Pair.Client->Shutdown();
	// Starts before the packet is sent, so the server's message falls within the capture.
	FLogCapture Capture;
	// A hello in version 9, written by hand.
	TArray<uint8> Body;
	for (int32 I = 0; I < 8; ++I)
		Body.Add(uint8(I + 1));
	FNetWriter Hello;
	// The header is magic, version, kind and a checksum over the body alone. All but the version
	// follows the server's format, so the version is the reason for the refusal.
	Hello.WriteU32(NetProtocolMagic);
	Hello.WriteU16(9);
	Hello.WriteByte(uint8(ENetPacketKind::Hello));
	Hello.WriteU32(UE::Net::Checksum(Body.GetData(), Body.Num()));
	Hello.WriteBytes(Body.GetData(), Body.Num());
	Pair.ClientSocket->Send(Pair.ServerSocket->GetLocalAddress(), Hello.GetBytes().GetData(), Hello.Num());
	TArray<FNetDatagram> Reply;
	ASSERT_TRUE(PumpReal(Engine,
	                     [&]
	                     {
		                     // Collects across frames: the server answers during the frames that
		                     // PumpReal runs between these checks.
		                     TArray<FNetDatagram> Got;
		                     Pair.ClientSocket->Receive(Got);
		                     Reply.Append(Got);
		                     return !Reply.IsEmpty();
	                     }));
	EXPECT_TRUE(Capture.Contains("protocol version 9 is not this server's version 1"));
	FNetReader Reader(Reply[0].Bytes);
	EXPECT_EQ(Reader.ReadU32(), NetProtocolMagic);
	// Steps over the version field to reach the kind; fields must be read in the order they were
	// written.
	Reader.ReadU16();
	EXPECT_EQ(Reader.ReadByte(), uint8(ENetPacketKind::Refuse));
	// The refused hello must not leave a connection behind on the server.
	EXPECT_EQ(Pair.Server->GetConnections().Num(), 0);
	Pair.Server->Shutdown();
}
