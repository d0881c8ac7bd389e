// Thumbnails: a slot's picture, an image file beside the slot's save files.
#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "Framework/ImageUtils.h"
#include "Kismet/KismetRenderingLibrary.h"
#include "QVLObject.h"

namespace
{
constexpr int32 JpegQuality = 90;
}

FString UQVLObject::GetThumbnailFormatName() const
{
	return UQVLPluginSettings::Get()->ThumbnailFormat == EThumbnailImageFormat::Jpeg ? "jpg" : "png";
}

FString UQVLObject::GetThumbnailExtension() const
{
	return UQVLPluginSettings::Get()->FileSaveMethod == FM_Console ? FString(".sav") : "." + GetThumbnailFormatName();
}

FString UQVLObject::GetThumbnailPath(const FString& Slot) const
{
	// The slot as passed: an empty name is not the current slot.
	if (!IsValidSlotName(Slot) || !IsValidNamePart(CurrentSaveUserName))
		return FString();
	const char* Separator = UQVLPluginSettings::Get()->FileSaveMethod == FM_Desktop ? "/" : "_";
	return FPaths::ProjectSavedDir() + "SaveGames/" + GetUserPrefix() + Slot + Separator + "Thumb" +
	       GetThumbnailExtension();
}

bool UQVLObject::ExportSaveThumbnail(UTextureRenderTarget2D* Target, const FString& Slot)
{
	if (!Target || !Target->HasRenderResource())
		return false;
	const FString Path = GetThumbnailPath(Slot);
	return !Path.IsEmpty() && WriteThumbnailFile(Target, Path);
}

bool UQVLObject::WriteThumbnailFile(UTextureRenderTarget2D* Target, const FString& Path)
{
	if (!Target || Path.IsEmpty())
		return false;
	FImage Image;
	if (!Target->ReadImage(Image))
		return false;
	TArray<uint8> Compressed;
	if (!FImageUtils::CompressImage(Compressed, GetThumbnailFormatName(), Image, JpegQuality))
		return false;
	// Written whole through a temporary file: the old thumbnail stays until the new one is complete.
	return FFileHelper::SaveArrayToFile(Compressed, Path);
}

UTexture2D* UQVLObject::ImportSaveThumbnail(const FString& Slot) const
{
	const FString Path = GetThumbnailPath(Slot);
	if (Path.IsEmpty() || !FPaths::FileExists(Path))
		return nullptr;
	return UKismetRenderingLibrary::ImportFileAsTexture2D(const_cast<UQVLObject*>(this), Path);
}
