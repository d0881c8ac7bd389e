// The bytes on the wire: golden packets against hand-built expectations, and what damaged or hostile datagrams do.
#include "NetTestFixture.h"

#include "Core/Log.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetProtocol.h"
#include "Testing/AllocationProbe.h"

namespace
{
// An independent writer for expectations: the format as documented, byte by byte.
struct FBytes
{
	TArray<uint8> B;
	// Each writer returns the object itself, so an expectation reads left to right in wire order.
	FBytes& U8(uint8 V)
	{
		B.Add(V);
		return *this;
	}
	// Low byte first whatever the host's own order: U16(0x0102) adds 02, then 01. U32 and U64
	// build on this, so they are little-endian too.
	FBytes& U16(uint16 V) { return U8(uint8(V)).U8(uint8(V >> 8)); }
	FBytes& U32(uint32 V) { return U16(uint16(V)).U16(uint16(V >> 16)); }
	FBytes& U64(uint64 V) { return U32(uint32(V)).U32(uint32(V >> 32)); }
	// Seven bits per byte, lowest group first, with the top bit set while more follow. 300 writes
	// AC (0x2C with the top bit) and then 02, and zero still takes one byte.
	FBytes& Var(uint64 V)
	{
		while (V >= 0x80)
		{
			U8(uint8(V) | 0x80);
			V >>= 7;
		}
		return U8(uint8(V));
	}
	// Folds the sign into bit 0 so that small negative numbers stay short: -2 becomes 3 and 300
	// becomes 600, which Var writes as D8 04.
	FBytes& Zig(int64 V) { return Var((uint64(V) << 1) ^ uint64(V >> 63)); }
	// The length goes first and no terminator is written, so "MultiPing" is the byte 9 and nine
	// characters.
	FBytes& Str(std::string_view S)
	{
		Var(S.size());
		for (char C : S)
			U8(uint8(C));
		return *this;
	}
	// Adds no length of its own; where the format has one, the caller writes Num() first.
	FBytes& Raw(const TArray<uint8>& Other)
	{
		B.Append(Other);
		return *this;
	}
};

// 32-bit FNV-1a: xor before multiply, with overflow wrapping. An empty body hashes to the starting
// value, so a datagram without a body still carries a nonzero checksum.
uint32 Fnv(const TArray<uint8>& Body)
{
	uint32 Hash = 2166136261u;
	for (uint8 Byte : Body)
		Hash = (Hash ^ Byte) * 16777619u;
	return Hash;
}

// Eleven header bytes come before the body: four magic letters, two of version, one of kind and
// four of checksum. The checksum covers the body alone, so a test can change magic, version or
// kind and leave it valid.
TArray<uint8> Datagram(uint8 Kind, const TArray<uint8>& Body, uint16 Version = 1)
{
	FBytes D;
	D.U8('D').U8('K').U8('N').U8('T').U16(Version).U8(Kind).U32(Fnv(Body)).Raw(Body);
	return D.B;
}

// Reads the leading var fields of a data packet body (connection, sequence, highest) and the ack bits.
struct FDataHeader
{
	uint64 Connection = 0, Seq = 0, Highest = 0;
	uint32 Bits = 0;
};
// Uses the engine's FNetReader, unlike the expectations. The packet must be longer than the
// header, and the reads must stay in wire order because each var field's end gives the next one's
// start.
FDataHeader ParseDataHeader(const TArray<uint8>& Packet)
{
	FNetReader Reader(Packet.GetData() + NetHeaderBytes, Packet.Num() - NetHeaderBytes);
	FDataHeader H;
	H.Connection = Reader.ReadVarUInt();
	H.Seq = Reader.ReadVarUInt();
	H.Highest = Reader.ReadVarUInt();
	H.Bits = Reader.ReadU32();
	return H;
}
} // namespace

