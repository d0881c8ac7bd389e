// Per-thread object-system state (the "routing post-load on this thread" flag that tests can set).
#pragma once

struct FUObjectThreadContext
{
	bool IsRoutingPostLoad = false;
	static FUObjectThreadContext& Get();
};
