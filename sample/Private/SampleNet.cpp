/*
 * Plays one short turbine game in two forms: a server and two clients in one process on simulated
 * links, or each peer as a process of its own on a UDP socket. The server raises the turbine's
 * speed and multicasts a numbered spin every tenth frame; the speed travels as replicated state,
 * the spins as calls kept in the driver's log. The in-process run compares both sides' state dumps
 * and then the logs, while a separate client judges by the final speed and the spins it received.
 * In both forms the driver starts after its world and shuts down before the engine.
 */
#include "SampleNet.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetUdpTransport.h"
#include "SampleNetPeer.h"
#include "UObject/ClassBuilder.h"
#include "UObject/FunctionCall.h"
#include "UObject/GarbageCollection.h"
#include "UObject/Package.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

// A turbine: its speed replicates with a notification, its spins are reliable multicasts.
class ASampleHallTurbine : public AActor
{
	DECLARE_CLASS(ASampleHallTurbine, AActor)
	static void RegisterReflection(TClassBuilder<ASampleHallTurbine>& B)
	{
		B.Property("Rpm", &ASampleHallTurbine::Rpm);
		B.Function("OnRep_Rpm", &ASampleHallTurbine::OnRep_Rpm, FUNC_None);
		B.Function("MultiSpin", &ASampleHallTurbine::MultiSpin, FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast,
		           {"Turn"});
	}
	ASampleHallTurbine() { SetReplicates(true); }
	int32 Rpm = 0;
	int32 SpeedChanges = 0;
	void OnRep_Rpm() { ++SpeedChanges; }
	// The body is empty because the checks read spins from the driver's call log, as the text
	// "Turn=N" with the parameter name registered above.
	void MultiSpin(int32 Turn) {}
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& Out) const override
	{
		Super::GetLifetimeReplicatedProps(Out);
		// The property and its notification are given by text, so both names must match the ones
		// registered above.
		Out.Add({StaticClass()->FindPropertyByName("Rpm"), 0, "OnRep_Rpm"});
	}
};
IMPLEMENT_CLASS(ASampleHallTurbine, DormikSample)

namespace
{
constexpr float FrameSeconds = 1.f / 60.f;

using FPeer = FSampleNetPeer;

const char* RoleName(ENetRole Role)
{
	switch (Role)
	{
	case ROLE_SimulatedProxy:
		return "simulated proxy";
	case ROLE_AutonomousProxy:
		return "autonomous proxy";
	case ROLE_Authority:
		return "authority";
	default:
		return "none";
	}
}

const char* ModeName(ENetMode Mode)
{
	return Mode == NM_DedicatedServer ? "dedicated server" : Mode == NM_Client ? "client" : "other";
}

FPeer MakePeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network)
{
	return MakeSampleNetPeer(Name, Mode, Network, "TurbineHall");
}

