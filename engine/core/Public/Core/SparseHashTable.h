// The hashed storage behind TMap and TSet: elements live in slots iterated in slot order, so iteration follows
// insertion order, and a removed slot is reused by the next add, as the engine's sparse maps do.
#pragma once

#include "Core/CoreTypes.h"
#include "Core/TypeHash.h"

#include <optional>
#include <vector>

namespace UE::Core::Private
{
// Stores elements in a slot vector and finds them through hash buckets that hold the index of the
// first slot in a chain. A slot's Next field serves two lists: the bucket chain while the slot is
// used, the free list once it is removed. Indices stay put when other elements are added or
// removed, but references can dangle when the slot vector grows.
template <typename ElementType, typename KeyFuncs>
class TSparseHashTable
{
	struct FSlot
	{
		std::optional<ElementType> Value;
		uint32 Hash = 0;
		int32 Next = INDEX_NONE; // next in bucket chain, or next free slot
	};

public:
	using KeyType = typename KeyFuncs::KeyType;

	int32 Num() const { return NumUsed; }

	// Key may be of another type than KeyType, provided it hashes the same as the stored keys it
	// equals.
	template <typename K>
	int32 FindIndex(const K& Key) const
	{
		if (Buckets.empty())
			return INDEX_NONE;
		const uint32 Hash = GetTypeHash(Key);
		// The bucket count is a power of two, so the mask acts as a modulo: with 8 buckets, hashes
		// 5 and 13 both land in bucket 5. Comparing full hashes first skips most needless key
		// comparisons.
		for (int32 I = Buckets[Hash & (Buckets.size() - 1)]; I != INDEX_NONE; I = Slots[I].Next)
			if (Slots[I].Hash == Hash && KeyFuncs::GetKey(*Slots[I].Value) == Key)
				return I;
		return INDEX_NONE;
	}

	ElementType& At(int32 Index) { return *Slots[Index].Value; }
	const ElementType& At(int32 Index) const { return *Slots[Index].Value; }

	// Adds a new element known not to be present.
	template <typename... ArgTypes>
	int32 EmplaceNew(uint32 Hash, ArgTypes&&... Args)
	{
		int32 Index;
		if (FreeHead != INDEX_NONE)
		{
			Index = FreeHead;
			// Next still holds the free-list link here; it has to be read before Link overwrites
			// it.
			FreeHead = Slots[Index].Next;
			--NumFree;
		}
		else
		{
			Index = int32(Slots.size());
			Slots.emplace_back();
		}
		// Taken after emplace_back, which may move the slots.
		FSlot& Slot = Slots[Index];
		Slot.Value.emplace(std::forward<ArgTypes>(Args)...);
		Slot.Hash = Hash;
		++NumUsed;
		// Keeps at most one element per bucket on average: the ninth element takes 8 buckets to
		// 16. Rehash links the new slot too, so calling Link as well would chain it twice.
		if (size_t(NumUsed) > Buckets.size())
			Rehash(Buckets.empty() ? 8 : Buckets.size() * 2);
		else
			Link(Index);
		return Index;
	}

	template <typename K>
	bool Remove(const K& Key)
	{
		const int32 Index = FindIndex(Key);
		if (Index == INDEX_NONE)
			return false;
		RemoveAt(Index);
		return true;
	}

	// Index must be a used slot, or the chain walk will not find it.
	void RemoveAt(int32 Index)
	{
		FSlot& Slot = Slots[Index];
		// Points at the link that leads to the slot, be it the bucket head or a predecessor's
		// Next, so both unlink alike.
		int32* Link = &Buckets[Slot.Hash & (Buckets.size() - 1)];
		while (*Link != Index)
			Link = &Slots[*Link].Next;
		*Link = Slot.Next;
		Slot.Value.reset();
		// The free list is last in, first out: after removing slots 1 and then 3, the next add
		// takes 3.
		Slot.Next = FreeHead;
		FreeHead = Index;
		++NumFree;
		--NumUsed;
	}

	void Empty(int32 Slack = 0)
	{
		Slots.clear();
		Buckets.clear();
		if (Slack == 0)
		{
			Slots.shrink_to_fit();
			Buckets.shrink_to_fit();
		}
		else
			Slots.reserve(Slack);
		FreeHead = INDEX_NONE;
		NumUsed = NumFree = 0;
	}
	void Reserve(int32 Count) { Slots.reserve(Count); }

	int32 SlotCount() const { return int32(Slots.size()); }
	bool IsUsed(int32 Index) const { return Slots[Index].Value.has_value(); }

	template <typename TableType, typename ValueType>
	class TIterator
	{
	public:
		// Skipping at once puts begin() on the first used slot, or on end() when there is none.
		TIterator(TableType* InTable, int32 InIndex) : Table(InTable), Index(InIndex) { Skip(); }
		ValueType& operator*() const { return Table->At(Index); }
		ValueType* operator->() const { return &Table->At(Index); }
		TIterator& operator++()
		{
			++Index;
			Skip();
			return *this;
		}
		bool operator==(const TIterator& Other) const { return Index == Other.Index; }
		bool operator!=(const TIterator& Other) const { return Index != Other.Index; }
		int32 GetIndex() const { return Index; }

	private:
		void Skip()
		{
			while (Index < Table->SlotCount() && !Table->IsUsed(Index))
				++Index;
		}
		TableType* Table;
		int32 Index;
	};
	using Iterator = TIterator<TSparseHashTable, ElementType>;
	using ConstIterator = TIterator<const TSparseHashTable, const ElementType>;

	Iterator begin() { return Iterator(this, 0); }
	Iterator end() { return Iterator(this, SlotCount()); }
	ConstIterator begin() const { return ConstIterator(this, 0); }
	ConstIterator end() const { return ConstIterator(this, SlotCount()); }

private:
	void Link(int32 Index)
	{
		int32& Head = Buckets[Slots[Index].Hash & (Buckets.size() - 1)];
		Slots[Index].Next = Head;
		Head = Index;
	}
	// Rebuilds the chains from the stored hashes, without hashing keys again. Free slots are
	// passed over, which keeps their Next links intact.
	void Rehash(size_t NewBucketCount)
	{
		Buckets.assign(NewBucketCount, INDEX_NONE);
		for (int32 I = 0; I < int32(Slots.size()); ++I)
			if (Slots[I].Value)
				Link(I);
	}

	std::vector<FSlot> Slots;
	std::vector<int32> Buckets;
	int32 FreeHead = INDEX_NONE;
	int32 NumUsed = 0;
	int32 NumFree = 0;
};
} // namespace UE::Core::Private
