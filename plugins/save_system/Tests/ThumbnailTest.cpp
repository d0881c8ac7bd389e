/*
 * Checks thumbnails by way of the files they leave on disk. A render target with computed pixels
 * is exported for a slot, the file is read back and decoded independently of the plugin, and the
 * plugin's own import is compared with that result. Further tests feed in exports that must fail
 * and compare file bytes and folder snapshots from before and after, then pin down how slot names
 * map to folders.
 */
#include "Core/FileHelper.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Framework/ImageUtils.h"
#include "QVLSlotsFixture.h"

#include <cstdlib>

namespace
{
class FThumbnailTest : public FQVLSlotsTest
{
protected:
	// A smooth picture with a known pixel pattern.
	UTextureRenderTarget2D* MakeTarget(int32 SizeX, int32 SizeY, uint8 Seed = 0)
	{
		UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(GetTransientPackage());
		Target->InitAutoFormat(SizeX, SizeY);
		for (int32 Y = 0; Y < SizeY; ++Y)
			for (int32 X = 0; X < SizeX; ++X)
			{
				uint8* P = Target->GetPixels().GetPixel(X, Y);
				// With seed 0 a 40 by 24 target runs from 0 to 156 across and 0 to 92 down,
				// without wrapping. Columns from 64 on wrap back to 0 (64 * 4 = 256), and such
				// hard edges would compress badly as JPEG.
				P[0] = uint8(X * 4 + Seed);
				P[1] = uint8(Y * 4);
				P[2] = uint8(200 - Seed);
				// Fully opaque, since JPEG stores no alpha and any other value would be lost.
				P[3] = 255;
			}
		return Target;
	}
	static TArray<uint8> FileBytes(const FString& Path)
	{
		TArray<uint8> Bytes;
		// The result is not checked: a file that can't be opened gives an empty array, which
		// callers notice when decoding or through IsEmpty.
		FFileHelper::LoadFileToArray(Bytes, Path);
		return Bytes;
	}
};
} // namespace

TEST_F(FThumbnailTest, ExportedInBothMethodsAndFormatsAndImportedBack)
{
	struct FCase
	{
		EFileSaveMethod Method;
		EThumbnailImageFormat Format;
		const char* User;
		const char* RelativePath;
		// The format expected in the bytes themselves. Console rows need it because both formats
		// share the name S1_Thumb.sav, so the extension tells nothing.
		EImageFormat Stored;
	};
	const FCase Cases[] = {
	    {FM_Desktop, EThumbnailImageFormat::Png, "", "S1/Thumb.png", EImageFormat::PNG},
	    {FM_Desktop, EThumbnailImageFormat::Jpeg, "", "S1/Thumb.jpg", EImageFormat::JPEG},
	    {FM_Desktop, EThumbnailImageFormat::Png, "Ann", "Users/Ann/S1/Thumb.png", EImageFormat::PNG},
	    {FM_Console, EThumbnailImageFormat::Png, "", "S1_Thumb.sav", EImageFormat::PNG},
	    {FM_Console, EThumbnailImageFormat::Jpeg, "", "S1_Thumb.sav", EImageFormat::JPEG},
	};
	for (const FCase& C : Cases)
	{
		// Nothing in the loop switches back to desktop, so the console rows have to stay last in
		// the table.
		if (C.Method == FM_Console)
			UseConsole();
		Settings()->ThumbnailFormat = C.Format;
		UQVLObject* Subsystem = StartWithWorld();
		// True when the first character is not the terminator, so rows with an empty user skip
		// this.
		if (*C.User)
		{
			ASSERT_TRUE(Subsystem->SetCurrentSaveUserName(C.User));
		}
		const FString Path = SaveGamesDir() + C.RelativePath;
		EXPECT_EQ(Subsystem->GetThumbnailPath("S1"), Path);
		UTextureRenderTarget2D* Target = MakeTarget(40, 24);
		UQVLFunctionLibrary::ExportSaveThumbnail(World, Target, "S1");

		// Decoded by the image libraries, the format told by the bytes.
		FImage Decoded;
		EImageFormat Format = EImageFormat::Invalid;
		ASSERT_TRUE(FImageUtils::DecompressImage(FileBytes(Path), Decoded, &Format)) << C.RelativePath;
		EXPECT_EQ(Format, C.Stored);
		ASSERT_EQ(Decoded.SizeX, 40);
		ASSERT_EQ(Decoded.SizeY, 24);
		const TArray<uint8>& Expected = Target->GetPixels().RawData;
		// PNG is lossless, so every byte must match.
		if (C.Stored == EImageFormat::PNG)
			EXPECT_EQ(Decoded.RawData, Expected);
		else
		{
			// JPEG is lossy, so the largest difference in any byte is measured instead: 150 read
			// back as 162 passes, 163 does not.
			int32 MaxError = 0;
			for (int32 I = 0; I < Expected.Num(); ++I)
				MaxError = std::max(MaxError, std::abs(int32(Decoded.RawData[I]) - int32(Expected[I])));
			EXPECT_LE(MaxError, 12) << C.RelativePath;
		}

		UTexture2D* Texture = UQVLFunctionLibrary::ImportSaveThumbnail(World, "S1");
		ASSERT_NE(Texture, nullptr) << C.RelativePath;
		EXPECT_EQ(Texture->GetSizeX(), 40);
		EXPECT_EQ(Texture->GetSizeY(), 24);
		// Compared with the decoded file and not with the source pixels, so it holds exactly for
		// JPEG too.
		EXPECT_EQ(Texture->Source.RawData, Decoded.RawData);
		EXPECT_EQ(UQVLFunctionLibrary::ImportSaveThumbnail(World, "Other"), nullptr);
		if (*C.User)
		{
			// Puts the user back to none, so the next row's path has no Users folder.
			ASSERT_TRUE(Subsystem->SetCurrentSaveUserName(""));
		}
	}
}

