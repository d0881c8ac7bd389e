// FName: an interned, case-preserving name whose equality and hash ignore case. Safe to make on any thread.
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

	bool IsNone() const { return ComparisonIndex == 0; }
	bool IsValid() const { return true; }
	// The text as it was written when this name was made ("None" for the none name).
	FString ToString() const;
	void ToString(FString& Out) const { Out = ToString(); }
	const std::string& GetPlainText() const;
	uint32 GetComparisonIndex() const { return ComparisonIndex; }
	uint32 GetDisplayIndex() const { return DisplayIndex; }

	friend bool operator==(FName A, FName B) { return A.ComparisonIndex == B.ComparisonIndex; }
	friend bool operator==(FName A, EName B) { return B == NAME_None && A.IsNone(); }
	// Case-blind textual order, for sorting.
	bool LexicalLess(FName Other) const;
	friend bool operator<(FName A, FName B) { return A.LexicalLess(B); }

private:
	uint32 ComparisonIndex = 0;
	uint32 DisplayIndex = 0;
};

inline uint32 GetTypeHash(FName Name)
{
	return Name.GetComparisonIndex() * 0x9e3779b1u;
}

template <>
struct std::hash<FName>
{
	size_t operator()(FName N) const { return GetTypeHash(N); }
};

#include <iosfwd>
std::ostream& operator<<(std::ostream& Out, FName N);
