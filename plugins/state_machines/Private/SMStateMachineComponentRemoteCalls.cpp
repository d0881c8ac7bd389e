// The component's 21 reliable remote calls: their reflection with the engine's net flags, the senders that raise
// them through process-event (so the engine routes them), and their bodies.
#include "SMStateMachineComponent.h"

#include "Engine/NetDriver.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "SMInstance.h"
#include "UObject/FunctionCall.h"

#include <cmath>

namespace
{
using S = USMStateMachineComponent;

UFunction* ComponentFunction(const char* Name)
{
	return S::StaticClass()->FindFunctionByName(FName(Name));
}

// The kind each record struct stands for. A bare record's kind is the call's that carried it.
constexpr ESMTransactionType KindOf(const FSMInitializeTransaction&)
{
	return ESMTransactionType::SM_Initialize;
}
constexpr ESMTransactionType KindOf(const FSMTransitionTransaction&)
{
	return ESMTransactionType::SM_Transition;
}
constexpr ESMTransactionType KindOf(const FSMActivateStateTransaction&)
{
	return ESMTransactionType::SM_State;
}
constexpr ESMTransactionType KindOf(const FSMFullSyncTransaction&)
{
	return ESMTransactionType::SM_FullSync;
}

// A received record is kept under the kind of the call that carried it, never the kind its sender wrote in it: the
// queue and the deferred list read each record as the struct its kind names.
template <typename T>
std::shared_ptr<T> Copy(const T& Record, ESMTransactionType Kind)
{
	std::shared_ptr<T> Out = std::make_shared<T>(Record);
	Out->TransactionType = Kind;
	return Out;
}
template <typename T>
std::shared_ptr<T> Copy(const T& Record)
{
	return Copy(Record, KindOf(Record));
}

// The server's queued copy of a record a client sent: it came from the client, and the server applies it on receipt.
template <typename T>
std::shared_ptr<T> CopyReceived(std::shared_ptr<T> Queued, bool bFromClient)
{
	if (bFromClient)
	{
		Queued->bOriginatedFromServer = false;
		Queued->bAppliedLocally = true;
	}
	return Queued;
}
} // namespace

void USMStateMachineComponent::RegisterRemoteCalls(TClassBuilder<USMStateMachineComponent>& B)
{
	constexpr EFunctionFlags Server = FUNC_Net | FUNC_NetReliable | FUNC_NetServer;
	constexpr EFunctionFlags Client = FUNC_Net | FUNC_NetReliable | FUNC_NetClient;
	constexpr EFunctionFlags Multicast = FUNC_Net | FUNC_NetReliable | FUNC_NetMulticast;
	B.Function("SERVER_Initialize", &S::SERVER_Initialize_Implementation, Server, {"Transaction"});
	B.Function("SERVER_Start", &S::SERVER_Start_Implementation, Server, {"Transaction"});
	B.Function("SERVER_Stop", &S::SERVER_Stop_Implementation, Server, {"Transaction"});
	B.Function("SERVER_Shutdown", &S::SERVER_Shutdown_Implementation, Server, {"Transaction"});
	B.Function("SERVER_TakeTransitions", &S::SERVER_TakeTransitions_Implementation, Server, {"Transactions"});
	B.Function("SERVER_ActivateStates", &S::SERVER_ActivateStates_Implementation, Server, {"Transactions"});
	B.Function("SERVER_FullSync", &S::SERVER_FullSync_Implementation, Server, {"Transaction"});
	B.Function("SERVER_RequestFullSync", &S::SERVER_RequestFullSync_Implementation, Server, {"bForceFullRefresh"});
	B.Function("SERVER_Update", &S::SERVER_Update_Implementation, Server, {"DeltaTime"});
	B.Function("CLIENT_Start", &S::CLIENT_Start_Implementation, Client, {"Transaction"});
	B.Function("CLIENT_Stop", &S::CLIENT_Stop_Implementation, Client, {"Transaction"});
	B.Function("CLIENT_Shutdown", &S::CLIENT_Shutdown_Implementation, Client, {"Transaction"});
	B.Function("CLIENT_TakeTransitions", &S::CLIENT_TakeTransitions_Implementation, Client, {"Transactions"});
	B.Function("CLIENT_ActivateStates", &S::CLIENT_ActivateStates_Implementation, Client, {"Transactions"});
	B.Function("CLIENT_FullSync", &S::CLIENT_FullSync_Implementation, Client, {"Transaction"});
	B.Function("MULTICAST_Start", &S::MULTICAST_Start_Implementation, Multicast, {"Transaction"});
	B.Function("MULTICAST_Stop", &S::MULTICAST_Stop_Implementation, Multicast, {"Transaction"});
	B.Function("MULTICAST_Shutdown", &S::MULTICAST_Shutdown_Implementation, Multicast, {"Transaction"});
	B.Function("MULTICAST_TakeTransitions", &S::MULTICAST_TakeTransitions_Implementation, Multicast, {"Transactions"});
	B.Function("MULTICAST_ActivateStates", &S::MULTICAST_ActivateStates_Implementation, Multicast, {"Transactions"});
	B.Function("MULTICAST_FullSync", &S::MULTICAST_FullSync_Implementation, Multicast, {"Transaction"});
}

