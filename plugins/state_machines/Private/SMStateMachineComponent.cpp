// The component's life cycle: creation of the instance, initialisation, the local verbs, ticking and shut-down.
#include "SMStateMachineComponent.h"

#include "Engine/ActorChannel.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "SMComponentPeerClock.h"
#include "SMEventName.h"
#include "SMInstance.h"
#include "SMPrefetch.h"
#include "SMStateInfo.h"
#include "SMTransitionInfo.h"
#include "TimerManager.h"
#include "UObject/FunctionCall.h"
#include "UObject/WeakObjectPtr.h"

// Carries one state machine instance through its whole life for the actor that owns the component.
// The public verbs turn into requests, and the local operations at the end of that path act on
// R_Instance. Initialisation goes through InitializeInstance and ends in PostInitialize, either at
// once or when an asynchronous build reports back; only then is bComponentInitialized set and the
// initialised event sent. Flags set in BeginPlay carry the choice of thread and of automatic start
// across that gap. While the machine runs, its events are relayed through the component's own
// delegates, and either the component or the instance itself drives the tick, not both.
// ShutdownLocal undoes all this and can keep the instance for another round.
IMPLEMENT_CLASS(USMStateMachineComponent, SMSystem)

void USMStateMachineComponent::RegisterReflection(TClassBuilder<USMStateMachineComponent>& B)
{
	using S = USMStateMachineComponent;
	B.Interface<ISMStateMachineInterface>();
	B.Interface<ISMStateMachineNetworkedInterface>();

	constexpr EPropertyFlags Assignable = CPF_BlueprintVisible;
	constexpr EPropertyFlags Setting = CPF_Edit | CPF_BlueprintVisible;
	constexpr EPropertyFlags Net = CPF_Net;
	B.Property("OnStateMachineInitializedEvent", &S::OnStateMachineInitializedEvent, Assignable);
	B.Property("OnStateMachineStartedEvent", &S::OnStateMachineStartedEvent, Assignable);
	B.Property("OnStateMachineUpdatedEvent", &S::OnStateMachineUpdatedEvent, Assignable);
	B.Property("OnStateMachineStoppedEvent", &S::OnStateMachineStoppedEvent, Assignable);
	B.Property("OnStateMachineShutdownEvent", &S::OnStateMachineShutdownEvent, Assignable);
	B.Property("OnStateMachineTransitionTakenEvent", &S::OnStateMachineTransitionTakenEvent, Assignable);
	B.Property("OnStateMachineStateChangedEvent", &S::OnStateMachineStateChangedEvent, Assignable);
	B.Property("OnStateMachineStateStartedEvent", &S::OnStateMachineStateStartedEvent, Assignable);
	B.Property("CurrentActorChannels", &S::CurrentActorChannels, CPF_Transient);
	B.Property("bAutomaticallyHandleNewConnections", &S::bAutomaticallyHandleNewConnections);
	B.Property("StateMachineClass", &S::StateMachineClass, Setting | Net);
	B.Property("bInitializeOnBeginPlay", &S::bInitializeOnBeginPlay, Setting | Net);
	B.Property("bStartOnBeginPlay", &S::bStartOnBeginPlay, Setting | Net);
	B.Property("bStopOnEndPlay", &S::bStopOnEndPlay, Setting | Net);
	B.Property("BeginPlayInitializationMode", &S::BeginPlayInitializationMode, Setting | Net);
	B.Property("bReuseInstanceAfterShutdown", &S::bReuseInstanceAfterShutdown, Setting | Net);
	B.Property("bLetInstanceManageTick", &S::bLetInstanceManageTick, Setting);
	B.Property("StateChangeAuthority", &S::StateChangeAuthority, Setting | Net);
	B.Property("NetworkTickConfiguration", &S::NetworkTickConfiguration, Setting | Net);
	B.Property("NetworkStateExecution", &S::NetworkStateExecution, Setting | Net);
	B.Property("bIncludeSimulatedProxies", &S::bIncludeSimulatedProxies, Setting | Net);
	B.Property("ReplicatedInitializationMode", &S::ReplicatedInitializationMode, Setting | Net);
	B.Property("NetworkTransitionEnteredConfiguration", &S::NetworkTransitionEnteredConfiguration, Setting | Net);
	B.Property("bWaitForTransactionsFromServer", &S::bWaitForTransactionsFromServer, Setting | Net);
	B.Property("bHandleControllerChange", &S::bHandleControllerChange, Setting | Net);
	B.Property("bCalculateServerTimeForClients", &S::bCalculateServerTimeForClients, Setting | Net);
	B.Property("bUseOwnerNetUpdateFrequency", &S::bUseOwnerNetUpdateFrequency, Setting | Net);
	B.Property("ServerNetUpdateFrequency", &S::ServerNetUpdateFrequency, Setting);
	B.Property("ClientNetUpdateFrequency", &S::ClientNetUpdateFrequency, Setting | Net);
	B.Property("bAlwaysMulticast", &S::bAlwaysMulticast, Setting | Net);
	B.Property("ComponentToCopy", &S::ComponentToCopy, CPF_Transient | CPF_InstancedReference | CPF_BlueprintVisible);
	B.Property("R_Instance", &S::R_Instance, CPF_Transient | Net);
	// CPF_DuplicateTransient keeps ordinary property duplication from carrying the template over,
	// which is why Serialize handles this pointer by hand.
	B.Property("InstanceTemplate", &S::InstanceTemplate, CPF_InstancedReference | CPF_DuplicateTransient | CPF_Edit);
	B.Property("bCanInstanceNetworkTick", &S::bCanInstanceNetworkTick, CPF_Transient);

	constexpr EFunctionFlags Callable = FUNC_BlueprintCallable;
	constexpr EFunctionFlags Pure = FUNC_BlueprintCallable | FUNC_BlueprintPure;
	B.Function("Initialize", &S::Initialize, Callable, {"Context"});
	B.Function("K2_InitializeAsync", &S::K2_InitializeAsync, Callable, {"Context", "LatentInfo"});
	B.Function("Start", &S::Start);
	B.Function("Update", &S::Update, Callable, {"DeltaSeconds"});
	B.Function("Stop", &S::Stop);
	B.Function("Restart", &S::Restart);
	B.Function("Shutdown", &S::Shutdown);
	B.Function("GetInstance", &S::GetInstance, Pure);
	B.Function("IsInitialized", &S::IsInitialized, Pure);
	B.Function("IsStateMachineActive", &S::IsStateMachineActive, Pure);
	B.Function("GetTopMostParentActor", &S::GetTopMostParentActor, Pure);
	B.Function("CopySettingsFromOtherComponent", &S::CopySettingsFromOtherComponent, Callable, {"OtherComponent"});
	B.Function("SetCanInstanceNetworkTick", &S::SetCanInstanceNetworkTick, Callable, {"bCanEverTick"});
	// Registered as a native event so that a Blueprint can override it; the C++ body is what runs
	// when none does.
	B.NativeEvent("GetContextForInitialization", &S::GetContextForInitialization_Implementation, {},
	              FUNC_BlueprintCallable);
	B.ImplementableEvent<void()>("OnPostInitialize");
	B.Function("IsConfiguredForNetworking", &S::IsConfiguredForNetworking, Pure);
	B.Function("HasAuthority", &S::HasAuthority, Pure);
	B.Function("IsSimulatedProxy", &S::IsSimulatedProxy, Pure);

	// The handlers from here on are registered although no Blueprint can call them, because
	// BindInstanceDelegates binds them by name. A name changed here must change there too.
	B.Function("Internal_OnStateMachineStarted", &S::Internal_OnStateMachineStarted, FUNC_None, {"Instance"});
	B.Function("Internal_OnStateMachineUpdated", &S::Internal_OnStateMachineUpdated, FUNC_None,
	           {"Instance", "DeltaSeconds"});
	B.Function("Internal_OnStateMachineStopped", &S::Internal_OnStateMachineStopped, FUNC_None, {"Instance"});
	B.Function("Internal_OnStateMachineShutdown", &S::Internal_OnStateMachineShutdown, FUNC_None, {"Instance"});
	B.Function("Internal_OnStateMachineTransitionTaken", &S::Internal_OnStateMachineTransitionTaken, FUNC_None,
	           {"Instance", "Transition"});
	B.Function("Internal_OnStateMachineStateChanged", &S::Internal_OnStateMachineStateChanged, FUNC_None,
	           {"Instance", "ToState", "FromState"});
	B.Function("Internal_OnStateMachineStateStarted", &S::Internal_OnStateMachineStateStarted, FUNC_None,
	           {"Instance", "State"});
	B.Function("Internal_OnInstanceInitializedAsync", &S::Internal_OnInstanceInitializedAsync, FUNC_None, {"Instance"});
	// Also bound by name, in BindContextPawnControllerChanged.
	B.Function("OnContextPawnControllerChanged", &S::OnContextPawnControllerChanged, FUNC_None,
	           {"Pawn", "NewController"});
	B.Function("Internal_OnReplicatedInstanceInitialized", &S::Internal_OnReplicatedInstanceInitialized, FUNC_None,
	           {"Instance"});
	B.Function("REP_OnInstanceLoaded", &S::REP_OnInstanceLoaded, FUNC_None);
	RegisterRemoteCalls(B);
}

