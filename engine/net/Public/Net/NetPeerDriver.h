// UNetPeerDriver: the net driver of one peer (a server or a client) over any datagram transport: the handshake,
// connections, actor channels, property replication with change notifications, sub-objects, remote calls and the
// reliability layer (sequence numbers, acknowledgements, retransmission, in-order release per channel, duplicate
// discard, splitting of large messages). See NetProtocol.h for the bytes.
#pragma once

#include "Delegates/MulticastDelegate.h"
#include "Engine/ActorChannel.h"
#include "Engine/NetConnection.h"
#include "Engine/NetDriver.h"
#include "Engine/World.h"
#include "Net/NetCodec.h"
#include "Net/NetLink.h"
#include "Net/NetProtocol.h"
#include "UObject/WeakObjectPtr.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

class UWorld;
class APlayerController;
class FDateTimeClock;
class UNetPeerDriver;
class UNetPeerConnection;
class UNetPeerChannel;
struct FNetRepActor;
struct FNetStatePart;
struct FNetStream;

// The engine behaviours the game code may lean on one way or the other; each default is pinned by a test.
struct FNetSwitches
{
	// Replicated actors begin play first and get their initial state after (the default is state first).
	bool bBeginPlayBeforeInitialState = false;
	// A client call on an actor no connection owns runs on the server instead of being absorbed.
	bool bRunUnownedClientCallsLocally = false;
	// A call on a relevant actor whose channel is not open yet is dropped instead of opening the channel first.
	bool bDropCallsBeforeChannelOpens = false;
	// Reliable calls of a frame go ahead of that frame's property update.
	bool bCallsOvertakeState = false;
};

struct FNetSettings
{
	FNetSwitches Switches;
	// Unacknowledged reliable bunches per channel before the connection is closed.
	int32 MaxUnackedReliable = 256;
	double ConnectionTimeout = 3.0;
	double KeepAliveInterval = 0.25;
	double HelloInterval = 0.1;
	int32 MaxClients = 32;
	int32 MaxPendingHandshakes = 8;
	// Keep the log of every call with its parameters as text (benchmarks turn it off).
	bool bRecordCallLog = true;
	// The client's handshake nonce; zero makes one from the address and the time.
	uint64 HandshakeNonce = 0;
	// Harness self-test only: every bunch goes once, unordered and unacknowledged.
	bool bBypassReliability = false;
	// Server: a leaving player's pawn stays in the world, unpossessed, for a player who comes back to it.
	bool bKeepPawnsOfLeavingPlayers = false;
};

struct FNetCounters
{
	int64 PacketsSent = 0;
	int64 PacketsReceived = 0;
	int64 BytesSent = 0;
	int64 BytesReceived = 0;
	int64 PropertyBytesSent = 0;
	// Calls that ran nowhere here because the call space absorbed them.
	int64 Absorbed = 0;
	// Calls not sent to a connection that had no channel for the actor.
	int64 SkippedNoChannel = 0;
	// Unreliable calls dropped before sending (their channel was not open) or after arrival (channel gone).
	int64 Dropped = 0;
	int64 OverCap = 0;
	// Datagrams that failed the header, version or checksum checks, and contents that did not decode.
	int64 Malformed = 0;
	// What a client sent that the server does not accept.
	int64 Refused = 0;
	int64 Retransmitted = 0;
	int64 DuplicatesDiscarded = 0;
	int64 PacketsLost = 0;
	int64 ConnectionsOpened = 0;
	int64 ConnectionsClosed = 0;
	int64 ChannelsOpened = 0;
	int64 ChannelsClosed = 0;
	int64 CopiesSpawned = 0;
	int64 CopiesDestroyed = 0;
};

// One remote call, as the sender sent it or the receiver ran it.
struct FNetCallRecord
{
	bool bReceived = false;
	uint32 ConnectionId = 0;
	uint32 ChannelId = 0;
	bool bReliable = false;
	FString Function;
	FString Target;
	FString Parms;
	uint64 Frame = 0;
	FString ToString() const;
};

enum class ENetCloseReason : uint8
{
	Graceful,
	Timeout,
	RemoteClosed,
	ReliableOverflow,
	Malformed,
	Refused,
	Shutdown,
};
const char* LexToString(ENetCloseReason Reason);

class UNetPeerChannel : public UActorChannel
{
	DECLARE_CLASS(UNetPeerChannel, UActorChannel)