// ServerTurbine is the server's own object. A client's copy is found through its net id: the
// server's driver gives the id, the client's driver the object behind it. The copy may be missing,
// which prints as "not here" with zeros.
void PrintPeer(const FPeer& Peer, ASampleHallTurbine* ServerTurbine, const FPeer& Server)
{
	std::printf("  %s (%s):\n", Peer.Name, ModeName(Peer.World->GetNetMode()));
	if (Peer.World->IsNetworkClient())
	{
		APlayerController* Own = nullptr;
		for (APlayerController* PC : Peer.World->GetPlayerControllers())
			if (PC->GetLocalRole() == ROLE_AutonomousProxy)
				Own = PC;
		APawn* Pawn = Own ? Own->GetPawn() : nullptr;
		std::printf("    its pawn: %s\n", Pawn ? RoleName(Pawn->GetLocalRole()) : "none yet");
		ASampleHallTurbine* Turbine =
		    Cast<ASampleHallTurbine>(Peer.Driver->FindObjectByNetId(Server.Driver->GetNetId(ServerTurbine)));
		std::printf("    the turbine: %s, %d rpm, %d speed notifications\n",
		            Turbine ? RoleName(Turbine->GetLocalRole()) : "not here", Turbine ? Turbine->Rpm : 0,
		            Turbine ? Turbine->SpeedChanges : 0);
	}
	else
		std::printf("    the turbine: %s (remote: %s), %d rpm\n", RoleName(ServerTurbine->GetLocalRole()),
		            RoleName(ServerTurbine->GetRemoteRole()), ServerTurbine->Rpm);
	int32 Received = 0;
	FString First;
	for (const FNetCallRecord& Record : Peer.Driver->GetCallLog())
		if (Record.bReceived)
		{
			// Spells out the first three received calls and just counts the rest; 24 spins would
			// show turns 1, 2 and 3 after the number 24.
			if (Received < 3)
				First += (First.IsEmpty() ? "" : ", ") + Record.Function + "(" + Record.Parms + ")";
			++Received;
		}
	std::printf("    calls received: %d%s%s\n", Received, Received ? ", first: " : "", *First);
	const FNetCounters& C = Peer.Driver->GetCounters();
	std::printf("    link: %lld packets sent, %lld retransmitted bunches, %lld duplicates discarded, %lld lost\n",
	            (long long)C.PacketsSent, (long long)C.Retransmitted, (long long)C.DuplicatesDiscarded,
	            (long long)C.PacketsLost);
}
} // namespace

bool RunSampleNet(uint64 Seed)
{
	UEngine* Engine = UEngine::CreateEngine();
	FSimulatedNetwork Network(Seed);
	Network.SetAllConditions(FLinkConditions::Lossy(0.10, 0.05, 0.05, 0.01, 0.02));
	std::printf("  seed %llu: 10%% drop, 5%% duplication, 5%% reordering on every link\n", (unsigned long long)Seed);
	FPeer Server = MakePeer("server", NM_DedicatedServer, Network);
	AGameModeBase::StartGame(Server.World);
	Server.Driver->InitServer(Server.World, Server.Endpoint);
	std::vector<FPeer> Clients{MakePeer("client1", NM_Client, Network), MakePeer("client2", NM_Client, Network)};
	// A client needs the address of the server's endpoint, so the server is set up first.
	for (FPeer& Client : Clients)
		Client.Driver->InitClient(Client.World, Client.Endpoint, Server.Endpoint->GetLocalAddress());
	FActorSpawnParameters Params;
	Params.Name = "Turbine";
	ASampleHallTurbine* Turbine = Server.World->SpawnActor<ASampleHallTurbine>(Params);
	// Moves the engine and then the simulated links by the same step, so that both clocks stay
	// together.
	auto Frame = [&]
	{
		Engine->Tick(FrameSeconds);
		Network.Advance(FrameSeconds);
	};
	// 240 frames with a spin in every tenth give the turns 1 to 24 (F / 10) and a final speed of
	// 24 * 150 = 3600 rpm.
	for (int32 F = 1; F <= 240; ++F)
	{
		if (F % 10 == 0)
		{
			Turbine->Rpm += 150;
			// Called by name to go through the registered function and its net flags; a plain C++
			// call would just run the empty body here.
			CallFunctionByName(Turbine, "MultiSpin", F / 10);
		}
		Frame();
	}
	// The links settle, then everything in flight arrives.
	Network.SetAllConditions(FLinkConditions::Clean());
	int32 Settle = 0;
	// Idle drivers alone are not enough: packets still in flight could change a client after the
	// comparison.
	auto Idle = [&]
	{
		bool b = Server.Driver->IsIdle() && Network.NumInFlight() == 0;
		for (FPeer& Client : Clients)
			b = b && Client.Driver->IsIdle();
		return b;
	};
	// At most 600 frames, ten seconds of game time. If the peers are still busy then, the run goes
	// on and the comparison below decides.
	while (Settle < 600 && !Idle())
	{
		Frame();
		++Settle;
	}
	PrintPeer(Server, Turbine, Server);
	bool bSame = true;
	for (FPeer& Client : Clients)
	{
		PrintPeer(Client, Turbine, Server);
		// The server's connection to this client, matched by address. It tells which actors this
		// client was given; without one the result is false.
		UNetPeerConnection* OnServer = nullptr;
		for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
			if (Connection->GetAddress() == Client.Endpoint->GetLocalAddress())
				OnServer = Connection;
		// Limits the server's dump to those actors, so that actors held back from this client
		// don't count as a difference.
		const std::set<uint32> Ids = OnServer ? Server.Driver->GetActorNetIds(OnServer) : std::set<uint32>();
		bSame = bSame && OnServer &&
		        Client.Driver->DumpReplicatedState().Str() == Server.Driver->DumpReplicatedState(&Ids).Str();
		int32 Spins = 0;
		// A spin counts only if it carries the next expected turn. Turns 1, 2, 4 give 2, because
		// after turn 2 only "Turn=3" would count; a repeated turn adds nothing.
		for (const FNetCallRecord& Record : Client.Driver->GetCallLog())
			Spins += Record.bReceived && Record.Function.Str() == "MultiSpin" &&
			         Record.Parms.Str() == "Turn=" + std::to_string(Spins + 1);
		bSame = bSame && Spins == 24;
	}
	std::printf("  after %d settling frames every client's replicated state %s the server's\n", Settle,
	            bSame ? "equals" : "DIFFERS FROM");
	// The peers go before the engine, and garbage is collected once nothing uses their objects.
	for (FPeer* Peer : {&Server, &Clients[0], &Clients[1]})
		DestroySampleNetPeer(*Peer);
	UEngine::ShutdownEngine();
	CollectGarbage();
	return bSame;
}