USMStateMachineComponent::USMStateMachineComponent()
{
	bAutoActivate = true;
	// Without this the engine would not call InitializeComponent, where ComponentToCopy is applied
	// and an offline instance is created early.
	bWantsInitializeComponent = true;
	// Needed even when the instance manages its own tick, since TickComponent also serves the
	// transaction queue and the owner's catch-up.
	PrimaryComponentTick.bCanEverTick = true;
	SetIsReplicatedByDefault(true);
}

void USMStateMachineComponent::CopySettingsFromOtherComponent(USMStateMachineComponent* Other)
{
	if (!Other)
		return;
	// CreateInstance reads the class only while R_Instance is null, so copying settings onto a
	// component that already has an instance does not change that instance's class.
	StateMachineClass = Other->StateMachineClass;
	bInitializeOnBeginPlay = Other->bInitializeOnBeginPlay;
	bStartOnBeginPlay = Other->bStartOnBeginPlay;
	bStopOnEndPlay = Other->bStopOnEndPlay;
	BeginPlayInitializationMode = Other->BeginPlayInitializationMode;
	bReuseInstanceAfterShutdown = Other->bReuseInstanceAfterShutdown;
	NetworkStateExecution = Other->NetworkStateExecution;
	StateChangeAuthority = Other->StateChangeAuthority;
	NetworkTickConfiguration = Other->NetworkTickConfiguration;
	bIncludeSimulatedProxies = Other->bIncludeSimulatedProxies;
	bHandleControllerChange = Other->bHandleControllerChange;
	bAlwaysMulticast = Other->bAlwaysMulticast;
	ReplicatedInitializationMode = Other->ReplicatedInitializationMode;
	NetworkTransitionEnteredConfiguration = Other->NetworkTransitionEnteredConfiguration;
	bWaitForTransactionsFromServer = Other->bWaitForTransactionsFromServer;
	bUseOwnerNetUpdateFrequency = Other->bUseOwnerNetUpdateFrequency;
	ServerNetUpdateFrequency = Other->ServerNetUpdateFrequency;
	ClientNetUpdateFrequency = Other->ClientNetUpdateFrequency;
}

