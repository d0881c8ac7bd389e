// Connections, the handshake, packets and the reliability layer.
#include "NetInternal.h"

#include "Core/DateTimeClock.h"
#include "Core/Log.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "UObject/GarbageCollection.h"

#include <algorithm>

DEFINE_LOG_CATEGORY(LogNet);

IMPLEMENT_CLASS(UNetPeerDriver, Net)
IMPLEMENT_CLASS(UNetPeerConnection, Net)
IMPLEMENT_CLASS(UNetPeerChannel, Net)

namespace
{
// Room left in a datagram for bunches after the packet headers.
constexpr int32 DataHeaderRoom = NetHeaderBytes + 5 + 5 + 5 + 4 + 3;
// Bigger payloads go as fragments of this size.
constexpr int32 MaxFragmentBytes = 1024;
// Channels a connection may have streams for at once; beyond it a peer is hostile.
constexpr int32 MaxStreams = 1 << 16;

// Makes a peer's clock current for one scope and puts the earlier one back at its end. With a null
// clock it does nothing.
class FScopedPeerClock
{
public:
	explicit FScopedPeerClock(FDateTimeClock* Clock) : bSet(Clock != nullptr)
	{
		if (bSet)
			Previous = FDateTimeClock::SetCurrent(Clock);
	}
	~FScopedPeerClock()
	{
		if (bSet)
			FDateTimeClock::SetCurrent(Previous);
	}

private:
	// Records whether a clock was replaced; Previous is null when none was, so it cannot tell by
	// itself.
	bool bSet;
	FDateTimeClock* Previous = nullptr;
};

// Bytes a number takes at seven bits per byte: 127 needs 1, 128 needs 2 and 16384 needs 3.
// FlushConnection uses it to see whether a bunch still fits.
int32 VarSize(uint64 V)
{
	int32 N = 1;
	while (V >= 0x80)
	{
		V >>= 7;
		++N;
	}
	return N;
}
} // namespace

// The texts complete the log line in TearDownConnection, as in "connection 3 to peer2 timed out".
const char* LexToString(ENetCloseReason Reason)
{
	switch (Reason)
	{
	case ENetCloseReason::Graceful:
		return "closed";
	case ENetCloseReason::Timeout:
		return "timed out";
	case ENetCloseReason::RemoteClosed:
		return "closed by the remote peer";
	case ENetCloseReason::ReliableOverflow:
		return "reliable buffer overflow";
	case ENetCloseReason::Malformed:
		return "malformed data";
	case ENetCloseReason::Refused:
		return "refused";
	case ENetCloseReason::Shutdown:
		return "shut down";
	}
	return "?";
}

FString FNetCallRecord::ToString() const
{
	return FString::Printf("%s conn%u ch%u %s %s %s(%s)", bReceived ? "recv" : "sent", unsigned(ConnectionId),
	                       unsigned(ChannelId), bReliable ? "reliable" : "unreliable", *Target, *Function, *Parms);
}

// ---- connection ----

UNetPeerConnection::UNetPeerConnection() = default;

APlayerController* UNetPeerConnection::GetPlayerController() const
{
	return PlayerController.Get();
}
UNetPeerConnection::~UNetPeerConnection() = default;

// True when this side has nothing left to send, acknowledge or hear about: no queued bunch, no
// unacknowledged reliable one, no pending property or call, and no channel whose opening is
// unconfirmed.
bool UNetPeerConnection::IsIdle() const
{
	if (!Outgoing.empty() || bAckOwed)
		return false;
	// Packets that carried only acknowledgements are recorded here too, but nothing depends on
	// their arrival, so they do not keep the connection busy.
	for (const auto& [Seq, Packet] : SentPackets)
		if (!Packet->Reliable.empty() || !Packet->Records.empty())
			return false;
	for (const auto& [Id, Stream] : Streams)
		if (!Stream->Unacked.empty())
			return false;
	for (const auto& [Id, Channel] : Channels)
		if (!Channel->Pending.empty() || !Channel->QueuedCalls.IsEmpty() || !Channel->bOpenAcked)
			return false;
	return true;
}

UNetPeerChannel* UNetPeerConnection::FindChannel(uint32 ChannelId) const
{
	auto It = Channels.find(ChannelId);
	return It == Channels.end() ? nullptr : It->second;
}

void UNetPeerConnection::AddReferencedObjects(FReferenceCollector& Collector)
{
	// The channel map is a plain std::map, so its entries are reported to the collector by hand.
	Super::AddReferencedObjects(Collector);
	for (auto& [Id, Channel] : Channels)
		Collector.AddReferencedObject(Channel);
}

// ---- driver set-up ----

UNetPeerDriver::UNetPeerDriver() = default;
UNetPeerDriver::~UNetPeerDriver() = default;

// Common part of both set-ups. The driver roots itself here, and Shutdown is what takes it off the
// root set again, so an attached driver lives until Shutdown is called.
void UNetPeerDriver::AttachToWorld(UWorld* InWorld, INetTransport* InTransport, const FNetSettings& InSettings)
{
	Settings = InSettings;
	World = InWorld;
	Transport = InTransport;
	AddToRoot();
	InWorld->SetNetDriver(this);
	// The frame hooks are not removed at shutdown. The weak pointer makes them do nothing once the
	// driver is collected, and until then bShutDown stops both ticks.
	TWeakObjectPtr<UNetPeerDriver> Weak(this);
	InWorld->FrameHooks.NetworkReceive.Add(
	    [Weak](UWorld&, float)
	    {
		    if (UNetPeerDriver* Driver = Weak.Get())
			    Driver->TickReceive();
	    });
	InWorld->FrameHooks.NetworkSend.Add(
	    [Weak](UWorld&, float)
	    {
		    if (UNetPeerDriver* Driver = Weak.Get())
			    Driver->TickSend();
	    });
}

bool UNetPeerDriver::InitServer(UWorld* InWorld, INetTransport* InTransport, const FNetSettings& InSettings)
{
	// Checked before any state changes, so a refused call leaves the driver unattached. A
	// standalone world is refused as well as a client one.
	if (!InWorld || !InTransport || InWorld->IsNetworkClient() || InWorld->GetNetMode() == NM_Standalone)
	{
		UE_LOG(LogNet, Error, "InitServer needs a world in a server net mode and a transport");
		return false;
	}
	bServer = true;
	AttachToWorld(InWorld, InTransport, InSettings);
	TWeakObjectPtr<UNetPeerDriver> Weak(this);
	// The handle is kept because Shutdown needs it to unregister from the world.
	ActorDestroyedHandle = InWorld->AddOnActorDestroyedHandler(UWorld::FOnActorDestroyed::FDelegate::CreateLambda(
	    [Weak](AActor* Actor)
	    {
		    if (UNetPeerDriver* Driver = Weak.Get())
			    Driver->OnActorDestroyed(Actor);
	    }));
	if (PeerName.IsEmpty())
		PeerName = "server";
	return true;
}

