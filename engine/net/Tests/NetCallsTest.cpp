/*
 * Raises remote calls on a server actor by function name and checks what reaches the clients:
 * which calls, in what order and how many times. A test starts a server, adds clients, pumps until
 * the links are idle so that channels exist, raises its calls and pumps again. Arrivals are read
 * either from the client driver's call log, through Received, or from the trace that the test
 * actors write for each peer. Counters also include setup traffic, so the tests compare them with
 * a snapshot taken just before the step under test.
 */
#include "Core/Log.h"
#include "NetTestFixture.h"

#include "GameFramework/PlayerController.h"

using ::testing::ElementsAre;

namespace
{
// Keeps the log's own order, so a match with ElementsAre proves the order of arrival as well as
// the content. A record becomes text such as "ClientPing(Seq=1)".
std::vector<std::string> Received(const UNetPeerDriver& Driver)
{
	std::vector<std::string> Out;
	for (const FNetCallRecord& Record : Driver.GetCallLog())
		if (Record.bReceived)
			Out.push_back((Record.Function + "(" + Record.Parms + ")").Str());
	return Out;
}
} // namespace

TEST_F(FNetTest, CallsOnAChannelArriveInSendOrderOnACleanLink)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The actor belongs to the client's player on the server, which gives the Client calls below a
	// connection to go to.
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing", Net.GetServerPlayerOf(Client));
	ASSERT_TRUE(Net.PumpUntilIdle());
	CallFunctionByName(Thing, "ClientPing", 1);
	CallFunctionByName(Thing, "MultiPing", 2);
	// This call is raised on the part, not the actor, yet it has to keep its place between the
	// actor's own calls. That works because both use the actor's channel, as the loop at the end
	// checks.
	CallFunctionByName(Thing->Part, "ClientPartPing", 3);
	CallFunctionByName(Thing, "ClientPingU", 4);
	CallFunctionByName(Thing, "MultiPing", 5);
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_THAT(Received(*Client.Driver), ElementsAre("ClientPing(Seq=1)", "MultiPing(Seq=2)", "ClientPartPing(Seq=3)",
	                                                  "ClientPingU(Seq=4)", "MultiPing(Seq=5)"));
	for (const FNetCallRecord& Record : Client.Driver->GetCallLog())
		EXPECT_EQ(Record.ChannelId, Server.Driver->FindChannel(Thing, Net.ServerConnectionOf(Client))->GetChannelId());
}

TEST_F(FNetTest, CallsRaisedInTheSpawningFrameArriveOnceAfterTheInitialState)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	auto& Other = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	FNetTestTrace::Clear();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing", Net.GetServerPlayerOf(Client));
	// Health changes after the spawn but before a frame has run, so the value 5 belongs to the
	// initial state.
	Thing->Health = 5;
	CallFunctionByName(Thing, "MultiPing", 1);
	CallFunctionByName(Thing, "ClientPing", 2);
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The calls were raised before the client had any copy. They have to wait until the state is
	// applied and BeginPlay has run, and then run once each in the order raised.
	EXPECT_THAT(TraceOf("client1"),
	            ElementsAre("OnRep_Health=5", "BeginPlay Health=5", "MultiPing(1)", "ClientPing(2)"));
	// The second client does not own the actor, so it gets the multicast but not ClientPing.
	EXPECT_THAT(TraceOf("client2"), ElementsAre("OnRep_Health=5", "BeginPlay Health=5", "MultiPing(1)"));
	(void)Other;
}

TEST_F(FNetTest, MulticastsSentBeforeAClientConnectedOrWhileNotRelevantNeverReachIt)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	Net.Frames(3);
	// No client is connected yet, so this call has no receiver and must not be kept for one that
	// joins later.
	CallFunctionByName(Thing, "MultiPing", 1);
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	UNetPeerConnection* Connection = Net.ServerConnectionOf(Client);
	// An override of 0 makes the actor not relevant to this connection. The pump that follows
	// closes its channel before the next call.
	Server.Driver->SetRelevancyOverride(Thing, Connection, 0);
	ASSERT_TRUE(Net.PumpUntilIdle());
	const int64 Skipped = Server.Driver->GetCounters().SkippedNoChannel;
	CallFunctionByName(Thing, "MultiPing", 2);
	// With a single client, one call without a channel adds exactly one to the counter. The check
	// comes before any frame runs, so the call must be skipped as it is raised and not queued.
	EXPECT_EQ(Server.Driver->GetCounters().SkippedNoChannel, Skipped + 1);
	// A value of -1 lifts the override, and the pump reopens the channel, so call 3 is the first
	// that can arrive.
	Server.Driver->SetRelevancyOverride(Thing, Connection, -1);
	ASSERT_TRUE(Net.PumpUntilIdle());
	CallFunctionByName(Thing, "MultiPing", 3);
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_THAT(Received(*Client.Driver), ElementsAre("MultiPing(Seq=3)"));
}