TEST_F(FNetTest, TheHandshakeHasTheDocumentedBytes)
{
	FNetSettings Settings;
	// A fixed nonce makes the handshake predictable; its eight distinct bytes would also reveal a
	// wrong byte order.
	Settings.HandshakeNonce = 0x0102030405060708ull;
	FNetTestHarness Net(Engine, 1, Settings);
	std::vector<TArray<uint8>> Sent;
	// Installed before either peer starts, so that Sent[0] is the very first datagram.
	Net.GetNetwork().Tap = [&](const FNetAddress&, const FNetAddress&, const TArray<uint8>& Bytes)
	{ Sent.push_back(Bytes); };
	Net.StartServer();
	Net.AddClient();
	Net.Frame();
	Net.Frame();
	ASSERT_GE(Sent.size(), 2u);
	EXPECT_EQ(NetProtocolVersion, 1) << "a new version needs new golden bytes";
	// The hello is the nonce alone, 08 first and 01 last. The welcome repeats it and adds one var
	// field.
	const TArray<uint8> Hello = Datagram(1, FBytes().U64(0x0102030405060708ull).B);
	const TArray<uint8> Welcome = Datagram(2, FBytes().U64(0x0102030405060708ull).Var(1).B);
	EXPECT_EQ(Sent[0], Hello);
	EXPECT_EQ(Sent[1], Welcome);
	// The tap writes to Sent, which is destroyed before Net. It has to go before Net's destructor
	// shuts the drivers down, as that may still send.
	Net.GetNetwork().Tap = nullptr;
}

TEST_F(FNetTest, APacketWithOnePropertyUpdateAndOneReliableCallHasTheDocumentedBytes)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	// Lets the spawn traffic finish, so that the next frame carries nothing but the update and the
	// call.
	ASSERT_TRUE(Net.PumpUntilIdle());
	std::vector<TArray<uint8>> ToClient;
	const FNetAddress ClientAddress = Client.Endpoint->GetLocalAddress();
	Net.GetNetwork().Tap = [&](const FNetAddress&, const FNetAddress& To, const TArray<uint8>& Bytes)
	{
		// The tap sees both directions; only what goes to the client is compared.
		if (To == ClientAddress)
			ToClient.push_back(Bytes);
	};
	// 300 and -2 are useful values: one needs two var bytes, the other exercises the sign folding.
	Thing->Health = 300;
	CallFunctionByName(Thing, "MultiPing", -2);
	Net.Frame();
	Net.GetNetwork().Tap = nullptr;
	ASSERT_EQ(ToClient.size(), 1u);
	const TArray<uint8>& Packet = ToClient[0];
	// The ids are asked of the running driver, so the test does not depend on how they are handed
	// out.
	const uint32 ThingId = Server.Driver->GetNetId(Thing);
	const uint32 ChannelId = Server.Driver->FindChannel(Thing, Net.ServerConnectionOf(Client))->GetChannelId();
	// Health is entry 2 of the actor's list (after Owner and RemoteRole); the update and the call are the
	// channel's second of each.
	const TArray<uint8> Values = FBytes().Var(1).Var(2).Zig(300).B;
	// Values is 01 02 D8 04, so the length written before it is 4. Every nested block is built
	// first because its size precedes it.
	const TArray<uint8> State = FBytes().Var(2).U8(0).Var(1).Var(ThingId).U8(0).Var(Values.Num()).Raw(Values).B;
	const TArray<uint8> Call = FBytes().Var(ThingId).Str("MultiPing").Zig(-2).B;
	// Sequence and ack fields are copied from the packet into the expectation, so they are not
	// pinned; the bytes around them are.
	const FDataHeader H = ParseDataHeader(Packet);
	FBytes Body;
	// The closing 2 is the bunch count: the state update and the call share one datagram.
	Body.Var(H.Connection).Var(H.Seq).Var(H.Highest).U32(H.Bits).Var(2);
	Body.U8(2).U8(0).Var(ChannelId).Var(State.Num()).Raw(State);
	// Flag 1 marks a bunch with a sequence number, an extra var before the payload length that the
	// state bunch with flags 0 lacks.
	Body.U8(3).U8(1).Var(ChannelId).Var(1).Var(Call.Num()).Raw(Call);
	// Checked separately, because the comparison below would accept whatever connection the packet
	// named.
	EXPECT_EQ(H.Connection, 1u);
	EXPECT_EQ(Packet, Datagram(5, Body.B));
}