// Prepares the connection but sends nothing; TickSend sends the Hello while the connection is
// still connecting.
bool UNetPeerDriver::InitClient(UWorld* InWorld, INetTransport* InTransport, const FNetAddress& InServerAddress,
                                const FNetSettings& InSettings)
{
	if (!InWorld || !InTransport || !InWorld->IsNetworkClient())
	{
		UE_LOG(LogNet, Error, "InitClient needs a world in the client net mode and a transport");
		return false;
	}
	bServer = false;
	ServerAddress = InServerAddress;
	AttachToWorld(InWorld, InTransport, InSettings);
	// The nonce only has to differ between attempts; the transport's address and time make it so.
	FSplitMix64 Mix(uint64(InTransport->GetLocalAddress().Host) << 16 ^ InTransport->GetLocalAddress().Port ^
	                uint64(InTransport->GetTime() * 1e6) ^ uint64(GetUniqueID()) << 40);
	// A nonzero setting is used as it stands. Otherwise the lowest bit is forced on, so the chosen
	// nonce is never 0, the value that means no nonce was set.
	Nonce = Settings.HandshakeNonce ? Settings.HandshakeNonce : (Mix.Next() | 1);
	ServerConnection = NewConnection(ServerAddress);
	ServerConnection->Nonce = Nonce;
	if (PeerName.IsEmpty())
		PeerName = "client";
	return true;
}

// Closes every connection while the world and transport are still usable, then detaches from the
// world. A second call does nothing.
void UNetPeerDriver::Shutdown()
{
	if (bShutDown)
		return;
	// Iterates over a copy, because TearDownConnection removes the connection from Connections.
	for (UNetPeerConnection* Connection : TArray<UNetPeerConnection*>(Connections))
		TearDownConnection(Connection, ENetCloseReason::Shutdown, true);
	if (UWorld* W = World.Get())
	{
		W->RemoveOnActorDestroyedHandler(ActorDestroyedHandle);
		// The world may have been given another driver since; that one is left in place.
		if (W->GetNetDriver() == this)
			W->SetNetDriver(nullptr);
	}
	RepActors.clear();
	bShutDown = true;
	// Last, because nothing here keeps the driver from being collected afterwards.
	RemoveFromRoot();
}

// A server counts as connected with at least one client; a client only after the Welcome has
// opened its connection.
bool UNetPeerDriver::IsConnected() const
{
	return bServer ? !Connections.IsEmpty() : (ServerConnection && ServerConnection->IsOpen());
}

UNetPeerConnection* UNetPeerDriver::NewConnection(const FNetAddress& Address)
{
	UNetPeerConnection* Connection = NewObject<UNetPeerConnection>(this);
	Connection->Driver = this;
	Connection->Address = Address;
	// Starts the timeout at creation, so a client that never gets a Welcome gives up after
	// ConnectionTimeout too.
	Connection->LastReceiveTime = Transport->GetTime();
	Connections.Add(Connection);
	ConnectionsByAddress[Address] = Connection;
	return Connection;
}

void UNetPeerDriver::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	for (UNetPeerConnection*& Connection : Connections)
		Collector.AddReferencedObject(Connection);
}

// Lets one message per key through each second and discards the rest: after one at 10.0, another
// at 10.5 is dropped and one at 11.0 is written. This keeps a flood of bad datagrams from flooding
// the log.
void UNetPeerDriver::LogRateLimited(const char* Key, const FString& Message)
{
	const double Now = Transport ? Transport->GetTime() : 0;
	auto It = LogTimes.find(Key);
	if (It != LogTimes.end() && Now - It->second < 1.0)
		return;
	LogTimes[Key] = Now;
	UE_LOG(LogNet, Warning, "%s: %s", *PeerName, *Message);
}

// ---- frame steps ----

void UNetPeerDriver::TickReceive()
{
	if (bShutDown || !Transport)
		return;
	// This peer's clock stays current through the rest of its world's tick (the harness restores the process's
	// clock after the frame).
	if (PeerClock)
		FDateTimeClock::SetCurrent(PeerClock);
	TArray<FNetDatagram> Datagrams;
	Transport->Receive(Datagrams);
	for (const FNetDatagram& Datagram : Datagrams)
		HandleDatagram(Datagram);
	// Timeouts are judged after the datagrams are handled, so one that arrived in this frame still
	// renews its connection.
	const double Now = Transport->GetTime();
	for (UNetPeerConnection* Connection : TArray<UNetPeerConnection*>(Connections))
		if (Connection->State != UNetPeerConnection::EState::Closed &&
		    Now - Connection->LastReceiveTime > Settings.ConnectionTimeout)
		{
			LogRateLimited("timeout",
			               FString::Printf("connection %u to %s timed out", unsigned(Connection->ConnectionId),
			                               *Connection->Address.ToString()));
			// No Close is sent to a peer that has gone silent.
			TearDownConnection(Connection, ENetCloseReason::Timeout, false);
		}
}

// Runs the sending half of a frame: the client's Hello, then the gathering of updates and calls
// into bunches, then the flush that packs them into datagrams. Gathering comes first so that its
// bunches leave in the same frame.
void UNetPeerDriver::TickSend()
{
	if (bShutDown || !Transport)
		return;
	FScopedPeerClock Clock(PeerClock);
	const double Now = Transport->GetTime();
	// Repeated every HelloInterval until the Welcome arrives, each time with the same nonce, so
	// the server can tell a repeat from a new attempt.
	if (!bServer && ServerConnection && ServerConnection->State == UNetPeerConnection::EState::Connecting &&
	    Now - ServerConnection->LastHelloTime >= Settings.HelloInterval)
	{
		ServerConnection->LastHelloTime = Now;
		FNetWriter Body;
		Body.WriteU64(Nonce);
		SendPacketKind(ServerAddress, ENetPacketKind::Hello, Body);
	}
	if (bServer)
		ReplicateActors();
	else
		for (auto& [Actor, Channel] : ClientChannelsByActor)
		{
			// The payloads are moved into the connection's outgoing queue, which is why the list
			// is emptied right after.
			for (UNetPeerChannel::FQueuedCall& Call : Channel->QueuedCalls)
				QueueBunch(ServerConnection, ENetBunchKind::Call, Channel->ChannelId, Call.bReliable,
				           std::move(Call.Payload));
			Channel->QueuedCalls.Reset();
		}
	// A copy again, since FlushConnection may tear the connection down.
	for (UNetPeerConnection* Connection : TArray<UNetPeerConnection*>(Connections))
		if (Connection->State == UNetPeerConnection::EState::Open)
			FlushConnection(Connection);
}