	uint32 GetChannelId() const { return ChannelId; }
	bool IsOpen() const { return bOpen; }
	bool ReplicateSubobject(UObject* Object, FOutBunch& Bunch, const FReplicationFlags& RepFlags) override;

private:
	friend class UNetPeerDriver;
	friend class UNetPeerConnection;
	struct FObjectState
	{
		// Server: the change counter last sent per property, and whether the client has the object.
		TArray<uint32> Sent;
		TArray<uint8> Queued;
		bool bCreated = false;
		bool bGone = false;
		bool bReported = false;
		// Client: the update sequence last applied per property.
		TArray<uint32> Applied;
		TWeakObjectPtr<UObject> Object;
		uint32 NetId = 0;
	};
	uint32 ChannelId = 0;
	bool bOpen = false;
	bool bOpenSent = false;
	bool bOpenAcked = false;
	bool bClosing = false;
	uint32 OpenReliableSeq = 0;
	uint32 NextUpdateSeq = 1;
	// Client: the server's remote role says autonomous, and the connection owns the actor.
	bool bServerAutonomous = false;
	bool bOwned = false;
	std::vector<FObjectState> Objects;
	std::unordered_map<uint32, int32> ObjectIndexByNetId;
	std::vector<std::pair<int32, int32>> Pending;
	std::set<uint32> GoneNetIds;
	struct FQueuedCall
	{
		bool bReliable = false;
		TArray<uint8> Payload;
	};
	TArray<FQueuedCall> QueuedCalls;
};

class UNetPeerConnection : public UNetConnection
{
	DECLARE_CLASS(UNetPeerConnection, UNetConnection)

	UNetPeerConnection();
	~UNetPeerConnection() override;

	bool IsOpen() const override { return State == EState::Open; }
	APlayerController* GetPlayerController() const override;
	uint32 GetConnectionId() const { return ConnectionId; }
	const FNetAddress& GetAddress() const { return Address; }
	// Bytes of calls sent, by function name (for benchmarks).
	const std::map<FString, int64>& GetCallBytesByFunction() const { return CallBytesByFunction; }
	int64 GetBytesSent() const { return BytesSent; }
	int64 GetBytesReceived() const { return BytesReceived; }
	double GetSmoothedRoundTrip() const { return SmoothedRtt; }
	// Nothing unacknowledged, nothing waiting to go.
	bool IsIdle() const;
	UNetPeerChannel* FindChannel(uint32 ChannelId) const;
	const std::map<uint32, UNetPeerChannel*>& GetChannels() const { return Channels; }

	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	friend class UNetPeerDriver;
	enum class EState : uint8
	{
		Connecting,
		Open,
		Closed,
	};
	struct FOutBunchData;
	struct FSentPacket;
	EState State = EState::Connecting;
	UNetPeerDriver* Driver = nullptr;
	FNetAddress Address;
	uint32 ConnectionId = 0;
	uint64 Nonce = 0;
	TWeakObjectPtr<APlayerController> PlayerController;
	uint32 NextPacketSeq = 1;
	uint32 HighestReceived = 0;
	uint32 ReceivedBits = 0;
	// The oldest packet with bunches received since the last acknowledgement went out (0: none).
	uint32 OldestUnacknowledged = 0;
	bool bAckOwed = false;
	bool bCloseRequested = false;
	double LastReceiveTime = 0;
	double LastSendTime = 0;
	double LastHelloTime = -1e9;
	double SmoothedRtt = 0.1;
	double RttVariance = 0.05;
	bool bHaveRtt = false;
	int64 BytesSent = 0;
	int64 BytesReceived = 0;
	std::map<FString, int64> CallBytesByFunction;
	std::map<uint32, UNetPeerChannel*> Channels;
	std::map<uint32, std::unique_ptr<FNetStream>> Streams;
	std::set<uint32> ClosedChannelIds;
	std::vector<std::unique_ptr<FOutBunchData>> Outgoing;
	std::map<uint32, std::unique_ptr<FSentPacket>> SentPackets;
};

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnNetConnectionClosed, UNetPeerConnection*, ENetCloseReason);

class UNetPeerDriver : public UNetDriver, public INetObjectMap
{
	DECLARE_CLASS(UNetPeerDriver, UNetDriver)

	UNetPeerDriver();
	~UNetPeerDriver() override;

