/*
 * Runs the server and clients of a network test inside one engine, each with its own world, clock,
 * game instance and driver. MakePeer builds a peer, and StartServer, AddClient or AddRemoteClient
 * then starts its driver before play begins. Frame ticks the engine and then moves the simulated
 * network on by the same step; the pump functions repeat it until a condition holds. The dump
 * functions give the text by which tests compare the server's view with a client's. StartServer
 * has to come before AddClient, while AddRemoteClient requires that no server runs here.
 */
#include "Testing/NetTestHarness.h"

#include "Testing/NetPeerView.h"

#include "Engine/GameInstance.h"
#include "Engine/Level.h"
#include "Engine/LevelActorDesc.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "Tickable.h"
#include "UObject/Package.h"

FNetTestHarness::FNetTestHarness(FTestEngine& InEngine, uint64 Seed, const FNetSettings& InSettings)
    : Engine(InEngine), Settings(InSettings), Network(Seed)
{
	// Tickables run after every world: each gets the clock of its world's peer.
	FTickableGameObject::SetBeforeTickHook(
	    [this](const UWorld* World)
	    {
		    if (FPeer* Peer = FindPeer(World))
			    FDateTimeClock::SetCurrent(&Peer->Clock);
	    });
}

// Null for a null world or one that belongs to no peer, in which case the hook leaves the clock
// alone.
FNetTestHarness::FPeer* FNetTestHarness::FindPeer(const UWorld* World) const
{
	if (!World)
		return nullptr;
	if (Server && Server->World == World)
		return Server.get();
	for (const auto& Client : Clients)
		if (Client->World == World)
			return Client.get();
	return nullptr;
}

FNetTestHarness::~FNetTestHarness()
{
	// The hook holds this harness's pointer, so it goes first.
	FTickableGameObject::SetBeforeTickHook({});
	// Clients leave while the server still exists. Each call erases the last entry, which ends the
	// loop.
	while (!Clients.empty())
		RemoveClient(*Clients.back(), true);
	if (Server)
	{
		Server->Driver->Shutdown();
		Server->GameInstance->Shutdown();
		Engine.DestroyWorld(Server->World);
	}
}

// Without a Transport the peer gets an endpoint on the simulated network. The driver is created
// but not started; the caller does that.
std::unique_ptr<FNetTestHarness::FPeer> FNetTestHarness::MakePeer(const FString& Name, ENetMode Mode,
                                                                  INetTransport* Transport)
{
	auto Peer = std::make_unique<FPeer>();
	Peer->Name = Name;
	// Every peer starts at the same fixed time, so runs do not depend on the real date.
	Peer->Clock.SetFixed(FDateTime(2026, 1, 1));
	Peer->GameInstance = NewObject<UGameInstance>(GetTransientPackage(), UGameInstance::StaticClass());
	Peer->GameInstance->Init();
	// Two peers cannot share one world package: each gets its own, with the same map name.
	UPackage* Package = CreatePackage("/" + Name + "/Game/Maps/" + MapName);
	Peer->World = UWorld::CreateWorld(EWorldType::Game, true, FName(*MapName), Package);
	// The per-peer package hides the map from the lookup by package name, so its placed actors load here.
	if (const TArray<FLevelActorDesc>* Placed = FLevelAssets::Find("/Game/Maps/" + MapName))
		Peer->World->PersistentLevel->LoadPlacedActors(*Placed);
	Peer->World->SetGameInstance(Peer->GameInstance);
	Peer->GameInstance->SetWorld(Peer->World);
	Peer->World->SetNetMode(Mode);
	Peer->bSimulatedEndpoint = !Transport;
	Peer->Endpoint = Transport ? Transport : Network.CreateEndpoint();
	Peer->Driver = NewObject<UNetPeerDriver>(Peer->World);
	Peer->Driver->PeerName = Name;
	Peer->Driver->PeerClock = &Peer->Clock;
	return Peer;
}