// A client that is not connected yet is not idle, because its handshake is still under way; a
// server without connections is.
bool UNetPeerDriver::IsIdle() const
{
	if (!bServer && (!ServerConnection || !ServerConnection->IsOpen()))
		return false;
	for (UNetPeerConnection* Connection : Connections)
		if (Connection->IsOpen() && !Connection->IsIdle())
			return false;
	return true;
}

// ---- datagrams ----

void UNetPeerDriver::SendPacketKind(const FNetAddress& To, ENetPacketKind Kind, const FNetWriter& Body)
{
	// Writes the common header of magic, version, kind and checksum, then the body. The checksum
	// covers the body only, and HandleDatagram must read the fields in this same order.
	FNetWriter Packet;
	Packet.WriteU32(NetProtocolMagic);
	Packet.WriteU16(NetProtocolVersion);
	Packet.WriteByte(uint8(Kind));
	Packet.WriteU32(UE::Net::Checksum(Body.GetBytes().GetData(), Body.Num()));
	Packet.WriteBytes(Body.GetBytes().GetData(), Body.Num());
	Transport->Send(To, Packet.GetBytes().GetData(), Packet.Num());
	++Counters.PacketsSent;
	Counters.BytesSent += Packet.Num();
	// Looked up with find because a Refuse can go to an address without a connection, which must
	// not gain a map entry here.
	auto It = ConnectionsByAddress.find(To);
	if (It != ConnectionsByAddress.end())
	{
		It->second->BytesSent += Packet.Num();
		// FlushConnection measures the keep-alive interval from this time, so a packet of any kind
		// to the peer postpones the next keep-alive.
		It->second->LastSendTime = Transport->GetTime();
	}
}

// Sorts out a datagram in steps: size and magic, version, checksum, then kind. Each failure is
// counted as malformed and logged at a limited rate, and the datagram goes no further.
void UNetPeerDriver::HandleDatagram(const FNetDatagram& Datagram)
{
	FNetReader Reader(Datagram.Bytes);
	++Counters.PacketsReceived;
	Counters.BytesReceived += Datagram.Bytes.Num();
	// The size is tested first, so the header reads below stay inside the datagram.
	if (Datagram.Bytes.Num() < NetHeaderBytes || Reader.ReadU32() != NetProtocolMagic)
	{
		++Counters.Malformed;
		LogRateLimited("header", FString::Printf("dropped a datagram from %s: bad header (%d bytes)",
		                                         *Datagram.From.ToString(), Datagram.Bytes.Num()));
		return;
	}
	const uint16 Version = Reader.ReadU16();
	const ENetPacketKind Kind = ENetPacketKind(Reader.ReadByte());
	const uint32 Sum = Reader.ReadU32();
	const uint8* Body = Reader.Current();
	const int32 BodyNum = Reader.Remaining();
	auto ConnectionIt = ConnectionsByAddress.find(Datagram.From);
	UNetPeerConnection* Connection = ConnectionIt == ConnectionsByAddress.end() ? nullptr : ConnectionIt->second;
	// Tested ahead of the checksum, so that a client speaking another version can be told why it
	// is refused instead of being ignored.
	if (Version != NetProtocolVersion)
	{
		++Counters.Malformed;
		if (Kind == ENetPacketKind::Hello && bServer && UE::Net::Checksum(Body, BodyNum) == Sum)
		{
			const FString Message = FString::Printf("protocol version %u is not this server's version %u",
			                                        unsigned(Version), unsigned(NetProtocolVersion));
			UE_LOG(LogNet, Error, "%s: refused %s: %s", *PeerName, *Datagram.From.ToString(), *Message);
			FNetWriter Refuse;
			// Echoes the nonce, which is the first field of a Hello's body.
			Refuse.WriteU64(Reader.ReadU64());
			Refuse.WriteString(Message.View());
			SendPacketKind(Datagram.From, ENetPacketKind::Refuse, Refuse);
		}
		else if (Kind == ENetPacketKind::Refuse && !bServer && Connection == ServerConnection && Connection)
		{
			Reader.ReadU64();
			FString Message;
			Reader.ReadString(Message, 1024);
			UE_LOG(LogNet, Error, "%s: the server refused the connection: %s (this client speaks version %u)",
			       *PeerName, *Message, unsigned(NetProtocolVersion));
			TearDownConnection(Connection, ENetCloseReason::Refused, false);
		}
		else
			LogRateLimited("version",
			               FString::Printf("dropped a datagram from %s: protocol version %u, not %u",
			                               *Datagram.From.ToString(), unsigned(Version), unsigned(NetProtocolVersion)));
		return;
	}
	if (UE::Net::Checksum(Body, BodyNum) != Sum)
	{
		++Counters.Malformed;
		LogRateLimited("checksum",
		               FString::Printf("dropped a datagram from %s: checksum mismatch", *Datagram.From.ToString()));
		return;
	}
	FNetReader BodyReader(Body, BodyNum);
	switch (Kind)
	{
	case ENetPacketKind::Hello:
		if (bServer)
			HandleHello(Datagram.From, BodyReader);
		return;
	case ENetPacketKind::Welcome:
		// The extra test for null is needed: after a teardown both pointers are null and would
		// compare equal.
		if (!bServer && Connection == ServerConnection && Connection)
			HandleWelcome(Connection, BodyReader);
		return;
	case ENetPacketKind::Refuse:
		if (!bServer && Connection == ServerConnection && Connection)
		{
			BodyReader.ReadU64();
			FString Message;
			BodyReader.ReadString(Message, 1024);
			UE_LOG(LogNet, Error, "%s: the server refused the connection: %s", *PeerName, *Message);
			TearDownConnection(Connection, ENetCloseReason::Refused, false);
		}
		return;
	case ENetPacketKind::Close:
		// The id must match, so a late Close meant for an earlier connection from the same address
		// does not end the present one.
		if (Connection && uint32(BodyReader.ReadVarUInt()) == Connection->ConnectionId && !BodyReader.IsError())
			TearDownConnection(Connection, ENetCloseReason::RemoteClosed, false);
		return;
	case ENetPacketKind::Data:
		// Data can overtake the Welcome and reach a client that is still connecting. It is dropped
		// unacknowledged, so the server sends its reliable bunches again after the timeout.
		if (!Connection || Connection->State != UNetPeerConnection::EState::Open)
		{
			++Counters.Malformed;
			LogRateLimited("noconn",
			               FString::Printf("dropped a datagram from %s: no connection", *Datagram.From.ToString()));
			return;
		}
		HandleData(Connection, BodyReader);
		return;
	}
	// The known kinds return from the switch, so only an unknown kind gets here.
	++Counters.Malformed;
	LogRateLimited("kind", FString::Printf("dropped a datagram from %s: unknown packet kind %u",
	                                       *Datagram.From.ToString(), unsigned(Kind)));
}

