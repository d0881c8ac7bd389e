// TMap: a hash map that iterates in insertion order and reuses removed slots; value addresses stay put while the
// map is not changed.
#pragma once

#include "Core/Array.h"
#include "Core/SparseHashTable.h"

template <typename K, typename V>
struct TPair
{
	// The hash is handed to the table when the pair is inserted, so changing Key in a stored pair
	// would leave it filed under its old hash.
	K Key;
	V Value;
	friend bool operator==(const TPair& A, const TPair& B) { return A.Key == B.Key && A.Value == B.Value; }
};

template <typename K, typename V>
class TMap
{
	// Tells the table which part of a pair identifies it; the value plays no part in lookups.
	struct FKeyFuncs
	{
		using KeyType = K;
		static const K& GetKey(const TPair<K, V>& Pair) { return Pair.Key; }
	};
	using FTable = UE::Core::Private::TSparseHashTable<TPair<K, V>, FKeyFuncs>;

public:
	using KeyType = K;
	using ValueType = V;
	using ElementType = TPair<K, V>;

	TMap() = default;
	// A repeated key keeps its last value: {{1, A}, {1, B}} gives the single pair 1 -> B.
	TMap(std::initializer_list<TPair<K, V>> Init)
	{
		for (const TPair<K, V>& Pair : Init)
			Add(Pair.Key, Pair.Value);
	}

	int32 Num() const { return Table.Num(); }
	bool IsEmpty() const { return Table.Num() == 0; }
	void Empty(int32 Slack = 0) { Table.Empty(Slack); }
	// Passes the current slot count as slack, where Empty asks for none by default.
	void Reset() { Table.Empty(Table.SlotCount()); }
	void Reserve(int32 Count) { Table.Reserve(Count); }

	// Adds or replaces.
	V& Add(const K& Key, V Value)
	{
		const int32 Index = Table.FindIndex(Key);
		if (Index != INDEX_NONE)
		{
			// Only the value is assigned, so the pair keeps its slot and the key object first
			// stored.
			Table.At(Index).Value = std::move(Value);
			return Table.At(Index).Value;
		}
		// Reached only after the lookup missed, which is what keeps keys unique.
		return Table.At(Table.EmplaceNew(GetTypeHash(Key), TPair<K, V>{Key, std::move(Value)})).Value;
	}
	// Overwrites the value of an existing key with V(); FindOrAdd is the call that leaves it
	// alone.
	V& Add(const K& Key) { return Add(Key, V()); }
	V& Emplace(const K& Key, V Value) { return Add(Key, std::move(Value)); }
	V& FindOrAdd(const K& Key)
	{
		const int32 Index = Table.FindIndex(Key);
		if (Index != INDEX_NONE)
			return Table.At(Index).Value;
		return Table.At(Table.EmplaceNew(GetTypeHash(Key), TPair<K, V>{Key, V()})).Value;
	}
	// Default is used only when the key is missing, but the caller builds it either way.
	V& FindOrAdd(const K& Key, V Default)
	{
		const int32 Index = Table.FindIndex(Key);
		if (Index != INDEX_NONE)
			return Table.At(Index).Value;
		return Table.At(Table.EmplaceNew(GetTypeHash(Key), TPair<K, V>{Key, std::move(Default)})).Value;
	}
	V* Find(const K& Key)
	{
		const int32 Index = Table.FindIndex(Key);
		return Index == INDEX_NONE ? nullptr : &Table.At(Index).Value;
	}
	const V* Find(const K& Key) const
	{
		const int32 Index = Table.FindIndex(Key);
		return Index == INDEX_NONE ? nullptr : &Table.At(Index).Value;
	}
	// Returns a copy, and V() for a missing key, so a stored 0 and a miss look the same for
	// integers; Find tells them apart.
	V FindRef(const K& Key) const
	{
		const V* Value = Find(Key);
		return Value ? *Value : V();
	}
	V& FindChecked(const K& Key)
	{
		V* Value = Find(Key);
		// The key must be present. Shipping builds drop this check, so callers that may miss
		// should use Find.
		check(Value);
		return *Value;
	}
	const V& FindChecked(const K& Key) const
	{
		const V* Value = Find(Key);
		check(Value);
		return *Value;
	}
	// A linear scan, unlike the lookups by key; when several pairs share the value, the first in
	// iteration order wins.
	const K* FindKey(const V& Value) const
	{
		for (const TPair<K, V>& Pair : Table)
			if (Pair.Value == Value)
				return &Pair.Key;
		return nullptr;
	}
	bool Contains(const K& Key) const
	{
		return Table.FindIndex(Key) != INDEX_NONE;
	}
	int32 Remove(const K& Key)
	{
		return Table.Remove(Key) ? 1 : 0;
	}
	bool RemoveAndCopyValue(const K& Key, V& OutValue)
	{
		const int32 Index = Table.FindIndex(Key);
		if (Index == INDEX_NONE)
			return false;
		// The value has to be moved out before RemoveAt gives up the slot. On a miss OutValue is
		// left untouched.
		OutValue = std::move(Table.At(Index).Value);
		Table.RemoveAt(Index);
		return true;
	}
	template <typename Pred>
	int32 RemoveIf(Pred P)
	{
		int32 Count = 0;
		// Walks slot numbers instead of iterators because it removes as it goes; IsUsed skips the
		// empty slots. With keys 1 to 4 and a predicate matching even keys, it returns 2.
		for (int32 I = 0; I < Table.SlotCount(); ++I)
			if (Table.IsUsed(I) && P(Table.At(I)))
			{
				Table.RemoveAt(I);
				++Count;
			}
		return Count;
	}

	int32 GetKeys(TArray<K>& OutKeys) const
	{
		// Earlier contents of OutKeys are discarded, not appended to.
		OutKeys.Reset();
		for (const TPair<K, V>& Pair : Table)
			OutKeys.Add(Pair.Key);
		return OutKeys.Num();
	}
	void GenerateKeyArray(TArray<K>& OutKeys) const { GetKeys(OutKeys); }
	void GenerateValueArray(TArray<V>& OutValues) const
	{
		OutValues.Reset();
		for (const TPair<K, V>& Pair : Table)
			OutValues.Add(Pair.Value);
	}

	auto begin() { return Table.begin(); }
	auto end() { return Table.end(); }
	auto begin() const { return Table.begin(); }
	auto end() const { return Table.end(); }

	// Order-insensitive, as the engine's.
	friend bool operator==(const TMap& A, const TMap& B)
	{
		// With equal counts and unique keys, checking A against B is enough; without this test {1:
		// X} would equal {1: X, 2: Y}.
		if (A.Num() != B.Num())
			return false;
		for (const TPair<K, V>& Pair : A)
		{
			const V* Other = B.Find(Pair.Key);
			if (!Other || !(*Other == Pair.Value))
				return false;
		}
		return true;
	}

private:
	FTable Table;
};
