// For the peer side of a process test (a program started by FNetProcessGroup with a role argument): the frame loop
// of one peer over a UDP socket. Pair it with FNetTestHarness::StartServer(Mode, GameModeClass, Socket) or
// AddRemoteClient(Socket, ServerAddress), print lines for the test to wait on, and print the final views with
// PrintNetSection(..., DumpNetPeerView(...)).
#pragma once

#include "Net/NetUdpTransport.h"
#include "Testing/NetTestHarness.h"

#include <functional>

// Frames (Done is checked before each) until Done holds; false after Seconds of real time or a million frames.
// Between frames it waits up to 2 ms for the next datagram instead of spinning; correctness never rests on it.
bool RunNetPeerFrames(FNetTestHarness& Net, FUdpTransport& Socket, double Seconds, const std::function<bool()>& Done);

// The options every peer program takes: --server | --client 127.0.0.1:PORT, --clients N, --loss PCT, --seed N,
// --seconds S. A program's own option goes to Extra (its argument and the next one, or null), which answers how
// many arguments it used, 0 for one it does not know. False on an unknown option or one missing its value; the
// program checks its roles itself.
struct FNetPeerOptions
{
	bool bServer = false;
	const char* ServerAddress = nullptr;
	int32 Clients = 2;
	double Loss = 0; // a fraction: --loss 10 is 0.1
	uint64 Seed = 1;
	double Seconds = 60;
};
bool ParseNetPeerOptions(int Argc, char** Argv, FNetPeerOptions& Out,
                         const std::function<int32(const char* Arg, const char* Value)>& Extra = {});
