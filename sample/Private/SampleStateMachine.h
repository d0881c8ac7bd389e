// The state-machine part of the sample game: a door authored with the graph builder runs on an actor in a world
// and prints its state changes.
#pragma once

#include "Core/CoreTypes.h"

// Plays Frames frames at 60 Hz with the door machine; answers the number of state changes printed.
int32 RunSampleStateMachine(int32 Frames);
