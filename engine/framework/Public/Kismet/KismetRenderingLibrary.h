// UKismetRenderingLibrary: Blueprint functions around textures and render targets.
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"

class UTexture2D;

class UKismetRenderingLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UKismetRenderingLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UKismetRenderingLibrary>& B);

	// A new transient texture of the PNG or JPEG image in the file, the format told by the content (not the
	// extension); null when the file is missing or does not decode.
	static UTexture2D* ImportFileAsTexture2D(UObject* WorldContextObject, const FString& Filename);
};
