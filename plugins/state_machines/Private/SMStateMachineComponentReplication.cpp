// The component's replication: its replicated settings and instance, the instance and its referenced instances as
// sub-objects, the actor channels it has seen, a client's start-up from the replicated instance, and the server's
// answer to a change of the owning pawn's controller.
#include "SMStateMachineComponent.h"

#include "Engine/ActorChannel.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/Pawn.h"
#include "SMInstance.h"
#include "TimerManager.h"
#include "UObject/LifetimeProperty.h"
#include "UObject/WeakObjectPtr.h"

void USMStateMachineComponent::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	Super::GetLifetimeReplicatedProps(OutLifetimeProps);
	static const FName Names[] = {
	    "R_Instance",
	    "StateMachineClass",
	    "NetworkTickConfiguration",
	    "StateChangeAuthority",
	    "NetworkStateExecution",
	    "bIncludeSimulatedProxies",
	    "bAlwaysMulticast",
	    "bWaitForTransactionsFromServer",
	    "ReplicatedInitializationMode",
	    "NetworkTransitionEnteredConfiguration",
	    "bHandleControllerChange",
	    "bCalculateServerTimeForClients",
	    "bUseOwnerNetUpdateFrequency",
	    "ClientNetUpdateFrequency",
	    "bInitializeOnBeginPlay",
	    "bStartOnBeginPlay",
	    "bStopOnEndPlay",
	    "BeginPlayInitializationMode",
	    "bReuseInstanceAfterShutdown",
	};
	for (const FName& Name : Names)
		if (FProperty* Property = StaticClass()->FindPropertyByName(Name))
			OutLifetimeProps.Add(
			    {Property, 0, Name == FName("R_Instance") ? FName("REP_OnInstanceLoaded") : NAME_None});
}

bool USMStateMachineComponent::ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch,
                                                   FReplicationFlags* RepFlags)
{
	bool bWrote = Super::ReplicateSubobjects(Channel, Bunch, RepFlags);
	if (R_Instance && Channel && Bunch && RepFlags)
	{
		bWrote |= Channel->ReplicateSubobject(R_Instance, *Bunch, *RepFlags);
		for (const FSMReferenceContainer& Entry : R_Instance->GetReplicatedReferences())
			if (Entry.Reference)
				bWrote |= Channel->ReplicateSubobject(Entry.Reference, *Bunch, *RepFlags);
	}
	// Every replication: a channel is new to this component until it has seen it once.
	if (bAutomaticallyHandleNewConnections && Channel && RepFlags && HandleNewActorChannel(Channel, *RepFlags))
		RemoveActorChannel(nullptr);
	return bWrote;
}

bool USMStateMachineComponent::HandleNewActorChannel(UActorChannel* Channel, const FReplicationFlags& RepFlags)
{
	if (!Channel || HasNetworkFlag(NF_FlushingQueue) || !bComponentInitialized || !IsActive() || !IsRegistered() ||
	    CurrentActorChannels.Contains(Channel))
		return false;
	CurrentActorChannels.Add(Channel);
	if (RepFlags.bNetOwner)
	{
		const bool bHolding = IsServerHoldingForOwnerConnection();
		const bool bWaiting = IsServerWaitingForClientState();
		SetNetworkFlag(NF_OwnerConnectionKnown, true);
		if (bHolding)
		{
			SetNetworkFlag(NF_FullSyncPending, !bWaiting);
			return true;
		}
	}
	if (!CanChangeState() && !HasNetworkFlag(NF_ServerStateValid))
	{
		SetNetworkFlag(NF_ServerOwesFullSync, true);
		return true;
	}
	if (!IsServerHoldingForOwnerConnection() && !IsServerWaitingForClientState() && !HasNetworkFlag(NF_FullSyncPending))
		RequestFullSync();
	return true;
}

void USMStateMachineComponent::RemoveActorChannel(UActorChannel* Channel)
{
	if (Channel)
	{
		CurrentActorChannels.Remove(Channel);
		return;
	}
	// Closed channels are garbage at once and read null after the next collection.
	TArray<UActorChannel*> Stale;
	for (UActorChannel* Entry : CurrentActorChannels)
		if (!IsValid(Entry))
			Stale.Add(Entry);
	for (UActorChannel* Entry : Stale)
		CurrentActorChannels.Remove(Entry);
}

void USMStateMachineComponent::SetInstanceNetworkTick(bool bCanEverTick)
{
	if (CanTickNetworked())
		bCanInstanceNetworkTick = bCanEverTick;
}

// A client's start-up.

void USMStateMachineComponent::REP_OnInstanceLoaded()
{
	if (R_Instance)
		R_Instance->SetComponentOwner(this);
	const bool bRun =
	    bIncludeSimulatedProxies || HasNetworkFlag(NF_OwnerRoleChanged) || bAlwaysMulticast || IsAutonomousClient();
	if (!R_Instance)
	{
		if (bComponentInitialized)
			ShutdownLocal();
		return;
	}
	// The pawn may become this player's later, and a copy that runs nothing now has to run the machine then.
	bStartUpWhenRunning = !bRun;
	if (!bRun)
		return;
	R_Instance->SetTickRegistered(bLetInstanceManageTick);
	for (const FSMReferenceContainer& Entry : R_Instance->GetReplicatedReferences())
		if (!Entry.Reference)
		{
			R_Instance->OnReplicatedReferencesLoaded =
			    TDelegate<void()>::CreateUObject(this, &USMStateMachineComponent::OnReplicatedReferencesReady);
			return;
		}
	InitializeReplicatedInstance();
}

