/*
 * Takes a state machine instance through its life: building the graph, finishing on the game
 * thread, starting, updating, stopping and shutting down. InitializeInternal may run on a worker
 * thread, while FinishInitialize makes the deferred node instances and only then marks the
 * instance as initialised. Start, Update and Stop test the status flags, so a call that comes out
 * of order returns without effect. Instances used as references form a chain through
 * ReferenceOwner, and the primary at its top holds the path-guid maps, the replicated references
 * and the state history. Ticking, input, replication and the events to Blueprints and listeners
 * hang on the same flags and context.
 */
#include "SMInstance.h"

#include "Async/Async.h"
#include "Async/AsyncWork.h"
#include "Components/InputComponent.h"
#include "Core/GameThread.h"
#include "Engine/NetDriver.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Kismet/GameplayStatics.h"
#include "Misc/ScopeLock.h"
#include "SMBlueprintGeneratedClass.h"
#include "SMEventName.h"
#include "SMGraphConstruction.h"
#include "SMInputBinding.h"
#include "SMNodeInstance.h"
#include "SMStateInfo.h"
#include "SMStateMachineInstance.h"
#include "SMTransition.h"
#include "SMUpdateClock.h"
#include "UObject/WeakObjectPtr.h"

#include <optional>
#include <utility>

USMInstance::USMInstance()
{
	CriticalSection.SetSpinCount(4000);
}

USMInstance::~USMInstance()
{
	// A task is never destroyed before it completed; Shutdown has normally taken it already.
	ReleaseAsyncTask();
	// Takes the bytes of an instance that is destroyed while still counted out of the global sum.
	CountRunning(false);
}

namespace
{
// The summed size of the counted instances and the sum from which updates prefetch. AskingAhead
// holds the outcome of comparing the two, so it is stored again whenever either changes.
std::atomic<int64> GRunningBytes{0};
std::atomic<int64> GAskAheadBytes{USMInstance::DefaultAskAheadBytes};
} // namespace

std::atomic<bool> USMInstance::AskingAhead{false};

// The comparison includes equality: with 1000 bytes running, a threshold of 1000 turns prefetching
// on and 1001 turns it off. A threshold of 0 turns it on even with nothing running.
void USMInstance::SetAskAheadThreshold(int64 Bytes)
{
	GAskAheadBytes.store(Bytes, std::memory_order_relaxed);
	AskingAhead.store(GRunningBytes.load(std::memory_order_relaxed) >= Bytes, std::memory_order_relaxed);
}

int64 USMInstance::GetStartedInstanceBytes()
{
	return GRunningBytes.load(std::memory_order_relaxed);
}

