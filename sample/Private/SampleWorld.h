// The scripted world session of the sample game: a game instance, a world with a game mode, a player and a few
// actors with components, played for a number of frames.
#pragma once

#include "Core/CoreTypes.h"

struct FSampleWorldSummary
{
	int32 Frames = 0;
	int32 Actors = 0;
	int32 Components = 0;
	int64 ActorTicks = 0;
	int64 ComponentTicks = 0;
	int32 TimerFirings = 0;
	double GameTime = 0;
	double RealTime = 0;
	bool bHasPlayer = false;
};

// Runs Frames frames at 60 Hz and reports what happened.
FSampleWorldSummary RunSampleWorld(int32 Frames);
