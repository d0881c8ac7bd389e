// The networked part of the sample game: an in-process dedicated server and two clients over the seeded link with
// loss, duplication and reordering; a turbine whose speed replicates and whose spin calls are reliable multicasts.
#pragma once

#include "Core/CoreTypes.h"

// Plays the session with Seed, printing each peer's view; answers whether every client ended with the server's
// replicated state and every reliable call, in order.
bool RunSampleNet(uint64 Seed);
