// FSMTransitionInfo: the read-only record of a transition handed to Blueprints (with the shared node record).
#pragma once

#include "Core/DateTime.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

class USMNodeInstance;
struct FSMNode_Base;
struct FSMState_Base;
struct FSMTransition;

struct FSMInfo_Base
{
	FString NodeName;
	FGuid Guid;
	FGuid OwnerGuid;
	FGuid NodeGuid;
	FGuid OwnerNodeGuid;
	USMNodeInstance* NodeInstance = nullptr;

	FSMInfo_Base() = default;
	explicit FSMInfo_Base(const FSMNode_Base* Node);
};
DECLARE_STRUCT(FSMInfo_Base, SMSystem)

struct FSMTransitionInfo : FSMInfo_Base
{
	FGuid FromStateGuid;
	FGuid ToStateGuid;
	int32 Priority = 0;
	FDateTime LastNetworkTimestamp;

	FSMTransitionInfo() = default;
	explicit FSMTransitionInfo(const FSMTransition* Transition);
};
DECLARE_STRUCT(FSMTransitionInfo, SMSystem)
