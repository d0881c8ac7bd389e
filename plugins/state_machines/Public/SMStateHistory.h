// FSMStateHistory: one ended state in an instance's history, oldest first. FSMStateHistoryRing: the bounded list
// of them that the primary instance keeps.
#pragma once

#include "Core/DateTime.h"
#include "SMPrefetch.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

#include <algorithm>
#include <cstddef>

struct FSMStateHistory
{
	FGuid StateGuid;
	FDateTime StartTime;
	float TimeInState = 0.f;
	float ServerTimeInState = -1.f;
	friend bool operator==(const FSMStateHistory&, const FSMStateHistory&) = default;
};
DECLARE_STRUCT(FSMStateHistory, SMSystem)

// Once full, a new entry overwrites the oldest in place, so a state change at the bound moves no other entry;
// readers get the entries oldest first (put back in order on the first read after such a write).
class FSMStateHistoryRing
{
public:
	const TArray<FSMStateHistory>& GetEntries() const
	{
		Linearize();
		return Entries;
	}
	int32 Num() const { return Entries.Num(); }
	bool IsEmpty() const { return Entries.IsEmpty(); }
	// Bound is the history's bound (above 0); entries beyond it go, oldest first.
	void Add(const FSMStateHistory& Entry, int32 Bound)
	{
		if (Entries.Num() == Bound)
		{
			Entries[Oldest] = Entry;
			Oldest = Oldest + 1 == Bound ? 0 : Oldest + 1;
			return;
		}
		Linearize();
		Entries.Add(Entry);
		Trim(Bound);
	}
	// Keeps the newest Bound entries (none for a bound of 0 or less).
	void Trim(int32 Bound)
	{
		const int32 Excess = Entries.Num() - std::max(0, Bound);
		if (Excess <= 0)
			return;
		Linearize();
		Entries.RemoveAt(0, Excess);
	}
	void Reset()
	{
		Entries.Reset();
		Oldest = 0;
	}
	// Asks for the slot the next Add of a full ring overwrites (both ends: an entry may straddle two lines).
	void PrefetchNextSlot() const
	{
		if (Entries.IsEmpty())
			return;
		const char* Slot = reinterpret_cast<const char*>(Entries.GetData() + Oldest);
		SMPrefetchForWrite(Slot);
		SMPrefetchForWrite(Slot + sizeof(FSMStateHistory) - 1);
	}
	// Where the entries' array sits in the ring, for the reflected property that shows it.
	static int32 EntriesOffset() { return int32(offsetof(FSMStateHistoryRing, Entries)); }

private:
	void Linearize() const
	{
		if (Oldest == 0)
			return;
		std::rotate(Entries.begin(), Entries.begin() + Oldest, Entries.end());
		Oldest = 0;
	}
	// Storage order; Entries[Oldest] is the oldest entry.
	mutable TArray<FSMStateHistory> Entries;
	mutable int32 Oldest = 0;
};
