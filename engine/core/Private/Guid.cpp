/*
 * Converts a GUID of four 32-bit words to and from hexadecimal text and makes new ones. NewGuid
 * prefers a generator set through SetGenerator and otherwise draws from a random engine of its own
 * thread.
 */
#include "Core/Guid.h"

#include <mutex>
#include <random>

namespace
{
std::mutex GeneratorMutex;
FGuid::FGenerator& Generator()
{
	static FGuid::FGenerator G;
	return G;
}

int HexValue(char C)
{
	if (C >= '0' && C <= '9')
		return C - '0';
	if (C >= 'a' && C <= 'f')
		return C - 'a' + 10;
	if (C >= 'A' && C <= 'F')
		return C - 'A' + 10;
	return -1;
}
} // namespace

FString FGuid::ToString(EGuidFormats::Type Format) const
{
	if (Format == EGuidFormats::Type::DigitsWithHyphens)
		return FString::Printf("%08X-%04X-%04X-%04X-%04X%08X", A, B >> 16, B & 0xFFFF, C >> 16, C & 0xFFFF, D);
	return FString::Printf("%08X%08X%08X%08X", A, B, C, D);
}

bool FGuid::Parse(const FString& Text, FGuid& OutGuid)
{
	FString Digits = Text;
	// 36 characters means the hyphenated 8-4-4-4-12 form, reduced here to 32 digits.
	if (Digits.Len() == 36)
	{
		if (Digits[8] != '-' || Digits[13] != '-' || Digits[18] != '-' || Digits[23] != '-')
		{
			OutGuid.Invalidate();
			return false;
		}
		Digits.ReplaceInline("-", "");
	}
	if (Digits.Len() != 32)
	{
		OutGuid.Invalidate();
		return false;
	}
	uint32 Words[4] = {};
	for (int32 I = 0; I < 32; ++I)
	{
		const int V = HexValue(Digits[I]);
		if (V < 0)
		{
			OutGuid.Invalidate();
			return false;
		}
		// Each digit shifts in four bits, so digits 0 to 7 fill the first word.
		Words[I / 8] = (Words[I / 8] << 4) | uint32(V);
	}
	OutGuid = FGuid(Words[0], Words[1], Words[2], Words[3]);
	return true;
}

FGuid FGuid::NewGuid()
{
	{
		std::lock_guard Lock(GeneratorMutex);
		// The generator runs under GeneratorMutex, so it must not call NewGuid or SetGenerator.
		if (Generator())
			return Generator()();
	}
	thread_local std::mt19937_64 Rng(std::random_device{}());
	FGuid G;
	do
	{
		const uint64 X = Rng(), Y = Rng();
		G = FGuid(uint32(X), uint32(X >> 32), uint32(Y), uint32(Y >> 32));
	} while (!G.IsValid());
	return G;
}

void FGuid::SetGenerator(FGenerator InGenerator)
{
	std::lock_guard Lock(GeneratorMutex);
	Generator() = std::move(InGenerator);
}
