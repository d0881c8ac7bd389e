// The component's transaction queue: the requests that turn state changes into records, the queue, its periodic
// flush through the remote calls, and how records and full synchronisations are applied to the instance.
#include "SMStateMachineComponent.h"

#include "Engine/ActorChannel.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Net/NetCodec.h"
#include "SMInstance.h"
#include "SMStateMachine.h"
#include "SMState_Base.h"
#include "SMTransition.h"

#include <cmath>

namespace
{
using S = USMStateMachineComponent;
constexpr uint32 RequestBits = S::NF_RequestAppliesLocally | S::NF_RequestHasAuthority | S::NF_RequestQueuesForServer;
constexpr uint8 TransactionQueueBit = 0x1;
constexpr uint8 DeferredQueueBit = 0x2;

ENetRole RemoteRoleOf(const AActor* Actor)
{
	return Actor ? Actor->GetRemoteRole() : ROLE_None;
}

// The three request bits for the length of one request; the bits of an enclosing request come back after it.
class FScopedRequestBits
{
public:
	FScopedRequestBits(S& InComponent, bool bAppliesLocally, bool bHasAuthority, bool bQueuesForServer)
	    : Component(InComponent), Saved(InComponent.NetworkFlags & RequestBits)
	{
		Component.SetNetworkFlag(S::NF_RequestAppliesLocally, bAppliesLocally);
		Component.SetNetworkFlag(S::NF_RequestHasAuthority, bHasAuthority);
		Component.SetNetworkFlag(S::NF_RequestQueuesForServer, bQueuesForServer);
	}
	FScopedRequestBits(S& InComponent, bool bAppliesLocally)
	    : FScopedRequestBits(InComponent, bAppliesLocally, InComponent.HasAuthority(), InComponent.IsAutonomousClient())
	{
	}
	~FScopedRequestBits() { Component.NetworkFlags = (Component.NetworkFlags & ~RequestBits) | Saved; }
	FScopedRequestBits(const FScopedRequestBits&) = delete;
	FScopedRequestBits& operator=(const FScopedRequestBits&) = delete;

private:
	S& Component;
	uint32 Saved;
};

// Upper bounds of one record on the wire, so that a batch ends before a call would pass the codec's caps.
int32 MaxEncodedBytes(const FSMTransitionTransaction& Transaction)
{
	return 64 + 20 * Transaction.AdditionalGuids.Num();
}
int32 MaxEncodedBytes(const FSMActivateStateTransaction&)
{
	return 40;
}

template <typename T>
bool BatchIsFull(const TArray<T>& Batch, int32 BatchBytes, const T& Next)
{
	const FNetLimits& Limits = FNetLimits::Get();
	// Room for the call's own framing.
	const int32 MaxBytes = Limits.MaxCallBytes - 256;
	return Batch.Num() >= Limits.MaxArrayNum || BatchBytes + MaxEncodedBytes(Next) > MaxBytes;
}

// Every machine takes the states its full synchronisation listed: missing ones start, others end.
void MatchTemporaryInitialStates(FSMStateMachine* Machine, int32 Depth)
{
	if (!Machine || Depth > 64)
		return;
	if (Machine->ReferencedStateMachine)
	{
		MatchTemporaryInitialStates(&Machine->ReferencedStateMachine->GetRootStateMachine(), Depth + 1);
		return;
	}
	const TArray<FSMState_Base*> Wanted = Machine->TemporaryInitialStates;
	Machine->TemporaryInitialStates.Empty();
	for (FSMState_Base* State : Machine->ActiveStates.ToArray())
		if (!Wanted.Contains(State))
			Machine->RemoveActiveState(State);
	for (FSMState_Base* State : Wanted)
	{
		// A machine that stays active matches its own list; one that starts now starts from it.
		if (Machine->ActiveStates.Contains(State))
		{
			if (State->IsStateMachine())
				MatchTemporaryInitialStates(static_cast<FSMStateMachine*>(State), Depth + 1);
			continue;
		}
		Machine->AddActiveState(State);
		bool bShouldEvaluate = false;
		Machine->StartPendingState(State, bShouldEvaluate);
	}
}

// The temporary initial states of Machine, followed into each that is a machine (and into referenced roots).
void CollectTemporaryInitialStates(const FSMStateMachine* Machine, TArray<const FSMState_Base*>& Out, int32 Depth)
{
	if (!Machine || Depth > 64)
		return;
	if (Machine->ReferencedStateMachine)
	{
		CollectTemporaryInitialStates(&Machine->ReferencedStateMachine->GetRootStateMachine(), Out, Depth + 1);
		return;
	}
	for (const FSMState_Base* State : Machine->TemporaryInitialStates)
	{
		Out.Add(State);
		if (State->IsStateMachine())
			CollectTemporaryInitialStates(static_cast<const FSMStateMachine*>(State), Out, Depth + 1);
	}
}
} // namespace

