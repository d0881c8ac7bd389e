// Actor channels and property replication: the server's comparison pass and state bunches, the client's copies,
// sub-objects, notifications and references that arrive before their objects.
#include "NetInternal.h"

#include "Components/ActorComponent.h"
#include "Core/Log.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/Function.h"
#include "UObject/Package.h"

#include <algorithm>
#include <new>

namespace UE::Net::Private
{
// Fills Out with the object's replicated members. A member's position in this list is its index on
// the wire: WriteState sends the position and ReceiveState looks it up in the list it gathers
// itself, so both peers have to build the same members in the same order.
void GatherLifetimeProps(const UObject* Object, TArray<FLifetimeProperty>& Out)
{
	Out.Reset();
	Object->GetLifetimeReplicatedProps(Out);
	// Other sub-objects carry just what their own GetLifetimeReplicatedProps lists; the Blueprint
	// declarations below are read for actors and components.
	if (!Object->IsA<AActor>() && !Object->IsA<UActorComponent>())
		return;
	TArray<const UBlueprintGeneratedClass*> Generated;
	UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(Object->GetClass(), Generated);
	// The direction of this walk decides the indices of the appended members, so changing it
	// changes the wire format.
	for (int32 I = Generated.Num() - 1; I >= 0; --I)
		for (const FReplicatedPropertyDecl& Decl : Generated[I]->ReplicatedProperties)
			if (FProperty* Property = Generated[I]->FindPropertyByName(Decl.PropertyName))
			{
				// A member that is already listed keeps its first entry, with that entry's
				// condition and notification. A second entry would give it two indices, and it
				// would be compared and sent twice.
				const bool bListed =
				    Out.ContainsByPredicate([&](const FLifetimeProperty& E) { return E.Property == Property; });
				if (!bListed)
					Out.Add({Property, Decl.Condition, Decl.RepNotifyFunction});
			}
}

// Lets ReceiveState recognise the one member whose received value it reads but does not store. The
// lookup by name runs once and is kept.
bool IsActorRemoteRole(const FProperty* Property)
{
	static const FProperty* RemoteRole = AActor::StaticClass()->FindPropertyByName("RemoteRole");
	return Property == RemoteRole;
}

// Calls the member's notification if it has a shape that fits: no parameters, or one of the
// member's own type. A missing function or another signature is passed over silently. OldValue
// points at the value itself, not at an object that contains it.
void CallNotify(UObject* Object, const FLifetimeProperty& Entry, const void* OldValue)
{
	UFunction* Function = Object->FindFunction(Entry.RepNotifyFunction);
	if (!Function)
		return;
	if (Function->NumParms() == 0)
	{
		Function->Invoke(Object, nullptr);
		return;
	}
	// One parameter of the member's kind gets the value it had before.
	const TArray<FProperty*>& Params = Function->GetParams();
	if (Params.Num() != 1 || !Params[0]->SameType(Entry.Property))
		return;
	// The parameter block is built by hand: InitializeParms constructs the values in it and
	// DestroyParms must run after the call, or a string or array copied into it would leak.
	TArray<uint8> Block;
	Block.SetNumZeroed(Function->GetParmsSize() + 16);
	uint8* Parms = Block.GetData();
	Function->InitializeParms(Parms);
	Params[0]->CopyCompleteValue(Params[0]->ContainerPtrToValuePtr(Parms), OldValue);
	Function->Invoke(Object, Parms);
	Function->DestroyParms(Parms);
}
} // namespace UE::Net::Private

using namespace UE::Net::Private;

// Holds one member's value outside its object, in raw memory of the property's size and alignment.
// Each element of a fixed-size array is constructed on its own: with 3 elements of 8 bytes, at
// offsets 0, 8 and 16. Copying into Data before this would assign over unconstructed values.
FNetShadowValue::FNetShadowValue(const FProperty* InProperty) : Property(InProperty)
{
	// The lower bound of 1 keeps both the size and the alignment valid arguments for the aligned
	// operator new.
	Data = static_cast<uint8*>(::operator new(size_t(std::max(1, Property->GetSize())),
	                                          std::align_val_t(std::max(1, Property->GetMinAlignment()))));
	for (int32 I = 0; I < Property->ArrayDim; ++I)
		Property->InitializeValue(Data + I * Property->GetElementSize());
}

// Mirrors the constructor: every element is destroyed before the memory goes, and the aligned
// delete must be given the same alignment as the aligned new.
FNetShadowValue::~FNetShadowValue()
{
	for (int32 I = 0; I < Property->ArrayDim; ++I)
		Property->DestroyValue(Data + I * Property->GetElementSize());
	::operator delete(Data, std::align_val_t(std::max(1, Property->GetMinAlignment())));
}

namespace
{
// Stops at the first member that cannot be serialized and logs the reason. RepObjectIndex then
// empties the whole list, so one unsupported member stops all members of that object from
// replicating, while the object itself still gets its net id.
bool CheckSupported(const TArray<FLifetimeProperty>& Props, const UObject* Object)
{
	for (const FLifetimeProperty& Entry : Props)
	{
		FString Why;
		if (!Entry.Property || !UE::Net::IsSupported(Entry.Property, &Why))
		{
			UE_LOG(LogNet, Error, "%s: replicated member %s of %s cannot travel: %s", *Object->GetName(),
			       Entry.Property ? *Entry.Property->GetName() : "?", *Object->GetClass()->GetName(), *Why);
			return false;
		}
	}
	return true;
}

} // namespace

// ---- net ids and references ----

uint32 UNetPeerDriver::GetNetId(const UObject* Object) const
{
	// Zero is the answer for "no id", and callers test the result as a boolean, so zero must not
	// be handed out as a real id.
	auto It = NetIdsByObject.find(Object);
	return It == NetIdsByObject.end() ? 0 : It->second;
}

// Null has two causes: the id was never mapped, or the object it was mapped to no longer resolves.
UObject* UNetPeerDriver::FindObjectByNetId(uint32 NetId) const
{
	auto It = ObjectsByNetId.find(NetId);
	return It == ObjectsByNetId.end() ? nullptr : It->second.Get();
}

// Asking again for the same object gives the id it already has. New ids come from a counter that
// only moves up here, so an id that was dropped is not given to something else.
uint32 UNetPeerDriver::AssignNetId(UObject* Object)
{
	if (uint32 Id = GetNetId(Object))
		return Id;
	const uint32 Id = NextNetId++;
	MapObject(Id, Object);
	return Id;
}

// Both directions are written together, because lookups by id and by object must agree. The server
// gets here through AssignNetId with new ids; the client passes the ids it received.
void UNetPeerDriver::MapObject(uint32 NetId, UObject* Object)
{
	ObjectsByNetId[NetId] = Object;
	NetIdsByObject[Object] = NetId;
}

// Gives text for logs or display and has no side effects: unlike WriteObject it does not register
// an object that has no id yet.
FString UNetPeerDriver::DescribeObject(const UObject* Object) const
{
	if (!IsValid(Object))
		return "None";
	if (uint32 Id = GetNetId(Object))
		return FString::Printf("#%u", unsigned(Id));
	// The same rule as references on the wire: placed things by their path in the world, other run-time objects
	// not at all, assets by their path.
	if (UWorld* W = World.Get(); W && Object->IsIn(W))
	{
		const AActor* Actor =
		    Object->IsA<AActor>() ? static_cast<const AActor*>(Object) : Object->GetTypedOuter<AActor>();
		return Actor && Actor->IsNetStartupActor() ? Object->GetPathName(W) : FString("None");
	}
	return Object->GetPathName();
}

