// USMInstance: one running state machine. A state-machine class derives from it and carries its graph as node
// struct members; an object of the class is initialised for a context, started, updated, stopped and shut down.
#pragma once

#include "Containers/Ticker.h"
#include "Delegates/Delegate.h"
#include "Engine/LatentActionInfo.h"
#include "HAL/CriticalSection.h"
#include "SMDelegates.h"
#include "SMInstanceInterface.h"
#include "SMPrefetch.h"
#include "SMStateHistory.h"
#include "SMStateInfo.h"
#include "SMStateMachine.h"
#include "Tickable.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class APawn;
class APlayerController;
class UInputComponent;
class USMNodeInstance;
class USMStateInstance_Base;
class USMStateMachineComponent;
class USMStateMachineInstance;
class USMTransitionInstance;
struct FSMStateInfo;
struct FSMTransitionInfo;

struct FSMReferenceContainer
{
	FGuid PathGuid;
	USMInstance* Reference = nullptr;
};
DECLARE_STRUCT(FSMReferenceContainer, SMSystem)

struct FSMGuidMap
{
	TMap<FGuid, FGuid> NodeToPathGuids;
};
DECLARE_STRUCT(FSMGuidMap, SMSystem)

// How the state-machine component initialises its instance.
enum class ESMThreadMode : uint8
{
	Blocking,
	Async,
};
DECLARE_ENUM(ESMThreadMode, SMSystem, {"Blocking", ESMThreadMode::Blocking}, {"Async", ESMThreadMode::Async})

enum class ESMStateMachineInput : uint8
{
	Disabled,
	UseContextController,
	Player0,
	Player1,
	Player2,
	Player3,
	Player4,
	Player5,
	Player6,
	Player7,
};

// The work of an asynchronous initialisation: the instance's Initialize on a pool thread.
struct FSMInitializeAsyncTask
{
	TWeakObjectPtr<USMInstance> Instance;
	TWeakObjectPtr<UObject> Context;
	void DoWork();
};
template <typename TTask>
class FAsyncTask;

// The graph-property members per class, and the instance's own graph-property values by guid; made per
// initialisation and read by the nodes when they bind their node instances' graph properties.
struct FSMClassPropertyCache
{
	FCriticalSection Lock;
	TMap<UClass*, TSet<FProperty*>> ClassProperties;
	TMap<FGuid, FSMGraphProperty_Base_Runtime*> GraphProperties;
};

namespace SMGraph
{
void BuildPathGuidMaps(USMInstance* Instance, FSMStateMachine& Machine, TSet<USMInstance*>& Visited);
}

