/*
 * Writes a line to one shared list whenever the engine calls a lifecycle or tick method, so tests
 * can compare the order of the calls. Apart from ATraceActor::Tick, the overrides also call the
 * engine's version, and where the line is added before or after that call matters. Some lines pick
 * their text from a state flag, so a wrong state shows up in the trace itself.
 */
#include "WorldTestTypes.h"

#include "UObject/ClassBuilder.h"

IMPLEMENT_CLASS(UTraceComponent, FrameworkTests)
IMPLEMENT_CLASS(ATraceActor, FrameworkTests)
IMPLEMENT_CLASS(AParentActor, FrameworkTests)
IMPLEMENT_CLASS(AAbstractActor, FrameworkTests)

TArray<FString>& FTrace::Lines()
{
	// A local static is built on first use, so the list does not depend on the order in which
	// globals are initialised.
	static TArray<FString> L;
	return L;
}

UTraceComponent::UTraceComponent()
{
	bWantsInitializeComponent = true;
	bAutoActivate = true;
	PrimaryComponentTick.bCanEverTick = true;
}

void UTraceComponent::OnRegister()
{
	Super::OnRegister();
	FTrace::Add(Label() + ".Register");
}

void UTraceComponent::InitializeComponent()
{
	// The engine's version first: it marks the component initialised.
	Super::InitializeComponent();
	FTrace::Add(Label() + (HasBeenInitialized() ? ".Initialize" : ".Initialize(engine version missing)"));
}

void UTraceComponent::BeginPlay()
{
	// Super sets the begun-play flag, so finding it set before that call means BeginPlay has run
	// already.
	FTrace::Add(Label() + (HasBegunPlay() ? ".BeginPlay(twice)" : ".BeginPlay"));
	// The engine's version last.
	Super::BeginPlay();
}

void UTraceComponent::EndPlay(EEndPlayReason::Type Reason)
{
	FTrace::Add(Label() + ".EndPlay(" + FString::Printf("%d", int32(Reason)) + ")");
	Super::EndPlay(Reason);
	// Read again after Super, which should have cleared the flag by now.
	FTrace::Add(Label() + (HasBegunPlay() ? ".EndPlay(still playing)" : ".EndPlay done"));
}

void UTraceComponent::UninitializeComponent()
{
	FTrace::Add(Label() + ".Uninitialize");
	Super::UninitializeComponent();
}

void UTraceComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	FTrace::Add(Label() + (IsRegistered() ? ".Destroyed(registered)" : ".Destroyed"));
	Super::OnComponentDestroyed(bDestroyingHierarchy);
}

void UTraceComponent::TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction)
{
	FTrace::Add(Label() + ".Tick");
	Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
}

ATraceActor::ATraceActor()
{
	PrimaryActorTick.bCanEverTick = true;
	Root = CreateDefaultSubobject<USceneComponent>("Root");
	SetRootComponent(Root);
	First = CreateDefaultSubobject<UTraceComponent>("First");
	Second = CreateDefaultSubobject<UTraceComponent>("Second");
}

void ATraceActor::BeginPlay()
{
	FTrace::Add(GetName() + ".BeginPlay");
	Super::BeginPlay();
}

void ATraceActor::EndPlay(EEndPlayReason::Type Reason)
{
	FTrace::Add(GetName() + ".EndPlay");
	Super::EndPlay(Reason);
}

void ATraceActor::Destroyed()
{
	FTrace::Add(GetName() + ".Destroyed");
	Super::Destroyed();
}

void ATraceActor::Tick(float DeltaSeconds)
{
	FTrace::Add(GetName() + ".Tick");
	// OnTick lets a test run its own code in the middle of a world tick. Calling an empty
	// std::function would throw, hence the test.
	if (OnTick)
		OnTick();
}

AParentActor::AParentActor()
{
	Mesh = CreateDefaultSubobject<USkeletalMeshComponent>("Mesh");
	SetRootComponent(Mesh);
	Child = CreateDefaultSubobject<UChildActorComponent>("Child");
	Child->SetupAttachment(Mesh);
	Child->ChildActorClass = ATraceActor::StaticClass();
}
