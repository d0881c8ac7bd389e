// Character helpers shared by FString and FName: ASCII case folding and C number parsing.
#pragma once

#include "Core/CoreTypes.h"

#include <string_view>

namespace UE::String
{
// Case-blind comparisons fold ASCII letters only; every name, tag, slot and path the game uses is ASCII.
constexpr char ToLowerAscii(char C)
{
	return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C;
}
constexpr char ToUpperAscii(char C)
{
	return (C >= 'a' && C <= 'z') ? char(C - 'a' + 'A') : C;
}
bool EqualsIgnoreCase(std::string_view A, std::string_view B);
int32 CompareIgnoreCase(std::string_view A, std::string_view B);
// FNV-1a over folded bytes, so equal-ignoring-case strings hash alike.
uint32 HashIgnoreCase(std::string_view S);
uint32 HashBytes(const void* Data, SIZE_T Num);
SIZE_T FindIgnoreCase(std::string_view Haystack, std::string_view Needle, SIZE_T From = 0);
SIZE_T RFindIgnoreCase(std::string_view Haystack, std::string_view Needle);
} // namespace UE::String

inline uint32 HashCombine(uint32 A, uint32 B)
{
	return A ^ (B + 0x9e3779b9u + (A << 6) + (A >> 2));
}