	// Makes World's driver a server (the world's net mode must be a server one) listening on Transport, or a client
	// that connects to ServerAddress. The transport must outlive the driver. The driver ticks in the world's
	// network receive and send steps.
	bool InitServer(UWorld* World, INetTransport* Transport, const FNetSettings& Settings = FNetSettings());
	bool InitClient(UWorld* World, INetTransport* Transport, const FNetAddress& ServerAddress,
	                const FNetSettings& Settings = FNetSettings());
	// Closes every connection (gracefully) and detaches from the world.
	void Shutdown();
	bool IsServer() const { return bServer; }
	UWorld* GetDriverWorld() const { return World.Get(); }
	FNetSettings& GetSettings() { return Settings; }
	const FNetCounters& GetCounters() const { return Counters; }
	FString PeerName;
	// Made current from this peer's receive step on, through its world's tick, and during its send step (the
	// harness gives each peer its own, and makes it current for the tickables of the peer's world too).
	FDateTimeClock* PeerClock = nullptr;

	// Connections, in the order they opened (a client has at most one: its server).
	const TArray<UNetPeerConnection*>& GetConnections() const { return Connections; }
	UNetPeerConnection* GetServerConnection() const { return bServer ? nullptr : ServerConnection; }
	bool IsConnected() const;
	// Graceful close of one connection.
	void CloseConnection(UNetPeerConnection* Connection, ENetCloseReason Reason = ENetCloseReason::Graceful);
	FOnNetConnectionClosed OnConnectionClosed;

	// Replicates Actor at the next send step even when it is not due.
	void ForceNetUpdate(AActor* Actor);
	// Relevancy override for (Actor, Connection): 1 relevant, 0 not, -1 back to the rules.
	void SetRelevancyOverride(AActor* Actor, UNetConnection* Connection, int32 Relevant);
	bool IsRelevant(AActor* Actor, UNetPeerConnection* Connection) const;
	UNetPeerChannel* FindChannel(AActor* Actor, UNetConnection* Connection) const;

	// Network ids: the server's, never reused while this driver lives.
	uint32 GetNetId(const UObject* Object) const;
	UObject* FindObjectByNetId(uint32 NetId) const;
	// Names an object the same way on every peer: "#<net id>", a world-relative path, an asset path or "None".
	FString DescribeObject(const UObject* Object) const;

	// Inspection: every remote call sent and run, and the replicated objects' values as text (sorted by net id;
	// only objects of actors whose net ids are in Filter when given).
	const TArray<FNetCallRecord>& GetCallLog() const { return CallLog; }
	FString DumpReplicatedState(const std::set<uint32>* Filter = nullptr) const;
	// Net ids of the actors this connection has a channel for (server), or of every replicated copy (client).
	std::set<uint32> GetActorNetIds(UNetPeerConnection* Connection = nullptr) const;
	// Nothing waiting, in flight or unacknowledged on any connection.
	bool IsIdle() const;

	// UNetDriver
	void ProcessRemoteFunction(AActor* Actor, UFunction* Function, void* Parms, UObject* SubObject) override;
	int32 GetFunctionCallspace(AActor* Actor, UObject* Object, UFunction* Function) override;
	void NotifyPawnControllerChanged(APawn* Pawn, AController* Controller) override;
	UNetConnection* GetReceivingConnection() const override { return ReceivingConnection; }

	// INetObjectMap
	void WriteObject(FNetWriter& Writer, UObject* Object) override;
	bool ReadObject(FNetReader& Reader, UObject*& Out) override;

	// The frame steps (the world's hooks call them).
	void TickReceive();
	void TickSend();

	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	// Binds the driver to the world's network steps; both roles start here.
	void AttachToWorld(UWorld* InWorld, INetTransport* InTransport, const FNetSettings& InSettings);
	friend class UNetPeerChannel;
	friend class UNetPeerConnection;
	struct FUnresolved;

