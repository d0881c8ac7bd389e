/*
 * Runs delayed, repeating callbacks from a Tick call that advances its own clock. Tick copies the
 * element list under the mutex, then rechecks and runs each due element with the mutex released,
 * so callbacks may add or remove tickers. Removal from another thread waits until a running
 * callback of that ticker has finished.
 */
#include "Containers/Ticker.h"

#include <algorithm>

FTSTicker& FTSTicker::GetCoreTicker()
{
	static FTSTicker Ticker;
	return Ticker;
}

FTSTicker::FDelegateHandle FTSTicker::AddTicker(FTickerDelegate Delegate, float Delay)
{
	return Add(std::move(Delegate), Delay, {}, false);
}

FTSTicker::FDelegateHandle FTSTicker::AddTicker(std::weak_ptr<const void> Owner, FTickerDelegate Delegate, float Delay)
{
	return Add(std::move(Delegate), Delay, std::move(Owner), true);
}

FTSTicker::FDelegateHandle FTSTicker::Add(FTickerDelegate Delegate, float Delay, std::weak_ptr<const void> Owner,
                                          bool bHasOwner)
{
	if (!Delegate)
		return FDelegateHandle();
	std::lock_guard Lock(Mutex);
	const uint64 Id = NextId++;
	// A negative delay becomes 0, which makes the callback due on every tick.
	const float SafeDelay = std::max(Delay, 0.0f);
	Elements.push_back(std::make_shared<FElement>(
	    FElement{Id, CurrentTime + SafeDelay, SafeDelay, std::move(Delegate), std::move(Owner), bHasOwner}));
	return FDelegateHandle(Id);
}

void FTSTicker::RemoveTicker(FDelegateHandle Handle)
{
	if (!Handle.IsValid())
		return;
	std::unique_lock Lock(Mutex);
	for (auto It = Elements.begin(); It != Elements.end(); ++It)
	{
		if ((*It)->Id == Handle.Id)
		{
			(*It)->bRemoved = true;
			Elements.erase(It);
			break;
		}
	}
	// A callback removing itself (or another from the ticking thread) must not wait for itself.
	if (std::this_thread::get_id() != TickingThread)
		Finished.wait(Lock, [this, &Handle] { return RunningId != Handle.Id; });
}

// Takes no lock itself; Tick calls it with Mutex already held.
void FTSTicker::Erase(uint64 Id)
{
	auto It = std::find_if(Elements.begin(), Elements.end(), [Id](const auto& E) { return E->Id == Id; });
	if (It != Elements.end())
	{
		(*It)->bRemoved = true;
		Elements.erase(It);
	}
}

void FTSTicker::Tick(float DeltaTime)
{
	std::vector<std::shared_ptr<FElement>> Snapshot;
	{
		std::lock_guard Lock(Mutex);
		TickingThread = std::this_thread::get_id();
		CurrentTime += DeltaTime;
		// The shared pointers keep elements alive if they are removed mid-tick. Tickers added by a
		// callback are not in the copy and wait for a later tick.
		Snapshot = Elements;
	}
	for (const std::shared_ptr<FElement>& Element : Snapshot)
	{
		// Holds the owner alive through its callback. Declared outside the locked scope, so a last
		// reference is released without the mutex held.
		std::shared_ptr<const void> KeepOwner;
		{
			std::lock_guard Lock(Mutex);
			if (Element->bRemoved || Element->FireTime > CurrentTime)
				continue;
			// The flag separates a ticker that never had an owner from one whose owner has gone.
			if (Element->bHasOwner)
			{
				KeepOwner = Element->Owner.lock();
				if (!KeepOwner)
				{
					Erase(Element->Id);
					continue;
				}
			}
			RunningId = Element->Id;
		}
		const bool bKeep = Element->Delegate(DeltaTime);
		{
			std::lock_guard Lock(Mutex);
			RunningId = 0;
			if (!bKeep)
				Erase(Element->Id);
			else
				Element->FireTime = CurrentTime + Element->Delay;
		}
		Finished.notify_all();
	}
	std::lock_guard Lock(Mutex);
	TickingThread = std::thread::id();
}

int32 FTSTicker::GetNumTickers() const
{
	std::lock_guard Lock(Mutex);
	return int32(Elements.size());
}
