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
	const std::vector<std::string> Trace = TraceOf("client1");
	const auto Begin = std::find(Trace.begin(), Trace.end(), "BeginPlay Health=7");
	ASSERT_NE(Begin, Trace.end());
	EXPECT_LT(std::find(Trace.begin(), Trace.end(), "OnRep_Health=7"), Begin);
	EXPECT_EQ(Net.DumpClient(Client).Str(), Net.DumpServerFor(Client).Str());
}