// Safe to repeat, because CountedRunningBytes remembers what this instance has added. With a size
// of 800, the first call with true adds 800, a second one changes nothing, and a call with false
// adds -800.
void USMInstance::CountRunning(bool bRunning)
{
	int64 Bytes = 0;
	if (bRunning)
		Bytes = GetClass() ? GetClass()->GetStructureSize() : int64(sizeof(USMInstance));
	if (Bytes == CountedRunningBytes)
		return;
	const int64 Change = Bytes - CountedRunningBytes;
	// fetch_add returns the sum before the addition, so Change is added once more to get the new
	// one.
	const int64 Total = GRunningBytes.fetch_add(Change, std::memory_order_relaxed) + Change;
	CountedRunningBytes = Bytes;
	AskingAhead.store(Total >= GAskAheadBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// The event's call as found before; the event's name is made only for the first lookup.
#define SM_RESOLVED_EVENT(Event, Literal)                                                                              \
	((Event).Call != ESMEventCall::Unresolved ? (Event).Call : ResolveEvent(Event, SM_EVENT_NAME(Literal)))

// Without a reference owner the instance is its own primary, so the result is never null.
USMInstance* USMInstance::FindPrimaryReferenceOwner()
{
	USMInstance* Instance = this;
	while (Instance->ReferenceOwner)
		Instance = Instance->ReferenceOwner;
	return Instance;
}

void USMInstance::K2_TryGetNetworkInterface(TScriptInterface<ISMStateMachineNetworkedInterface>& Interface,
                                            bool& bIsValid) const
{
	Interface = GetNetworkInterface();
	bIsValid = Interface.GetObject() != nullptr;
}

ISMStateMachineNetworkedInterface* USMInstance::GetConfiguredNetworkInterface() const
{
	ISMStateMachineNetworkedInterface* Net = GetNetworkInterface().GetInterface();
	return Net && Net->IsConfiguredForNetworking() ? Net : nullptr;
}

// ---- initialisation ----

void USMInstance::Initialize(UObject* Context)
{
	// Only the asynchronous task may build the graph while an asynchronous initialisation runs.
	if (IsInitializingAsync())
		return;
	InitializeInternal(Context, false);
}

// The task enters here because Initialize would turn it away while the asynchronous initialisation
// is under way.
void USMInstance::InitializeFromAsyncTask(UObject* Context)
{
	InitializeInternal(Context, true);
}

// The first half of initialisation: sets the context, collects the node members and links the
// graph. Each early return after the reset of bGraphBuilt leaves it false, and FinishInitialize
// then refuses to mark the instance as initialised. The primary goes on to the path guids and
// posts or calls the second half.
void USMInstance::InitializeInternal(UObject* Context, bool bFromAsyncTask)
{
	if (IsInitialized() || !Context || Context->IsGarbage())
		return;
	bGraphBuilt = false;
	CacheClassNodeProperties();
	// An asynchronous start sets both on the game thread already; the game thread reads them meanwhile.
	if (R_StateMachineContext != Context)
		R_StateMachineContext = Context;
	// Only the primary moves into the context. A referenced instance stays inside the instance
	// that owns it, where BuildReference has put it.
	if (!ReferenceOwner && GetOuter() != Context)
		Rename(nullptr, Context, REN_ForceNoResetLoaders | REN_DoNotDirty | REN_DontCreateRedirectors);

	CallFunctionByName(this, SM_EVENT_NAME("OnPreStateMachineInitialized"));
	// Listeners are told on the game thread only; a build on a worker thread skips this broadcast.
	if (IsInGameThread())
		OnPreStateMachineInitializedEvent.Broadcast(this);

	TArray<FStructProperty*> NodeProperties;
	FGuid RootGuid = RootStateMachineGuid;
	if (!SMGraph::CollectNodeProperties(GetClass(), NodeProperties, RootGuid) || !RootGuid.IsValid())
		return;
	// May be the guid of a parent class, if that is where the nodes were found. Nodes at the top
	// level name it as their owner, so the root machine must carry the same guid to find them.
	RootStateMachineGuid = RootGuid;

	RootStateMachine.Guid = RootStateMachineGuid;
	RootStateMachine.NodeName = "Root";
	if (!StateMachineClass || !StateMachineClass->IsChildOf(USMStateMachineInstance::StaticClass()))
		RootStateMachine.NodeInstanceClass = nullptr;
	else if (RootStateMachine.IsNodeInstanceClassCompatible(StateMachineClass))
		RootStateMachine.NodeInstanceClass = StateMachineClass;

	SMGraph::FNodePropertyIndex Index(this, NodeProperties);
	if (!SMGraph::BuildNodeGraph(this, RootStateMachine, Index))
		return;
	RootStateMachine.Initialize(this);
	bGraphBuilt = true;

	// The path of a node starts at the root of the primary, so a referenced instance cannot work
	// out its path guids alone. The primary also calls FinishInitialize for it later.
	if (ReferenceOwner)
		return;
	FSMPathCounts PathCounts;
	RootStateMachine.CalculatePathGuid(PathCounts, true);
	TSet<USMInstance*> Visited;
	SMGraph::BuildPathGuidMaps(this, RootStateMachine, Visited);

	// The posted work can run after the instance is gone, so it holds a weak pointer and checks it
	// first.
	TWeakObjectPtr<USMInstance> Weak(this);
	// A task's build is finished only by the asynchronous paths, which know whether it was cancelled meanwhile.
	if (bFromAsyncTask || IsInitializingAsync())
		AsyncTask(ENamedThreads::GameThread, [Weak] { TryFinishAsyncInitialize(Weak); });
	else if (IsInGameThread())
		FinishInitialize();
	else
	{
		// Off the game thread the game-thread half runs there, in order with other posted work.
		AsyncTask(ENamedThreads::GameThread,
		          [Weak]
		          {
			          if (USMInstance* Instance = Weak.Get())
				          Instance->FinishInitialize();
		          });
	}
}

// The second half of initialisation, for the primary and, called from there, for each referenced
// instance. A repeated call returns at once.
void USMInstance::FinishInitialize()
{
	if (IsInitialized())
		return;
	const bool bAsync = IsInitializingAsync();
	// An asynchronous initialisation whose task is already gone is not finished here.
	if (bAsync && !AsyncInitializationTask)
		return;
	{
		TArray<FSMNode_Base*> Deferred;
		{
			FScopeLock Lock(&CriticalSection);
			// The list is taken out under the lock and worked through after its release, so node
			// instances are not created while the lock is held.
			Deferred = std::move(DeferredNodes);
			DeferredNodes.Reset();
		}
		for (FSMNode_Base* Node : Deferred)
			Node->CreateNodeInstance();
	}
	// A graph that failed to build leaves the instance uninitialised, as on the blocking path.
	if (!bGraphBuilt)
		return;
	if (ReferenceOwner)
	{
		if (!RootStateMachine.Guid.IsValid())
			return;
	}
	else
	{
		TArray<USMInstance*> Referenced;
		// The list covers references at every depth, so their own FinishInitialize need not go
		// further down. They are finished before the primary runs its construction scripts and
		// sends its event.
		CollectReferencedInstances(Referenced, true);
		for (USMInstance* Instance : Referenced)
			Instance->FinishInitialize();
	}
	BindInput();
	RootStateMachine.InitializeFunctionHandlers();
	RootStateMachine.RunConstructionScripts();
	// Set after the handlers are bound and the construction scripts have run, but before the
	// event, so a listener can call Start right away; without the flag Start would return.
	SetStatus(SF_IsInitialized, true);
	if (bAsync && !ReferenceOwner)
		ClearAsyncObjectFlags();
	// Stored with release order, so a thread that reads the cleared flag with acquire order also
	// sees the writes above.
	bInitializingAsync.store(false, std::memory_order_release);
	CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineInitialized"));
	OnStateMachineInitializedEvent.Broadcast(this);
	// The cache serves the linking of graph properties. The next Initialize builds a new one, and
	// GetOrCreatePropertyCache does so on demand.
	PropertyCache.reset();
}

// Out is also the record of what has been seen. An instance is added before its own references are
// followed, so one reached twice is listed once and a cycle comes to an end.
void USMInstance::CollectReferencedInstances(TArray<USMInstance*>& Out, bool bIncludeChildren) const
{
	TArray<FSMNode_Base*> Nodes;
	const_cast<FSMStateMachine&>(RootStateMachine).GetAllNodes(Nodes, true, true, false);
	for (FSMNode_Base* Node : Nodes)
	{
		FSMStateMachine* Machine = dynamic_cast<FSMStateMachine*>(Node);
		if (!Machine || !Machine->ReferencedStateMachine || Out.Contains(Machine->ReferencedStateMachine))
			continue;
		Out.Add(Machine->ReferencedStateMachine);
		if (bIncludeChildren)
			Machine->ReferencedStateMachine->CollectReferencedInstances(Out, true);
	}
}

// ---- lifecycle ----

void USMInstance::CollectRootNodes(TArray<FSMNode_Base*>& Out)
{
	RootStateMachine.GetAllNodes(Out, true, true, false);
}

// Needs a finished initialisation. The order is: mark as started, event, listeners, nodes, and
// only then the entry into the first state, so all of them hear of the start before any state
// runs.
void USMInstance::Start()
{
	if (!IsInitialized() || IsUnreachable() || HasStarted())
		return;
	if (RootStateMachine.IsActive() && RootStateMachine.GetSingleActiveState())
		return;
	PendingStateActivations.Empty();
	// Set before the event, so a handler that calls Start again gets no second start.
	SetStatus(SF_HasStarted, true);
	CountRunning(true);
	// Time gathered in an earlier run must not count towards the first tick of this one.
	TickAccumulator = 0.f;
	CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineStart"));
	OnStateMachineStartedEvent.Broadcast(this);
	TArray<FSMNode_Base*> Nodes;
	CollectRootNodes(Nodes);
	for (FSMNode_Base* Node : Nodes)
		Node->OnRootStateMachineStarted(this);
	RootStateMachine.StartState();
	// Sets the mark from which world time is measured, so the first update does not count the time
	// before the start. The event handlers and the first state have run by now, hence the check.
	if (IsValidForEvents())
		UpdateWorldTimeDelta();
}

// One update from outside. SF_IsUpdating refuses a nested call and tells Internal_Update that it
// may do the work itself.
void USMInstance::Update(float DeltaSeconds)
{
	if (IsUpdating() || !HasStarted() || !IsInitialized() || IsUnreachable())
		return;
	if (CheckStopOnEndState())
		return;
	if (!RootStateMachine.IsActive())
		return;
	SetStatus(SF_IsUpdating, true);
	FSMUpdateClock Clock;
	UpdateWorldTimeDelta();
	// A delta of exactly 0 stands for "not given": Update(0) half a second after the last one runs
	// with 0.5 when bAutoManageTime is set.
	if (bAutoManageTime && DeltaSeconds == 0.f)
		DeltaSeconds = WorldTimeDelta;
	// A manual update can also run the Tick event. The Update that Tick_Implementation then calls
	// returns at once, because SF_IsUpdating is set. When this update itself came from a tick,
	// SF_IsTicking keeps it from ticking again.
	if (!HasStatus(SF_IsTicking) && CanTickOnManualUpdate())
		Tick(DeltaSeconds);
	Internal_Update(DeltaSeconds);
	SetStatus(SF_IsUpdating, false);
}

// Lists the places in memory that the next update will touch, as 32-bit offsets from this
// instance: a member 320 bytes in is stored as 320. The list follows the active states and is
// valid until they change, which bUpdateLinesStale marks.
void USMInstance::RebuildUpdateLines()
{
	bUpdateLinesStale = false;
	const uintptr_t Base = reinterpret_cast<uintptr_t>(this);
	uint32* const First = UpdateLines.Offsets;
	uint32* const End = First + FSMUpdateLines::Capacity;
	uint32* Out = First;
	// A node the list cannot name (held outside the instance) ends it.
	auto Offset = [Base](const void* Address) { return reinterpret_cast<uintptr_t>(Address) - Base; };
	// The difference is unsigned, so on a 64-bit platform an address before the instance usually
	// wraps round to a huge value and fails the same test as one too far behind it.
	constexpr uintptr_t Beyond = uintptr_t(UINT32_MAX) + 1;
	// Down the lone active states; a referenced machine's lines belong to its own instance.
	const FSMStateMachine* Machine = &RootStateMachine;
	while (const FSMState_Base* State = Machine->ActiveStates.GetSingle())
	{
		const std::span<FSMTransition* const> Transitions = State->OutgoingTransitions.AsSpan();
		// The 3 covers two entries for the state and one for a nested machine, so a state with 4
		// transitions needs room for 7. Tested up front, it lets the writes below go without
		// checks of their own.
		if (size_t(End - Out) < 3 + Transitions.size() || Offset(State) >= Beyond)
			break;
		*Out++ = uint32(Offset(&State->FunctionHandlers));
		*Out++ = uint32(Offset(&State->TimeInState));
		// A transition out of reach is only left out, while a state out of reach ends the list.
		for (const FSMTransition* Transition : Transitions)
			if (const uintptr_t At = Offset(&Transition->TimeInState); At < Beyond)
				*Out++ = uint32(At);
		if (!State->bIsStateMachineNode)
			break;
		const FSMStateMachine* Nested = static_cast<const FSMStateMachine*>(State);
		if (Nested->ReferencedStateMachine)
			break;
		*Out++ = uint32(Offset(&Nested->bHasAdditionalLogic));
		Machine = Nested;
	}
	UpdateLines.Num = uint8(Out - First);
	// Clears what a longer list may have left in the first Unrolled entries. Offset 0 is the start
	// of the instance itself, so such an entry still names valid memory.
	for (; Out < First + FSMUpdateLines::Unrolled; ++Out)
		*Out = 0;
}

// Called from outside an update, it goes through Update, which sets the flag and calls back here
// for the actual work. Internal_EventUpdate takes this way with a delta of 0, so the guards of
// Update hold for it too.
void USMInstance::Internal_Update(float DeltaSeconds)
{
	if (!IsUpdating())
	{
		Update(DeltaSeconds);
		return;
	}
	if (IsAskingAhead())
		PrefetchUpdateLines();
	PendingStateActivations.Empty();
	// The native default is empty.
	if (SM_RESOLVED_EVENT(UpdateEvent, "OnStateMachineUpdate") == ESMEventCall::Dispatch)
		DispatchFloatEvent(UpdateEvent, DeltaSeconds);
	OnStateMachineUpdatedEvent.Broadcast(this, DeltaSeconds);
	RootStateMachine.UpdateState(DeltaSeconds);
	// Checked again after the states have run, so a machine that has just reached its end state
	// stops in this update and not in the next.
	CheckStopOnEndState();
	// Left stale while nothing asks ahead: the first update that does rebuilds it.
	if (bUpdateLinesStale && IsAskingAhead())
		RebuildUpdateLines();
}

void USMInstance::Internal_EventUpdate()
{
	GetPrimaryReferenceOwner()->Internal_Update(0.f);
}

// Evaluates the active states without an update, always from the primary, so that the whole graph
// is covered whichever instance was asked.
void USMInstance::EvaluateTransitions()
{
	if (ReferenceOwner)
	{
		GetPrimaryReferenceOwner()->EvaluateTransitions();
		return;
	}
	if (!HasStarted() || !RootStateMachine.IsActive())
		return;
	RootStateMachine.EvaluateActiveStates(0.f, true, FSMEvaluationRun::None());
}

// True tells Update to go no further: the machine has been stopped or a stop has been asked for.
// Pending activations hold the stop back, since the machine may still leave the end state.
bool USMInstance::CheckStopOnEndState()
{
	if (HasStatus(SF_EndStateStopRequested))
		return true;
	if (!bStopOnEndState || !RootStateMachine.IsStateMachineInEndState() || !PendingStateActivations.IsEmpty())
		return false;
	return StopAtEndState();
}

bool USMInstance::StopAtEndState()
{
	if (ISMStateMachineNetworkedInterface* Net = GetConfiguredNetworkInterface())
	{
		// Marked even when this side may not change the state. Updates then rest until Stop clears
		// the flag, and the request is not sent again each frame.
		SetStatus(SF_EndStateStopRequested, true);
		if (Net->CanChangeState())
			Net->RequestStop();
	}
	else
		Stop();
	return true;
}

void USMInstance::Stop()
{
	// Cleared before the guards, so even a Stop that finds nothing to do takes back a pending
	// request, which would otherwise hold up later updates.
	SetStatus(SF_EndStateStopRequested, false);
	if (!IsInitialized() || IsUnreachable() || !HasStarted())
		return;
	SetStatus(SF_IsStopping, true);
	if (RootStateMachine.IsActive())
		RootStateMachine.EndState(0.f, nullptr);
	PendingStateActivations.Empty();
	// Cleared before the nodes and listeners are told, so the machine already counts as stopped
	// for them and a Stop called from a handler returns at once.
	SetStatus(SF_HasStarted, false);
	CountRunning(false);
	SetStatus(SF_InitialStatesSetFromLoad, false);
	TArray<FSMNode_Base*> Nodes;
	CollectRootNodes(Nodes);
	for (FSMNode_Base* Node : Nodes)
		Node->OnRootStateMachineStopped(this);
	CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineStop"));
	OnStateMachineStoppedEvent.Broadcast(this);
	SetStatus(SF_IsStopping, false);
}

// Stop returns early on a machine that is not running, so Restart then acts as a plain Start.
void USMInstance::Restart()
{
	Stop();
	Start();
}

// Ends a run by resetting flags only, without end events or listeners. Shutdown needs it when the
// context can no longer take the calls that Stop would make.
void USMInstance::EndRunSilently()
{
	// The active states are emptied here without NotifyStateChanged, which otherwise sets this
	// mark.
	bUpdateLinesStale = true;
	TArray<FSMNode_Base*> Nodes;
	RootStateMachine.GetAllNodes(Nodes, true, false, true);
	for (FSMNode_Base* Node : Nodes)
	{
		Node->SetIsActive(false);
		Node->bIsNodeInitialized = false;
		if (FSMStateMachine* Machine = dynamic_cast<FSMStateMachine*>(Node))
			Machine->ActiveStates.Empty();
		if (FSMState_Base* State = dynamic_cast<FSMState_Base*>(Node))
			State->SetReentryQueued(false);
	}
	TArray<USMInstance*> Referenced;
	CollectReferencedInstances(Referenced, true);
	// Added to its own references, so that one loop resets them all alike.
	Referenced.Add(this);
	for (USMInstance* Instance : Referenced)
	{
		Instance->PendingStateActivations.Empty();
		Instance->SetStatus(uint16(SF_HasStarted | SF_EndStateStopRequested | SF_InitialStatesSetFromLoad), false);
	}
}

void USMInstance::Shutdown()
{
	// Comes before the test for initialisation, because an instance whose asynchronous build is
	// still running is not initialised yet.
	CancelAsyncInitialize();
	if (!IsInitialized())
		return;
	OnReplicatedReferencesLoaded.Unbind();
	{
		FScopeLock Lock(&CriticalSection);
		DeferredNodes.Empty();
	}
	UObject* Context = R_StateMachineContext;
	// Stop runs events on the context, so it is called only while the context is alive.
	if (RootStateMachine.IsActive() && Context && !Context->IsGarbage() && !Context->IsUnreachable())
		Stop();
	if (UWorld* World = GetWorld())
		SMInput::RemoveComponent(World, InputComponent);
	if (APawn* Pawn = Cast<APawn>(Context))
		SMInput::UnwatchPawnRestart(Pawn, this);
	// A run that Stop could not end is closed without events, so a later Initialize can start again.
	if (HasStarted() || RootStateMachine.IsActive())
		EndRunSilently();
	for (FSMState_Base* State : RootStateMachine.States)
		State->ResetNodeRuntimeData();
	for (FSMTransition* Transition : RootStateMachine.Transitions)
		Transition->ResetNodeRuntimeData();
	// The maps point at nodes by path guid. They are emptied together, so that no lookup finds a
	// node between this point and the next Initialize, which fills them again.
	ReplicatedReferences.Empty();
	StateMachinePathGuids.Empty();
	PathGuidToNode.Empty();
	PathGuidToState.Empty();
	PathGuidToTransition.Empty();
	// Cleared before the shutdown event, so a handler already sees an uninitialised instance.
	SetStatus(SF_IsInitialized, false);
	bGraphBuilt = false;
	if (IsValidForEvents())
		CallFunctionByName(this, SM_EVENT_NAME("OnStateMachineShutdown"));
	OnStateMachineShutdownEvent.Broadcast(this);
}

// Only exchanges the context. On an instance that was never initialised, or one already running,
// Start does nothing.
void USMInstance::StartWithNewContext(UObject* Context)
{
	SetContext(Context);
	Start();
}

// A component owner with the state machine interface gets the call in place of the instance, so
// the start goes through the component's own way. ReplicatedStop and ReplicatedRestart choose
// alike.
void USMInstance::ReplicatedStart()
{
	if (ISMStateMachineInterface* Component = Cast<ISMStateMachineInterface>(ComponentOwner))
		Component->Start();
	else
		Start();
}

void USMInstance::ReplicatedStop()
{
	if (ISMStateMachineInterface* Component = Cast<ISMStateMachineInterface>(ComponentOwner))
		Component->Stop();
	else
		Stop();
}

void USMInstance::ReplicatedRestart()
{
	if (ISMStateMachineInterface* Component = Cast<ISMStateMachineInterface>(ComponentOwner))
		Component->Restart();
	else
		Restart();
}

// A null context is stored but leaves the outer as it is. As in the initialisation, only the
// primary moves into the context.
void USMInstance::SetContext(UObject* Context)
{
	R_StateMachineContext = Context;
	if (!ReferenceOwner && Context && GetOuter() != Context)
		Rename(nullptr, Context, REN_ForceNoResetLoaders | REN_DoNotDirty | REN_DontCreateRedirectors);
}

// After an explicit Shutdown the second one finds the instance uninitialised and sends no events
// again.
void USMInstance::BeginDestroy()
{
	Shutdown();
	Super::BeginDestroy();
}

// The world is that of the context, so there is none before a context is set. Time, input and the
// wait for the begin of play all depend on this.
UWorld* USMInstance::GetWorld() const
{
	return R_StateMachineContext ? R_StateMachineContext->GetWorld() : nullptr;
}

int32 USMInstance::GetFunctionCallspace(UFunction* Function, void* Parms)
{
	return R_StateMachineContext ? R_StateMachineContext->GetFunctionCallspace(Function, Parms)
	                             : FunctionCallspace::Local;
}

// The instance has no net connection of its own, so the call goes out through the context actor
// with this instance named as the object to call. False means it was not sent, for want of an
// actor, a world or a net driver.
bool USMInstance::CallRemoteFunction(UFunction* Function, void* Parms)
{
	AActor* Actor = Cast<AActor>(R_StateMachineContext);
	UWorld* World = Actor ? Actor->GetWorld() : nullptr;
	UNetDriver* Driver = World ? World->GetNetDriver() : nullptr;
	if (!Driver)
		return false;
	Driver->ProcessRemoteFunction(Actor, Function, Parms, this);
	return true;
}

void USMInstance::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	auto Add = [&](const UClass* Class, FName Name, int32 Condition, FName Notify)
	{
		if (FProperty* Property = Class->FindPropertyByName(Name))
			OutLifetimeProps.Add({Property, Condition, Notify});
	};
	// Base-most script class first, so inherited declarations keep their place ahead of a child's.
	TArray<const UBlueprintGeneratedClass*> Generated;
	UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(GetClass(), Generated);
	// The hierarchy is listed from the most derived class up, hence the backward loop: for Child
	// and Parent the declarations of Parent come first.
	for (int32 I = Generated.Num() - 1; I >= 0; --I)
		for (const FReplicatedPropertyDecl& Decl : Generated[I]->ReplicatedProperties)
			Add(Generated[I], Decl.PropertyName, Decl.Condition, Decl.RepNotifyFunction);
	// The instance's own: its members registered as replicated (ReplicatedReferences is the one with a change
	// notification).
	for (const FProperty* Property : GetOwnReplicatedProperties())
		OutLifetimeProps.Add(
		    {const_cast<FProperty*>(Property), 0,
		     Property->HasAnyPropertyFlags(CPF_RepNotify) ? FName("REP_OnReplicatedReferencesLoaded") : NAME_None});
}

const TArray<const FProperty*>& USMInstance::GetOwnReplicatedProperties()
{
	// Built once, on the first call. It reads StaticClass and not the class of an instance, so all
	// derived classes share the same list.
	static const TArray<const FProperty*> Own = []
	{
		// The context first, then declaration order: the order peers have always replicated them in.
		TArray<const FProperty*> Result;
		const FName Context("R_StateMachineContext");
		for (const FProperty* Property : TFieldRange<FProperty>(StaticClass(), EFieldIteratorFlags::ExcludeSuper))
			if (Property->HasAnyPropertyFlags(CPF_Net))
			{
				if (Property->GetFName() == Context)
					Result.Insert(Property, 0);
				else
					Result.Add(Property);
			}
		return Result;
	}();
	return Own;
}

// ---- ticking and time ----

void USMInstance::Tick(float DeltaTime)
{
	// The outcome of the lookup picks the cheapest way: a direct call for the plain native event,
	// the event system for an override, nothing when no function was found.
	switch (SM_RESOLVED_EVENT(TickEvent, "Tick"))
	{
	case ESMEventCall::Native:
		Tick_Implementation(DeltaTime);
		break;
	case ESMEventCall::Dispatch:
		DispatchFloatEvent(TickEvent, DeltaTime);
		break;
	default:
		break;
	}
}

// Looks the event up once and keeps the outcome in the binding, a failed search included, so later
// calls skip the search by name.
USMInstance::ESMEventCall USMInstance::ResolveEvent(FSMEventBinding& Event, const FName& Name)
{
	if (Event.Call != ESMEventCall::Unresolved)
		return Event.Call;
	Event.Function = FindFunction(Name);
	if (!Event.Function)
		return Event.Call = ESMEventCall::None;
	const TArray<FProperty*>& Params = Event.Function->GetParams();
	// True when the parameter block is exactly one float at offset 0. The address of a float can
	// then be passed as the whole block.
	Event.bFloatBlock = Params.Num() == 1 && Params[0]->IsCppType<float>() && Params[0]->GetOffset() == 0 &&
	                    Event.Function->GetParmsSize() == int32(sizeof(float));
	// Only when the found function is this class's own plain native event and nothing native below overrides
	// dispatch is calling the default directly the same thing.
	const bool bOwnNative = HasOwnNativeDispatch() && Event.Function->GetOwnerClass() == StaticClass() &&
	                        !Event.Function->HasAnyFunctionFlags(FUNC_Net | FUNC_BlueprintCosmetic);
	return Event.Call = bOwnNative ? ESMEventCall::Native : ESMEventCall::Dispatch;
}

// Steps over the Blueprint classes to the first native one. If that is a C++ subclass, it may have
// changed how events are dispatched, so the direct call is ruled out.
bool USMInstance::HasOwnNativeDispatch() const
{
	const UClass* Native = GetClass();
	while (Native && !Native->IsNative())
		Native = Native->GetSuperClass();
	return Native == StaticClass();
}

void USMInstance::DispatchFloatEvent(const FSMEventBinding& Event, float Value)
{
	if (Event.bFloatBlock)
	{
		float Parms = Value;
		ProcessEvent(Event.Function, &Parms);
	}
	else
		CallFunction(this, Event.Function, Value);
}

void USMInstance::Tick_Implementation(float DeltaTime)
{
	if (!bCanEverTick || HasStatus(SF_IsTicking))
		return;
	TickAccumulator += DeltaTime;
	if (!(TickAccumulator >= TickInterval))
		return;
	// Before initialisation the time is dropped, and the status word is left alone: a worker building the graph
	// reads it meanwhile.
	if (IsInitialized())
	{
		SetStatus(SF_IsTicking, true);
		Update(TickAccumulator);
		SetStatus(SF_IsTicking, false);
	}
	TickAccumulator = 0.f;
}

// Default objects and archetypes are only patterns for other objects, so they never tick.
ETickableTickType USMInstance::GetTickableTickType() const
{
	return bTickRegistered && !HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject) ? ETickableTickType::Conditional
	                                                                                   : ETickableTickType::Never;
}

