/*
 * Supports a test peer running in its own process: one function pumps harness frames over a UDP
 * socket until a condition holds or time runs out, the other fills the peer's options from the
 * command line.
 */
#include "Testing/NetPeerProcess.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

bool RunNetPeerFrames(FNetTestHarness& Net, FUdpTransport& Socket, double Seconds, const std::function<bool()>& Done)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	for (int32 Frame = 0; Frame < 1000000; ++Frame)
	{
		if (Done())
			return true;
		if (std::chrono::steady_clock::now() >= Deadline)
			return false;
		Net.Frame();
		// Waits briefly for traffic instead of spinning through the frames.
		Socket.WaitForDatagram(0.002);
	}
	return Done();
}

bool ParseNetPeerOptions(int Argc, char** Argv, FNetPeerOptions& Out,
                         const std::function<int32(const char* Arg, const char* Value)>& Extra)
{
	for (int I = 1; I < Argc; ++I)
	{
		const char* Arg = Argv[I];
		// Null for the last argument, so an option that lacks its value falls through to Extra
		// and, if unclaimed there, fails the parse.
		const char* Value = I + 1 < Argc ? Argv[I + 1] : nullptr;
		if (!std::strcmp(Arg, "--server"))
			Out.bServer = true;
		else if (Value && !std::strcmp(Arg, "--client"))
			Out.ServerAddress = Argv[++I];
		else if (Value && !std::strcmp(Arg, "--clients"))
			Out.Clients = std::atoi(Argv[++I]);
		else if (Value && !std::strcmp(Arg, "--loss"))
			Out.Loss = std::atof(Argv[++I]) / 100.0;
		else if (Value && !std::strcmp(Arg, "--seed"))
			Out.Seed = std::strtoull(Argv[++I], nullptr, 10);
		else if (Value && !std::strcmp(Arg, "--seconds"))
			Out.Seconds = std::atof(Argv[++I]);
		else if (const int32 Used = Extra ? Extra(Arg, Value) : 0)
			I += Used - 1;
		else
			return false;
	}
	return true;
}
