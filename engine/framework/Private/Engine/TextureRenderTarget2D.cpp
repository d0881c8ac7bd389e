#include "Engine/TextureRenderTarget2D.h"

IMPLEMENT_CLASS(UTextureRenderTarget2D, Engine)

void UTextureRenderTarget2D::InitAutoFormat(int32 InSizeX, int32 InSizeY)
{
	Pixels = FImage(InSizeX > 0 ? InSizeX : 0, InSizeY > 0 ? InSizeY : 0);
	bHasResource = true;
}

bool UTextureRenderTarget2D::ReadImage(FImage& Out)
{
	Out = FImage();
	if (!bHasResource)
		return false;
	if (FailedReadsLeft > 0)
	{
		--FailedReadsLeft;
		return false;
	}
	Out = Pixels;
	return true;
}
