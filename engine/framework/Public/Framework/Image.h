// FImage: a CPU image of 8-bit RGBA pixels, rows top to bottom.
#pragma once

#include "Core/Array.h"

struct FImage
{
	int32 SizeX = 0;
	int32 SizeY = 0;
	TArray<uint8> RawData; // SizeX * SizeY * 4 bytes

	FImage() = default;
	FImage(int32 InSizeX, int32 InSizeY) : SizeX(InSizeX), SizeY(InSizeY) { RawData.SetNumZeroed(InSizeX * InSizeY * 4); }

	bool IsValid() const { return SizeX > 0 && SizeY > 0 && int64(RawData.Num()) == int64(SizeX) * SizeY * 4; }
	uint8* GetPixel(int32 X, int32 Y) { return RawData.GetData() + (int64(Y) * SizeX + X) * 4; }
	const uint8* GetPixel(int32 X, int32 Y) const { return RawData.GetData() + (int64(Y) * SizeX + X) * 4; }
};
