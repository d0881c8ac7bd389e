// FRunnable: the body of a thread owned by an FRunnableThread. Init, then Run, then Exit, all on that thread;
// Stop is called from outside to ask Run to return.
#pragma once

#include "Core/CoreTypes.h"

class FRunnable
{
public:
	virtual ~FRunnable() = default;
	// False skips Run and Exit.
	virtual bool Init() { return true; }
	virtual uint32 Run() = 0;
	virtual void Stop() {}
	virtual void Exit() {}
};
