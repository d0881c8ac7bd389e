// FLevelStreamingDelegates: process-wide streaming events, raised by the world's streaming update on the game
// thread while the streamed level's actors are still valid.
#pragma once

#include "Delegates/MulticastDelegate.h"
#include "Engine/LevelStreamingState.h"

class UWorld;
class ULevel;
class ULevelStreaming;

struct FLevelStreamingDelegates
{
	// World, streaming level, its loaded level (null until it exists and after it went), previous and new state.
	using FOnLevelStreamingStateChanged =
		TMulticastDelegate<void(UWorld*, const ULevelStreaming*, ULevel*, ELevelStreamingState, ELevelStreamingState)>;
	using FOnLevelBeginMakingInvisible = TMulticastDelegate<void(UWorld*, const ULevelStreaming*, ULevel*)>;

	static FOnLevelStreamingStateChanged OnLevelStreamingStateChanged;
	static FOnLevelBeginMakingInvisible OnLevelBeginMakingInvisible;
};
