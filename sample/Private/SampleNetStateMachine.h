// The networked state-machine part of the sample game: a dedicated server and one client in this process, a door
// the server drives and a machine on the player's pawn that the owning client drives; each peer prints its state
// changes.
#pragma once

#include "Core/CoreTypes.h"

// Plays Frames frames at 60 Hz; answers whether the client ended with the server's states and sequences.
bool RunSampleNetStateMachine(int32 Frames);

// The same machines as separate processes over UDP on 127.0.0.1 (each runs its states once): the server serves
// until its player has left or Seconds have passed; the client plays until both machines reached their last state.
// Each prints its state changes and then its two sequences; 0 when it saw both machines to the end.
// LossPercent conditions the process's own socket (drop, with 5 % duplication and reordering), seeded by Seed.
int RunSampleNetMachinesServer(int32 Port, double Seconds, double LossPercent, uint64 Seed);
int RunSampleNetMachinesClient(const char* ServerAddress, double Seconds, double LossPercent, uint64 Seed);