// Predicates of the server's hold.

bool USMStateMachineComponent::IsServerHoldingForOwnerConnection() const
{
	const AActor* Owner = GetOwner();
	return IsConfiguredForNetworking() && HasAuthority() && !HasNetworkFlag(NF_OwnerConnectionKnown) && Owner &&
	       Owner->GetRemoteRole() == ROLE_AutonomousProxy && Owner->GetNetMode() != NM_ListenServer;
}

bool USMStateMachineComponent::IsServerWaitingForClientState() const
{
	return IsConfiguredForNetworking() && HasAuthority() && !CanChangeState() && !HasNetworkFlag(NF_ServerStateValid);
}

bool USMStateMachineComponent::IsServerHoldingTransactions() const
{
	return IsServerHoldingForOwnerConnection() || IsServerWaitingForClientState();
}

bool USMStateMachineComponent::ShouldDeferReceivedTransactions() const
{
	if (HasAuthority() || !IsConfiguredForNetworking())
		return false;
	if (R_Instance && bComponentInitialized && !HasNetworkFlag(NF_AwaitingFirstFullSync) &&
	    !HasNetworkFlag(NF_HasDeferredTransactions))
		return false;
	return true;
}

void USMStateMachineComponent::RefreshOwnerConnection()
{
	SetNetworkFlag(NF_OwnerConnectionKnown, false);
	AActor* Top = GetTopMostParentActor();
	if (!Top || Top->GetRemoteRole() != ROLE_AutonomousProxy)
		return;
	for (UActorChannel* Channel : CurrentActorChannels)
		if (Channel && Channel->GetActor() == Top)
		{
			SetNetworkFlag(NF_OwnerConnectionKnown, true);
			return;
		}
}

// Requests.

void USMStateMachineComponent::RequestInitialize(UObject* Context)
{
	if (!Context)
		Context = GetContextForInitialization();
	if (IsSimulatedProxy() && !HasAuthority())
		return;
	if (HasAuthority())
	{
		InitializeInstance(Context);
		return;
	}
	FScopedRequestBits Bits(*this, false);
	if (IsConfiguredForNetworking())
		SendInitialize(Context);
}

void USMStateMachineComponent::RequestStart()
{
	if (IsSimulatedProxy() && !HasAuthority())
		return;
	if (IsServerHoldingForOwnerConnection())
		RefreshOwnerConnection();
	const bool bNetworked = IsConfiguredForNetworking();
	const bool bStartLocal = !bNetworked || (CanApplyStateChangesImmediately() && !IsServerHoldingTransactions());
	const bool bLoadSync =
	    (CanChangeState() || HasAuthority()) && R_Instance && R_Instance->AreInitialStatesSetFromLoad();
	FScopedRequestBits Bits(*this, bStartLocal);
	if (HasAuthority() || HasNetworkFlag(NF_ClientInSync))
	{
		if (bNetworked && HasAuthority() && bStartLocal && !bLoadSync)
			RequestFullSync();
	}
	else if (CanChangeState())
	{
		// A client not yet in sync sends its own state first. Only a client that may change state has a state
		// worth sending: the server would pass any other's on, and every peer would apply a stale snapshot.
		FSMFullSyncTransaction Sync;
		const bool bBuilt = MakeFullSyncTransaction(Sync);
		if (bBuilt)
		{
			SetNetworkFlag(NF_ClientInSync, true);
			SetNetworkFlag(NF_AwaitingFirstFullSync | NF_FullSyncDeferred | NF_HasDeferredTransactions, false);
			SERVER_FullSync(Sync);
		}
		SetNetworkFlag(NF_StartRequestedBeforeInstance, !bBuilt);
	}
	if (bLoadSync && bNetworked)
	{
		if (HasAuthority() && !CanChangeState())
			SetNetworkFlag(NF_IgnoreNextClientFullSync, true);
		auto Sync = std::make_shared<FSMFullSyncTransaction>();
		if (MakeFullSyncTransaction(*Sync))
		{
			Sync->bFromUserLoad = true;
			QueueTransaction(Sync);
		}
	}
	if (bNetworked)
		SendStart(ESMTransactionType::SM_Start);
	if (bStartLocal)
		StartLocal();
}

