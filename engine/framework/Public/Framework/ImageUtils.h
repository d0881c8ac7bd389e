// FImageUtils: image compression to PNG or JPEG bytes and back; the format of stored bytes is told by their content.
#pragma once

#include "Core/String.h"
#include "Framework/Image.h"

enum class EImageFormat : uint8
{
	Invalid,
	PNG,
	JPEG,
};

class FImageUtils
{
public:
	// Larger images are refused when decoding, so a forged header cannot ask for gigabytes.
	static constexpr int32 MaxDimension = 16384;

	// "png", or "jpg"/"jpeg" (any case); Invalid for anything else.
	static EImageFormat FormatFromName(const FString& Name);
	// From the magic bytes at the start.
	static EImageFormat DetectFormat(const uint8* Data, int64 Num);
	static EImageFormat DetectFormat(const TArray<uint8>& Bytes) { return DetectFormat(Bytes.GetData(), Bytes.Num()); }

	// Quality (1-100) applies to JPEG, which keeps no alpha. False, Out empty, for an invalid image or format.
	static bool CompressImage(TArray<uint8>& Out, const FString& FormatName, const FImage& Image, int32 Quality = 90);
	// Decodes PNG or JPEG, whichever the content is; JPEG pixels get alpha 255. False, Out empty, on any fault.
	static bool DecompressImage(const uint8* Data, int64 Num, FImage& Out, EImageFormat* OutFormat = nullptr);
	static bool DecompressImage(const TArray<uint8>& Bytes, FImage& Out, EImageFormat* OutFormat = nullptr)
	{
		return DecompressImage(Bytes.GetData(), Bytes.Num(), Out, OutFormat);
	}
};