bool USMInstance::IsTickable() const
{
	if (IsGarbage() || IsUnreachable())
		return false;
	if (!IsInitialized() && !bTickBeforeInitialize)
		return false;
	if (!bCanEverTick || HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject))
		return false;
	const UWorld* World = GetWorld();
	// Without a world there is no begin of play to wait for.
	return !World || bTickBeforeBeginPlay || World->HasBegunPlay();
}

// Measures the world time since the last call. Without a world the mark returns to 0, so the first
// call with one yields the whole age of the world; Start makes that call so that Update does not
// see it.
void USMInstance::UpdateWorldTimeDelta()
{
	const UWorld* World = GetWorld();
	if (!World)
	{
		LastWorldTime = 0.0;
		WorldTimeDelta = 0.f;
		return;
	}
	const double Now = bCanTickWhenPaused ? World->GetUnpausedTimeSeconds() : World->GetTimeSeconds();
	// Subtracted as doubles and narrowed afterwards, so a small step survives even when the world
	// has run for long.
	WorldTimeDelta = float(Now - LastWorldTime);
	LastWorldTime = Now;
}

// ---- input ----

APlayerController* USMInstance::FindInputController() const
{
	switch (ESMStateMachineInput(AutoReceiveInput))
	{
	case ESMStateMachineInput::Disabled:
		return nullptr;
	case ESMStateMachineInput::UseContextController:
		return USMNodeInstance::GetPlayerControllerFromContext(R_StateMachineContext);
	default:
		// Values after the two named modes stand for players, counted from 2: a value of 2 is
		// player 0 and 3 is player 1.
		return UGameplayStatics::GetPlayerController(this, int32(AutoReceiveInput) - 2);
	}
}

