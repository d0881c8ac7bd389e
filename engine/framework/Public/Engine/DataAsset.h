// UDataAsset: an asset that only holds data, edited on its class defaults or as an instance.
#pragma once

#include "UObject/ClassBuilder.h"

class UDataAsset : public UObject
{
	DECLARE_CLASS(UDataAsset, UObject)
};
