// Which thread is the game thread: the one that boots the engine (the process's main thread by default).
#pragma once

#include <thread>

bool IsInGameThread();
std::thread::id GetGameThreadId();
// The test engine calls this from the thread that pumps frames.
void SetGameThreadToCurrent();