// Server side of the handshake. The nonce tells the cases apart: a known address with the same
// nonce is a repeat and gets the same id again, while a different nonce replaces the old
// connection.
void UNetPeerDriver::HandleHello(const FNetAddress& From, FNetReader& Reader)
{
	const uint64 HelloNonce = Reader.ReadU64();
	if (Reader.IsError())
	{
		++Counters.Malformed;
		return;
	}
	auto It = ConnectionsByAddress.find(From);
	if (It != ConnectionsByAddress.end())
	{
		UNetPeerConnection* Existing = It->second;
		if (Existing->Nonce == HelloNonce)
		{
			// Our welcome was lost: say it again.
			FNetWriter Welcome;
			Welcome.WriteU64(HelloNonce);
			Welcome.WriteVarUInt(Existing->ConnectionId);
			SendPacketKind(From, ENetPacketKind::Welcome, Welcome);
			return;
		}
		// The same address starts over: the old connection is gone.
		TearDownConnection(Existing, ENetCloseReason::RemoteClosed, false);
	}
	// Tested after the old connection of a restarting client is gone, so that client can take its
	// own place again on a full server.
	if (Connections.Num() >= Settings.MaxClients)
	{
		LogRateLimited("full", FString::Printf("refused %s: the server is full", *From.ToString()));
		FNetWriter Refuse;
		Refuse.WriteU64(HelloNonce);
		Refuse.WriteString("the server is full");
		SendPacketKind(From, ENetPacketKind::Refuse, Refuse);
		return;
	}
	UNetPeerConnection* Connection = NewConnection(From);
	Connection->Nonce = HelloNonce;
	Connection->ConnectionId = NextConnectionId++;
	// The server opens at once and can queue bunches from here on; the client opens only when the
	// Welcome reaches it.
	Connection->State = UNetPeerConnection::EState::Open;
	++Counters.ConnectionsOpened;
	FNetWriter Welcome;
	Welcome.WriteU64(HelloNonce);
	Welcome.WriteVarUInt(Connection->ConnectionId);
	SendPacketKind(From, ENetPacketKind::Welcome, Welcome);
	UE_LOG(LogNet, Log, "%s: accepted connection %u from %s", *PeerName, unsigned(Connection->ConnectionId),
	       *From.ToString());
	// A player for the new client, through the game mode.
	UWorld* W = World.Get();
	// Without a game mode, or when Login returns null, the connection stays open with no player.
	if (AGameModeBase* GameMode = W ? W->GetAuthGameMode() : nullptr)
		if (APlayerController* PC = GameMode->Login())
		{
			PC->NetConnection = Connection;
			PC->SetRemoteRole(ROLE_AutonomousProxy);
			Connection->PlayerController = PC;
			if (APawn* Pawn = PC->GetPawn())
				Pawn->SetRemoteRole(ROLE_AutonomousProxy);
		}
}

void UNetPeerDriver::HandleWelcome(UNetPeerConnection* Connection, FNetReader& Reader)
{
	const uint64 WelcomeNonce = Reader.ReadU64();
	const uint32 Id = uint32(Reader.ReadVarUInt());
	// A repeated Welcome finds the connection already open, and one with another nonce answers an
	// earlier attempt; both are ignored.
	if (Reader.IsError() || WelcomeNonce != Nonce || Connection->State != UNetPeerConnection::EState::Connecting)
		return;
	Connection->ConnectionId = Id;
	Connection->State = UNetPeerConnection::EState::Open;
	Connection->LastReceiveTime = Transport->GetTime();
	++Counters.ConnectionsOpened;
	UE_LOG(LogNet, Log, "%s: connected to %s as connection %u", *PeerName, *Connection->Address.ToString(),
	       unsigned(Id));
}

// Closes on request and tells the peer. A connection that is no longer in the driver's list is
// ignored.
void UNetPeerDriver::CloseConnection(UNetPeerConnection* Connection, ENetCloseReason Reason)
{
	if (Connection && Connections.Contains(Connection))
		TearDownConnection(Connection, Reason, true);
}

// The one way a connection ends, whatever the reason. It tells the peer if asked, removes channels
// and the player or the client's copies, drops unsent and unacknowledged data, and informs
// listeners last.
void UNetPeerDriver::TearDownConnection(UNetPeerConnection* Connection, ENetCloseReason Reason, bool bNotifyRemote)
{
	if (!Connection || Connection->State == UNetPeerConnection::EState::Closed)
		return;
	const bool bWasOpen = Connection->State == UNetPeerConnection::EState::Open;
	// A connection still in its handshake is not announced: a client has no id from the server to
	// name in the Close.
	if (bNotifyRemote && bWasOpen)
	{
		FNetWriter Body;
		Body.WriteVarUInt(Connection->ConnectionId);
		// Unacknowledged, so said a few times.
		for (int32 I = 0; I < 3; ++I)
			SendPacketKind(Connection->Address, ENetPacketKind::Close, Body);
	}
	// Set before the clean-up, because destroying actors or notifying listeners may lead back
	// here; the test at the top then ends the nested call.
	Connection->State = UNetPeerConnection::EState::Closed;
	if (bWasOpen)
		++Counters.ConnectionsClosed;
	UE_LOG(LogNet, Log, "%s: connection %u to %s %s", *PeerName, unsigned(Connection->ConnectionId),
	       *Connection->Address.ToString(), LexToString(Reason));
	if (bServer)
	{
		// The replicated actors keep channels by connection, so the entries go before the
		// connection does.
		for (auto& [ActorKey, Rep] : RepActors)
			Rep->Channels.erase(Connection);
		for (auto& [Id, Channel] : Connection->Channels)
		{
			Channel->bOpen = false;
			Channel->MarkAsGarbage();
			++Counters.ChannelsClosed;
		}
		Connection->Channels.clear();
		// Its player leaves: the pawn is unpossessed first, so the pawn-controller event fires, then both go
		// (the pawn stays when the game keeps it for the player's return).
		if (APlayerController* PC = Connection->PlayerController.Get())
		{
			// Fetched before UnPossess, after which the controller can no longer be asked for it.
			APawn* Pawn = PC->GetPawn();
			PC->UnPossess();
			if (Pawn && !Settings.bKeepPawnsOfLeavingPlayers)
				Pawn->Destroy();
			if (APlayerState* State = PC->PlayerState)
				State->Destroy();
			PC->NetConnection = nullptr;
			PC->Destroy();
		}
	}
	else
	{
		// Walks a copy of the map, so the loop holds even if destroying a copy changes Channels.
		for (auto& [Id, Channel] : std::map<uint32, UNetPeerChannel*>(Connection->Channels))
			DestroyCopy(Channel, false);
		Connection->Channels.clear();
		ClientChannelsByActor.clear();
	}
	Connection->Streams.clear();
	Connection->SentPackets.clear();
	Connection->Outgoing.clear();
	Connections.Remove(Connection);
	// Erased only while the entry still belongs to this connection, so another one registered at
	// the address keeps its place.
	if (ConnectionsByAddress[Connection->Address] == Connection)
		ConnectionsByAddress.erase(Connection->Address);
	// Listeners run while the connection object is still usable and, on a client, while
	// ServerConnection still points to it.
	OnConnectionClosed.Broadcast(Connection, Reason);
	if (!bServer && Connection == ServerConnection)
		ServerConnection = nullptr;
	Connection->MarkAsGarbage();
}

