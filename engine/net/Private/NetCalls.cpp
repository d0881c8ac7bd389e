// Where net functions run, how calls are sent and received, and the checks a server makes of what clients send.
#include "NetInternal.h"

#include "Components/ActorComponent.h"
#include "Core/Log.h"
#include "Engine/Engine.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "UObject/Function.h"

#include <algorithm>
#include <new>

namespace
{
// Calls being sent on this thread; a received body must never run inside one.
thread_local int32 GSendDepth = 0;

// Counts nested sends instead of setting a flag, so an inner send that ends does not clear the
// mark of the outer one. As a scope object it also covers each early return of
// ProcessRemoteFunction.
struct FScopedSend
{
	FScopedSend() { ++GSendDepth; }
	~FScopedSend() { --GSendDepth; }
};

// Starts with the actor itself, then follows its owners. The limit of 64 steps ends the walk even
// if the owners form a loop; null means that no player controller was found.
APlayerController* OwningPlayerController(const AActor* Actor)
{
	for (int32 Depth = 0; Actor && Depth < 64; ++Depth, Actor = Actor->GetOwner())
		if (const APlayerController* PC = Cast<APlayerController>(Actor))
			return const_cast<APlayerController*>(PC);
	return nullptr;
}

// A parameter block for a received call.
class FParmsBuffer
{
public:
	explicit FParmsBuffer(const UFunction* InFunction) : Function(InFunction)
	{
		// A function without parameters still gets one byte, so there is a real block to point at.
		// The aligned form of new must be paired with the aligned delete in the destructor.
		Data = static_cast<uint8*>(::operator new(size_t(std::max(1, Function->GetParmsSize())), std::align_val_t(16)));
		Function->InitializeParms(Data);
	}
	~FParmsBuffer()
	{
		// The constructor has initialised all parameters, so this is valid even when reading them
		// from the network stopped halfway.
		Function->DestroyParms(Data);
		::operator delete(Data, std::align_val_t(16));
	}
	uint8* Get() { return Data; }

private:
	const UFunction* Function;
	uint8* Data;
};
} // namespace

// Answers where a call should run: here, on the other side, both, or nowhere (absorbed). It looks
// at the net mode first, then at the function's flags, then at who owns the actor. Without a
// usable world or actor, or after shutdown, a net function acts like a plain local one.
int32 UNetPeerDriver::GetFunctionCallspace(AActor* Actor, UObject* Object, UFunction* Function)
{
	UWorld* W = World.Get();
	if (!Function || !Function->HasAnyFunctionFlags(FUNC_Net) || !W || !IsValid(Actor) || bShutDown)
		return FunctionCallspace::Local;
	const ENetMode Mode = W->GetNetMode();
	if (Mode == NM_Standalone)
		return FunctionCallspace::Local;
	// What does not replicate has no remote copy to reach.
	if (!Actor->GetIsReplicated())
		return FunctionCallspace::Local;
	// A component has to replicate in its own right, not just its actor. Other kinds of sub-object
	// pass this test.
	if (const UActorComponent* Component = Cast<UActorComponent>(Object); Component && !Component->GetIsReplicated())
		return FunctionCallspace::Local;
	if (Mode != NM_Client)
	{
		if (Function->HasAnyFunctionFlags(FUNC_NetServer))
			return FunctionCallspace::Local;
		if (Function->HasAnyFunctionFlags(FUNC_NetMulticast))
			return FunctionCallspace::Local | FunctionCallspace::Remote;
		if (Function->HasAnyFunctionFlags(FUNC_NetClient))
		{
			// The owner is a remote player, so the body runs on that client and not here.
			if (Actor->GetNetConnection())
				return FunctionCallspace::Remote;
			if (OwningPlayerController(Actor))
				return FunctionCallspace::Local; // the listen server's own player
			if (Settings.Switches.bRunUnownedClientCallsLocally)
				return FunctionCallspace::Local;
			++Counters.Absorbed;
			LogRateLimited("unowned", FString::Printf("absorbed client call %s on %s: no connection owns it",
			                                          *Function->GetName(), *Actor->GetName()));
			return FunctionCallspace::Absorbed;
		}
		return FunctionCallspace::Local;
	}
	if (Actor->GetLocalRole() == ROLE_Authority)
		return FunctionCallspace::Local; // an actor this client made itself
	if (Function->HasAnyFunctionFlags(FUNC_NetServer))
	{
		const APlayerController* PC = OwningPlayerController(Actor);
		// Owning the actor is not enough by itself: the controller must be the one this client
		// drives, which its autonomous role shows.
		if (PC && PC->GetLocalRole() == ROLE_AutonomousProxy)
			return FunctionCallspace::Remote;
		++Counters.Absorbed;
		LogRateLimited("notowner", FString::Printf("absorbed server call %s on %s: this client does not own it",
		                                           *Function->GetName(), *Actor->GetName()));
		return FunctionCallspace::Absorbed;
	}
	// Client and multicast functions called on a client run there only and are not sent on.
	return FunctionCallspace::Local;
}

