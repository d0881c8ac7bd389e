// Recording fakes of the network interface and of a world's net driver.
#pragma once

#include "Engine/NetDriver.h"
#include "SMStateMachineNetworkedInterface.h"
#include "SMTransaction.h"
#include "UObject/ClassBuilder.h"

// Records each request and neither sends nor applies anything, so a machine that asks for a
// transition stays where it is until the test applies the record itself.
class UFakeNetwork : public UObject, public ISMStateMachineNetworkedInterface
{
	DECLARE_CLASS(UFakeNetwork, UObject)
	static void RegisterReflection(TClassBuilder<UFakeNetwork>& B) { B.Interface<ISMStateMachineNetworkedInterface>(); }
	TArray<FSMTransitionTransaction> Records;
	int32 Stops = 0;
	bool bConfigured = false;
	// Answer given to CanChangeState; a test sets it to false to play a side that may not change
	// states.
	bool bMayChange = true;
	void RequestTakeTransitions(const FSMTransitionTransaction& T) override { Records.Add(T); }
	void RequestStop() override { ++Stops; }
	struct FActivation
	{
		FGuid Guid;
		bool bActive = false;
		bool bSetAllParents = false;
		bool bActivateNow = false;
	};
	TArray<FActivation> Activations;
	// Keeps the values in call order, so repeated and redundant calls can be told apart.
	TArray<uint8> NetworkTicks;
	void RequestActivateState(const FGuid& Guid, bool bActive, bool bSetAllParents, bool bActivateNow) override
	{
		Activations.Add({Guid, bActive, bSetAllParents, bActivateNow});
	}
	void SetInstanceNetworkTick(bool bValue) override { NetworkTicks.Add(bValue); }
	bool IsConfiguredForNetworking() const override { return bConfigured; }
	bool CanChangeState() const override { return bMayChange; }
};

class UFakeNetDriver : public UNetDriver
{
	DECLARE_CLASS(UFakeNetDriver, UNetDriver)
	struct FCall
	{
		AActor* Actor = nullptr;
		UFunction* Function = nullptr;
		// Only the pointer is kept, not the parameters behind it, so it must not be read once the
		// caller's memory is gone.
		void* Parms = nullptr;
		UObject* SubObject = nullptr;
	};
	TArray<FCall> Calls;
	void ProcessRemoteFunction(AActor* Actor, UFunction* Function, void* Parms, UObject* SubObject) override
	{
		Calls.Add({Actor, Function, Parms, SubObject});
	}
};