void USMStateMachineComponent::RequestStop()
{
	if (IsSimulatedProxy() && !HasAuthority())
		return;
	const bool bNetworked = IsConfiguredForNetworking();
	const bool bStopLocal = !bNetworked || (CanApplyStateChangesImmediately() && !IsServerHoldingTransactions());
	FScopedRequestBits Bits(*this, bStopLocal);
	if (bNetworked)
		SendStart(ESMTransactionType::SM_Stop);
	if (bStopLocal)
		StopLocal();
}

void USMStateMachineComponent::RequestShutdown()
{
	if (IsBeingDestroyed() || UObject::IsBeingDestroyed())
		return;
	if (IsSimulatedProxy() && !HasAuthority())
		return;
	const bool bApplyLocal = HasAuthority() || CanApplyStateChangesImmediately();
	FScopedRequestBits Bits(*this, bApplyLocal);
	if (IsConfiguredForNetworking())
		SendStart(ESMTransactionType::SM_Shutdown);
	if (!bApplyLocal)
		return;
	// Queued changes reach the clients before the shutdown.
	if (HasAuthority())
		FlushTransactionQueue(TransactionQueue);
	ShutdownLocal();
}

void USMStateMachineComponent::RequestTakeTransitions(const FSMTransitionTransaction& Transaction)
{
	if (!CanChangeState())
		return;
	FScopedRequestBits Bits(*this, CanApplyStateChangesImmediately());
	if (IsConfiguredForNetworking())
		SendTakeTransitions(Transaction);
}

void USMStateMachineComponent::RequestActivateState(const FGuid& PathGuid, bool bActive, bool bSetAllParents,
                                                    bool bActivateNow)
{
	FSMState_Base* State = R_Instance && CanChangeState() ? R_Instance->FindStateByPathGuid(PathGuid) : nullptr;
	if (!State)
		return;
	const bool bApplyLocal = CanApplyStateChangesImmediately();
	FScopedRequestBits Bits(*this, bApplyLocal);
	FSMActivateStateTransaction Record;
	Record.BaseGuid = State->PathGuid;
	Record.TimeInState = bActive ? 0.f : State->TimeInState;
	Record.bIsActive = bActive;
	Record.bSetAllParents = bSetAllParents;
	if (IsConfiguredForNetworking())
		SendActivateState(Record);
	if (bApplyLocal && R_Instance)
		R_Instance->ApplyStateActivation(Record.BaseGuid, bActive, bSetAllParents, bActivateNow);
}

void USMStateMachineComponent::RequestFullSync()
{
	SERVER_RequestFullSync(false);
}

// Queueing and sending. "Send" queues on an autonomous client (the flush sends it) and calls the server otherwise;
// on the server that call runs at once and queues the record there.

void USMStateMachineComponent::QueueTransaction(FTransactionPtr Transaction)
{
	if (!IsConfiguredForNetworking())
	{
		if (!HasNetworkFlag(NF_RequestAppliesLocally))
			FlushTransactionQueue(TransactionQueue);
		return;
	}
	Transaction->bAppliedLocally |= HasNetworkFlag(NF_RequestAppliesLocally);
	Transaction->bOriginatedFromServer |= HasNetworkFlag(NF_RequestHasAuthority);
	Transaction->RecordedOwnerRole = uint8(RemoteRoleOf(GetOwner()));
	TransactionQueue.Add(std::move(Transaction));
}

void USMStateMachineComponent::SendStart(ESMTransactionType Type)
{
	if (HasNetworkFlag(NF_RequestQueuesForServer))
	{
		QueueTransaction(std::make_shared<FSMTransaction_Base>(Type));
		return;
	}
	const FSMTransaction_Base Record(Type);
	if (Type == ESMTransactionType::SM_Start)
		SERVER_Start(Record);
	else if (Type == ESMTransactionType::SM_Stop)
		SERVER_Stop(Record);
	else
		SERVER_Shutdown(Record);
}