// ---- reliability ----

void UNetPeerDriver::QueueBunch(UNetPeerConnection* Connection, ENetBunchKind Kind, uint32 ChannelId, bool bReliable,
                                TArray<uint8> Payload, UNetPeerChannel* Channel)
{
	// Bunches for a connection that is not open are dropped without a message.
	if (!Connection || Connection->State != UNetPeerConnection::EState::Open)
		return;
	// A message bigger than a datagram goes reliably, split; the receiver puts it back together in order.
	if (Payload.Num() > MaxFragmentBytes)
		bReliable = true;
	// An unreliable bunch exists only in Outgoing. No copy is kept, so it is sent once and
	// forgotten.
	if (!bReliable)
	{
		auto Bunch = std::make_unique<UNetPeerConnection::FOutBunchData>();
		Bunch->Kind = Kind;
		Bunch->ChannelId = ChannelId;
		Bunch->Payload = std::move(Payload);
		Connection->Outgoing.push_back(std::move(Bunch));
		return;
	}
	// Each channel has its own stream and numbering, so a lost bunch holds back only later
	// reliable bunches of the same channel.
	std::unique_ptr<FNetStream>& Stream = Connection->Streams[ChannelId];
	if (!Stream)
		Stream = std::make_unique<FNetStream>();
	// Rounds up: 2500 bytes give 3 pieces of 1024, 1024 and 452. The minimum of 1 lets an empty
	// payload travel as one empty bunch.
	const int32 Pieces = std::max(1, (Payload.Num() + MaxFragmentBytes - 1) / MaxFragmentBytes);
	for (int32 Piece = 0; Piece < Pieces; ++Piece)
	{
		FNetStream::FOut Out;
		Out.Seq = Stream->NextOutSeq++;
		Out.Kind = Kind;
		Out.Flags = NBF_Reliable;
		// Every piece is marked as a fragment and the final one also as the last, which tells
		// ReleaseReliable that the message is complete.
		if (Pieces > 1)
			Out.Flags |= NBF_Fragment | (Piece == Pieces - 1 ? NBF_LastFragment : 0);
		const int32 Start = Piece * MaxFragmentBytes;
		const int32 Count = std::min(MaxFragmentBytes, Payload.Num() - Start);
		Out.Payload = TArray<uint8>(Payload.GetData() + Start, Count);
		auto Bunch = std::make_unique<UNetPeerConnection::FOutBunchData>();
		Bunch->Kind = Kind;
		Bunch->Flags = Out.Flags;
		Bunch->ChannelId = ChannelId;
		Bunch->ReliableSeq = Out.Seq;
		Bunch->Payload = Out.Payload;
		Connection->Outgoing.push_back(std::move(Bunch));
		// The first copy is already in Outgoing. Without this mark FlushConnection would take the
		// entry for a lost one and send it twice.
		Out.bInFlight = true;
		Stream->Unacked.push_back(std::move(Out));
	}
	// The number of the last piece of the Open, which HandleAcks uses to see when all of it has
	// arrived.
	if (Channel && Kind == ENetBunchKind::Open)
		Channel->OpenReliableSeq = Stream->NextOutSeq - 1;
	// Counts pieces, not messages, so one large payload can use up much of the limit.
	if (int32(Stream->Unacked.size()) > Settings.MaxUnackedReliable && !Settings.bBypassReliability)
	{
		LogRateLimited("overflow", FString::Printf("connection %u: more than %d unacknowledged reliable bunches on "
		                                           "channel %u; closing it",
		                                           unsigned(Connection->ConnectionId), Settings.MaxUnackedReliable,
		                                           unsigned(ChannelId)));
		// Only a request: the next FlushConnection does the closing, so callers that are still
		// queueing keep a valid connection.
		Connection->bCloseRequested = true;
	}
}

// Treats a packet as lost once it has gone unacknowledged for the timeout. Nothing is sent here:
// reliable bunches are marked for FlushConnection, and properties go back to their channel's
// pending list.
void UNetPeerDriver::DetectLoss(UNetPeerConnection* Connection)
{
	const double Now = Transport->GetTime();
	// With a round trip of 0.1 s and a variance of 0.01 the wait is 0.1 + 0.04 + 0.02 = 0.16 s.
	// The clamp keeps it between 0.08 and 2 s.
	const double Timeout = std::clamp(Connection->SmoothedRtt + 4 * Connection->RttVariance + 0.02, 0.08, 2.0);
	for (auto It = Connection->SentPackets.begin(); It != Connection->SentPackets.end();)
	{
		if (Now - It->second->SendTime < Timeout)
		{
			++It;
			continue;
		}
		UNetPeerConnection::FSentPacket& Packet = *It->second;
		// Losing a packet that carried nothing but acknowledgements is not counted; a later packet
		// brings newer ones.
		if (!Packet.Reliable.empty() || !Packet.Records.empty())
			++Counters.PacketsLost;
		for (const auto& [ChannelId, Seq] : Packet.Reliable)
		{
			auto StreamIt = Connection->Streams.find(ChannelId);
			if (StreamIt == Connection->Streams.end())
				continue;
			// A bunch that was acknowledged through another packet is no longer in Unacked, so the
			// search finds nothing and it is not sent again.
			for (FNetStream::FOut& Out : StreamIt->second->Unacked)
				if (Out.Seq == Seq)
					Out.bInFlight = false;
		}
		// Lost property values are not resent as they were: the property is queued again and goes with its value
		// at the next update, unless a newer one is already on its way.
		for (const FNetPropRecord& Record : Packet.Records)
		{
			UNetPeerChannel* Channel = Connection->FindChannel(Record.ChannelId);
			// The channel may have closed since the packet was sent.
			if (!Channel || Record.ObjectIndex >= int32(Channel->Objects.size()))
				continue;
			UNetPeerChannel::FObjectState& State = Channel->Objects[Record.ObjectIndex];
			// A negative property index stands for the creation of the object itself, which is
			// queued again unless some packet has already confirmed it.
			if (Record.PropIndex < 0)
			{
				if (!State.bCreated)
					Channel->Pending.push_back({Record.ObjectIndex, -1});
				continue;
			}
			// Acts only if the lost value was the latest one sent. If the property went out with
			// counter 5 and again with 7, losing the packet with 5 changes nothing.
			if (Record.PropIndex < State.Sent.Num() && State.Sent[Record.PropIndex] == Record.Counter)
			{
				State.Sent[Record.PropIndex] = 0;
				// The flag keeps a property from standing in the pending list twice.
				if (!State.Queued[Record.PropIndex])
				{
					State.Queued[Record.PropIndex] = 1;
					Channel->Pending.push_back({Record.ObjectIndex, Record.PropIndex});
				}
			}
		}
		It = Connection->SentPackets.erase(It);
	}
}

