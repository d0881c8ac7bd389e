// The networked part of the sample game: an in-process dedicated server and two clients over the seeded link with
// loss, duplication and reordering; a turbine whose speed replicates and whose spin calls are reliable multicasts.
#pragma once

#include "Core/CoreTypes.h"

// Plays the session with Seed, printing each peer's view; answers whether every client ended with the server's
// replicated state and every reliable call, in order.
bool RunSampleNet(uint64 Seed);

// The same game as separate processes over UDP on 127.0.0.1.
struct FSampleNetOptions
{
	// Port 0 picks a free one (printed).
	int32 Port = 0;
	// "127.0.0.1:PORT" for a client.
	const char* ServerAddress = nullptr;
	double Seconds = 30;
	double LossPercent = 0;
	uint64 Seed = 1;
};
// Serves until the last client has left (after one came) or the time is up; 0 when every client saw the game out.
int RunSampleNetServer(const FSampleNetOptions& Options);
// Plays a client; 0 when it saw the whole game (every spin in order and the final speed).
int RunSampleNetClient(const FSampleNetOptions& Options);
