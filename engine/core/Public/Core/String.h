// FString: the engine's string, UTF-8 in memory; == and hashing ignore ASCII case as the engine's do.
#pragma once

#include "Core/CString.h"

#include <compare>
#include <string>
#include <string_view>
#include <vector>

template <typename T>
class TArray;

namespace ESearchCase
{
enum Type
{
	CaseSensitive,
	IgnoreCase,
};
}

namespace ESearchDir
{
enum Type
{
	FromStart,
	FromEnd,
};
}

class FString
{
public:
	FString() = default;
	FString(const char* S) : Data(S ? S : "") {}
	FString(std::string S) : Data(std::move(S)) {}
	FString(std::string_view S) : Data(S) {}
	FString(const char* S, int32 Num) : Data(S, Num) {}

	// Length in bytes of the UTF-8 text.
	int32 Len() const { return int32(Data.size()); }
	bool IsEmpty() const { return Data.empty(); }
	void Empty() { Data.clear(); }
	void Reset() { Data.clear(); }
	void Reserve(int32 Num) { Data.reserve(Num); }

	const char* operator*() const { return Data.c_str(); }
	const std::string& Str() const { return Data; }
	std::string& Str() { return Data; }
	std::string_view View() const { return Data; }
	char operator[](int32 Index) const;
	char& operator[](int32 Index);

	bool Equals(const FString& Other, ESearchCase::Type Case = ESearchCase::CaseSensitive) const;
	int32 Compare(const FString& Other, ESearchCase::Type Case = ESearchCase::CaseSensitive) const;
	bool Contains(std::string_view Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	bool StartsWith(std::string_view Prefix, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	bool EndsWith(std::string_view Suffix, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	// Byte index of Sub, or INDEX_NONE.
	int32 Find(std::string_view Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase,
		ESearchDir::Type Dir = ESearchDir::FromStart, int32 StartPosition = INDEX_NONE) const;
	bool FindChar(char C, int32& OutIndex) const;
	bool FindLastChar(char C, int32& OutIndex) const;

	// Every occurrence; returns the number replaced.
	int32 ReplaceInline(std::string_view From, std::string_view To, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	FString Replace(std::string_view From, std::string_view To, ESearchCase::Type Case = ESearchCase::IgnoreCase) const;
	// Removes the first (or last) occurrence of Sub; false when there is none.
	bool RemoveFirstOccurrence(std::string_view Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	bool RemoveLastOccurrence(std::string_view Sub, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	bool RemoveFromStart(std::string_view Prefix, ESearchCase::Type Case = ESearchCase::IgnoreCase);
	bool RemoveFromEnd(std::string_view Suffix, ESearchCase::Type Case = ESearchCase::IgnoreCase);

	// Splits at the first (or last) occurrence of Delim; false, outputs untouched, when absent.
	bool Split(std::string_view Delim, FString* OutLeft, FString* OutRight,
		ESearchCase::Type Case = ESearchCase::IgnoreCase, ESearchDir::Type Dir = ESearchDir::FromStart) const;
	int32 ParseIntoArray(TArray<FString>& Out, std::string_view Delim, bool bCullEmpty = true) const;

	FString Left(int32 Count) const;
	FString Right(int32 Count) const;
	FString LeftChop(int32 Count) const;
	FString RightChop(int32 Count) const;
	FString Mid(int32 Start, int32 Count = 0x7fffffff) const;
	FString ToLower() const;
	FString ToUpper() const;
	FString TrimStartAndEnd() const;

	FString& Append(std::string_view S)
	{
		Data.append(S);
		return *this;
	}
	FString& AppendChar(char C)
	{
		Data.push_back(C);
		return *this;
	}
	FString& operator+=(const FString& S) { return Append(S.Data); }
	FString& operator+=(const char* S) { return Append(S); }
	FString& operator+=(char C) { return AppendChar(C); }
	FString& operator/=(std::string_view S); // path join with one "/"

	// An optional sign, digits and at most one "."; needs at least one digit.
	bool IsNumeric() const;

	static FString Printf(const char* Format, ...) __attribute__((format(printf, 1, 2)));
	static FString FromInt(int32 Value);
	static FString Join(const TArray<FString>& Parts, std::string_view Separator);

	// UTF-16 code units, for rules that count them and for the engine string form.
	std::u16string ToUtf16() const;
	static FString FromUtf16(std::u16string_view S);
	// True when every byte is 7-bit.
	bool IsPureAnsi() const;

	friend bool operator==(const FString& A, const FString& B) { return UE::String::EqualsIgnoreCase(A.Data, B.Data); }
	friend bool operator==(const FString& A, const char* B) { return UE::String::EqualsIgnoreCase(A.Data, B); }
	friend bool operator<(const FString& A, const FString& B)
	{
		return UE::String::CompareIgnoreCase(A.Data, B.Data) < 0;
	}
	friend FString operator+(const FString& A, const FString& B) { return FString(A.Data + B.Data); }
	friend FString operator+(const FString& A, const char* B) { return FString(A.Data + B); }
	friend FString operator+(const char* A, const FString& B) { return FString(A + B.Data); }
	friend FString operator/(const FString& A, std::string_view B)
	{
		FString R(A);
		R /= B;
		return R;
	}

	auto begin() const { return Data.begin(); }
	auto end() const { return Data.end(); }

private:
	std::string Data;
};

inline uint32 GetTypeHash(const FString& S)
{
	return UE::String::HashIgnoreCase(S.View());
}

// C-style number parsing with C semantics (leading whitespace, partial parses, 0 on failure).
struct FCString
{
	static int32 Atoi(const char* S);
	static int64 Atoi64(const char* S);
	static double Atod(const char* S);
	static float Atof(const char* S) { return float(Atod(S)); }
};

template <>
struct std::hash<FString>
{
	size_t operator()(const FString& S) const { return GetTypeHash(S); }
};

// Lets test frameworks and streams print strings.
#include <iosfwd>
std::ostream& operator<<(std::ostream& Out, const FString& S);
