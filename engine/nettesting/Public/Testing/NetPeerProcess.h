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
