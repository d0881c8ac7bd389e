// The network side of a state machine (implemented by the state-machine component): permissions and the
// requests by which state changes reach the other peers.
#pragma once

#include "Core/Guid.h"
#include "UObject/Interface.h"

struct FSMTransitionTransaction;

class USMStateMachineNetworkedInterface : public UInterface
{
	DECLARE_CLASS(USMStateMachineNetworkedInterface, UInterface)
};

class ISMStateMachineNetworkedInterface
{
	DECLARE_INTERFACE(ISMStateMachineNetworkedInterface, USMStateMachineNetworkedInterface)
	virtual void RequestStop() {}
	virtual void RequestTakeTransitions(const FSMTransitionTransaction& Transaction) {}
	virtual void RequestActivateState(const FGuid& StateGuid, bool bActive, bool bSetAllParents, bool bActivateNow) {}
	// The instance's own may-tick setting, for the owner's network tick configuration.
	virtual void SetInstanceNetworkTick(bool bCanEverTick) {}
	virtual bool CanExecuteTransitionEnteredLogic() const { return true; }
	virtual bool CanChangeState() const { return true; }
	virtual bool CanExecuteStateLogic() const { return true; }
	virtual bool IsConfiguredForNetworking() const { return false; }
	virtual bool HasAuthority() const { return true; }
	virtual bool IsSimulatedProxy() const { return false; }
};
