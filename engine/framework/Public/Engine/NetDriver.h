// UNetDriver: a world's link to its remote peers. Objects hand it the net function calls that must run on another
// peer; the base driver has no peers and drops them.
#pragma once

#include "UObject/ClassBuilder.h"

class AActor;

class UNetDriver : public UObject
{
	DECLARE_CLASS(UNetDriver, UObject)

	// Sends Function with its parameter block to the peers that own Actor; SubObject is the object the call was
	// made on when it is not the actor itself (null otherwise).
	virtual void ProcessRemoteFunction(AActor* Actor, UFunction* Function, void* Parms, UObject* SubObject) {}
};
