// The network side of a state machine (implemented by the state-machine component): permissions and the
// requests by which state changes reach the other peers.
#pragma once

#include "Core/Guid.h"
#include "UObject/Interface.h"

class UActorChannel;
class UObject;
struct FReplicationFlags;
struct FSMTransitionTransaction;

class USMStateMachineNetworkedInterface : public UInterface
{
	DECLARE_CLASS(USMStateMachineNetworkedInterface, UInterface)
	static void RegisterReflection(TClassBuilder<USMStateMachineNetworkedInterface>& B);
};

class ISMStateMachineNetworkedInterface
{
	DECLARE_INTERFACE(ISMStateMachineNetworkedInterface, USMStateMachineNetworkedInterface)
	virtual void RequestInitialize(UObject* Context) {}
	virtual void RequestStart() {}
	virtual void RequestStop() {}
	virtual void RequestShutdown() {}
	virtual void RequestTakeTransitions(const FSMTransitionTransaction& Transaction) {}
	virtual void RequestActivateState(const FGuid& StateGuid, bool bActive, bool bSetAllParents, bool bActivateNow) {}
	// Asks the server for a full synchronisation of its state.
	virtual void RequestFullSync() {}
	// A channel replicating the owner; true when it was new and has been answered.
	virtual bool HandleNewActorChannel(UActorChannel* Channel, const FReplicationFlags& RepFlags) { return false; }
	virtual void RemoveActorChannel(UActorChannel* Channel) {}
	virtual bool CanExecuteTransitionEnteredLogic() const { return true; }
	virtual bool CanChangeState() const { return true; }
	virtual bool CanApplyStateChangesImmediately() const { return true; }
	virtual bool CanExecuteStateLogic() const { return true; }
	virtual bool CanTickNetworked() const { return true; }
	// The instance's own may-tick setting, for the owner's network tick configuration.
	virtual void SetInstanceNetworkTick(bool bCanEverTick) {}
	virtual bool IsConfiguredForNetworking() const { return false; }
	virtual bool HasAuthority() const { return true; }
	virtual bool IsSimulatedProxy() const { return false; }
};
