/*
 * Simulates a network between endpoints inside one process. A Send ends in Post, which asks the
 * conditioner for that direction how many copies survive and how late each is, then queues them by
 * due time. Advance moves the shared clock and shifts due items into the receivers' inboxes, which
 * Receive empties, so nothing arrives until Advance runs. Links draw from their own generators,
 * seeded from the network seed and both hosts, so the same seed and traffic give the same losses.
 */
#include "Net/NetLink.h"

#include "Net/NetProtocol.h"

FString FNetAddress::ToString() const
{
	if (Host == 0x7f000001)
		return FString::Printf("127.0.0.1:%u", unsigned(Port));
	return FString::Printf("peer%u", unsigned(Host));
}

uint64 FSplitMix64::Next()
{
	// Only the state's additive step carries over between calls; the mixing works on a copy, so a
	// zero seed is as good as another.
	uint64 Z = (State += 0x9E3779B97F4A7C15ull);
	Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
	Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
	return Z ^ (Z >> 31);
}

// Gives one delay per copy to deliver: none when the datagram is dropped, two when it is
// duplicated.
void FLinkConditioner::Decide(TArray<double>& OutDelays)
{
	OutDelays.Reset();
	++Counters.Sent;
	// Every draw is made whatever the settings, so changing one chance does not shift the others' sequence.
	const double DropRoll = Random.NextUnit();
	const double DuplicateRoll = Random.NextUnit();
	const double ReorderRoll = Random.NextUnit();
	const double JitterRoll = Random.NextUnit();
	const double SecondJitterRoll = Random.NextUnit();
	if (Conditions.bDown || DropRoll < Conditions.DropChance)
	{
		++Counters.Dropped;
		return;
	}
	// With a delay of 0.1, jitter of 0.02 and a roll of 0.5 this is 0.11 s; reordering adds 20 to
	// 50 ms so later datagrams can overtake.
	double Delay = Conditions.DelaySeconds + JitterRoll * Conditions.JitterSeconds;
	if (ReorderRoll < Conditions.ReorderChance)
	{
		++Counters.Reordered;
		Delay += 0.02 + 0.03 * SecondJitterRoll;
	}
	OutDelays.Add(Delay);
	if (DuplicateRoll < Conditions.DuplicateChance)
	{
		++Counters.Duplicated;
		OutDelays.Add(Delay + SecondJitterRoll * (Conditions.JitterSeconds + 0.01));
	}
}

class FSimulatedNetwork::FEndpoint : public INetTransport
{
public:
	FEndpoint(FSimulatedNetwork& InNetwork, FNetAddress InAddress) : Network(InNetwork), Address(InAddress) {}
	FNetAddress GetLocalAddress() const override { return Address; }
	void Send(const FNetAddress& To, const uint8* Data, int32 Num) override { Network.Post(Address, To, Data, Num); }
	void Receive(TArray<FNetDatagram>& Out) override
	{
		Out = std::move(Inbox);
		Inbox.Reset();
	}
	double GetTime() const override { return Network.Now; }

	FSimulatedNetwork& Network;
	FNetAddress Address;
	TArray<FNetDatagram> Inbox;
};

FSimulatedNetwork::FSimulatedNetwork(uint64 InSeed) : Seed(InSeed) {}
FSimulatedNetwork::~FSimulatedNetwork() = default;

INetTransport* FSimulatedNetwork::CreateEndpoint()
{
	const FNetAddress Address{NextHost++, 7777};
	auto Endpoint = std::make_unique<FEndpoint>(*this, Address);
	FEndpoint* Raw = Endpoint.get();
	Endpoints[Address.Host] = std::move(Endpoint);
	return Raw;
}

void FSimulatedNetwork::RemoveEndpoint(INetTransport* Endpoint)
{
	if (Endpoint)
		Endpoints.erase(Endpoint->GetLocalAddress().Host);
}