// Ticks itself as an engine tickable object (when its tick type is Conditional and IsTickable answers true).
class USMInstance : public UObject,
                    public ISMStateMachineInterface,
                    public ISMInstanceInterface,
                    public FTickableGameObject
{
	DECLARE_CLASS(USMInstance, UObject)
	static void RegisterReflection(TClassBuilder<USMInstance>& B);

	USMInstance();
	~USMInstance() override;

private:
	// How a Blueprint event raised during updates is called, found once: an object's class never changes. Native
	// means the function is this class's own native event and nothing native below overrides dispatch, so the
	// C++ default can be called directly (or skipped where it is empty) without a parameter block.
	enum class ESMEventCall : uint8
	{
		Unresolved,
		None,
		Native,
		Dispatch,
	};
	struct FSMEventBinding
	{
		UFunction* Function = nullptr;
		ESMEventCall Call = ESMEventCall::Unresolved;
		// The function's parameter block is exactly one float.
		bool bFloatBlock = false;
	};

	// First, right behind the object's header: what every update reads (the status word, settings, time, context,
	// the update event), then the update's delegate and what a state change adds (its events, the history).
	// Status word (bits below); see HasStatus.
	uint16 StatusFlags = DefaultStatusFlags;
	// Settings (reflected, like those further down).
	bool bAutoManageTime = true;
	bool bStopOnEndState = false;
	bool bCanTickWhenPaused = false;
	// The active states changed since UpdateLines was last built.
	bool bUpdateLinesStale = true;
	float WorldTimeDelta = 0.f;
	// Kept as a double so long-running worlds still give exact frame deltas.
	double LastWorldTime = 0.0;
	// Reflected links, with the others further down.
	UObject* R_StateMachineContext = nullptr;
	USMInstance* ReferenceOwner = nullptr;
	FSMEventBinding UpdateEvent;
	TArray<FSMState_Base*> PendingStateActivations;

public:
	// The Blueprint-assignable events (reflected); they are the instance's binding points, so they stay public.
	FOnStateMachineUpdatedSignature OnStateMachineUpdatedEvent;

private:
	// The cache lines of the lone-active-state path below the root, as byte offsets from the instance's start:
	// each nested machine's and the leaf state's own lines and their outgoing transitions' lines. An update asks
	// for them all at once instead of finding them one level at a time, each a miss behind the one before. Only a
	// hint: rebuilt after an update once the active states changed; a stale one costs a few wasted prefetches.
	// The first Unrolled are always asked for (an unused one names the instance's first line), on two lines.
	struct FSMUpdateLines
	{
		static constexpr int32 Unrolled = 8;
		static constexpr int32 Capacity = 31;
		uint8 Num = 0;
		uint32 Offsets[Capacity] = {};
	};
	alignas(SMCacheLineSize) FSMUpdateLines UpdateLines;

public:
	FOnStateMachineStateChangedSignature OnStateMachineStateChangedEvent;
	FOnStateMachineStateStartedSignature OnStateMachineStateStartedEvent;
	FOnStateMachineTransitionTakenSignature OnStateMachineTransitionTakenEvent;

private:
	FSMEventBinding StateChangedEvent;
	FSMEventBinding StateStartedEvent;
	FSMEventBinding TransitionTakenEvent;
	FSMStateHistoryRing StateHistory;
	int32 StateHistoryMaxCount = 20;
	FSMEventBinding TickEvent;

public:
	FOnStateMachineInstanceEvent OnPreStateMachineInitializedEvent;
	FOnStateMachineInstanceEvent OnStateMachineInitializedEvent;
	FOnStateMachineInstanceEvent OnStateMachineStartedEvent;
	FOnStateMachineInstanceEvent OnStateMachineStoppedEvent;
	FOnStateMachineInstanceEvent OnStateMachineShutdownEvent;

	// Status word bits. The four low bits hold the class-default values of the logging and reference booleans,
	// which are their reflected form; nothing reads those bits.
	enum EStatus : uint16
	{
		SF_EnableLogging = 0x1,
		SF_LogStateChange = 0x2,
		SF_LogTransitionTaken = 0x4,
		SF_CanReplicateAsReference = 0x8,
		SF_TickOnManualUpdate = 0x10,
		SF_IsTicking = 0x20,
		SF_IsUpdating = 0x40,
		SF_NetCanChangeState = 0x80,
		SF_NetApplyStateChangesLocally = 0x100,
		SF_NetExecuteStateLogic = 0x200,
		SF_HasStarted = 0x400,
		SF_InitialStatesSetFromLoad = 0x800,
		SF_IsInitialized = 0x1000,
		SF_EndStateStopRequested = 0x2000,
		SF_IsStopping = 0x4000,
		SF_IsInitializingAsync = 0x8000,
	};
	// The network bits are written by the component's network configuration.
	static constexpr uint16 DefaultStatusFlags = SF_LogStateChange | SF_LogTransitionTaken | SF_NetCanChangeState |
	                                             SF_NetApplyStateChangesLocally | SF_NetExecuteStateLogic;
	bool HasStatus(uint16 Bit) const { return (StatusFlags & Bit) != 0; }
	void SetStatus(uint16 Bit, bool bOn) { StatusFlags = bOn ? uint16(StatusFlags | Bit) : uint16(StatusFlags & ~Bit); }
	uint16 GetStatusFlags() const { return StatusFlags; }

	// Bound by the component; runs once every replicated reference has arrived.
	TDelegate<void()> OnReplicatedReferencesLoaded;

	// State-machine interface.
	void Initialize(UObject* Context) override;
	void Start() override;
	void Update(float DeltaSeconds) override;
	// Asks for the lines of the active path an update reads (UpdateLines) at once. Nothing else changes. Always
	// inlined: left as a call, the compiler takes a function of nothing but prefetches for one without effect and
	// drops the call.
	[[gnu::always_inline]] void PrefetchUpdateLines() const;
	// For a driver of many updates (the tick list, through the component), taken for the instances ahead of the
	// one it updates: step 0 asks for the lines at fixed places (the instance's own and its tick's, the root
	// machine's, the list of the path's lines), step 1, once those are in, for the path's lines the list names.
	// Only prefetches.
	[[gnu::always_inline]] void PrefetchAheadOfUpdate(int32 Step) const
	{
		if (Step != 0)
		{
			PrefetchUpdateLines();
			return;
		}
		SMPrefetch(this);
		SMPrefetch(&StatusFlags);
		SMPrefetch(&PendingStateActivations);
		SMPrefetch(&UpdateLines);
		SMPrefetch(reinterpret_cast<const char*>(&UpdateLines) + SMCacheLineSize);
		SMPrefetch(&TickEvent);
		SMPrefetch(&bCanEverTick);
		SMPrefetch(&RootStateMachine.FunctionHandlers);
		SMPrefetch(&RootStateMachine.TimeInState);
		SMPrefetch(&RootStateMachine.bHasAdditionalLogic);
	}
	// Whether updates ask for their lines ahead (the list of the path's lines, the lines of a taken transition):
	// only once the started instances together outgrow what a core's caches keep. Below that every line is in
	// already, and asking is instructions spent for nothing.
	static bool IsAskingAhead() { return AskingAhead.load(std::memory_order_relaxed); }
	// The started instances' total size above which updates ask ahead; 0 asks always.
	static constexpr int64 DefaultAskAheadBytes = int64(1) << 20;
	static void SetAskAheadThreshold(int64 Bytes);
	// The started instances' total size the threshold is compared with.
	static int64 GetStartedInstanceBytes();
	// The lines a state change reads and writes: its events and the history. Only prefetches.
	[[gnu::always_inline]] void PrefetchForStateChange() const
	{
		SMPrefetch(&OnStateMachineStateChangedEvent);
		SMPrefetch(&OnStateMachineTransitionTakenEvent);
		SMPrefetch(&StateHistory);
		StateHistory.PrefetchNextSlot();
	}
	std::span<const uint32> GetUpdateLineOffsets() const { return {UpdateLines.Offsets, UpdateLines.Num}; }
	void Stop() override;
	void Restart() override;
	void Shutdown() override;
	UObject* GetContext() const override { return R_StateMachineContext; }

	// The asynchronous task's own Initialize call (the only one allowed while initialising asynchronously).
	void InitializeFromAsyncTask(UObject* Context);

	// Asynchronous initialisation: the graph is built on the engine's pool and finished on the game thread no
	// later than the next frame; OnComplete runs after the finish, also when the build failed.
	using FOnInitializeAsyncComplete = TDelegate<void(USMInstance*)>;
	void InitializeAsync(UObject* Context, FOnInitializeAsyncComplete OnComplete = {});
	void K2_InitializeAsync(UObject* Context, FLatentActionInfo LatentInfo);
	// Withdraws a queued build or waits for a running one; nothing then finishes it.
	void CancelAsyncInitialize();
	// Hands the objects the build made off the game thread over to the game thread.
	virtual void ClearAsyncObjectFlags();
	// Every completed asynchronous initialisation (finished, failed, or already initialised) counts one.
	uint32 GetAsyncCompletionCount() const { return AsyncCompletionCount; }
	void SetInitializingAsyncForTests(bool bValue) { bInitializingAsync.store(bValue); }
	// Objects the build made outside the instance's outer chain (transient template copies).
	void RecordAsyncObject(UObject* Object);
	virtual void FinishInitialize();
	void StartWithNewContext(UObject* Context);
	// Through the owning component when there is one, so that its networking applies; else this instance's own.
	void ReplicatedStart();
	void ReplicatedStop();
	void ReplicatedRestart();
	void SetContext(UObject* Context);
	void Internal_Update(float DeltaSeconds);
	void RunUpdateAsReference(float DeltaSeconds) { Internal_Update(DeltaSeconds); }
	void Internal_EventUpdate();
	// Evaluates the active states' transitions without updating them.
	void EvaluateTransitions();

	// Tickable object: the engine's tick calls the Blueprint event Tick, whose default is the interval rule.
	void Tick(float DeltaTime) override;
	virtual void Tick_Implementation(float DeltaTime);
	ETickableTickType GetTickableTickType() const override;
	bool IsTickable() const override;
	bool IsTickableWhenPaused() const override { return bCanTickWhenPaused; }
	bool IsTickableInEditor() const override { return false; }
	TStatId GetStatId() const override { RETURN_QUICK_DECLARE_CYCLE_STAT(USMInstance, STATGROUP_Tickables); }
	UWorld* GetTickableGameObjectWorld() const override { return GetWorld(); }

	// Input: the player controller that delivers input to this instance, or null.
	APlayerController* FindInputController() const;
	// Bound to the context pawn's restart delegate: rebinds the input component to the pawn's new controller.
	void OnContextPawnRestarted(APawn* Pawn);

	// No native class sits between USMInstance and this object's class, so process-event and the native event
	// defaults are USMInstance's own.
	bool HasOwnNativeDispatch() const;
	bool IsInitialized() const { return HasStatus(SF_IsInitialized); }
	bool HasStarted() const { return HasStatus(SF_HasStarted); }
	bool IsStopping() const { return HasStatus(SF_IsStopping); }
	bool IsUpdating() const { return HasStatus(SF_IsUpdating); }
	// Read by other threads while a build runs, so kept apart from the status word.
	bool IsInitializingAsync() const { return bInitializingAsync.load(std::memory_order_acquire); }
	bool CanTickOnManualUpdate() const { return HasStatus(SF_TickOnManualUpdate); }
	void SetTickOnManualUpdate(bool bValue) { SetStatus(SF_TickOnManualUpdate, bValue); }
	void SetCanEverTick(bool bValue);
	void SetStateHistoryMaxCount(int32 NewMax);
	FSMStateMachine& GetRootStateMachine() { return RootStateMachine; }
	const FSMStateMachine& GetRootStateMachine() const { return RootStateMachine; }
	// Shared by the runs of every machine of this instance.
	FSMEvaluationBuffers& GetEvaluationBuffers() { return EvaluationBuffers; }
	// The path-guid maps (on the primary instance), as built: no redirect applies (the Find...ByPathGuid lookups
	// apply it).
	const TMap<FGuid, FSMNode_Base*>& GetPathGuidToNode() const { return PathGuidToNode; }
	const TMap<FGuid, FSMState_Base*>& GetPathGuidToState() const { return PathGuidToState; }
	const TMap<FGuid, FSMTransition*>& GetPathGuidToTransition() const { return PathGuidToTransition; }
	const TSet<FGuid>& GetStateMachinePathGuids() const { return StateMachinePathGuids; }
	// A node whose node instance is made on the game thread once the build finishes (callable from the build's
	// thread); read on the game thread only after the build.
	void DeferNodeInstance(FSMNode_Base* Node);
	const TArray<FSMNode_Base*>& GetDeferredNodes() const { return DeferredNodes; }
	USMInstance* GetPrimaryReferenceOwner() { return ReferenceOwner ? FindPrimaryReferenceOwner() : this; }
	const USMInstance* GetPrimaryReferenceOwner() const
	{
		return const_cast<USMInstance*>(this)->GetPrimaryReferenceOwner();
	}
	ISMStateMachineNetworkedInterface* GetConfiguredNetworkInterface() const;
	TScriptInterface<ISMStateMachineNetworkedInterface> GetNetworkInterface() const
	{
		return GetPrimaryReferenceOwner()->NetworkInterface;
	}
	void K2_TryGetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>& Interface,
	                               bool& bIsValid) const;

	// Settings and status.
	bool AreInitialStatesSetFromLoad() const { return HasStatus(SF_InitialStatesSetFromLoad); }
	// Whether the instance ticks itself as a tickable object (the component clears it when it ticks the instance).
	bool IsTickRegistered() const { return bTickRegistered; }
	void SetTickRegistered(bool bValue) { bTickRegistered = bValue; }
	bool CanTickBeforeInitialize() const { return bTickBeforeInitialize; }
	void SetTickBeforeInitialize(bool bValue) { bTickBeforeInitialize = bValue; }
	bool CanTickBeforeBeginPlay() const { return bTickBeforeBeginPlay; }
	// Seconds accumulated towards the tick interval, and the world-time delta of the last update.
	float GetTickAccumulator() const { return TickAccumulator; }
	float GetWorldTimeDelta() const { return WorldTimeDelta; }
	ESMStateMachineInput GetAutoReceiveInput() const { return ESMStateMachineInput(AutoReceiveInput); }
	void SetAutoReceiveInput(ESMStateMachineInput Value) { AutoReceiveInput = uint8(Value); }
	int32 GetInputPriority() const { return InputPriority; }
	void SetInputPriority(int32 Value) { InputPriority = Value; }
	bool GetBlockInput() const { return bBlockInput; }
	void SetBlockInput(bool bValue) { bBlockInput = bValue; }
	// Read when the instance is created as a reference (the primary instance then replicates it).
	bool CanReplicateAsReference() const { return bCanReplicateAsReference; }
	void SetCanReplicateAsReference(bool bValue) { bCanReplicateAsReference = bValue; }
	// States activated or deactivated without their logic since the last update (ApplyStateActivation).
	const TArray<FSMState_Base*>& GetPendingStateActivations() const { return PendingStateActivations; }
	bool CanAutoManageTime() const { return bAutoManageTime; }
	void SetAutoManageTime(bool bValue) { bAutoManageTime = bValue; }
	bool CanEverTick() const { return bCanEverTick; }
	void SetCanTickWhenPaused(bool bValue) { bCanTickWhenPaused = bValue; }
	bool GetStopOnEndState() const { return bStopOnEndState; }
	void SetStopOnEndState(bool bValue) { bStopOnEndState = bValue; }
	void SetTickBeforeBeginPlay(bool bValue) { bTickBeforeBeginPlay = bValue; }
	float GetTickInterval() const { return TickInterval; }
	void SetTickInterval(float Value) { TickInterval = Value; }
	bool IsActive() const;
	bool IsInEndState() const;
	UObject* GetComponentOwner() const { return ComponentOwner; }
	// Set by the component that made this instance.
	void SetComponentOwner(UObject* Owner) { ComponentOwner = Owner; }
	// Set by the component's network configuration (GetNetworkInterface reads the primary instance's).
	void SetNetworkInterface(const TScriptInterface<ISMStateMachineNetworkedInterface>& Interface)
	{
		NetworkInterface = Interface;
	}
	// The referenced instances that replicate as sub-objects; written by replication.
	const TArray<FSMReferenceContainer>& GetReplicatedReferences() const { return ReplicatedReferences; }
	// Path guids precomputed per state machine by the compiled class.
	const TMap<FGuid, FSMGuidMap>& GetRootPathGuidCache() const { return RootPathGuidCache; }
	// The Blueprint functions bound to the node with this (node) guid, or null.
	FSMExposedNodeFunctions* FindNodeExposedFunctions(const FGuid& NodeGuid)
	{
		return NodeExposedFunctions.Find(NodeGuid);
	}
	UInputComponent* GetInputComponent() const { return InputComponent; }
	USMInstance* GetReferenceOwner() const { return ReferenceOwner; }
	// Set by the graph build when this instance is made for a reference node of Owner.
	void SetReferenceOwner(USMInstance* Owner) { ReferenceOwner = Owner; }
	UClass* GetStateMachineClass() const { return StateMachineClass; }
	void SetStateMachineClass(UClass* NewStateMachineClass) { StateMachineClass = NewStateMachineClass; }
	UClass* GetRootStateMachineNodeClass() const { return StateMachineClass; }
	void SetRootStateMachineNodeClass(UClass* NewStateMachineNodeClass)
	{
		StateMachineClass = NewStateMachineNodeClass;
	}
	TMap<FGuid, FGuid> GetGuidRedirectMap() const { return PathGuidRedirectMap; }
	void SetGuidRedirectMap(const TMap<FGuid, FGuid>& InGuidMap) { PathGuidRedirectMap = InGuidMap; }
	// The history is kept on the primary instance; entries oldest first.
	const TArray<FSMStateHistory>& GetStateHistory() const
	{
		return GetPrimaryReferenceOwner()->StateHistory.GetEntries();
	}
	int32 GetStateHistoryMaxCount() const { return GetPrimaryReferenceOwner()->StateHistoryMaxCount; }
	void ClearStateHistory() { GetPrimaryReferenceOwner()->StateHistory.Reset(); }

	// Lookups by path guid (on the primary instance) and by qualified name; node instances are made on demand.
	USMNodeInstance* GetNodeInstanceByGuid(const FGuid& Guid);
	USMStateInstance_Base* GetStateInstanceByGuid(const FGuid& Guid);
	USMTransitionInstance* GetTransitionInstanceByGuid(const FGuid& Guid);
	USMInstance* GetReferencedInstanceByGuid(const FGuid& Guid);
	USMStateMachineInstance* GetRootStateMachineNodeInstance();
	FGuid GetSingleActiveStateGuid(bool bCheckNested = true) const;
	USMStateInstance_Base* GetSingleActiveStateInstance(bool bCheckNested = true);
	void GetAllActiveStateGuids(TArray<FGuid>& ActiveGuids) const;
	void GetAllActiveStateInstances(TArray<USMStateInstance_Base*>& ActiveStateInstances);
	void GetAllStateInstances(TArray<USMStateInstance_Base*>& StateInstances);
	void GetAllTransitionInstances(TArray<USMTransitionInstance*>& TransitionInstances);
	// The instances referenced through this instance's machines: direct ones, or all with bIncludeChildren.
	TArray<USMInstance*> GetAllReferencedInstances(bool bIncludeChildren = false) const;
	USMStateInstance_Base* GetStateInstanceByQualifiedName(const FString& InFullPath);
	void TryGetStateInfo(const FGuid& Guid, FSMStateInfo& StateInfo, bool& bSuccess) const;
	void TryGetTransitionInfo(const FGuid& Guid, FSMTransitionInfo& TransitionInfo, bool& bSuccess) const;
	void TryGetNestedActiveState(FSMStateInfo& FoundState, bool& bSuccess) const;

	// State control from outside the update.
	void SwitchActiveState(USMStateInstance_Base* NewStateInstance, bool bDeactivateOtherStates = true);
	void SwitchActiveStateByQualifiedName(const FString& InFullPath, bool bDeactivateOtherStates = true);
	void LoadFromState(const FGuid& FromGuid, bool bAllParents = false, bool bNotify = true);
	void LoadFromMultipleStates(const TArray<FGuid>& FromGuids, bool bNotify = true);
	bool EvaluateAndFindTransitionChain(USMTransitionInstance* InFirstTransitionInstance,
	                                    TArray<USMTransitionInstance*>& OutTransitionChain,
	                                    USMStateInstance_Base*& OutDestinationState,
	                                    bool bRequirePreviousStateActive = true);
	bool EvaluateAndTakeTransitionChain(USMTransitionInstance* InFirstTransitionInstance);
	bool TakeTransitionChain(const TArray<USMTransitionInstance*>& InTransitionChain);
	void ApplyStateActivation(const FGuid& PathGuid, bool bActive, bool bSetAllParents, bool bRunLogic);
	virtual void OnStateMachineInitialStateLoaded_Implementation(const FGuid& StateGuid) {}

	// The current state: the root's single active state, followed down nested machines with bCheckNested.
	FSMState_Base* FindSingleActiveState(bool bCheckNested) const;
	// The core's own walk over referenced instances, through the node tree (a referenced instance included).
	void CollectReferencedInstances(TArray<USMInstance*>& Out, bool bIncludeChildren) const;

	// Called by the nodes.
	void NotifyStateChanged(FSMState_Base* NewState, FSMState_Base* PreviousState);
	void NotifyStateStarted(FSMState_Base* State);
	void NotifyTransitionTaken(FSMTransition* Transition);
	void AddStateHistory(FSMState_Base* State);
	void TrimStateHistory();

	// Graph construction.
	UObject* FindTemplateByName(FName Name) const;
	USMInstance* FindReplicatedReference(const FGuid& PathGuid) const;
	void AddReplicatedReference(const FGuid& PathGuid, USMInstance* Reference);
	FSMState_Base* FindStateByPathGuid(const FGuid& Guid) const;
	FSMTransition* FindTransitionByPathGuid(const FGuid& Guid) const;
	FSMNode_Base* FindNodeByPathGuid(const FGuid& Guid) const;
	void PreloadAllNodeInstances();
	void ClearLoadedStates();
	void REP_OnReplicatedReferencesLoaded();
	void CacheClassNodeProperties();
	// The graph-property members of Class (array members by their element property); true when there are any.
	static bool FindCachedClassProperties(UClass* Class, TSet<FProperty*>& OutProperties, FSMClassPropertyCache& Cache);
	// The cache, made when missing (it is released once an initialisation finishes).
	std::shared_ptr<FSMClassPropertyCache> GetOrCreatePropertyCache();

	// Blueprint events; the native defaults are empty.
	virtual void OnPreStateMachineInitialized_Implementation() {}
	virtual void OnStateMachineInitialized_Implementation() {}
	virtual void OnStateMachineStart_Implementation() {}
	virtual void OnStateMachineUpdate_Implementation(float DeltaSeconds) {}
	virtual void OnStateMachineStop_Implementation() {}
	virtual void OnStateMachineShutdown_Implementation() {}
	virtual void OnStateMachineTransitionTaken_Implementation(FSMTransitionInfo Transition) {}
	virtual void OnStateMachineStateChanged_Implementation(FSMStateInfo ToState, FSMStateInfo FromState) {}
	virtual void OnStateMachineStateStarted_Implementation(FSMStateInfo State) {}

	void BeginDestroy() override;
	UWorld* GetWorld() const override;
	int32 GetFunctionCallspace(UFunction* Function, void* Parms) override;
	// Hands the call to the net driver of the context actor, with this instance as the sub-object.
	bool CallRemoteFunction(UFunction* Function, void* Parms) override;
	// The Blueprint-declared replicated members first, then the instance's own.
	void GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const override;
	// Replicated as a sub-object of its component's actor.
	bool IsSupportedForNetworking() const override { return true; }

