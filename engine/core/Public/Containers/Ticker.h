// FTSTicker: callbacks ticked once per frame on the game thread (the core ticker runs before the worlds tick).
// A callback returning false is removed. Add and remove are safe from any thread; once RemoveTicker returns on
// another thread, the callback is not running and will not run again.
#pragma once

#include "Core/CoreTypes.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using FTickerDelegate = std::function<bool(float DeltaTime)>;

class FTSTicker
{
public:
	class FDelegateHandle
	{
	public:
		FDelegateHandle() = default;
		bool IsValid() const { return Id != 0; }
		void Reset() { Id = 0; }
		bool operator==(const FDelegateHandle& Other) const { return Id == Other.Id; }

	private:
		friend class FTSTicker;
		explicit FDelegateHandle(uint64 InId) : Id(InId) {}
		uint64 Id = 0;
	};

	static FTSTicker& GetCoreTicker();

	// Delay in seconds between calls; 0 calls it every tick.
	FDelegateHandle AddTicker(FTickerDelegate Delegate, float Delay = 0.0f);
	// Weak form: skipped and removed once the owner is gone; the owner is kept alive while its callback runs.
	FDelegateHandle AddTicker(std::weak_ptr<const void> Owner, FTickerDelegate Delegate, float Delay = 0.0f);
	// Unknown or already removed handles are ignored.
	void RemoveTicker(FDelegateHandle Handle);

	// Once per frame; callbacks added during the tick first run on the next one.
	void Tick(float DeltaTime);
	int32 GetNumTickers() const;

private:
	struct FElement
	{
		uint64 Id;
		double FireTime;
		float Delay;
		FTickerDelegate Delegate;
		std::weak_ptr<const void> Owner;
		bool bHasOwner;
		bool bRemoved = false;
	};

	FDelegateHandle Add(FTickerDelegate Delegate, float Delay, std::weak_ptr<const void> Owner, bool bHasOwner);
	void Erase(uint64 Id);

	mutable std::mutex Mutex;
	std::condition_variable Finished;
	std::vector<std::shared_ptr<FElement>> Elements;
	uint64 NextId = 1;
	double CurrentTime = 0.0;
	uint64 RunningId = 0;
	std::thread::id TickingThread;
};