FNetTestHarness::FPeer& FNetTestHarness::StartServer(ENetMode Mode, UClass* GameModeClass, INetTransport* Transport)
{
	check(!Server && (Mode == NM_DedicatedServer || Mode == NM_ListenServer));
	Server = MakePeer("server", Mode, Transport);
	// The driver is up before actors are initialised and play begins, so it is there for whatever
	// they do at startup.
	Server->Driver->InitServer(Server->World, Server->Endpoint, Settings);
	Server->World->InitializeActorsForPlay();
	Server->World->BeginPlay();
	AGameModeBase::StartGame(Server->World, GameModeClass);
	// The host plays in the server's own world, so it logs in directly, without a connection.
	if (Mode == NM_ListenServer)
		if (AGameModeBase* GameMode = Server->World->GetAuthGameMode())
			HostPlayer = GameMode->Login();
	return *Server;
}

// The hook changes a copy, so the server's settings stay as they were. It is asked again for every
// new or reconnecting client.
FNetSettings FNetTestHarness::MakeClientSettings() const
{
	FNetSettings ClientSettings = Settings;
	if (ClientSettingsHook)
		ClientSettingsHook(ClientSettings);
	return ClientSettings;
}

FNetTestHarness::FPeer& FNetTestHarness::AddClient()
{
	check(Server);
	auto Client = MakePeer(FString::Printf("client%d", ++PeerCount), NM_Client, nullptr);
	Client->ServerAddress = Server->Endpoint->GetLocalAddress();
	Client->Driver->InitClient(Client->World, Client->Endpoint, Client->ServerAddress, MakeClientSettings());
	Client->World->InitializeActorsForPlay();
	Client->World->BeginPlay();
	// The peer lives behind a unique_ptr, so the returned reference survives growth of the list
	// and ends with RemoveClient.
	Clients.push_back(std::move(Client));
	return *Clients.back();
}

FNetTestHarness::FPeer& FNetTestHarness::AddRemoteClient(INetTransport* Transport, const FNetAddress& ServerAddress)
{
	// The server is reached through the given transport, so none may run in this harness.
	check(Transport && !Server);
	auto Client = MakePeer(FString::Printf("client%d", ++PeerCount), NM_Client, Transport);
	Client->ServerAddress = ServerAddress;
	Client->Driver->InitClient(Client->World, Client->Endpoint, ServerAddress, MakeClientSettings());
	Client->World->InitializeActorsForPlay();
	Client->World->BeginPlay();
	Clients.push_back(std::move(Client));
	return *Clients.back();
}

void FNetTestHarness::RemoveClient(FPeer& Client, bool bCloseGracefully)
{
	for (auto It = Clients.begin(); It != Clients.end(); ++It)
		if (It->get() == &Client)
		{
			// Without a local server there is no simulated link to cut, so the driver just shuts
			// down. Otherwise the link goes down first, so nothing sent during shutdown reaches
			// the server.
			if (bCloseGracefully || !Server)
				Client.Driver->Shutdown();
			else
			{
				// Silently: the server only notices by timing out.
				Network.SetConditions(Client.Endpoint->GetLocalAddress(), Server->Endpoint->GetLocalAddress(),
				                      []
				                      {
					                      FLinkConditions C;
					                      C.bDown = true;
					                      return C;
				                      }());
				Client.Driver->Shutdown();
			}
			// A transport passed in by the caller is not part of Network and is left alone.
			if (Client.bSimulatedEndpoint)
				Network.RemoveEndpoint(Client.Endpoint);
			Client.GameInstance->Shutdown();
			Engine.DestroyWorld(Client.World);
			// Client refers to this object; moving it out keeps it alive past the erase, until the
			// function returns.
			std::unique_ptr<FPeer> Gone = std::move(*It);
			Clients.erase(It);
			return;
		}
}

// Keeps the world, endpoint and clock but starts a new driver, so no connection state carries over
// from the old one.
void FNetTestHarness::ReconnectClient(FPeer& Client)
{
	Client.Driver->Shutdown();
	Client.Driver = NewObject<UNetPeerDriver>(Client.World);
	Client.Driver->PeerName = Client.Name;
	Client.Driver->PeerClock = &Client.Clock;
	Client.Driver->InitClient(Client.World, Client.Endpoint, Client.ServerAddress, MakeClientSettings());
}

APlayerController* FNetTestHarness::GetServerPlayerOf(FPeer& Client) const
{
	UNetPeerConnection* Connection = ServerConnectionOf(Client);
	return Connection ? Connection->GetPlayerController() : nullptr;
}