// Sends all that waits on one connection, in as few datagrams as the size limit allows while
// keeping the order. With nothing waiting it may still send one empty packet, as an
// acknowledgement or keep-alive.
void UNetPeerDriver::FlushConnection(UNetPeerConnection* Connection)
{
	if (Connection->bCloseRequested)
	{
		TearDownConnection(Connection, ENetCloseReason::ReliableOverflow, true);
		return;
	}
	// Must come before the collection below, so that bunches just found lost leave in this same
	// flush.
	DetectLoss(Connection);
	const double Now = Transport->GetTime();
	// Retransmissions first, then the new bunches in the order they were queued.
	std::vector<std::unique_ptr<UNetPeerConnection::FOutBunchData>> Bunches;
	for (auto& [ChannelId, Stream] : Connection->Streams)
		for (FNetStream::FOut& Out : Stream->Unacked)
			if (!Out.bInFlight)
			{
				auto Bunch = std::make_unique<UNetPeerConnection::FOutBunchData>();
				Bunch->Kind = Out.Kind;
				Bunch->Flags = Out.Flags;
				Bunch->ChannelId = ChannelId;
				Bunch->ReliableSeq = Out.Seq;
				// Copied, not moved: the stream keeps its payload until an acknowledgement
				// arrives, as this attempt may be lost too. The bunch keeps its number, though the
				// packet around it gets a new one.
				Bunch->Payload = Out.Payload;
				Out.bInFlight = true;
				++Counters.Retransmitted;
				Bunches.push_back(std::move(Bunch));
			}
	for (auto& Bunch : Connection->Outgoing)
		Bunches.push_back(std::move(Bunch));
	Connection->Outgoing.clear();

	// With reliability bypassed no acknowledgements are handled, so the kept copies are dropped at
	// once and nothing is resent.
	if (Settings.bBypassReliability)
		for (auto& [ChannelId, Stream] : Connection->Streams)
			Stream->Unacked.clear();

	size_t Next = 0;
	// The body runs at least once, which gives a connection without bunches its chance to send an
	// acknowledgement or keep-alive.
	do
	{
		FNetWriter Content;
		int32 Count = 0;
		auto Packet = std::make_unique<UNetPeerConnection::FSentPacket>();
		while (Next < Bunches.size())
		{
			const UNetPeerConnection::FOutBunchData& Bunch = *Bunches[Next];
			// The 2 covers the kind and flags bytes. The sequence number is counted for unreliable
			// bunches too, although they do not write it, so the estimate is never too low.
			const int32 Size = 2 + VarSize(Bunch.ChannelId) + VarSize(Bunch.ReliableSeq) +
			                   VarSize(Bunch.Payload.Num()) + Bunch.Payload.Num();
			// The first bunch is always taken, whatever its size; otherwise one over the limit
			// would keep the loop from moving on.
			if (Count > 0 && Content.Num() + Size > NetMaxDatagramBytes - DataHeaderRoom)
				break;
			Content.WriteByte(uint8(Bunch.Kind));
			Content.WriteByte(Bunch.Flags);
			Content.WriteVarUInt(Bunch.ChannelId);
			if (Bunch.Flags & NBF_Reliable)
			{
				Content.WriteVarUInt(Bunch.ReliableSeq);
				// Acknowledgements name packets, not bunches. This list lets HandleAcks and
				// DetectLoss find the bunches a packet carried.
				Packet->Reliable.push_back({Bunch.ChannelId, Bunch.ReliableSeq});
			}
			Content.WriteVarUInt(uint64(Bunch.Payload.Num()));
			Content.WriteBytes(Bunch.Payload.GetData(), Bunch.Payload.Num());
			if (Bunch.Kind == ENetBunchKind::State || Bunch.Kind == ENetBunchKind::Open)
				Counters.PropertyBytesSent += Bunch.Payload.Num();
			for (const FNetPropRecord& Record : Bunch.Records)
				Packet->Records.push_back(Record);
			++Count;
			++Next;
		}
		// Evaluated anew for each packet, because sending one updates LastSendTime.
		const bool bKeepAlive = Now - Connection->LastSendTime >= Settings.KeepAliveInterval;
		if (Count == 0 && !Connection->bAckOwed && !bKeepAlive)
			break;
		SendDataPacket(Connection, Content, Count, std::move(Packet));
	} while (Next < Bunches.size());
}

// Wraps bunches in a numbered packet that also reports what this side has received, so every data
// packet acknowledges. HandleData calls it with empty content to acknowledge at once.
void UNetPeerDriver::SendDataPacket(UNetPeerConnection* Connection, const FNetWriter& Content, int32 Count,
                                    std::unique_ptr<UNetPeerConnection::FSentPacket> Packet)
{
	// Packet numbers must start above 0: HandleData rejects 0, and an acknowledgement uses 0 for
	// nothing received yet.
	const uint32 Seq = Connection->NextPacketSeq++;
	FNetWriter Body;
	// DataHeaderRoom allows for these fields: up to 5 bytes for each of the three 32-bit numbers,
	// 4 for the bits and 3 for the count. A change here must be matched there.
	Body.WriteVarUInt(Connection->ConnectionId);
	Body.WriteVarUInt(Seq);
	Body.WriteVarUInt(Connection->HighestReceived);
	Body.WriteU32(Connection->ReceivedBits);
	Body.WriteVarUInt(uint64(Count));
	Body.WriteBytes(Content.GetBytes().GetData(), Content.Num());
	SendPacketKind(Connection->Address, ENetPacketKind::Data, Body);
	// The fields just written cover everything received so far, so nothing is owed any more.
	Connection->bAckOwed = false;
	Connection->OldestUnacknowledged = 0;
	Packet->SendTime = Transport->GetTime();
	// Packets without bunches are recorded as well, so they too give round-trip samples when
	// acknowledged.
	if (!Settings.bBypassReliability)
		Connection->SentPackets[Seq] = std::move(Packet);
}