// Writes one tag byte and then what that tag needs: 0 is null, 1 a net id, 2 a path inside the
// world, 3 a full asset path. ReadObject must understand the same four. On the server, writing a
// reference can register the target actor or sub-object as a side effect.
void UNetPeerDriver::WriteObject(FNetWriter& Writer, UObject* Object)
{
	if (!IsValid(Object))
	{
		Writer.WriteByte(0);
		return;
	}
	uint32 Id = GetNetId(Object);
	// Only the server numbers objects. A client that writes an object without an id falls through
	// to the path forms below.
	if (!Id && bServer)
	{
		// Replicated actors, their replicated components and their sub-objects get an id at first use.
		if (AActor* Actor = Cast<AActor>(Object); Actor && Actor->GetIsReplicated() && Actor->GetWorld() == World.Get())
			Id = FindOrAddRep(Actor) ? GetNetId(Actor) : 0;
		else if (Object->IsSupportedForNetworking() && !Object->IsA<AActor>())
			if (AActor* Owner = Object->GetTypedOuter<AActor>(); Owner && Owner->GetIsReplicated())
				if (FNetRepActor* Rep = FindOrAddRep(Owner))
					if (RepObjectIndex(*Rep, Object, true) >= 0)
						Id = GetNetId(Object);
	}
	// The id goes out even if the receiver does not know the object yet. It reads null for now and
	// keeps the member waiting until PatchUnresolved sees that id.
	if (Id)
	{
		Writer.WriteByte(1);
		Writer.WriteVarUInt(Id);
		return;
	}
	UWorld* W = World.Get();
	if (W && Object->IsIn(W))
	{
		// Placed actors and what they hold travel by their path in the world; other run-time objects do not travel.
		const AActor* Actor = Object->IsA<AActor>() ? static_cast<AActor*>(Object) : Object->GetTypedOuter<AActor>();
		if (Actor && Actor->IsNetStartupActor())
		{
			Writer.WriteByte(2);
			Writer.WriteString(Object->GetPathName(W).View());
			return;
		}
		Writer.WriteByte(0);
		return;
	}
	// Objects in the transient package exist in this process alone, so their path would name
	// nothing on the peer; they go as null.
	if (Object->GetPackage() && Object->GetPackage() != GetTransientPackage())
	{
		Writer.WriteByte(3);
		Writer.WriteString(Object->GetPathName().View());
		return;
	}
	Writer.WriteByte(0);
}

// The return value tells whether the data was well formed, not whether the object was found. True
// with Out null is a normal result, for a null reference as well as for a target missing here.
bool UNetPeerDriver::ReadObject(FNetReader& Reader, UObject*& Out)
{
	Out = nullptr;
	const uint8 Tag = Reader.ReadByte();
	switch (Tag)
	{
	case 0:
		return !Reader.IsError();
	case 1:
	{
		const uint32 Id = uint32(Reader.ReadVarUInt());
		Out = FindObjectByNetId(Id);
		// Missing ids are noted only while ReceiveState or PatchUnresolved is reading a member. A
		// path that finds nothing is not noted, so it is not tried again.
		if (!Out && bRecordUnresolved && Id)
			UnresolvedContext.push_back(Id);
		return !Reader.IsError();
	}
	case 2:
	{
		FString Path;
		if (!Reader.ReadString(Path, FNetLimits::Get().MaxStringBytes))
			return false;
		UObject* Outer = World.Get();
		TArray<FString> Parts;
		// Both separators become dots and the names are then looked up one level at a time from
		// the world: "Level:Door.Mesh" gives Level, Door, Mesh. One miss leaves Outer null for all
		// the names that follow.
		Path.Replace(":", ".").ParseIntoArray(Parts, ".");
		for (const FString& Part : Parts)
			Outer = Outer ? StaticFindObjectFast(nullptr, Outer, FName(*Part)) : nullptr;
		Out = Outer;
		return true;
	}
	case 3:
	{
		FString Path;
		if (!Reader.ReadString(Path, FNetLimits::Get().MaxStringBytes))
			return false;
		Out = StaticFindObject(nullptr, nullptr, Path);
		return true;
	}
	default:
		return false;
	}
}

// ---- server ----

FNetRepActor* UNetPeerDriver::FindOrAddRep(AActor* Actor)
{
	// An existing record is returned before any check of the actor's state. The conditions below
	// apply only to creating one.
	auto It = RepActors.find(Actor);
	if (It != RepActors.end())
		return It->second.get();
	if (!bServer || !IsValid(Actor) || !Actor->GetIsReplicated() || Actor->IsActorBeingDestroyed())
		return nullptr;
	auto Rep = std::make_unique<FNetRepActor>();
	Rep->Actor = Actor;
	Rep->NetId = AssignNetId(Actor);
	if (Actor->GetRemoteRole() == ROLE_None)
		Actor->SetRemoteRole(ROLE_SimulatedProxy);
	// The record lives on the heap, so this pointer stays good after the move into the map and
	// while other actors are added.
	FNetRepActor* Raw = Rep.get();
	RepActors[Actor] = std::move(Rep);
	// The actor has to be the first object registered. WriteState takes index 0 as the actor,
	// which needs no creation data, and the client keeps its actor at index 0 as well.
	RepObjectIndex(*Raw, Actor, true);
	return Raw;
}

// Finds the object's slot in the actor's list and adds one if asked; -1 means none. Channel states
// and pending entries refer to objects by this index, so slots are appended and retired through
// bAlive, not removed. A retired object that comes back gets a new slot.
int32 UNetPeerDriver::RepObjectIndex(FNetRepActor& Rep, UObject* Object, bool bAdd)
{
	for (int32 I = 0; I < int32(Rep.Objects.size()); ++I)
		if (Rep.Objects[I]->Object.Get() == Object && Rep.Objects[I]->bAlive)
			return I;
	if (!bAdd || !IsValid(Object))
		return -1;
	auto RepObject = std::make_unique<FNetRepObject>();
	RepObject->Object = Object;
	RepObject->Class = Object->GetClass();
	RepObject->Name = Object->GetFName();
	RepObject->bSubobject = !Object->IsA<AActor>() && !Object->IsA<UActorComponent>();
	GatherLifetimeProps(Object, RepObject->Props);
	if (!CheckSupported(RepObject->Props, Object))
		RepObject->Props.Reset();
	RepObject->NetId = AssignNetId(Object);
	// The client needs to know under which object to create this one. If the real outer has no net
	// id, the actor stands in for it, because the client always has the actor once the channel is
	// open.
	RepObject->OuterNetId = Object->IsA<AActor>() ? 0 : GetNetId(Object->GetOuter());
	if (!RepObject->OuterNetId && !Object->IsA<AActor>())
		RepObject->OuterNetId = Rep.NetId;
	for (const FLifetimeProperty& Entry : RepObject->Props)
	{
		// The shadow starts as the current value, so the comparison pass reports only what changes
		// from here on. The starting values reach a channel through its Open bunch or through the
		// first-sight step in ReplicateActor.
		auto Shadow = std::make_unique<FNetShadowValue>(Entry.Property);
		Entry.Property->CopyCompleteValue(Shadow->Data, Entry.Property->ContainerPtrToValuePtr(Object));
		RepObject->Shadow.push_back(std::move(Shadow));
		RepObject->Changes.Add(Rep.ChangeCounter);
	}
	Rep.Objects.push_back(std::move(RepObject));
	return int32(Rep.Objects.size()) - 1;
}

