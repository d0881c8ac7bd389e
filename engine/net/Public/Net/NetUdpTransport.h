// FUdpTransport: datagrams over a UDP socket bound to 127.0.0.1 (plain POSIX sockets). Only loopback peers are
// reached or heard. The seeded conditioner can sit under it, so loss on the socket path is the same as in process.
// Reading happens in Receive, on the caller's (game) thread, unless the optional receive thread is started: then
// that thread reads the socket into a bounded queue and Receive hands the queue over, so everything the driver does
// with a datagram still runs on the game thread.
#pragma once

#include "Net/NetLink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
	bool WaitForDatagram(double Seconds);

	// Reads the socket on a thread of its own from now on (false when it cannot start). Stopped and joined by
	// StopReceiveThread or the destructor.
	bool StartReceiveThread();
	void StopReceiveThread();
	bool HasReceiveThread() const { return ReceiveThread.joinable(); }
	// Datagrams the receive thread dropped because the game thread had not taken the queue in time.
	int64 GetQueueDropped() const { return QueueDropped.load(std::memory_order_relaxed); }
	static constexpr int32 MaxQueued = 4096;

	// Puts the seeded conditioner on what this transport sends.
	void SetConditions(const FLinkConditions& Conditions, uint64 Seed);
	const FLinkCounters& GetLinkCounters() const { return Conditioner.Counters; }
	// Datagrams dropped on arrival because they came from an address other than 127.0.0.1.
	int64 GetForeignDropped() const { return ForeignDropped.load(std::memory_order_relaxed); }

	static constexpr uint32 LoopbackHost = 0x7f000001;
	// "127.0.0.1:PORT" only; anything else is refused with a message.
	static bool ParseLoopbackAddress(const FString& Text, FNetAddress& Out, FString* OutError = nullptr);

private:
	FUdpTransport() = default;
	void SendNow(const FNetAddress& To, const uint8* Data, int32 Num);
	void FlushDelayed();
	// One datagram from the socket if there is one (others than 127.0.0.1 are counted and skipped).
	bool ReadOne(FNetDatagram& Out);
	void ReceiveLoop();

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
	std::atomic<int64> ForeignDropped{0};
	// The receive thread and what it hands to the game thread.
	std::thread ReceiveThread;
	std::atomic<bool> bStopReceiving{false};
	std::mutex QueueMutex;
	std::condition_variable QueueReady;
	TArray<FNetDatagram> Queue;
	// How many wait in Queue, read without the lock: a frame loop that takes the lock every frame would keep the
	// receive thread from ever getting it.
	std::atomic<int32> NumQueued{0};
	std::atomic<int64> QueueDropped{0};
};
