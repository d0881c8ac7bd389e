// FTimerHandle: names one timer of a timer manager; invalid until a timer is set through it. FTimerDelegate is what
// a timer runs.
#pragma once

#include "Core/CoreTypes.h"
#include "Core/TypeHash.h"
#include "Delegates/Delegate.h"

DECLARE_DELEGATE(FTimerDelegate);

struct FTimerHandle
{
	bool IsValid() const { return Handle != 0; }
	void Invalidate() { Handle = 0; }
	friend bool operator==(const FTimerHandle& A, const FTimerHandle& B) { return A.Handle == B.Handle; }
	friend uint32 GetTypeHash(const FTimerHandle& H) { return uint32(H.Handle) ^ uint32(H.Handle >> 32); }

private:
	friend class FTimerManager;
	uint64 Handle = 0;
};
