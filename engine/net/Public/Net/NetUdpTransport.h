// FUdpTransport: datagrams over a UDP socket bound to 127.0.0.1 (plain POSIX sockets). Only loopback peers are
// reached or heard. The seeded conditioner can sit under it, so loss on the socket path is the same as in process.
#pragma once

#include "Net/NetLink.h"

#include <chrono>
#include <memory>

class FUdpTransport : public INetTransport
{
public:
	// Port 0 picks a free one; null (with OutError) when the socket cannot be made or bound.
	static std::unique_ptr<FUdpTransport> Open(uint16 Port, FString* OutError = nullptr);
	~FUdpTransport() override;
	FUdpTransport(const FUdpTransport&) = delete;
	FUdpTransport& operator=(const FUdpTransport&) = delete;

	FNetAddress GetLocalAddress() const override;
	void Send(const FNetAddress& To, const uint8* Data, int32 Num) override;
	void Receive(TArray<FNetDatagram>& Out) override;
	// Seconds since the transport opened, on the steady clock.
	double GetTime() const override;
	// Blocks until a datagram is there to read or Seconds pass (a frame loop that would otherwise spin); true
	// when one is there.
	bool WaitForDatagram(double Seconds) const;

	// Puts the seeded conditioner on what this transport sends.
	void SetConditions(const FLinkConditions& Conditions, uint64 Seed);
	const FLinkCounters& GetLinkCounters() const { return Conditioner.Counters; }
	// Datagrams dropped on arrival because they came from an address other than 127.0.0.1.
	int64 GetForeignDropped() const { return ForeignDropped; }

	static constexpr uint32 LoopbackHost = 0x7f000001;
	// "127.0.0.1:PORT" only; anything else is refused with a message.
	static bool ParseLoopbackAddress(const FString& Text, FNetAddress& Out, FString* OutError = nullptr);

private:
	FUdpTransport() = default;
	void SendNow(const FNetAddress& To, const uint8* Data, int32 Num);
	void FlushDelayed();

	int Socket = -1;
	uint16 Port = 0;
	std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
	bool bConditioned = false;
	FLinkConditioner Conditioner;
	struct FDelayed
	{
		double DueTime = 0;
		FNetAddress To;
		TArray<uint8> Bytes;
	};
	TArray<FDelayed> Delayed;
	int64 ForeignDropped = 0;
};
