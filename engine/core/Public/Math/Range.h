// TRange: an interval whose ends are each inclusive, exclusive or open (unbounded). FFloatRange is the float one.
#pragma once

#include "Core/CoreTypes.h"

namespace ERangeBoundTypes
{
enum Type : uint8
{
	Exclusive,
	Inclusive,
	Open,
};
}

// One end of a range. It does not know whether it is the lower or the upper end; TRange decides
// that by the member it is stored in.
template <typename T>
struct TRangeBound
{
	constexpr TRangeBound() = default; // open
	// An inclusive bound at Value, as the engine's implicit conversion makes.
	constexpr TRangeBound(const T& InValue) : Type(ERangeBoundTypes::Inclusive), Value(InValue) {}

	static constexpr TRangeBound Exclusive(const T& V) { return TRangeBound(ERangeBoundTypes::Exclusive, V); }
	static constexpr TRangeBound Inclusive(const T& V) { return TRangeBound(ERangeBoundTypes::Inclusive, V); }
	static constexpr TRangeBound Open() { return TRangeBound(); }

	constexpr ERangeBoundTypes::Type GetType() const { return Type; }
	// Meaningless for an open bound.
	constexpr const T& GetValue() const { return Value; }
	constexpr bool IsExclusive() const { return Type == ERangeBoundTypes::Exclusive; }
	constexpr bool IsInclusive() const { return Type == ERangeBoundTypes::Inclusive; }
	constexpr bool IsOpen() const { return Type == ERangeBoundTypes::Open; }
	// Closed means bounded here, so an exclusive bound counts as closed too.
	constexpr bool IsClosed() const { return Type != ERangeBoundTypes::Open; }
	friend constexpr bool operator==(const TRangeBound& A, const TRangeBound& B)
	{
		// Two open bounds are equal whatever their values; otherwise both kind and value must
		// match.
		return A.Type == B.Type && (A.IsOpen() || A.Value == B.Value);
	}

private:
	constexpr TRangeBound(ERangeBoundTypes::Type InType, const T& InValue) : Type(InType), Value(InValue) {}
	ERangeBoundTypes::Type Type = ERangeBoundTypes::Open;
	T Value{};
};

template <typename T>
class TRange
{
public:
	using BoundsType = TRangeBound<T>;

	// Empty: [0, 0).
	constexpr TRange() : LowerBound(BoundsType::Inclusive(T{})), UpperBound(BoundsType::Exclusive(T{})) {}
	// The degenerate range [A, A].
	constexpr explicit TRange(const T& A) : LowerBound(BoundsType::Inclusive(A)), UpperBound(BoundsType::Inclusive(A))
	{
	}
	// [A, B).
	constexpr TRange(const T& A, const T& B)
	    : LowerBound(BoundsType::Inclusive(A)), UpperBound(BoundsType::Exclusive(B))
	{
	}
	// The bounds are taken as given, with no ordering check: inclusive ends 5 and 2 make a range
	// that contains nothing. Two plain T values pick the [A, B) constructor instead, since that
	// needs no conversion to a bound.
	constexpr TRange(const BoundsType& Lower, const BoundsType& Upper) : LowerBound(Lower), UpperBound(Upper) {}

	constexpr const BoundsType& GetLowerBound() const { return LowerBound; }
	constexpr const BoundsType& GetUpperBound() const { return UpperBound; }
	// Check HasLowerBound or HasUpperBound first: an end made by Open() yields T{}, which for a
	// float looks like a real bound at 0.
	constexpr const T& GetLowerBoundValue() const { return LowerBound.GetValue(); }
	constexpr const T& GetUpperBoundValue() const { return UpperBound.GetValue(); }
	constexpr bool HasLowerBound() const { return LowerBound.IsClosed(); }
	constexpr bool HasUpperBound() const { return UpperBound.IsClosed(); }
	void SetLowerBound(const BoundsType& B) { LowerBound = B; }
	void SetUpperBound(const BoundsType& B) { UpperBound = B; }

	// Each end is tested on its own using only operator<, and an open end passes without a
	// comparison. For [0, 10), 0 passes because 0 < 0 is false, while 10 fails because 10 < 10 is
	// false.
	constexpr bool Contains(const T& Element) const
	{
		const bool bAboveLower = LowerBound.IsOpen() || (LowerBound.IsInclusive() ? !(Element < LowerBound.GetValue())
		                                                                          : LowerBound.GetValue() < Element);
		const bool bBelowUpper = UpperBound.IsOpen() || (UpperBound.IsInclusive() ? !(UpperBound.GetValue() < Element)
		                                                                          : Element < UpperBound.GetValue());
		return bAboveLower && bBelowUpper;
	}

	// Compares the bounds, not the sets they describe: [0, 0) and [5, 5) are both empty yet
	// unequal.
	friend constexpr bool operator==(const TRange& A, const TRange& B)
	{
		return A.LowerBound == B.LowerBound && A.UpperBound == B.UpperBound;
	}

private:
	BoundsType LowerBound;
	BoundsType UpperBound;
};

using FFloatRangeBound = TRangeBound<float>;
using FFloatRange = TRange<float>;
