// Garbage collection: an explicit mark-and-sweep between frames. Roots are rooted objects, objects still flagged
// as made off the game thread, and the root providers the framework registers (worlds, game instances). Marking
// follows each object's class, outer and archetype, its reflected strong references and AddReferencedObjects;
// an object keeps its outer alive, not the other way round.
#pragma once

#include "UObject/Object.h"

#include <functional>

class FReferenceCollector
{
public:
	virtual ~FReferenceCollector() = default;
	// Marks the referenced object. A reference to a garbage object is cleared instead when bAllowClear is set.
	virtual void HandleObjectReference(UObject*& Object, bool bAllowClear) = 0;

	template <typename T>
	void AddReferencedObject(T*& Object)
	{
		UObject* Base = Object;
		HandleObjectReference(Base, true);
		Object = static_cast<T*>(Base);
	}
	// Keeps Object alive without clearing the reference.
	void AddStableReference(const UObject* Object)
	{
		UObject* Base = const_cast<UObject*>(Object);
		HandleObjectReference(Base, false);
	}
	template <typename T>
	void AddReferencedObjects(TArray<T*>& Objects)
	{
		for (T*& Object : Objects)
			AddReferencedObject(Object);
	}
};

// Runs a full collection. Objects carrying any of KeepFlags survive too. Runs on the game thread, between frames.
void CollectGarbage(EObjectFlags KeepFlags = RF_NoFlags);
// True while a collection runs, or while a test holds it true. Readable from any thread.
bool IsGarbageCollecting();
void SetGarbageCollectingForTests(bool bCollecting);

// Adds roots on every collection; returns a handle for RemoveGCRootProvider.
int32 AddGCRootProvider(std::function<void(FReferenceCollector&)> Provider);
void RemoveGCRootProvider(int32 Handle);

// Background work holds this while it reads objects; a collection waits for every holder and holds it
// exclusively. Nested holds on one thread are fine, and the collecting thread itself never blocks on it.
class FGCScopeGuard
{
public:
	FGCScopeGuard();
	~FGCScopeGuard();
	FGCScopeGuard(const FGCScopeGuard&) = delete;
	FGCScopeGuard& operator=(const FGCScopeGuard&) = delete;
};
