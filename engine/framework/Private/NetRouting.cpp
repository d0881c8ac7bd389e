// How actors and components reach the world's net driver: call spaces, remote calls, the engine's own replicated
// members and the sub-object pass. The net module decides; the framework only forwards.
#include "Components/ActorComponent.h"
#include "Engine/ActorChannel.h"
#include "Engine/NetConnection.h"
#include "Engine/NetDriver.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"

IMPLEMENT_CLASS(UNetConnection, Engine)
IMPLEMENT_CLASS(UActorChannel, Engine)

namespace
{
// Null when the actor, its world or the world's driver is missing. The callers below take null to
// mean that there is no networking.
UNetDriver* DriverOf(const AActor* Actor)
{
	const UWorld* World = Actor ? Actor->GetWorld() : nullptr;
	return World ? World->GetNetDriver() : nullptr;
}

// Name must match the name the property was registered under. An unknown name is skipped without a
// message, so renaming a property on one side only would silently stop it from being listed.
void AddOwn(const UClass* Class, const char* Name, TArray<FLifetimeProperty>& Out)
{
	if (FProperty* Property = Class->FindPropertyByName(Name))
		Out.Add({Property, 0, NAME_None});
}
} // namespace

UNetConnection* AActor::GetNetConnection() const
{
	// A bounded walk: an owner cycle must not hang the frame.
	const AActor* Current = this;
	// The walk starts at the actor itself and checks at most 64 actors. For a pawn owned by a
	// player controller, the cast fails at depth 0 and succeeds at depth 1.
	for (int32 Depth = 0; Current && Depth < 64; ++Depth, Current = Current->GetOwner())
		if (const APlayerController* PC = Cast<APlayerController>(Current))
			return PC->NetConnection;
	return nullptr;
}

int32 AActor::GetFunctionCallspace(UFunction* Function, void* Parms)
{
	UNetDriver* Driver = DriverOf(this);
	// Without a driver there is nobody to send to, so the function runs locally.
	return Driver ? Driver->GetFunctionCallspace(this, this, Function) : int32(FunctionCallspace::Local);
}

bool AActor::CallRemoteFunction(UFunction* Function, void* Parms)
{
	UNetDriver* Driver = DriverOf(this);
	if (!Driver)
		return false;
	// The result only says whether a driver was there to take the call, not whether anything was
	// sent.
	Driver->ProcessRemoteFunction(this, Function, Parms, nullptr);
	return true;
}

void AActor::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	AddOwn(AActor::StaticClass(), "Owner", OutLifetimeProps);
	AddOwn(AActor::StaticClass(), "RemoteRole", OutLifetimeProps);
}

bool AActor::ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags)
{
	// Results are combined with |=, which does not short-circuit, so every replicated component
	// gets its turn even after one has written. The loop runs over a copy of OwnedComponents, so
	// changes to the set during the pass do not disturb it.
	bool bWrote = false;
	for (UActorComponent* Component : TArray<UActorComponent*>(OwnedComponents))
		if (IsValid(Component) && Component->GetIsReplicated())
			bWrote |= Component->ReplicateSubobjects(Channel, Bunch, RepFlags);
	return bWrote;
}

int32 UActorComponent::GetFunctionCallspace(UFunction* Function, void* Parms)
{
	UNetDriver* Driver = DriverOf(OwnerPrivate);
	return Driver ? Driver->GetFunctionCallspace(OwnerPrivate, this, Function) : int32(FunctionCallspace::Local);
}

bool UActorComponent::CallRemoteFunction(UFunction* Function, void* Parms)
{
	UNetDriver* Driver = DriverOf(OwnerPrivate);
	if (!Driver)
		return false;
	// The owner is passed as the actor and the component as the last argument, which is null for
	// an actor's own calls. That tells the driver which object the function belongs to.
	Driver->ProcessRemoteFunction(OwnerPrivate, Function, Parms, this);
	return true;
}

void UActorComponent::GetLifetimeReplicatedProps(TArray<FLifetimeProperty>& OutLifetimeProps) const
{
	AddOwn(UActorComponent::StaticClass(), "bIsActive", OutLifetimeProps);
}

// The base component writes nothing, so it adds nothing to the result of the actor's pass.
bool UActorComponent::ReplicateSubobjects(UActorChannel* Channel, FOutBunch* Bunch, FReplicationFlags* RepFlags)
{
	return false;
}
