/*
 * Frees the objects no root reaches and lists those that remain. CollectGarbage takes the lock
 * exclusively, marks from flagged objects and root providers, lets FMarker follow references until
 * its stack is empty, then destroys and frees the unmarked. FGCScopeGuard holds the shared side of
 * the same lock, which keeps other threads from collecting during an object walk. The queries at
 * the end gather under that guard; the ForEach versions then call back on the finished list.
 */
#include "ObjectInternals.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectIterator.h"

#include "Core/GameThread.h"

#include <shared_mutex>

using namespace UE::Object::Private;

namespace
{
std::shared_mutex& GCLock()
{
	static std::shared_mutex* Lock = new std::shared_mutex();
	return *Lock;
}
// Counts nested guards on this thread. Only the outermost one locks, because a thread may not take
// a shared_mutex it already holds.
thread_local int32 GSharedDepth = 0;
// Lets destroy callbacks on the collecting thread use guards without waiting for their own lock.
thread_local bool GHoldsExclusive = false;
std::atomic<bool> GCollecting{false};
std::atomic<bool> GTestCollecting{false};

struct FRootProviders
{
	std::mutex Mutex;
	TMap<int32, std::function<void(FReferenceCollector&)>> Providers;
	int32 NextHandle = 1;
};
FRootProviders& RootProviders()
{
	static FRootProviders* Providers = new FRootProviders();
	return *Providers;
}

class FMarker : public FReferenceCollector
{
public:
	explicit FMarker(int32 InMax) : Max(InMax), Marked(size_t(InMax), 0) {}

	void HandleObjectReference(UObject*& Object, bool bAllowClear) override
	{
		if (!Object)
			return;
		// A clearable reference to garbage is nulled and does not keep its target alive, unless
		// the target is rooted.
		if (bAllowClear && Object->IsGarbage() && !Object->IsRooted())
		{
			Object = nullptr;
			return;
		}
		Mark(Object);
	}
	void Mark(UObject* Object)
	{
		const int32 Index = Object->GetUniqueID();
		// Marked when pushed, so an object enters the stack once and reference cycles end.
		if (Index >= 0 && Index < Max && !Marked[size_t(Index)])
		{
			Marked[size_t(Index)] = 1;
			Stack.push_back(Object);
		}
	}
	void Drain()
	{
		while (!Stack.empty())
		{
			UObject* Object = Stack.back();
			Stack.pop_back();
			if (UClass* Class = Object->GetClass())
			{
				Mark(Class);
				for (FProperty* Property : Class->GetReferenceProperties())
					for (int32 I = 0; I < Property->ArrayDim; ++I)
						Property->AddReferencedObjects(*this, Property->ContainerPtrToValuePtr(Object, I));
			}
			// An object keeps its outers alive; an outer keeps its inner objects only through
			// references it reports.
			if (UObject* Outer = Object->GetOuter())
				Mark(Outer);
			if (UObject* Template = FObjectInternals::GetTemplate(Object))
				Mark(Template);
			Object->AddReferencedObjects(*this);
		}
	}
	bool IsMarked(const UObject* Object) const
	{
		const int32 Index = Object->GetUniqueID();
		return Index >= 0 && Index < Max && Marked[size_t(Index)];
	}

private:
	int32 Max;
	std::vector<uint8> Marked;
	std::vector<UObject*> Stack;
};
} // namespace

FGCScopeGuard::FGCScopeGuard()
{
	if (!GHoldsExclusive && GSharedDepth++ == 0)
		GCLock().lock_shared();
}

FGCScopeGuard::~FGCScopeGuard()
{
	if (!GHoldsExclusive && --GSharedDepth == 0)
		GCLock().unlock_shared();
}

bool IsGarbageCollecting()
{
	return GCollecting.load(std::memory_order_acquire) || GTestCollecting.load(std::memory_order_acquire);
}

void SetGarbageCollectingForTests(bool bCollecting)
{
	GTestCollecting.store(bCollecting, std::memory_order_release);
}

int32 AddGCRootProvider(std::function<void(FReferenceCollector&)> Provider)
{
	FRootProviders& R = RootProviders();
	std::lock_guard Lock(R.Mutex);
	const int32 Handle = R.NextHandle++;
	R.Providers.Add(Handle, std::move(Provider));
	return Handle;
}

void RemoveGCRootProvider(int32 Handle)
{
	FRootProviders& R = RootProviders();
	std::lock_guard Lock(R.Mutex);
	R.Providers.Remove(Handle);
}

