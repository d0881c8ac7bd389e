// USMStateMachineComponent: the actor component through which an actor owns one state-machine instance. It creates
// the instance from its class (optionally from a template) for a context, initialises, starts, ticks, stops and
// shuts it down, and raises the instance's events as its own.
//
// Networking: every state change is a transaction record, applied locally where this peer may, queued, and flushed
// at the net update rate through the reliable remote calls below.
#pragma once

#include "Components/ActorComponent.h"
#include "SMDelegates.h"
#include "SMInstance.h"
#include "SMInstanceInterface.h"
#include "SMStateMachineNetworkedInterface.h"
#include "SMTransaction.h"
#include "UObject/ObjectMacros.h"

#include <functional>
#include <memory>

class AController;
class APawn;
class USMInstance;
struct FSMStateInfo;
struct FSMTransitionInfo;

enum class ESMNetworkConfigurationType : uint8
{
	SM_Client = 0,
	SM_Server = 1,
	SM_ClientAndServer = 2,
};
DECLARE_ENUM(ESMNetworkConfigurationType, SMSystem, {"SM_Client", ESMNetworkConfigurationType::SM_Client},
             {"SM_Server", ESMNetworkConfigurationType::SM_Server},
             {"SM_ClientAndServer", ESMNetworkConfigurationType::SM_ClientAndServer})

