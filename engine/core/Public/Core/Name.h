// FName: an interned, case-preserving name whose equality and hash ignore case. Safe to make on any thread.
// A trailing "_N" (N without leading zeros) is kept apart as a number, so "Door_7" and "Door_8" share one table
// entry; the text comes back exactly as written.
#pragma once

#include "Core/String.h"

enum EName
{
	NAME_None = 0,
};

class FName
{
public:
	constexpr FName() = default;
	constexpr FName(EName) {}
	FName(std::string_view Text);
	FName(const char* Text) : FName(std::string_view(Text ? Text : "")) {}
	FName(const FString& Text) : FName(Text.View()) {}

	bool IsNone() const { return ComparisonIndex == 0 && Number == 0; }
	bool IsValid() const { return true; }
	// The text as it was written when this name was made ("None" for the none name).
	FString ToString() const;
	void ToString(FString& Out) const { Out = ToString(); }
	// The text without its number suffix.
	const std::string& GetPlainText() const;
	uint32 GetComparisonIndex() const { return ComparisonIndex; }
	uint32 GetDisplayIndex() const { return DisplayIndex; }
	// 0 when there is no number suffix, else the suffix plus one.
	uint32 GetNumber() const { return Number; }
	// Equal for equal names: the case-blind text and the number.
	uint64 GetComparisonKey() const { return uint64(ComparisonIndex) << 32 | Number; }

	friend bool operator==(FName A, FName B) { return A.ComparisonIndex == B.ComparisonIndex && A.Number == B.Number; }
	friend bool operator==(FName A, EName B) { return B == NAME_None && A.IsNone(); }
	// Case-blind textual order, for sorting.
	bool LexicalLess(FName Other) const;
	friend bool operator<(FName A, FName B) { return A.LexicalLess(B); }

private:
	uint32 ComparisonIndex = 0;
	uint32 DisplayIndex = 0;
	uint32 Number = 0;
};

inline uint32 GetTypeHash(FName Name)
{
	return (Name.GetComparisonIndex() + Name.GetNumber() * 0x85ebca6bu) * 0x9e3779b1u;
}

template <>
struct std::hash<FName>
{
	size_t operator()(FName N) const { return GetTypeHash(N); }
};

#include <iosfwd>
std::ostream& operator<<(std::ostream& Out, FName N);