// The local player is the one with the autonomous role; null while the client has none.
APlayerController* FNetTestHarness::GetLocalPlayerOf(FPeer& Client) const
{
	for (APlayerController* PC : Client.World->GetPlayerControllers())
		if (PC->GetLocalRole() == ROLE_AutonomousProxy)
			return PC;
	return nullptr;
}

// The two ends hold separate objects, so they are matched by network address. Null without a
// server or once the connection is gone.
UNetPeerConnection* FNetTestHarness::ServerConnectionOf(FPeer& Client) const
{
	if (!Server)
		return nullptr;
	const FNetAddress Address = Client.Endpoint->GetLocalAddress();
	for (UNetPeerConnection* Connection : Server->Driver->GetConnections())
		if (Connection->GetAddress() == Address)
			return Connection;
	return nullptr;
}

// Needs a started server, as the link is named by both addresses.
void FNetTestHarness::SetLink(FPeer& Client, const FLinkConditions& Conditions)
{
	Network.SetConditions(Client.Endpoint->GetLocalAddress(), Server->Endpoint->GetLocalAddress(), Conditions);
}

void FNetTestHarness::SetAllLinks(const FLinkConditions& Conditions)
{
	Network.SetAllConditions(Conditions);
}

void FNetTestHarness::Frame()
{
	// The peers' clocks are current only while their code runs; between frames the test's own clock is.
	FDateTimeClock* Previous = FDateTimeClock::SetCurrent(nullptr);
	// SetCurrent returns the clock it replaces, so swapping null in and straight back reads the
	// current one without changing it.
	FDateTimeClock::SetCurrent(Previous);
	Engine.Frame();
	// The hook leaves the last ticked peer's clock in place, so the test's own is put back.
	FDateTimeClock::SetCurrent(Previous);
	Network.Advance(Engine.FixedDeltaSeconds);
}

void FNetTestHarness::Frames(int32 Count)
{
	for (int32 I = 0; I < Count; ++I)
		Frame();
}

// The condition is tested before each frame and once after the last, so even zero frames give it
// one test.
bool FNetTestHarness::PumpUntil(const std::function<bool()>& Condition, int32 MaxFrames)
{
	for (int32 I = 0; I < MaxFrames; ++I)
	{
		if (Condition())
			return true;
		Frame();
	}
	return Condition();
}

bool FNetTestHarness::AllClientsConnected() const
{
	for (const auto& Client : Clients)
		if (!Client->Driver->IsConnected())
			return false;
	return true;
}

// Quiet counts idle checks in a row and any busy check resets it. If all is idle from the start,
// the checks at I = 0, 1 and 2 bring it to 3, so two frames run before this returns true.
bool FNetTestHarness::PumpUntilIdle(int32 MaxFrames)
{
	// Idle twice in a row: a frame's sends can queue work that the next frame delivers.
	int32 Quiet = 0;
	for (int32 I = 0; I < MaxFrames; ++I)
	{
		// Idle drivers are not enough: a datagram still in flight could give them new work.
		const bool bIdle =
		    AllClientsConnected() && (!Server || Server->Driver->IsIdle()) && Network.NumInFlight() == 0 &&
		    std::all_of(Clients.begin(), Clients.end(), [](const auto& C) { return C->Driver->IsIdle(); });
		Quiet = bIdle ? Quiet + 1 : 0;
		if (Quiet >= 3)
			return true;
		Frame();
	}
	return false;
}

FString FNetTestHarness::DumpClient(FPeer& Client) const
{
	return Client.Driver->DumpReplicatedState();
}

// Limited to the actors this connection knows, so the text can be compared with DumpClient. Empty
// when the client has no connection.
FString FNetTestHarness::DumpServerFor(FPeer& Client) const
{
	UNetPeerConnection* Connection = ServerConnectionOf(Client);
	if (!Connection)
		return FString();
	const std::set<uint32> Ids = Server->Driver->GetActorNetIds(Connection);
	return Server->Driver->DumpReplicatedState(&Ids);
}

FString FNetTestHarness::DumpClientView(FPeer& Client) const
{
	return DumpNetPeerView(*Client.Driver, Client.Driver->GetServerConnection());
}

FString FNetTestHarness::DumpServerViewFor(FPeer& Client) const
{
	UNetPeerConnection* Connection = ServerConnectionOf(Client);
	return Connection ? DumpNetPeerView(*Server->Driver, Connection) : FString();
}