namespace
{
// Server and client processes share this number: the server stops after 24 spins and the client
// waits for 24 * 150 = 3600 rpm.
constexpr int32 SpinTurns = 24;

UWorld* MakeProcessWorld(ENetMode Mode)
{
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	GameInstance->Init();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "TurbineHall");
	World->SetGameInstance(GameInstance);
	GameInstance->SetWorld(World);
	// The mode is set before actors are initialised and play begins, so that they start under it.
	World->SetNetMode(Mode);
	World->InitializeActorsForPlay();
	World->BeginPlay();
	return World;
}

// Real-time frames: the processes talk over real sockets.
void Sleep()
{
	std::this_thread::sleep_for(std::chrono::duration<double>(FrameSeconds));
}
} // namespace

// Returns 1 if the port can't be opened, if no client came, or if the last one left or time ran
// out before all spins were sent.
int RunSampleNetServer(const FSampleNetOptions& Options)
{
	FString Error;
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(uint16(Options.Port), &Error);
	if (!Socket)
	{
		std::fprintf(stderr, "Cannot serve on 127.0.0.1:%d: %s\n", Options.Port, *Error);
		return 1;
	}
	// Any loss above zero also turns on 5% duplication and 5% reordering; a LossPercent of 2
	// becomes a drop chance of 0.02.
	if (Options.LossPercent > 0)
		Socket->SetConditions(FLinkConditions::Lossy(Options.LossPercent / 100.0, 0.05, 0.05), Options.Seed);
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = MakeProcessWorld(NM_DedicatedServer);
	AGameModeBase::StartGame(World);
	UNetPeerDriver* Driver = NewObject<UNetPeerDriver>(World);
	Driver->PeerName = "server";
	Driver->InitServer(World, Socket.get());
	FActorSpawnParameters Params;
	Params.Name = "Turbine";
	ASampleHallTurbine* Turbine = World->SpawnActor<ASampleHallTurbine>(Params);
	std::printf("Serving on 127.0.0.1:%u\n", unsigned(Socket->GetLocalAddress().Port));
	// Flushed at once, so that a process reading this output through a pipe learns the port while
	// the server runs.
	std::fflush(stdout);
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Options.Seconds);
	// Frame advances only while a client is connected and turns remain, so the first spin comes on
	// the tenth such frame.
	int32 Turn = 0, Frame = 0;
	bool bHadClients = false;
	while (std::chrono::steady_clock::now() < Deadline)
	{
		const bool bClients = !Driver->GetConnections().IsEmpty();
		// Remembers that someone was here, which tells "all have left" from "nobody has come yet".
		bHadClients |= bClients;
		if (bHadClients && !bClients)
			break;
		// The game starts when the first client is in, and spins once every ten frames.
		if (bClients && Turn < SpinTurns && ++Frame % 10 == 0)
		{
			Turbine->Rpm += 150;
			CallFunctionByName(Turbine, "MultiSpin", ++Turn);
		}
		Engine->Tick(FrameSeconds);
		Sleep();
	}
	const FNetCounters& C = Driver->GetCounters();
	std::printf("Server: %d spins sent, %lld connections opened, %lld closed, %lld retransmitted bunches\n", Turn,
	            (long long)C.ConnectionsOpened, (long long)C.ConnectionsClosed, (long long)C.Retransmitted);
	// The driver was given a bare pointer to the socket, so it shuts down while Socket still owns
	// it.
	Driver->Shutdown();
	UEngine::ShutdownEngine();
	return bHadClients && Turn == SpinTurns ? 0 : 1;
}