	// Connections and packets.
	UNetPeerConnection* NewConnection(const FNetAddress& Address);
	void HandleDatagram(const FNetDatagram& Datagram);
	void HandleHello(const FNetAddress& From, FNetReader& Reader);
	void HandleWelcome(UNetPeerConnection* Connection, FNetReader& Reader);
	void HandleData(UNetPeerConnection* Connection, FNetReader& Reader);
	void HandleAcks(UNetPeerConnection* Connection, uint32 Highest, uint32 Bits);
	void HandleBunch(UNetPeerConnection* Connection, ENetBunchKind Kind, uint8 Flags, uint32 ChannelId,
	                 FNetReader& Payload);
	void ReleaseReliable(UNetPeerConnection* Connection, uint32 ChannelId);
	bool HandleMessage(UNetPeerConnection* Connection, ENetBunchKind Kind, uint32 ChannelId, const uint8* Data,
	                   int32 Num, bool bReliable);
	void SendPacketKind(const FNetAddress& To, ENetPacketKind Kind, const FNetWriter& Body);
	void FlushConnection(UNetPeerConnection* Connection);
	void SendDataPacket(UNetPeerConnection* Connection, const FNetWriter& Content, int32 Count,
	                    std::unique_ptr<UNetPeerConnection::FSentPacket> Packet);
	void DetectLoss(UNetPeerConnection* Connection);
	void QueueBunch(UNetPeerConnection* Connection, ENetBunchKind Kind, uint32 ChannelId, bool bReliable,
	                TArray<uint8> Payload, UNetPeerChannel* Channel = nullptr);
	void TearDownConnection(UNetPeerConnection* Connection, ENetCloseReason Reason, bool bNotifyRemote);
	void LogRateLimited(const char* Key, const FString& Message);

	// Server replication.
	FNetRepActor* FindOrAddRep(AActor* Actor);
	uint32 AssignNetId(UObject* Object);
	void ReplicateActors();
	void ReplicateActor(FNetRepActor& Rep, bool bForced);
	UNetPeerChannel* OpenChannel(FNetRepActor& Rep, UNetPeerConnection* Connection);
	void CloseChannel(UNetPeerChannel* Channel, uint8 Reason);
	// The state to send in parts of at most Budget bytes each (split between objects, and between the members of an
	// object that is larger on its own), so that no message goes over the cap a receiver accepts.
	void WriteState(std::vector<FNetStatePart>& Parts, FNetRepActor& Rep, UNetPeerChannel* Channel, bool bAll,
	                int32 Budget);
	void OnActorDestroyed(AActor* Actor);
	int32 RepObjectIndex(FNetRepActor& Rep, UObject* Object, bool bAdd);

	// Client replication.
	bool ReceiveOpen(UNetPeerConnection* Connection, uint32 ChannelId, FNetReader& Reader);
	bool ReceiveState(UNetPeerConnection* Connection, UNetPeerChannel* Channel, FNetReader& Reader, bool bInitial);
	bool ReceiveCall(UNetPeerConnection* Connection, UNetPeerChannel* Channel, FNetReader& Reader, bool bReliable);
	void DestroyCopy(UNetPeerChannel* Channel, bool bServerDestroyed);
	void MapObject(uint32 NetId, UObject* Object);
	void PatchUnresolved(uint32 NetId);

	// Calls.
	void QueueCall(UNetPeerChannel* Channel, UFunction* Function, bool bReliable, const TArray<uint8>& Payload,
	               const FString& Target, const FString& ParmsText);

	FNetSettings Settings;
	FNetCounters Counters;
	bool bServer = false;
	bool bShutDown = false;
	TWeakObjectPtr<UWorld> World;
	INetTransport* Transport = nullptr;
	FNetAddress ServerAddress;
	UNetPeerConnection* ServerConnection = nullptr;
	TArray<UNetPeerConnection*> Connections;
	std::map<FNetAddress, UNetPeerConnection*> ConnectionsByAddress;
	UNetConnection* ReceivingConnection = nullptr;
	uint32 NextConnectionId = 1;
	uint32 NextChannelId = 1;
	uint32 NextNetId = 1;
	std::unordered_map<uint32, TWeakObjectPtr<UObject>> ObjectsByNetId;
	std::unordered_map<const UObject*, uint32> NetIdsByObject;
	std::unordered_map<const AActor*, std::unique_ptr<FNetRepActor>> RepActors;
	std::map<std::pair<const AActor*, const UNetConnection*>, int32> RelevancyOverrides;
	// Client: channel per replicated copy.
	std::unordered_map<const AActor*, UNetPeerChannel*> ClientChannelsByActor;
	std::vector<std::unique_ptr<FUnresolved>> Unresolved;
	std::vector<uint32> UnresolvedContext;
	bool bRecordUnresolved = false;
	TArray<FNetCallRecord> CallLog;
	std::map<FString, double> LogTimes;
	FDelegateHandle ActorDestroyedHandle;
	uint64 Nonce = 0;
};

// What ReplicateSubobjects writes into: the channel's record of the objects reported in this update.
class FOutBunch
{
public:
	UNetPeerChannel* Channel = nullptr;
};
