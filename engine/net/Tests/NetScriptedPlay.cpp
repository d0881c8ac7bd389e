/*
 * Runs both ends of the play as small per-frame scripts whose progress depends on observed network
 * state, not on time. The server script spawns actors, changes them and makes calls from a
 * generator seeded by the step number, then moves through its phases as the driver's call log and
 * idle state allow. The client script sends one batch of server calls per tick through the actor
 * it owns. The two meet in the call logs: the server counts the calls each client sent, and a
 * client looks for the final multicast. PlayScriptedInProcess ticks both ends and returns state
 * dumps to compare.
 */
#include "NetScriptedPlay.h"

#include "Engine/Level.h"
#include "GameFramework/PlayerController.h"
#include "NetTestTypes.h"
#include "UObject/FunctionCall.h"

namespace
{
ANetTestActor* SpawnScripted(UWorld* World, AActor* Owner)
{
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	Params.Owner = Owner;
	ANetTestActor* Thing = World->SpawnActor<ANetTestActor>(Params);
	// The bit's outer is the component, so its calls can climb to the actor. The script uses
	// Bits[0] at each step and relies on this one being there.
	Thing->Part->Bits.Add(NewObject<UNetTestBit>(Thing->Part));
	return Thing;
}
} // namespace

// Must mirror the sending rule in the client's Tick: with 12 calls, numbers 3, 6, 9 and 12 count
// twice, so 8 + 4 * 2 = 16.
int32 FNetScriptedPlayClient::ExpectedServerCalls()
{
	int32 Count = 0;
	for (int32 I = 1; I <= Calls; ++I)
		Count += I % 3 == 0 ? 2 : 1;
	return Count;
}

bool FNetScriptedPlayServer::AllServerCallsArrived(UNetPeerDriver& Driver) const
{
	std::map<uint32, int32> Received;
	for (const FNetCallRecord& Record : Driver.GetCallLog())
		if (Record.bReceived && Record.bReliable)
			++Received[Record.ConnectionId];
	// A connection with no records reads as zero here and so holds the play back.
	for (UNetPeerConnection* Connection : Driver.GetConnections())
		if (Received[Connection->GetConnectionId()] < FNetScriptedPlayClient::ExpectedServerCalls())
			return false;
	return true;
}

bool FNetScriptedPlayServer::IdleFor(UNetPeerDriver& Driver, int32 Ticks)
{
	// A single busy tick starts the count again, so the ticks have to be consecutive. The script's
	// Tick must call this at most once per frame.
	IdleTicks = Driver.IsIdle() ? IdleTicks + 1 : 0;
	return IdleTicks >= Ticks;
}

void FNetScriptedPlayServer::Tick(FNetTestHarness::FPeer& Server)
{
	UNetPeerDriver& Driver = *Server.Driver;
	switch (Phase)
	{
	case EPhase::WaitingForClients:
	{
		int32 Ready = 0;
		// The player controller is needed as well as the open connection, because it becomes the
		// owner of that client's actor.
		for (UNetPeerConnection* Connection : Driver.GetConnections())
			Ready += Connection->IsOpen() && Connection->GetPlayerController() ? 1 : 0;
		if (Ready == NumClients)
			Phase = EPhase::Playing;
		break;
	}
	case EPhase::Playing:
	{
		// The same values whatever the seed of the links.
		FSplitMix64 Random(uint64(Step) * 7919 + 2026);
		if (Step == 0)
		{
			for (int32 I = 0; I < 3; ++I)
				Shared.push_back(SpawnScripted(Server.World, nullptr));
			// One actor per connection, owned by its controller: that ownership routes ClientPing
			// to one client and lets that client find the actor.
			for (UNetPeerConnection* Connection : Driver.GetConnections())
				Owned.push_back(SpawnScripted(Server.World, Connection->GetPlayerController()));
		}
		for (ANetTestActor* Thing : Shared)
		{
			// Draws come from one sequence per step, so adding, removing or reordering one shifts
			// the later values of that step.
			Thing->Health = int32(Random.NextBelow(1000));
			if (Random.NextBelow(3) == 0)
				Thing->Label = FString::Printf("L%u", Random.NextBelow(50));
			// Eighths are exact in a float (99 / 8 = 12.375), so no rounding enters the compared
			// views.
			if (Random.NextBelow(4) == 0)
				Thing->Speed = float(Random.NextBelow(100)) / 8.f;
			if (Random.NextBelow(4) == 0)
			{
				// The new size is 0 to 3, so the array shrinks and empties as well as grows.
				Thing->Items.SetNum(int32(Random.NextBelow(4)));
				for (FNetTestItem& Item : Thing->Items)
				{
					Item.Count = int32(Random.NextBelow(9));
					Item.Ref = Shared[Random.NextBelow(uint32(Shared.size()))];
					Item.Label = FString::Printf("I%u", Random.NextBelow(9));
				}
			}
			if (Random.NextBelow(3) == 0)
				Thing->Part->Level = int32(Random.NextBelow(20));
			Thing->Part->Bits[0]->Value = int32(Random.NextBelow(100));
			if (Random.NextBelow(5) == 0)
				Thing->Friend = Shared[Random.NextBelow(uint32(Shared.size()))];
			if (Random.NextBelow(2) == 0)
				CallFunctionByName(Thing, "MultiPing", ++Seq);
			if (Random.NextBelow(5) == 0)
				CallFunctionByName(Thing->Part->Bits[0], "MultiBitPing", ++Seq);
		}
		for (ANetTestActor* Thing : Owned)
		{
			// Seq is shared by all calls of the server script, so no two of them carry the same
			// number before the finish call.
			CallFunctionByName(Thing, "ClientPing", ++Seq);
			if (Random.NextBelow(3) == 0)
				CallFunctionByName(Thing->Part, "ClientPartPing", ++Seq);
			if (Random.NextBelow(3) == 0)
				Thing->Numbers.Add(int32(Random.NextBelow(7)));
			Thing->Bytes.Add(uint8(Random.NextBelow(256)));
		}
		// Steps 0 to 29 are played; the tick that raises Step to 30 also leaves the phase.
		if (++Step == Steps)
			Phase = EPhase::WaitingForServerCalls;
		break;
	}
	case EPhase::WaitingForServerCalls:
		if (AllServerCallsArrived(Driver))
		{
			// Changes of the last steps may wait for the actors' next net update: send them now.
			for (ANetTestActor* Thing : Shared)
				Driver.ForceNetUpdate(Thing);
			for (ANetTestActor* Thing : Owned)
				Driver.ForceNetUpdate(Thing);
			Phase = EPhase::Settling;
		}
		break;
	case EPhase::Settling:
		if (IdleFor(Driver, 3))
		{
			// Everything before it has been acknowledged, so a client that has this call has everything.
			CallFunctionByName(Shared[0], "MultiPing", FinishSeq);
			// Otherwise the old count of 3 would carry over and one idle tick would end the next
			// phase.
			IdleTicks = 0;
			Phase = EPhase::Finishing;
		}
		break;
	case EPhase::Finishing:
		if (IdleFor(Driver, 3))
			Phase = EPhase::Finished;
		break;
	case EPhase::Finished:
		break;
	}
}