// Returns 2 for an address that doesn't parse, and 1 for a socket failure or an incomplete game.
int RunSampleNetClient(const FSampleNetOptions& Options)
{
	FNetAddress Server;
	FString Error;
	// A null address is passed on as empty text. The check comes before the engine exists, so an
	// early return has nothing to take down.
	if (!FUdpTransport::ParseLoopbackAddress(Options.ServerAddress ? Options.ServerAddress : "", Server, &Error))
	{
		std::fprintf(stderr, "Refusing to connect: %s\n", *Error);
		return 2;
	}
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(0, &Error);
	if (!Socket)
	{
		std::fprintf(stderr, "Cannot open a socket: %s\n", *Error);
		return 1;
	}
	if (Options.LossPercent > 0)
		Socket->SetConditions(FLinkConditions::Lossy(Options.LossPercent / 100.0, 0.05, 0.05), Options.Seed);
	UEngine* Engine = UEngine::CreateEngine();
	UWorld* World = MakeProcessWorld(NM_Client);
	UNetPeerDriver* Driver = NewObject<UNetPeerDriver>(World);
	Driver->PeerName = "client";
	Driver->InitClient(World, Socket.get(), Server);
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Options.Seconds);
	// Counts as the in-process check does, but by the parameters alone, going through the whole
	// log on each call.
	auto Spins = [&]
	{
		int32 InOrder = 0;
		for (const FNetCallRecord& Record : Driver->GetCallLog())
			InOrder += Record.bReceived && Record.Parms.Str() == "Turn=" + std::to_string(InOrder + 1);
		return InOrder;
	};
	// Looked up again in each frame, since the turbine arrives by replication some time after the
	// connection.
	ASampleHallTurbine* Turbine = nullptr;
	while (std::chrono::steady_clock::now() < Deadline)
	{
		for (AActor* Actor : World->PersistentLevel->Actors)
			if (ASampleHallTurbine* T = Cast<ASampleHallTurbine>(Actor))
				Turbine = T;
		// Speed and spins travel separately, so either may be complete before the other; both must
		// be.
		if (IsValid(Turbine) && Turbine->Rpm == 150 * SpinTurns && Spins() == SpinTurns)
			break;
		Engine->Tick(FrameSeconds);
		Sleep();
	}
	// Tested again because the loop also ends when the time is up.
	const bool bSawAll = IsValid(Turbine) && Turbine->Rpm == 150 * SpinTurns && Spins() == SpinTurns;
	std::printf("Client: connected %s, turbine %s at %d rpm, %d of %d spins in order\n",
	            Driver->GetCounters().ConnectionsOpened ? "yes" : "no",
	            IsValid(Turbine) ? RoleName(Turbine->GetLocalRole()) : "missing", IsValid(Turbine) ? Turbine->Rpm : 0,
	            Spins(), SpinTurns);
	Driver->Shutdown();
	// Lets the goodbye leave before the socket closes.
	UEngine::ShutdownEngine();
	return bSawAll ? 0 : 1;
}
