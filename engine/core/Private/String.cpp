/*
 * Implements the string class over a byte string holding UTF-8, along with UTF-16 conversion and
 * C-string number parsing. Positions and lengths count bytes, not characters. Searches that take a
 * case option go through two small helpers that report a miss as npos, which the public methods
 * turn into INDEX_NONE or false. The editing methods change the string in place, while the
 * slicing, trimming and case-changing ones return a new string.
 */
#include "Core/String.h"
#include "Core/Array.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

using namespace UE::String;

namespace
{
// Callers test the result against npos, so both branches have to report a miss that way. From is a
// byte offset into Hay, and the result counts from the start of Hay, not from From.
size_t FindWithCase(std::string_view Hay, std::string_view Needle, ESearchCase::Type Case, size_t From = 0)
{
	return Case == ESearchCase::IgnoreCase ? FindIgnoreCase(Hay, Needle, From) : Hay.find(Needle, From);
}
size_t RFindWithCase(std::string_view Hay, std::string_view Needle, ESearchCase::Type Case)
{
	return Case == ESearchCase::IgnoreCase ? RFindIgnoreCase(Hay, Needle) : Hay.rfind(Needle);
}
} // namespace

char FString::operator[](int32 Index) const
{
	// An index equal to Len() is rejected, so the terminator cannot be read through here.
	check(Index >= 0 && Index < Len());
	return Data[Index];
}

char& FString::operator[](int32 Index)
{
	check(Index >= 0 && Index < Len());
	return Data[Index];
}

bool FString::Equals(const FString& Other, ESearchCase::Type Case) const
{
	return Case == ESearchCase::IgnoreCase ? EqualsIgnoreCase(Data, Other.Data) : Data == Other.Data;
}

int32 FString::Compare(const FString& Other, ESearchCase::Type Case) const
{
	if (Case == ESearchCase::IgnoreCase)
		return CompareIgnoreCase(Data, Other.Data);
	const int R = Data.compare(Other.Data);
	// std::string::compare promises only the sign of its result, so it is reduced to exactly -1, 0
	// or 1.
	return R < 0 ? -1 : (R > 0 ? 1 : 0);
}

bool FString::Contains(std::string_view Sub, ESearchCase::Type Case) const
{
	return FindWithCase(Data, Sub, Case) != std::string_view::npos;
}

bool FString::StartsWith(std::string_view Prefix, ESearchCase::Type Case) const
{
	// Without this test a longer prefix would be compared with a shortened head.
	if (Prefix.size() > Data.size())
		return false;
	const std::string_view Head = std::string_view(Data).substr(0, Prefix.size());
	return Case == ESearchCase::IgnoreCase ? EqualsIgnoreCase(Head, Prefix) : Head == Prefix;
}

bool FString::EndsWith(std::string_view Suffix, ESearchCase::Type Case) const
{
	// Must come first: the subtraction below is unsigned and would wrap for a suffix longer than
	// the string.
	if (Suffix.size() > Data.size())
		return false;
	const std::string_view Tail = std::string_view(Data).substr(Data.size() - Suffix.size());
	return Case == ESearchCase::IgnoreCase ? EqualsIgnoreCase(Tail, Suffix) : Tail == Suffix;
}

int32 FString::Find(std::string_view Sub, ESearchCase::Type Case, ESearchDir::Type Dir, int32 StartPosition) const
{
	size_t Pos;
	if (Dir == ESearchDir::FromStart)
		Pos = FindWithCase(Data, Sub, Case, StartPosition == INDEX_NONE ? 0 : size_t(StartPosition));
	else
	{
		// Searching backwards, StartPosition is an exclusive end: the whole match must lie before
		// it. In "a/b/c" with StartPosition 3, only "a/b" is searched and "/" is found at 1. The
		// cut keeps the front, so positions need no adjustment.
		std::string_view Hay = Data;
		if (StartPosition != INDEX_NONE && size_t(StartPosition) < Hay.size())
			Hay = Hay.substr(0, StartPosition);
		Pos = RFindWithCase(Hay, Sub, Case);
	}
	return Pos == std::string_view::npos ? INDEX_NONE : int32(Pos);
}

bool FString::FindChar(char C, int32& OutIndex) const
{
	const size_t Pos = Data.find(C);
	OutIndex = Pos == std::string::npos ? INDEX_NONE : int32(Pos);
	return OutIndex != INDEX_NONE;
}

