// Thumbnails: a slot's picture, an image file beside the slot's save files; the files are the slot catalogue's.
#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "QVLObject.h"
#include "QVLSlotCatalogue.h"

// Passes thumbnail naming, writing and importing on to the slot catalogue, while export first
// checks the render target and the slot's path.
FString UQVLObject::GetThumbnailFormatName() const
{
	return GetSlotCatalogue().ThumbnailFormatName();
}

FString UQVLObject::GetThumbnailExtension() const
{
	return GetSlotCatalogue().ThumbnailExtension();
}

FString UQVLObject::GetThumbnailPath(const FString& Slot) const
{
	return GetSlotCatalogue().ThumbnailPath(Slot);
}

bool UQVLObject::ExportSaveThumbnail(UTextureRenderTarget2D* Target, const FString& Slot)
{
	// A target without a render resource has no pixels to read, so the export fails before a path
	// is built.
	if (!Target || !Target->HasRenderResource())
		return false;
	const FString Path = GetThumbnailPath(Slot);
	// An empty path returns false here, and the writer is never called.
	return !Path.IsEmpty() && WriteThumbnailFile(Target, Path);
}

bool UQVLObject::WriteThumbnailFile(UTextureRenderTarget2D* Target, const FString& Path)
{
	return GetSlotCatalogue().WriteThumbnail(Target, Path);
}

UTexture2D* UQVLObject::ImportSaveThumbnail(const FString& Slot) const
{
	// The catalogue takes a non-const object, so this const method casts its own constness away.
	return GetSlotCatalogue().ImportThumbnail(const_cast<UQVLObject*>(this), Slot);
}