// Settles the packets the peer reports as received: takes a round-trip sample from each, removes
// its reliable bunches from their streams, and confirms the channels and objects it created.
void UNetPeerDriver::HandleAcks(UNetPeerConnection* Connection, uint32 Highest, uint32 Bits)
{
	if (Highest == 0)
		return;
	const double Now = Transport->GetTime();
	// Erasing streams waits until all packets are settled. A channel may be listed twice; the
	// second lookup then finds no stream.
	std::vector<uint32> Touched;
	for (auto It = Connection->SentPackets.begin(); It != Connection->SentPackets.end();)
	{
		const uint32 Seq = It->first;
		// Bit 0 stands for the packet just below Highest. With Highest 10 and bits 101 in binary,
		// packets 10, 9 and 7 are acknowledged and 8 is not. The limit of 32 also keeps the shift
		// within the width of Bits.
		const bool bAcked =
		    Seq == Highest || (Seq < Highest && Highest - Seq <= 32 && ((Bits >> (Highest - Seq - 1)) & 1));
		if (!bAcked)
		{
			++It;
			continue;
		}
		UNetPeerConnection::FSentPacket& Packet = *It->second;
		// A resent bunch travels in a new packet with its own send time, so a sample never mixes
		// two attempts.
		const double Sample = Now - Packet.SendTime;
		if (!Connection->bHaveRtt)
		{
			Connection->SmoothedRtt = Sample;
			Connection->RttVariance = Sample / 2;
			Connection->bHaveRtt = true;
		}
		else
		{
			// The variance comes first because it needs the old average. From an average of 0.1
			// and a variance of 0.05, a sample of 0.2 gives a variance of 0.0625 and then an
			// average of 0.1125.
			Connection->RttVariance =
			    0.75 * Connection->RttVariance + 0.25 * std::abs(Connection->SmoothedRtt - Sample);
			Connection->SmoothedRtt = 0.875 * Connection->SmoothedRtt + 0.125 * Sample;
		}
		for (const auto& [ChannelId, ReliableSeq] : Packet.Reliable)
		{
			auto StreamIt = Connection->Streams.find(ChannelId);
			if (StreamIt == Connection->Streams.end())
				continue;
			Touched.push_back(ChannelId);
			std::deque<FNetStream::FOut>& Unacked = StreamIt->second->Unacked;
			// Packets can be acknowledged out of order, so the bunch may be anywhere in the queue,
			// or already gone if another packet delivered it.
			for (auto OutIt = Unacked.begin(); OutIt != Unacked.end(); ++OutIt)
				if (OutIt->Seq == ReliableSeq)
				{
					Unacked.erase(OutIt);
					break;
				}
			// Unacked is in ascending order, so once its front is past the last piece of the Open,
			// all pieces have arrived. If the Open took 1 to 3 and 2 is missing, the front is 2
			// and the channel stays unconfirmed.
			if (UNetPeerChannel* Channel = Connection->FindChannel(ChannelId))
				if (Channel->bOpenSent && !Channel->bOpenAcked &&
				    (Unacked.empty() || Unacked.front().Seq > Channel->OpenReliableSeq))
					Channel->bOpenAcked = true;
		}
		// Only creations need confirming; a delivered property value leaves nothing to do.
		for (const FNetPropRecord& Record : Packet.Records)
			if (Record.PropIndex < 0)
				if (UNetPeerChannel* Channel = Connection->FindChannel(Record.ChannelId))
					if (Record.ObjectIndex < int32(Channel->Objects.size()))
						Channel->Objects[Record.ObjectIndex].bCreated = true;
		It = Connection->SentPackets.erase(It);
	}
	// Streams of closed channels go once everything on them is acknowledged.
	for (uint32 ChannelId : Touched)
		if (auto It = Connection->Streams.find(ChannelId); It != Connection->Streams.end() && bServer &&
		                                                   It->second->Unacked.empty() &&
		                                                   Connection->ClosedChannelIds.count(ChannelId))
			Connection->Streams.erase(It);
}