bool FString::FindLastChar(char C, int32& OutIndex) const
{
	const size_t Pos = Data.rfind(C);
	OutIndex = Pos == std::string::npos ? INDEX_NONE : int32(Pos);
	return OutIndex != INDEX_NONE;
}

int32 FString::ReplaceInline(std::string_view From, std::string_view To, ESearchCase::Type Case)
{
	// An empty pattern would never move Start forward, so the loop could not end.
	if (From.empty())
		return 0;
	std::string Result;
	int32 Count = 0;
	size_t Start = 0;
	// Scanning resumes after each match in the unchanged source, so matches do not overlap and
	// inserted text is not searched again. Replacing "aa" with "b" in "aaa" gives "ba" and a count
	// of 1.
	for (size_t Pos; (Pos = FindWithCase(Data, From, Case, Start)) != std::string_view::npos; Start = Pos + From.size())
	{
		Result.append(Data, Start, Pos - Start);
		Result.append(To);
		++Count;
	}
	if (Count)
	{
		// Adds the tail after the last match. With no match Data is left untouched and the
		// built-up copy is dropped.
		Result.append(Data, Start, std::string::npos);
		Data = std::move(Result);
	}
	return Count;
}

FString FString::Replace(std::string_view From, std::string_view To, ESearchCase::Type Case) const
{
	FString Copy(*this);
	Copy.ReplaceInline(From, To, Case);
	return Copy;
}

bool FString::RemoveFirstOccurrence(std::string_view Sub, ESearchCase::Type Case)
{
	// An empty Sub counts as not found, so true means that bytes were really removed.
	const size_t Pos = Sub.empty() ? std::string_view::npos : FindWithCase(Data, Sub, Case);
	if (Pos == std::string_view::npos)
		return false;
	Data.erase(Pos, Sub.size());
	return true;
}

bool FString::RemoveLastOccurrence(std::string_view Sub, ESearchCase::Type Case)
{
	const size_t Pos = Sub.empty() ? std::string_view::npos : RFindWithCase(Data, Sub, Case);
	if (Pos == std::string_view::npos)
		return false;
	Data.erase(Pos, Sub.size());
	return true;
}

bool FString::RemoveFromStart(std::string_view Prefix, ESearchCase::Type Case)
{
	if (Prefix.empty() || !StartsWith(Prefix, Case))
		return false;
	Data.erase(0, Prefix.size());
	return true;
}

bool FString::RemoveFromEnd(std::string_view Suffix, ESearchCase::Type Case)
{
	if (Suffix.empty() || !EndsWith(Suffix, Case))
		return false;
	Data.erase(Data.size() - Suffix.size());
	return true;
}

bool FString::Split(std::string_view Delim, FString* OutLeft, FString* OutRight, ESearchCase::Type Case,
	ESearchDir::Type Dir) const
{
	// The direction picks which delimiter splits: "a=b=c" on "=" gives "a" and "b=c" from the
	// start, but "a=b" and "c" from the end.
	const size_t Pos = Dir == ESearchDir::FromStart ? FindWithCase(Data, Delim, Case) : RFindWithCase(Data, Delim, Case);
	// On failure neither output is written, so the caller's earlier values remain.
	if (Pos == std::string_view::npos || Delim.empty())
		return false;
	// Copies first, since an output may alias this string.
	FString L(Data.substr(0, Pos)), R(Data.substr(Pos + Delim.size()));
	if (OutLeft)
		*OutLeft = std::move(L);
	if (OutRight)
		*OutRight = std::move(R);
	return true;
}

int32 FString::ParseIntoArray(TArray<FString>& Out, std::string_view Delim, bool bCullEmpty) const
{
	Out.Reset();
	if (Delim.empty())
	{
		// With no delimiter the whole string is the single piece, dropped only if it is empty and
		// culling is on.
		if (!(bCullEmpty && Data.empty()))
			Out.Add(*this);
		return Out.Num();
	}
	size_t Start = 0;
	while (true)
	{
		const size_t Pos = Data.find(Delim, Start);
		// The last piece runs to the end of the string, so a trailing delimiter yields an empty
		// piece: "a,,b," gives "a", "", "b", "" or, with culling, just "a" and "b". The delimiter
		// match is case-sensitive.
		const std::string_view Piece = std::string_view(Data).substr(Start, Pos == std::string::npos ? std::string::npos : Pos - Start);
		if (!(bCullEmpty && Piece.empty()))
			Out.Add(FString(Piece));
		if (Pos == std::string::npos)
			break;
		Start = Pos + Delim.size();
	}
	return Out.Num();
}

