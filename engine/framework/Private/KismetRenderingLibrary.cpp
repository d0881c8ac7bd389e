/*
 * Turns an image file on disk into a new transient texture. The file is read whole and decoded
 * first, and the texture object is created only after both steps succeed, so a failure returns
 * null and leaves no half-filled object behind.
 */
#include "Kismet/KismetRenderingLibrary.h"

#include "Core/FileHelper.h"
#include "Core/Paths.h"
#include "Engine/Texture2D.h"
#include "Framework/ImageUtils.h"
#include "UObject/ObjectGlobals.h"

IMPLEMENT_CLASS(UKismetRenderingLibrary, Engine)

void UKismetRenderingLibrary::RegisterReflection(TClassBuilder<UKismetRenderingLibrary>& B)
{
	B.Function("ImportFileAsTexture2D", &UKismetRenderingLibrary::ImportFileAsTexture2D,
	           FUNC_BlueprintCallable | FUNC_Static, {"WorldContextObject", "Filename"});
}

UTexture2D* UKismetRenderingLibrary::ImportFileAsTexture2D(UObject* WorldContextObject, const FString& Filename)
{
	TArray<uint8> Bytes;
	if (Filename.IsEmpty() || !FPaths::FileExists(Filename) || !FFileHelper::LoadFileToArray(Bytes, Filename))
		return nullptr;
	FImage Image;
	if (!FImageUtils::DecompressImage(Bytes, Image))
		return nullptr;
	UTexture2D* Texture = NewObject<UTexture2D>(GetTransientPackage());
	// Image is moved from here, so nothing after this line may read it.
	Texture->Source = std::move(Image);
	return Texture;
}
