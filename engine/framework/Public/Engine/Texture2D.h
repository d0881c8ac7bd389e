// UTexture2D: a placeholder 2D texture: the decoded pixels and their size, with no render resource.
#pragma once

#include "Framework/Image.h"
#include "UObject/ClassBuilder.h"

class UTexture2D : public UObject
{
	DECLARE_CLASS(UTexture2D, UObject)

	int32 GetSizeX() const { return Source.SizeX; }
	int32 GetSizeY() const { return Source.SizeY; }
	FImage Source;
};