TEST_F(FThumbnailTest, FailedExportsLeaveThePreviousThumbnail)
{
	UQVLObject* Subsystem = StartWithWorld();
	const FString Path = SaveGamesDir() + "S1/Thumb.png";
	ASSERT_TRUE(Subsystem->ExportSaveThumbnail(MakeTarget(8, 8), "S1"));
	const TArray<uint8> Good = FileBytes(Path);
	// Without this, a missing file would equal a missing file in every comparison below.
	ASSERT_FALSE(Good.IsEmpty());

	// Seed 50 gives a picture unlike the good one, so an export that wrongly went through would
	// change the file's bytes.
	UTextureRenderTarget2D* Unread = MakeTarget(8, 8, 50);
	Unread->FailNextReadsForTest(2); // once through the member, once through the library
	UTextureRenderTarget2D* Released = MakeTarget(8, 8, 50);
	Released->ReleaseResource();
	// Wider than any image format takes: the compression fails.
	UTextureRenderTarget2D* TooWide = MakeTarget(FImageUtils::MaxDimension + 1, 1);
	// A usable target, leaving the empty name as the only reason for that case to fail.
	UTextureRenderTarget2D* Fine = MakeTarget(8, 8, 50);
	struct FCase
	{
		const char* What;
		UTextureRenderTarget2D* Target;
		const char* Slot;
	};
	const FCase Cases[] = {
	    {"read fails", Unread, "S1"},
	    {"no render resource", Released, "S1"},
	    {"compression fails", TooWide, "S1"},
	    {"no target", nullptr, "S1"},
	    {"empty name", Fine, ""},
	};
	// Makes S1 the current slot, so an empty name that fell back to it would overwrite the good
	// thumbnail and be caught.
	Subsystem->SetCurrentSaveGameName("S1");
	const FFolderSnapshot Before = Project.Snapshot();
	for (const FCase& C : Cases)
	{
		EXPECT_FALSE(Subsystem->ExportSaveThumbnail(C.Target, C.Slot)) << C.What;
		// The library call gives no result to check here, so the unchanged file is the evidence
		// that it failed as well.
		UQVLFunctionLibrary::ExportSaveThumbnail(World, C.Target, C.Slot);
		EXPECT_EQ(FileBytes(Path), Good) << C.What;
	}
	// Also catches stray files outside the thumbnail's own path, which the byte comparison would
	// miss.
	EXPECT_EQ(Project.Snapshot().Diff(Before).Str(), "");
	// An empty name is not the current slot either when importing.
	EXPECT_EQ(Subsystem->ImportSaveThumbnail(""), nullptr);
	// The thumbnail can still be imported, so the null above is due to the empty name.
	EXPECT_NE(Subsystem->ImportSaveThumbnail("S1"), nullptr);
}

TEST_F(FThumbnailTest, SlotNamesAreUsedAsPassed)
{
	// Only the current slot is sanitised: a thumbnail exported for "My Save" goes beside no slot "My_Save".
	UQVLObject* Subsystem = StartWithWorld();
	ASSERT_TRUE(Subsystem->SetCurrentSaveGameName("My Save"));
	// Writes the info under the sanitised name, so only "My_Save" becomes a full slot.
	ASSERT_TRUE(Subsystem->WriteSlotInfo(Subsystem->GetCurrentSaveGameName()));
	ASSERT_TRUE(Subsystem->ExportSaveThumbnail(MakeTarget(4, 4), "My Save"));
	EXPECT_TRUE(FPaths::FileExists(SaveGamesDir() + "My Save/Thumb.png"));
	EXPECT_EQ(Subsystem->ImportSaveThumbnail("My_Save"), nullptr);
	// The folder "My Save" holds just a thumbnail, which does not make it an existing slot.
	EXPECT_FALSE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "My Save"));
	EXPECT_TRUE(UQVLFunctionLibrary::DoesSaveSlotExist(World, "My_Save"));
	// The list does include that folder, unlike the existence check above.
	EXPECT_EQ(Subsystem->GetSortedSaveSlots(), (TArray<FString>{"My_Save", "My Save"}));
}