// State-machine interface: every verb is a request, so that networking decides where it applies.

void USMStateMachineComponent::Initialize(UObject* Context)
{
	RequestInitialize(Context);
}

void USMStateMachineComponent::Start()
{
	RequestStart();
}

void USMStateMachineComponent::Update(float DeltaSeconds)
{
	// A networked update is sent as a server call instead of being applied here directly; offline
	// it reaches the instance within this call.
	if (IsConfiguredForNetworking())
		SERVER_Update(DeltaSeconds);
	else
		UpdateLocal(DeltaSeconds);
}

void USMStateMachineComponent::Stop()
{
	RequestStop();
}

void USMStateMachineComponent::Restart()
{
	// The order matters: the stop has to be requested first, or the start would address a machine
	// that is still running and the stop would then end it.
	RequestStop();
	RequestStart();
}

void USMStateMachineComponent::Shutdown()
{
	RequestShutdown();
}

bool USMStateMachineComponent::IsStateMachineActive() const
{
	// Asks the instance rather than bComponentInitialized, so the answer follows the machine
	// itself and is false while no instance exists.
	return R_Instance && R_Instance->IsInitialized() && R_Instance->IsActive();
}

AActor* USMStateMachineComponent::GetTopMostParentActor() const
{
	// Climbs through child actors to the outermost one: for a scope attached as a child actor of a
	// gun that is itself a child actor of a tank, the result is the tank. Without an owner the
	// result is null.
	AActor* Actor = GetOwner();
	while (Actor)
	{
		AActor* Parent = Actor->GetParentActor();
		// The comparison with itself ends the walk for an actor that reports itself as parent,
		// which would otherwise loop for ever.
		if (!Parent || Parent == Actor)
			break;
		Actor = Parent;
	}
	return Actor;
}