// With a pawn as context the component is made and bound but not pushed on the controller.
// Following the pawn's restart is only needed when the controller is taken from the context,
// because a fixed player does not change with the pawn.
void USMInstance::BindInput()
{
	if (!GetWorld() || AutoReceiveInput == uint8(ESMStateMachineInput::Disabled) || !GetClass()->IsBlueprintGenerated())
		return;
	APawn* ContextPawn = Cast<APawn>(R_StateMachineContext);
	if (APlayerController* Controller = FindInputController())
		SMInput::BindComponent(Controller, this, InputComponent, InputPriority, bBlockInput, !ContextPawn);
	if (ContextPawn && AutoReceiveInput == uint8(ESMStateMachineInput::UseContextController))
		SMInput::WatchPawnRestart(ContextPawn, this);
}

// Reacts only to the pawn that this instance lies in. The old component must go first, since
// BindComponent keeps a filled slot and would not bind anew.
void USMInstance::OnContextPawnRestarted(APawn* Pawn)
{
	if (!Pawn || Pawn != GetTypedOuter<APawn>())
		return;
	SMInput::RemoveComponent(GetWorld(), InputComponent);
	if (APlayerController* Controller = Pawn->GetController<APlayerController>())
		SMInput::BindComponent(Controller, this, InputComponent, InputPriority, bBlockInput, false);
}

