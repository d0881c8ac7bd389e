// Late join, relevancy and disconnects.
#include "NetTestFixture.h"

#include "Engine/Level.h"
#include "Engine/LevelActorDesc.h"
#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"

using ::testing::ElementsAre;

// Thirty frames of changes go by before anyone is connected, so the client cannot rely on having
// seen single changes and has to get the current values whole.
TEST_F(FNetTest, AClientThatJoinsLateGetsTheCompleteState)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	UNetTestBit* Bit = NewObject<UNetTestBit>(Thing->Part);
	// The bit hangs below the actor's part, so this also covers an object that is reached through
	// another subobject.
	Thing->Part->Bits.Add(Bit);
	for (int32 Frame = 0; Frame < 30; ++Frame)
	{
		Thing->Health = Frame;
		Bit->Value = Frame * 2;
		Thing->Numbers.Add(Frame);
		Net.Frame();
	}
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
	ASSERT_NE(CopyOf(Server, Client, Bit), nullptr);
	// The last frame is 29 and the bit holds twice that, hence 58.
	EXPECT_EQ(CopyOf(Server, Client, Bit)->Value, 58);
}

TEST_F(FNetTest, LosingRelevancyEndsTheCopyAndRegainingItOpensANewChannelWithTheWholeState)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	Thing->Health = 1;
	ASSERT_TRUE(Net.PumpUntilIdle());
	UNetPeerConnection* Connection = Net.ServerConnectionOf(Client);
	UNetPeerChannel* Channel = Server.Driver->FindChannel(Thing, Connection);
	ASSERT_NE(Channel, nullptr);
	// The id is kept as a number because the channel object itself is expected to be gone by the
	// time of the comparison.
	const uint32 OldId = Channel->GetChannelId();
	UNetTestHolder* Holder = NewObject<UNetTestHolder>();
	// The holder is rooted so that it outlives the collection and Held can be read afterwards. A
	// null there shows that the channel was collected although something still pointed to it.
	Holder->AddToRoot();
	Holder->Held = Channel;
	ANetTestActor* Copy = CopyOf(Server, Client, Thing);
	FNetTestTrace::Clear();

	Server.Driver->SetRelevancyOverride(Thing, Connection, 0);
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The reason is RemovedFromWorld and not Destroyed, because the server's actor lives on and
	// only this client's view of it ends.
	EXPECT_THAT(TraceOf("client1"), ElementsAre("EndPlay RemovedFromWorld", "Part EndPlay", "Part destroyed"));
	EXPECT_FALSE(IsValid(Copy));
	EXPECT_EQ(Server.Driver->FindChannel(Thing, Connection), nullptr);
	Engine.CollectGarbage();
	EXPECT_EQ(Holder->Held, nullptr) << "the closed channel is collected";
	Holder->RemoveFromRoot();

	// Changed while the client has no copy, so the value 2 has to come with the new channel's
	// initial state.
	Thing->Health = 2;
	Server.Driver->SetRelevancyOverride(Thing, Connection, 1);
	ASSERT_TRUE(Net.PumpUntilIdle());
	UNetPeerChannel* Reopened = Server.Driver->FindChannel(Thing, Connection);
	ASSERT_NE(Reopened, nullptr);
	EXPECT_NE(Reopened->GetChannelId(), OldId);
	ANetTestActor* NewCopy = CopyOf(Server, Client, Thing);
	ASSERT_NE(NewCopy, nullptr);
	EXPECT_EQ(NewCopy->Health, 2);
}

TEST_F(FNetTableTest, AReopenedChannelsCopyStaysWhateverOrderTheOldChannelsOpenAndCloseArriveIn)
{
	// The old channel's bunches are lost and go again later, so the new channel's open overtakes them.
	for (const bool bOpenLost : {false, true})
	{
		SCOPED_TRACE(bOpenLost ? "the old open and close come late" : "the old close comes late");
		// Each row has its own engine, so objects and worlds of the first row cannot affect the
		// second.
		FTestEngine RowEngine;
		FNetTestHarness Net(RowEngine);
		auto& Server = Net.StartServer();
		auto& Client = Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		UNetPeerConnection* Connection = Net.ServerConnectionOf(Client);
		FLinkConditions Down;
		Down.bDown = true;
		ANetTestActor* Thing = nullptr;
		if (bOpenLost)
		{
			// The link goes down before the spawn, so the frame that opens the channel sends its
			// bunch into nothing.
			Net.SetLink(Client, Down);
			Thing = SpawnThing(Server.World, "Thing");
			Net.Frame();
		}
		else
		{
			Thing = SpawnThing(Server.World, "Thing");
			ASSERT_TRUE(Net.PumpUntilIdle());
			ASSERT_NE(CopyOf(Server, Client, Thing), nullptr);
			// Here the client already has the copy, and the link goes down just before the close,
			// so only the close comes late.
			Net.SetLink(Client, Down);
		}
		ANetTestActor* Copy = CopyOf(Server, Client, Thing);
		Server.Driver->SetRelevancyOverride(Thing, Connection, 0);
		// This frame sends the old channel's close while the link is still down. Without it the
		// channel would not close before the actor becomes relevant again.
		Net.Frame();
		Net.SetLink(Client, FLinkConditions::Clean());
		// The new channel opens over the restored link while the old bunches still wait to be sent
		// again, which produces the overtaking.
		Server.Driver->SetRelevancyOverride(Thing, Connection, -1);
		Thing->Health = 7;
		ASSERT_TRUE(Net.PumpUntilIdle());
		EXPECT_FALSE(IsValid(Copy));
		ANetTestActor* NewCopy = CopyOf(Server, Client, Thing);
		ASSERT_NE(NewCopy, nullptr) << "the old channel took the new copy's id with it";
		EXPECT_EQ(NewCopy->Health, 7);
		// Counts the live test actors in the client's level. A late open from the old channel
		// would show up as a second one even if the id leads to the right copy.
		int32 Things = 0;
		for (AActor* Actor : Client.World->PersistentLevel->Actors)
			Things += IsValid(Actor) && Actor->IsA<ANetTestActor>();
		EXPECT_EQ(Things, 1);
	}
}