// An override for this actor and connection is decisive, even over ownership: with an override of
// 0, the owner itself gets no channel.
bool UNetPeerDriver::IsRelevant(AActor* Actor, UNetPeerConnection* Connection) const
{
	if (!IsValid(Actor) || !Actor->GetIsReplicated() || !Connection)
		return false;
	auto It = RelevancyOverrides.find({Actor, Connection});
	if (It != RelevancyOverrides.end())
		return It->second != 0;
	// Player controllers and owner-only actors go to their owner's connection alone; every other
	// replicated actor is relevant to all connections.
	if (Actor->IsA<APlayerController>() || Actor->bOnlyRelevantToOwner)
		return Actor->GetNetConnection() == Connection;
	return true;
}

// A negative value removes the override and brings back the normal rules, 0 hides the actor from
// that connection, and any other value makes it relevant.
void UNetPeerDriver::SetRelevancyOverride(AActor* Actor, UNetConnection* Connection, int32 Relevant)
{
	if (Relevant < 0)
		RelevancyOverrides.erase({Actor, Connection});
	else
		RelevancyOverrides[{Actor, Connection}] = Relevant;
}

// Sends nothing by itself. It sets a flag that the next ReplicateActors pass uses up, so that the
// actor is handled without waiting for its update time.
void UNetPeerDriver::ForceNetUpdate(AActor* Actor)
{
	if (FNetRepActor* Rep = FindOrAddRep(Actor))
		Rep->bForce = true;
}

// A client keeps one channel per actor, so Connection is ignored there. On the server an actor has
// a channel for each connection, and both are needed to find it.
UNetPeerChannel* UNetPeerDriver::FindChannel(AActor* Actor, UNetConnection* Connection) const
{
	if (!bServer)
	{
		auto It = ClientChannelsByActor.find(Actor);
		return It == ClientChannelsByActor.end() ? nullptr : It->second;
	}
	auto It = RepActors.find(Actor);
	if (It == RepActors.end())
		return nullptr;
	auto ChannelIt = It->second->Channels.find(static_cast<UNetPeerConnection*>(Connection));
	return ChannelIt == It->second->Channels.end() ? nullptr : ChannelIt->second;
}

// Creates the server's side of a channel and enters it in the actor's map and in the connection's.
// The client hears nothing yet: bOpenSent stays false until ReplicateActor has queued the Open
// bunch.
UNetPeerChannel* UNetPeerDriver::OpenChannel(FNetRepActor& Rep, UNetPeerConnection* Connection)
{
	UNetPeerChannel* Channel = NewObject<UNetPeerChannel>(Connection);
	Channel->ChannelId = NextChannelId++;
	Channel->Actor = Rep.Actor.Get();
	Channel->Connection = Connection;
	Channel->bOpen = true;
	Rep.Channels[Connection] = Channel;
	Connection->Channels[Channel->ChannelId] = Channel;
	++Counters.ChannelsOpened;
	return Channel;
}

// Takes the channel out of the connection but leaves the actor's own channel map alone, so callers
// can loop over that map while closing. They must then drop the entry, or the whole record,
// themselves.
void UNetPeerDriver::CloseChannel(UNetPeerChannel* Channel, uint8 Reason)
{
	UNetPeerConnection* Connection = static_cast<UNetPeerConnection*>(Channel->GetConnection());
	// A channel whose Open never went out is unknown to the client, so there is nothing to close
	// on the other side.
	if (Channel->bOpenSent)
	{
		FNetWriter Body;
		Body.WriteByte(Reason);
		QueueBunch(Connection, ENetBunchKind::Close, Channel->ChannelId, true, std::move(Body.GetBytes()));
	}
	Connection->ClosedChannelIds.insert(Channel->ChannelId);
	Connection->Channels.erase(Channel->ChannelId);
	Channel->bOpen = false;
	// The channel object is done at once; references to it read null after the next collection.
	Channel->MarkAsGarbage();
	++Counters.ChannelsClosed;
}

void UNetPeerDriver::OnActorDestroyed(AActor* Actor)
{
	auto It = RepActors.find(Actor);
	if (It == RepActors.end())
		return;
	for (auto& [Connection, Channel] : It->second->Channels)
		CloseChannel(Channel, 0);
	for (auto& Object : It->second->Objects)
		if (UObject* O = Object->Object.Get())
			NetIdsByObject.erase(O);
	RepActors.erase(It);
}

void UNetPeerDriver::ReplicateActors()
{
	UWorld* W = World.Get();
	if (!W)
		return;
	// The actors are collected first because ReplicateActor runs the actors' own code, which could
	// spawn or destroy actors and so change the level lists during the loop.
	TArray<AActor*> Actors;
	for (ULevel* Level : W->GetLevels())
		for (AActor* Actor : Level->Actors)
			if (IsValid(Actor) && Actor->GetIsReplicated() && Actor->IsActorInitialized() &&
			    !Actor->IsActorBeingDestroyed())
				Actors.Add(Actor);
	const double Now = W->GetTimeSeconds();
	for (AActor* Actor : Actors)
	{
		FNetRepActor* Rep = FindOrAddRep(Actor);
		if (!Rep)
			continue;
		// The small tolerance keeps rounding from putting off an actor by a whole pass when its
		// time falls exactly on now.
		bool bDue = Rep->bForce || Now + 1e-9 >= Rep->NextUpdateTime;
		// A channel still waiting for its Open makes the actor due at once, whatever its update
		// rate.
		for (auto& [Connection, Channel] : Rep->Channels)
			bDue |= !Channel->bOpenSent;
		if (!bDue)
			continue;
		const bool bForced = Rep->bForce;
		Rep->bForce = false;
		// The next update counts from now, so a late actor does not catch up with a burst. A
		// frequency of 10 gives 0.1 seconds; the floor of 0.01 rules out a division by zero and
		// limits the wait to 100 seconds.
		Rep->NextUpdateTime = Now + 1.0 / std::max(0.01f, Actor->NetUpdateFrequency);
		ReplicateActor(*Rep, bForced);
	}
	// Channels of actors that stopped replicating close.
	for (auto It = RepActors.begin(); It != RepActors.end();)
	{
		AActor* Actor = It->second->Actor.Get();
		if (IsValid(Actor) && Actor->GetIsReplicated())
		{
			++It;
			continue;
		}
		for (auto& [Connection, Channel] : It->second->Channels)
			CloseChannel(Channel, 0);
		// Erasing returns the next iterator, which is why only the branch that keeps a record
		// advances it.
		It = RepActors.erase(It);
	}
}

// Called from an actor's ReplicateSubobjects for each object it wants on this channel. Nothing is
// written to the bunch: the object is registered and marked as reported, and ReplicateActor
// compares and sends it afterwards. True means that the object was accepted.
bool UNetPeerChannel::ReplicateSubobject(UObject* Object, FOutBunch& Bunch, const FReplicationFlags& RepFlags)
{
	// OpenChannel makes the connection the channel's outer, and the driver is expected one step
	// above that.
	UNetPeerDriver* Driver = Cast<UNetPeerDriver>(GetOuter() ? GetOuter()->GetOuter() : nullptr);
	if (!Driver || !IsValid(Object) || !Object->IsSupportedForNetworking())
		return false;
	auto It = Driver->RepActors.find(Actor);
	if (It == Driver->RepActors.end())
		return false;
	const int32 Index = Driver->RepObjectIndex(*It->second, Object, true);
	if (Index < 0)
		return false;
	// Registering the object may have made the actor's list longer than this channel's, which has
	// to grow before it is indexed.
	if (int32(Objects.size()) <= Index)
		Objects.resize(Index + 1);
	Objects[Index].bReported = true;
	return true;
}