void USMStateMachineComponent::SetCanInstanceNetworkTick(bool bCanEverTick)
{
	if (!CanTickNetworked())
		return;
	// CanTickInstance reads this flag when the component drives a networked instance. An instance
	// that manages its own tick does not pass through there, so it has to be told separately
	// below.
	bCanInstanceNetworkTick = bCanEverTick;
	if (bLetInstanceManageTick && R_Instance)
		R_Instance->SetCanEverTick(bCanEverTick);
}

UObject* USMStateMachineComponent::GetContextForInitialization()
{
	// ProcessEvent treats this struct as the function's parameter memory, so its layout must match
	// the signature: no arguments and one returned object pointer.
	struct
	{
		UObject* ReturnValue = nullptr;
	} Parms;
	// The lookup by name finds a Blueprint override if there is one; a direct call to the
	// implementation would bypass it.
	if (UFunction* Function = FindFunction(SM_EVENT_NAME("GetContextForInitialization")))
	{
		ProcessEvent(Function, &Parms);
		// A null from an override is passed on as it is, without falling back to the owner, and
		// CreateInstance then refuses to create anything.
		return Parms.ReturnValue;
	}
	return GetContextForInitialization_Implementation();
}

UObject* USMStateMachineComponent::GetContextForInitialization_Implementation()
{
	return GetOwner();
}

void USMStateMachineComponent::OnPostInitialize()
{
	CallFunctionByName(this, SM_EVENT_NAME("OnPostInitialize"));
}

// Local operations.

USMInstance* USMStateMachineComponent::CreateInstance(UObject* Context)
{
	// These checks come before the reuse below, so a null context or an unsuitable class yields
	// null even when an instance already exists; that instance is left untouched.
	if (!Context || !StateMachineClass || !StateMachineClass->IsChildOf(USMInstance::StaticClass()))
		return nullptr;
	// An instance may already be here, for example from InitializeComponent, and is then kept
	// rather than replaced.
	if (!R_Instance)
	{
		USMInstance* Template = InstanceTemplate;
		if (!IsTemplate())
		{
			// A component in play takes its defaults from its archetype's template, not from its
			// own InstanceTemplate; only a component that is itself a template uses its own
			// pointer.
			const USMStateMachineComponent* Archetype = Cast<USMStateMachineComponent>(GetArchetype());
			Template = Archetype ? Archetype->InstanceTemplate : nullptr;
		}
		// An object can only be built from a template of its own class. If StateMachineClass is B
		// while the template is still an A, the template is dropped and the instance starts from
		// B's class defaults.
		if (Template && Template->GetClass() != StateMachineClass)
			Template = nullptr;
		R_Instance = NewObject<USMInstance>(Context, StateMachineClass, NAME_None, RF_NoFlags, Template);
	}
	if (R_Instance)
		R_Instance->SetComponentOwner(this);
	return R_Instance;
}

