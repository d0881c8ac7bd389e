// One peer of the process test: "--server --clients N" or "--client 127.0.0.1:PORT", with "--loss PCT --seed N"
// for the conditioner under its socket; "--in-process" plays the same with every peer in this process and prints
// each side's view. It plays the scripted play (NetScriptedPlay.h) over UDP, prints
// "listening 127.0.0.1:PORT" (server), "connected ID" per connection, and at the end its view of each connection
// as a section ("view of connection ID"). The server closes the connections once every client has acknowledged
// the finish call; a client ends when its connection has closed. Bounded in frames and time; exit 0 when it played
// its part.
#include "Core/Log.h"
#include "Net/NetUdpTransport.h"
#include "NetScriptedPlay.h"
#include "Testing/NetPeerProcess.h"
#include "Testing/NetPeerView.h"
#include "Testing/NetProcessGroup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace
{
struct FOptions : FNetPeerOptions
{
	bool bInProcess = false;
	bool bReceiveThread = false;
};

// The options of this program beyond the common ones.
int32 ParseOwnOption(FOptions& Out, const char* Arg)
{
	if (!std::strcmp(Arg, "--in-process"))
		Out.bInProcess = true;
	else if (!std::strcmp(Arg, "--receive-thread"))
		Out.bReceiveThread = true;
	else
		return 0;
	return 1;
}

bool ParseOptions(int Argc, char** Argv, FOptions& Out)
{
	if (!ParseNetPeerOptions(Argc, Argv, Out, [&](const char* Arg, const char*) { return ParseOwnOption(Out, Arg); }))
		return false;
	return int32(Out.bServer) + int32(Out.ServerAddress != nullptr) + int32(Out.bInProcess) == 1 && Out.Clients > 0;
}

FNetSettings PeerSettings()
{
	FNetSettings Settings;
	// Real time here, and sanitiser builds are slow: a generous timeout (a client whose goodbye was lost waits it
	// out once).
	Settings.ConnectionTimeout = 4.0;
	return Settings;
}

int RunServer(const FOptions& Options, std::unique_ptr<FUdpTransport> Socket)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Options.Seed, PeerSettings());
	FNetTestHarness::FPeer& Server = Net.StartServer(NM_DedicatedServer, nullptr, Socket.get());
	std::printf("listening 127.0.0.1:%u\n", unsigned(Socket->GetLocalAddress().Port));
	std::fflush(stdout);
	FNetScriptedPlayServer Script(Options.Clients);
	std::set<uint32> Announced;
	const bool bPlayed =
	    RunNetPeerFrames(Net, *Socket, Options.Seconds,
	                     [&]
	                     {
		                     for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
			                     if (Connection->IsOpen() && Connection->GetPlayerController() &&
			                         Announced.insert(Connection->GetConnectionId()).second)
			                     {
				                     std::printf("connected %u\n", unsigned(Connection->GetConnectionId()));
				                     std::fflush(stdout);
			                     }
		                     Script.Tick(Server);
		                     return Script.IsFinished();
	                     });
	if (!bPlayed)
	{
		std::printf("the play did not finish in time: %s\n", *Script.Describe());
		return 1;
	}
	for (UNetPeerConnection* Connection : Server.Driver->GetConnections())
		PrintNetSection(FString::Printf("view of connection %u", unsigned(Connection->GetConnectionId())),
		                DumpNetPeerView(*Server.Driver, Connection));
	// Every client has acknowledged its finish call: say goodbye.
	Server.Driver->Shutdown();
	std::printf("done\n");
	return 0;
}

int RunClient(const FOptions& Options, std::unique_ptr<FUdpTransport> Socket)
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
	FNetTestHarness::FPeer& Client = Net.AddRemoteClient(Socket.get(), ServerAddress);
	FNetScriptedPlayClient Script;
	bool bAnnounced = false;
	const bool bPlayed = RunNetPeerFrames(
	    Net, *Socket, Options.Seconds,
	    [&]
	    {
		    if (!bAnnounced && Client.Driver->IsConnected())
		    {
			    bAnnounced = true;
			    std::printf("connected %u\n", unsigned(Client.Driver->GetServerConnection()->GetConnectionId()));
			    std::fflush(stdout);
		    }
		    Script.Tick(Client);
		    return Script.SawFinish(Client);
	    });
	if (!bPlayed)
	{
		std::printf("no finish call in time (connected: %s)\n", Client.Driver->IsConnected() ? "yes" : "no");
		return 1;
	}
	UNetPeerConnection* Connection = Client.Driver->GetServerConnection();
	PrintNetSection(FString::Printf("view of connection %u", unsigned(Connection->GetConnectionId())),
	                DumpNetPeerView(*Client.Driver, Connection));
	// The server closes every connection once each client has acknowledged its finish call.
	const bool bClosed = RunNetPeerFrames(Net, *Socket, Options.Seconds, [&] { return !Client.Driver->IsConnected(); });
	const FLinkCounters& Link = Socket->GetLinkCounters();
	std::printf("link: sent %lld, dropped %lld, duplicated %lld, retransmitted %lld\n", (long long)Link.Sent,
	            (long long)Link.Dropped, (long long)Link.Duplicated,
	            (long long)Client.Driver->GetCounters().Retransmitted);
	Net.RemoveClient(Client, true);
	std::printf(bClosed ? "done\n" : "the server never closed the connection\n");
	return bClosed ? 0 : 1;
}
} // namespace

// The same play with every peer in this process: a fresh process names generated objects as the peer processes do.
int RunInProcess(const FOptions& Options)
{
	const std::vector<FString> Views = PlayScriptedInProcess(Options.Seed, Options.Loss > 0);
	if (Views.empty())
	{
		std::printf("the in-process play did not finish\n");
		return 1;
	}
	for (size_t I = 0; I < Views.size(); I += 2)
	{
		PrintNetSection(FString::Printf("client view of connection %d", int32(I / 2 + 1)), Views[I]);
		PrintNetSection(FString::Printf("server view of connection %d", int32(I / 2 + 1)), Views[I + 1]);
	}
	return 0;
}

int main(int Argc, char** Argv)
{
	FOptions Options;
	if (!ParseOptions(Argc, Argv, Options))
	{
		std::printf("usage: %s --server [--clients N] | --client 127.0.0.1:PORT | --in-process  [--loss PCT] "
		            "[--seed N] [--seconds S] [--receive-thread]\n",
		            Argv[0]);
		return 2;
	}
	if (Options.bInProcess)
		return RunInProcess(Options);
	FString Error;
	std::unique_ptr<FUdpTransport> Socket = FUdpTransport::Open(0, &Error);
	if (!Socket)
	{
		std::printf("%s\n", *Error);
		return 2;
	}
	if (Options.bReceiveThread && !Socket->StartReceiveThread())
	{
		std::printf("the receive thread did not start\n");
		return 2;
	}
	if (Options.Loss > 0)
		Socket->SetConditions(FLinkConditions::Lossy(Options.Loss, Options.Loss / 2, Options.Loss / 2), Options.Seed);
	return Options.bServer ? RunServer(Options, std::move(Socket)) : RunClient(Options, std::move(Socket));
}
