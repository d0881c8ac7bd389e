// Datagram transports and the seeded conditioner under them. The in-process network delivers between peers of one
// process on simulated time; every direction between two addresses has its own conditioner settings.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"

#include <functional>
#include <map>
#include <memory>

// A peer's address: an endpoint number in process, a port on 127.0.0.1 over UDP.
struct FNetAddress
{
	uint32 Host = 0;
	uint16 Port = 0;
	friend bool operator==(const FNetAddress& A, const FNetAddress& B) = default;
	friend bool operator<(const FNetAddress& A, const FNetAddress& B)
	{
		return A.Host != B.Host ? A.Host < B.Host : A.Port < B.Port;
	}
	FString ToString() const;
};

struct FNetDatagram
{
	FNetAddress From;
	TArray<uint8> Bytes;
};

// Our own generator: the same seed gives the same run with any compiler.
class FSplitMix64
{
public:
	explicit FSplitMix64(uint64 Seed = 0) : State(Seed) {}
	uint64 Next();
	// In [0, 1).
	double NextUnit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
	uint32 NextBelow(uint32 Bound) { return Bound ? uint32(Next() % Bound) : 0; }

private:
	uint64 State;
};

struct FLinkConditions
{
	double DropChance = 0;
	double DuplicateChance = 0;
	// A reordered datagram is held back by an extra delay.
	double ReorderChance = 0;
	double DelaySeconds = 0;
	double JitterSeconds = 0;
	// Nothing gets through.
	bool bDown = false;

	static FLinkConditions Clean() { return {}; }
	static FLinkConditions Lossy(double Drop, double Duplicate, double Reorder, double Delay = 0, double Jitter = 0)
	{
		FLinkConditions C;
		C.DropChance = Drop;
		C.DuplicateChance = Duplicate;
		C.ReorderChance = Reorder;
		C.DelaySeconds = Delay;
		C.JitterSeconds = Jitter;
		return C;
	}
};

struct FLinkCounters
{
	int64 Sent = 0;
	int64 Delivered = 0;
	int64 Dropped = 0;
	int64 Duplicated = 0;
	int64 Reordered = 0;
	int64 Bytes = 0;
};

// Decides, per datagram, whether and when (and how often) it arrives.
class FLinkConditioner
{
public:
	explicit FLinkConditioner(uint64 Seed = 0) : Random(Seed) {}
	FLinkConditions Conditions;
	FLinkCounters Counters;
	// Arrival delays of the copies to deliver (none when dropped).
	void Decide(TArray<double>& OutDelays);

private:
	FSplitMix64 Random;
};

class INetTransport
{
public:
	virtual ~INetTransport() = default;
	virtual FNetAddress GetLocalAddress() const = 0;
	virtual void Send(const FNetAddress& To, const uint8* Data, int32 Num) = 0;
	// The datagrams that arrived since the last call, in arrival order.
	virtual void Receive(TArray<FNetDatagram>& Out) = 0;
	// The local clock used for timeouts and retransmission, in seconds.
	virtual double GetTime() const = 0;
};

// Peers in one process on simulated time: datagrams sent now are delivered by Advance, between frames.
class FSimulatedNetwork
{
public:
	explicit FSimulatedNetwork(uint64 InSeed = 0);
	~FSimulatedNetwork();

	// A new endpoint; the network owns it.
	INetTransport* CreateEndpoint();
	void RemoveEndpoint(INetTransport* Endpoint);

	// Settings of the direction From -> To (made on first use, seeded from the network's seed and the pair).
	FLinkConditioner& GetLink(const FNetAddress& From, const FNetAddress& To);
	// Sets both directions between A and B.
	void SetConditions(const FNetAddress& A, const FNetAddress& B, const FLinkConditions& Conditions);
	// Every direction, now and for links made later.
	void SetAllConditions(const FLinkConditions& Conditions);

	// Moves simulated time on and hands over the datagrams that are due.
	void Advance(double Seconds);
	double GetTime() const { return Now; }
	// Datagrams still on their way.
	int32 NumInFlight() const { return int32(InFlight.size()); }
	FLinkCounters GetTotals() const;
	// Sees every datagram as it is sent, before the conditioner (tests record real packets with it).
	std::function<void(const FNetAddress& From, const FNetAddress& To, const TArray<uint8>& Bytes)> Tap;
	// Puts a datagram on its way as if From had sent it.
	void Inject(const FNetAddress& From, const FNetAddress& To, const TArray<uint8>& Bytes)
	{
		Post(From, To, Bytes.GetData(), Bytes.Num());
	}

	class FEndpoint;

private:
	friend class FEndpoint;
	struct FInFlight
	{
		double DueTime = 0;
		uint64 Order = 0;
		FNetAddress From;
		FNetAddress To;
		TArray<uint8> Bytes;
	};
	void Post(const FNetAddress& From, const FNetAddress& To, const uint8* Data, int32 Num);

	uint64 Seed;
	double Now = 0;
	uint64 NextOrder = 0;
	uint32 NextHost = 1;
	bool bHaveAllConditions = false;
	FLinkConditions AllConditions;
	std::map<uint32, std::unique_ptr<FEndpoint>> Endpoints;
	std::map<std::pair<FNetAddress, FNetAddress>, std::unique_ptr<FLinkConditioner>> Links;
	std::multimap<std::pair<double, uint64>, FInFlight> InFlight;
};