// Tells the remote side whether a player drives the pawn. A controller that is not a player
// controller, or none at all, gives the simulated role, so the role is also taken back when a
// player leaves the pawn.
void UNetPeerDriver::NotifyPawnControllerChanged(APawn* Pawn, AController* Controller)
{
	if (!bServer || !IsValid(Pawn) || !Pawn->GetIsReplicated())
		return;
	Pawn->SetRemoteRole(Cast<APlayerController>(Controller) ? ROLE_AutonomousProxy : ROLE_SimulatedProxy);
}

// Puts an encoded call on the channel's queue and counts it; nothing is sent from here. With the
// call log on, it also records the call using the texts that the caller has prepared.
void UNetPeerDriver::QueueCall(UNetPeerChannel* Channel, UFunction* Function, bool bReliable,
                               const TArray<uint8>& Payload, const FString& Target, const FString& ParmsText)
{
	UNetPeerConnection* Connection = static_cast<UNetPeerConnection*>(Channel->GetConnection());
	Channel->QueuedCalls.Add({bReliable, Payload});
	// Payload also holds the target id and the function name, so these totals are larger than the
	// parameters alone.
	Connection->CallBytesByFunction[Function->GetName()] += Payload.Num();
	if (!Settings.bRecordCallLog)
		return;
	FNetCallRecord Record;
	Record.ConnectionId = Connection->ConnectionId;
	Record.ChannelId = Channel->ChannelId;
	Record.bReliable = bReliable;
	Record.Function = Function->GetName();
	Record.Target = Target;
	Record.Parms = ParmsText;
	UWorld* W = World.Get();
	Record.Frame = W ? W->GetFrameNumber() : 0;
	CallLog.Add(std::move(Record));
}