namespace
{
// One datagram and its expected effect. Malformed counts input that cannot be read as a packet or
// message, Refused counts well-formed bunches the client may not send; every refused row keeps its
// connection.
struct FDamagedRow
{
	const char* Name;
	// Bytes to send to the server, given a builder for well-formed data packets from the client.
	std::function<TArray<uint8>(const std::function<TArray<uint8>(const TArray<uint8>&)>& Data, uint32 Channel,
	                            uint32 OwnedId, uint32 OtherId)>
	    Make;
	// Sends from an address that belongs to neither client.
	bool bFromStranger;
	const char* Log;
	// Both numbers are the exact growth of the server's counters, not minimums.
	int32 Malformed;
	int32 Refused;
	// Whether the client's connection must still exist afterwards. If so, its replicated state
	// must also be unchanged.
	bool bSurvives;
	// A smaller cap on calls and reassembled messages for this row; zero keeps the default.
	int32 MaxCallBytes = 0;
};

// Seq is written only when bit 0 of Flags is set, so callers passing flags 0 can leave it out.
TArray<uint8> Bunch(uint8 Kind, uint8 Flags, uint32 Channel, const TArray<uint8>& Payload, uint32 Seq = 0)
{
	FBytes B;
	B.U8(Kind).U8(Flags).Var(Channel);
	if (Flags & 1)
		B.Var(Seq);
	return B.Var(Payload.Num()).Raw(Payload).B;
}
} // namespace

