// The networked state-machine part of the sample game: a dedicated server and one client in this process, a door
// the server drives and a machine on the player's pawn that the owning client drives; each peer prints its state
// changes.
#pragma once

#include "Core/CoreTypes.h"

// Plays Frames frames at 60 Hz; answers whether the client ended with the server's states and sequences.
bool RunSampleNetStateMachine(int32 Frames);