// Runs one update of an actor for all its connections. The order matters: relevancy settles which
// channels exist, the sub-object pass settles which objects take part, the comparison then queues
// changed members, and only after that are bunches written per channel.
void UNetPeerDriver::ReplicateActor(FNetRepActor& Rep, bool bForced)
{
	AActor* Actor = Rep.Actor.Get();
	// Relevancy decides the channels.
	for (UNetPeerConnection* Connection : Connections)
	{
		if (!Connection->IsOpen())
			continue;
		const bool bRelevant = IsRelevant(Actor, Connection);
		auto It = Rep.Channels.find(Connection);
		if (bRelevant && It == Rep.Channels.end())
			OpenChannel(Rep, Connection);
		else if (!bRelevant && It != Rep.Channels.end())
		{
			CloseChannel(It->second, 1);
			Rep.Channels.erase(It);
		}
	}
	// Objects: the actor, its replicated components, then what each channel's sub-object pass reports.
	for (UActorComponent* Component : Actor->GetOwnedComponentsArray())
		if (IsValid(Component) && Component->GetIsReplicated())
			RepObjectIndex(Rep, Component, true);
	// Only the flag changes when an object is gone. Its slot stays, so the indices held by
	// channels keep their meaning.
	for (auto& Object : Rep.Objects)
		if (!Object->Object.IsValid())
			Object->bAlive = false;
	for (auto& [Connection, Channel] : Rep.Channels)
	{
		Channel->Objects.resize(Rep.Objects.size());
		// Reports are collected afresh each time, so a sub-object the actor stops reporting shows
		// up as unreported.
		for (UNetPeerChannel::FObjectState& State : Channel->Objects)
			State.bReported = false;
		FOutBunch Bunch;
		Bunch.Channel = Channel;
		FReplicationFlags Flags;
		Flags.bNetOwner = Actor->GetNetConnection() == Connection;
		Flags.bNetInitial = !Channel->bOpenSent;
		// True for everyone except the owning connection of an actor whose remote role is
		// autonomous proxy.
		Flags.bNetSimulated = !(Flags.bNetOwner && Actor->GetRemoteRole() == ROLE_AutonomousProxy);
		Actor->ReplicateSubobjects(Channel, &Bunch, &Flags);
		// The pass above may have registered new sub-objects. The actor and its components need no
		// report from it and are marked as reported below.
		Channel->Objects.resize(Rep.Objects.size());
		for (int32 I = 0; I < int32(Rep.Objects.size()); ++I)
			if (!Rep.Objects[I]->bSubobject)
				Channel->Objects[I].bReported = true;
	}
	// A sub-object no channel reported is no longer replicated; if it comes back it is a new one.
	for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
	{
		FNetRepObject& Object = *Rep.Objects[O];
		// Without channels nobody was asked, so a missing report says nothing and the object is
		// kept.
		if (!Object.bSubobject || !Object.bAlive || Rep.Channels.empty())
			continue;
		bool bReported = false;
		for (auto& [Connection, Channel] : Rep.Channels)
			bReported |= Channel->Objects[O].bReported;
		if (!bReported)
		{
			// The id mapping goes too. Otherwise AssignNetId would give a returning object its old
			// id, under which clients may already have been told that it is gone.
			Object.bAlive = false;
			if (UObject* Live = Object.Object.Get())
				NetIdsByObject.erase(Live);
		}
	}
	// One comparison pass, shared by every connection.
	for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
	{
		FNetRepObject& Object = *Rep.Objects[O];
		UObject* Live = Object.Object.Get();
		if (!Object.bAlive || !Live)
			continue;
		for (int32 P = 0; P < Object.Props.Num(); ++P)
		{
			const FProperty* Property = Object.Props[P].Property;
			const void* Current = Property->ContainerPtrToValuePtr(Live);
			// The shadow holds the value found by the last comparison, so each member is compared
			// once per update however many connections there are.
			if (UE::Net::Identical(Property, Object.Shadow[P]->Data, Current))
				continue;
			Property->CopyCompleteValue(Object.Shadow[P]->Data, Current);
			// The counter is shared by all the actor's objects and gives each change its version.
			// From 7, two changed members get 8 and 9. A channel owes a member when this number is
			// above its Sent value.
			Object.Changes[P] = ++Rep.ChangeCounter;
			for (auto& [Connection, Channel] : Rep.Channels)
			{
				UNetPeerChannel::FObjectState& State = Channel->Objects[O];
				// The lists differ in size while this channel has not met the object. The
				// first-sight step below then queues all its members, so queuing one here would be
				// too much.
				if (State.Queued.Num() != Object.Props.Num())
					continue;
				// The flag keeps a member in Pending at most once. If it changes three times
				// before the channel can send, it goes once, with the value it has at that moment.
				if (!State.Queued[P])
				{
					State.Queued[P] = 1;
					Channel->Pending.push_back({O, P});
				}
			}
		}
	}
	for (auto& Entry : Rep.Channels)
	{
		UNetPeerConnection* Connection = Entry.first;
		UNetPeerChannel* Channel = Entry.second;
		// First sight of an object on this channel: all of it is due.
		for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
		{
			UNetPeerChannel::FObjectState& State = Channel->Objects[O];
			const int32 NumProps = Rep.Objects[O]->Props.Num();
			if (State.Sent.Num() != NumProps || State.Queued.Num() != NumProps)
			{
				State.Sent.SetNumZeroed(NumProps);
				State.Queued.SetNumZeroed(NumProps);
				State.NetId = Rep.Objects[O]->NetId;
				// Before the Open is sent nothing needs queuing, because that bunch carries every
				// member anyway.
				if (Channel->bOpenSent)
				{
					// Index -1 stands for the creation of the object itself and is queued ahead of
					// its members.
					Channel->Pending.push_back({O, -1});
					for (int32 P = 0; P < NumProps; ++P)
					{
						State.Queued[P] = 1;
						Channel->Pending.push_back({O, P});
					}
				}
			}
		}
		// Calls may overtake state only on a channel whose Open was already queued. In the update
		// that opens the channel they always follow it, since the client could not place them
		// before.
		const bool bCallsFirst = Settings.Switches.bCallsOvertakeState && Channel->bOpenSent;
		auto FlushCalls = [&]
		{
			for (UNetPeerChannel::FQueuedCall& Call : Channel->QueuedCalls)
			{
				// An unreliable call could arrive ahead of an Open that is not yet acknowledged,
				// so it is counted and dropped. Reliable calls are queued regardless.
				if (!Call.bReliable && !Channel->bOpenAcked && !Settings.bBypassReliability)
				{
					++Counters.Dropped;
					continue;
				}
				QueueBunch(Connection, ENetBunchKind::Call, Channel->ChannelId, Call.bReliable,
				           std::move(Call.Payload));
			}
			Channel->QueuedCalls.Reset();
		};
		if (bCallsFirst)
			FlushCalls();
		if (!Channel->bOpenSent)
		{
			// ReceiveOpen reads these fields in exactly this order: id, class, name, placed path,
			// then the first state part. The placed path is empty for an actor spawned at run
			// time.
			FNetWriter Body;
			Body.WriteVarUInt(Rep.NetId);
			Body.WriteString(Actor->GetClass()->GetPathName().View());
			Body.WriteString(Actor->GetName().View());
			Body.WriteString(Actor->IsNetStartupActor() ? Actor->GetPathName(World.Get()).View() : std::string_view());
			std::vector<FNetStatePart> Parts;
			// The header already takes room in the message, so the first part gets what is left.
			// Later parts use the same smaller limit.
			WriteState(Parts, Rep, Channel, true, FNetLimits::Get().MaxCallBytes - Body.Num());
			// WriteState yields at least one part even when there is nothing to send, so index 0
			// exists.
			Body.WriteBytes(Parts[0].Bytes.GetData(), Parts[0].Bytes.Num());
			Channel->bOpenSent = true;
			QueueBunch(Connection, ENetBunchKind::Open, Channel->ChannelId, true, std::move(Body.GetBytes()), Channel);
			// The rest of a state larger than one message follows on the same reliable stream.
			for (size_t Part = 1; Part < Parts.size(); ++Part)
				QueueBunch(Connection, ENetBunchKind::State, Channel->ChannelId, true, std::move(Parts[Part].Bytes));
			if (Settings.bBypassReliability)
				Channel->bOpenAcked = true;
		}
		else
		{
			for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
			{
				UNetPeerChannel::FObjectState& State = Channel->Objects[O];
				const bool bStillThere = Rep.Objects[O]->bAlive && State.bReported;
				// Gone is sent once per channel, and only for a sub-object whose creation is
				// marked as having reached the client. Actors end with Close instead.
				if (State.bCreated && !State.bGone && !bStillThere && Rep.Objects[O]->bSubobject)
				{
					State.bGone = true;
					FNetWriter Body;
					Body.WriteVarUInt(Rep.Objects[O]->NetId);
					QueueBunch(Connection, ENetBunchKind::Gone, Channel->ChannelId, true, std::move(Body.GetBytes()));
				}
			}
			// Until the Open is acknowledged, changes simply stay in Pending, since an unreliable
			// update could arrive before the channel exists on the client.
			if ((Channel->bOpenAcked || Settings.bBypassReliability) && !Channel->Pending.empty())
			{
				std::vector<FNetStatePart> Parts;
				WriteState(Parts, Rep, Channel, false, FNetLimits::Get().MaxCallBytes);
				// A small update goes unreliably and is resent as current values if lost; a big one, or one in
				// parts, goes reliably, so every part arrives and in order.
				const bool bReliable = Parts.size() > 1 || (!Parts.empty() && Parts[0].Bytes.Num() > 1024);
				for (FNetStatePart& Part : Parts)
				{
					// No records means that every pending entry was filtered out and the part
					// holds only a header, so it is not sent.
					if (Part.Records.empty())
						continue;
					if (bReliable)
					{
						// The reliable stream will deliver the creation, so it counts as done at
						// once. In the unreliable case bCreated stays false here, and the creation
						// data is written again with the object's next update.
						for (const FNetPropRecord& Record : Part.Records)
							if (Record.PropIndex < 0)
								Channel->Objects[Record.ObjectIndex].bCreated = true;
						QueueBunch(Connection, ENetBunchKind::State, Channel->ChannelId, true, std::move(Part.Bytes));
					}
					else
					{
						QueueBunch(Connection, ENetBunchKind::State, Channel->ChannelId, false, std::move(Part.Bytes));
						// The records name the members and versions this bunch carries. Attaching
						// them this way relies on QueueBunch having just put the bunch at the end
						// of Outgoing.
						Connection->Outgoing.back()->Records = std::move(Part.Records);
					}
				}
			}
		}
		if (!bCallsFirst)
			FlushCalls();
	}
}