// ---- notifications and history ----

// The records are built only for a Blueprint override or a listener; the native defaults are empty. Without
// either, a notification is the history entry and the hand-on to the owner.
void USMInstance::NotifyStateChanged(FSMState_Base* NewState, FSMState_Base* PreviousState)
{
	// The list of update offsets follows the active states, so it is out of date from here on.
	bUpdateLinesStale = true;
	const bool bDispatch = SM_RESOLVED_EVENT(StateChangedEvent, "OnStateMachineStateChanged") == ESMEventCall::Dispatch;
	if (bDispatch || !OnStateMachineStateChangedEvent.GetInvocationList().HasNoBindings())
		CallStateChanged(NewState, PreviousState, bDispatch);
	else
		AddStateHistory(PreviousState);
	if (ReferenceOwner)
		ReferenceOwner->NotifyStateChanged(NewState, PreviousState);
}

// Makes at most one pair of records: those built for the event are used again for the listeners.
// They are taken before the event runs, so listeners get the same values even if the override
// changes the nodes.
void USMInstance::CallStateChanged(FSMState_Base* NewState, FSMState_Base* PreviousState, bool bDispatch)
{
	std::optional<FSMStateInfo> NewInfo;
	std::optional<FSMStateInfo> PreviousInfo;
	if (bDispatch)
	{
		NewInfo.emplace(NewState);
		PreviousInfo.emplace(PreviousState);
	}
	AddStateHistory(PreviousState);
	if (bDispatch)
		CallFunction(this, StateChangedEvent.Function, std::as_const(*NewInfo), std::as_const(*PreviousInfo));
	// The override may have bound or removed a listener.
	if (!OnStateMachineStateChangedEvent.GetInvocationList().HasNoBindings())
	{
		if (!NewInfo)
		{
			NewInfo.emplace(NewState);
			PreviousInfo.emplace(PreviousState);
		}
		OnStateMachineStateChangedEvent.Broadcast(this, *NewInfo, *PreviousInfo);
	}
}