FString FString::Left(int32 Count) const
{
	// substr clamps a count past the end, so a large Count returns the whole string. A cut can
	// fall inside a multi-byte character.
	return Count <= 0 ? FString() : FString(Data.substr(0, size_t(Count)));
}

FString FString::Right(int32 Count) const
{
	if (Count <= 0)
		return FString();
	// Unlike in Left, the large count needs its own case, because size minus Count would wrap
	// around.
	return Count >= Len() ? *this : FString(Data.substr(Data.size() - size_t(Count)));
}

FString FString::LeftChop(int32 Count) const
{
	// A negative Count chops nothing, and one beyond the length makes the argument negative, for
	// which Left returns an empty string.
	return Left(Len() - (Count < 0 ? 0 : Count));
}

FString FString::RightChop(int32 Count) const
{
	// Chopping from the left means keeping the rest on the right: RightChop(2) of "abcde" is
	// Right(3), "cde".
	return Right(Len() - (Count < 0 ? 0 : Count));
}

FString FString::Mid(int32 Start, int32 Count) const
{
	if (Start < 0)
	{
		// The part of the range before the string is taken off the count: Mid(-2, 5) of "abcdef"
		// becomes Mid(0, 3), "abc".
		Count += Start;
		Start = 0;
	}
	if (Start >= Len() || Count <= 0)
		return FString();
	return FString(Data.substr(size_t(Start), size_t(Count)));
}

FString FString::ToLower() const
{
	std::string R(Data);
	for (char& C : R)
		C = ToLowerAscii(C);
	return FString(std::move(R));
}

FString FString::ToUpper() const
{
	std::string R(Data);
	for (char& C : R)
		C = ToUpperAscii(C);
	return FString(std::move(R));
}

FString FString::TrimStartAndEnd() const
{
	const auto IsSpace = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f'; };
	size_t B = 0, E = Data.size();
	while (B < E && IsSpace(Data[B]))
		++B;
	// The E > B bound stops an all-whitespace string from being walked past B; it ends with B == E
	// and gives an empty result.
	while (E > B && IsSpace(Data[E - 1]))
		--E;
	return FString(Data.substr(B, E - B));
}

FString& FString::operator/=(std::string_view S)
{
	if (S.empty())
		return *this;
	// Either slash style counts as a separator, but an inserted one is '/'. "a" and "b" give
	// "a/b", and "a/" with "/b" also gives "a/b", as one slash is dropped. An empty left side
	// takes S unchanged, keeping its leading slash.
	const bool bEndSlash = !Data.empty() && (Data.back() == '/' || Data.back() == '\\');
	const bool bStartSlash = S.front() == '/' || S.front() == '\\';
	if (!Data.empty() && !bEndSlash && !bStartSlash)
		Data.push_back('/');
	else if (bEndSlash && bStartSlash)
		S.remove_prefix(1);
	Data.append(S);
	return *this;
}

bool FString::IsNumeric() const
{
	size_t I = 0;
	if (I < Data.size() && (Data[I] == '+' || Data[I] == '-'))
		++I;
	bool bDot = false, bDigit = false;
	for (; I < Data.size(); ++I)
	{
		const char C = Data[I];
		if (C == '.')
		{
			if (bDot)
				return false;
			bDot = true;
		}
		else if (C >= '0' && C <= '9')
			bDigit = true;
		else
			return false;
	}
	// At least one digit is required, so "", "+" and "." fail, while "-1.5", ".5" and "5." pass.
	// Exponents and spaces are rejected in the loop.
	return bDigit;
}

FString FString::Printf(const char* Format, ...)
{
	char Buffer[512];
	va_list Args;
	va_start(Args, Format);
	va_list Copy;
	// The first vsnprintf uses up Args, so the possible second pass needs its own copy, which must
	// be ended on each path out.
	va_copy(Copy, Args);
	const int Needed = std::vsnprintf(Buffer, sizeof(Buffer), Format, Args);
	va_end(Args);
	FString Result;
	if (Needed < 0)
	{
		va_end(Copy);
		return Result;
	}
	// Needed excludes the terminator, so 511 characters still fit the buffer, while 512 take the
	// second pass.
	if (size_t(Needed) < sizeof(Buffer))
		Result.Data.assign(Buffer, size_t(Needed));
	else
	{
		Result.Data.resize(size_t(Needed));
		// The extra byte is the terminator, which lands on the string's own null at
		// data()[size()].
		std::vsnprintf(Result.Data.data(), size_t(Needed) + 1, Format, Copy);
	}
	va_end(Copy);
	return Result;
}

