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
	// The node the record was built from; not reflected, so a copied-in record from a Blueprint has none.
	const FSMNode_Base* Node = nullptr;

	FSMInfo_Base() = default;
	explicit FSMInfo_Base(const FSMNode_Base* InNode);
	FSMInfo_Base(const FSMInfo_Base&) = default;
	FSMInfo_Base& operator=(const FSMInfo_Base&) = default;
	virtual ~FSMInfo_Base() = default;
	// "(Name)", or "(null)" for a record of no node.
	virtual FString ToString() const;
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
	// "from (A) to (B) by transition <node-instance class> with priority <n>.", empty without a transition.
	FString ToString() const override;
};
DECLARE_STRUCT(FSMTransitionInfo, SMSystem)
