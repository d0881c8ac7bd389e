// One peer of the missions process test: "--server --clients N" or "--client 127.0.0.1:PORT", with "--seed N" for
// the play (the seed's requests, as the in-process runs make them) and "--loss PCT --link-seed N" for the
// conditioner under its socket. It plays the scripted missions play (MOScriptedPlay.h) over UDP, prints
// "listening 127.0.0.1:PORT" (server) and "connected ID", and at the end its manager's missions and events as the
// section "missions". The server closes the connections once every client has acknowledged the finish call; a
// client ends when its connection has closed. Bounded in frames and time; exit 0 when it played its part.
#include "MOScriptedPlay.h"
#include "MOTestSupport/MissionBuilder.h"
#include "Net/NetUdpTransport.h"
#include "Testing/NetPeerProcess.h"
#include "Testing/NetProcessGroup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
struct FOptions : FNetPeerOptions
{
	uint64 LinkSeed = 1;
};

bool ParseOptions(int Argc, char** Argv, FOptions& Out)
{
	const auto LinkSeed = [&](const char* Arg, const char* Value) -> int32
	{
		if (!Value || std::strcmp(Arg, "--link-seed"))
			return 0;
		Out.LinkSeed = std::strtoull(Value, nullptr, 10);
		return 2;
	};
	if (!ParseNetPeerOptions(Argc, Argv, Out, LinkSeed))
		return false;
	return Out.bServer != (Out.ServerAddress != nullptr) && Out.Clients > 0;
}

FNetSettings PeerSettings()
{
	FNetSettings Settings;
	// Real time here, and sanitiser builds are slow: a generous timeout.
	Settings.ConnectionTimeout = 4.0;
	return Settings;
}

int RunServer(const FOptions& Options, FUdpTransport& Socket)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Options.Seed, PeerSettings());
	FNetTestHarness::FPeer& Server = Net.StartServer(NM_DedicatedServer, nullptr, &Socket);
	std::printf("listening 127.0.0.1:%u\n", unsigned(Socket.GetLocalAddress().Port));
	std::fflush(stdout);
	FMissionPlayServer Play(Options.Seed, Options.Clients, BuildSeededMissions());
	std::set<uint32> Announced;
	const bool bPlayed =
	    RunNetPeerFrames(Net, Socket, Options.Seconds,
	                     [&]
	                     {
		                     for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
			                     if (Connection->IsOpen() && Connection->GetPlayerController() &&
			                         Announced.insert(Connection->GetConnectionId()).second)
			                     {
				                     std::printf("connected %u\n", unsigned(Connection->GetConnectionId()));
				                     std::fflush(stdout);
			                     }
		                     Play.Tick(Server);
		                     return Play.IsFinished();
	                     });
	int Result = 0;
	if (bPlayed)
	{
		PrintNetSection("missions", Play.DescribeMissions());
		std::printf("done\n");
	}
	else
	{
		std::printf("the play did not finish in time: %s\n", *Play.Describe());
		Result = 1;
	}
	// Every client has acknowledged its finish call: say goodbye.
	Server.Driver->Shutdown();
	UMOTraceListener::ReleaseAll();
	FMissionBuilder::ReleaseAll();
	return Result;
}

int RunClient(const FOptions& Options, FUdpTransport& Socket)
{
	FNetAddress ServerAddress;
	FString Error;
	if (!FUdpTransport::ParseLoopbackAddress(Options.ServerAddress, ServerAddress, &Error))
	{
		std::printf("%s\n", *Error);
		return 2;
	}
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Options.Seed, PeerSettings());
	BuildSeededMissions();
	FNetTestHarness::FPeer& Client = Net.AddRemoteClient(&Socket, ServerAddress);
	FMissionPlayClient Play;
	bool bAnnounced = false;
	const bool bPlayed = RunNetPeerFrames(
	    Net, Socket, Options.Seconds,
	    [&]
	    {
		    if (!bAnnounced && Client.Driver->IsConnected())
		    {
			    bAnnounced = true;
			    std::printf("connected %u\n", unsigned(Client.Driver->GetServerConnection()->GetConnectionId()));
			    std::fflush(stdout);
		    }
		    Play.Tick(Client);
		    return Play.SawFinish();
	    });
	int Result = 1;
	if (bPlayed)
	{
		PrintNetSection("missions", Play.DescribeMissions());
		// The server closes every connection once each client has acknowledged its finish call.
		const bool bClosed =
		    RunNetPeerFrames(Net, Socket, Options.Seconds, [&] { return !Client.Driver->IsConnected(); });
		const FLinkCounters& Link = Socket.GetLinkCounters();
		std::printf("link: sent %lld, dropped %lld, duplicated %lld, retransmitted %lld\n", (long long)Link.Sent,
		            (long long)Link.Dropped, (long long)Link.Duplicated,
		            (long long)Client.Driver->GetCounters().Retransmitted);
		std::printf(bClosed ? "done\n" : "the server never closed the connection\n");
		Result = bClosed ? 0 : 1;
	}
	else
		std::printf("no finish call in time (connected: %s)\n", Client.Driver->IsConnected() ? "yes" : "no");
	UMOTraceListener::ReleaseAll();
	Net.RemoveClient(Client, true);
	FMissionBuilder::ReleaseAll();
	return Result;
}
} // namespace

int main(int Argc, char** Argv)
{
	FOptions Options;
	if (!ParseOptions(Argc, Argv, Options))
	{
		std::printf("usage: %s --server [--clients N] | --client 127.0.0.1:PORT  [--seed N] [--loss PCT] "
		            "[--link-seed N] [--seconds S]\n",
		            Argv[0]);
		return 2;
	}
	FString Error;
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(0, &Error);
	if (!Socket)
	{
		std::printf("%s\n", *Error);
		return 2;
	}
	if (Options.Loss > 0)
		Socket->SetConditions(FLinkConditions::Lossy(Options.Loss, Options.Loss, Options.Loss), Options.LinkSeed);
	return Options.bServer ? RunServer(Options, *Socket) : RunClient(Options, *Socket);
}