// Encodes the call once, as target id, function name and parameters, and queues the same bytes on
// each channel that should get it. A client has one channel to the server. The server uses all
// connections for a multicast and otherwise only the one that owns the actor.
void UNetPeerDriver::ProcessRemoteFunction(AActor* Actor, UFunction* Function, void* Parms, UObject* SubObject)
{
	FScopedSend Sending;
	if (bShutDown || !IsValid(Actor) || !Function || !Actor->GetIsReplicated())
		return;
	UObject* Target = SubObject ? SubObject : Actor;
	const bool bReliable = Function->HasAnyFunctionFlags(FUNC_NetReliable);
	uint32 TargetId = 0;
	FNetRepActor* Rep = nullptr;
	if (bServer)
	{
		Rep = FindOrAddRep(Actor);
		if (!Rep)
			return;
		// A sub-object needs a place in the actor's list of replicated objects; a negative index
		// leaves the id at zero, and the call is skipped below.
		TargetId = Target == Actor ? Rep->NetId : (RepObjectIndex(*Rep, Target, true) >= 0 ? GetNetId(Target) : 0);
	}
	else
		TargetId = GetNetId(Target);
	if (!TargetId)
	{
		++Counters.SkippedNoChannel;
		return;
	}
	FNetWriter Parameters;
	UE::Net::WriteParms(Parameters, Function, Parms, *this);
	const FNetLimits& Limits = FNetLimits::Get();
	// The cap applies to the parameters alone, before the id and name are added, and a size equal
	// to the cap still passes.
	if (Parameters.Num() > Limits.MaxCallBytes)
	{
		++Counters.OverCap;
		UE_LOG(LogNet, Error, "%s: refused to send %s: its parameters take %d bytes, over the cap of %d", *PeerName,
		       *Function->GetName(), Parameters.Num(), Limits.MaxCallBytes);
		return;
	}
	FNetWriter Payload;
	Payload.WriteVarUInt(TargetId);
	Payload.WriteString(Function->GetName().View());
	Payload.WriteBytes(Parameters.GetBytes().GetData(), Parameters.Num());
	// Both texts are made only when the log is on, and made here so that a multicast formats them
	// once for all its connections.
	const FString TargetText = Settings.bRecordCallLog ? DescribeObject(Target) : FString();
	const FString ParmsText =
	    Settings.bRecordCallLog
	        ? UE::Net::ParmsToText(Function, Parms, [this](const UObject* O) { return DescribeObject(O); })
	        : FString();

	if (!bServer)
	{
		UNetPeerChannel* Channel = FindChannel(Actor, ServerConnection);
		if (!Channel || !ServerConnection || !ServerConnection->IsOpen())
		{
			++Counters.SkippedNoChannel;
			return;
		}
		QueueCall(Channel, Function, bReliable, Payload.GetBytes(), TargetText, ParmsText);
		return;
	}
	// Stays empty for a call that is not a multicast on an actor without a connection, and then
	// nothing is queued.
	TArray<UNetPeerConnection*> Targets;
	if (Function->HasAnyFunctionFlags(FUNC_NetMulticast))
		Targets = Connections;
	else if (UNetPeerConnection* Owner = Cast<UNetPeerConnection>(Actor->GetNetConnection()))
		Targets.Add(Owner);
	for (UNetPeerConnection* Connection : Targets)
	{
		if (!Connection->IsOpen())
			continue;
		UNetPeerChannel* Channel = FindChannel(Actor, Connection);
		if (!Channel)
		{
			// Only a relevant actor gets a channel for a call, and only for a reliable one (it opens first with the
			// whole state); a connection the actor is not relevant to never sees this call.
			if (!IsRelevant(Actor, Connection) || Settings.Switches.bDropCallsBeforeChannelOpens)
			{
				++Counters.SkippedNoChannel;
				continue;
			}
			if (!bReliable)
			{
				// Counted as dropped, not as skipped: the actor is relevant here, but an
				// unreliable call is not worth opening a channel for.
				++Counters.Dropped;
				continue;
			}
			// Rep cannot be null here, since the server branch above returned if it had none.
			Channel = OpenChannel(*Rep, Connection);
		}
		else if (Settings.Switches.bDropCallsBeforeChannelOpens && !Channel->bOpenSent)
		{
			++Counters.SkippedNoChannel;
			continue;
		}
		QueueCall(Channel, Function, bReliable, Payload.GetBytes(), TargetText, ParmsText);
	}
}