// Writes state in three steps: choose the members, write one or more entries per object, and pack
// the entries into parts that fit the budget. With bAll it writes everything for an Open bunch and
// keeps no records; otherwise it uses up Pending and records what it wrote.
void UNetPeerDriver::WriteState(std::vector<FNetStatePart>& Parts, FNetRepActor& Rep, UNetPeerChannel* Channel,
                                bool bAll, int32 Budget)
{
	Parts.clear();
	AActor* Actor = Rep.Actor.Get();
	UNetConnection* Connection = Channel->GetConnection();
	// Bit 1 says that the actor's remote role is autonomous proxy, bit 2 that this connection owns
	// it. The client takes the autonomous role only if both are set.
	uint8 RoleFlags = 0;
	if (Actor->GetRemoteRole() == ROLE_AutonomousProxy)
		RoleFlags |= 1;
	if (Actor->GetNetConnection() == Connection)
		RoleFlags |= 2;
	// Room for a part's header and an entry's head and sizes.
	constexpr int32 Slack = 64;
	// A budget of 1000 becomes 936. The floor of 256 keeps a long Open header from leaving almost
	// no room for members.
	Budget = std::max(Budget - Slack, 256);
	// Which properties of which objects go, in list order.
	std::vector<std::vector<int32>> PerObject(Rep.Objects.size());
	std::vector<uint8> Creation(Rep.Objects.size(), 0);
	if (bAll)
	{
		for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
			if (Rep.Objects[O]->bAlive && Channel->Objects[O].bReported && Rep.Objects[O]->Object.IsValid())
			{
				// Object 0 is the actor, which the Open header itself creates, so it never gets
				// creation data.
				Creation[O] = O > 0;
				for (int32 P = 0; P < Rep.Objects[O]->Props.Num(); ++P)
					PerObject[O].push_back(P);
			}
	}
	else
	{
		for (const auto& [O, P] : Channel->Pending)
		{
			UNetPeerChannel::FObjectState& State = Channel->Objects[O];
			if (!Rep.Objects[O]->bAlive || !State.bReported || State.bGone || !Rep.Objects[O]->Object.IsValid())
				continue;
			if (P < 0)
			{
				Creation[O] = !State.bCreated && O > 0;
				continue;
			}
			State.Queued[P] = 0;
			// A member is left out if this channel already has its latest version: with Changes at
			// 8 and Sent at 8 nothing goes, with Changes at 9 it does.
			if (Rep.Objects[O]->Changes[P] > State.Sent[P])
				PerObject[O].push_back(P);
			if (!State.bCreated && O > 0)
				Creation[O] = 1;
		}
		Channel->Pending.clear();
		// Entries whose object was not reported stay queued for later.
		for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
			for (int32 P = 0; P < Channel->Objects[O].Queued.Num(); ++P)
				if (Channel->Objects[O].Queued[P])
					Channel->Pending.push_back({O, P});
	}
	// Entries in object order: one per object, or more when one object's members do not fit one part.
	struct FEntry
	{
		TArray<uint8> Bytes;
		std::vector<FNetPropRecord> Records;
	};
	std::vector<FEntry> Entries;
	for (int32 O = 0; O < int32(Rep.Objects.size()); ++O)
	{
		if (PerObject[O].empty() && !Creation[O])
			continue;
		FNetRepObject& Object = *Rep.Objects[O];
		UNetPeerChannel::FObjectState& State = Channel->Objects[O];
		// Pending holds members in the order they were queued; sorting puts them in list order.
		std::sort(PerObject[O].begin(), PerObject[O].end());
		FNetWriter Head;
		std::vector<FNetPropRecord> Records;
		FNetWriter Members;
		int32 NumMembers = 0;
		// Only an object's first entry carries the creation data. Continuation entries name the
		// object by id alone, so they must reach the client after the first.
		auto StartEntry = [&](bool bCreation)
		{
			Head.Reset();
			Head.WriteVarUInt(Object.NetId);
			Head.WriteByte(bCreation ? 1 : 0);
			if (bCreation)
			{
				Head.WriteVarUInt(Object.OuterNetId);
				Head.WriteString(Object.Class->GetPathName().View());
				Head.WriteString(Object.Name.ToString().View());
				// An Open is reliable, so creation can be marked as done here. For other updates a
				// record with index -1 notes it, and ReplicateActor decides once it knows how the
				// part travels.
				if (bAll)
					State.bCreated = true;
				else
					Records.push_back({Channel->ChannelId, O, -1, 0});
			}
		};
		auto FinishEntry = [&]
		{
			// Sized, so a receiver that cannot place the object skips it and reads on.
			FNetWriter Values;
			// The size covers the member count as well as the members: a count that takes 1 byte
			// and 10 bytes of members give a size of 11.
			Values.WriteVarUInt(uint64(NumMembers));
			Values.WriteBytes(Members.GetBytes().GetData(), Members.Num());
			FEntry Entry;
			// This moves the bytes out of Head, so StartEntry has to run again before the next
			// entry is built.
			Entry.Bytes = std::move(Head.GetBytes());
			FNetWriter Tail;
			Tail.WriteVarUInt(uint64(Values.Num()));
			Entry.Bytes.Append(Tail.GetBytes());
			Entry.Bytes.Append(Values.GetBytes());
			Entry.Records = std::move(Records);
			Entries.push_back(std::move(Entry));
			Records.clear();
			Members.Reset();
			NumMembers = 0;
		};
		StartEntry(Creation[O]);
		UObject* Live = Object.Object.Get();
		for (int32 P : PerObject[O])
		{
			// Each member is first written on its own, because its size has to be known before
			// choosing the entry it goes into.
			FNetWriter One;
			One.WriteVarUInt(uint64(P));
			UE::Net::WriteValue(One, Object.Props[P].Property, Object.Props[P].Property->ContainerPtrToValuePtr(Live),
			                    *this);
			// A member too big for any message is left out alone and the object's others still go.
			// Its Sent value is not raised, but it has left the queue, so it is tried again only
			// when it next changes.
			if (One.Num() > Budget)
			{
				++Counters.OverCap;
				LogRateLimited("statecap", FString::Printf("%s: member %s of %s is %d bytes, over the %d a message may "
				                                           "carry; it is not sent",
				                                           *PeerName, *Object.Props[P].Property->GetName(),
				                                           *Object.Name.ToString(), One.Num(), Budget));
				continue;
			}
			// With a budget of 936, a head of 30, members of 800 and a new member of 120 make 950,
			// so a new entry starts. The test for NumMembers makes sure that an entry is not
			// closed without any member.
			if (NumMembers > 0 && Head.Num() + Members.Num() + One.Num() > Budget)
			{
				FinishEntry();
				StartEntry(false);
			}
			Members.WriteBytes(One.GetBytes().GetData(), One.Num());
			++NumMembers;
			// The version is noted as sent when written, before delivery is known. The record
			// below keeps the same number, which ties a bunch to the exact version it carried.
			State.Sent[P] = Object.Changes[P];
			if (!bAll)
				Records.push_back({Channel->ChannelId, O, P, Object.Changes[P]});
		}
		FinishEntry();
	}
	// Parts: the entries in order, as many as fit each.
	FNetWriter Body;
	int32 Count = 0;
	std::vector<FNetPropRecord> PartRecords;
	auto FinishPart = [&]
	{
		FNetWriter Part;
		// Each part takes its own number, rising within the channel. The client compares it with
		// the last one applied to each member. Those start at zero, so a part numbered 0 would be
		// ignored.
		Part.WriteVarUInt(Channel->NextUpdateSeq++);
		Part.WriteByte(RoleFlags);
		Part.WriteVarUInt(uint64(Count));
		Part.WriteBytes(Body.GetBytes().GetData(), Body.Num());
		Parts.push_back({std::move(Part.GetBytes()), std::move(PartRecords)});
		Body.Reset();
		// The records were just moved from, and clearing brings the vector back to a known empty
		// state.
		PartRecords.clear();
		Count = 0;
	};
	for (FEntry& Entry : Entries)
	{
		if (Count > 0 && Body.Num() + Entry.Bytes.Num() > Budget)
			FinishPart();
		Body.WriteBytes(Entry.Bytes.GetData(), Entry.Bytes.Num());
		++Count;
		PartRecords.insert(PartRecords.end(), Entry.Records.begin(), Entry.Records.end());
	}
	// An Open needs the role flags and a count even if no object has anything to send, so an empty
	// part is made when there is no other.
	if (Count > 0 || Parts.empty())
		FinishPart();
}

