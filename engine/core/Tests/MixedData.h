// Compressible test bytes: text-like runs with random bytes between them, so chunks neither vanish nor stay raw.
#pragma once

#include "Core/Array.h"

#include <random>

inline TArray<uint8> MixedData(int32 Size, uint32 Seed = 1)
{
	std::mt19937 Random(Seed);
	TArray<uint8> Out;
	Out.Reserve(Size);
	while (Out.Num() < Size)
	{
		if (Random() % 2)
			for (int32 I = 0; I < 64 && Out.Num() < Size; ++I)
				Out.Add(uint8('a' + I % 7));
		else
			for (int32 I = 0; I < 32 && Out.Num() < Size; ++I)
				Out.Add(uint8(Random()));
	}
	return Out;
}
