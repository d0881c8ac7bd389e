// A recording fake of the network interface.
#pragma once

#include "SMTransaction.h"
#include "SMStateMachineNetworkedInterface.h"
#include "UObject/ClassBuilder.h"

class UFakeNetwork : public UObject, public ISMStateMachineNetworkedInterface
{
	DECLARE_CLASS(UFakeNetwork, UObject)
	static void RegisterReflection(TClassBuilder<UFakeNetwork>& B) { B.Interface<ISMStateMachineNetworkedInterface>(); }
	TArray<FSMTransitionTransaction> Records;
	int32 Stops = 0;
	bool bConfigured = false;
	bool bMayChange = true;
	void RequestTakeTransitions(const FSMTransitionTransaction& T) override { Records.Add(T); }
	void RequestStop() override { ++Stops; }
	bool IsConfiguredForNetworking() const override { return bConfigured; }
	bool CanChangeState() const override { return bMayChange; }
};
