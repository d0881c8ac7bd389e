// UNetDriver: a world's link to its remote peers. Actors and components ask it where a net function runs and hand
// it the calls that must run on another peer; the base driver has no peers, so everything runs locally and remote
// calls are dropped. The networking module implements it.
#pragma once

#include "UObject/ClassBuilder.h"

class AActor;
class APawn;
class AController;
class UNetConnection;

class UNetDriver : public UObject
{
	DECLARE_CLASS(UNetDriver, UObject)

	// Sends Function with its parameter block to the peers that must run it; SubObject is the object the call was
	// made on when it is not the actor itself (null otherwise).
	virtual void ProcessRemoteFunction(AActor* Actor, UFunction* Function, void* Parms, UObject* SubObject) {}
	// Where a net function called on Object (Actor itself, or one of its components or sub-objects) runs: a mix of
	// FunctionCallspace values. The driver's own calls still answer as any object's do.
	using UObject::GetFunctionCallspace;
	virtual int32 GetFunctionCallspace(AActor* Actor, UObject* Object, UFunction* Function)
	{
		return FunctionCallspace::Local;
	}
	// A pawn was possessed or unpossessed (Controller is then null); the driver keeps roles in step.
	virtual void NotifyPawnControllerChanged(APawn* Pawn, AController* Controller) {}
	// While a received call's body runs: the connection it came from; null otherwise.
	virtual UNetConnection* GetReceivingConnection() const { return nullptr; }
};