void USMStateMachineComponent::SendTakeTransitions(const FSMTransitionTransaction& Transaction)
{
	if (HasNetworkFlag(NF_RequestQueuesForServer))
		QueueTransaction(std::make_shared<FSMTransitionTransaction>(Transaction));
	else
		SERVER_TakeTransitions(TArray<FSMTransitionTransaction>{Transaction});
}

void USMStateMachineComponent::SendActivateState(const FSMActivateStateTransaction& Transaction)
{
	if (HasNetworkFlag(NF_RequestQueuesForServer))
		QueueTransaction(std::make_shared<FSMActivateStateTransaction>(Transaction));
	else
		SERVER_ActivateStates(TArray<FSMActivateStateTransaction>{Transaction});
}

void USMStateMachineComponent::SendInitialize(UObject* Context)
{
	if (HasNetworkFlag(NF_RequestQueuesForServer))
		QueueTransaction(std::make_shared<FSMInitializeTransaction>(Context));
	else
		SERVER_Initialize(FSMInitializeTransaction(Context));
}

// The owner's answer to a Start or Stop from the server goes the way its own requests go: behind its pending
// records, so the server and everyone it passes the answer to see the owner's order.
// Only a server that may not change the machine itself (a client-owned one) waits for the owner's answer; a server
// that applied its record would apply the answer a second time.
bool USMStateMachineComponent::ShouldAnswerServerStartStop(const FSMTransaction_Base& Transaction) const
{
	return Transaction.bOriginatedFromServer && !HasAuthority() && CanChangeState() &&
	       StateChangeAuthority == ESMNetworkConfigurationType::SM_Client;
}

void USMStateMachineComponent::AnswerServerStartStop(ESMTransactionType Type)
{
	FScopedRequestBits Bits(*this, CanClientChangeStateImmediately());
	SendStart(Type);
}

void USMStateMachineComponent::DeferTransaction(FTransactionPtr Transaction)
{
	DeferredTransactions.Add(std::move(Transaction));
	SetNetworkFlag(NF_HasDeferredTransactions, true);
}

// The periodic flush.

float USMStateMachineComponent::GetNetUpdatePeriod() const
{
	float Rate = 0.f;
	if (bUseOwnerNetUpdateFrequency)
		Rate = GetOwner() ? GetOwner()->NetUpdateFrequency : 0.f;
	else
		Rate = HasAuthority() ? ServerNetUpdateFrequency : ClientNetUpdateFrequency;
	// Anything not above zero (NaN included) is the slowest rate, so the queue is still sent.
	if (!(Rate > 0.f))
		Rate = 0.1f;
	return 1.f / Rate;
}

void USMStateMachineComponent::TickTransactionQueue(float DeltaTime)
{
	if (!IsConfiguredForNetworking())
		return;
	NetUpdateAccumulator += DeltaTime;
	if (!(NetUpdateAccumulator >= GetNetUpdatePeriod()))
		return;
	NetUpdateAccumulator = 0.f;
	if (HasAuthority())
	{
		if (!IsServerHoldingTransactions())
			FlushTransactionQueue(TransactionQueue);
		return;
	}
	if (TransactionQueue.IsEmpty())
		return;
	SetNetworkFlag(NF_ClientSendingQueue, true);
	FlushTransactionQueue(TransactionQueue);
	SetNetworkFlag(NF_ClientSendingQueue, false);
}

// A flush asked for while the same queue is being flushed (an event handler shutting the machine down, say) runs
// right after the running one, so nothing is sent twice and the order holds.
void USMStateMachineComponent::FlushTransactionQueue(TArray<FTransactionPtr>& Queue)
{
	const uint8 Bit = &Queue == &DeferredTransactions ? DeferredQueueBit : TransactionQueueBit;
	if (QueuesFlushing & Bit)
	{
		QueuesFlushOwed |= Bit;
		return;
	}
	QueuesFlushing |= Bit;
	do
	{
		QueuesFlushOwed &= ~Bit;
		RunFlush(Queue);
	} while (QueuesFlushOwed & Bit);
	QueuesFlushing &= ~Bit;
}