class USMStateMachineComponent : public UActorComponent,
                                 public ISMStateMachineInterface,
                                 public ISMStateMachineNetworkedInterface
{
	DECLARE_CLASS(USMStateMachineComponent, UActorComponent)
	static void RegisterReflection(TClassBuilder<USMStateMachineComponent>& B);

	USMStateMachineComponent();

	// Reflected members, in declaration order.
	FOnStateMachineInstanceEvent OnStateMachineInitializedEvent;
	FOnStateMachineInstanceEvent OnStateMachineStartedEvent;
	FOnStateMachineUpdatedSignature OnStateMachineUpdatedEvent;
	FOnStateMachineInstanceEvent OnStateMachineStoppedEvent;
	FOnStateMachineInstanceEvent OnStateMachineShutdownEvent;
	FOnStateMachineTransitionTakenSignature OnStateMachineTransitionTakenEvent;
	FOnStateMachineStateChangedSignature OnStateMachineStateChangedEvent;
	FOnStateMachineStateStartedSignature OnStateMachineStateStartedEvent;
	TSet<UActorChannel*> CurrentActorChannels;
	bool bAutomaticallyHandleNewConnections = true;
	UClass* StateMachineClass = nullptr;
	bool bInitializeOnBeginPlay = true;
	bool bStartOnBeginPlay = false;
	bool bStopOnEndPlay = false;
	ESMThreadMode BeginPlayInitializationMode = ESMThreadMode::Blocking;
	bool bReuseInstanceAfterShutdown = false;
	bool bLetInstanceManageTick = false;
	ESMNetworkConfigurationType StateChangeAuthority = ESMNetworkConfigurationType::SM_Client;
	ESMNetworkConfigurationType NetworkTickConfiguration = ESMNetworkConfigurationType::SM_Client;
	ESMNetworkConfigurationType NetworkStateExecution = ESMNetworkConfigurationType::SM_ClientAndServer;
	bool bIncludeSimulatedProxies = false;
	ESMThreadMode ReplicatedInitializationMode = ESMThreadMode::Blocking;
	ESMNetworkConfigurationType NetworkTransitionEnteredConfiguration = ESMNetworkConfigurationType::SM_ClientAndServer;
	bool bWaitForTransactionsFromServer = false;
	bool bHandleControllerChange = true;
	bool bCalculateServerTimeForClients = true;
	bool bUseOwnerNetUpdateFrequency = true;
	float ServerNetUpdateFrequency = 100.f;
	float ClientNetUpdateFrequency = 100.f;
	bool bAlwaysMulticast = false;
	USMStateMachineComponent* ComponentToCopy = nullptr;
	USMInstance* R_Instance = nullptr;
	USMInstance* InstanceTemplate = nullptr;
	bool bCanInstanceNetworkTick = true;

	// Not reflected.
	float NetUpdateAccumulator = 0.f;
	// Bit 0 mirrors bAutomaticallyHandleNewConnections; the others are the network layer's status, never replicated.
	uint32 NetworkFlags = NF_AutomaticallyHandleNewConnections;
	enum EInitializationFlags : uint8
	{
		IF_InitializingAsync = 0x1,
		IF_StartAfterInitialize = 0x2,
		IF_InitializeAsyncNext = 0x4,
	};
	uint8 InitializationFlags = 0;
	std::function<void()> AsyncInitializeCompletion;
	bool bComponentInitialized = false;

	bool HasInitializationFlag(uint8 Bit) const { return (InitializationFlags & Bit) != 0; }
	void SetInitializationFlag(uint8 Bit, bool bOn)
	{
		InitializationFlags = bOn ? uint8(InitializationFlags | Bit) : uint8(InitializationFlags & ~Bit);
	}

	// State-machine interface.
	void Initialize(UObject* Context) override;
	void Start() override;
	void Update(float DeltaSeconds) override;
	void Stop() override;
	void Restart() override;
	void Shutdown() override;
	// Initialises asynchronously; LatentInfo's target is resumed once the component is initialised.
	void K2_InitializeAsync(UObject* Context, FLatentActionInfo LatentInfo);

	USMInstance* GetInstance() const { return R_Instance; }
	bool IsInitialized() const { return bComponentInitialized; }
	bool IsStateMachineActive() const;
	AActor* GetTopMostParentActor() const;
	void CopySettingsFromOtherComponent(USMStateMachineComponent* OtherComponent);
	void SetCanInstanceNetworkTick(bool bCanEverTick);

	// Transaction queue and remote calls (SMStateMachineComponentTransactions.cpp, ...RemoteCalls.cpp).
	enum ENetworkFlags : uint32
	{
		NF_AutomaticallyHandleNewConnections = 0x1,
		NF_FlushingQueue = 0x2,
		NF_RequestAppliesLocally = 0x4,
		NF_RequestHasAuthority = 0x8,
		NF_RequestQueuesForServer = 0x10,
		NF_AwaitingFirstFullSync = 0x20,
		NF_ClientInSync = 0x40,
		NF_ServerStateValid = 0x80,
		NF_ServerOwesFullSync = 0x100,
		NF_FullSyncDeferred = 0x200,
		NF_HasDeferredTransactions = 0x400,
		NF_ClientSendingQueue = 0x800,
		NF_OwnerConnectionKnown = 0x1000,
		NF_FullSyncPending = 0x4000,
		NF_StartRequestedBeforeInstance = 0x8000,
		NF_IgnoreNextClientFullSync = 0x10000,
		NF_OwnerRoleChanged = 0x20000,
	};
	bool HasNetworkFlag(uint32 Bit) const { return (NetworkFlags & Bit) != 0; }
	void SetNetworkFlag(uint32 Bit, bool bOn) { NetworkFlags = bOn ? (NetworkFlags | Bit) : (NetworkFlags & ~Bit); }
	using FTransactionPtr = std::shared_ptr<FSMTransaction_Base>;
	// Outgoing records (on the server also those received from clients), and records received before the
	// instance could take them; both in arrival order.
	TArray<FTransactionPtr> TransactionQueue;
	TArray<FTransactionPtr> DeferredTransactions;

	void RequestTakeTransitions(const FSMTransitionTransaction& Transaction) override;
	void RequestActivateState(const FGuid& PathGuid, bool bActive, bool bSetAllParents, bool bActivateNow) override;
	void RequestFullSync() override;
	bool IsServerHoldingForOwnerConnection() const;
	bool IsServerWaitingForClientState() const;
	bool IsServerHoldingTransactions() const;
	bool ShouldDeferReceivedTransactions() const;
	void RefreshOwnerConnection();
	// One flush of Queue (TransactionQueue to send it, DeferredTransactions to apply it).
	void FlushTransactionQueue(TArray<FTransactionPtr>& Queue);
	// The periodic flush of the component's tick.
	void TickTransactionQueue(float DeltaTime);
	float GetNetUpdatePeriod() const;
	bool MakeFullSyncTransaction(FSMFullSyncTransaction& OutTransaction) const;
	void ApplyFullSync(const FSMFullSyncTransaction& Transaction);
	void ApplyActivateStates(const TArray<FSMActivateStateTransaction>& Transactions);
	void ApplyTakeTransitions(const TArray<FSMTransitionTransaction>& Transactions, bool bAppliedByAuthority);

	// The remote calls: each raises its reflected function, so the engine routes it.
	void SERVER_Initialize(const FSMInitializeTransaction& Transaction);
	void SERVER_Start(const FSMTransaction_Base& Transaction);
	void SERVER_Stop(const FSMTransaction_Base& Transaction);
	void SERVER_Shutdown(const FSMTransaction_Base& Transaction);
	void SERVER_TakeTransitions(const TArray<FSMTransitionTransaction>& Transactions);
	void SERVER_ActivateStates(const TArray<FSMActivateStateTransaction>& Transactions);
	void SERVER_FullSync(const FSMFullSyncTransaction& Transaction);
	void SERVER_RequestFullSync(bool bForceFullRefresh);
	void SERVER_Update(float DeltaTime);
	void CLIENT_Start(const FSMTransaction_Base& Transaction);
	void CLIENT_Stop(const FSMTransaction_Base& Transaction);
	void CLIENT_Shutdown(const FSMTransaction_Base& Transaction);
	void CLIENT_TakeTransitions(const TArray<FSMTransitionTransaction>& Transactions);
	void CLIENT_ActivateStates(const TArray<FSMActivateStateTransaction>& Transactions);
	void CLIENT_FullSync(const FSMFullSyncTransaction& Transaction);
	void MULTICAST_Start(const FSMTransaction_Base& Transaction);
	void MULTICAST_Stop(const FSMTransaction_Base& Transaction);
	void MULTICAST_Shutdown(const FSMTransaction_Base& Transaction);
	void MULTICAST_TakeTransitions(const TArray<FSMTransitionTransaction>& Transactions);
	void MULTICAST_ActivateStates(const TArray<FSMActivateStateTransaction>& Transactions);
	void MULTICAST_FullSync(const FSMFullSyncTransaction& Transaction);
	// Their bodies.
	virtual void CLIENT_FullSync_Implementation(const FSMFullSyncTransaction& Transaction);
	virtual void MULTICAST_FullSync_Implementation(const FSMFullSyncTransaction& Transaction);
	virtual void CLIENT_ActivateStates_Implementation(const TArray<FSMActivateStateTransaction>& Transactions);
	virtual void MULTICAST_ActivateStates_Implementation(const TArray<FSMActivateStateTransaction>& Transactions);
	virtual void CLIENT_TakeTransitions_Implementation(const TArray<FSMTransitionTransaction>& Transactions);
	virtual void MULTICAST_TakeTransitions_Implementation(const TArray<FSMTransitionTransaction>& Transactions);
	virtual void CLIENT_Shutdown_Implementation(const FSMTransaction_Base& Transaction);
	virtual void MULTICAST_Shutdown_Implementation(const FSMTransaction_Base& Transaction);
	virtual void CLIENT_Stop_Implementation(const FSMTransaction_Base& Transaction);
	virtual void MULTICAST_Stop_Implementation(const FSMTransaction_Base& Transaction);
	virtual void CLIENT_Start_Implementation(const FSMTransaction_Base& Transaction);
	virtual void MULTICAST_Start_Implementation(const FSMTransaction_Base& Transaction);
	virtual void SERVER_FullSync_Implementation(const FSMFullSyncTransaction& Transaction);
	virtual void SERVER_RequestFullSync_Implementation(bool bForceFullRefresh);
	virtual void SERVER_ActivateStates_Implementation(const TArray<FSMActivateStateTransaction>& Transactions);
	virtual void SERVER_TakeTransitions_Implementation(const TArray<FSMTransitionTransaction>& Transactions);
	virtual void SERVER_Shutdown_Implementation(const FSMTransaction_Base& Transaction);
	virtual void SERVER_Stop_Implementation(const FSMTransaction_Base& Transaction);
	virtual void SERVER_Update_Implementation(float DeltaTime);
	virtual void SERVER_Start_Implementation(const FSMTransaction_Base& Transaction);
	virtual void SERVER_Initialize_Implementation(const FSMInitializeTransaction& Transaction);
	static void RegisterRemoteCalls(TClassBuilder<USMStateMachineComponent>& B);

	// Blueprint native event; the default is the owner actor.
	UObject* GetContextForInitialization();
	virtual UObject* GetContextForInitialization_Implementation();
	// Blueprint event without a native body.
	void OnPostInitialize();

	// Networked interface. Without networking every peer is its own authority and may do everything.
	void RequestInitialize(UObject* Context) override;
	void RequestStart() override;
	void RequestStop() override;
	void RequestShutdown() override;
	bool IsConfiguredForNetworking() const override;
	bool HasAuthority() const override;
	bool IsSimulatedProxy() const override;
	bool CanChangeState() const override;
	bool CanExecuteStateLogic() const override;
	bool CanExecuteTransitionEnteredLogic() const override;
	bool CanTickNetworked() const override;
	bool CanApplyStateChangesImmediately() const override;
	void SetInstanceNetworkTick(bool bCanEverTick) override;

	// Replication (SMStateMachineComponentReplication.cpp).
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
	bool ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags) override;
	// Tracks a channel the first time it replicates this component and answers it as a new connection.
	bool HandleNewActorChannel(UActorChannel* Channel, const FReplicationFlags& RepFlags) override;
	// Forgets Channel; with none, every channel that has closed.
	void RemoveActorChannel(UActorChannel* Channel) override;
	// R_Instance arrived or changed on a client.
	virtual void REP_OnInstanceLoaded();
	void InitializeReplicatedInstance();

	// Ownership predicates.
	bool IsOwnerLocallyControlledPawn() const;
	bool IsAutonomousClient() const;
	bool IsSelfAuthoritativeClient() const;
	bool CanClientChangeStateImmediately() const;
	bool CanExecuteLogicFor(ESMNetworkConfigurationType Configuration) const;

	// Local operations.
	virtual void PostInitialize();
	virtual void InitializeInstance(UObject* Context);
	virtual void StartLocal();
	virtual void UpdateLocal(float DeltaSeconds);
	virtual void StopLocal();
	virtual void ShutdownLocal();
	// Gives the instance and its machines this peer's permissions; without networking everything is allowed.
	virtual void ConfigureInstanceNetworking();
	USMInstance* CreateInstance(UObject* Context);
	bool CanTickInstance() const;

	// Engine hooks.
	// A duplicate shares InstanceTemplate with its source; a play-in-editor duplicate keeps it only on templates.
	void Serialize(FArchive& Ar) override;
	void Serialize(FStructuredArchiveRecord Record) override { Serialize(Record.GetUnderlyingArchive()); }
	void InitializeComponent() override;
	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;
	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;
	// Step 0 the line naming the instance, then the instance's own steps.
	void PrefetchForTick(int32 Step) const override;
	void OnComponentDestroyed(bool bDestroyingHierarchy) override;

