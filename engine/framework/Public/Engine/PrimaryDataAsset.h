// UPrimaryDataAsset: a data asset the asset manager can find and load by its own identity.
#pragma once

#include "Engine/DataAsset.h"

class UPrimaryDataAsset : public UDataAsset
{
	DECLARE_CLASS(UPrimaryDataAsset, UDataAsset)
};
