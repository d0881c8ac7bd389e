// Fuzz target over the state-machine component's remote calls as a hostile peer sends them: any bytes, decoded by
// the net codec as the parameters of one of the component's 21 calls, must be refused, dropped, ignored or applied
// without a crash. A call that does not decode closes the connection; the world is then built again.
//
// The world: a dedicated server and two clients on the in-process network; three actors, each with a networked
// machine of another configuration, all owned by the first client. A call travels as one more bunch spliced into a
// genuine data packet of the peer it claims to come from, so the receiver takes it through its whole receive path
// with the link's own sequence numbers.
//
// Input: byte 0 picks the call (of the 21, in their reflection order); byte 1 bits 0-1 the actor, bit 2 the other
// client (a non-owning connection for server calls, the simulated proxy's copy for client and multicast calls),
// bits 3-7 all set send parameters that do not decode too (otherwise those are left out: the receiver would close
// the connection, and building the world again is slow); the rest are the call's parameters. Server calls arrive at the
// server's component, the others at a client's copy.
//
// Seeds: run once with -write_seeds=DIR to write every call of every actor as the peers sent it through the
// component's own senders.
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetCodec.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetProtocol.h"
#include "SMInstance.h"
#include "SMStateMachineComponent.h"
#include "SMState_Base.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "SMTransition.h"
#include "Testing/NetTestHarness.h"
#include "UObject/ClassBuilder.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
using ESMNet = ESMNetworkConfigurationType;

UClass* GMachineClass = nullptr;
int32 GNextConfig = 0;

// Root A -> B -> C -> A and a nested machine with two states of its own; transitions stay closed, so the world is
// idle between inputs and every change comes from a call.
UClass* MachineClass()
{
	if (!GMachineClass)
	{
		FSMGraphBuilder G("FuzzNetMachine");
		const auto A = G.State("A");
		const auto B = G.State("B");
		const auto C = G.State("C");
		const auto Nested = G.StateMachine("Nested");
		const auto X = G.State("X", Nested);
		const auto Y = G.State("Y", Nested);
		auto Closed = [](USMInstance*) { return false; };
		G.Transition(A, B, 0, Closed);
		G.Transition(B, C, 0, Closed);
		G.Transition(C, A, 0, Closed);
		G.Transition(C, Nested, 0, Closed);
		G.Transition(X, Y, 0, Closed);
		GMachineClass = G.Build();
		GMachineClass->AddToRoot();
	}
	return GMachineClass;
}

// The three configurations: the server decides; the owner decides; both decide and the owner waits for the server.
void Configure(USMStateMachineComponent& C, int32 Config)
{
	C.StateMachineClass = MachineClass();
	C.bStartOnBeginPlay = true;
	C.bIncludeSimulatedProxies = true;
	C.StateChangeAuthority = Config == 0   ? ESMNet::SM_Server
	                         : Config == 1 ? ESMNet::SM_Client
	                                       : ESMNet::SM_ClientAndServer;
	C.NetworkTickConfiguration = C.StateChangeAuthority;
	C.bWaitForTransactionsFromServer = Config == 2;
}
} // namespace