void USMStateMachineComponent::InitializeInstance(UObject* Context)
{
	if (!Context)
		Context = GetContextForInitialization();
	if (HasAuthority() && CanChangeState())
	{
		// ShutdownLocal sets both flags the other way round, so every new initialisation has to
		// establish them again.
		SetNetworkFlag(NF_ServerStateValid, true);
		SetNetworkFlag(NF_ServerOwesFullSync, false);
	}
	if (!R_Instance)
	{
		// Clients get their instance by replication, never by creating one.
		if (!StateMachineClass || !StateMachineClass->IsChildOf(USMInstance::StaticClass()) || !HasAuthority() ||
		    !CreateInstance(Context))
			return;
	}
	// Moves an existing instance under the new context and keeps its name. An instance created
	// early under the owning actor, for example, moves under a controller if that is passed to
	// Initialize.
	if (Context && R_Instance->GetOuter() != Context)
		R_Instance->Rename(nullptr, Context, REN_DoNotDirty | REN_DontCreateRedirectors);
	// Bound before the instance initialises, so that events raised while it does so are already
	// relayed. Repeated initialisation adds no second binding.
	BindInstanceDelegates();

	// Set by BeginPlay or K2_InitializeAsync and cleared by InitializeInstanceAsync, so it covers
	// one initialisation. On this path PostInitialize is called from
	// Internal_OnInstanceInitializedAsync instead of below.
	if (HasInitializationFlag(IF_InitializeAsyncNext))
	{
		InitializeInstanceAsync(Context);
		return;
	}
	// An instance that is already initialised is not initialised again, but PostInitialize still
	// runs for it and announces it.
	if (!R_Instance->IsInitialized())
		R_Instance->Initialize(Context);
	// A failed initialisation (no context, a graph that cannot be built) must not report the component as ready.
	if (R_Instance->IsInitialized())
		PostInitialize();
}

void USMStateMachineComponent::PostInitialize()
{
	if (!R_Instance)
		return;
	bCanInstanceNetworkTick = R_Instance->CanEverTick();
	// Keeps a single driver for the tick: if the instance registers its own, CanTickInstance
	// returns false for the component, and the other way round the component calls Tick.
	R_Instance->SetTickRegistered(bLetInstanceManageTick);
	if (bHandleControllerChange)
	{
		if (UWorld* World = GetWorld())
		{
			// The component can be destroyed before the next tick, so the timer holds it weakly
			// and then does nothing.
			TWeakObjectPtr<USMStateMachineComponent> Weak(this);
			World->GetTimerManager().SetTimerForNextTick(
			    [Weak]()
			    {
				    if (USMStateMachineComponent* Component = Weak.Get())
					    Component->BindContextPawnControllerChanged();
			    });
		}
	}
	ConfigureInstanceNetworking();
	// Set before the two notifications below, so that their listeners already find the component
	// initialised.
	bComponentInitialized = true;
	OnPostInitialize();
	OnStateMachineInitializedEvent.Broadcast(R_Instance);
	if (HasInitializationFlag(IF_StartAfterInitialize))
	{
		// Cleared before the request so that one BeginPlay leads to at most one automatic start.
		// The setting itself is read again because a listener of the initialised event may have
		// switched it off; the flag is used up even if no start follows.
		SetInitializationFlag(IF_StartAfterInitialize, false);
		if (bStartOnBeginPlay && CanChangeState())
			RequestStart();
	}
}

void USMStateMachineComponent::StartLocal()
{
	if (R_Instance)
		R_Instance->Start();
}

void USMStateMachineComponent::UpdateLocal(float DeltaSeconds)
{
	if (R_Instance)
		R_Instance->Update(DeltaSeconds);
}

void USMStateMachineComponent::StopLocal()
{
	if (R_Instance)
		R_Instance->Stop();
}

