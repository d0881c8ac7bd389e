/*
 * Checks two sources of images: reading pixels back from a render target, and importing image
 * files as textures. The render target is taken through its life without a resource, initialised,
 * failing on request and released. The import test writes files into a test project folder, with
 * extensions that do not match their content, and expects null for unusable paths or data.
 */
#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Framework/ImageUtils.h"
#include "Kismet/KismetRenderingLibrary.h"
#include "Testing/TestProjectFolder.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

namespace
{
FImage MakeImage(int32 SizeX, int32 SizeY)
{
	FImage Image(SizeX, SizeY);
	for (int32 Y = 0; Y < SizeY; ++Y)
		for (int32 X = 0; X < SizeX; ++X)
		{
			uint8* P = Image.GetPixel(X, Y);
			// Stays within a byte up to X = 31; the pictures here are at most 9 wide.
			P[0] = uint8(X * 8);
			P[1] = uint8(Y * 8);
			P[2] = 128;
			P[3] = 255;
		}
	return Image;
}
} // namespace

TEST(RenderTargetTest, ReadsNeedTheResourceAndCanBeMadeToFail)
{
	UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
	FImage Out;
	EXPECT_FALSE(Target->HasRenderResource());
	EXPECT_FALSE(Target->ReadImage(Out));

	Target->InitAutoFormat(6, 4);
	ASSERT_TRUE(Target->HasRenderResource());
	EXPECT_EQ(Target->GetSizeX(), 6);
	EXPECT_EQ(Target->GetSizeY(), 4);
	// GetPixels gives write access to the target's own image, so the assignment replaces what
	// ReadImage returns.
	Target->GetPixels() = MakeImage(6, 4);
	ASSERT_TRUE(Target->ReadImage(Out));
	EXPECT_EQ(Out.RawData, MakeImage(6, 4).RawData);

	// Makes exactly the next two reads fail; the third works again without a reset. Out still
	// holds the earlier picture here, so the check after the first failure shows it being cleared.
	Target->FailNextReadsForTest(2);
	EXPECT_FALSE(Target->ReadImage(Out));
	EXPECT_FALSE(Out.IsValid());
	EXPECT_FALSE(Target->ReadImage(Out));
	EXPECT_TRUE(Target->ReadImage(Out));

	Target->ReleaseResource();
	EXPECT_FALSE(Target->ReadImage(Out));
}

TEST(ImportFileAsTexture2DTest, FormatFromContent)
{
	FTestProjectFolder Project;
	const FImage Image = MakeImage(9, 5);
	TArray<uint8> Png, Jpeg;
	ASSERT_TRUE(FImageUtils::CompressImage(Png, "png", Image));
	ASSERT_TRUE(FImageUtils::CompressImage(Jpeg, "jpg", Image, 90));
	// Console thumbnails carry ".sav": the content decides, not the name.
	const FString PngPath = Project.GetDir() + "Shot.sav";
	const FString JpegPath = Project.GetDir() + "Shot.png";
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Png, PngPath));
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Jpeg, JpegPath));

	UTexture2D* FromPng = UKismetRenderingLibrary::ImportFileAsTexture2D(nullptr, PngPath);
	ASSERT_NE(FromPng, nullptr);
	EXPECT_EQ(FromPng->GetSizeX(), 9);
	EXPECT_EQ(FromPng->GetSizeY(), 5);
	// PNG is lossless, so the bytes must match. For the JPEG below only the size is compared.
	EXPECT_EQ(FromPng->Source.RawData, Image.RawData);
	UTexture2D* FromJpeg = UKismetRenderingLibrary::ImportFileAsTexture2D(nullptr, JpegPath);
	ASSERT_NE(FromJpeg, nullptr);
	EXPECT_EQ(FromJpeg->GetSizeX(), 9);
	EXPECT_EQ(FromJpeg->GetSizeY(), 5);

	// Missing, empty, not an image, a truncated image, a folder: no texture.
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(TArray<uint8>{}, Project.GetDir() + "Empty.png"));
	ASSERT_TRUE(FFileHelper::SaveStringToFile("not an image", Project.GetDir() + "Text.png"));
	// Begins like a real PNG but stops halfway, so recognising the format is not enough to
	// succeed.
	ASSERT_TRUE(FFileHelper::SaveArrayToFile(Png.GetData(), Png.Num() / 2, Project.GetDir() + "Half.png"));
	for (const FString& Bad : {FString(), Project.GetDir() + "Missing.png", Project.GetDir() + "Empty.png",
	                           Project.GetDir() + "Text.png", Project.GetDir() + "Half.png", Project.GetDir()})
		EXPECT_EQ(UKismetRenderingLibrary::ImportFileAsTexture2D(nullptr, Bad), nullptr) << Bad;
}
