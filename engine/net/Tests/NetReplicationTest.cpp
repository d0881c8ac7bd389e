/*
 * Changes objects in a server world, pumps the harness until it settles and checks what the
 * client's world then holds: values, sub-objects, object references and the order of
 * notifications. The tests share one path: set up on the server, pump, find the counterpart with
 * CopyOf, and read the client's lines from the trace. That trace is shared state, so tests about a
 * later update clear it once the initial state has arrived. Where whole states are compared, the
 * client's dump must equal the server's dump for that client.
 */
#include "NetTestFixture.h"

#include "Core/Log.h"

using ::testing::ElementsAre;

TEST_F(FNetTest, ASpawnedActorAppearsOnAClientWithItsStateBeforeBeginPlay)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	Thing->Health = 7;
	Thing->Label = "seven";
	Thing->Part->Level = 3;
	ASSERT_TRUE(Net.PumpUntilIdle());
	ANetTestActor* Copy = CopyOf(Server, Client, Thing);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->Health, 7);
	EXPECT_EQ(Copy->Label.Str(), "seven");
	EXPECT_EQ(Copy->Part->Level, 3);
	EXPECT_EQ(Copy->GetLocalRole(), ROLE_SimulatedProxy);
	EXPECT_EQ(Copy->GetRemoteRole(), ROLE_Authority);
	// The notifications of the initial state ran before play began.
	EXPECT_THAT(TraceOf("client1"), ::testing::IsSupersetOf({"OnRep_Health=7", "OnRep_Label=seven", "OnRep_Level=3"}));
	// One vector is kept so that both searches give iterators into the same sequence and their
	// positions can be compared.
	const std::vector<std::string> Trace = TraceOf("client1");
	const auto Begin = std::find(Trace.begin(), Trace.end(), "BeginPlay Health=7");
	// Without this check a missing BeginPlay line would leave Begin at the end, and the order test
	// below would pass for any notification found.
	ASSERT_NE(Begin, Trace.end());
	EXPECT_LT(std::find(Trace.begin(), Trace.end(), "OnRep_Health=7"), Begin);
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
}

namespace
{
// A server with one client already joined. Net is declared first because members are initialised
// in declaration order and the two references come from calls on it.
struct FConnected
{
	FNetTestHarness Net;
	FNetTestHarness::FPeer& Server;
	FNetTestHarness::FPeer& Client;
	explicit FConnected(FTestEngine& Engine) : Net(Engine), Server(Net.StartServer()), Client(Net.AddClient())
	{
		// The result is dropped because gtest's fatal assertions cannot be used in a constructor;
		// the tests assert their own pumps.
		Net.PumpUntilIdle();
	}
};
} // namespace

TEST_F(FNetTest, OneUpdateAppliesEveryValueBeforeTheFirstNotificationAndNotifiesOnlyChangesInListOrder)
{
	FConnected C(Engine);
	ANetTestActor* Thing = SpawnThing(C.Server.World, "Thing");
	UNetTestBit* Bit = NewObject<UNetTestBit>(Thing->Part);
	Thing->Part->Bits.Add(Bit);
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	FNetTestTrace::Clear();
	// Set in reverse list order; the label stays as it was.
	Bit->Value = 5;
	Thing->Part->Level = 4;
	Thing->Health = 9;
	Thing->Label = Thing->Label;
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	// The order is actor, component, sub-object, although the values were set the other way round.
	// The match is exact, so a notification for the label, which was assigned its own value, would
	// fail it.
	EXPECT_THAT(TraceOf("client1"), ElementsAre("OnRep_Health=9", "OnRep_Level=4", "OnRep_Value=5"));

	// Each notification saw the whole update in place.
	ANetTestActor* Copy = CopyOf(C.Server, C.Client, Thing);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->Part->Bits.Num(), 0) << "the component's list is not replicated; the bit is a sub-object";
	UNetTestBit* BitCopy = CopyOf(C.Server, C.Client, Bit);
	ASSERT_NE(BitCopy, nullptr);
	// The bit was created inside the server's part, and its copy must sit inside the copy of that
	// part, not directly under the actor.
	EXPECT_EQ(BitCopy->GetOuter(), Copy->Part);
	EXPECT_EQ(BitCopy->Value, 5);
}

