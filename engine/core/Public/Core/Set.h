// TSet: a hash set that iterates in insertion order and reuses removed slots.
#pragma once

#include "Core/Array.h"
#include "Core/SparseHashTable.h"

// Wraps TSparseHashTable with an element that is its own key, so equality and GetTypeHash on T
// decide what counts as a duplicate. Adding looks the element up first and inserts when it is
// absent; the constructors and Append go through that same path. Iteration is by slot: after {A,
// B, C} loses B, adding D gives A, D, C.
template <typename T>
class TSet
{
	struct FKeyFuncs
	{
		using KeyType = T;
		static const T& GetKey(const T& Value) { return Value; }
	};
	using FTable = UE::Core::Private::TSparseHashTable<T, FKeyFuncs>;

public:
	using ElementType = T;

	TSet() = default;
	TSet(std::initializer_list<T> Init)
	{
		for (const T& Item : Init)
			Add(Item);
	}
	explicit TSet(const TArray<T>& Items)
	{
		for (const T& Item : Items)
			Add(Item);
	}

	int32 Num() const { return Table.Num(); }
	bool IsEmpty() const { return Table.Num() == 0; }
	void Empty(int32 Slack = 0) { Table.Empty(Slack); }
	// Passing the slot count, free slots included, keeps the storage for refilling.
	void Reset() { Table.Empty(Table.SlotCount()); }
	void Reserve(int32 Count) { Table.Reserve(Count); }

	// Adds when absent; bIsAlreadyInSet tells which.
	T& Add(const T& Item, bool* bIsAlreadyInSet = nullptr)
	{
		// EmplaceNew does no duplicate check, so this lookup is what keeps elements unique. A
		// stored equal element stays as it was and is returned.
		const int32 Index = Table.FindIndex(Item);
		if (bIsAlreadyInSet)
			*bIsAlreadyInSet = Index != INDEX_NONE;
		if (Index != INDEX_NONE)
			return Table.At(Index);
		return Table.At(Table.EmplaceNew(GetTypeHash(Item), Item));
	}
	T& Emplace(const T& Item) { return Add(Item); }
	void Append(const TArray<T>& Items)
	{
		for (const T& Item : Items)
			Add(Item);
	}
	void Append(const TSet& Other)
	{
		for (const T& Item : Other)
			Add(Item);
	}
	bool Contains(const T& Item) const
	{
		return Table.FindIndex(Item) != INDEX_NONE;
	}
	const T* Find(const T& Item) const
	{
		const int32 Index = Table.FindIndex(Item);
		return Index == INDEX_NONE ? nullptr : &Table.At(Index);
	}
	int32 Remove(const T& Item)
	{
		return Table.Remove(Item) ? 1 : 0;
	}
	// True for an empty Other.
	bool Includes(const TSet& Other) const
	{
		for (const T& Item : Other)
			if (!Contains(Item))
				return false;
		return true;
	}
	TSet Intersect(const TSet& Other) const
	{
		TSet Result;
		for (const T& Item : *this)
			if (Other.Contains(Item))
				Result.Add(Item);
		return Result;
	}
	TArray<T> Array() const
	{
		TArray<T> Result;
		Result.Reserve(Num());
		for (const T& Item : Table)
			Result.Add(Item);
		return Result;
	}

	auto begin() const { return Table.begin(); }
	auto end() const { return Table.end(); }

	// Elements are unique, so equal counts plus inclusion one way prove equality, whatever the
	// order.
	friend bool operator==(const TSet& A, const TSet& B) { return A.Num() == B.Num() && A.Includes(B); }

private:
	FTable Table;
};
