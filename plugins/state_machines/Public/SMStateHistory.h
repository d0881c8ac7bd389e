// FSMStateHistory: one ended state in an instance's history, oldest first.
#pragma once

#include "Core/DateTime.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

struct FSMStateHistory
{
	FGuid StateGuid;
	FDateTime StartTime;
	float TimeInState = 0.f;
	float ServerTimeInState = -1.f;
	friend bool operator==(const FSMStateHistory&, const FSMStateHistory&) = default;
};
DECLARE_STRUCT(FSMStateHistory, SMSystem)
