// A compression format that always fails, registered in place of "Oodle" by tests of failed saves.
#pragma once

#include "Core/Compression.h"

class FFailingCodec : public ICompressionFormat
{
public:
	FName GetCompressionFormatName() const override { return NAME_Oodle; }
	int64 GetCompressedBufferSize(int64 RawSize) const override { return RawSize + 64; }
	bool Compress(void*, int64&, const void*, int64, ECompressionFlags) override { return false; }
	bool Uncompress(void*, int64, const void*, int64) override { return false; }
};