TEST_F(FNetTableTest, DamagedAndHostileDatagramsAreDroppedOrRefusedAndLeaveTheServerAsItWas)
{
	// The builders run inside the loop, since channel and object ids exist only once the row's
	// peers are up. In the row with undecodable parameters, 0xff announces another var byte and
	// none follows.
	const FDamagedRow Rows[] = {
	    {"a truncated header", [](auto&, uint32, uint32, uint32) { return FBytes().U8('D').U8('K').U8('N').B; }, false,
	     "bad header", 1, 0, true},
	    {"a wrong magic",
	     [](auto&, uint32, uint32, uint32)
	     {
		     auto D = Datagram(5, {1, 2, 3});
		     D[0] = 'X';
		     return D;
	     },
	     false, "bad header", 1, 0, true},
	    {"another protocol version",
	     [](auto&, uint32, uint32, uint32) {
		     // The checksum still matches, so the version alone has to stop it.
		     return Datagram(5, {1, 2, 3}, 9);
	     },
	     false, "protocol version 9", 1, 0, true},
	    {"a flipped byte",
	     [](auto& Data, uint32, uint32, uint32)
	     {
		     auto D = Data({});
		     // The body ends in the bunch count 0, which turns into 0x40 while the header keeps
		     // the old checksum.
		     D[D.Num() - 1] ^= 0x40;
		     return D;
	     },
	     false, "checksum", 1, 0, true},
	    {"a bunch count above what the bytes hold",
	     [](auto&, uint32, uint32, uint32) { return Datagram(5, FBytes().Var(1).Var(900).Var(0).U32(0).Var(4000).B); },
	     false, "does not frame", 1, 0, true},
	    {"an unknown packet kind", [](auto&, uint32, uint32, uint32) { return Datagram(77, {}); }, false,
	     "unknown packet kind", 1, 0, true},
	    {"a datagram from an address without a connection", [](auto& Data, uint32, uint32, uint32) { return Data({}); },
	     true, "no connection", 1, 0, true},
	    {"a server call on an actor the client does not own",
	     [](auto& Data, uint32 Channel, uint32, uint32 OtherId)
	     { return Data(Bunch(3, 0, Channel, FBytes().Var(OtherId).Str("ServerPing").Zig(1).B)); },
	     false, "not on that channel's actor", 0, 1, true},
	    {"a property update from a client",
	     [](auto& Data, uint32 Channel, uint32 OwnedId, uint32)
	     { return Data(Bunch(2, 0, Channel, FBytes().Var(9).U8(0).Var(0).B)); },
	     false, "refused a bunch", 0, 1, true},
	    {"a client function sent to the server",
	     [](auto& Data, uint32 Channel, uint32 OwnedId, uint32)
	     { return Data(Bunch(3, 0, Channel, FBytes().Var(OwnedId).Str("ClientPing").Zig(1).B)); },
	     false, "only server functions", 0, 1, true},
	    {"a multicast sent to the server",
	     [](auto& Data, uint32 Channel, uint32 OwnedId, uint32)
	     { return Data(Bunch(3, 0, Channel, FBytes().Var(OwnedId).Str("MultiPing").Zig(1).B)); },
	     false, "only server functions", 0, 1, true},
	    {"an invented channel",
	     [](auto& Data, uint32, uint32 OwnedId, uint32)
	     { return Data(Bunch(3, 0, 4000, FBytes().Var(OwnedId).Str("ServerPing").Zig(1).B)); },
	     false, "no such channel", 0, 1, true},
	    {"an invented object id",
	     [](auto& Data, uint32 Channel, uint32, uint32)
	     { return Data(Bunch(3, 0, Channel, FBytes().Var(99999).Str("ServerPing").Zig(1).B)); },
	     false, "not on that channel's actor", 0, 1, true},
	    {"parameters that do not decode",
	     [](auto& Data, uint32 Channel, uint32 OwnedId, uint32)
	     { return Data(Bunch(3, 0, Channel, FBytes().Var(OwnedId).Str("ServerPing").U8(0xff).B)); },
	     false, "malformed data", 0, 0, false},
	    {"fragments beyond the cap",
	     [](auto& Data, uint32 Channel, uint32, uint32)
	     {
		     // A single piece of 1000 bytes already exceeds this row's cap of 300.
		     TArray<uint8> Piece;
		     Piece.SetNumZeroed(1000);
		     return Data(Bunch(3, 1 | 2, Channel, Piece, 0));
	     },
	     false, "over the cap", 1, 0, false, 300},
	};
	for (const FDamagedRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Name);
		FNetTestTrace::Clear();
		// Each row gets its own engine and peers, so one that loses its connection cannot affect
		// the next.
		FTestEngine RowEngine;
		const FNetLimits DefaultLimits = FNetLimits::Get();
		// Puts the shared limits back even when an ASSERT leaves the test early. Declared before
		// Net, it runs after the harness is gone.
		struct FRestore
		{
			FNetLimits Limits;
			~FRestore() { FNetLimits::Set(Limits); }
		} Restore{DefaultLimits};
		if (Row.MaxCallBytes)
		{
			FNetLimits Smaller = DefaultLimits;
			Smaller.MaxCallBytes = Row.MaxCallBytes;
			FNetLimits::Set(Smaller);
		}
		FNetTestHarness Net(RowEngine);
		auto& Server = Net.StartServer();
		auto& Client = Net.AddClient();
		auto& Other = Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		FActorSpawnParameters Params;
		Params.Owner = Net.GetServerPlayerOf(Client);
		ANetTestActor* Owned = Server.World->SpawnActor<ANetTestActor>(Params);
		Params.Owner = Net.GetServerPlayerOf(Other);
		ANetTestActor* NotOwned = Server.World->SpawnActor<ANetTestActor>(Params);
		// FindChannel's result is used unchecked below, so the new actors need their channels open
		// first.
		ASSERT_TRUE(Net.PumpUntilIdle());
		UNetPeerConnection* Connection = Net.ServerConnectionOf(Client);
		const uint32 Channel = Server.Driver->FindChannel(Owned, Connection)->GetChannelId();
		uint64 Seq = 5000;
		// Wraps at most one bunch, giving a count of 0 or 1. Connection id and checksum are right,
		// so a row fails only for the damage it adds.
		auto Data = [&](const TArray<uint8>& Bunches)
		{
			FBytes Body;
			Body.Var(Connection->GetConnectionId())
			    .Var(++Seq)
			    .Var(0)
			    .U32(0)
			    .Var(Bunches.IsEmpty() ? 0 : 1)
			    .Raw(Bunches);
			return Datagram(5, Body.B);
		};
		const std::string StateBefore = Net.DumpServerFor(Client).Str();
		const FNetCounters Before = Server.Driver->GetCounters();
		// Cleared again after setup, so any server entry found later comes from the injected
		// datagram.
		FNetTestTrace::Clear();
		// Log capture and allocation probe start here to leave the setup out of the measurement.
		FLogCapture Capture;
		FAllocationProbe Probe;
		const FNetAddress From = Row.bFromStranger ? FNetAddress{999, 1} : Client.Endpoint->GetLocalAddress();
		Net.GetNetwork().Inject(
		    From, Server.Endpoint->GetLocalAddress(),
		    Row.Make(Data, Channel, Server.Driver->GetNetId(Owned), Server.Driver->GetNetId(NotOwned)));
		Net.Frame();
		Net.Frame();
		// A count or length claimed by the sender must not lead to a large allocation.
		EXPECT_LT(Probe.LargestAllocation(), size_t(256 * 1024));
		if (*Row.Log)
		{
			EXPECT_TRUE(Capture.Contains(Row.Log)) << "expected a log line with \"" << Row.Log << "\"";
		}
		EXPECT_EQ(Server.Driver->GetCounters().Malformed - Before.Malformed, Row.Malformed);
		EXPECT_EQ(Server.Driver->GetCounters().Refused - Before.Refused, Row.Refused);
		// Looked up afresh, because the pointer taken earlier may belong to a connection that has
		// since closed.
		EXPECT_EQ(Net.ServerConnectionOf(Client) != nullptr, Row.bSurvives);
		EXPECT_TRUE(TraceOf("server").empty()) << "no body ran on the server";
		if (Row.bSurvives)
		{
			ASSERT_TRUE(Net.PumpUntilIdle());
			EXPECT_EQ(Net.DumpServerFor(Client).Str(), StateBefore);
		}
	}
}