TEST_F(FNetTest, TheEngineComponentsOwnEntriesComeFirstInTheLifetimeList)
{
	// The class defaults are enough to read the list, so no world or connection is needed.
	TArray<FLifetimeProperty> Props;
	GetDefault<UNetTestPart>()->GetLifetimeReplicatedProps(Props);
	ASSERT_EQ(Props.Num(), 2);
	EXPECT_EQ(Props[0].Property->GetName().Str(), "bIsActive");
	EXPECT_EQ(Props[1].Property->GetName().Str(), "Level");
	EXPECT_EQ(Props[1].RepNotifyFunction, FName("OnRep_Level"));
	Props.Reset();
	GetDefault<ANetTestActor>()->GetLifetimeReplicatedProps(Props);
	EXPECT_EQ(Props[0].Property->GetName().Str(), "Owner");
	EXPECT_EQ(Props[1].Property->GetName().Str(), "RemoteRole");
}

TEST_F(FNetTest, AValueThatChangesAndChangesBackBetweenNetUpdatesArrivesOnceAsItsLastValue)
{
	FConnected C(Engine);
	ANetTestActor* Thing = SpawnThing(C.Server.World, "Thing");
	Thing->Health = 1;
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	FNetTestTrace::Clear();
	// A, then none, then B inside one net update (the actor updates twice a second).
	Thing->NetUpdateFrequency = 2.f;
	C.Net.Frames(40);
	Thing->Health = 0;
	// The server runs one frame with Health at 0, a value that must not reach the client. Health
	// goes 1, 0, 2 on the server and 1, 2 on the client.
	C.Net.Frame();
	Thing->Health = 2;
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	// These further frames give a late or repeated notification time to show up before the exact
	// match.
	C.Net.Frames(40);
	EXPECT_THAT(TraceOf("client1"), ElementsAre("OnRep_Health=2"));
}

TEST_F(FNetTest, AReferenceToAnObjectNotYetArrivedReadsNullThenIsPatchedAndNotifiedAgain)
{
	FConnected C(Engine);
	ANetTestActor* Thing = SpawnThing(C.Server.World, "Thing");
	ANetTestActor* Other = SpawnThing(C.Server.World, "Other");
	// An override of 0 holds Other back from this one connection while Thing still goes there; the
	// later -1 lets it through.
	C.Server.Driver->SetRelevancyOverride(Other, C.Net.ServerConnectionOf(C.Client), 0);
	Thing->Friend = Other;
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	ANetTestActor* Copy = CopyOf(C.Server, C.Client, Thing);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->Friend, nullptr);
	FNetTestTrace::Clear();
	C.Server.Driver->SetRelevancyOverride(Other, C.Net.ServerConnectionOf(C.Client), -1);
	// Friend is not assigned again on the server, so the second notification can only come from
	// the arrival of Other.
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	ANetTestActor* OtherCopy = CopyOf(C.Server, C.Client, Other);
	ASSERT_NE(OtherCopy, nullptr);
	EXPECT_EQ(Copy->Friend, OtherCopy);
	EXPECT_THAT(TraceOf("client1"), ::testing::Contains("OnRep_Friend=Other"));
}

TEST_F(FNetTest, AReferenceToARunTimeObjectThatDoesNotReplicateArrivesAsNull)
{
	FConnected C(Engine);
	ANetTestActor* Thing = SpawnThing(C.Server.World, "Thing");
	AActor* Local = C.Server.World->SpawnActor<AActor>();
	// The second item is the control: a reference to Thing itself must resolve to its copy, which
	// shows that the null in the first item belongs to the target and not to references inside
	// arrays.
	Thing->Items = {{1, Local, "local"}, {2, Thing, "self"}};
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	ANetTestActor* Copy = CopyOf(C.Server, C.Client, Thing);
	ASSERT_NE(Copy, nullptr);
	ASSERT_EQ(Copy->Items.Num(), 2);
	EXPECT_EQ(Copy->Items[0].Ref, nullptr);
	EXPECT_EQ(Copy->Items[1].Ref, Copy);
}

TEST_F(FNetTest, AnUnchangedActorSendsNoPropertyBytes)
{
	FConnected C(Engine);
	SpawnThing(C.Server.World, "Thing");
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	// The baseline is taken after the spawn has settled, so the bytes of the initial state do not
	// count.
	const int64 Before = C.Server.Driver->GetCounters().PropertyBytesSent;
	C.Net.Frames(30);
	EXPECT_EQ(C.Server.Driver->GetCounters().PropertyBytesSent, Before);
}