TEST_F(FNetTest, AnActorTheServerDestroysEndsOnClientsAsDestroyed)
{
	FNetTestHarness Net(Engine);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	ASSERT_TRUE(Net.PumpUntilIdle());
	ANetTestActor* Copy = CopyOf(Server, Client, Thing);
	FNetTestTrace::Clear();
	Thing->Destroy();
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The sequence is the same as for lost relevancy except for the reason, which tells game code
	// that the actor is really gone.
	EXPECT_THAT(TraceOf("client1"), ElementsAre("EndPlay Destroyed", "Part EndPlay", "Part destroyed"));
	EXPECT_FALSE(IsValid(Copy));
}

namespace
{
enum class ECloser : uint8
{
	Client,
	Server,
};
enum class EHow : uint8
{
	Graceful,
	Timeout,
};
} // namespace

TEST_F(FNetTableTest, ADisconnectFromEitherSideRemovesThePlayerAndTheCopiesAndAReconnectFollows)
{
	// Four rows: either side closes, each by a proper close or by silence on the link.
	for (const ECloser Closer : {ECloser::Client, ECloser::Server})
		for (const EHow How : {EHow::Graceful, EHow::Timeout})
		{
			SCOPED_TRACE(std::string(Closer == ECloser::Client ? "client" : "server") +
			             (How == EHow::Graceful ? " closes" : " times out"));
			FTestEngine RowEngine;
			FNetSettings Settings;
			// Keep-alives go out ten times within one timeout, so the idle connection of the other
			// client survives while the silent one ends quickly.
			Settings.ConnectionTimeout = 0.5;
			Settings.KeepAliveInterval = 0.05;
			FNetTestHarness Net(RowEngine, 1, Settings);
			auto& Server = Net.StartServer();
			auto& Client = Net.AddClient();
			auto& Other = Net.AddClient();
			ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
			ASSERT_TRUE(Net.PumpUntilIdle());
			APlayerController* PC = Net.GetServerPlayerOf(Client);
			APawn* Pawn = PC->GetPawn();
			ANetTestActor* Copy = CopyOf(Server, Client, Thing);
			ASSERT_NE(Copy, nullptr);
			std::vector<ENetCloseReason> ClientReasons;
			// Registered before the close so that no reason is missed. The vector also shows
			// whether the event fires more than once.
			Client.Driver->OnConnectionClosed.AddLambda([&](UNetPeerConnection*, ENetCloseReason Reason)
			                                            { ClientReasons.push_back(Reason); });
			const int64 ClosedBefore = Server.Driver->GetCounters().ConnectionsClosed;
			if (How == EHow::Graceful)
			{
				if (Closer == ECloser::Client)
					Client.Driver->CloseConnection(Client.Driver->GetServerConnection());
				else
					Server.Driver->CloseConnection(Net.ServerConnectionOf(Client));
			}
			else
				Net.SetLink(Client,
				            []
				            {
					            FLinkConditions C;
					            C.bDown = true;
					            return C;
				            }());
			// No check sits between the close and this wait; the frames have to cover the 0.5
			// timeout in the rows where the link is down.
			Net.Frames(60);
			EXPECT_EQ(Server.Driver->GetCounters().ConnectionsClosed, ClosedBefore + 1);
			EXPECT_FALSE(IsValid(PC));
			EXPECT_FALSE(IsValid(Pawn));
			EXPECT_FALSE(IsValid(Copy)) << "the client's copies go with the connection";
			ASSERT_EQ(ClientReasons.size(), 1u);
			// A timeout is reported as such whichever side the row names, since the client notices
			// the silence itself. Otherwise the reason depends on who closed: Graceful for its own
			// close, RemoteClosed for the server's.
			EXPECT_EQ(ClientReasons[0], How == EHow::Timeout        ? ENetCloseReason::Timeout
			                            : Closer == ECloser::Client ? ENetCloseReason::Graceful
			                                                        : ENetCloseReason::RemoteClosed);
			EXPECT_NE(Net.GetServerPlayerOf(Other), nullptr) << "other players stay";

			// The link has to work again before the reconnect, because the timeout rows left it
			// down.
			Net.SetLink(Client, FLinkConditions::Clean());
			Net.ReconnectClient(Client);
			ASSERT_TRUE(Net.PumpUntilIdle());
			EXPECT_NE(Net.GetServerPlayerOf(Client), nullptr) << "logged in anew";
			EXPECT_NE(CopyOf(Server, Client, Thing), nullptr);
			EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
		}
}