bool USMStateMachineComponent::ShouldServerMulticast() const
{
	return bIncludeSimulatedProxies || bAlwaysMulticast || HasNetworkFlag(NF_OwnerRoleChanged);
}

void USMStateMachineComponent::RunFlush(TArray<FTransactionPtr>& Queue)
{
	SetNetworkFlag(NF_HasDeferredTransactions, false);
	++FlushDepth;
	SetNetworkFlag(NF_FlushingQueue, true);
	TArray<FSMTransitionTransaction> Transitions;
	TArray<FSMActivateStateTransaction> Activations;
	int32 TransitionBytes = 0;
	int32 ActivationBytes = 0;
	bool bTransitionsMulticast = false;
	bool bActivationsMulticast = false;
	auto SendActivations = [&]
	{
		SendActivationsBatch(Activations, bActivationsMulticast);
		ActivationBytes = 0;
		bActivationsMulticast = false;
	};
	auto SendTransitions = [&]
	{
		SendTransitionsBatch(Transitions, bTransitionsMulticast);
		TransitionBytes = 0;
		bTransitionsMulticast = false;
	};

	if (HasAuthority() && HasNetworkFlag(NF_FullSyncPending))
	{
		SetNetworkFlag(NF_FullSyncPending | NF_OwnerRoleChanged, false);
		FSMFullSyncTransaction Empty;
		Empty.bOriginatedFromServer = true;
		if (ShouldServerMulticast())
			MULTICAST_FullSync(Empty);
		else
		{
			CLIENT_FullSync(Empty);
			MULTICAST_FullSync_Implementation(Empty);
		}
		Queue.RemoveAll(
		    [](const FTransactionPtr& Record)
		    {
			    return Record->TransactionType == ESMTransactionType::SM_FullSync &&
			           !static_cast<const FSMFullSyncTransaction&>(*Record).bFromUserLoad;
		    });
	}

	// The records to process leave the queue now: what is queued while they run waits for the next flush, and
	// nothing that runs meanwhile can shift them.
	TArray<FTransactionPtr> Records = std::move(Queue);
	Queue.Reset();
	int32 Processed = 0;
	bool bLastWasFullSync = false;
	for (; Processed < Records.Num(); ++Processed)
	{
		const FTransactionPtr Record = Records[Processed];
		bool bRoleChanged = false;
		if (HasAuthority())
		{
			bRoleChanged = Record->RecordedOwnerRole != uint8(RemoteRoleOf(GetOwner()));
			SetNetworkFlag(NF_OwnerRoleChanged, bRoleChanged);
		}
		const ESMTransactionType Type = Record->TransactionType;
		if (Type == ESMTransactionType::SM_Transition)
		{
			SendActivations();
			const auto& Transition = static_cast<const FSMTransitionTransaction&>(*Record);
			if (BatchIsFull(Transitions, TransitionBytes, Transition))
				SendTransitions();
			Transitions.Add(Transition);
			TransitionBytes += MaxEncodedBytes(Transition);
			bTransitionsMulticast |= bRoleChanged;
			continue;
		}
		if (Type == ESMTransactionType::SM_State)
		{
			SendTransitions();
			const auto& Activation = static_cast<const FSMActivateStateTransaction&>(*Record);
			if (BatchIsFull(Activations, ActivationBytes, Activation))
				SendActivations();
			Activations.Add(Activation);
			ActivationBytes += MaxEncodedBytes(Activation);
			bActivationsMulticast |= bRoleChanged;
			continue;
		}
		SendActivations();
		SendTransitions();
		SetNetworkFlag(NF_OwnerRoleChanged, bRoleChanged);
		bLastWasFullSync = false;
		if (Type == ESMTransactionType::SM_FullSync)
		{
			const auto& Sync = static_cast<const FSMFullSyncTransaction&>(*Record);
			if (HasAuthority())
			{
				if (ShouldServerMulticast())
					MULTICAST_FullSync(Sync);
				else
				{
					CLIENT_FullSync(Sync);
					MULTICAST_FullSync_Implementation(Sync);
				}
			}
			else if (HasNetworkFlag(NF_ClientSendingQueue))
				SERVER_FullSync(Sync);
			else
				ApplyFullSync(Sync);
			SetNetworkFlag(NF_FullSyncDeferred, false);
			bLastWasFullSync = Processed == Records.Num() - 1;
		}
		else if (Type == ESMTransactionType::SM_Start || Type == ESMTransactionType::SM_Stop)
		{
			const bool bStart = Type == ESMTransactionType::SM_Start;
			FScopedRequestBits Bits(*this, Record->bAppliedLocally);
			if (HasAuthority())
			{
				// A Start or Stop the server may not apply itself goes to the owner, whose answer brings everyone
				// else along in the owner's order; unless the owner it was meant for has changed to another one.
				// With no owner left nobody answers, so nobody else may take it either.
				const bool bForOwner = Record->bOriginatedFromServer && !Record->bAppliedLocally && !CanChangeState();
				const bool bNewOwner = bRoleChanged && RemoteRoleOf(GetOwner()) == ROLE_AutonomousProxy;
				if (ShouldServerMulticast() && (!bForOwner || bNewOwner))
					bStart ? MULTICAST_Start(*Record) : MULTICAST_Stop(*Record);
				else
				{
					bStart ? CLIENT_Start(*Record) : CLIENT_Stop(*Record);
					bStart ? MULTICAST_Start_Implementation(*Record) : MULTICAST_Stop_Implementation(*Record);
				}
			}
			else if (HasNetworkFlag(NF_ClientSendingQueue))
				bStart ? SERVER_Start(*Record) : SERVER_Stop(*Record);
			else
			{
				// A deferred Start or Stop from the server is answered when it is applied.
				const bool bAnswer = ShouldAnswerServerStartStop(*Record);
				if (bAnswer)
					AnswerServerStartStop(Type);
				if (!bAnswer || CanClientChangeStateImmediately())
					bStart ? StartLocal() : StopLocal();
			}
		}
		else if (Type == ESMTransactionType::SM_Initialize)
		{
			const auto& Initialize = static_cast<const FSMInitializeTransaction&>(*Record);
			if (HasAuthority())
				InitializeInstance(Initialize.Context);
			else
				SERVER_Initialize(Initialize);
		}
		else if (Type == ESMTransactionType::SM_Shutdown)
		{
			FScopedRequestBits Bits(*this, Record->bAppliedLocally);
			if (HasAuthority())
			{
				if (ShouldServerMulticast())
					MULTICAST_Shutdown(*Record);
				else
				{
					CLIENT_Shutdown(*Record);
					MULTICAST_Shutdown_Implementation(*Record);
				}
				continue;
			}
			if (HasNetworkFlag(NF_ClientSendingQueue))
				SERVER_Shutdown(*Record);
			else
				ShutdownLocal();
			// A client's shutdown ends its flush; later records stay queued.
			++Processed;
			break;
		}
	}
	SendActivations();
	SendTransitions();
	SetNetworkFlag(NF_OwnerRoleChanged, false);
	if (Processed < Records.Num())
	{
		TArray<FTransactionPtr> Rest;
		for (int32 Index = Processed; Index < Records.Num(); ++Index)
			Rest.Add(Records[Index]);
		for (FTransactionPtr& Later : Queue)
			Rest.Add(std::move(Later));
		Queue = std::move(Rest);
	}
	if (!HasAuthority() && bLastWasFullSync && HasNetworkFlag(NF_ClientInSync) && R_Instance &&
	    !R_Instance->HasStarted() && bStartOnBeginPlay && CanClientChangeStateImmediately())
		RequestStart();
	if (--FlushDepth == 0)
		SetNetworkFlag(NF_FlushingQueue, false);
}