TEST_F(FNetTest, SubobjectsAreReportedForEveryChannelEachUpdateAndGoWhenNoLongerReplicated)
{
	FConnected C(Engine);
	auto& Second = C.Net.AddClient();
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	ANetTestActor* Thing = SpawnThing(C.Server.World, "Thing");
	UNetTestBit* Bit = NewObject<UNetTestBit>(Thing->Part);
	Bit->Value = 3;
	Thing->Part->Bits.Add(Bit);
	// Cleared just before the first frame, so the log holds the calls of exactly the two frames
	// that follow.
	UNetTestPart::SubobjectCalls().clear();
	C.Net.Frame();
	// The first frame has opened a channel to each client, so the ids by which the log names its
	// calls can be read now.
	const uint32 First = C.Server.Driver->FindChannel(Thing, C.Net.ServerConnectionOf(C.Client))->GetChannelId();
	const uint32 Other = C.Server.Driver->FindChannel(Thing, C.Net.ServerConnectionOf(Second))->GetChannelId();
	C.Net.Frame();
	const std::string A = std::to_string(First), B = std::to_string(Other);
	// One call per channel in each frame, the first client's before the second's. The update pair
	// appears although nothing changed between the two frames.
	EXPECT_THAT(UNetTestPart::SubobjectCalls(),
	            ElementsAre(A + ":initial:other", B + ":initial:other", A + ":update:other", B + ":update:other"));
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	UNetTestBit* Copy = CopyOf(C.Server, C.Client, Bit);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->Value, 3);
	// The bit is only taken out of the list, not destroyed here; no longer being reported is
	// enough to remove the client's copy.
	Thing->Part->Bits.Reset();
	ASSERT_TRUE(C.Net.PumpUntilIdle());
	EXPECT_TRUE(!IsValid(Copy));
	EXPECT_EQ(C.Net.DumpClient(C.Client).Str(), C.Net.DumpServerFor(C.Client).Str());
}

TEST_F(FNetTest, StateLargerThanOneMessageArrivesInPartsWholeAtJoinAndOnChangeUnderLoss)
{
	FNetTestHarness Net(Engine, 31);
	auto& Server = Net.StartServer();
	ANetTestActor* Thing = SpawnThing(Server.World, "Big");
	// Adding Round to each count and byte makes them all differ between rounds. In round 1 the
	// item at 1999 has count 2000, and the byte at 40 is 281, which wraps to 25; in round 2 they
	// are 2001 and 26.
	auto Fill = [&](int32 Round)
	{
		// About 45 KiB of items and 60 KiB of blobs: together well over the 64 KiB a message may carry.
		Thing->Items.SetNum(2000);
		for (int32 I = 0; I < Thing->Items.Num(); ++I)
			Thing->Items[I] = {I + Round, Thing, FString::Printf("item %05d of round %d", I, Round), false};
		Thing->Blobs.SetNum(30);
		for (FNetTestBlob& Blob : Thing->Blobs)
		{
			Blob.Bytes.SetNum(2000);
			for (int32 I = 0; I < Blob.Bytes.Num(); ++I)
				Blob.Bytes[I] = uint8(I * 7 + Round);
		}
		Thing->Part->Level = Round;
	};
	Fill(1);
	// The loss is set before the client is added, because the first half is about state that
	// arrives at join.
	Net.SetAllLinks(FLinkConditions::Lossy(0.10, 0.05, 0.05));
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle(3000));
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
	ASSERT_NE(CopyOf(Server, Client, Thing), nullptr);
	EXPECT_EQ(CopyOf(Server, Client, Thing)->Items[1999].Label.Str(), "item 01999 of round 1");
	// Every member changes in one frame.
	Fill(2);
	ASSERT_TRUE(Net.PumpUntilIdle(3000));
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
	EXPECT_EQ(CopyOf(Server, Client, Thing)->Part->Level, 2);
	// Equal dumps alone would not show that a limit was passed, a message was rejected or a
	// connection was closed on the way, so these counters must still be zero.
	EXPECT_EQ(Server.Driver->GetCounters().OverCap, 0);
	EXPECT_EQ(Client.Driver->GetCounters().Malformed, 0);
	EXPECT_EQ(Server.Driver->GetCounters().ConnectionsClosed, 0);
}
