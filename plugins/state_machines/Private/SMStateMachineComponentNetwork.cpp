// The component's permissions: who may change state and who runs state logic, transition-entered logic and ticks,
// and how those answers reach the instance and every machine in it.
#include "SMStateMachineComponent.h"

#include "GameFramework/Actor.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "SMInstance.h"
#include "SMStateMachine.h"
#include "SMState_Base.h"

namespace
{
// Permission queries built in layers: net mode and replication decide whether networking applies
// at all, then role and local control of the owning pawn are weighed against the configured
// authority. The queries compute their answer afresh on each call, while
// ConfigureInstanceNetworking stores a snapshot of them in the instance and its machines. That
// snapshot goes stale when a role, controller or setting changes, so it has to be run again then,
// as the controller-change handler does.
ENetRole RoleOf(const AActor* Actor)
{
	return Actor ? Actor->GetLocalRole() : ROLE_None;
}

// Gives Instance's machines the interface and the three net bits; a machine that references another instance
// hands them on to it.
void PropagateNetworking(USMInstance* Instance, const TScriptInterface<ISMStateMachineNetworkedInterface>& Interface,
                         bool bCanChange, bool bApplyLocally, bool bExecuteLogic, int32 Depth)
{
	// The depth limit ends the recursion if instances reference each other in a circle.
	if (!Instance || Depth > 32)
		return;
	Instance->SetNetworkInterface(Interface);
	Instance->SetStatus(USMInstance::SF_NetCanChangeState, bCanChange);
	Instance->SetStatus(USMInstance::SF_NetApplyStateChangesLocally, bApplyLocally);
	Instance->SetStatus(USMInstance::SF_NetExecuteStateLogic, bExecuteLogic);
	// Climbs to the outermost instance, whose interface the machines below receive. An instance
	// that is its own reference owner also ends the climb.
	USMInstance* Top = Instance;
	while (Top->GetReferenceOwner() && Top->GetReferenceOwner() != Top)
		Top = Top->GetReferenceOwner();
	for (const FGuid& Guid : Instance->GetStateMachinePathGuids())
	{
		FSMNode_Base* const* Found = Instance->GetPathGuidToNode().Find(Guid);
		FSMStateMachine* Machine = Found ? static_cast<FSMStateMachine*>(*Found) : nullptr;
		if (!Machine)
			continue;
		// The bits go to the machines inside the referenced instance; the referencing machine's
		// own fields and states are left alone.
		if (Machine->ReferencedStateMachine)
		{
			PropagateNetworking(Machine->ReferencedStateMachine, Interface, bCanChange, bApplyLocally, bExecuteLogic,
			                    Depth + 1);
			continue;
		}
		Machine->bCanEvaluateTransitions = bCanChange;
		Machine->bCanTakeTransitionsLocally = bApplyLocally;
		Machine->NetworkedInterface = Top->GetNetworkInterface();
		for (FSMState_Base* State : Machine->States)
			if (State)
				State->bCanExecuteLogic = bExecuteLogic;
	}
}
} // namespace

bool USMStateMachineComponent::IsConfiguredForNetworking() const
{
	const AActor* Owner = GetOwner();
	return Owner && Owner->GetNetMode() != NM_Standalone && GetIsReplicated();
}

bool USMStateMachineComponent::HasAuthority() const
{
	// Without networking this peer decides everything. A false result therefore also proves that
	// networking is configured and the owner is not null, which callers rely on.
	if (!IsConfiguredForNetworking())
		return true;
	const AActor* Owner = GetOwner();
	return Owner->GetNetMode() == NM_ListenServer || RoleOf(Owner) == ROLE_Authority;
}

bool USMStateMachineComponent::IsSimulatedProxy() const
{
	// Local control outranks the role, so a pawn this player controls is not treated as a proxy
	// even while its role still says so.
	return !IsOwnerLocallyControlledPawn() && RoleOf(GetOwner()) == ROLE_SimulatedProxy;
}

bool USMStateMachineComponent::IsOwnerLocallyControlledPawn() const
{
	const APawn* Pawn = Cast<APawn>(GetTopMostParentActor());
	const AController* Controller = Pawn ? Pawn->GetController() : nullptr;
	return Controller && Controller->IsLocalController();
}

bool USMStateMachineComponent::IsAutonomousClient() const
{
	return !HasAuthority() && RoleOf(GetOwner()) == ROLE_AutonomousProxy;
}

