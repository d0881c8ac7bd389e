// FNetTestHarness: a server (dedicated or listen) and any number of clients in one test process, on top of an
// FTestEngine. Each peer has its own game instance, world (in a package of its own), net mode, net driver and
// date-time clock. Frames run in the engine's order; the in-process network advances only after every peer has
// sent, so packets are delivered between frames and no remote body runs inside its sender's call.
#pragma once

#include "Core/DateTimeClock.h"
#include "Net/NetPeerDriver.h"
#include "Testing/TestEngine.h"

#include <functional>
#include <memory>

class UGameInstance;
class AGameModeBase;

class FNetTestHarness
{
public:
	struct FPeer
	{
		FString Name;
		UGameInstance* GameInstance = nullptr;
		UWorld* World = nullptr;
		UNetPeerDriver* Driver = nullptr;
		INetTransport* Endpoint = nullptr;
		// The endpoint belongs to the in-process network (not to the caller).
		bool bSimulatedEndpoint = true;
		FNetAddress ServerAddress;
		FDateTimeClock Clock;
		bool IsServer() const { return Driver && Driver->IsServer(); }
	};

	FNetTestHarness(FTestEngine& InEngine, uint64 Seed = 1, const FNetSettings& InSettings = FNetSettings());
	// The map every peer's world loads its placed actors from (FLevelAssets, "/Game/Maps/<MapName>"), whatever its
	// own package is called. Set before starting peers.
	FString MapName = "NetMap";
	~FNetTestHarness();
	FNetTestHarness(const FNetTestHarness&) = delete;
	FNetTestHarness& operator=(const FNetTestHarness&) = delete;

	// The server's world gets its game mode (GameModeClass, the engine's when null); a listen server also logs in
	// its host player. With a Transport (a UDP socket, say) the server listens there instead of on the in-process
	// network; the transport must outlive the harness.
	FPeer& StartServer(ENetMode Mode = NM_DedicatedServer, UClass* GameModeClass = nullptr,
	                   INetTransport* Transport = nullptr);
	// A client that starts its handshake at once; it is connected a few frames later.
	FPeer& AddClient();
	// A client over its own Transport to a server elsewhere (another process): this harness then has no server.
	FPeer& AddRemoteClient(INetTransport* Transport, const FNetAddress& ServerAddress);
	// A client's world goes away; CloseGracefully says goodbye first, otherwise the server times it out.
	void RemoveClient(FPeer& Client, bool bCloseGracefully = true);
	// The client drops its connection and starts a new one from the same address with a new driver; its replicated
	// copies go with the old connection.
	void ReconnectClient(FPeer& Client);
	// Runs before each client's driver starts, to change its settings.
	std::function<void(FNetSettings&)> ClientSettingsHook;

	FPeer& GetServer() { return *Server; }
	FPeer& GetClient(int32 Index) { return *Clients[Index]; }
	int32 NumClients() const { return int32(Clients.size()); }
	APlayerController* GetHostPlayer() const { return HostPlayer; }
	// The server's player controller for Client.
	APlayerController* GetServerPlayerOf(FPeer& Client) const;
	// The client's own player controller (its replicated copy).
	APlayerController* GetLocalPlayerOf(FPeer& Client) const;
	// The peer whose world World is (null for any other world).
	FPeer* FindPeer(const UWorld* World) const;

	FSimulatedNetwork& GetNetwork() { return Network; }
	// Conditions of both directions between a client and the server.
	void SetLink(FPeer& Client, const FLinkConditions& Conditions);
	void SetAllLinks(const FLinkConditions& Conditions);

	void Frame();
	void Frames(int32 Count);
	bool PumpUntil(const std::function<bool()>& Condition, int32 MaxFrames);
	// Frames until every client is connected and every driver has nothing left in flight; false at the bound.
	bool PumpUntilIdle(int32 MaxFrames = 600);
	bool AllClientsConnected() const;

	// The replicated state a client sees and the server's state for that client, as text.
	FString DumpClient(FPeer& Client) const;
	FString DumpServerFor(FPeer& Client) const;
	// The client's and the server's view of their connection (state and reliable calls both ways, see
	// NetPeerView.h): equal when the client converged.
	FString DumpClientView(FPeer& Client) const;
	FString DumpServerViewFor(FPeer& Client) const;
	// The server connection that belongs to Client (null before the handshake).
	UNetPeerConnection* ServerConnectionOf(FPeer& Client) const;

private:
	std::unique_ptr<FPeer> MakePeer(const FString& Name, ENetMode Mode, INetTransport* Transport);
	FNetSettings MakeClientSettings() const;

	FTestEngine& Engine;
	FNetSettings Settings;
	FSimulatedNetwork Network;
	std::unique_ptr<FPeer> Server;
	std::vector<std::unique_ptr<FPeer>> Clients;
	APlayerController* HostPlayer = nullptr;
	int32 PeerCount = 0;
};
