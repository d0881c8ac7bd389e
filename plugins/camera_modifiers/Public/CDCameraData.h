// UCDCameraData: a camera-data asset: the modifier templates the manager duplicates when the asset is pushed.
#pragma once

#include "Engine/DataAsset.h"

class UCDCameraModifierInstanced;

class UCDCameraData : public UDataAsset
{
	DECLARE_CLASS(UCDCameraData, UDataAsset)
	static void RegisterReflection(TClassBuilder<UCDCameraData>& B);

	// Templates owned by the asset (their outer); entries may be empty. Never added to a camera themselves.
	TArray<UCDCameraModifierInstanced*> CameraModifiers;
};