// ---- client ----

bool UNetPeerDriver::ReceiveOpen(UNetPeerConnection* Connection, uint32 ChannelId, FNetReader& Reader)
{
	// The reads are not checked one by one; the error state is tested once, before any of the
	// values is used.
	const uint32 ActorNetId = uint32(Reader.ReadVarUInt());
	FString ClassPath, Name, PlacedPath;
	Reader.ReadString(ClassPath, 1024);
	Reader.ReadString(Name, 1024);
	Reader.ReadString(PlacedPath, 1024);
	if (Reader.IsError() || !ActorNetId || Connection->Channels.count(ChannelId))
		return false;
	// The server has one channel per actor and connection at a time, and numbers them upwards: of two channels
	// for one actor, the older was closed before the newer opened, whatever order their streams arrive in.
	for (const auto& [OtherId, Other] : std::map<uint32, UNetPeerChannel*>(Connection->Channels))
	{
		if (Other->Objects.empty() || Other->Objects[0].NetId != ActorNetId)
			continue;
		// If channel 9 already shows this actor and the Open of 7 arrives late, 7 is marked closed
		// and ignored, which is not an error. The other way round, the copy of 7 is destroyed and
		// 9 goes on.
		if (OtherId > ChannelId)
		{
			Connection->ClosedChannelIds.insert(ChannelId);
			return true;
		}
		DestroyCopy(Other, false);
	}
	UClass* Class = Cast<UClass>(StaticFindObject(UClass::StaticClass(), nullptr, ClassPath));
	UWorld* W = World.Get();
	if (!Class || !Class->IsChildOf(AActor::StaticClass()) || Class->HasAnyClassFlags(CLASS_Abstract) || !W)
	{
		UE_LOG(LogNet, Warning, "%s: channel %u names an unknown actor class \"%s\"", *PeerName, unsigned(ChannelId),
		       *ClassPath);
		return false;
	}
	// A placed actor is this client's own copy, found by its path in the world; it is never spawned twice.
	AActor* Actor = nullptr;
	if (!PlacedPath.IsEmpty())
	{
		UObject* Found = W;
		TArray<FString> Parts;
		PlacedPath.Replace(":", ".").ParseIntoArray(Parts, ".");
		for (const FString& Part : Parts)
			Found = Found ? StaticFindObjectFast(nullptr, Found, FName(*Part)) : nullptr;
		Actor = Cast<AActor>(Found);
		// A found actor of another class, one that already has a channel, or one being destroyed
		// counts as not found, and a copy is spawned below.
		if (Actor &&
		    (Actor->GetClass() != Class || ClientChannelsByActor.count(Actor) || Actor->IsActorBeingDestroyed()))
			Actor = nullptr;
	}
	const bool bPlaced = Actor != nullptr;
	if (!Actor)
	{
		FActorSpawnParameters Params;
		Params.Name = FName(*Name);
		Params.NameMode = ESpawnActorNameMode::Requested;
		// Deferring construction leaves a gap in which the initial state is applied, before
		// FinishSpawning completes the actor.
		Params.bDeferConstruction = true;
		Actor = W->SpawnActor(Class, nullptr, Params);
	}
	if (!Actor)
		return false;
	// Seen from the client the server holds the authority. ReceiveState may later raise the local
	// role to autonomous proxy.
	Actor->SetReplicates(true);
	Actor->SetRole(ROLE_SimulatedProxy);
	Actor->SetRemoteRole(ROLE_Authority);
	UNetPeerChannel* Channel = NewObject<UNetPeerChannel>(Connection);
	Channel->ChannelId = ChannelId;
	Channel->Actor = Actor;
	Channel->Connection = Connection;
	// A client channel exists only because its Open arrived, so all three stages count as passed.
	Channel->bOpen = Channel->bOpenSent = Channel->bOpenAcked = true;
	Connection->Channels[ChannelId] = Channel;
	ClientChannelsByActor[Actor] = Channel;
	// The mapping must be in place before ReceiveState: the actor's own entry is found through its
	// id, new sub-objects look up their outer with it, and members may refer to the actor.
	MapObject(ActorNetId, Actor);
	Channel->Objects.resize(1);
	Channel->Objects[0].Object = Actor;
	Channel->Objects[0].NetId = ActorNetId;
	Channel->ObjectIndexByNetId[ActorNetId] = 0;
	++Counters.ChannelsOpened;
	if (!bPlaced)
		++Counters.CopiesSpawned;
	// Initial state (values, sub-objects, notifications) before play begins, unless the switch says otherwise.
	if (Settings.Switches.bBeginPlayBeforeInitialState && !bPlaced)
		Actor->FinishSpawning(FTransform::Identity);
	// The result is kept rather than returned at once, so a spawned actor is still finished when
	// its state turns out to be malformed.
	const bool bOk = ReceiveState(Connection, Channel, Reader, true);
	if (!Settings.Switches.bBeginPlayBeforeInitialState && IsValid(Actor) && !bPlaced)
		Actor->FinishSpawning(FTransform::Identity);
	// Members elsewhere that refer to this actor are filled in last, so their notifications meet
	// an actor that already has its state.
	PatchUnresolved(ActorNetId);
	return bOk;
}