void USMInstance::NotifyStateStarted(FSMState_Base* State)
{
	const bool bDispatch = SM_RESOLVED_EVENT(StateStartedEvent, "OnStateMachineStateStarted") == ESMEventCall::Dispatch;
	if (bDispatch || !OnStateMachineStateStartedEvent.GetInvocationList().HasNoBindings())
		CallStateStarted(State, bDispatch);
	// Goes straight to the primary, while a state change climbs through each owner. If P owns R1
	// and R1 owns R2, a start in R2 is told to R2 and P, a change to R2, R1 and P.
	if (USMInstance* Primary = GetPrimaryReferenceOwner(); Primary != this)
		Primary->NotifyStateStarted(State);
}

void USMInstance::CallStateStarted(FSMState_Base* State, bool bDispatch)
{
	std::optional<FSMStateInfo> Info;
	if (bDispatch)
		CallFunction(this, StateStartedEvent.Function, std::as_const(Info.emplace(State)));
	// Uses the record made for the event if there is one, otherwise builds it now for the
	// listeners.
	if (!OnStateMachineStateStartedEvent.GetInvocationList().HasNoBindings())
		OnStateMachineStateStartedEvent.Broadcast(this, Info ? *Info : Info.emplace(State));
}

void USMInstance::NotifyTransitionTaken(FSMTransition* Transition)
{
	const bool bDispatch =
	    SM_RESOLVED_EVENT(TransitionTakenEvent, "OnStateMachineTransitionTaken") == ESMEventCall::Dispatch;
	if (bDispatch || !OnStateMachineTransitionTakenEvent.GetInvocationList().HasNoBindings())
		CallTransitionTaken(Transition, bDispatch);
	if (ReferenceOwner)
		ReferenceOwner->NotifyTransitionTaken(Transition);
}

