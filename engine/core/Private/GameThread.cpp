#include "Core/GameThread.h"

#include <atomic>

namespace
{
// Static initialisation runs on the main thread, which is the game thread until told otherwise.
std::atomic<std::thread::id> GameThreadId{std::this_thread::get_id()};
} // namespace

bool IsInGameThread()
{
	return std::this_thread::get_id() == GameThreadId.load(std::memory_order_relaxed);
}

std::thread::id GetGameThreadId()
{
	return GameThreadId.load(std::memory_order_relaxed);
}

void SetGameThreadToCurrent()
{
	GameThreadId.store(std::this_thread::get_id(), std::memory_order_relaxed);
}
