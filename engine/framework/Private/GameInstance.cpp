/*
 * Holds what outlives a single world: the timer manager, the subsystems and a list of objects kept
 * referenced on request. Init roots the instance, lists it with the engine and starts the
 * subsystems; Shutdown undoes this, and BeginDestroy calls it in case nobody did. bInitialized
 * turns repeated calls into no-ops.
 */
#include "Engine/GameInstance.h"

#include "Engine/Engine.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "UObject/GarbageCollection.h"

IMPLEMENT_CLASS(UGameInstance, Engine)
IMPLEMENT_DYNAMIC_DELEGATE_SIGNATURE(FOnPawnControllerChanged, "Pawn", "Controller")

void UGameInstance::RegisterReflection(TClassBuilder<UGameInstance>& B)
{
	B.Property("OnPawnControllerChangedDelegates", &UGameInstance::OnPawnControllerChangedDelegates);
}

UGameInstance::UGameInstance() : TimerManager(std::make_unique<FTimerManager>()) {}

UGameInstance::~UGameInstance() = default;

void UGameInstance::Init()
{
	// A template must not be rooted or listed with the engine as if it were a running game.
	if (bInitialized || IsTemplate())
		return;
	bInitialized = true;
	// Nothing above a game instance holds it; it lives until it is shut down.
	AddToRoot();
	if (GEngine)
		GEngine->AddGameInstance(this);
	Subsystems.Initialize(this);
}

void UGameInstance::Shutdown()
{
	if (!bInitialized)
		return;
	// Cleared first, so a Shutdown call made while the subsystems deinitialize returns at once.
	bInitialized = false;
	Subsystems.Deinitialize();
	ReferencedObjects.Reset();
	World = nullptr;
	if (GEngine)
		GEngine->RemoveGameInstance(this);
	RemoveFromRoot();
}

void UGameInstance::RegisterReferencedObject(UObject* Object)
{
	// Registrations are not counted: after two for the same object, one unregister drops it.
	if (Object)
		ReferencedObjects.AddUnique(Object);
}

void UGameInstance::UnregisterReferencedObject(UObject* Object)
{
	ReferencedObjects.Remove(Object);
}

bool UGameInstance::IsReferencedObject(const UObject* Object) const
{
	return Object && ReferencedObjects.Contains(const_cast<UObject*>(Object));
}

void UGameInstance::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Subsystems.AddReferencedObjects(Collector);
	for (UObject* Object : ReferencedObjects)
		Collector.AddStableReference(Object);
}

void UGameInstance::BeginDestroy()
{
	Shutdown();
	Super::BeginDestroy();
}
