// ELevelStreamingState: where a streaming level is between unloaded and visible, with the engine's numbers.
#pragma once

#include "Core/CoreTypes.h"

enum class ELevelStreamingState : uint8
{
	Removed = 0,
	Unloaded = 1,
	FailedToLoad = 2,
	Loading = 3,
	LoadedNotVisible = 4,
	MakingVisible = 5,
	LoadedVisible = 6,
	MakingInvisible = 7,
};