void USMStateMachineComponent::ShutdownLocal()
{
	// Everything down to the null check also runs without an instance, so a client whose instance
	// never arrived is reset as well. Dropping the completion keeps a late report from the pool
	// from calling it.
	AsyncInitializeCompletion = nullptr;
	CurrentActorChannels.Empty();
	bComponentInitialized = false;
	SetNetworkFlag(NF_ClientInSync | NF_ServerStateValid | NF_StartRequestedBeforeInstance, false);
	SetNetworkFlag(NF_ServerOwesFullSync, true);
	UWorld* World = GetWorld();
	// World and game instance may both be missing during teardown, in which case there is no
	// binding left to remove through them.
	if (UGameInstance* GameInstance = World ? World->GetGameInstance() : nullptr)
		GameInstance->OnPawnControllerChangedDelegates.RemoveAll(this);
	if (!R_Instance)
		return;
	R_Instance->OnReplicatedReferencesLoaded.Unbind();
	// The relay bindings are still in place here, so what the instance broadcasts while shutting
	// down reaches the component's listeners. Unbinding first would lose it.
	R_Instance->Shutdown();
	// A reused instance keeps its bindings and stays in R_Instance, where the next
	// InitializeInstance finds it and skips creation. Otherwise the reference is dropped and an
	// authority creates a fresh one next time.
	if (!bReuseInstanceAfterShutdown)
	{
		UnbindInstanceDelegates();
		R_Instance = nullptr;
	}
}

bool USMStateMachineComponent::CanTickInstance() const
{
	// A graph being built on the pool is not touched from here.
	if (!R_Instance || R_Instance->IsInitializingAsync())
		return false;
	// Networked, the permission held in bCanInstanceNetworkTick decides; offline, the instance's
	// own IsTickable does. With bLetInstanceManageTick set, both paths give false.
	if (IsConfiguredForNetworking())
		return bCanInstanceNetworkTick && !bLetInstanceManageTick;
	if (bLetInstanceManageTick)
		return false;
	return R_Instance->IsTickable();
}

void USMStateMachineComponent::BindInstanceDelegates()
{
	// R_Instance must not be null here; InitializeInstance checks that before calling.
	R_Instance->OnStateMachineStartedEvent.AddUnique(this, "Internal_OnStateMachineStarted");
	R_Instance->OnStateMachineUpdatedEvent.AddUnique(this, "Internal_OnStateMachineUpdated");
	R_Instance->OnStateMachineStoppedEvent.AddUnique(this, "Internal_OnStateMachineStopped");
	R_Instance->OnStateMachineShutdownEvent.AddUnique(this, "Internal_OnStateMachineShutdown");
	R_Instance->OnStateMachineTransitionTakenEvent.AddUnique(this, "Internal_OnStateMachineTransitionTaken");
	R_Instance->OnStateMachineStateChangedEvent.AddUnique(this, "Internal_OnStateMachineStateChanged");
	R_Instance->OnStateMachineStateStartedEvent.AddUnique(this, "Internal_OnStateMachineStateStarted");
}

void USMStateMachineComponent::UnbindInstanceDelegates()
{
	// Also relies on a valid R_Instance, so ShutdownLocal calls this before it clears the pointer.
	R_Instance->OnStateMachineStartedEvent.RemoveAll(this);
	R_Instance->OnStateMachineUpdatedEvent.RemoveAll(this);
	R_Instance->OnStateMachineStoppedEvent.RemoveAll(this);
	R_Instance->OnStateMachineShutdownEvent.RemoveAll(this);
	R_Instance->OnStateMachineTransitionTakenEvent.RemoveAll(this);
	R_Instance->OnStateMachineStateChangedEvent.RemoveAll(this);
	R_Instance->OnStateMachineStateStartedEvent.RemoveAll(this);
}

void USMStateMachineComponent::BindContextPawnControllerChanged()
{
	UWorld* World = GetWorld();
	// This runs a tick after initialisation, when the component or world may be on its way out.
	// Binding then could come after ShutdownLocal had already removed the component from the
	// delegate.
	if (IsBeingDestroyed() || !World || World->IsTearingDown())
		return;
	if (UGameInstance* GameInstance = World->GetGameInstance())
		GameInstance->OnPawnControllerChangedDelegates.AddUnique(this, "OnContextPawnControllerChanged");
	// A possession between initialisation and this binding (a pawn spawned and possessed in one frame) would
	// otherwise leave the permissions of the unpossessed pawn in place.
	if (bComponentInitialized && IsConfiguredForNetworking() && HasAuthority())
		ConfigureInstanceNetworking();
}

// Relayed instance events.