TEST_F(FNetTest, EveryTruncationAndFlippedByteOfARecordedPacketIsDroppedWithoutHarm)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());
	TArray<uint8> Recorded;
	const FNetAddress ClientAddress = Client.Endpoint->GetLocalAddress();
	Net.GetNetwork().Tap = [&](const FNetAddress&, const FNetAddress& To, const TArray<uint8>& Bytes)
	{
		// Keeps the largest datagram, the one with the most content to damage.
		if (To == ClientAddress && Bytes.Num() > Recorded.Num())
			Recorded = Bytes;
	};
	Thing->Label = "recorded";
	CallFunctionByName(Thing, "MultiPing", 1);
	Net.Frame();
	Net.GetNetwork().Tap = nullptr;
	ASSERT_GT(Recorded.Num(), NetHeaderBytes);
	ASSERT_TRUE(Net.PumpUntilIdle());
	const std::string Before = Net.DumpClient(Client).Str();
	const int64 Malformed = Client.Driver->GetCounters().Malformed;
	FAllocationProbe Probe;
	FLogCapture Capture;
	int32 Sent = 0;
	// Starts at length 0, an empty datagram, and stops one short of the intact packet.
	for (int32 Length = 0; Length < Recorded.Num(); ++Length, ++Sent)
		Net.GetNetwork().Inject(Server.Endpoint->GetLocalAddress(), ClientAddress,
		                        TArray<uint8>(Recorded.GetData(), Length));
	for (int32 Index = 0; Index < Recorded.Num(); ++Index, ++Sent)
	{
		// A fresh copy each time, so exactly one byte differs; the xor changes any value.
		TArray<uint8> Flipped = Recorded;
		Flipped[Index] ^= 0x10;
		Net.GetNetwork().Inject(Server.Endpoint->GetLocalAddress(), ClientAddress, Flipped);
	}
	Net.Frame();
	Net.Frame();
	// Every injected datagram must be counted exactly once: a packet of 60 bytes gives 60
	// truncations and 60 flips, 120 in all.
	EXPECT_EQ(Client.Driver->GetCounters().Malformed - Malformed, Sent);
	EXPECT_LT(Probe.LargestAllocation(), size_t(64 * 1024));
	EXPECT_LT(Capture.Count("dropped a datagram"), 10) << "the log is rate-limited";
	EXPECT_TRUE(Client.Driver->IsConnected());
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_EQ(Net.DumpClient(Client).Str(), Before);
}
