// TSMInlineList: a short list of node pointers held inside the node while it has at most N entries, on the heap
// beyond that. The update reads a node's active states and outgoing transitions on every frame: kept inline, they
// come with the node's own cache lines instead of a line of their own elsewhere. 8 + 8 * N bytes.
#pragma once

#include "Core/Array.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <type_traits>

template <typename T, int32 N>
class TSMInlineList
{
	static_assert(N > 0, "an inline list holds at least one entry inline");
	static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == sizeof(T*), "for pointers");

public:
	using value_type = T;
	using iterator = T*;
	using const_iterator = const T*;

	TSMInlineList() = default;
	TSMInlineList(std::initializer_list<T> Items) { *this = Items; }
	TSMInlineList(const TSMInlineList& Other) { CopyFrom(Other); }
	TSMInlineList(TSMInlineList&& Other) noexcept { TakeFrom(Other); }
	TSMInlineList& operator=(const TSMInlineList& Other)
	{
		if (this != &Other)
		{
			Empty();
			CopyFrom(Other);
		}
		return *this;
	}
	TSMInlineList& operator=(TSMInlineList&& Other) noexcept
	{
		if (this != &Other)
		{
			Empty();
			TakeFrom(Other);
		}
		return *this;
	}
	TSMInlineList& operator=(std::initializer_list<T> Items)
	{
		Empty();
		for (const T& Item : Items)
			Add(Item);
		return *this;
	}
	~TSMInlineList() { Empty(); }

	int32 Num() const { return Count; }
	bool IsEmpty() const { return Count == 0; }
	bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Count; }
	T* begin() { return IsOnHeap() ? Heap : Inline; }
	T* end() { return begin() + Count; }
	const T* begin() const { return IsOnHeap() ? Heap : Inline; }
	const T* end() const { return begin() + Count; }
	T& operator[](int32 Index)
	{
		check(IsValidIndex(Index));
		return begin()[Index];
	}
	const T& operator[](int32 Index) const
	{
		check(IsValidIndex(Index));
		return begin()[Index];
	}
	// The lone entry, or a null one when there are none or several; one entry is always inline.
	T GetSingle() const { return Count == 1 ? Inline[0] : T(); }
	bool Contains(const T& Item) const { return std::find(begin(), end(), Item) != end(); }
	std::span<const T> AsSpan() const { return {begin(), size_t(Count)}; }
	TArray<T> ToArray() const { return TArray<T>(begin(), Count); }
	friend bool operator==(const TSMInlineList& A, const TArray<T>& B)
	{
		return A.Count == B.Num() && std::equal(A.begin(), A.end(), B.begin());
	}

	void Add(const T& Item)
	{
		if (Count == Capacity)
			MoveToHeap(Capacity * 2);
		begin()[Count++] = Item;
	}
	// Removes every entry equal to Item; answers how many there were.
	int32 Remove(const T& Item)
	{
		T* const Kept = std::remove(begin(), end(), Item);
		const int32 Removed = int32(end() - Kept);
		Count -= Removed;
		if (IsOnHeap() && Count <= N)
			MoveInline();
		return Removed;
	}
	void Reset() { Empty(); }
	void Empty()
	{
		if (IsOnHeap())
			delete[] Heap;
		Count = 0;
		Capacity = N;
	}

private:
	// On the heap exactly while there are more than N entries.
	bool IsOnHeap() const { return Capacity > N; }
	void MoveToHeap(int32 NewCapacity)
	{
		T* const Storage = new T[size_t(NewCapacity)];
		std::copy(begin(), end(), Storage);
		if (IsOnHeap())
			delete[] Heap;
		Heap = Storage;
		Capacity = NewCapacity;
	}
	void MoveInline()
	{
		T* const Storage = Heap;
		std::copy(Storage, Storage + Count, Inline);
		delete[] Storage;
		Capacity = N;
	}
	void CopyFrom(const TSMInlineList& Other)
	{
		if (Other.Count > N)
			MoveToHeap(Other.Count);
		std::copy(Other.begin(), Other.end(), begin());
		Count = Other.Count;
	}
	void TakeFrom(TSMInlineList& Other)
	{
		Count = Other.Count;
		Capacity = Other.Capacity;
		if (Other.IsOnHeap())
			Heap = Other.Heap;
		else
			std::copy(Other.Inline, Other.Inline + Other.Count, Inline);
		Other.Count = 0;
		Other.Capacity = N;
	}

	int32 Count = 0;
	int32 Capacity = N;
	union
	{
		T Inline[N] = {};
		T* Heap;
	};
};