FLinkConditioner& FSimulatedNetwork::GetLink(const FNetAddress& From, const FNetAddress& To)
{
	// Links are directed: A to B and B to A have separate conditions, counters and random
	// sequences.
	std::unique_ptr<FLinkConditioner>& Link = Links[{From, To}];
	if (!Link)
	{
		FSplitMix64 Mix(Seed ^ (uint64(From.Host) << 32) ^ uint64(To.Host) * 0x9E3779B97F4A7C15ull);
		Link = std::make_unique<FLinkConditioner>(Mix.Next());
		if (bHaveAllConditions)
			Link->Conditions = AllConditions;
	}
	return *Link;
}

void FSimulatedNetwork::SetConditions(const FNetAddress& A, const FNetAddress& B, const FLinkConditions& Conditions)
{
	GetLink(A, B).Conditions = Conditions;
	GetLink(B, A).Conditions = Conditions;
}

void FSimulatedNetwork::SetAllConditions(const FLinkConditions& Conditions)
{
	// Remembered so that links first used after this call start with the same conditions.
	bHaveAllConditions = true;
	AllConditions = Conditions;
	for (auto& [Key, Link] : Links)
		Link->Conditions = Conditions;
}

void FSimulatedNetwork::Post(const FNetAddress& From, const FNetAddress& To, const uint8* Data, int32 Num)
{
	// The tap sees each datagram before the link decides its fate, dropped ones included.
	if (Tap)
		Tap(From, To, TArray<uint8>(Data, Num));
	FLinkConditioner& Link = GetLink(From, To);
	TArray<double> Delays;
	Link.Decide(Delays);
	Link.Counters.Bytes += Num;
	for (double Delay : Delays)
	{
		FInFlight Item;
		// Never within the frame it was sent: delivery happens on the next Advance at the earliest.
		Item.DueTime = Now + Delay;
		// Breaks ties: items due at the same time are delivered in the order they were posted.
		Item.Order = NextOrder++;
		Item.From = From;
		Item.To = To;
		Item.Bytes = TArray<uint8>(Data, Num);
		InFlight.emplace(std::make_pair(Item.DueTime, Item.Order), std::move(Item));
	}
}

void FSimulatedNetwork::Advance(double Seconds)
{
	Now += Seconds;
	// The tolerance absorbs rounding: ten steps of 0.1 sum to just under 1.0, yet must release an
	// item due at 1.0.
	while (!InFlight.empty() && InFlight.begin()->first.first <= Now + 1e-9)
	{
		FInFlight Item = std::move(InFlight.begin()->second);
		InFlight.erase(InFlight.begin());
		auto It = Endpoints.find(Item.To.Host);
		// The receiver was removed while the item was in flight; it vanishes without counting as
		// delivered.
		if (It == Endpoints.end())
			continue;
		++GetLink(Item.From, Item.To).Counters.Delivered;
		It->second->Inbox.Add({Item.From, std::move(Item.Bytes)});
	}
}

FLinkCounters FSimulatedNetwork::GetTotals() const
{
	FLinkCounters Total;
	for (const auto& [Key, Link] : Links)
	{
		Total.Sent += Link->Counters.Sent;
		Total.Delivered += Link->Counters.Delivered;
		Total.Dropped += Link->Counters.Dropped;
		Total.Duplicated += Link->Counters.Duplicated;
		Total.Reordered += Link->Counters.Reordered;
		Total.Bytes += Link->Counters.Bytes;
	}
	return Total;
}

namespace UE::Net
{
// 32-bit FNV-1a, relying on unsigned wrap-around; empty data gives the starting value, not zero.
uint32 Checksum(const uint8* Data, int32 Num)
{
	uint32 Hash = 2166136261u;
	for (int32 I = 0; I < Num; ++I)
		Hash = (Hash ^ Data[I]) * 16777619u;
	return Hash;
}
} // namespace UE::Net
