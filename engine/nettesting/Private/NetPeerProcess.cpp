#include "Testing/NetPeerProcess.h"

#include <chrono>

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
		Socket.WaitForDatagram(0.002);
	}
	return Done();
}
