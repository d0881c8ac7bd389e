// UTextureRenderTarget2D: a 2D render target held on the CPU: RGBA pixels the game draws into, and a render resource
// that exists once the target is initialised. Reading it back needs the resource and can fail (injectable in tests).
#pragma once

#include "Framework/Image.h"
#include "UObject/ClassBuilder.h"

class UTextureRenderTarget2D : public UObject
{
	DECLARE_CLASS(UTextureRenderTarget2D, UObject)

	// Sizes the pixel buffer (cleared to transparent black) and makes the render resource.
	void InitAutoFormat(int32 InSizeX, int32 InSizeY);
	// Drops the render resource; the pixels stay, but can no longer be read.
	void ReleaseResource() { bHasResource = false; }
	bool HasRenderResource() const { return bHasResource; }

	int32 GetSizeX() const { return Pixels.SizeX; }
	int32 GetSizeY() const { return Pixels.SizeY; }
	// What has been drawn, rows top to bottom.
	FImage& GetPixels() { return Pixels; }

	// Copies the pixels into Out. False (Out empty) without a render resource or when a failure is planned.
	bool ReadImage(FImage& Out);
	// The next Count reads fail.
	void FailNextReadsForTest(int32 Count = 1) { FailedReadsLeft = Count; }

private:
	FImage Pixels;
	bool bHasResource = false;
	int32 FailedReadsLeft = 0;
};
