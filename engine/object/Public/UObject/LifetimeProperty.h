// FLifetimeProperty: one entry of an object's replicated-property list, the member a net layer keeps in sync with
// its remote copies and the condition under which it is sent.
#pragma once

#include "Core/CoreTypes.h"
#include "Core/Name.h"

class FProperty;

struct FLifetimeProperty
{
	FProperty* Property = nullptr;
	// 0: always sent; other values are the net layer's replication conditions.
	int32 Condition = 0;
	// A reflected function of the object, found by name and called on the receiving peer after a value of this
	// member changed there; none for no notification.
	FName RepNotifyFunction;

	bool operator==(const FLifetimeProperty& Other) const = default;
};