FString FNetScriptedPlayServer::Describe() const
{
	// Indexed by the phase's value, so the order must follow EPhase.
	static const char* Names[] = {"waiting for clients", "playing", "waiting for server calls", "settling",
	                              "finishing",           "finished"};
	return FString::Printf("server %s (step %d of %d)", Names[int32(Phase)], Step, Steps);
}

void FNetScriptedPlayClient::Tick(FNetTestHarness::FPeer& Client)
{
	if (Sent >= Calls || !Client.Driver->IsConnected())
		return;
	// Its own actor: the only one whose owner (its player controller) it can see.
	for (AActor* Actor : Client.World->PersistentLevel->Actors)
	{
		ANetTestActor* Mine = Cast<ANetTestActor>(Actor);
		// An actor with local authority was not replicated from the server, so it is passed over.
		if (!Mine || !Mine->GetOwner() || Mine->GetLocalRole() == ROLE_Authority)
			continue;
		++Sent;
		// Actor calls carry 1001 to 1012, component calls 2003, 2006, 2009 and 2012, so the two
		// kinds cannot be confused.
		CallFunctionByName(Mine, "ServerPing", 1000 + Sent);
		if (Sent % 3 == 0)
			CallFunctionByName(Mine->Part, "ServerPartPing", 2000 + Sent);
		return;
	}
}

bool FNetScriptedPlayClient::SawFinish(const FNetTestHarness::FPeer& Client) const
{
	const FString Finish = FString::Printf("Seq=%d", FNetScriptedPlayServer::FinishSeq);
	// Matches the logged parameter text, "Seq=999999". With two clients the ordinary numbers stay
	// at or below 30 * (3 * 2 + 2 * 2) = 300.
	for (const FNetCallRecord& Record : Client.Driver->GetCallLog())
		if (Record.bReceived && Record.Function.Str() == "MultiPing" && Record.Parms == Finish)
			return true;
	return false;
}

std::vector<FString> PlayScriptedInProcess(uint64 Seed, bool bLossy)
{
	FTestEngine Engine;
	FNetTestHarness Net(Engine, Seed);
	if (bLossy)
		Net.SetAllLinks(FLinkConditions::Lossy(0.10, 0.05, 0.05));
	FNetTestHarness::FPeer& Server = Net.StartServer();
	FNetScriptedPlayServer Play(2);
	std::vector<FNetScriptedPlayClient> Plays(2);
	// One after the other, as the processes are started.
	for (int32 I = 0; I < 2; ++I)
	{
		FNetTestHarness::FPeer& Client = Net.AddClient();
		if (!Net.PumpUntil([&] { return Client.Driver->IsConnected(); }, 600))
			return {};
	}
	// The condition does the work as well as the test: each evaluation ticks the server script and
	// then both clients.
	const bool bDone = Net.PumpUntil(
	    [&]
	    {
		    Play.Tick(Server);
		    for (int32 I = 0; I < 2; ++I)
			    Plays[I].Tick(Net.GetClient(I));
		    return Play.IsFinished() && Plays[0].SawFinish(Net.GetClient(0)) && Plays[1].SawFinish(Net.GetClient(1));
	    },
	    5000);
	if (!bDone)
		return {};
	std::vector<FString> Views;
	for (int32 I = 0; I < 2; ++I)
	{
		// The result holds pairs: entries 0 and 1 belong to the first client, 2 and 3 to the
		// second, and each pair should be equal.
		Views.push_back(Net.DumpClientView(Net.GetClient(I)));
		Views.push_back(Net.DumpServerViewFor(Net.GetClient(I)));
	}
	return Views;
}
