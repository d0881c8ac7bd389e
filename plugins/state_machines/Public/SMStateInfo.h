// FSMInfo_Base and FSMStateInfo: read-only records of a node and of a state, handed to Blueprints.
#pragma once

#include "SMTransitionInfo.h"

struct FSMStateInfo : FSMInfo_Base
{
	TArray<FSMTransitionInfo> OutgoingTransitions;
	bool bIsEndState = false;

	FSMStateInfo() = default;
	explicit FSMStateInfo(const FSMState_Base* State);
};
DECLARE_STRUCT(FSMStateInfo, SMSystem)