void USMStateMachineComponent::SendActivationsBatch(TArray<FSMActivateStateTransaction>& Batch, bool bMulticast)
{
	if (Batch.IsEmpty())
		return;
	const TArray<FSMActivateStateTransaction> Records = std::move(Batch);
	Batch.Reset();
	TArray<FSMActivateStateTransaction> Out = Records;
	if (HasAuthority())
	{
		if (R_Instance)
			for (FSMActivateStateTransaction& Record : Out)
				if (const FSMState_Base* State = R_Instance->FindStateByPathGuid(Record.BaseGuid))
					Record.TimeInState = State->TimeInState;
		// The batch's own records decide, not the record that ended it.
		if (bIncludeSimulatedProxies || bAlwaysMulticast || bMulticast)
			MULTICAST_ActivateStates(Out);
		else
		{
			CLIENT_ActivateStates(Out);
			MULTICAST_ActivateStates_Implementation(Out);
		}
	}
	else if (HasNetworkFlag(NF_ClientSendingQueue))
		SERVER_ActivateStates(Out);
	else
		ApplyActivateStates(Out);
}

void USMStateMachineComponent::SendTransitionsBatch(TArray<FSMTransitionTransaction>& Batch, bool bMulticast)
{
	if (Batch.IsEmpty())
		return;
	TArray<FSMTransitionTransaction> Out = std::move(Batch);
	Batch.Reset();
	if (HasAuthority())
	{
		const FDateTime Now = FDateTime::UtcNow();
		for (FSMTransitionTransaction& Record : Out)
		{
			Record.Timestamp = Now;
			if (!R_Instance)
				continue;
			const FSMState_Base* Source = nullptr;
			if (Record.AdditionalGuids.Num() == 2)
				Source = R_Instance->FindStateByPathGuid(Record.AdditionalGuids[0]);
			else if (const FSMTransition* Transition = R_Instance->FindTransitionByPathGuid(Record.BaseGuid))
				Source = Transition->FromState;
			if (!Source)
				continue;
			if (NetworkTickConfiguration == ESMNetworkConfigurationType::SM_Client && bCalculateServerTimeForClients)
			{
				// The server does not tick this machine, so it works the time out from the clock.
				const double Seconds = double((Now - Source->StartTime).GetTicks()) * 0.0000001;
				Record.ActiveTime = Seconds < 0.0 ? -1.f : float(Seconds);
			}
			else
				Record.ActiveTime = Source->TimeInState;
		}
		if (bIncludeSimulatedProxies || bAlwaysMulticast || bMulticast)
			MULTICAST_TakeTransitions(Out);
		else
		{
			CLIENT_TakeTransitions(Out);
			MULTICAST_TakeTransitions_Implementation(Out);
		}
	}
	else if (HasNetworkFlag(NF_ClientSendingQueue))
		SERVER_TakeTransitions(Out);
	else
		ApplyTakeTransitions(Out, false);
}

