// Transaction records of networked state changes. Reflected members travel with the remote calls, in declaration
// order; the others stay on the machine that made the record (a receiver always sees their defaults).
#pragma once

#include "Core/DateTime.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

class UObject;

// The values travel: never reorder them.
enum class ESMTransactionType : uint8
{
	SM_Unknown = 0,
	SM_Transition = 1,
	SM_State = 2,
	SM_FullSync = 3,
	SM_Start = 4,
	SM_Stop = 5,
	SM_Initialize = 6,
	SM_Shutdown = 7,
};
DECLARE_ENUM(ESMTransactionType, SMSystem, {"SM_Unknown", ESMTransactionType::SM_Unknown},
             {"SM_Transition", ESMTransactionType::SM_Transition}, {"SM_State", ESMTransactionType::SM_State},
             {"SM_FullSync", ESMTransactionType::SM_FullSync}, {"SM_Start", ESMTransactionType::SM_Start},
             {"SM_Stop", ESMTransactionType::SM_Stop}, {"SM_Initialize", ESMTransactionType::SM_Initialize},
             {"SM_Shutdown", ESMTransactionType::SM_Shutdown})

// Start, stop and shutdown travel as this bare record.
struct FSMTransaction_Base
{
	// Not sent: the owner actor's remote role when the record was queued.
	uint8 RecordedOwnerRole = 0;
	ESMTransactionType TransactionType = ESMTransactionType::SM_Unknown;
	// Made by the authority, or queued during an authority request.
	bool bOriginatedFromServer = false;
	// Not sent: already applied on the machine that queued it, so its own local run skips it.
	bool bAppliedLocally = false;

	FSMTransaction_Base() = default;
	explicit FSMTransaction_Base(ESMTransactionType Type) : TransactionType(Type) {}
};
DECLARE_STRUCT(FSMTransaction_Base, SMSystem)

struct FSMInitializeTransaction : FSMTransaction_Base
{
	UObject* Context = nullptr;

	FSMInitializeTransaction() : FSMTransaction_Base(ESMTransactionType::SM_Initialize) {}
	explicit FSMInitializeTransaction(UObject* InContext) : FSMInitializeTransaction() { Context = InContext; }
};
DECLARE_STRUCT(FSMInitializeTransaction, SMSystem)

struct FSMTransitionTransaction : FSMTransaction_Base
{
	// Path guid of the transition.
	FGuid BaseGuid;
	// Empty for a plain transition; for one taken as part of a chain, the chain's source and final destination.
	TArray<FGuid> AdditionalGuids;
	// UTC, set by the server when it sends.
	FDateTime Timestamp;
	float ActiveTime = 0.f;
	// Not sent: the authority applied the record and keeps its own server time.
	bool bAppliedByAuthority = false;

	FSMTransitionTransaction() : FSMTransaction_Base(ESMTransactionType::SM_Transition) {}
};
DECLARE_STRUCT(FSMTransitionTransaction, SMSystem)

struct FSMActivateStateTransaction : FSMTransaction_Base
{
	FGuid BaseGuid;
	float TimeInState = 0.f;
	bool bIsActive = false;
	bool bSetAllParents = false;

	FSMActivateStateTransaction() : FSMTransaction_Base(ESMTransactionType::SM_State) {}
};
DECLARE_STRUCT(FSMActivateStateTransaction, SMSystem)

// One active state of a full synchronisation.
struct FSMFullSyncStateTransaction : FSMTransaction_Base
{
	FGuid BaseGuid;
	float TimeInState = 0.f;

	FSMFullSyncStateTransaction() : FSMTransaction_Base(ESMTransactionType::SM_FullSync) {}
};
DECLARE_STRUCT(FSMFullSyncStateTransaction, SMSystem)

struct FSMFullSyncTransaction : FSMTransaction_Base
{
	TArray<FSMFullSyncStateTransaction> ActiveStates;
	bool bHasStarted = false;
	// The states come from a load of saved states.
	bool bFromUserLoad = false;
	bool bForceFullRefresh = false;

	FSMFullSyncTransaction() : FSMTransaction_Base(ESMTransactionType::SM_FullSync) {}
};
DECLARE_STRUCT(FSMFullSyncTransaction, SMSystem)
