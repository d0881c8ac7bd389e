/*
 * Turns a chain of node guids into a slash-separated path string, numbers repeats of the same
 * path, and hashes the text with MD5 into a stable path guid.
 */
#include "SMPathGuid.h"

#include "Core/MD5.h"

#include <string_view>

namespace
{
// The guid's 32 upper-case digits, as its plain text form has them, without going through formatted printing:
// every node of every graph passes here at initialisation.
void AppendGuidDigits(FString& Path, const FGuid& Guid)
{
	static constexpr char Hex[] = "0123456789ABCDEF";
	const uint32 Words[4] = {Guid.A, Guid.B, Guid.C, Guid.D};
	char Digits[32];
	// Takes the highest four bits first: 0x1234ABCD is shifted by 28 for '1' and finally by 0 for
	// 'D'.
	for (int32 W = 0; W < 4; ++W)
		for (int32 I = 0; I < 8; ++I)
			Digits[W * 8 + I] = Hex[(Words[W] >> (28 - 4 * I)) & 0xF];
	Path.Append(std::string_view(Digits, sizeof(Digits)));
}
} // namespace

FString FSMPathGuid::BuildGuidPathString(const TArray<const FSMNode_Base*>& Nodes, FSMPathCounts* PathCounts)
{
	FString Path;
	Path.Reserve(Nodes.Num() * 33 + 8);
	for (int32 I = 0; I < Nodes.Num(); ++I)
	{
		AppendGuidDigits(Path, Nodes[I]->Guid);
		if (I + 1 < Nodes.Num())
			Path += '/';
	}
	if (PathCounts)
	{
		// The count is keyed by the path before its suffix. The first use stays bare, the second
		// gets "_1" and the third "_2", so the order of calls decides the guids.
		int32& Count = PathCounts->FindOrAdd(Path);
		const int32 Before = Count++;
		if (Count > 1)
			Path += FString::Printf("_%d", Before);
	}
	return Path;
}

FGuid FSMPathGuid::PathGuidFromString(const FString& Path)
{
	uint8 Digest[16];
	FMD5 Md5;
	Md5.Update(reinterpret_cast<const uint8*>(*Path), uint64(Path.Len()));
	Md5.Final(Digest);
	// Reads big-endian: bytes 01 02 03 04 give 0x01020304 on any platform.
	auto Word = [&](int32 I) {
		return uint32(Digest[I]) << 24 | uint32(Digest[I + 1]) << 16 | uint32(Digest[I + 2]) << 8 | uint32(Digest[I + 3]);
	};
	return FGuid(Word(0), Word(4), Word(8), Word(12));
}
