/*
 * Hands out delegate handle ids and routes the making and checking of object handles through two
 * replaceable hooks. Without hooks, a handle carries the bare pointer and counts as alive when
 * that is not null.
 */
#include "Delegates/Delegate.h"

#include <atomic>

namespace
{
std::atomic<UE::Delegates::FMakeObjectHandle> MakeHook{nullptr};
std::atomic<UE::Delegates::FIsObjectAlive> AliveHook{nullptr};
std::atomic<uint64> NextHandleId{1};
} // namespace

FDelegateHandle FDelegateHandle::New()
{
	FDelegateHandle H;
	// Relaxed order is enough, because only the uniqueness of the number matters.
	H.Id = NextHandleId.fetch_add(1, std::memory_order_relaxed);
	return H;
}

void UE::Delegates::SetObjectHooks(FMakeObjectHandle Make, FIsObjectAlive IsAlive)
{
	MakeHook.store(Make);
	AliveHook.store(IsAlive);
}

FDelegateObjectHandle UE::Delegates::MakeObjectHandle(const UObject* Object)
{
	if (const FMakeObjectHandle Make = MakeHook.load(std::memory_order_relaxed))
		return Make(Object);
	return FDelegateObjectHandle{Object, INDEX_NONE, 0};
}

bool UE::Delegates::IsObjectAlive(const FDelegateObjectHandle& Handle)
{
	if (const FIsObjectAlive IsAlive = AliveHook.load(std::memory_order_relaxed))
		return IsAlive(Handle);
	return Handle.Ptr != nullptr;
}
