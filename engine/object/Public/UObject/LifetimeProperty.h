// FLifetimeProperty: one entry of an object's replicated-property list, the member a net layer keeps in sync with
// its remote copies and the condition under which it is sent.
#pragma once

#include "Core/CoreTypes.h"

class FProperty;

struct FLifetimeProperty
{
	FProperty* Property = nullptr;
	// 0: always sent; other values are the net layer's replication conditions.
	int32 Condition = 0;

	bool operator==(const FLifetimeProperty& Other) const = default;
};