// Applies one state part: values first, then roles, component registration, notifications and
// waiting references. False means malformed data; members applied before the error keep their new
// values, but their notifications do not run.
bool UNetPeerDriver::ReceiveState(UNetPeerConnection* Connection, UNetPeerChannel* Channel, FNetReader& Reader,
                                  bool bInitial)
{
	const uint32 UpdateSeq = uint32(Reader.ReadVarUInt());
	const uint8 RoleFlags = Reader.ReadByte();
	const int32 Count = Reader.ReadCount(4096, 3);
	if (Reader.IsError())
		return false;
	// The new value overwrites the member long before its notification runs, so the old one is
	// carried along here.
	struct FNotify
	{
		UObject* Object;
		FLifetimeProperty Entry;
		std::unique_ptr<FNetShadowValue> Old;
	};
	std::vector<FNotify> Notifies;
	std::vector<uint32> NewIds;
	std::vector<UActorComponent*> NewComponents;
	for (int32 I = 0; I < Count; ++I)
	{
		const uint32 NetId = uint32(Reader.ReadVarUInt());
		const uint8 HasCreation = Reader.ReadByte();
		uint32 OuterId = 0;
		FString ClassPath, Name;
		if (HasCreation)
		{
			OuterId = uint32(Reader.ReadVarUInt());
			Reader.ReadString(ClassPath, 1024);
			Reader.ReadString(Name, 1024);
		}
		if (Reader.IsError() || HasCreation > 1)
			return false;
		UObject* Object = nullptr;
		int32 Index = -1;
		// A known id wins over creation data, so a creation that arrives twice does not make a
		// second object.
		if (auto It = Channel->ObjectIndexByNetId.find(NetId); It != Channel->ObjectIndexByNetId.end())
		{
			Index = It->second;
			Object = Channel->Objects[Index].Object.Get();
		}
		else if (HasCreation && !Channel->GoneNetIds.count(NetId))
		{
			// An id listed in GoneNetIds does not get this far, so late creation data cannot bring
			// back a removed sub-object.
			UObject* Outer = FindObjectByNetId(OuterId);
			UClass* Class = Cast<UClass>(StaticFindObject(UClass::StaticClass(), nullptr, ClassPath));
			// Actors arrive only through their own Open bunch, so an actor class here means bad
			// data.
			if (!Class || Class->IsChildOf(AActor::StaticClass()))
				return false;
			// The outer must be the channel's actor or lie inside it. Otherwise nothing is created
			// and the entry's values are skipped below.
			if (Outer && (Outer == Channel->GetActor() || Outer->IsIn(Channel->GetActor())))
			{
				// Components and default sub-objects exist on both sides and are matched by name.
				Object = StaticFindObjectFast(nullptr, Outer, FName(*Name));
				if (Object && !Object->IsA(Class))
					Object = nullptr;
				if (!Object)
				{
					// An object of another class may hold the name. The new one then gets a
					// different name, which does no harm to later updates because they find it by
					// net id.
					FName NewName = FName(*Name);
					if (StaticFindObjectFast(nullptr, Outer, NewName))
						NewName = MakeUniqueObjectName(Outer, Class, NewName);
					Object = NewObject<UObject>(Outer, Class, NewName);
					if (UActorComponent* Component = Cast<UActorComponent>(Object))
					{
						Component->SetIsReplicated(true);
						NewComponents.push_back(Component);
					}
				}
				if (Object)
				{
					Index = int32(Channel->Objects.size());
					Channel->Objects.emplace_back();
					Channel->Objects[Index].Object = Object;
					Channel->Objects[Index].NetId = NetId;
					Channel->ObjectIndexByNetId[NetId] = Index;
					MapObject(NetId, Object);
					NewIds.push_back(NetId);
				}
			}
		}
		// Taken only now, since the emplace_back above can move the elements and leave an earlier
		// pointer dangling.
		UNetPeerChannel::FObjectState* State = Index >= 0 ? &Channel->Objects[Index] : nullptr;
		TArray<FLifetimeProperty> Scratch;
		if (State && Object && State->Applied.IsEmpty())
		{
			GatherLifetimeProps(Object, Scratch);
			State->Applied.SetNumZeroed(Scratch.Num());
		}
		else if (Object)
			GatherLifetimeProps(Object, Scratch);
		const int32 ValuesSize = Reader.ReadCount(Reader.Remaining(), 1);
		if (Reader.IsError())
			return false;
		if (!Object)
		{
			// An object this peer cannot place (it is gone, or its creation has not arrived yet).
			Reader.Skip(ValuesSize);
			continue;
		}
		const int32 ValuesEnd = Reader.GetPos() + ValuesSize;
		const int32 NumProps = Reader.ReadCount(4096, 2);
		for (int32 P = 0; P < NumProps; ++P)
		{
			const int32 PropIndex = int32(Reader.ReadVarUInt());
			if (Reader.IsError())
				return false;
			// An index beyond the local list shows that the two peers do not agree on the object's
			// members, so the rest cannot be interpreted.
			if (PropIndex < 0 || PropIndex >= Scratch.Num())
				return false;
			const FLifetimeProperty& Entry = Scratch[PropIndex];
			// The value is read into a temporary, so a failed read leaves the object untouched and
			// a stale value can be consumed without being applied.
			FNetShadowValue Value(Entry.Property);
			const int32 Start = Reader.GetPos();
			// Cleared for each member, so that the ids collected belong to this one alone.
			UnresolvedContext.clear();
			bRecordUnresolved = true;
			const bool bRead = UE::Net::ReadValue(Reader, Entry.Property, Value.Data, *this);
			bRecordUnresolved = false;
			if (!bRead)
				return false;
			// Tracked per member: with 12 applied, a late part 10 is ignored for this member but
			// can still bring others it carries. A repeat of 12 is ignored too, and 13 is applied.
			if (UpdateSeq <= State->Applied[PropIndex])
				continue; // a late copy of an older value
			State->Applied[PropIndex] = UpdateSeq;
			// Any older wait for this member's references is over.
			std::erase_if(Unresolved, [&](const std::unique_ptr<FUnresolved>& U)
			              { return U->Object.Get() == Object && U->PropIndex == PropIndex; });
			if (!UnresolvedContext.empty())
			{
				// The member's raw bytes are kept, not just the ids, because a struct or array can
				// mix missing references with plain values and is later read again as a whole.
				auto Wait = std::make_unique<FUnresolved>();
				Wait->Object = Object;
				Wait->ChannelId = Channel->ChannelId;
				Wait->ObjectIndex = Index;
				Wait->PropIndex = PropIndex;
				Wait->Seq = UpdateSeq;
				Wait->Bytes = TArray<uint8>(Reader.GetData() + Start, Reader.GetPos() - Start);
				Wait->Missing = UnresolvedContext;
				Unresolved.push_back(std::move(Wait));
			}
			if (IsActorRemoteRole(Entry.Property))
				continue; // roles come from the bunch's role flags
			void* Current = Entry.Property->ContainerPtrToValuePtr(Object);
			// An equal value is not written and causes no notification.
			if (UE::Net::Identical(Entry.Property, Value.Data, Current))
				continue;
			auto Old = std::make_unique<FNetShadowValue>(Entry.Property);
			Entry.Property->CopyCompleteValue(Old->Data, Current);
			Entry.Property->CopyCompleteValue(Current, Value.Data);
			if (!Entry.RepNotifyFunction.IsNone())
				Notifies.push_back({Object, Entry, std::move(Old)});
		}
		// Reading must end exactly where the announced size says, or the next entry would start at
		// the wrong byte.
		if (Reader.IsError() || Reader.GetPos() != ValuesEnd)
			return false;
	}
	AActor* Actor = Channel->GetActor();
	Channel->bServerAutonomous = RoleFlags & 1;
	Channel->bOwned = RoleFlags & 2;
	if (IsValid(Actor))
	{
		// Flags of 3 give an autonomous proxy. With 1 alone, an autonomous actor owned by someone
		// else, the copy is a simulated proxy.
		Actor->SetRole(Channel->bServerAutonomous && Channel->bOwned ? ROLE_AutonomousProxy : ROLE_SimulatedProxy);
		Actor->SetRemoteRole(ROLE_Authority);
		// The client's own controller holds its connection, so ownership queries work here as on the server.
		if (APlayerController* PC = Cast<APlayerController>(Actor); PC && Channel->bOwned)
		{
			PC->NetConnection = Connection;
			Connection->PlayerController = PC;
		}
	}
	// New components are registered only after their values are in place, and only here if the
	// actor is already initialized.
	for (UActorComponent* Component : NewComponents)
		if (IsValid(Component) && IsValid(Actor) && Actor->IsActorInitialized())
			Component->RegisterComponent();
	// Every value of the update is in place before the first notification.
	for (FNotify& Notify : Notifies)
		if (IsValid(Notify.Object))
			CallNotify(Notify.Object, Notify.Entry, Notify.Old->Data);
	// Waiting references come after the notifications, so whoever is told about a new object finds
	// it filled in.
	if (!bInitial)
		for (uint32 Id : NewIds)
			PatchUnresolved(Id);
	else
		for (uint32 Id : NewIds)
			if (Id != Channel->Objects[0].NetId)
				PatchUnresolved(Id);
	return true;
}

