// Internal records of the net driver: replicated actors and their objects on the server, reliable streams,
// bunches on their way and packets awaiting acknowledgement.
#pragma once

#include "Core/Log.h"
#include "Net/NetPeerDriver.h"
#include "Net/NetProtocol.h"
#include "UObject/Property.h"

#include <deque>

DECLARE_LOG_CATEGORY_EXTERN(LogNet, Log, All);

// A value kept for comparison, constructed and destroyed through its property.
struct FNetShadowValue
{
	const FProperty* Property = nullptr;
	uint8* Data = nullptr;
	explicit FNetShadowValue(const FProperty* InProperty);
	~FNetShadowValue();
	FNetShadowValue(const FNetShadowValue&) = delete;
	FNetShadowValue& operator=(const FNetShadowValue&) = delete;
};

// One replicated object of a server actor: the actor itself, a replicated component or a sub-object.
struct FNetRepObject
{
	uint32 NetId = 0;
	TWeakObjectPtr<UObject> Object;
	UClass* Class = nullptr;
	uint32 OuterNetId = 0;
	FName Name;
	bool bAlive = true;
	bool bSubobject = false;
	TArray<FLifetimeProperty> Props;
	std::vector<std::unique_ptr<FNetShadowValue>> Shadow;
	TArray<uint32> Changes;
};

// Channels of an actor in connection order, so every run visits them alike.
struct FNetByConnectionId
{
	bool operator()(const UNetPeerConnection* A, const UNetPeerConnection* B) const
	{
		return A->GetConnectionId() < B->GetConnectionId();
	}
};

struct FNetRepActor
{
	TWeakObjectPtr<AActor> Actor;
	uint32 NetId = 0;
	double NextUpdateTime = 0;
	bool bForce = true;
	uint32 ChangeCounter = 1;
	std::vector<std::unique_ptr<FNetRepObject>> Objects;
	std::map<UNetPeerConnection*, UNetPeerChannel*, FNetByConnectionId> Channels;
};

// The reliable stream of one channel id on one connection, both ways.
struct FNetStream
{
	struct FOut
	{
		uint32 Seq = 0;
		ENetBunchKind Kind = ENetBunchKind::Call;
		uint8 Flags = 0;
		TArray<uint8> Payload;
		bool bInFlight = false;
		bool bEverSent = false;
	};
	uint32 NextOutSeq = 0;
	std::deque<FOut> Unacked;
	struct FIn
	{
		ENetBunchKind Kind = ENetBunchKind::Call;
		uint8 Flags = 0;
		TArray<uint8> Payload;
	};
	uint32 NextInSeq = 0;
	std::map<uint32, FIn> Buffered;
	TArray<uint8> Fragments;
	bool bInFragments = false;
};

// A property (or an object's creation, PropIndex -1) a packet carried unreliably.
struct FNetPropRecord
{
	uint32 ChannelId = 0;
	int32 ObjectIndex = 0;
	int32 PropIndex = 0;
	uint32 Counter = 0;
};

// One State message (or the state of an Open message) and what it carries, for loss handling when it goes
// unreliably.
struct FNetStatePart
{
	TArray<uint8> Bytes;
	std::vector<FNetPropRecord> Records;
};

struct UNetPeerConnection::FOutBunchData
{
	ENetBunchKind Kind = ENetBunchKind::Call;
	uint8 Flags = 0;
	uint32 ChannelId = 0;
	uint32 ReliableSeq = 0;
	TArray<uint8> Payload;
	std::vector<FNetPropRecord> Records;
};

struct UNetPeerConnection::FSentPacket
{
	double SendTime = 0;
	std::vector<std::pair<uint32, uint32>> Reliable;
	std::vector<FNetPropRecord> Records;
};

struct UNetPeerDriver::FUnresolved
{
	TWeakObjectPtr<UObject> Object;
	uint32 ChannelId = 0;
	int32 ObjectIndex = 0;
	int32 PropIndex = 0;
	uint32 Seq = 0;
	TArray<uint8> Bytes;
	std::vector<uint32> Missing;
};

namespace UE::Net::Private
{
// The lifetime list the driver replicates for Object: its own, then for actors and components the entries of
// script classes that the native list does not already hold.
void GatherLifetimeProps(const UObject* Object, TArray<FLifetimeProperty>& Out);
bool IsActorRemoteRole(const FProperty* Property);
// Calls Entry's change notification on Object, with the value it had before when the notification takes one.
void CallNotify(UObject* Object, const FLifetimeProperty& Entry, const void* OldValue);
} // namespace UE::Net::Private
