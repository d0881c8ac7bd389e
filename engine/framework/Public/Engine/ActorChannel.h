// UActorChannel: what one connection knows of one replicated actor, as actors and components see it while they
// replicate. The networking module implements it; FOutBunch is the data being written for the channel.
#pragma once

#include "UObject/ClassBuilder.h"

class AActor;
class UNetConnection;
class FOutBunch;

struct FReplicationFlags
{
	// The connection owns the actor (its owner chain ends at the connection's player controller).
	bool bNetOwner = false;
	// The first replication on this channel: the whole state goes.
	bool bNetInitial = false;
	// The receiver's copy is a simulated proxy.
	bool bNetSimulated = false;
};

class UActorChannel : public UObject
{
	DECLARE_CLASS(UActorChannel, UObject)

	AActor* GetActor() const { return Actor; }
	UNetConnection* GetConnection() const { return Connection; }

	// Replicates Object (a sub-object the actor or one of its components keeps) on this channel in this update;
	// answers whether anything was written. Objects that are not supported for networking are refused.
	virtual bool ReplicateSubobject(UObject* Object, FOutBunch& Bunch, const FReplicationFlags& RepFlags)
	{
		return false;
	}

protected:
	AActor* Actor = nullptr;
	UNetConnection* Connection = nullptr;
};
