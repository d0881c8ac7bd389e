// TArray: a std::vector with the engine's vocabulary; indices are int32 and out-of-range access asserts.
#pragma once

#include "Core/CoreTypes.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

// Stores its elements by inheriting std::vector, so iteration, copying and growth are the vector's
// own, and the methods here are thin calls over it. Searches by value go through Find and searches
// by condition through IndexOfByPredicate; both are linear, and INDEX_NONE carries a miss on to
// the lookups and single removals built on them. Indexing, insertion and removal by position check
// their range first. Since storage is contiguous and may move on growth, pointers and references
// into it hold only until an addition reallocates.
template <typename T>
class TArray : public std::vector<T>
{
	// std::vector<bool> packs bits, so elements would have no address for reflection; use uint8.
	static_assert(!std::is_same_v<T, bool>, "TArray<bool> is not supported; use TArray<uint8>");
	using Super = std::vector<T>;

public:
	using ElementType = T;
	using Super::Super;
	TArray() = default;
	TArray(std::initializer_list<T> Init) : Super(Init) {}
	TArray(const T* Data, int32 Count) : Super(Data, Data + Count) {}

	int32 Num() const { return int32(Super::size()); }
	bool IsEmpty() const { return Super::empty(); }
	bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Num(); }
	T* GetData() { return Super::data(); }
	const T* GetData() const { return Super::data(); }
	int32 Max() const { return int32(Super::capacity()); }

	T& operator[](int32 Index)
	{
		check(IsValidIndex(Index));
		return Super::data()[Index];
	}
	const T& operator[](int32 Index) const
	{
		check(IsValidIndex(Index));
		return Super::data()[Index];
	}
	// Goes through the checked operator[]: with three elements Last(1) reads index 1, and on an
	// empty array the index is -1, which fails the check.
	T& Last(int32 FromEnd = 0) { return (*this)[Num() - 1 - FromEnd]; }
	const T& Last(int32 FromEnd = 0) const { return (*this)[Num() - 1 - FromEnd]; }
	T& Top() { return Last(); }

	int32 Add(const T& Item)
	{
		Super::push_back(Item);
		return Num() - 1;
	}
	int32 Add(T&& Item)
	{
		Super::push_back(std::move(Item));
		return Num() - 1;
	}
	template <typename... ArgTypes>
	int32 Emplace(ArgTypes&&... Args)
	{
		Super::emplace_back(std::forward<ArgTypes>(Args)...);
		return Num() - 1;
	}
	template <typename... ArgTypes>
	T& Emplace_GetRef(ArgTypes&&... Args)
	{
		return Super::emplace_back(std::forward<ArgTypes>(Args)...);
	}
	T& Add_GetRef(const T& Item)
	{
		Super::push_back(Item);
		return Super::back();
	}
	// Returns the index of the first new element: adding 2 to an array of 3 returns 3 and leaves
	// 5. New numbers and pointers start at zero.
	int32 AddDefaulted(int32 Count = 1)
	{
		const int32 First = Num();
		Super::resize(Super::size() + Count);
		return First;
	}
	T& AddDefaulted_GetRef()
	{
		Super::emplace_back();
		return Super::back();
	}
	// Returns the index of the first equal element when there is one, so the result alone doesn't
	// tell whether Item was added.
	int32 AddUnique(const T& Item)
	{
		const int32 Index = Find(Item);
		return Index != INDEX_NONE ? Index : Add(Item);
	}
	void Append(const TArray& Other) { Super::insert(Super::end(), Other.begin(), Other.end()); }
	void Append(const T* Data, int32 Count) { Super::insert(Super::end(), Data, Data + Count); }
	void Insert(const T& Item, int32 Index)
	{
		// Index may equal Num, which inserts at the end.
		check(Index >= 0 && Index <= Num());
		Super::insert(Super::begin() + Index, Item);
	}
	void SetNum(int32 NewNum) { Super::resize(NewNum); }
	// New elements are copies of T(), not raw zero bytes; existing elements keep their values.
	void SetNumZeroed(int32 NewNum) { Super::resize(NewNum, T()); }
	void Reserve(int32 Count) { Super::reserve(Count); }
	// Empties; keeps at least Slack capacity (the engine frees the rest).
	void Empty(int32 Slack = 0)
	{
		Super::clear();
		// clear leaves the capacity alone, so it takes shrink_to_fit to ask for the memory back.
		// reserve only grows, so a Slack below the present capacity keeps the larger block.
		if (Slack == 0)
			Super::shrink_to_fit();
		else
			Super::reserve(Slack);
	}
	// Empties and keeps the capacity.
	void Reset() { Super::clear(); }

	int32 Find(const T& Item) const
	{
		for (int32 I = 0; I < Num(); ++I)
			if (Super::data()[I] == Item)
				return I;
		return INDEX_NONE;
	}
	bool Find(const T& Item, int32& OutIndex) const
	{
		// OutIndex is written on a miss too, as INDEX_NONE.
		OutIndex = Find(Item);
		return OutIndex != INDEX_NONE;
	}
	int32 FindLast(const T& Item) const
	{
		for (int32 I = Num() - 1; I >= 0; --I)
			if (Super::data()[I] == Item)
				return I;
		return INDEX_NONE;
	}
	template <typename Pred>
	int32 IndexOfByPredicate(Pred P) const
	{
		for (int32 I = 0; I < Num(); ++I)
			if (P(Super::data()[I]))
				return I;
		return INDEX_NONE;
	}
	template <typename Pred>
	T* FindByPredicate(Pred P)
	{
		const int32 I = IndexOfByPredicate(P);
		return I == INDEX_NONE ? nullptr : Super::data() + I;
	}
	template <typename Pred>
	const T* FindByPredicate(Pred P) const
	{
		const int32 I = IndexOfByPredicate(P);
		return I == INDEX_NONE ? nullptr : Super::data() + I;
	}
	bool Contains(const T& Item) const { return Find(Item) != INDEX_NONE; }
	template <typename Pred>
	bool ContainsByPredicate(Pred P) const
	{
		return IndexOfByPredicate(P) != INDEX_NONE;
	}

	// Removes every occurrence; returns how many went.
	int32 Remove(const T& Item)
	{
		// Kept elements slide forward in order: removing 1 from {1, 2, 1, 3} puts 2, 3 in front,
		// and NewEnd points just past them.
		const auto NewEnd = std::remove(Super::begin(), Super::end(), Item);
		// Counted before the erase, which invalidates NewEnd.
		const int32 Count = int32(Super::end() - NewEnd);
		Super::erase(NewEnd, Super::end());
		return Count;
	}
	template <typename Pred>
	int32 RemoveAll(Pred P)
	{
		const auto NewEnd = std::remove_if(Super::begin(), Super::end(), P);
		const int32 Count = int32(Super::end() - NewEnd);
		Super::erase(NewEnd, Super::end());
		return Count;
	}
	int32 RemoveSingle(const T& Item)
	{
		const int32 Index = Find(Item);
		if (Index == INDEX_NONE)
			return 0;
		RemoveAt(Index);
		return 1;
	}
	int32 RemoveSingleSwap(const T& Item)
	{
		const int32 Index = Find(Item);
		if (Index == INDEX_NONE)
			return 0;
		RemoveAtSwap(Index);
		return 1;
	}
	void RemoveAt(int32 Index, int32 Count = 1)
	{
		// A Count of 0 is accepted even at Index == Num and removes nothing.
		check(Count >= 0 && Index >= 0 && Index + Count <= Num());
		Super::erase(Super::begin() + Index, Super::begin() + Index + Count);
	}
	// Moves the last element into the gap; order is not kept.
	void RemoveAtSwap(int32 Index)
	{
		check(IsValidIndex(Index));
		// Removing the last element skips the move, which would assign the element to itself.
		if (Index != Num() - 1)
			Super::data()[Index] = std::move(Super::back());
		Super::pop_back();
	}
	T Pop()
	{
		check(Num() > 0);
		// Moved out first, because pop_back destroys the element.
		T Item = std::move(Super::back());
		Super::pop_back();
		return Item;
	}
	void Swap(int32 A, int32 B)
	{
		check(IsValidIndex(A) && IsValidIndex(B));
		std::swap(Super::data()[A], Super::data()[B]);
	}

	// May be unstable, like the engine's.
	void Sort() { std::sort(Super::begin(), Super::end()); }
	template <typename Pred>
	void Sort(Pred P)
	{
		// P must be a strict ordering, answering false for equal elements, as std::sort requires.
		std::sort(Super::begin(), Super::end(), P);
	}
	template <typename Pred>
	void StableSort(Pred P)
	{
		std::stable_sort(Super::begin(), Super::end(), P);
	}

	friend bool operator==(const TArray& A, const TArray& B)
	{
		// The casts pick the vector's comparison (same size, equal elements in order); without
		// them this operator would call itself.
		return static_cast<const Super&>(A) == static_cast<const Super&>(B);
	}
};