// Called when an id has become known. It reads each waiting member again from its stored bytes,
// writes it if it now differs, and notifies with the value it had before.
void UNetPeerDriver::PatchUnresolved(uint32 NetId)
{
	std::vector<FUnresolved*> Due;
	for (auto& U : Unresolved)
		if (std::find(U->Missing.begin(), U->Missing.end(), NetId) != U->Missing.end())
			Due.push_back(U.get());
	for (FUnresolved* U : Due)
	{
		UObject* Object = U->Object.Get();
		if (!IsValid(Object))
			continue;
		TArray<FLifetimeProperty> Props;
		GatherLifetimeProps(Object, Props);
		if (U->PropIndex >= Props.Num())
			continue;
		const FLifetimeProperty& Entry = Props[U->PropIndex];
		FNetShadowValue Value(Entry.Property);
		FNetReader Reader(U->Bytes);
		UnresolvedContext.clear();
		bRecordUnresolved = true;
		const bool bRead = UE::Net::ReadValue(Reader, Entry.Property, Value.Data, *this);
		bRecordUnresolved = false;
		// The list is replaced by what is still missing. A member waiting for 5 and 9 gets 5 as
		// soon as that arrives and keeps waiting for 9, so it can be written and notified twice.
		U->Missing = UnresolvedContext;
		if (!bRead)
			continue;
		void* Current = Entry.Property->ContainerPtrToValuePtr(Object);
		if (!UE::Net::Identical(Entry.Property, Value.Data, Current))
		{
			FNetShadowValue Old(Entry.Property);
			Entry.Property->CopyCompleteValue(Old.Data, Current);
			Entry.Property->CopyCompleteValue(Current, Value.Data);
			if (!Entry.RepNotifyFunction.IsNone())
				CallNotify(Object, Entry, Old.Data);
		}
	}
	// Finished waits are removed only after the loop, because Due holds plain pointers to them.
	std::erase_if(Unresolved,
	              [](const std::unique_ptr<FUnresolved>& U) { return U->Missing.empty() || !U->Object.IsValid(); });
}

// Removes the client's copy of an actor with its channel. All mappings go before the actor is
// destroyed, so code that runs during its destruction no longer finds the channel or the ids.
void UNetPeerDriver::DestroyCopy(UNetPeerChannel* Channel, bool bServerDestroyed)
{
	UNetPeerConnection* Connection = static_cast<UNetPeerConnection*>(Channel->GetConnection());
	AActor* Actor = Channel->GetActor();
	for (const UNetPeerChannel::FObjectState& State : Channel->Objects)
	{
		ObjectsByNetId.erase(State.NetId);
		if (UObject* Object = State.Object.Get())
			NetIdsByObject.erase(Object);
	}
	ClientChannelsByActor.erase(Actor);
	if (Connection)
	{
		Connection->Channels.erase(Channel->ChannelId);
		Connection->ClosedChannelIds.insert(Channel->ChannelId);
		Connection->Streams.erase(Channel->ChannelId);
	}
	Channel->bOpen = false;
	Channel->MarkAsGarbage();
	++Counters.ChannelsClosed;
	if (IsValid(Actor) && !Actor->IsActorBeingDestroyed())
	{
		// When the copy goes although the server did not destroy the actor, play ends with
		// RemovedFromWorld first, so game code can tell this from a real destruction.
		if (!bServerDestroyed && Actor->HasActorBegunPlay())
			Actor->RouteEndPlay(EEndPlayReason::RemovedFromWorld);
		Actor->Destroy();
		++Counters.CopiesDestroyed;
	}
}