// Senders.

#define SM_REMOTE_CALL(Name, ParamType, Param)                                                                         \
	void USMStateMachineComponent::Name(ParamType Param)                                                               \
	{                                                                                                                  \
		static UFunction* const Function = ComponentFunction(#Name);                                                   \
		CallFunction(this, Function, Param);                                                                           \
	}
// A server call made on the server runs at once, inside its caller: it is this peer's own, whatever call is being
// received meanwhile.
#define SM_SERVER_CALL(Name, ParamType, Param)                                                                         \
	void USMStateMachineComponent::Name(ParamType Param)                                                               \
	{                                                                                                                  \
		static UFunction* const Function = ComponentFunction(#Name);                                                   \
		++LocalServerCalls;                                                                                            \
		CallFunction(this, Function, Param);                                                                           \
		--LocalServerCalls;                                                                                            \
	}
SM_SERVER_CALL(SERVER_Initialize, const FSMInitializeTransaction&, Transaction)
SM_SERVER_CALL(SERVER_Start, const FSMTransaction_Base&, Transaction)
SM_SERVER_CALL(SERVER_Stop, const FSMTransaction_Base&, Transaction)
SM_SERVER_CALL(SERVER_Shutdown, const FSMTransaction_Base&, Transaction)
SM_SERVER_CALL(SERVER_TakeTransitions, const TArray<FSMTransitionTransaction>&, Transactions)
SM_SERVER_CALL(SERVER_ActivateStates, const TArray<FSMActivateStateTransaction>&, Transactions)
SM_SERVER_CALL(SERVER_FullSync, const FSMFullSyncTransaction&, Transaction)
SM_SERVER_CALL(SERVER_RequestFullSync, bool, bForceFullRefresh)
SM_SERVER_CALL(SERVER_Update, float, DeltaTime)
SM_REMOTE_CALL(CLIENT_Start, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(CLIENT_Stop, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(CLIENT_Shutdown, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(CLIENT_TakeTransitions, const TArray<FSMTransitionTransaction>&, Transactions)
SM_REMOTE_CALL(CLIENT_ActivateStates, const TArray<FSMActivateStateTransaction>&, Transactions)
SM_REMOTE_CALL(CLIENT_FullSync, const FSMFullSyncTransaction&, Transaction)
SM_REMOTE_CALL(MULTICAST_Start, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(MULTICAST_Stop, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(MULTICAST_Shutdown, const FSMTransaction_Base&, Transaction)
SM_REMOTE_CALL(MULTICAST_TakeTransitions, const TArray<FSMTransitionTransaction>&, Transactions)
SM_REMOTE_CALL(MULTICAST_ActivateStates, const TArray<FSMActivateStateTransaction>&, Transactions)
SM_REMOTE_CALL(MULTICAST_FullSync, const FSMFullSyncTransaction&, Transaction)
#undef SM_REMOTE_CALL
#undef SM_SERVER_CALL

// A call whose body runs here because a client sent it; the server's own calls run with no sender.
bool USMStateMachineComponent::IsReceivedFromClient() const
{
	const UWorld* World = GetWorld();
	const UNetDriver* Driver = World ? World->GetNetDriver() : nullptr;
	return Driver && LocalServerCalls == 0 && HasAuthority() && Driver->GetReceivingConnection() != nullptr;
}

// Server bodies. A record that a client sent is applied here when it is queued, by the rule the flush's local run
// would apply it with, and marked so that run skips it: the server then applies its records in the order it
// sends them, and a full synchronisation built at any moment matches the records queued ahead of it.

void USMStateMachineComponent::SERVER_Initialize_Implementation(const FSMInitializeTransaction& Transaction)
{
	if (IsReceivedFromClient())
	{
		// A client names the outer of the server's instance: only a live object of this world will do.
		UObject* Context = Transaction.Context;
		if (Context && (!IsValid(Context) || Context->GetWorld() != GetWorld()))
			return;
	}
	auto Record = Copy(Transaction);
	if (IsReceivedFromClient())
		Record->bOriginatedFromServer = false;
	QueueTransaction(Record);
	// The initialisation is not held.
	if (IsServerHoldingTransactions())
		FlushTransactionQueue(TransactionQueue);
}

void USMStateMachineComponent::SERVER_Start_Implementation(const FSMTransaction_Base& Transaction)
{
	const bool bFromClient = IsReceivedFromClient();
	QueueTransaction(CopyReceived(Copy(Transaction, ESMTransactionType::SM_Start), bFromClient));
	if (bFromClient)
		StartLocal();
}

void USMStateMachineComponent::SERVER_Stop_Implementation(const FSMTransaction_Base& Transaction)
{
	const bool bFromClient = IsReceivedFromClient();
	QueueTransaction(CopyReceived(Copy(Transaction, ESMTransactionType::SM_Stop), bFromClient));
	if (bFromClient)
		StopLocal();
}

void USMStateMachineComponent::SERVER_Shutdown_Implementation(const FSMTransaction_Base& Transaction)
{
	const bool bFromClient = IsReceivedFromClient();
	QueueTransaction(CopyReceived(Copy(Transaction, ESMTransactionType::SM_Shutdown), bFromClient));
	if (!bFromClient)
		return;
	FlushTransactionQueue(DeferredTransactions);
	ShutdownLocal();
}

void USMStateMachineComponent::SERVER_TakeTransitions_Implementation(
    const TArray<FSMTransitionTransaction>& Transactions)
{
	const bool bFromClient = IsReceivedFromClient();
	// A client has no say over a server-owned machine.
	if (bFromClient && StateChangeAuthority == ESMNetworkConfigurationType::SM_Server)
		return;
	for (const FSMTransitionTransaction& Transaction : Transactions)
	{
		QueueTransaction(CopyReceived(Copy(Transaction), bFromClient));
	}
	if (bFromClient)
		ApplyTakeTransitions(Transactions, true);
}

void USMStateMachineComponent::SERVER_ActivateStates_Implementation(
    const TArray<FSMActivateStateTransaction>& Transactions)
{
	const bool bFromClient = IsReceivedFromClient();
	if (bFromClient && StateChangeAuthority == ESMNetworkConfigurationType::SM_Server)
		return;
	for (const FSMActivateStateTransaction& Transaction : Transactions)
	{
		QueueTransaction(CopyReceived(Copy(Transaction), bFromClient));
	}
	if (bFromClient)
		ApplyActivateStates(Transactions);
}

void USMStateMachineComponent::SERVER_FullSync_Implementation(const FSMFullSyncTransaction& Transaction)
{
	const bool bFromClient = IsReceivedFromClient();
	FSMFullSyncTransaction Received = Transaction;
	// The origin bit decides echoes and this very branch; a client cannot claim the server's.
	if (bFromClient)
		Received.bOriginatedFromServer = false;
	if ((Received.bOriginatedFromServer || !IsServerWaitingForClientState()) && !Received.bForceFullRefresh)
	{
		const bool bApplyHere = bFromClient && (!CanChangeState() || Received.bFromUserLoad);
		// A client's state that the server does not take is not passed on either: the other clients would
		// apply a state the server never had.
		if (bFromClient && !bApplyHere)
			return;
		auto Record = Copy(Received);
		if (bApplyHere)
			Record->bAppliedLocally = true;
		QueueTransaction(Record);
		if (bApplyHere)
			ApplyFullSync(Received);
		return;
	}
	if (!HasNetworkFlag(NF_IgnoreNextClientFullSync))
	{
		ApplyFullSync(Received);
		return;
	}
	if (HasAuthority())
	{
		SetNetworkFlag(NF_ServerStateValid, true);
		SetNetworkFlag(NF_ServerOwesFullSync, false);
	}
	SetNetworkFlag(NF_IgnoreNextClientFullSync, false);
}

void USMStateMachineComponent::SERVER_RequestFullSync_Implementation(bool bForceFullRefresh)
{
	// A failed build would tell every client that nothing runs.
	auto Record = std::make_shared<FSMFullSyncTransaction>();
	if (!MakeFullSyncTransaction(*Record))
		return;
	Record->bForceFullRefresh = bForceFullRefresh;
	QueueTransaction(Record);
}

void USMStateMachineComponent::SERVER_Update_Implementation(float DeltaTime)
{
	if (IsReceivedFromClient() && (!std::isfinite(DeltaTime) || DeltaTime < 0.f))
		return;
	UpdateLocal(DeltaTime);
}

// Client calls run the multicast body of their kind.

void USMStateMachineComponent::CLIENT_FullSync_Implementation(const FSMFullSyncTransaction& Transaction)
{
	MULTICAST_FullSync_Implementation(Transaction);
}

void USMStateMachineComponent::CLIENT_ActivateStates_Implementation(
    const TArray<FSMActivateStateTransaction>& Transactions)
{
	MULTICAST_ActivateStates_Implementation(Transactions);
}

void USMStateMachineComponent::CLIENT_TakeTransitions_Implementation(
    const TArray<FSMTransitionTransaction>& Transactions)
{
	MULTICAST_TakeTransitions_Implementation(Transactions);
}

void USMStateMachineComponent::CLIENT_Shutdown_Implementation(const FSMTransaction_Base& Transaction)
{
	MULTICAST_Shutdown_Implementation(Transaction);
}

// A client call reaches the owning connection only, but the role that makes this copy the owner comes with the
// actor's properties, which a reliable call can overtake. A server Start or Stop that the owner has to answer waits
// for that role (with everything received after it), or it would be taken as a proxy's and never answered.
bool USMStateMachineComponent::DeferUntilOwner(const FSMTransaction_Base& Transaction, ESMTransactionType Type)
{
	if (HasAuthority() || !Transaction.bOriginatedFromServer || IsAutonomousClient() ||
	    StateChangeAuthority != ESMNetworkConfigurationType::SM_Client)
		return false;
	DeferTransaction(Copy(Transaction, Type));
	bDeferredUntilOwner = true;
	return true;
}

void USMStateMachineComponent::CLIENT_Stop_Implementation(const FSMTransaction_Base& Transaction)
{
	if (!DeferUntilOwner(Transaction, ESMTransactionType::SM_Stop))
		MULTICAST_Stop_Implementation(Transaction);
}

void USMStateMachineComponent::CLIENT_Start_Implementation(const FSMTransaction_Base& Transaction)
{
	if (!DeferUntilOwner(Transaction, ESMTransactionType::SM_Start))
		MULTICAST_Start_Implementation(Transaction);
}

// Receiving bodies.

void USMStateMachineComponent::MULTICAST_ActivateStates_Implementation(
    const TArray<FSMActivateStateTransaction>& Transactions)
{
	// Already applied here by the request that sends it, or this client keeps its own state.
	if (HasNetworkFlag(NF_RequestAppliesLocally) || IsSelfAuthoritativeClient())
		return;
	if (ShouldDeferReceivedTransactions())
	{
		for (const FSMActivateStateTransaction& Transaction : Transactions)
			DeferTransaction(Copy(Transaction));
		return;
	}
	ApplyActivateStates(Transactions);
}

void USMStateMachineComponent::MULTICAST_TakeTransitions_Implementation(
    const TArray<FSMTransitionTransaction>& Transactions)
{
	if (HasNetworkFlag(NF_RequestAppliesLocally) || IsSelfAuthoritativeClient())
		return;
	if (ShouldDeferReceivedTransactions())
	{
		for (const FSMTransitionTransaction& Transaction : Transactions)
			DeferTransaction(Copy(Transaction));
		return;
	}
	ApplyTakeTransitions(Transactions, HasAuthority());
}

namespace
{
// The common guard of received Start, Stop and Shutdown records.
bool IgnoresReceivedRecord(const USMStateMachineComponent& C, const FSMTransaction_Base& Transaction)
{
	if (!C.HasAuthority() && Transaction.bOriginatedFromServer)
		return false;
	if (C.HasAuthority() && Transaction.bOriginatedFromServer && !C.CanChangeState())
		return true;
	return C.HasNetworkFlag(S::NF_RequestAppliesLocally) || C.IsSelfAuthoritativeClient();
}
} // namespace

bool USMStateMachineComponent::TakeReceivedStartStop(const FSMTransaction_Base& Transaction, ESMTransactionType Type)
{
	if (IgnoresReceivedRecord(*this, Transaction))
		return false;
	if (ShouldDeferReceivedTransactions())
	{
		DeferTransaction(Copy(Transaction, Type));
		return false;
	}
	if (ShouldAnswerServerStartStop(Transaction))
	{
		AnswerServerStartStop(Type);
		// An owner that waits for the server applies it when its answer comes back, in the server's order.
		return CanClientChangeStateImmediately();
	}
	return true;
}

void USMStateMachineComponent::MULTICAST_Start_Implementation(const FSMTransaction_Base& Transaction)
{
	if (TakeReceivedStartStop(Transaction, ESMTransactionType::SM_Start))
		StartLocal();
}

void USMStateMachineComponent::MULTICAST_Stop_Implementation(const FSMTransaction_Base& Transaction)
{
	if (TakeReceivedStartStop(Transaction, ESMTransactionType::SM_Stop))
		StopLocal();
}

void USMStateMachineComponent::MULTICAST_Shutdown_Implementation(const FSMTransaction_Base& Transaction)
{
	if (IgnoresReceivedRecord(*this, Transaction))
		return;
	FlushTransactionQueue(DeferredTransactions);
	ShutdownLocal();
}

void USMStateMachineComponent::MULTICAST_FullSync_Implementation(const FSMFullSyncTransaction& Transaction)
{
	const bool bFromServer = Transaction.bOriginatedFromServer;
	if (HasAuthority())
	{
		if ((!bFromServer || Transaction.bFromUserLoad || Transaction.bForceFullRefresh) &&
		    !Transaction.bAppliedLocally)
		{
			if (!CanChangeState() || Transaction.bFromUserLoad)
				ApplyFullSync(Transaction);
			return;
		}
	}
	if (!Transaction.bForceFullRefresh && (HasAuthority() || !bFromServer) &&
	    ((HasAuthority() && bFromServer && !CanChangeState()) || HasNetworkFlag(NF_RequestAppliesLocally) ||
	     IsSelfAuthoritativeClient()))
		return;
	if (HasAuthority())
		return;
	if (HasNetworkFlag(NF_ClientInSync) && CanChangeState() && !Transaction.bFromUserLoad &&
	    !Transaction.bForceFullRefresh)
		return;
	if (R_Instance && IsValid(R_Instance) && bComponentInitialized)
	{
		DeferredTransactions.Empty();
		ApplyFullSync(Transaction);
		if (R_Instance && !R_Instance->HasStarted() && bStartOnBeginPlay && CanClientChangeStateImmediately())
			RequestStart();
		return;
	}
	SetNetworkFlag(NF_FullSyncDeferred, true);
	DeferredTransactions.Empty();
	DeferTransaction(Copy(Transaction));
}
