// Lets core's native delegates hold objects weakly: a handle remembers the object-table slot and its serial number,
// so a binding to an object that was collected (even if its slot was reused since) or marked as garbage is dead.

#include "Delegates/DelegateObjectHandle.h"
#include "ObjectInternals.h"
#include "UObject/WeakObjectPtr.h"

namespace
{
FDelegateObjectHandle MakeHandle(const UObject* Object)
{
	if (!Object)
		return FDelegateObjectHandle();
	const FWeakObjectPtr Weak(Object);
	return FDelegateObjectHandle{Object, Weak.GetObjectIndex(), Weak.GetSerialNumber()};
}

bool IsAlive(const FDelegateObjectHandle& Handle)
{
	if (!Handle.Ptr || Handle.Serial == 0)
		return false;
	UE::Object::Private::FObjectItem* Item = UE::Object::Private::GetObjectArray().GetItem(Handle.Index);
	if (!Item || Item->Serial.load(std::memory_order_acquire) != Handle.Serial)
		return false;
	const UObject* Object = Item->Object.load(std::memory_order_acquire);
	if (Object != Handle.Ptr || Item->Serial.load(std::memory_order_acquire) != Handle.Serial)
		return false;
	return !Object->HasAnyInternalFlags(EInternalObjectFlags::Unreachable | EInternalObjectFlags::Garbage);
}

struct FInstallHooks
{
	FInstallHooks() { UE::Delegates::SetObjectHooks(&MakeHandle, &IsAlive); }
} GInstallHooks;
} // namespace
