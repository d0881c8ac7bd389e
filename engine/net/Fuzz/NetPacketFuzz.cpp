// Fuzz target over the receive path of a live client world: header, checksum, acknowledgements, fragment
// reassembly, channel open and close, property and parameter decoding. Any input must be dropped, refused or
// applied without a crash, and no count read from it may allocate beyond what its bytes can hold.
//
// Input: one selector byte, then the payload. Selector 0: the payload is a whole datagram from the server.
// Selector 1: the payload is the bunch part of a data packet; the target wraps it in a valid header with the next
// sequence number, so the bunch decoders are reached past the checksum.
//
// Seeds: run once with -write_seeds=DIR to write the packets a real server sent this client, in both forms.
#include "../Tests/NetTestTypes.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetProtocol.h"
#include "UObject/GarbageCollection.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
FSimulatedNetwork* Network = nullptr;
INetTransport* ServerEndpoint = nullptr;
INetTransport* ClientEndpoint = nullptr;
UWorld* ClientWorld = nullptr;
UNetPeerDriver* Client = nullptr;
UNetPeerDriver* Server = nullptr;
std::vector<TArray<uint8>> Recorded;
uint32 NextSeq = 100000;
int32 Runs = 0;

void Frame()
{
	GEngine->Tick(1.f / 60.f);
	Network->Advance(1.0 / 60.0);
}

void Connect()
{
	if (Client)
		Client->Shutdown();
	Client = NewObject<UNetPeerDriver>(ClientWorld);
	Client->PeerName = "client1";
	Client->InitClient(ClientWorld, ClientEndpoint, ServerEndpoint->GetLocalAddress());
	for (int32 I = 0; I < 600 && !(Client->IsConnected() && Client->IsIdle() && Server->IsIdle()); ++I)
		Frame();
}

TArray<uint8> Wrap(const uint8* Bunches, size_t Num)
{
	UNetPeerConnection* Connection = Client->GetServerConnection();
	FNetWriter Body;
	Body.WriteVarUInt(Connection ? Connection->GetConnectionId() : 1);
	Body.WriteVarUInt(++NextSeq);
	Body.WriteVarUInt(0);
	Body.WriteU32(0);
	Body.WriteBytes(Bunches, int32(Num));
	FNetWriter Packet;
	Packet.WriteU32(NetProtocolMagic);
	Packet.WriteU16(NetProtocolVersion);
	Packet.WriteByte(uint8(ENetPacketKind::Data));
	Packet.WriteU32(UE::Net::Checksum(Body.GetBytes().GetData(), Body.Num()));
	Packet.WriteBytes(Body.GetBytes().GetData(), Body.Num());
	return Packet.GetBytes();
}

int WriteSeeds(const std::string& Dir)
{
	std::filesystem::create_directories(Dir);
	int32 Index = 0;
	for (const TArray<uint8>& Packet : Recorded)
	{
		std::ofstream Whole(Dir + "/packet" + std::to_string(Index), std::ios::binary);
		Whole.put(0);
		Whole.write(reinterpret_cast<const char*>(Packet.GetData()), Packet.Num());
		// The bunch part: past the header and the data header's three var fields and ack bits.
		FNetReader Reader(Packet.GetData() + NetHeaderBytes, Packet.Num() - NetHeaderBytes);
		Reader.ReadVarUInt();
		Reader.ReadVarUInt();
		Reader.ReadVarUInt();
		Reader.ReadU32();
		if (!Reader.IsError())
		{
			std::ofstream Bunches(Dir + "/bunches" + std::to_string(Index), std::ios::binary);
			Bunches.put(1);
			Bunches.write(reinterpret_cast<const char*>(Reader.Current()), Reader.Remaining());
		}
		++Index;
	}
	return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
	UEngine::CreateEngine();
	Network = new FSimulatedNetwork(1);
	ServerEndpoint = Network->CreateEndpoint();
	ClientEndpoint = Network->CreateEndpoint();
	UWorld* ServerWorld = UWorld::CreateWorld(EWorldType::Game, true, "FuzzServer");
	ServerWorld->SetNetMode(NM_DedicatedServer);
	ServerWorld->InitializeActorsForPlay();
	ServerWorld->BeginPlay();
	AGameModeBase::StartGame(ServerWorld);
	Server = NewObject<UNetPeerDriver>(ServerWorld);
	Server->InitServer(ServerWorld, ServerEndpoint);
	ClientWorld = UWorld::CreateWorld(EWorldType::Game, true, "FuzzClient");
	ClientWorld->SetNetMode(NM_Client);
	ClientWorld->InitializeActorsForPlay();
	ClientWorld->BeginPlay();
	Network->Tap = [](const FNetAddress&, const FNetAddress& To, const TArray<uint8>& Bytes)
	{
		if (To == ClientEndpoint->GetLocalAddress() && Recorded.size() < 64)
			Recorded.push_back(Bytes);
	};
	Connect();
	// A few replicated actors of every kind, with a sub-object, changing and calling.
	for (int32 I = 0; I < 3; ++I)
	{
		ANetTestActor* Thing = ServerWorld->SpawnActor<ANetTestActor>();
		Thing->Part->Bits.Add(NewObject<UNetTestBit>(Thing->Part));
		Thing->Items = {{I, Thing, "item"}};
		Thing->Blobs.SetNum(2);
		Thing->Blobs[1].Bytes = {1, 2, 3};
		TArray<FNetTestItem> Many;
		Many.SetNum(200);
		CallFunctionByName(Thing, "MultiItems", Many);
		CallFunctionByName(Thing, "MultiPing", I);
	}
	for (int32 I = 0; I < 120; ++I)
		Frame();
	Network->Tap = nullptr;
	for (int I = 1; I < *Argc; ++I)
		if (std::strncmp((*Argv)[I], "-write_seeds=", 13) == 0)
			std::exit(WriteSeeds((*Argv)[I] + 13));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 1)
		return 0;
	if (!Client->IsConnected())
		Connect();
	const TArray<uint8> Datagram = Data[0] == 0 ? TArray<uint8>(Data + 1, int32(Size - 1)) : Wrap(Data + 1, Size - 1);
	Network->Inject(ServerEndpoint->GetLocalAddress(), ClientEndpoint->GetLocalAddress(), Datagram);
	Frame();
	if (++Runs % 256 == 0)
		CollectGarbage();
	return 0;
}