void CollectGarbage(EObjectFlags KeepFlags)
{
	// Waiting for exclusive access while this thread holds shared access would never end.
	checkf(GSharedDepth == 0, "collection requested while this thread holds the collection guard");
	std::unique_lock Lock(GCLock());
	GHoldsExclusive = true;
	GCollecting.store(true, std::memory_order_release);

	FObjectArray& Objects = GetObjectArray();
	FMarker Marker(Objects.GetMaxIndex());
	// Objects made off the game thread and objects still in construction count as roots, since
	// nothing may refer to them yet.
	const EInternalObjectFlags RootFlags = EInternalObjectFlags::RootSet | EInternalObjectFlags::Native |
		EInternalObjectFlags::Async | EInternalObjectFlags::PendingConstruction;
	Objects.ForEachObject([&](UObject* Object) {
		if (Object->HasAnyInternalFlags(RootFlags) || (KeepFlags != RF_NoFlags && Object->HasAnyFlags(KeepFlags)))
			Marker.Mark(Object);
	});
	{
		FRootProviders& R = RootProviders();
		// Held while the providers run, so a provider must not add or remove one.
		std::lock_guard ProvidersLock(R.Mutex);
		for (auto& Pair : R.Providers)
			Pair.Value(Marker);
	}
	Marker.Drain();

	std::vector<UObject*> Unreachable;
	Objects.ForEachObject([&](UObject* Object) {
		if (Marker.IsMarked(Object))
			Object->ClearInternalFlags(EInternalObjectFlags::Unreachable);
		else
			Unreachable.push_back(Object);
	});
	// The flags go on all of them before any callback runs, so a weak pointer to another dying
	// object already reads as null. The destroy calls are separate loops as well: each object has
	// begun before the first one finishes, and all still have their memory.
	for (UObject* Object : Unreachable)
		Object->SetInternalFlags(EInternalObjectFlags::Unreachable);
	for (UObject* Object : Unreachable)
		Object->ConditionalBeginDestroy();
	for (UObject* Object : Unreachable)
		Object->ConditionalFinishDestroy();
	// Instances first: freeing one needs its class (script members), so type objects go last, classes very last.
	// Ranked before anything is freed: a later pass must not read objects an earlier one freed.
	std::vector<int32> Ranks;
	Ranks.reserve(Unreachable.size());
	// Classes are tested first because a UClass is also a UStruct.
	for (UObject* Object : Unreachable)
		Ranks.push_back(Object->IsA(UClass::StaticClass()) ? 2 : Object->IsA(UStruct::StaticClass()) ? 1 : 0);
	for (int32 Pass = 0; Pass < 3; ++Pass)
		for (size_t I = 0; I < Unreachable.size(); ++I)
			if (Ranks[I] == Pass)
			{
				// Taken out of the lookup first, so a short name cannot return a freed class.
				if (Pass == 2)
					UnregisterClass(static_cast<UClass*>(Unreachable[I]));
				DestroyAndFree(Unreachable[I]);
			}

	GCollecting.store(false, std::memory_order_release);
	GHoldsExclusive = false;
}

namespace
{
bool IsIterable(const UObject* Object)
{
	return !Object->HasAnyInternalFlags(EInternalObjectFlags::Unreachable | EInternalObjectFlags::Garbage |
		EInternalObjectFlags::PendingConstruction);
}
} // namespace

void GetObjectsOfClass(const UClass* Class, TArray<UObject*>& Out, bool bIncludeDerivedClasses, EObjectFlags ExcludeFlags)
{
	Out.Reset();
	FGCScopeGuard Guard;
	GetObjectArray().ForEachObject([&](UObject* Object) {
		if (!IsIterable(Object) || Object->HasAnyFlags(ExcludeFlags))
			return;
		if (bIncludeDerivedClasses ? Object->IsA(Class) : Object->GetClass() == Class)
			Out.Add(Object);
	});
}

void ForEachObjectOfClass(const UClass* Class, const std::function<void(UObject*)>& Fn, bool bIncludeDerivedClasses,
	EObjectFlags ExcludeFlags)
{
	// Fn runs after the guard taken for the query is released; the list itself keeps none of its
	// entries alive.
	TArray<UObject*> Snapshot;
	GetObjectsOfClass(Class, Snapshot, bIncludeDerivedClasses, ExcludeFlags);
	for (UObject* Object : Snapshot)
		Fn(Object);
}

void GetObjectsWithOuter(const UObject* Outer, TArray<UObject*>& Out, bool bIncludeNestedObjects)
{
	Out.Reset();
	// No outer gives an empty list, not the top-level objects.
	if (!Outer)
		return;
	FGCScopeGuard Guard;
	GetObjectArray().ForEachObject([&](UObject* Object) {
		// Garbage objects stay in this list, unlike in GetObjectsOfClass.
		if (Object->HasAnyInternalFlags(EInternalObjectFlags::Unreachable | EInternalObjectFlags::PendingConstruction))
			return;
		if (bIncludeNestedObjects ? Object->IsIn(Outer) : Object->GetOuter() == Outer)
			Out.Add(Object);
	});
}

void ForEachObjectWithOuter(const UObject* Outer, const std::function<void(UObject*)>& Fn, bool bIncludeNestedObjects)
{
	TArray<UObject*> Snapshot;
	GetObjectsWithOuter(Outer, Snapshot, bIncludeNestedObjects);
	for (UObject* Object : Snapshot)
		Fn(Object);
}