void USMInstance::CallTransitionTaken(FSMTransition* Transition, bool bDispatch)
{
	std::optional<FSMTransitionInfo> Info;
	if (bDispatch)
		CallFunction(this, TransitionTakenEvent.Function, std::as_const(Info.emplace(Transition)));
	if (!OnStateMachineTransitionTakenEvent.GetInvocationList().HasNoBindings())
		OnStateMachineTransitionTakenEvent.Broadcast(this, Info ? *Info : Info.emplace(Transition));
}

// The history of all referenced instances is kept in one list on the primary, under its limit. The
// state that was left is recorded with its times, so a first state without a predecessor adds
// nothing.
void USMInstance::AddStateHistory(FSMState_Base* State)
{
	USMInstance* Primary = GetPrimaryReferenceOwner();
	// A negative bound keeps no history, like 0.
	if (!State || Primary->StateHistoryMaxCount <= 0)
		return;
	Primary->StateHistory.Add({State->PathGuid, State->StartTime, State->TimeInState, State->ServerTimeInState},
	                          Primary->StateHistoryMaxCount);
}

void USMInstance::TrimStateHistory()
{
	USMInstance* Primary = GetPrimaryReferenceOwner();
	Primary->StateHistory.Trim(Primary->StateHistoryMaxCount);
}