// Decodes a call, checks that it may run here, and invokes it. True means the bunch has been dealt
// with, even if the call was refused or dropped; false means its content could not be accepted.
// The server refuses and logs calls that break its rules, while a client returns false for a
// function it should not have been sent.
bool UNetPeerDriver::ReceiveCall(UNetPeerConnection* Connection, UNetPeerChannel* Channel, FNetReader& Reader,
                                 bool bReliable)
{
	// Target and name are read before any check, so that a refusal can name the function.
	const uint32 TargetId = uint32(Reader.ReadVarUInt());
	FString Name;
	Reader.ReadString(Name, 256);
	if (Reader.IsError())
		return false;
	// Returns true so that a check can count, log and leave in one statement.
	auto Refuse = [&](const char* Why)
	{
		++Counters.Refused;
		LogRateLimited("refusedcall", FString::Printf("refused call %s from connection %u: %s", *Name,
		                                              unsigned(Connection->ConnectionId), Why));
		return true;
	};
	if (!Channel || !Channel->bOpen)
	{
		if (bServer)
			return Refuse("no such channel");
		++Counters.Dropped;
		return true;
	}
	AActor* Actor = Channel->GetActor();
	UObject* Target = FindObjectByNetId(TargetId);
	// The target must be the channel's actor or lie inside it. Otherwise a call could reach any
	// object with a net id through an unrelated channel, and the ownership check below would look
	// at the wrong actor.
	const bool bInActor = Target && IsValid(Actor) && (Target == Actor || Target->IsIn(Actor));
	if (!bInActor)
		return bServer ? Refuse("the target is not on that channel's actor") : (++Counters.Dropped, true);
	UFunction* Function = Target->FindFunction(FName(*Name));
	if (!Function || !Function->HasAnyFunctionFlags(FUNC_Net))
		return bServer ? Refuse("not a net function") : false;
	if (bServer)
	{
		// A client may only ask the server to run server functions on what it owns.
		if (!Function->HasAnyFunctionFlags(FUNC_NetServer))
			return Refuse("only server functions run on the server");
		if (Actor->GetNetConnection() != Connection)
			return Refuse("the client does not own the actor");
	}
	else if (!Function->HasAnyFunctionFlags(FUNC_NetClient | FUNC_NetMulticast))
		return false;
	FParmsBuffer Parms(Function);
	// Bytes left over mean that the two sides do not agree on the parameter list, so the call is
	// not run with what was read.
	if (!UE::Net::ReadParms(Reader, Function, Parms.Get(), *this) || !Reader.AtEnd())
		return false;
	if (Settings.bRecordCallLog)
	{
		// Recorded before the invoke, so calls that the body sends in turn come after this one in
		// the log.
		FNetCallRecord Record;
		Record.bReceived = true;
		Record.ConnectionId = Connection->ConnectionId;
		Record.ChannelId = Channel->ChannelId;
		Record.bReliable = bReliable;
		Record.Function = Function->GetName();
		Record.Target = DescribeObject(Target);
		Record.Parms =
		    UE::Net::ParmsToText(Function, Parms.Get(), [this](const UObject* O) { return DescribeObject(O); });
		UWorld* W = World.Get();
		Record.Frame = W ? W->GetFrameNumber() : 0;
		CallLog.Add(std::move(Record));
	}
	checkf(GSendDepth == 0, "a received call must not run inside a sender's call");
	// Set only while the body runs, so code called from it can tell which connection the call came
	// from.
	ReceivingConnection = Connection;
	Function->Invoke(Target, Parms.Get());
	ReceivingConnection = nullptr;
	return true;
}

// Routes one bunch by its kind and the side it arrives on. False means the content could not be
// read or accepted; bunches that are merely late, repeated or refused return true.
bool UNetPeerDriver::HandleMessage(UNetPeerConnection* Connection, ENetBunchKind Kind, uint32 ChannelId,
                                   const uint8* Data, int32 Num, bool bReliable)
{
	FNetReader Reader(Data, Num);
	UNetPeerChannel* Channel = Connection->FindChannel(ChannelId);
	if (bServer)
	{
		if (Kind == ENetBunchKind::Call)
			return ReceiveCall(Connection, Channel, Reader, bReliable);
		// Clients send calls and nothing else.
		++Counters.Refused;
		LogRateLimited("clientbunch",
		               FString::Printf("refused a bunch of kind %u from connection %u on channel %u", unsigned(Kind),
		                               unsigned(Connection->ConnectionId), unsigned(ChannelId)));
		return true;
	}
	switch (Kind)
	{
	case ENetBunchKind::Open:
		// A repeated Open is ignored, and so is one for a channel that has already closed; it
		// would otherwise bring back an actor that is gone.
		if (Channel || Connection->ClosedChannelIds.count(ChannelId))
			return true;
		if (!ReceiveOpen(Connection, ChannelId, Reader))
			return false;
		return true;
	case ENetBunchKind::State:
		if (!Channel)
		{
			++Counters.Dropped;
			return true;
		}
		return ReceiveState(Connection, Channel, Reader, false) && Reader.AtEnd();
	case ENetBunchKind::Call:
		return ReceiveCall(Connection, Channel, Reader, bReliable);
	case ENetBunchKind::Gone:
	{
		const uint32 NetId = uint32(Reader.ReadVarUInt());
		if (Reader.IsError())
			return false;
		if (!Channel)
			return true;
		// Noted before the lookup, so the id is remembered even if this client has no such object
		// yet.
		Channel->GoneNetIds.insert(NetId);
		auto It = Channel->ObjectIndexByNetId.find(NetId);
		// Index 0 is the actor itself, which is removed by a Close and not by this message.
		if (It == Channel->ObjectIndexByNetId.end() || It->second == 0)
			return true;
		UNetPeerChannel::FObjectState& State = Channel->Objects[It->second];
		if (UObject* Object = State.Object.Get())
		{
			NetIdsByObject.erase(Object);
			if (UActorComponent* Component = Cast<UActorComponent>(Object))
				Component->DestroyComponent();
			else
				Object->MarkAsGarbage();
		}
		ObjectsByNetId.erase(NetId);
		// The entry stays in Objects with no object. ObjectIndexByNetId stores positions in that
		// array, so taking the entry out would shift the ones after it.
		State.Object = nullptr;
		Channel->ObjectIndexByNetId.erase(It);
		return true;
	}
	case ENetBunchKind::Close:
	{
		const uint8 Reason = Reader.ReadByte();
		if (Reader.IsError())
			return false;
		if (Channel)
			DestroyCopy(Channel, Reason == 0);
		// Recorded even when there was no channel. If the Close for channel 7 comes before its
		// Open, the late Open finds 7 here and does nothing.
		Connection->ClosedChannelIds.insert(ChannelId);
		return true;
	}
	}
	return false;
}

