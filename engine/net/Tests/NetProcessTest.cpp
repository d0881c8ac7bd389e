// A real server process and two real client processes over UDP on 127.0.0.1 play the scripted play, once clean and
// once with the conditioner at 10 % loss under every socket (and the sockets read on receive threads). Each process
// prints its view of its connections; every client's view equals the server's view of it and the in-process harness's
// run of the same play.
#include "NetTestFixture.h"
#include "Testing/NetProcessGroup.h"

TEST(FNetProcessTest, ServerAndClientProcessesEndWithTheViewsOfTheInProcessPlayCleanAndAtTenPercentLoss)
{
	for (const bool bLossy : {false, true})
	{
		SCOPED_TRACE(bLossy ? "10 % loss on every socket" : "clean");
		FNetProcessGroup Group(120.0);
		auto Args = [&](std::vector<FString> Role, int32 Seed)
		{
			// The lossy run also reads its sockets on receive threads.
			if (bLossy)
				for (const char* Arg : {"--receive-thread", "--loss", "10", "--seed"})
					Role.push_back(Arg);
			if (bLossy)
				Role.push_back(FString::Printf("%d", Seed));
			return Role;
		};
		// The in-process run in a process of its own: generated object names are numbered per process.
		const int32 InProcess = Group.Start("in-process", DORMIK_NET_PROCESS_PEER, Args({"--in-process"}, 5));
		const int32 Server = Group.Start("server", DORMIK_NET_PROCESS_PEER, Args({"--server", "--clients", "2"}, 1));
		ASSERT_GE(Server, 0) << *Group.Describe();
		FString Address;
		ASSERT_TRUE(Group.WaitForLine(Server, "listening ", &Address)) << *Group.Describe();
		std::vector<int32> Clients;
		for (int32 I = 0; I < 2; ++I)
		{
			Clients.push_back(Group.Start(FString::Printf("client%d", I + 1), DORMIK_NET_PROCESS_PEER,
			                              Args({"--client", Address}, 2 + I)));
			ASSERT_GE(Clients.back(), 0) << *Group.Describe();
			// One at a time, so connection ids and net ids come out as in process.
			ASSERT_TRUE(Group.WaitForLine(Server, FString::Printf("connected %d", I + 1))) << *Group.Describe();
		}
		ASSERT_TRUE(Group.WaitAll()) << *Group.Describe();
		for (int32 Index : {InProcess, Server, Clients[0], Clients[1]})
			ASSERT_EQ(Group.GetExitCode(Index), 0) << *Group.Describe();
		for (int32 I = 0; I < 2; ++I)
		{
			const FString Section = FString::Printf("view of connection %d", I + 1);
			FString ClientView, ServerView, InProcessClient, InProcessServer;
			ASSERT_TRUE(FindNetSection(Group.GetOutput(Clients[I]), Section, ClientView)) << *Group.Describe();
			ASSERT_TRUE(FindNetSection(Group.GetOutput(Server), Section, ServerView)) << *Group.Describe();
			ASSERT_TRUE(FindNetSection(Group.GetOutput(InProcess), "client " + Section, InProcessClient));
			ASSERT_TRUE(FindNetSection(Group.GetOutput(InProcess), "server " + Section, InProcessServer));
			EXPECT_EQ(ClientView.Str(), ServerView.Str());
			EXPECT_EQ(InProcessClient.Str(), InProcessServer.Str());
			EXPECT_EQ(ClientView.Str(), InProcessClient.Str());
			// The conditioner was really there.
			FString Link;
			ASSERT_TRUE(Group.FindLine(Clients[I], "link: ", &Link)) << *Group.Describe();
			EXPECT_EQ(bLossy, !Link.Contains("dropped 0,")) << *Link;
		}
	}
}

TEST(FNetProcessTest, AProcessPastTheDeadlineIsKilledAndReported)
{
	FNetProcessGroup Group(3.0);
	// A server waiting for a client that never comes.
	const int32 Server = Group.Start("server", DORMIK_NET_PROCESS_PEER, {"--server", "--clients", "1"});
	ASSERT_GE(Server, 0);
	EXPECT_TRUE(Group.WaitForLine(Server, "listening "));
	EXPECT_FALSE(Group.WaitAll());
	EXPECT_TRUE(Group.HasExited(Server));
	EXPECT_NE(Group.GetExitCode(Server), 0);
	EXPECT_TRUE(Group.Describe().Contains("killed at the deadline"));
}

TEST(FNetProcessTest, SectionsAreFoundOnlyWhole)
{
	FString Text;
	EXPECT_TRUE(FindNetSection("log\n<<< view\na\nb\n>>> view\nmore\n", "view", Text));
	EXPECT_EQ(Text.Str(), "a\nb\n");
	EXPECT_FALSE(FindNetSection("<<< view\na\n", "view", Text));
	EXPECT_FALSE(FindNetSection("x<<< view\na\n>>> view\n", "view", Text));
}