protected:
	// Reached only through bindings by name.
	void Internal_OnStateMachineStarted(USMInstance* Instance);
	void Internal_OnStateMachineUpdated(USMInstance* Instance, float DeltaSeconds);
	void Internal_OnStateMachineStopped(USMInstance* Instance);
	void Internal_OnStateMachineShutdown(USMInstance* Instance);
	void Internal_OnStateMachineTransitionTaken(USMInstance* Instance, const FSMTransitionInfo& Transition);
	void Internal_OnStateMachineStateChanged(USMInstance* Instance, const FSMStateInfo& ToState,
	                                         const FSMStateInfo& FromState);
	void Internal_OnStateMachineStateStarted(USMInstance* Instance, const FSMStateInfo& State);
	void Internal_OnInstanceInitializedAsync(USMInstance* Instance);
	void Internal_OnReplicatedInstanceInitialized(USMInstance* Instance);
	// Bound to the game instance's possession event on the tick after initialisation.
	void OnContextPawnControllerChanged(APawn* Pawn, AController* NewController);

private:
	// Queueing and sending, shared by the requests, the flush and the server bodies.
	void QueueTransaction(FTransactionPtr Transaction);
	void SendStart(ESMTransactionType Type);
	void SendTakeTransitions(const FSMTransitionTransaction& Transaction);
	void SendActivateState(const FSMActivateStateTransaction& Transaction);
	void SendInitialize(UObject* Context);
	void RunFlush(TArray<FTransactionPtr>& Queue);
	void SendActivationsBatch(TArray<FSMActivateStateTransaction>& Batch, bool bMulticast);
	void SendTransitionsBatch(TArray<FSMTransitionTransaction>& Batch, bool bMulticast);
	bool ShouldServerMulticast() const;
	bool IsReceivedFromClient() const;
	bool ShouldAnswerServerStartStop(const FSMTransaction_Base& Transaction) const;
	void AnswerServerStartStop(ESMTransactionType Type);
	// The common steps of a received Start or Stop: true when the caller applies it now.
	bool TakeReceivedStartStop(const FSMTransaction_Base& Transaction, ESMTransactionType Type);
	void DeferTransaction(FTransactionPtr Transaction);
	// Flushes running (a flush of one queue may run inside a flush of the other), the queues being flushed, and
	// the flushes asked for while one of the same queue ran.
	int32 FlushDepth = 0;
	// Server calls this peer made to itself and that are still running.
	int32 LocalServerCalls = 0;
	uint8 QueuesFlushing = 0;
	uint8 QueuesFlushOwed = 0;
	// A client copy whose instance came while it was not to run the machine: it starts up once it is.
	bool bStartUpWhenRunning = false;
	// A server Start or Stop meant for the owner reached this copy before its role did: kept until it is the owner.
	bool bDeferredUntilOwner = false;
	bool DeferUntilOwner(const FSMTransaction_Base& Transaction, ESMTransactionType Type);
	// Once the copy is the owner: starts up, then takes what waited for that.
	void CatchUpAsOwner();

	void BindInstanceDelegates();
	void UnbindInstanceDelegates();
	void BindContextPawnControllerChanged();
	void InitializeInstanceAsync(UObject* Context);
	void OnReplicatedReferencesReady();
	void CancelAsyncInitializeOnEndPlay();
};
