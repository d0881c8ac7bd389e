// Transaction records of networked state changes; the taken-transition record is the one the evaluation makes.
#pragma once

#include "Core/DateTime.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

enum class ESMTransactionType : uint8
{
	SM_Unknown,
	SM_Transition,
	SM_State,
	SM_Start,
	SM_Stop,
	SM_Initialize,
	SM_Shutdown,
	SM_FullSync,
};
DECLARE_ENUM(ESMTransactionType, SMSystem, {"SM_Unknown", ESMTransactionType::SM_Unknown},
	{"SM_Transition", ESMTransactionType::SM_Transition}, {"SM_State", ESMTransactionType::SM_State},
	{"SM_Start", ESMTransactionType::SM_Start}, {"SM_Stop", ESMTransactionType::SM_Stop},
	{"SM_Initialize", ESMTransactionType::SM_Initialize}, {"SM_Shutdown", ESMTransactionType::SM_Shutdown},
	{"SM_FullSync", ESMTransactionType::SM_FullSync})

struct FSMTransaction_Base
{
	uint8 RecordedOwnerRole = 0;
	ESMTransactionType TransactionType = ESMTransactionType::SM_Unknown;
	bool bOriginatedFromServer = false;
	bool bAppliedLocally = false;
};
DECLARE_STRUCT(FSMTransaction_Base, SMSystem)

struct FSMTransitionTransaction : FSMTransaction_Base
{
	FGuid BaseGuid;
	TArray<FGuid> AdditionalGuids;
	FDateTime Timestamp;
	float ActiveTime = 0.f;
	// Not sent: the authority applied the record and keeps its own server time.
	bool bAppliedByAuthority = false;

	FSMTransitionTransaction() { TransactionType = ESMTransactionType::SM_Transition; }
};
DECLARE_STRUCT(FSMTransitionTransaction, SMSystem)