// Applying records.

void USMStateMachineComponent::ApplyActivateStates(const TArray<FSMActivateStateTransaction>& Transactions)
{
	if (!R_Instance)
		return;
	for (const FSMActivateStateTransaction& Record : Transactions)
	{
		if (Record.bAppliedLocally || !R_Instance)
			continue;
		FSMState_Base* State = R_Instance->FindStateByPathGuid(Record.BaseGuid);
		if (!State)
			continue;
		R_Instance->ApplyStateActivation(State->PathGuid, Record.bIsActive, Record.bSetAllParents, true);
		State->SetServerTimeInState(Record.TimeInState);
	}
	if (R_Instance && !CanTickInstance() && !R_Instance->GetPendingStateActivations().IsEmpty())
		UpdateLocal(0.f);
}

void USMStateMachineComponent::ApplyTakeTransitions(const TArray<FSMTransitionTransaction>& Transactions,
                                                    bool bAppliedByAuthority)
{
	if (!R_Instance || !R_Instance->IsInitialized() || R_Instance->GetPathGuidToNode().IsEmpty())
		return;
	const FDateTime Now = FDateTime::UtcNow();
	for (const FSMTransitionTransaction& Received : Transactions)
	{
		USMInstance* Instance = R_Instance;
		if (Received.bAppliedLocally || !Instance || !Instance->IsInitialized())
			continue;
		FSMTransitionTransaction Record = Received;
		if (bAppliedByAuthority)
			Record.bAppliedByAuthority = true;
		FSMNode_Base* const* Node = Instance->GetPathGuidToNode().Find(Record.BaseGuid);
		FSMTransition* const* Found = Instance->GetPathGuidToTransition().Find(Record.BaseGuid);
		FSMStateMachine* Machine = Node && *Node ? (*Node)->OwnerNode : nullptr;
		FSMTransition* Transition = Found ? *Found : nullptr;
		if (!Machine || !Transition)
			continue;
		FSMState_Base* Source = Transition->FromState;
		FSMState_Base* Destination = Transition->ToState;
		if (Record.AdditionalGuids.Num() == 2)
		{
			FSMState_Base* const* From = Instance->GetPathGuidToState().Find(Record.AdditionalGuids[0]);
			FSMState_Base* const* To = Instance->GetPathGuidToState().Find(Record.AdditionalGuids[1]);
			if (!From || !To || !*From || !*To)
				continue;
			Source = *From;
			Destination = *To;
		}
		FSMState_Base* OwnSource = Transition->FromState;
		if (OwnSource && !OwnSource->IsActive() && Machine->GetEffectiveRoot()->ActiveStates.Contains(OwnSource))
			OwnSource->StartState();
		if (Machine->TakeTransition(Transition, Source, Destination, &Record, 0.f, &Now))
		{
			// The destination starts before a running state is evaluated: a transition this peer takes from that
			// state now is sent behind the record, and the peers it reaches start the destination first too.
			FSMEvaluationRun Run;
			Machine->MakeWaitingStatesFirstRun(Run);
			Machine->EvaluateActiveStates(0.f, true, Run);
		}
	}
}

