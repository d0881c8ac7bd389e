// The sample's camera run writes a plot a person can read: a real PNG of the expected size with each series drawn
// in its own panel.
#include "SampleCamera.h"

#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Framework/ImageUtils.h"
#include "Testing/TestProjectFolder.h"

#include <gtest/gtest.h>

// Checks the file in stages: signature, decoded format, size, then pixels. The ASSERT checks stop
// the test where later steps would read missing data.
TEST(SampleCameraTest, TheScriptedRunPlotsEverySeriesInItsPanel)
{
	FTestProjectFolder Folder;
	const FString Path = FPaths::Combine(Folder.GetDir(), "CameraPlot.png");
	const FSampleCameraResult Result = RunSampleCamera(Path, false);
	EXPECT_TRUE(Result.bOk);
	EXPECT_GT(Result.WallHits, 0);
	TArray<uint8> Bytes;
	ASSERT_TRUE(FFileHelper::LoadFileToArray(Bytes, Path));
	const uint8 Signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
	ASSERT_GE(Bytes.Num(), 8);
	for (int32 I = 0; I < 8; ++I)
		EXPECT_EQ(Bytes[I], Signature[I]) << I;
	FImage Image;
	EImageFormat Format = EImageFormat::Invalid;
	ASSERT_TRUE(FImageUtils::DecompressImage(Bytes, Image, &Format));
	EXPECT_EQ(Format, EImageFormat::PNG);
	ASSERT_EQ(Image.SizeX, FSampleCameraPlot::Width);
	ASSERT_EQ(Image.SizeY, FSampleCameraPlot::Height);
	const int32 PanelHeight = Image.SizeY / FSampleCameraPlot::Panels;
	for (int32 Panel = 0; Panel < FSampleCameraPlot::Panels; ++Panel)
	{
		// Each series is found by its exact colour, so the test relies on no other series, label
		// or background using that colour.
		const FColor& Colour = FSampleCameraPlot::SeriesColours[Panel];
		int32 Inside = 0, Outside = 0;
		for (int32 Y = 0; Y < Image.SizeY; ++Y)
			for (int32 X = 0; X < Image.SizeX; ++X)
			{
				const uint8* P = Image.GetPixel(X, Y);
				// Integer division turns a row into a panel index: with panels 100 rows high, row
				// 250 lies in panel 2.
				if (P[0] == Colour.R && P[1] == Colour.G && P[2] == Colour.B)
					++(Y / PanelHeight == Panel ? Inside : Outside);
			}
		// More matches than the image has columns means over one pixel per column on average,
		// which a few stray dots cannot reach.
		EXPECT_GT(Inside, Image.SizeX) << Panel;
		EXPECT_EQ(Outside, 0) << Panel;
	}
}
