/*
 * Holds one process-wide atomic flag, initially true, that any thread can set or read.
 */
#include "Misc/ObjectSystemState.h"

#include <atomic>

namespace
{
std::atomic<bool> bObjectSystemInitialized{true};
}

bool UObjectInitialized()
{
	return bObjectSystemInitialized.load();
}

void SetUObjectInitialized(bool bInitialized)
{
	bObjectSystemInitialized.store(bInitialized);
}
