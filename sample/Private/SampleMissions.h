// The missions part of the sample session: a harbour mission with two objectives on the player's missions manager,
// saved into a slot in mid-mission, loaded into a fresh game and played to its end, with every event printed; then
// the same mission on a listen server with one client in this process.
#pragma once

#include "Core/CoreTypes.h"

// Answers whether the loaded game recovered the saved progress and finished the mission.
bool RunSampleMissions();

// Plays the harbour mission on the client player's manager of a listen server and one client over the seeded lossy
// link; answers whether the client's event list and missions equal the server's.
bool RunSampleListenMissions(uint64 Seed);