void USMStateMachineComponent::Internal_OnStateMachineStarted(USMInstance* Instance)
{
	OnStateMachineStartedEvent.Broadcast(Instance);
}

void USMStateMachineComponent::Internal_OnStateMachineUpdated(USMInstance* Instance, float DeltaSeconds)
{
	OnStateMachineUpdatedEvent.Broadcast(Instance, DeltaSeconds);
}

void USMStateMachineComponent::Internal_OnStateMachineStopped(USMInstance* Instance)
{
	OnStateMachineStoppedEvent.Broadcast(Instance);
}

void USMStateMachineComponent::Internal_OnStateMachineShutdown(USMInstance* Instance)
{
	OnStateMachineShutdownEvent.Broadcast(Instance);
}

void USMStateMachineComponent::Internal_OnStateMachineTransitionTaken(USMInstance* Instance,
                                                                      const FSMTransitionInfo& Transition)
{
	// Listeners get a copy, so the value they read stays the same whatever an earlier listener
	// does to the machine that supplied the reference.
	const FSMTransitionInfo Copy = Transition;
	OnStateMachineTransitionTakenEvent.Broadcast(Instance, Copy);
}

void USMStateMachineComponent::Internal_OnStateMachineStateChanged(USMInstance* Instance, const FSMStateInfo& ToState,
                                                                   const FSMStateInfo& FromState)
{
	// Both states are copied before the first listener runs, so the pair stays consistent for all
	// of them.
	const FSMStateInfo To = ToState;
	const FSMStateInfo From = FromState;
	OnStateMachineStateChangedEvent.Broadcast(Instance, To, From);
}

void USMStateMachineComponent::Internal_OnStateMachineStateStarted(USMInstance* Instance, const FSMStateInfo& State)
{
	const FSMStateInfo Copy = State;
	OnStateMachineStateStartedEvent.Broadcast(Instance, Copy);
}

// Engine hooks.

void USMStateMachineComponent::Serialize(FArchive& Ar)
{
	// The reflected properties come first, on both the writing and the reading side. What follows
	// is added only for duplication, so archives written for other purposes do not contain the
	// mode byte.
	Super::Serialize(Ar);
	const uint32 PortFlags = Ar.GetPortFlags();
	if (!(PortFlags & PPF_Duplicate))
		return;
	// The side that writes decides and tells the reader: the copy is no template even when its source was one.
	enum : uint8
	{
		TemplateSkipped,
		TemplateCopied,
		TemplateShared,
	};
	// The reader starts with this value too, but the byte in the archive replaces it before any
	// branch is taken.
	uint8 Mode = TemplateSkipped;
	if (Ar.IsSaving())
	{
		// Duplicating for play in editor copies the template of a template component and skips
		// that of a placed one, which takes its defaults from the archetype anyway. Any other
		// duplication shares the pointer.
		if (PortFlags & PPF_DuplicateForPIE)
			Mode = IsTemplate() ? TemplateCopied : TemplateSkipped;
		else
			Mode = TemplateShared;
	}
	// Writer and reader leave this line with the same mode and so handle the same number of bytes
	// afterwards.
	Ar << Mode;
	if (Mode == TemplateCopied)
	{
		UObject* Template = InstanceTemplate;
		// Going through the archive as an object reference lets the duplication map it to the
		// duplicated template; the loading side then stores the result.
		Ar << Template;
		if (Ar.IsLoading())
			InstanceTemplate = Cast<USMInstance>(Template);
	}
	else if (Mode == TemplateShared)
	{
		// The pointer itself, so the duplicate refers to the source's template rather than a copy of it. Both
		// sides of a duplication run in this process while collection is held off.
		Ar.Serialize(&InstanceTemplate, sizeof(InstanceTemplate));
	}
	else if (Mode != TemplateSkipped)
		Ar.SetError();
}

void USMStateMachineComponent::InitializeComponent()
{
	Super::InitializeComponent();
	// Must come before the test below, which reads bInitializeOnBeginPlay and the network setup,
	// since the copy can change both.
	if (ComponentToCopy)
		CopySettingsFromOtherComponent(ComponentToCopy);
	// Only creates the instance; BeginPlay initialises it. A networked component creates nothing
	// here and waits for the request made in BeginPlay.
	if (HasAuthority() && bInitializeOnBeginPlay && !IsConfiguredForNetworking())
		CreateInstance(GetContextForInitialization());
}

