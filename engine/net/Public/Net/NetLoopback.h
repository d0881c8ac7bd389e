// FNetLoopbackReplicator: replication without a network, for unit tests of replicated classes. It copies one
// object's lifetime-replicated members into another object of the same class through the net codec, the way a
// client takes an update: every value is applied first, then the change notifications of the members whose value
// changed are called, in list order (with the old value when the notification takes one). The actor's remote role
// is left out (a client derives its own role).
//
// References travel as numbers in a table of this replicator, never as pointers on the wire. A reference to an
// object given to MapObject arrives as its counterpart (a source sub-object as the destination's, say); any other
// reference arrives as the same object, since both sides share the process.
#pragma once

#include "Net/NetCodec.h"

#include <map>
#include <vector>

class FNetLoopbackReplicator : public INetObjectMap
{
public:
	void MapObject(UObject* From, UObject* To) { Counterparts[From] = To; }
	// False with OutError when From and To are not of one class, a listed member is of a kind the codec does not
	// carry, or the bytes do not decode (then nothing is applied).
	bool Replicate(UObject* From, UObject* To, FString* OutError = nullptr);
	// The notifications the last Replicate called, in order, and the bytes it encoded.
	const TArray<FName>& GetNotified() const { return Notified; }
	int32 GetBytes() const { return Bytes; }

	// INetObjectMap
	void WriteObject(FNetWriter& Writer, UObject* Object) override;
	bool ReadObject(FNetReader& Reader, UObject*& Out) override;

private:
	std::map<UObject*, UObject*> Counterparts;
	std::vector<UObject*> Table;
	TArray<FName> Notified;
	int32 Bytes = 0;
};