// ---- inspection ----

std::set<uint32> UNetPeerDriver::GetActorNetIds(UNetPeerConnection* Connection) const
{
	// On the server a null connection asks for all replicated actors, and any other limits the
	// result to actors with a channel on it. A client ignores the argument.
	std::set<uint32> Out;
	if (bServer)
	{
		for (const auto& [Actor, Rep] : RepActors)
			if (!Connection || Rep->Channels.count(Connection))
				Out.insert(Rep->NetId);
	}
	else
		for (const auto& [Actor, Channel] : ClientChannelsByActor)
			Out.insert(Channel->Objects[0].NetId);
	return Out;
}

// Prints the replicated objects and their properties in a fixed order, by actor id and then by
// object id, whichever side it runs on. The filter holds actor ids; null takes all of them.
FString UNetPeerDriver::DumpReplicatedState(const std::set<uint32>* Filter) const
{
	struct FEntry
	{
		uint32 NetId;
		const UObject* Object;
	};
	// The map sorts the actors by net id, so the order in which either side stores them does not
	// reach the text.
	std::map<uint32, std::vector<FEntry>> ByActor;
	if (bServer)
	{
		for (const auto& [Actor, Rep] : RepActors)
			if (!Filter || Filter->count(Rep->NetId))
				for (const auto& Object : Rep->Objects)
					if (Object->bAlive && Object->Object.IsValid())
						ByActor[Rep->NetId].push_back({Object->NetId, Object->Object.Get()});
	}
	else
		for (const auto& [Actor, Channel] : ClientChannelsByActor)
			for (const UNetPeerChannel::FObjectState& State : Channel->Objects)
				if (State.Object.IsValid() && (!Filter || Filter->count(Channel->Objects[0].NetId)))
					ByActor[Channel->Objects[0].NetId].push_back({State.NetId, State.Object.Get()});
	// Filled completely before anything is printed, because a property may refer to an object that
	// comes later in the output.
	std::set<uint32> Visible;
	for (const auto& [ActorId, Entries] : ByActor)
		for (const FEntry& Entry : Entries)
			Visible.insert(Entry.NetId);
	// References to what the other side cannot see read as none, as they do there.
	auto Describe = [&](const UObject* Object) -> FString
	{
		const uint32 Id = GetNetId(Object);
		// With a filter of just actor 5, a reference from it to actor 9 prints as "None". An
		// object without a net id is still described.
		if (Id && !Visible.count(Id))
			return "None";
		return DescribeObject(Object);
	};
	FString Out;
	for (auto& [ActorId, Entries] : ByActor)
	{
		std::sort(Entries.begin(), Entries.end(), [](const FEntry& A, const FEntry& B) { return A.NetId < B.NetId; });
		for (const FEntry& Entry : Entries)
		{
			Out += FString::Printf("#%u %s %s\n", unsigned(Entry.NetId), *Entry.Object->GetClass()->GetName(),
			                       *Entry.Object->GetName());
			TArray<FLifetimeProperty> Props;
			UE::Net::Private::GatherLifetimeProps(Entry.Object, Props);
			for (const FLifetimeProperty& Prop : Props)
				if (!UE::Net::Private::IsActorRemoteRole(Prop.Property))
					Out += "  " + Prop.Property->GetName() + "=" +
					       UE::Net::ValueToText(Prop.Property, Prop.Property->ContainerPtrToValuePtr(Entry.Object),
					                            Describe) +
					       "\n";
		}
	}
	return Out;
}
