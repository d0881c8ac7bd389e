// A real server process and two real client processes over UDP on 127.0.0.1, each socket with the seeded
// conditioner at 10 % drop, duplication and reordering, play one seed's mission requests. Every process's missions
// and events equal those of the in-process harness playing the same seed.
#include "MOScriptedPlay.h"
#include "MOTestFixture.h"
#include "Testing/NetProcessGroup.h"

namespace
{
constexpr uint64 PlaySeed = 3;

// The same play with every peer in this process: the server's text, then each client's.
std::vector<FString> PlayInProcess(uint64 Seed)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Seed);
	FNetTestHarness::FPeer& Server = Net.StartServer();
	FNetTestHarness::FPeer* Clients[] = {&Net.AddClient(), &Net.AddClient()};
	Net.SetAllLinks(FLinkConditions::Lossy(0.1, 0.1, 0.1));
	std::vector<FString> Texts;
	{
		FMissionPlayServer Play(Seed, 2, BuildSeededMissions());
		FMissionPlayClient Plays[2];
		const bool bPlayed = Net.PumpUntil(
		    [&]
		    {
			    Play.Tick(Server);
			    for (int32 I = 0; I < 2; ++I)
				    Plays[I].Tick(*Clients[I]);
			    return Play.IsFinished() && Plays[0].SawFinish() && Plays[1].SawFinish();
		    },
		    20000);
		if (bPlayed)
			Texts = {Play.DescribeMissions(), Plays[0].DescribeMissions(), Plays[1].DescribeMissions()};
	}
	UMOTraceListener::ReleaseAll();
	FMissionBuilder::ReleaseAll();
	return Texts;
}
} // namespace

TEST(FMissionProcessTest, ServerAndClientProcessesOverUdpEndWithTheInProcessRunsMissionsAndEvents)
{
	const std::vector<FString> InProcess = PlayInProcess(PlaySeed);
	ASSERT_EQ(InProcess.size(), 3u) << "the in-process play did not finish";
	EXPECT_EQ(InProcess[1].Str(), InProcess[0].Str());
	EXPECT_EQ(InProcess[2].Str(), InProcess[0].Str());

	FNetProcessGroup Group(120.0);
	auto Args = [](std::vector<FString> Role, int32 LinkSeed)
	{
		for (const FString& Arg :
		     {FString("--seed"), FString::Printf("%llu", (unsigned long long)PlaySeed), FString("--loss"),
		      FString("10"), FString("--link-seed"), FString::Printf("%d", LinkSeed)})
			Role.push_back(Arg);
		return Role;
	};
	const int32 Server = Group.Start("server", DORMIK_MISSION_PROCESS_PEER, Args({"--server", "--clients", "2"}, 1));
	ASSERT_GE(Server, 0) << *Group.Describe();
	FString Address;
	ASSERT_TRUE(Group.WaitForLine(Server, "listening ", &Address)) << *Group.Describe();
	std::vector<int32> Clients;
	for (int32 I = 0; I < 2; ++I)
	{
		Clients.push_back(Group.Start(FString::Printf("client%d", I + 1), DORMIK_MISSION_PROCESS_PEER,
		                              Args({"--client", Address}, 2 + I)));
		ASSERT_GE(Clients.back(), 0) << *Group.Describe();
		// One at a time, so the first client owns the mission actor, as in process.
		ASSERT_TRUE(Group.WaitForLine(Server, FString::Printf("connected %d", I + 1))) << *Group.Describe();
	}
	ASSERT_TRUE(Group.WaitAll()) << *Group.Describe();
	for (int32 Index : {Server, Clients[0], Clients[1]})
		ASSERT_EQ(Group.GetExitCode(Index), 0) << *Group.Describe();
	for (int32 Index : {Server, Clients[0], Clients[1]})
	{
		FString Text;
		ASSERT_TRUE(FindNetSection(Group.GetOutput(Index), "missions", Text)) << *Group.Describe();
		EXPECT_EQ(Text.Str(), InProcess[0].Str()) << Index;
	}
	// The conditioner was really there.
	for (int32 Index : Clients)
	{
		FString Link;
		ASSERT_TRUE(Group.FindLine(Index, "link: ", &Link)) << *Group.Describe();
		EXPECT_FALSE(Link.Contains("dropped 0,")) << *Link;
	}
}