protected:
	bool Internal_EvaluateAndTakeTransitionChainByGuid(const FGuid& PathGuid);
	void Internal_EventCleanup(const FGuid& PathGuid);

private:
	// The root node (reflected), and the work buffers shared by the runs of every machine of this instance.
	FSMStateMachine RootStateMachine;
	FSMEvaluationBuffers EvaluationBuffers;
	// Reflected links: the references, the component owner, the network interface and the root's node-instance
	// class (the context and the reference owner are at the top).
	TArray<FSMReferenceContainer> ReplicatedReferences;
	FGuid RootStateMachineGuid;
	UObject* ComponentOwner = nullptr;
	TScriptInterface<ISMStateMachineNetworkedInterface> NetworkInterface;
	UClass* StateMachineClass = nullptr;
	// Reflected data of the compiled class.
	TMap<FGuid, FGuid> PathGuidRedirectMap;
	TMap<FGuid, FSMGuidMap> RootPathGuidCache;
	TArray<UObject*> ReferenceTemplates;
	TMap<FGuid, FSMExposedNodeFunctions> NodeExposedFunctions;
	// The other settings (reflected).
	bool bCanEverTick = true;
	bool bTickRegistered = true;
	bool bTickBeforeInitialize = false;
	bool bTickBeforeBeginPlay = false;
	float TickInterval = 0.f;
	UInputComponent* InputComponent = nullptr;
	uint8 AutoReceiveInput = 0;
	int32 InputPriority = 3;
	bool bBlockInput = false;
	bool bEnableLogging = false;
	bool bLogStateChange = true;
	bool bLogTransitionTaken = true;
	bool bCanReplicateAsReference = false;

	float TickAccumulator = 0.f;
	// Set between Initialize's step 9 and Shutdown: the graph was built completely.
	bool bGraphBuilt = false;
	// What Start added to the started instances' total, taken off again by Stop (or destruction).
	int64 CountedRunningBytes = 0;
	static std::atomic<bool> AskingAhead;
	void CountRunning(bool bRunning);
	// Built by the graph construction on the primary instance, emptied by Shutdown.
	TMap<FGuid, FSMNode_Base*> PathGuidToNode;
	TMap<FGuid, FSMState_Base*> PathGuidToState;
	TMap<FGuid, FSMTransition*> PathGuidToTransition;
	TSet<FGuid> StateMachinePathGuids;
	// Held from Initialize to the end of FinishInitialize.
	std::shared_ptr<FSMClassPropertyCache> PropertyCache;
	// Nodes whose node instances wait for the game thread; the lock guards the list while a build appends to it.
	TArray<FSMNode_Base*> DeferredNodes;
	FCriticalSection CriticalSection;
	friend void SMGraph::BuildPathGuidMaps(USMInstance* Instance, FSMStateMachine& Machine,
	                                       TSet<USMInstance*>& Visited);

	static void RegisterQueries(TClassBuilder<USMInstance>& B);
	// The members registered with CPF_Net, in replication order.
	static const TArray<const FProperty*>& GetOwnReplicatedProperties();
	bool TakeTransitionFromNode(FSMTransition* Transition);
	// Guid through PathGuidRedirectMap (unchanged without an entry).
	FGuid RedirectPathGuid(const FGuid& Guid) const;
	void InitializeInternal(UObject* Context, bool bFromAsyncTask);
	void UpdateWorldTimeDelta();
	void RebuildUpdateLines();
	void BindInput();
	bool CheckStopOnEndState();
	// The outermost owner, for an instance that is a reference.
	USMInstance* FindPrimaryReferenceOwner();
	// The end state reached with stop on end state set: stops, or asks the network interface to.
	bool StopAtEndState();
	// The parts of the notifications that build records, called only for a Blueprint override or a listener.
	void CallStateChanged(FSMState_Base* NewState, FSMState_Base* PreviousState, bool bDispatch);
	void CallStateStarted(FSMState_Base* State, bool bDispatch);
	void CallTransitionTaken(FSMTransition* Transition, bool bDispatch);
	void CollectRootNodes(TArray<FSMNode_Base*>& Out);
	// Ends the run without events when Shutdown cannot stop it through Stop.
	void EndRunSilently();
	bool IsValidForEvents() const { return !IsGarbage() && !IsUnreachable() && !IsBeingDestroyed(); }

	// Asynchronous initialisation state. The task and the poll are touched by the thread that starts the
	// initialisation and by the game thread: AsyncLock orders them.
	std::atomic<bool> bInitializingAsync{false};
	std::unique_ptr<FAsyncTask<FSMInitializeAsyncTask>> AsyncInitializationTask;
	FTSTicker::FDelegateHandle AsyncPollHandle;
	FOnInitializeAsyncComplete OnAsyncInitializationComplete;
	std::recursive_mutex AsyncLock;
	TArray<TWeakObjectPtr<UObject>> AsyncMadeObjects;
	uint32 AsyncCompletionCount = 0;
	void RegisterAsyncPoll();
	bool PollAsyncInitialize();
	static void TryFinishAsyncInitialize(TWeakObjectPtr<USMInstance> WeakInstance);
	void EndAsyncInitialize();
	// FinishInitialize, EndAsyncInitialize, then the completion delegate.
	void FinishAsyncInitialize();
	void RemoveAsyncPoll();
	// Waits for the current task's work (running it here when no worker took it yet).
	void WaitForAsyncWork();
	// Completes (or hands off) the task without touching any object: for the destructor.
	void ReleaseAsyncTask();
	friend struct FSMInitializeAsyncTask;

	ESMEventCall ResolveEvent(FSMEventBinding& Event, const FName& Name);
	void DispatchFloatEvent(const FSMEventBinding& Event, float Value);
};

[[gnu::always_inline]] inline void USMInstance::PrefetchUpdateLines() const
{
	const char* Base = reinterpret_cast<const char*>(this);
#pragma GCC unroll 8
	for (int32 I = 0; I < FSMUpdateLines::Unrolled; ++I)
		SMPrefetch(Base + UpdateLines.Offsets[I]);
	for (int32 I = FSMUpdateLines::Unrolled; I < UpdateLines.Num; ++I)
		SMPrefetch(Base + UpdateLines.Offsets[I]);
}
