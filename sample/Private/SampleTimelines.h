// The timeline part of the sample game: a lamp whose script component fades its brightness and tint through a
// timeline, forward and then backward at double rate.
#pragma once

#include "Core/CoreTypes.h"

// Plays the fade forward and then backward, printing every 0.25 s of game time; answers whether both ran to their
// end and the flash fired each way.
bool RunSampleTimelines();