// Takes a data packet in three stages: it frames all bunches, updates the acknowledgement state,
// and then dispatches the bunches. Unreliable ones go straight to HandleMessage, reliable ones
// through their stream's buffer.
void UNetPeerDriver::HandleData(UNetPeerConnection* Connection, FNetReader& Reader)
{
	const uint32 Id = uint32(Reader.ReadVarUInt());
	const uint32 Seq = uint32(Reader.ReadVarUInt());
	const uint32 Highest = uint32(Reader.ReadVarUInt());
	const uint32 Bits = Reader.ReadU32();
	const int32 Count = Reader.ReadCount(4096, 4);
	struct FBunchView
	{
		ENetBunchKind Kind;
		uint8 Flags;
		uint32 ChannelId;
		uint32 ReliableSeq;
		// Points into the datagram and is valid only during this call.
		const uint8* Data;
		int32 Num;
	};
	std::vector<FBunchView> Views;
	for (int32 I = 0; I < Count && !Reader.IsError(); ++I)
	{
		FBunchView View;
		View.Kind = ENetBunchKind(Reader.ReadByte());
		View.Flags = Reader.ReadByte();
		View.ChannelId = uint32(Reader.ReadVarUInt());
		View.ReliableSeq = (View.Flags & NBF_Reliable) ? uint32(Reader.ReadVarUInt()) : 0;
		View.Num = Reader.ReadCount(NetMaxDatagramBytes, 1);
		View.Data = Reader.Current();
		Reader.Skip(View.Num);
		Views.push_back(View);
	}
	// The packet is taken whole or not at all: no bunch is acted on unless all of them frame and
	// end exactly with the body. The id test drops packets from an earlier connection at the same
	// address.
	if (Reader.IsError() || !Reader.AtEnd() || Id != Connection->ConnectionId || Seq == 0)
	{
		++Counters.Malformed;
		LogRateLimited("framing", FString::Printf("dropped a datagram from %s: it does not frame",
		                                          *Connection->Address.ToString()));
		return;
	}
	// Only a packet that passed the framing test counts as a sign of life.
	Connection->LastReceiveTime = Transport->GetTime();
	Connection->BytesReceived += Reader.GetPos();
	if (!Settings.bBypassReliability)
	{
		// An acknowledgement covers the highest packet and the 32 below it. When this packet would push one that
		// carried bunches and is not acknowledged yet out of that window, acknowledge now: otherwise the sender
		// never hears of it and sends its reliable bunches again although they arrived.
		if (Connection->OldestUnacknowledged && Seq > Connection->HighestReceived &&
		    Seq - Connection->OldestUnacknowledged > 32)
			SendDataPacket(Connection, FNetWriter(), 0, std::make_unique<UNetPeerConnection::FSentPacket>());
		if (Seq <= Connection->HighestReceived)
		{
			const uint32 Back = Connection->HighestReceived - Seq;
			// For HighestReceived 10 and Seq 8, Back is 2 and bit 1 is tested. A packet more than
			// 32 behind is outside the record, so it cannot be told from a duplicate and is
			// discarded like one.
			if (Back == 0 || Back > 32 || ((Connection->ReceivedBits >> (Back - 1)) & 1))
			{
				++Counters.DuplicatesDiscarded;
				return;
			}
			Connection->ReceivedBits |= 1u << (Back - 1);
		}
		else
		{
			// With 10 the highest, 9 received (bits 1) and 12 arriving, Shift is 2 and the bits
			// become 110 in binary: 11 missing, 10 and 9 received. A shift by 32 is undefined for
			// a 32-bit value, so that case is handled apart.
			const uint32 Shift = Seq - Connection->HighestReceived;
			// Zero before the first packet, when there is no earlier one to record.
			const uint32 OldBit = Connection->HighestReceived ? 1u : 0u;
			Connection->ReceivedBits =
			    Shift > 32 ? 0 : ((Shift == 32 ? 0 : Connection->ReceivedBits << Shift) | (OldBit << (Shift - 1)));
			Connection->HighestReceived = Seq;
		}
		// Keeps the lowest packet number with bunches since the last acknowledgement, for the
		// window test above.
		if (!Views.empty() && (!Connection->OldestUnacknowledged || Seq < Connection->OldestUnacknowledged))
			Connection->OldestUnacknowledged = Seq;
		HandleAcks(Connection, Highest, Bits);
	}
	// Packets without bunches ask for no acknowledgement; otherwise two quiet peers would go on
	// acknowledging each other without end.
	if (!Views.empty())
		Connection->bAckOwed = true;
	for (const FBunchView& View : Views)
	{
		// A message handled earlier in this packet may have closed the connection.
		if (Connection->State != UNetPeerConnection::EState::Open)
			return;
		if (!(View.Flags & NBF_Reliable) || Settings.bBypassReliability)
		{
			// Pieces are put together in a stream, which this path does not use. With reliability
			// bypassed they are skipped, so split messages do not arrive in that mode; otherwise
			// an unreliable piece is malformed.
			if (View.Flags & NBF_Fragment)
			{
				if (Settings.bBypassReliability)
					continue;
				++Counters.Malformed;
				continue;
			}
			if (!HandleMessage(Connection, View.Kind, View.ChannelId, View.Data, View.Num,
			                   (View.Flags & NBF_Reliable) != 0))
			{
				TearDownConnection(Connection, ENetCloseReason::Malformed, true);
				return;
			}
			continue;
		}
		// Late resends for a closed channel stop here, before the lookup below would create a new
		// stream for it.
		if (Connection->ClosedChannelIds.count(View.ChannelId))
		{
			++Counters.DuplicatesDiscarded;
			continue;
		}
		std::unique_ptr<FNetStream>& Stream = Connection->Streams[View.ChannelId];
		if (!Stream)
		{
			// The lookup has already inserted an empty entry, so the size includes the new stream
			// and a refusal has to erase it again.
			if (int32(Connection->Streams.size()) > MaxStreams)
			{
				Connection->Streams.erase(View.ChannelId);
				++Counters.Refused;
				continue;
			}
			Stream = std::make_unique<FNetStream>();
		}
		// A lower number was released already; one that is buffered is still waiting for its turn.
		if (View.ReliableSeq < Stream->NextInSeq || Stream->Buffered.count(View.ReliableSeq))
		{
			++Counters.DuplicatesDiscarded;
			continue;
		}
		// Bounds how far ahead the buffer reaches: with 5 expected next and a limit of 100, number
		// 104 is held and 105 is not.
		if (View.ReliableSeq >= Stream->NextInSeq + uint32(Settings.MaxUnackedReliable))
			continue;
		FNetStream::FIn In;
		In.Kind = View.Kind;
		In.Flags = View.Flags;
		// Copied because a bunch waiting for an earlier one outlives this datagram.
		In.Payload = TArray<uint8>(View.Data, View.Num);
		Stream->Buffered.emplace(View.ReliableSeq, std::move(In));
		ReleaseReliable(Connection, View.ChannelId);
	}
}

// Hands on buffered bunches strictly in sequence and stops at the first gap. With 5 and 6 waiting,
// the arrival of 4 releases all three.
void UNetPeerDriver::ReleaseReliable(UNetPeerConnection* Connection, uint32 ChannelId)
{
	while (Connection->State == UNetPeerConnection::EState::Open)
	{
		// Looked up anew on each pass, because handling a message may close the channel or the
		// connection and remove the stream.
		auto StreamIt = Connection->Streams.find(ChannelId);
		if (StreamIt == Connection->Streams.end())
			return;
		FNetStream& Stream = *StreamIt->second;
		auto It = Stream.Buffered.find(Stream.NextInSeq);
		if (It == Stream.Buffered.end())
			return;
		FNetStream::FIn In = std::move(It->second);
		Stream.Buffered.erase(It);
		// Advanced before the message is handled, since the stream must not be touched after
		// HandleMessage.
		++Stream.NextInSeq;
		if (In.Flags & NBF_Fragment)
		{
			// The cap, with room for the call's target and function name.
			if (Stream.Fragments.Num() + In.Payload.Num() > FNetLimits::Get().MaxCallBytes + 512)
			{
				LogRateLimited("fragments", FString::Printf("connection %u: a message on channel %u is over the "
				                                            "cap of %d bytes",
				                                            unsigned(Connection->ConnectionId), unsigned(ChannelId),
				                                            FNetLimits::Get().MaxCallBytes));
				++Counters.Malformed;
				TearDownConnection(Connection, ENetCloseReason::Malformed, true);
				return;
			}
			// Appending is enough: QueueBunch numbers the pieces of a message consecutively, and
			// they are released in that order.
			Stream.Fragments.Append(In.Payload);
			if (!(In.Flags & NBF_LastFragment))
				continue;
			In.Payload = std::move(Stream.Fragments);
			Stream.Fragments.Reset();
		}
		if (!HandleMessage(Connection, In.Kind, ChannelId, In.Payload.GetData(), In.Payload.Num(), true))
		{
			TearDownConnection(Connection, ENetCloseReason::Malformed, true);
			return;
		}
	}
}