TEST_F(FNetTest, ACallLargerThanADatagramArrivesWholeAndOneOverTheCapIsRefusedOnTheSender)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	Net.SetLink(Client, FLinkConditions::Lossy(0.1, 0.05, 0.05));
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());
	TArray<FNetTestItem> Items;
	for (int32 I = 0; I < 2000; ++I)
		Items.Add({I, Thing, FString::Printf("item %d", I)});
	CallFunctionByName(Thing, "MultiItems", Items);
	Net.SetLink(Client, FLinkConditions::Clean());
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_THAT(TraceOf("client1"), ::testing::Contains("MultiItems(2000)"));

	TArray<uint8> Huge;
	// One byte over the cap in the array alone, so the call is too large whatever else is written
	// with it.
	Huge.SetNum(FNetLimits::Get().MaxCallBytes + 1);
	const int64 Over = Server.Driver->GetCounters().OverCap;
	// The capture has to exist before the call, since the refusal is logged while the call is
	// being raised.
	FLogCapture Capture;
	CallFunctionByName(Thing, "MultiBytes", Huge);
	EXPECT_EQ(Server.Driver->GetCounters().OverCap, Over + 1);
	EXPECT_TRUE(Capture.Contains("refused to send MultiBytes"));
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The text with 65537 matches a cap of 65536 bytes; with another cap it has to change too.
	EXPECT_THAT(TraceOf("client1"), ::testing::Not(::testing::Contains("MultiBytes(65537)")));
}

TEST_F(FNetTest, UnreliableCallsUnderLossArriveAsASubsetNeverTwice)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());
	Net.SetLink(Client, FLinkConditions::Lossy(0.3, 0.3, 0.2));
	for (int32 I = 0; I < 100; ++I)
	{
		// Each call carries a different number, so two equal texts in the log can only mean that
		// one call was delivered twice.
		CallFunctionByName(Thing, "MultiPingU", I);
		Net.Frame();
	}
	Net.SetLink(Client, FLinkConditions::Clean());
	ASSERT_TRUE(Net.PumpUntilIdle());
	const std::vector<std::string> Got = Received(*Client.Driver);
	std::set<std::string> Unique(Got.begin(), Got.end());
	EXPECT_EQ(Unique.size(), Got.size());
	// Fewer than 100 shows that the loss took effect and lost calls were not sent again. More than
	// 30 shows that calls still get through, so an empty log cannot pass.
	EXPECT_LT(Got.size(), 100u);
	EXPECT_GT(Got.size(), 30u);
}

TEST_F(FNetTest, AReliableBufferOverflowClosesTheConnectionAndAReconnectGetsTheWholeState)
{
	FNetSettings Settings;
	// The limit is set below the 20 calls raised later, so their unacknowledged bunches pass 16
	// and the server gives up the connection.
	Settings.MaxUnackedReliable = 16;
	FNetTestHarness Net(Engine, 1, Settings);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	Thing->Health = 3;
	ASSERT_TRUE(Net.PumpUntilIdle());
	const uint32 OldChannel = Server.Driver->FindChannel(Thing, Net.ServerConnectionOf(Client))->GetChannelId();
	// The client stops acknowledging.
	Net.GetNetwork().GetLink(Client.Endpoint->GetLocalAddress(), Server.Endpoint->GetLocalAddress()).Conditions.bDown =
	    true;
	FLogCapture Capture;
	for (int32 I = 0; I < 20; ++I)
		CallFunctionByName(Thing, "MultiPing", I);
	Net.Frame();
	EXPECT_EQ(Net.ServerConnectionOf(Client), nullptr);
	EXPECT_TRUE(Capture.Contains("unacknowledged reliable bunches"));
	Net.GetNetwork().GetLink(Client.Endpoint->GetLocalAddress(), Server.Endpoint->GetLocalAddress()).Conditions.bDown =
	    false;
	// Changed while no connection exists, so a copy that shows 4 can only have got it from the new
	// channel's initial state.
	Thing->Health = 4;
	Net.ReconnectClient(Client);
	ASSERT_TRUE(Net.PumpUntilIdle());
	UNetPeerChannel* NewChannel = Server.Driver->FindChannel(Thing, Net.ServerConnectionOf(Client));
	ASSERT_NE(NewChannel, nullptr);
	EXPECT_NE(NewChannel->GetChannelId(), OldChannel);
	ANetTestActor* Copy = CopyOf(Server, Client, Thing);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->Health, 4);
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
}

TEST_F(FNetTest, AFrameOfMoreDatagramsThanOneAcknowledgementCoversArrivesOnceWithNothingSentAgain)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());
	// These are copies, not references, so the differences below count only what happens from here
	// on.
	const FNetCounters Sender = Server.Driver->GetCounters();
	const FNetCounters Receiver = Client.Driver->GetCounters();
	FNetTestTrace::Clear();
	// Eight calls of about 28 fragments each: over 200 datagrams to one peer in one frame, over a lossless link.
	TArray<FNetTestItem> Items;
	for (int32 I = 0; I < 2000; ++I)
		Items.Add({I, Thing, FString::Printf("item %d", I)});
	// Eight calls of about 28 fragments make some 224 datagrams, which is why more than 200 are
	// expected from one frame.
	for (int32 I = 0; I < 8; ++I)
		CallFunctionByName(Thing, "MultiItems", Items);
	Net.Frame();
	EXPECT_GT(Server.Driver->GetCounters().PacketsSent - Sender.PacketsSent, 200);
	ASSERT_TRUE(Net.PumpUntilIdle());
	// On a lossless link, a resend, a presumed loss or a discarded duplicate would mean that
	// received datagrams had gone unacknowledged. All three counters must therefore stay where
	// they were.
	EXPECT_EQ(Server.Driver->GetCounters().Retransmitted - Sender.Retransmitted, 0);
	EXPECT_EQ(Server.Driver->GetCounters().PacketsLost - Sender.PacketsLost, 0);
	EXPECT_EQ(Client.Driver->GetCounters().DuplicatesDiscarded - Receiver.DuplicatesDiscarded, 0);
	EXPECT_EQ(TraceOf("client1"), std::vector<std::string>(8, "MultiItems(2000)"));
}
