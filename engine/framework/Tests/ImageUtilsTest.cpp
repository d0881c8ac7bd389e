/*
 * Sends small generated images through FImageUtils and back, expecting identical bytes from PNG
 * and a bounded error with opaque alpha from JPEG. The last test passes an unsupported format
 * name, invalid images and damaged data, and checks that failures leave the output empty or
 * invalid.
 */
#include "Framework/ImageUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// A smooth picture, as a thumbnail would be; JPEG's error on it stays small.
FImage MakeImage(int32 SizeX, int32 SizeY)
{
	FImage Image(SizeX, SizeY);
	for (int32 Y = 0; Y < SizeY; ++Y)
		for (int32 X = 0; X < SizeX; ++X)
		{
			uint8* P = Image.GetPixel(X, Y);
			P[0] = uint8(X * 255 / SizeX);
			P[1] = uint8(Y * 255 / SizeY);
			P[2] = uint8((X + Y) * 127 / (SizeX + SizeY));
			// Alpha falls with X, so the PNG comparison also covers the alpha channel. At width 37
			// the last column gets 255 - 36 = 219; widths above 256 would wrap.
			P[3] = uint8(255 - X);
		}
	return Image;
}
} // namespace

TEST(ImageUtilsTest, PngRoundTripIsExact)
{
	const FImage Image = MakeImage(37, 23);
	TArray<uint8> Bytes;
	ASSERT_TRUE(FImageUtils::CompressImage(Bytes, "png", Image, 90));
	EXPECT_EQ(FImageUtils::DetectFormat(Bytes), EImageFormat::PNG);
	FImage Back;
	EImageFormat Format = EImageFormat::Invalid;
	ASSERT_TRUE(FImageUtils::DecompressImage(Bytes, Back, &Format));
	EXPECT_EQ(Format, EImageFormat::PNG);
	EXPECT_EQ(Back.SizeX, 37);
	EXPECT_EQ(Back.SizeY, 23);
	EXPECT_TRUE(Back.RawData == Image.RawData);
}

TEST(ImageUtilsTest, JpegRoundTripIsCloseAndOpaque)
{
	const FImage Image = MakeImage(64, 48);
	for (const char* Name : {"jpg", "JPEG"})
	{
		TArray<uint8> Bytes;
		ASSERT_TRUE(FImageUtils::CompressImage(Bytes, Name, Image, 90)) << Name;
		EXPECT_EQ(FImageUtils::DetectFormat(Bytes), EImageFormat::JPEG);
		FImage Back;
		ASSERT_TRUE(FImageUtils::DecompressImage(Bytes, Back));
		ASSERT_EQ(Back.SizeX, 64);
		ASSERT_EQ(Back.SizeY, 48);
		int64 TotalError = 0;
		int32 MaxError = 0;
		for (int32 I = 0; I < Back.RawData.Num(); I += 4)
		{
			for (int32 C = 0; C < 3; ++C)
			{
				const int32 Error = std::abs(int32(Back.RawData[I + C]) - int32(Image.RawData[I + C]));
				TotalError += Error;
				MaxError = std::max(MaxError, Error);
			}
			EXPECT_EQ(Back.RawData[I + 3], 255);
		}
		// 64 * 48 * 3 is 9216 colour samples, so the summed error must stay below 18432.
		EXPECT_LT(double(TotalError) / (64 * 48 * 3), 2.0);
		EXPECT_LT(MaxError, 24);
	}
}

TEST(ImageUtilsTest, BadInputFails)
{
	const FImage Good = MakeImage(8, 8);
	// Starts non-empty so that the check below shows the failed call clearing it.
	TArray<uint8> Bytes = {1};
	EXPECT_FALSE(FImageUtils::CompressImage(Bytes, "bmp", Good));
	EXPECT_TRUE(Bytes.IsEmpty());
	FImage Broken = Good;
	// Leaves 255 bytes where 8 x 8 pixels need 256.
	Broken.RawData.Pop();
	EXPECT_FALSE(FImageUtils::CompressImage(Bytes, "png", Broken));
	EXPECT_FALSE(FImageUtils::CompressImage(Bytes, "jpg", FImage()));

	TArray<uint8> Png, Jpeg;
	ASSERT_TRUE(FImageUtils::CompressImage(Png, "png", Good));
	ASSERT_TRUE(FImageUtils::CompressImage(Jpeg, "jpg", Good));
	const TArray<TArray<uint8>> BadInputs = {
		{},
		{0x89, 'P', 'N', 'G'},
		{'G', 'I', 'F', '8', '9', 'a', 0, 0},
		TArray<uint8>(Png.GetData(), Png.Num() / 2),
		TArray<uint8>(Jpeg.GetData(), Jpeg.Num() / 2),
		TArray<uint8>(Jpeg.GetData(), 3),
	};
	for (const TArray<uint8>& Input : BadInputs)
	{
		// Starts as a valid 2 x 2 image, so a decoder that fails without resetting its output is
		// caught.
		FImage Out(2, 2);
		EXPECT_FALSE(FImageUtils::DecompressImage(Input, Out)) << Input.Num();
		EXPECT_FALSE(Out.IsValid());
	}
}
