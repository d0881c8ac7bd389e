/*
 * Writes one connection's replicated state and reliable calls as text, in a form that lets the
 * server's view be compared with the client's.
 */
#include "Testing/NetPeerView.h"

#include <algorithm>

namespace
{
// Unreliable calls are left out: they may be lost, so the two ends could rightly differ.
FString CallsText(const UNetPeerDriver& Driver, uint32 ConnectionId, bool bReceived)
{
	std::vector<const FNetCallRecord*> Calls;
	for (const FNetCallRecord& Record : Driver.GetCallLog())
		if (Record.bReliable && Record.bReceived == bReceived && Record.ConnectionId == ConnectionId)
			Calls.push_back(&Record);
	// Order is promised per channel, not across them: keep each target's order, sort the targets.
	std::stable_sort(Calls.begin(), Calls.end(),
	                 [](const FNetCallRecord* A, const FNetCallRecord* B)
	                 { return A->Target.Str() < B->Target.Str(); });
	FString Out;
	for (const FNetCallRecord* Record : Calls)
		Out += "  " + Record->Target + " " + Record->Function + "(" + Record->Parms + ")\n";
	return Out;
}
} // namespace

FString DumpNetPeerView(const UNetPeerDriver& Driver, const UNetPeerConnection* Connection)
{
	FString Out = "state\n";
	const uint32 ConnectionId = Connection ? Connection->GetConnectionId() : 0;
	if (Driver.IsServer())
	{
		if (!Connection)
			return Out;
		// A server holds actors for all its clients, so the dump is narrowed to those with ids on
		// this connection.
		const std::set<uint32> Ids = Driver.GetActorNetIds(const_cast<UNetPeerConnection*>(Connection));
		Out += Driver.DumpReplicatedState(&Ids);
	}
	else
		Out += Driver.DumpReplicatedState();
	const bool bServer = Driver.IsServer();
	// A call to the client is received there but sent on the server, so the flag flips with the
	// role and both ends list it under the same heading.
	Out += "reliable calls to the client\n" + CallsText(Driver, ConnectionId, !bServer);
	Out += "reliable calls to the server\n" + CallsText(Driver, ConnectionId, bServer);
	return Out;
}
