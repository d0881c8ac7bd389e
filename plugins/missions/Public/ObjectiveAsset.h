// UObjectiveAsset: a data asset that names an objective independently of the nodes that use it.
#pragma once

#include "Engine/PrimaryDataAsset.h"

class UObjectiveAsset : public UPrimaryDataAsset
{
	DECLARE_CLASS(UObjectiveAsset, UPrimaryDataAsset)
	static void RegisterReflection(TClassBuilder<UObjectiveAsset>& B);

	FName ObjectiveID;
};