TEST_F(FNetTest, APlacedActorBindsToTheClientsOwnCopyAndIsNeverSpawnedTwice)
{
	FLevelAssets::Register("/Game/Maps/PlacedMap",
	                       {{ANetTestActor::StaticClass(), "Beacon", FTransform::Identity, {}}});
	FNetTestHarness Net(Engine);
	// The map has to be named before the server and client start, as both worlds are expected to
	// contain the placed actor already.
	Net.MapName = "PlacedMap";
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	// Both actors are looked up by name in their own worlds before the first pump, so the client's
	// one comes from the map and not from replication.
	ANetTestActor* Beacon = Cast<ANetTestActor>(StaticFindObjectFast(nullptr, Server.World->PersistentLevel, "Beacon"));
	ANetTestActor* OwnCopy =
	    Cast<ANetTestActor>(StaticFindObjectFast(nullptr, Client.World->PersistentLevel, "Beacon"));
	ASSERT_NE(Beacon, nullptr);
	ASSERT_NE(OwnCopy, nullptr);
	Beacon->Health = 12;
	ASSERT_TRUE(Net.PumpUntilIdle());
	// Compares pointers: the server's actor must resolve to the very object the client loaded, not
	// to an equal one spawned beside it.
	EXPECT_EQ(CopyOf(Server, Client, Beacon), OwnCopy);
	EXPECT_EQ(OwnCopy->Health, 12);
	EXPECT_EQ(OwnCopy->GetLocalRole(), ROLE_SimulatedProxy);
	int32 Beacons = 0;
	for (AActor* Actor : Client.World->PersistentLevel->Actors)
		Beacons += Cast<ANetTestActor>(Actor) != nullptr;
	EXPECT_EQ(Beacons, 1);
	// A reference to a placed actor travels by its path.
	ANetTestActor* Thing = SpawnThing(Server.World, "Thing");
	Thing->Friend = Beacon;
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The reference has to arrive as the client's own placed actor, even though the actor that
	// holds it was spawned at run time.
	EXPECT_EQ(CopyOf(Server, Client, Thing)->Friend, OwnCopy);
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
	// The registration is shared beyond this test's harness, so it is taken back at the end.
	FLevelAssets::Unregister("/Game/Maps/PlacedMap");
}

TEST_F(FNetTest, APawnKeptForALeavingPlayerIsPossessedAgainWhenThePlayerComesBack)
{
	FNetSettings Settings;
	Settings.bKeepPawnsOfLeavingPlayers = true;
	FNetTestHarness Net(Engine, 1, Settings);
	auto& Server = Net.StartServer();
	auto& Client = Net.AddClient();
	ASSERT_TRUE(Net.PumpUntilIdle());
	APlayerController* PC = Net.GetServerPlayerOf(Client);
	APawn* Pawn = PC->GetPawn();
	ASSERT_NE(Pawn, nullptr);
	APawn* Copy = CopyOf(Server, Client, Pawn);
	ASSERT_NE(Copy, nullptr);
	EXPECT_EQ(Copy->GetLocalRole(), ROLE_AutonomousProxy);

	// Only the client shuts down here; the frames after it give the server time to learn of it and
	// remove the player.
	Client.Driver->Shutdown();
	Net.Frames(10);
	EXPECT_FALSE(IsValid(PC));
	ASSERT_TRUE(IsValid(Pawn)) << "the pawn waits for its player";
	EXPECT_EQ(Pawn->GetController(), nullptr);
	// Without a controller no client steers the pawn, so its remote role falls back from
	// autonomous to simulated.
	EXPECT_EQ(Pawn->GetRemoteRole(), ROLE_SimulatedProxy);
	EXPECT_FALSE(IsValid(Copy)) << "the client's copies went with its connection";

	Net.ReconnectClient(Client);
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The returning player has a new controller, so the kept pawn is possessed explicitly. That is
	// what makes the client's new copy autonomous again.
	Net.GetServerPlayerOf(Client)->Possess(Pawn);
	ASSERT_TRUE(Net.PumpUntilIdle());
	APawn* NewCopy = CopyOf(Server, Client, Pawn);
	ASSERT_NE(NewCopy, nullptr);
	EXPECT_EQ(NewCopy->GetLocalRole(), ROLE_AutonomousProxy);
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
}