bool USMStateMachineComponent::IsSelfAuthoritativeClient() const
{
	return IsConfiguredForNetworking() && !HasAuthority() && RoleOf(GetOwner()) == ROLE_AutonomousProxy &&
	       CanChangeState() && IsOwnerLocallyControlledPawn() && !bWaitForTransactionsFromServer;
}

bool USMStateMachineComponent::CanClientChangeStateImmediately() const
{
	// Unlike IsSelfAuthoritativeClient, this does not require the pawn to be locally controlled.
	return !HasAuthority() && RoleOf(GetOwner()) == ROLE_AutonomousProxy && CanChangeState() &&
	       !bWaitForTransactionsFromServer;
}

bool USMStateMachineComponent::CanChangeState() const
{
	if (!IsConfiguredForNetworking())
		return true;
	// Must precede the switch, or SM_ClientAndServer would let a proxy change state.
	if (IsSimulatedProxy())
		return false;
	const bool bListen = GetOwner()->GetNetMode() == NM_ListenServer;
	switch (StateChangeAuthority)
	{
	case ESMNetworkConfigurationType::SM_Server:
		return HasAuthority() || bListen;
	case ESMNetworkConfigurationType::SM_Client:
		return IsAutonomousClient() || IsOwnerLocallyControlledPawn();
	case ESMNetworkConfigurationType::SM_ClientAndServer:
		// A listen server changes state only for its host's own pawn; for a remote player's pawn
		// it answers false and leaves the change to that player.
		return bListen ? IsOwnerLocallyControlledPawn() : true;
	}
	return false;
}

bool USMStateMachineComponent::CanExecuteLogicFor(ESMNetworkConfigurationType Configuration) const
{
	if (!IsConfiguredForNetworking())
		return true;
	if (IsSimulatedProxy() && !bIncludeSimulatedProxies)
		return false;
	const bool bListen = GetOwner()->GetNetMode() == NM_ListenServer;
	switch (Configuration)
	{
	case ESMNetworkConfigurationType::SM_Server:
		return HasAuthority() || bListen;
	case ESMNetworkConfigurationType::SM_ClientAndServer:
		return true;
	case ESMNetworkConfigurationType::SM_Client:
		if (IsOwnerLocallyControlledPawn())
			return true;
		// For a pawn not controlled here, client logic runs only with proxies included, and then
		// on clients and a listen server but not on a dedicated one.
		return bIncludeSimulatedProxies && (!HasAuthority() || bListen);
	}
	return false;
}

bool USMStateMachineComponent::CanExecuteStateLogic() const
{
	return CanExecuteLogicFor(NetworkStateExecution);
}

bool USMStateMachineComponent::CanExecuteTransitionEnteredLogic() const
{
	return CanExecuteLogicFor(NetworkTransitionEnteredConfiguration);
}

bool USMStateMachineComponent::CanTickNetworked() const
{
	return CanExecuteLogicFor(NetworkTickConfiguration);
}

bool USMStateMachineComponent::CanApplyStateChangesImmediately() const
{
	if (!IsConfiguredForNetworking() || CanClientChangeStateImmediately())
		return true;
	return HasAuthority() && RoleOf(GetOwner()) != ROLE_SimulatedProxy && CanChangeState();
}

void USMStateMachineComponent::ConfigureInstanceNetworking()
{
	if (!R_Instance || !IsConfiguredForNetworking())
		return;
	const bool bExcluded = IsSimulatedProxy() && !bIncludeSimulatedProxies;
	const bool bAuthorityApplies = !bExcluded && HasAuthority();
	// A template that cannot tick is skipped, so network permission never switches its ticking on.
	if (!InstanceTemplate || InstanceTemplate->CanEverTick())
	{
		bCanInstanceNetworkTick = CanTickNetworked();
		if (bLetInstanceManageTick)
			R_Instance->SetCanEverTick(bCanInstanceNetworkTick);
	}
	// Two separate answers: may this peer decide a change, and may it apply one before the server
	// confirms. With SM_Client and bWaitForTransactionsFromServer, the owning client gets true and
	// false, while a dedicated server holding that player's pawn gets false and false.
	bool bCanChange = false;
	bool bApplyLocally = false;
	if (!CanChangeState())
		bApplyLocally = !(bWaitForTransactionsFromServer || bExcluded);
	else if (bWaitForTransactionsFromServer)
	{
		bCanChange = true;
		bApplyLocally = bAuthorityApplies;
	}
	else
		bCanChange = bApplyLocally = true;
	PropagateNetworking(R_Instance, TScriptInterface<ISMStateMachineNetworkedInterface>(this), bCanChange,
	                    bApplyLocally, CanExecuteStateLogic(), 0);
}
