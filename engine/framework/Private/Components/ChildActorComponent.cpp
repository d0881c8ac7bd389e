/*
 * Spawns an actor of a chosen class when the component registers, attaches it to the component,
 * and destroys it with the component.
 */
#include "Components/ChildActorComponent.h"

#include "Components/SkeletalMeshComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/GarbageCollection.h"

IMPLEMENT_CLASS(UChildActorComponent, Engine)
IMPLEMENT_CLASS(USkeletalMeshComponent, Engine)

void UChildActorComponent::RegisterReflection(TClassBuilder<UChildActorComponent>& B)
{
	B.Property("ChildActorClass", &UChildActorComponent::ChildActorClass);
}

void UChildActorComponent::SetChildActorClass(TSubclassOf<AActor> Class)
{
	ChildActorClass = Class;
	// An unregistered component only stores the class; OnRegister spawns the child later.
	if (IsRegistered())
	{
		DestroyChildActor();
		CreateChildActor();
	}
}

void UChildActorComponent::CreateChildActor()
{
	UWorld* World = GetWorld();
	UClass* Class = ChildActorClass.Get();
	// An existing child is kept, so registering again does not spawn a second one.
	if (ChildActor || !World || !Class)
		return;
	FActorSpawnParameters Params;
	Params.Owner = GetOwner();
	Params.bDeferConstruction = true;
	if (GetOwner())
		Params.OverrideLevel = GetOwner()->GetLevel();
	AActor* Child = World->SpawnActor(Class, nullptr, Params);
	if (!Child)
		return;
	// Construction was deferred so that both links are in place before FinishSpawning runs the
	// rest of the child's setup.
	ChildActor = Child;
	Child->SetParentComponent(this);
	Child->FinishSpawning(GetComponentTransform());
	if (USceneComponent* ChildRoot = Child->GetRootComponent())
		ChildRoot->AttachToComponent(this, FAttachmentTransformRules::SnapToTargetNotIncludingScale);
}

void UChildActorComponent::DestroyChildActor()
{
	if (AActor* Child = ChildActor)
	{
		// Cleared before Destroy, so a nested call finds no child left to destroy.
		ChildActor = nullptr;
		Child->Destroy();
	}
}

void UChildActorComponent::OnRegister()
{
	Super::OnRegister();
	CreateChildActor();
}

void UChildActorComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
	DestroyChildActor();
	Super::OnComponentDestroyed(bDestroyingHierarchy);
}

void UChildActorComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	// ChildActor is not among the properties registered above, so it is reported to the garbage
	// collector here.
	Collector.AddReferencedObject(ChildActor);
}

FVector USkeletalMeshComponent::GetSocketLocation(FName SocketName) const
{
	if (const FTransform* Socket = Sockets.Find(SocketName))
	{
		const FTransform World = GetComponentTransform();
		// Socket locations are relative to the component, so its transform is applied; an unknown
		// name yields the component's own location.
		return World.TransformPosition(Socket->GetLocation());
	}
	return GetComponentLocation();
}