// Called on a referenced instance, this changes the limit for the whole machine. Entries over the
// new limit are trimmed at once, not at the next state change.
void USMInstance::SetStateHistoryMaxCount(int32 NewMax)
{
	USMInstance* Primary = GetPrimaryReferenceOwner();
	Primary->StateHistoryMaxCount = NewMax;
	Primary->TrimStateHistory();
}

// ---- lookups ----

UObject* USMInstance::FindTemplateByName(FName Name) const
{
	return Name.IsNone() ? nullptr : GetClass()->FindTemplateByName(Name);
}

// An entry whose object has not arrived yet does not count as found.
USMInstance* USMInstance::FindReplicatedReference(const FGuid& PathGuid) const
{
	for (const FSMReferenceContainer& Entry : GetPrimaryReferenceOwner()->ReplicatedReferences)
		if (Entry.PathGuid == PathGuid && Entry.Reference)
			return Entry.Reference;
	return nullptr;
}

void USMInstance::AddReplicatedReference(const FGuid& PathGuid, USMInstance* Reference)
{
	GetPrimaryReferenceOwner()->ReplicatedReferences.Add({PathGuid, Reference});
}

// Follows one redirect only: with A to B and B to C in the map, A gives B. A guid without an entry
// comes back unchanged.
FGuid USMInstance::RedirectPathGuid(const FGuid& Guid) const
{
	const FGuid* To = PathGuidRedirectMap.Find(Guid);
	return To ? *To : Guid;
}

FSMState_Base* USMInstance::FindStateByPathGuid(const FGuid& Guid) const
{
	return PathGuidToState.FindRef(RedirectPathGuid(Guid));
}

FSMTransition* USMInstance::FindTransitionByPathGuid(const FGuid& Guid) const
{
	return PathGuidToTransition.FindRef(RedirectPathGuid(Guid));
}

FSMNode_Base* USMInstance::FindNodeByPathGuid(const FGuid& Guid) const
{
	return PathGuidToNode.FindRef(RedirectPathGuid(Guid));
}

void USMInstance::PreloadAllNodeInstances()
{
	TArray<FSMNode_Base*> Nodes;
	RootStateMachine.GetAllNodes(Nodes, true, false, true);
	for (FSMNode_Base* Node : Nodes)
		Node->GetOrCreateNodeInstance();
}

// The map also holds the machines nested in references, so their loaded states are cleared in the
// same pass.
void USMInstance::ClearLoadedStates()
{
	for (const auto& Pair : PathGuidToState)
		if (Pair.Value->IsStateMachine())
			static_cast<FSMStateMachine*>(Pair.Value)->ClearTemporaryInitialStates(true);
}

// Waits until each entry has its object; a list that is only partly filled does nothing, and the
// next notification checks again. An empty list counts as complete.
void USMInstance::REP_OnReplicatedReferencesLoaded()
{
	for (const FSMReferenceContainer& Entry : ReplicatedReferences)
		if (!Entry.Reference)
			return;
	OnReplicatedReferencesLoaded.ExecuteIfBound();
}