FString FString::FromInt(int32 Value)
{
	return FString(std::to_string(Value));
}

FString FString::Join(const TArray<FString>& Parts, std::string_view Separator)
{
	FString Result;
	for (int32 I = 0; I < Parts.Num(); ++I)
	{
		if (I)
			Result.Append(Separator);
		Result.Append(Parts[I].View());
	}
	return Result;
}

bool FString::IsPureAnsi() const
{
	for (char C : Data)
		if (uint8(C) > 0x7F)
			return false;
	return true;
}

std::u16string FString::ToUtf16() const
{
	std::u16string Out;
	// Enough for every input: no sequence yields more UTF-16 units than it has bytes.
	Out.reserve(Data.size());
	const uint8* P = reinterpret_cast<const uint8*>(Data.data());
	const uint8* End = P + Data.size();
	while (P < End)
	{
		uint32 CP;
		int Extra;
		const uint8 B = *P++;
		if (B < 0x80)
		{
			CP = B;
			Extra = 0;
		}
		else if ((B & 0xE0) == 0xC0)
		{
			CP = B & 0x1F;
			Extra = 1;
		}
		else if ((B & 0xF0) == 0xE0)
		{
			CP = B & 0x0F;
			Extra = 2;
		}
		else if ((B & 0xF8) == 0xF0)
		{
			CP = B & 0x07;
			Extra = 3;
		}
		else
		{
			// A stray continuation byte or an invalid lead byte costs one replacement character,
			// and decoding goes on at the next byte.
			Out.push_back(u'\uFFFD');
			continue;
		}
		bool bBad = false;
		for (int I = 0; I < Extra; ++I)
		{
			// The offending byte is not consumed, so it is decoded afresh as a possible lead: C3
			// 41 gives U+FFFD and then 'A'.
			if (P >= End || (*P & 0xC0) != 0x80)
			{
				bBad = true;
				break;
			}
			CP = (CP << 6) | (*P++ & 0x3F);
		}
		if (bBad || CP > 0x10FFFF || (CP >= 0xD800 && CP <= 0xDFFF))
			Out.push_back(u'\uFFFD');
		else if (CP >= 0x10000)
		{
			// Above U+FFFF the value is split into a surrogate pair: 1F600 less 10000 is F600,
			// whose upper bits 3D give D83D and lower ten bits 200 give DE00.
			CP -= 0x10000;
			Out.push_back(char16_t(0xD800 + (CP >> 10)));
			Out.push_back(char16_t(0xDC00 + (CP & 0x3FF)));
		}
		else
			Out.push_back(char16_t(CP));
	}
	return Out;
}

FString FString::FromUtf16(std::u16string_view S)
{
	std::string Out;
	Out.reserve(S.size());
	for (size_t I = 0; I < S.size(); ++I)
	{
		uint32 CP = S[I];
		if (CP >= 0xD800 && CP <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF)
			CP = 0x10000 + ((CP - 0xD800) << 10) + (S[++I] - 0xDC00);
		else if (CP >= 0xD800 && CP <= 0xDFFF)
			CP = 0xFFFD;
		if (CP < 0x80)
			Out.push_back(char(CP));
		else if (CP < 0x800)
		{
			Out.push_back(char(0xC0 | (CP >> 6)));
			Out.push_back(char(0x80 | (CP & 0x3F)));
		}
		else if (CP < 0x10000)
		{
			// Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
			Out.push_back(char(0xE0 | (CP >> 12)));
			Out.push_back(char(0x80 | ((CP >> 6) & 0x3F)));
			Out.push_back(char(0x80 | (CP & 0x3F)));
		}
		else
		{
			Out.push_back(char(0xF0 | (CP >> 18)));
			Out.push_back(char(0x80 | ((CP >> 12) & 0x3F)));
			Out.push_back(char(0x80 | ((CP >> 6) & 0x3F)));
			Out.push_back(char(0x80 | (CP & 0x3F)));
		}
	}
	return FString(std::move(Out));
}

int32 FCString::Atoi(const char* S)
{
	// Null reads as 0, the same answer atoi gives for text without a leading number.
	return S ? int32(std::atoi(S)) : 0;
}

int64 FCString::Atoi64(const char* S)
{
	return S ? int64(std::atoll(S)) : 0;
}

double FCString::Atod(const char* S)
{
	return S ? std::atof(S) : 0.0;
}

#include <ostream>
std::ostream& operator<<(std::ostream& Out, const FString& S)
{
	return Out << S.View();
}