// Full synchronisations.

bool USMStateMachineComponent::MakeFullSyncTransaction(FSMFullSyncTransaction& OutTransaction) const
{
	// Only an initialised instance describes a state worth sending.
	if (!R_Instance || !R_Instance->IsInitialized())
		return false;
	OutTransaction = FSMFullSyncTransaction();
	TArray<const FSMState_Base*> States;
	if (R_Instance->HasStarted())
	{
		TArray<FSMState_Base*> Active;
		R_Instance->GetRootStateMachine().GetAllActiveStates(Active);
		for (const FSMState_Base* State : Active)
			States.Add(State);
	}
	else
		CollectTemporaryInitialStates(&R_Instance->GetRootStateMachine(), States, 0);
	for (const FSMState_Base* State : States)
	{
		FSMFullSyncStateTransaction Entry;
		Entry.BaseGuid = State->PathGuid;
		Entry.TimeInState = State->TimeInState;
		OutTransaction.ActiveStates.Add(Entry);
	}
	OutTransaction.bOriginatedFromServer = HasAuthority();
	OutTransaction.bHasStarted = R_Instance->HasStarted();
	return true;
}

void USMStateMachineComponent::ApplyFullSync(const FSMFullSyncTransaction& Transaction)
{
	if (!R_Instance)
		return;
	if (Transaction.bForceFullRefresh)
		ConfigureInstanceNetworking();
	USMInstance* Instance = R_Instance;
	Instance->ClearLoadedStates();
	for (const FSMFullSyncStateTransaction& Entry : Transaction.ActiveStates)
	{
		FSMState_Base* State = Entry.BaseGuid.IsValid() ? Instance->FindStateByPathGuid(Entry.BaseGuid) : nullptr;
		if (!State)
			continue;
		FSMStateMachine* Owner = State->OwnerNode;
		if (Owner && !Owner->ReferencedStateMachine)
			Owner->AddTemporaryInitialState(State);
		State->SetServerTimeInState(Entry.TimeInState);
	}
	if (Instance->HasStarted())
	{
		if (Transaction.bHasStarted)
			MatchTemporaryInitialStates(&Instance->GetRootStateMachine(), 0);
		else
			StopLocal();
	}
	else if (Transaction.bHasStarted)
	{
		if (Transaction.ActiveStates.IsEmpty())
		{
			// The sender's machine runs with no state active: this one runs too, so that later records act on a
			// running machine, but enters no state the sender is not in.
			Instance->SetStatus(USMInstance::SF_HasStarted, true);
			Instance->GetRootStateMachine().SetIsActive(true);
		}
		else
			StartLocal();
	}
	if (HasAuthority())
	{
		if (HasNetworkFlag(NF_ServerOwesFullSync))
			RequestFullSync();
		SetNetworkFlag(NF_ServerOwesFullSync, false);
		SetNetworkFlag(NF_ServerStateValid, true);
		return;
	}
	SetNetworkFlag(NF_AwaitingFirstFullSync | NF_FullSyncDeferred | NF_HasDeferredTransactions, false);
	SetNetworkFlag(NF_ClientInSync, true);
}
