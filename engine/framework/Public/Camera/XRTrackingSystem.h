// IXRTrackingSystem: the engine's head-mounted display query. There is no XR hardware here: without an installed
// system the engine has none, so head tracking is never allowed; tests install one to take the XR path.
#pragma once

#include <memory>

class UWorld;

class IXRTrackingSystem
{
public:
	virtual ~IXRTrackingSystem() = default;
	virtual bool IsHeadTrackingAllowed() const { return false; }
	// For a world; the default asks the world-free question.
	virtual bool IsHeadTrackingAllowedForWorld(UWorld& World) const { return IsHeadTrackingAllowed(); }

	// The engine's system, null when there is none.
	static IXRTrackingSystem* Get();
	// Replaces the engine's system (null removes it).
	static void Install(std::shared_ptr<IXRTrackingSystem> System);
};