void USMStateMachineComponent::BeginPlay()
{
	if (bInitializeOnBeginPlay)
	{
		// Both flags must be set before the request, because InitializeInstance and PostInitialize
		// read them, possibly within this very call. With Async and bStartOnBeginPlay, the build
		// goes to the pool and the start follows when PostInitialize runs later.
		SetInitializationFlag(IF_InitializeAsyncNext, BeginPlayInitializationMode == ESMThreadMode::Async);
		SetInitializationFlag(IF_StartAfterInitialize, bStartOnBeginPlay);
		// Without authority nothing is requested: the flags stay set until the replicated instance
		// is initialised and PostInitialize uses them.
		if (HasAuthority())
			RequestInitialize(GetContextForInitialization());
		else if (bComponentInitialized && HasInitializationFlag(IF_StartAfterInitialize))
		{
			// The replicated instance arrived and was initialised before play began: start as its
			// initialisation would have.
			SetInitializationFlag(IF_StartAfterInitialize, false);
			if (bStartOnBeginPlay && CanChangeState())
				RequestStart();
		}
	}
	// Comes last so that the component's begin-play event finds initialisation already requested.
	Super::BeginPlay();
}

void USMStateMachineComponent::EndPlay(EEndPlayReason::Type Reason)
{
	// Requested before the base class ends play, while the component still counts as having begun
	// it.
	if (bStopOnEndPlay && CanChangeState())
		RequestStop();
	Super::EndPlay(Reason);
	// A build still running on the pool is abandoned here. The instance itself is released later,
	// in OnComponentDestroyed.
	CancelAsyncInitializeOnEndPlay();
}

void USMStateMachineComponent::TickComponent(float DeltaTime, ELevelTick TickType,
                                             FActorComponentTickFunction* ThisTickFunction)
{
	// Start times and the records' timestamps read this peer's own clock.
	FSMPeerClockScope Clock(GetWorld());
	if (CanTickInstance())
		R_Instance->Tick(DeltaTime);
	// The instance's tick can run game code that unregisters or destroys this component, and then
	// nothing further may be done with it in this tick.
	if (!IsRegistered())
		return;
	// Either flag marks work put off until this client turned out to be the owner. They are tested
	// first, so an ordinary tick does not ask for the role.
	if ((bStartUpWhenRunning || bDeferredUntilOwner) && IsAutonomousClient())
		CatchUpAsOwner();
	TickTransactionQueue(DeltaTime);
	Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
}

void USMStateMachineComponent::PrefetchForTick(int32 Step) const
{
	// Step 0 fetches the memory that holds the pointer itself, and later steps follow that
	// pointer. Step 1 becomes step 0 of the instance, step 3 its step 2. Running the steps in
	// order keeps the read of R_Instance from having to wait for memory.
	if (Step == 0)
		SMPrefetch(&R_Instance);
	else if (R_Instance)
		R_Instance->PrefetchAheadOfUpdate(Step - 1);
}

// The role that makes a copy the owner comes with the actor's properties, after what it had to wait for.
void USMStateMachineComponent::CatchUpAsOwner()
{
	// Comes before the queue below because it can finish the initialisation, in which case the
	// deferred transactions go out in the same tick.
	if (bStartUpWhenRunning && R_Instance && !bComponentInitialized)
		REP_OnInstanceLoaded();
	if (bDeferredUntilOwner && bComponentInitialized)
	{
		// Cleared before the flush, so that a call coming back here during it does not flush a
		// second time.
		bDeferredUntilOwner = false;
		FlushTransactionQueue(DeferredTransactions);
	}
}

void USMStateMachineComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	// Runs before the base class takes the component apart, since ShutdownLocal still needs the
	// world to reach the game instance's delegate.
	ShutdownLocal();
	Super::OnComponentDestroyed(bDestroyingHierarchy);
}
