#include "Net/NetUdpTransport.h"

#include "Core/Log.h"
#include "Net/NetProtocol.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

DEFINE_LOG_CATEGORY_STATIC(LogNetUdp, Log, All);

std::unique_ptr<FUdpTransport> FUdpTransport::Open(uint16 Port, FString* OutError)
{
	// Reads errno, so it must run directly after the failing call. The null result makes Open drop
	// its Transport, whose destructor closes a socket already opened.
	auto Fail = [&](const char* What)
	{
		if (OutError)
			*OutError = FString::Printf("%s: %s", What, std::strerror(errno));
		return nullptr;
	};
	std::unique_ptr<FUdpTransport> Transport(new FUdpTransport());
	Transport->Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (Transport->Socket < 0)
		return Fail("socket");
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(LoopbackHost);
	Address.sin_port = htons(Port);
	if (::bind(Transport->Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0)
		return Fail("bind to 127.0.0.1");
	socklen_t Length = sizeof(Address);
	// With Port 0 the kernel picks a free port at bind, so the real number has to be read back for
	// GetLocalAddress.
	if (::getsockname(Transport->Socket, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		return Fail("getsockname");
	Transport->Port = ntohs(Address.sin_port);
	const int Flags = ::fcntl(Transport->Socket, F_GETFL, 0);
	if (Flags < 0 || ::fcntl(Transport->Socket, F_SETFL, Flags | O_NONBLOCK) != 0)
		return Fail("non-blocking socket");
	return Transport;
}

FUdpTransport::~FUdpTransport()
{
	// The receive thread polls and reads Socket, so it must be joined before the descriptor is
	// closed and its number can be reused.
	StopReceiveThread();
	if (Socket >= 0)
		::close(Socket);
}

FNetAddress FUdpTransport::GetLocalAddress() const
{
	return {LoopbackHost, Port};
}

double FUdpTransport::GetTime() const
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

bool FUdpTransport::WaitForDatagram(double Seconds)
{
	if (HasReceiveThread())
	{
		std::unique_lock Lock(QueueMutex);
		return QueueReady.wait_for(Lock, std::chrono::duration<double>(Seconds), [&] { return !Queue.IsEmpty(); });
	}
	pollfd Fd{Socket, POLLIN, 0};
	// Poll counts whole milliseconds and the cast truncates: 0.0167 waits 16 ms, 0.0005 does not
	// wait.
	return ::poll(&Fd, 1, int(Seconds * 1000.0)) > 0 && (Fd.revents & POLLIN);
}

bool FUdpTransport::StartReceiveThread()
{
	if (HasReceiveThread())
		return true;
	// An earlier stop leaves this flag set, and the new loop would exit at once.
	bStopReceiving.store(false);
	ReceiveThread = std::thread([this] { ReceiveLoop(); });
	return ReceiveThread.joinable();
}

void FUdpTransport::StopReceiveThread()
{
	if (!HasReceiveThread())
		return;
	bStopReceiving.store(true);
	ReceiveThread.join();
	// What it read and nobody took yet is dropped with the thread, as the socket buffer would be.
	std::lock_guard Lock(QueueMutex);
	Queue.Reset();
	NumQueued.store(0);
}

void FUdpTransport::ReceiveLoop()
{
	while (!bStopReceiving.load())
	{
		// Short waits, so a stop is seen soon.
		pollfd Fd{Socket, POLLIN, 0};
		if (::poll(&Fd, 1, 20) <= 0)
			continue;
		FNetDatagram Datagram;
		bool bAny = false;
		while (ReadOne(Datagram))
		{
			std::lock_guard Lock(QueueMutex);
			// When the queue is full the newest datagram is lost, but reading goes on, so the
			// socket keeps draining.
			if (Queue.Num() >= MaxQueued)
				QueueDropped.fetch_add(1, std::memory_order_relaxed);
			else
				Queue.Add(std::move(Datagram));
			NumQueued.store(Queue.Num(), std::memory_order_release);
			bAny = true;
		}
		if (bAny)
			QueueReady.notify_all();
	}
}

void FUdpTransport::SetConditions(const FLinkConditions& Conditions, uint64 Seed)
{
	// A fresh conditioner restarts the random sequence from Seed and zeroes the counters; copies
	// already in Delayed keep their due times.
	Conditioner = FLinkConditioner(Seed);
	Conditioner.Conditions = Conditions;
	bConditioned = true;
}

bool FUdpTransport::ParseLoopbackAddress(const FString& Text, FNetAddress& Out, FString* OutError)
{
	FString Host, PortText;
	if (!Text.Split(":", &Host, &PortText, ESearchCase::CaseSensitive, ESearchDir::FromEnd) || !PortText.IsNumeric() ||
	    PortText.IsEmpty())
	{
		if (OutError)
			*OutError = FString::Printf("\"%s\" is not HOST:PORT", *Text);
		return false;
	}
	const long Port = std::strtol(*PortText, nullptr, 10);
	// The host is compared as text, so "localhost:7777" fails. The range check comes before the
	// cast to uint16, which would turn 65537 into 1.
	if (Host.Str() != "127.0.0.1" || Port <= 0 || Port > 65535)
	{
		if (OutError)
			*OutError = FString::Printf("\"%s\" is not a loopback address (only 127.0.0.1:PORT is allowed)", *Text);
		return false;
	}
	Out = {LoopbackHost, uint16(Port)};
	return true;
}

void FUdpTransport::SendNow(const FNetAddress& To, const uint8* Data, int32 Num)
{
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(To.Host);
	Address.sin_port = htons(To.Port);
	// A full socket buffer loses the datagram, as the network may; the reliability layer resends.
	(void)::sendto(Socket, Data, size_t(Num), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
}

void FUdpTransport::Send(const FNetAddress& To, const uint8* Data, int32 Num)
{
	if (To.Host != LoopbackHost || Num <= 0)
	{
		UE_LOG(LogNetUdp, Warning, "refused to send to %s: only 127.0.0.1 is reachable", *To.ToString());
		return;
	}
	if (!bConditioned)
	{
		SendNow(To, Data, Num);
		return;
	}
	TArray<double> Delays;
	Conditioner.Decide(Delays);
	Conditioner.Counters.Bytes += Num;
	// One delay per copy: none sends nothing, while {0, 0.05} sends one now and stores another due
	// 50 ms later with its own copy of the bytes.
	for (double Delay : Delays)
		if (Delay <= 0)
			SendNow(To, Data, Num);
		else
			Delayed.Add({GetTime() + Delay, To, TArray<uint8>(Data, Num)});
}

void FUdpTransport::FlushDelayed()
{
	const double Now = GetTime();
	for (int32 I = 0; I < Delayed.Num();)
		if (Delayed[I].DueTime <= Now)
		{
			SendNow(Delayed[I].To, Delayed[I].Bytes.GetData(), Delayed[I].Bytes.Num());
			Delayed.RemoveAt(I);
		}
		else
			++I;
}

bool FUdpTransport::ReadOne(FNetDatagram& Out)
{
	// Larger than any UDP payload over IPv4, so no datagram is cut short.
	uint8 Buffer[65536];
	for (;;)
	{
		sockaddr_in From{};
		socklen_t Length = sizeof(From);
		const ssize_t Got =
		    ::recvfrom(Socket, Buffer, sizeof(Buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&From), &Length);
		// An empty socket and a real error both end the read here; a zero-length datagram gives 0
		// and is delivered empty.
		if (Got < 0)
			return false;
		if (ntohl(From.sin_addr.s_addr) != LoopbackHost)
		{
			ForeignDropped.fetch_add(1, std::memory_order_relaxed);
			continue;
		}
		Out.From = {ntohl(From.sin_addr.s_addr), ntohs(From.sin_port)};
		Out.Bytes = TArray<uint8>(Buffer, int32(Got));
		return true;
	}
}

void FUdpTransport::Receive(TArray<FNetDatagram>& Out)
{
	Out.Reset();
	FlushDelayed();
	if (HasReceiveThread())
	{
		// Skips the lock when nothing waits; a datagram queued just after this check is taken by
		// the next call.
		if (NumQueued.load(std::memory_order_acquire) == 0)
			return;
		std::lock_guard Lock(QueueMutex);
		Out = std::move(Queue);
		Queue.Reset();
		NumQueued.store(0, std::memory_order_release);
		return;
	}
	// Bounded, so a flood cannot hold the frame.
	FNetDatagram Datagram;
	for (int32 Count = 0; Count < MaxQueued && ReadOne(Datagram); ++Count)
		Out.Add(std::move(Datagram));
}