void USMStateMachineComponent::OnReplicatedReferencesReady()
{
	// Once: a later change of the references (the empty list a shut-down server sends) starts nothing again.
	if (R_Instance)
		R_Instance->OnReplicatedReferencesLoaded.Unbind();
	InitializeReplicatedInstance();
}

void USMStateMachineComponent::InitializeReplicatedInstance()
{
	UWorld* World = GetWorld();
	if (!R_Instance || R_Instance->IsGarbage() || !World)
		return;
	// Initialised here already (the reference notified again): nothing to do.
	if (bComponentInitialized && R_Instance->IsInitialized())
		return;
	// The world's actors, or the instance's context, have not arrived yet: look again next tick.
	if (!World->AreActorsInitialized() || !R_Instance->GetContext())
	{
		TWeakObjectPtr<USMStateMachineComponent> Weak(this);
		World->GetTimerManager().SetTimerForNextTick(
		    [Weak]()
		    {
			    if (USMStateMachineComponent* Component = Weak.Get())
				    Component->InitializeReplicatedInstance();
		    });
		return;
	}
	BindInstanceDelegates();
	UObject* Context = R_Instance->GetContext();
	if (ReplicatedInitializationMode == ESMThreadMode::Async)
	{
		if (R_Instance->IsInitializingAsync())
			return;
		SetInitializationFlag(IF_InitializingAsync, true);
		// The referenced instances arrived on the game thread and tick there, but the build writes to them: they
		// wait, as ones made by the build would, until it hands them over.
		for (const FSMReferenceContainer& Entry : R_Instance->GetReplicatedReferences())
			if (Entry.Reference)
				Entry.Reference->DeactivateTickable();
		R_Instance->InitializeAsync(Context,
		                            USMInstance::FOnInitializeAsyncComplete::CreateUObject(
		                                this, &USMStateMachineComponent::Internal_OnReplicatedInstanceInitialized));
		if (R_Instance && !R_Instance->IsInitializingAsync() && !R_Instance->IsInitialized())
			SetInitializationFlag(IF_InitializingAsync, false);
		return;
	}
	R_Instance->Initialize(Context);
	Internal_OnReplicatedInstanceInitialized(R_Instance);
}

void USMStateMachineComponent::Internal_OnReplicatedInstanceInitialized(USMInstance* Instance)
{
	SetInitializationFlag(IF_InitializingAsync, false);
	if (R_Instance)
		for (const FSMReferenceContainer& Entry : R_Instance->GetReplicatedReferences())
			if (Entry.Reference)
				Entry.Reference->ActivateTickable();
	// A build that failed must not report ready, nor send the server an empty state as this client's own.
	if (!R_Instance || !R_Instance->IsInitialized())
		return;
	PostInitialize();
	if (IsAutonomousClient() && !HasNetworkFlag(NF_ClientInSync) &&
	    (HasNetworkFlag(NF_StartRequestedBeforeInstance) || CanChangeState()))
	{
		FSMFullSyncTransaction Transaction;
		if (MakeFullSyncTransaction(Transaction))
		{
			SetNetworkFlag(NF_ClientInSync, true);
			SetNetworkFlag(NF_AwaitingFirstFullSync | NF_FullSyncDeferred | NF_HasDeferredTransactions, false);
			SERVER_FullSync(Transaction);
		}
	}
	if (HasNetworkFlag(NF_FullSyncDeferred) || HasNetworkFlag(NF_ClientInSync))
	{
		if (DeferredTransactions.Num() > 0)
			FlushTransactionQueue(DeferredTransactions);
	}
	else
		SetNetworkFlag(NF_AwaitingFirstFullSync, true);
}

// The server's answer to a new controller of the owning pawn.

void USMStateMachineComponent::OnContextPawnControllerChanged(APawn* Pawn, AController* NewController)
{
	if (!bHandleControllerChange || !bComponentInitialized || !IsConfiguredForNetworking() || !HasAuthority() ||
	    !Pawn || Pawn != GetTopMostParentActor())
		return;
	ConfigureInstanceNetworking();
	if (HasNetworkFlag(NF_ServerStateValid))
	{
		RefreshOwnerConnection();
		SERVER_RequestFullSync(true);
	}
}

// The networked interface's Blueprint-callable queries, answered by whatever object implements it.
void USMStateMachineNetworkedInterface::RegisterReflection(TClassBuilder<USMStateMachineNetworkedInterface>& B)
{
	using namespace UE::Object::Private;
	using FQuery = bool (ISMStateMachineNetworkedInterface::*)() const;
	struct FEntry
	{
		const char* Name;
		FQuery Query;
		bool bDefault;
	};
	const FEntry Entries[] = {
	    {"IsConfiguredForNetworking", &ISMStateMachineNetworkedInterface::IsConfiguredForNetworking, false},
	    {"HasAuthority", &ISMStateMachineNetworkedInterface::HasAuthority, true},
	    {"IsSimulatedProxy", &ISMStateMachineNetworkedInterface::IsSimulatedProxy, false},
	};
	for (const FEntry& Entry : Entries)
	{
		UFunction* Function = NewFunctionObject(B.GetClass(), Entry.Name,
		                                        FUNC_Native | FUNC_Const | FUNC_BlueprintCallable | FUNC_BlueprintPure);
		TSignature<bool()>::Define(Function, {},
		                           [Query = Entry.Query, bDefault = Entry.bDefault](UObject* Self) -> bool
		                           {
			                           const ISMStateMachineNetworkedInterface* Net =
			                               Cast<ISMStateMachineNetworkedInterface>(Self);
			                           return Net ? (Net->*Query)() : bDefault;
		                           });
		B.GetClass()->AddFunction(Function);
	}
}