class AFuzzSMActor : public AActor
{
	DECLARE_CLASS(AFuzzSMActor, AActor)
	static void RegisterReflection(TClassBuilder<AFuzzSMActor>& B) {}
	AFuzzSMActor()
	{
		SetReplicates(true);
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		if (!HasAnyFlags(RF_ClassDefaultObject))
			Configure(*StateMachine, GNextConfig);
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(AFuzzSMActor, SMRemoteCallFuzz)

namespace
{
constexpr const char* CallNames[] = {
    "SERVER_Initialize",
    "SERVER_Start",
    "SERVER_Stop",
    "SERVER_Shutdown",
    "SERVER_TakeTransitions",
    "SERVER_ActivateStates",
    "SERVER_FullSync",
    "SERVER_RequestFullSync",
    "SERVER_Update",
    "CLIENT_Start",
    "CLIENT_Stop",
    "CLIENT_Shutdown",
    "CLIENT_TakeTransitions",
    "CLIENT_ActivateStates",
    "CLIENT_FullSync",
    "MULTICAST_Start",
    "MULTICAST_Stop",
    "MULTICAST_Shutdown",
    "MULTICAST_TakeTransitions",
    "MULTICAST_ActivateStates",
    "MULTICAST_FullSync",
};
constexpr int32 NumCalls = int32(sizeof(CallNames) / sizeof(CallNames[0]));
constexpr int32 NumActors = 3;
// A bunch payload is at most a datagram; the target id and the name take the rest of this room.
constexpr int32 MaxParmBytes = NetMaxDatagramBytes - 64;

bool IsServerCall(int32 Call)
{
	return Call <= 8;
}

// One more unreliable bunch, put into the next data packet between the server and one client.
struct FSplice
{
	bool bArmed = false;
	// Into what the server receives from Peer, or into what it sends to Peer.
	bool bIntoServer = true;
	FNetAddress Peer;
	uint32 ChannelId = 0;
	TArray<uint8> Payload;
	bool bDone = false;
};

// A data packet with Bunch added at the end of its bunches; false when Bytes is not a well-formed data packet.
bool AddBunch(TArray<uint8>& Bytes, const FSplice& Splice)
{
	if (Bytes.Num() < NetHeaderBytes || Bytes[6] != uint8(ENetPacketKind::Data))
		return false;
	FNetReader Reader(Bytes.GetData() + NetHeaderBytes, Bytes.Num() - NetHeaderBytes);
	const uint64 Id = Reader.ReadVarUInt();
	const uint64 Seq = Reader.ReadVarUInt();
	const uint64 Highest = Reader.ReadVarUInt();
	const uint32 Bits = Reader.ReadU32();
	const uint64 Count = Reader.ReadVarUInt();
	if (Reader.IsError())
		return false;
	FNetWriter Body;
	Body.WriteVarUInt(Id);
	Body.WriteVarUInt(Seq);
	Body.WriteVarUInt(Highest);
	Body.WriteU32(Bits);
	Body.WriteVarUInt(Count + 1);
	Body.WriteBytes(Reader.Current(), Reader.Remaining());
	Body.WriteByte(uint8(ENetBunchKind::Call));
	Body.WriteByte(0);
	Body.WriteVarUInt(Splice.ChannelId);
	Body.WriteVarUInt(uint64(Splice.Payload.Num()));
	Body.WriteBytes(Splice.Payload.GetData(), Splice.Payload.Num());
	FNetWriter Packet;
	Packet.WriteU32(NetProtocolMagic);
	Packet.WriteU16(NetProtocolVersion);
	Packet.WriteByte(uint8(ENetPacketKind::Data));
	Packet.WriteU32(UE::Net::Checksum(Body.GetBytes().GetData(), Body.Num()));
	Packet.WriteBytes(Body.GetBytes().GetData(), Body.Num());
	Bytes = Packet.GetBytes();
	return true;
}

// The server's transport: the in-process endpoint, with the splice on the way in and out.
class FSplicingTransport : public INetTransport
{
public:
	INetTransport* Inner = nullptr;
	FSplice* Splice = nullptr;

	FNetAddress GetLocalAddress() const override { return Inner->GetLocalAddress(); }
	double GetTime() const override { return Inner->GetTime(); }
	void Send(const FNetAddress& To, const uint8* Data, int32 Num) override
	{
		if (Splice->bArmed && !Splice->bIntoServer && To == Splice->Peer)
		{
			TArray<uint8> Bytes(Data, Num);
			if (AddBunch(Bytes, *Splice))
			{
				Splice->bArmed = false;
				Splice->bDone = true;
				Inner->Send(To, Bytes.GetData(), Bytes.Num());
				return;
			}
		}
		Inner->Send(To, Data, Num);
	}
	void Receive(TArray<FNetDatagram>& Out) override
	{
		Inner->Receive(Out);
		for (FNetDatagram& Datagram : Out)
			if (Splice->bArmed && Splice->bIntoServer && Datagram.From == Splice->Peer &&
			    AddBunch(Datagram.Bytes, *Splice))
			{
				Splice->bArmed = false;
				Splice->bDone = true;
			}
	}
};

struct FWorld
{
	FSplice Splice;
	FSplicingTransport Transport;
	std::unique_ptr<FNetTestHarness> Net;
	FNetTestHarness::FPeer* Server = nullptr;
	FNetTestHarness::FPeer* Clients[2] = {};
	AFuzzSMActor* Actors[NumActors] = {};
	int32 Inputs = 0;
};

// Both live until the process ends: the engine's own statics go first at exit.
FTestEngine* Engine = nullptr;
FWorld* World = nullptr;

AActor* CopyOf(FNetTestHarness::FPeer& Client, AActor* Actor)
{
	return Cast<AActor>(Client.Driver->FindObjectByNetId(World->Server->Driver->GetNetId(Actor)));
}

bool Build()
{
	delete World;
	Engine->CollectGarbage();
	World = new FWorld();
	FNetSettings Settings;
	// A packet every frame each way, for the splice to ride on.
	Settings.KeepAliveInterval = 0;
	World->Net = std::make_unique<FNetTestHarness>(*Engine, 1, Settings);
	World->Transport.Inner = World->Net->GetNetwork().CreateEndpoint();
	World->Transport.Splice = &World->Splice;
	World->Server = &World->Net->StartServer(NM_DedicatedServer, nullptr, &World->Transport);
	World->Clients[0] = &World->Net->AddClient();
	World->Clients[1] = &World->Net->AddClient();
	if (!World->Net->PumpUntilIdle(300))
		return false;
	APlayerController* OwnerPlayer = World->Net->GetServerPlayerOf(*World->Clients[0]);
	FScopedDateTimeClock Clock(World->Server->Clock);
	for (int32 I = 0; I < NumActors; ++I)
	{
		GNextConfig = I;
		World->Actors[I] = World->Server->World->SpawnActor<AFuzzSMActor>();
		World->Actors[I]->SetOwner(OwnerPlayer);
		World->Actors[I]->SetRemoteRole(ROLE_AutonomousProxy);
	}
	if (!World->Net->PumpUntilIdle(300))
		return false;
	for (FNetTestHarness::FPeer* Client : World->Clients)
		for (AActor* Actor : World->Actors)
			if (!CopyOf(*Client, Actor))
				return false;
	return true;
}

// Every connection still open: the server has both clients and both have their server.
bool Healthy()
{
	return World && World->Server->Driver->GetConnections().Num() == 2 && World->Net->AllClientsConnected();
}

// Whether Parms decode as the parameters of Call, with nothing left over, on the receiving peer.
bool Decodes(int32 Call, UNetPeerDriver& Receiver, const uint8* Parms, int32 NumParms)
{
	const UFunction* Function = USMStateMachineComponent::StaticClass()->FindFunctionByName(FName(CallNames[Call]));
	uint8* Buffer =
	    static_cast<uint8*>(::operator new(size_t(std::max(1, Function->GetParmsSize())), std::align_val_t(16)));
	Function->InitializeParms(Buffer);
	FNetReader Reader(Parms, NumParms);
	const bool bDecodes = UE::Net::ReadParms(Reader, Function, Buffer, Receiver) && Reader.AtEnd();
	Function->DestroyParms(Buffer);
	::operator delete(Buffer, std::align_val_t(16));
	return bDecodes;
}

// Sends Call with Parms (already encoded) to the actor's component on the chosen side. Parameters that do not
// decode close the connection there, and the world must be built again: they are only sent when bEvenMalformed.
void Deliver(int32 Call, int32 ActorIndex, bool bOtherClient, bool bEvenMalformed, const uint8* Parms, int32 NumParms)
{
	FNetTestHarness::FPeer& Client = *World->Clients[bOtherClient ? 1 : 0];
	AFuzzSMActor* Actor = World->Actors[ActorIndex];
	UNetPeerChannel* Channel = World->Server->Driver->FindChannel(Actor, World->Net->ServerConnectionOf(Client));
	if (!Channel)
		return;
	if (!bEvenMalformed &&
	    !Decodes(Call, IsServerCall(Call) ? *World->Server->Driver : *Client.Driver, Parms, NumParms))
		return;
	FSplice& Splice = World->Splice;
	Splice = FSplice();
	Splice.bIntoServer = IsServerCall(Call);
	Splice.Peer = Client.Endpoint->GetLocalAddress();
	Splice.ChannelId = Channel->GetChannelId();
	FNetWriter Payload;
	Payload.WriteVarUInt(World->Server->Driver->GetNetId(Actor->StateMachine));
	Payload.WriteString(CallNames[Call]);
	Payload.WriteBytes(Parms, NumParms);
	Splice.Payload = Payload.GetBytes();
	Splice.bArmed = true;
	// The packet leaves in one frame's send step and is taken in the next frame's receive step.
	for (int32 I = 0; I < 3 && !Splice.bDone; ++I)
		World->Net->Frame();
	Splice.bArmed = false;
	// What the call set off: the answers and flushes of the next frames.
	World->Net->Frames(2);
}

// Seeds: each call through the component's own sender on the peer that sends it, taken off the wire.
struct FRecordedCall
{
	FString Name;
	TArray<uint8> Parms;
};

void RecordCalls(TArray<FRecordedCall>& Out, const TArray<uint8>& Bytes)
{
	if (Bytes.Num() < NetHeaderBytes || Bytes[6] != uint8(ENetPacketKind::Data))
		return;
	FNetReader Reader(Bytes.GetData() + NetHeaderBytes, Bytes.Num() - NetHeaderBytes);
	Reader.ReadVarUInt();
	Reader.ReadVarUInt();
	Reader.ReadVarUInt();
	Reader.ReadU32();
	const uint64 Count = Reader.ReadVarUInt();
	for (uint64 I = 0; I < Count && !Reader.IsError(); ++I)
	{
		const uint8 Kind = Reader.ReadByte();
		const uint8 Flags = Reader.ReadByte();
		Reader.ReadVarUInt();
		if (Flags & NBF_Reliable)
			Reader.ReadVarUInt();
		const int32 Size = int32(Reader.ReadVarUInt());
		if (Reader.IsError() || Size > Reader.Remaining())
			return;
		FNetReader Bunch(Reader.Current(), Size);
		Reader.Skip(Size);
		if (Kind != uint8(ENetBunchKind::Call) || (Flags & NBF_Fragment))
			continue;
		Bunch.ReadVarUInt();
		FRecordedCall Call;
		if (!Bunch.ReadString(Call.Name, 256))
			continue;
		Call.Parms = TArray<uint8>(Bunch.Current(), Bunch.Remaining());
		Out.Add(std::move(Call));
	}
}

int WriteSeeds(const std::string& Dir)
{
	std::filesystem::create_directories(Dir);
	TArray<FRecordedCall> Recorded;
	World->Net->GetNetwork().Tap = [&](const FNetAddress&, const FNetAddress&, const TArray<uint8>& Bytes)
	{ RecordCalls(Recorded, Bytes); };
	int32 Written = 0;
	for (int32 ActorIndex = 0; ActorIndex < NumActors; ++ActorIndex)
	{
		USMStateMachineComponent* OnServer = World->Actors[ActorIndex]->StateMachine;
		AActor* OwnerCopy = CopyOf(*World->Clients[0], World->Actors[ActorIndex]);
		USMStateMachineComponent* Owner = OwnerCopy->FindComponentByClass<USMStateMachineComponent>();
		USMInstance* Instance = OnServer->GetInstance();
		FSMTransitionTransaction Transition;
		Transition.BaseGuid = Instance->GetPathGuidToTransition().begin()->Key;
		Transition.AdditionalGuids = {Instance->GetPathGuidToState().begin()->Key};
		FSMActivateStateTransaction Activation;
		Activation.BaseGuid = Instance->GetPathGuidToState().begin()->Key;
		Activation.bIsActive = true;
		Activation.TimeInState = 0.5f;
		FSMFullSyncTransaction FullSync;
		OnServer->MakeFullSyncTransaction(FullSync);
		FullSync.bForceFullRefresh = true;
		const FSMTransaction_Base Start(ESMTransactionType::SM_Start);
		const FSMTransaction_Base Stop(ESMTransactionType::SM_Stop);
		const FSMTransaction_Base Shutdown(ESMTransactionType::SM_Shutdown);
		Recorded.Reset();
		{
			FScopedDateTimeClock Clock(World->Clients[0]->Clock);
			Owner->SERVER_Initialize(FSMInitializeTransaction(OwnerCopy));
			Owner->SERVER_Start(Start);
			Owner->SERVER_Stop(Stop);
			Owner->SERVER_Shutdown(Shutdown);
			Owner->SERVER_TakeTransitions({Transition});
			Owner->SERVER_ActivateStates({Activation});
			Owner->SERVER_FullSync(FullSync);
			Owner->SERVER_RequestFullSync(true);
			Owner->SERVER_Update(0.25f);
		}
		{
			FScopedDateTimeClock Clock(World->Server->Clock);
			OnServer->CLIENT_Start(Start);
			OnServer->CLIENT_Stop(Stop);
			OnServer->CLIENT_Shutdown(Shutdown);
			OnServer->CLIENT_TakeTransitions({Transition});
			OnServer->CLIENT_ActivateStates({Activation});
			OnServer->CLIENT_FullSync(FullSync);
			OnServer->MULTICAST_Start(Start);
			OnServer->MULTICAST_Stop(Stop);
			OnServer->MULTICAST_Shutdown(Shutdown);
			OnServer->MULTICAST_TakeTransitions({Transition});
			OnServer->MULTICAST_ActivateStates({Activation});
			OnServer->MULTICAST_FullSync(FullSync);
		}
		World->Net->Frames(3);
		for (int32 Call = 0; Call < NumCalls; ++Call)
			for (const FRecordedCall& Sent : Recorded)
				if (Sent.Name == CallNames[Call])
				{
					std::ofstream Seed(Dir + "/" + CallNames[Call] + "_" + std::to_string(ActorIndex),
					                   std::ios::binary);
					Seed.put(char(Call));
					Seed.put(char(ActorIndex));
					Seed.write(reinterpret_cast<const char*>(Sent.Parms.GetData()), Sent.Parms.Num());
					++Written;
					break;
				}
	}
	World->Net->GetNetwork().Tap = nullptr;
	std::printf("wrote %d seeds to %s\n", Written, Dir.c_str());
	std::fflush(stdout);
	return Written == NumCalls * NumActors ? 0 : 1;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
	Engine = new FTestEngine();
	if (!Build())
	{
		std::fprintf(stderr, "the fuzz world did not come up\n");
		std::exit(1);
	}
	for (int I = 1; I < *Argc; ++I)
		if (std::strncmp((*Argv)[I], "-write_seeds=", 13) == 0)
			std::_Exit(WriteSeeds((*Argv)[I] + 13));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
		return 0;
	// A closed connection, or drift over many inputs (machines shut down, logs grown): start from a fresh world.
	if (!Healthy() || World->Inputs >= 256)
		if (!Build())
		{
			std::fprintf(stderr, "the fuzz world did not come up again\n");
			std::abort();
		}
	++World->Inputs;
	const int32 Call = Data[0] % NumCalls;
	const int32 ActorIndex = (Data[1] & 3) % NumActors;
	const bool bOtherClient = (Data[1] & 4) != 0;
	const bool bEvenMalformed = (Data[1] & 0xF8) == 0xF8;
	Deliver(Call, ActorIndex, bOtherClient, bEvenMalformed, Data + 2, int32(std::min<size_t>(Size - 2, MaxParmBytes)));
	return 0;
}
