// ACDPlayerCameraManager: a camera manager driven by camera-data assets. Pushing an asset adds duplicates of its
// modifier templates, in the asset's order; removing it blends them out. It answers queries over the live
// modifiers, announces view-target changes, and can compose rotation input in the view's own frame.
#pragma once

#include "Camera/PlayerCameraManager.h"
#include "Core/GameplayTagContainer.h"
#include "UObject/DelegateMacros.h"
#include "UObject/SubclassOf.h"
#include "UObject/WeakObjectPtr.h"

class UCDCameraData;
class UCameraModifier;
class UCDCameraModifierInstanced;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnViewTargetChangeStart, AActor*, NewViewTarget,
                                             FViewTargetTransitionParams, TransitionParams);

class ACDPlayerCameraManager : public APlayerCameraManager
{
	DECLARE_CLASS(ACDPlayerCameraManager, APlayerCameraManager)
	static void RegisterReflection(TClassBuilder<ACDPlayerCameraManager>& B);

	// Pushed when the manager is initialised for its controller.
	UCDCameraData* DefaultCameraData = nullptr;
	bool bUseOrientationAwareRotationComposition = false;
	// After every view-target change, with the target as passed (possibly null).
	FOnViewTargetChangeStart OnViewTargetChangeStart;
	// The assets pushed so far, in push order; one asset may be listed more than once.
	TArray<UCDCameraData*> CameraDataList;

	void AddCameraData(UCDCameraData* NewCameraData);
	void AddUniqueCameraData(UCDCameraData* NewCameraData, bool bReplaceExisting);
	// Blends out the duplicates of the asset's most recent push and unlists it once; false for an asset that is
	// null, dying or not listed.
	bool RemoveCameraData(UCDCameraData* CameraData);
	void RemoveAllCameraData();
	void BlendAllModifiersToNewAlpha(float Alpha, float BlendTime, EViewTargetBlendFunction BlendFunction,
	                                 float BlendExponent);
	// A null source selects the modifiers whose asset is gone or was never set.
	void BlendAllModifiersFromSourceToNewAlpha(UCDCameraData* DataSource, float Alpha, float BlendTime,
	                                           EViewTargetBlendFunction BlendFunction, float BlendExponent);
	TArray<UCDCameraData*> GetActiveCameraData() const { return CameraDataList; }
	// Empty RequiredTags match any modifier of the class; otherwise only live instanced modifiers holding every tag
	// (a child tag counts for its parent).
	UCameraModifier* GetActiveModifierOfClass(TSubclassOf<UCameraModifier> ModifierClass,
	                                          const FGameplayTagContainer& RequiredTags) const;
	TArray<UCameraModifier*> GetAllActiveModifiersOfClass(TSubclassOf<UCameraModifier> ModifierClass,
	                                                      const FGameplayTagContainer& RequiredTags) const;
	TArray<UCDCameraModifierInstanced*> GetAllActiveInstancedModifiers() const;
	TArray<UCDCameraModifierInstanced*> GetAllActiveModifiersFromSource(UCDCameraData* CameraDataSource) const;

	void InitializeFor(APlayerController* PC) override;
	void SetViewTarget(AActor* NewViewTarget,
	                   FViewTargetTransitionParams TransitionParams = FViewTargetTransitionParams()) override;
	void ProcessViewRotation(float DeltaTime, FRotator& OutViewRotation, FRotator& OutDeltaRot) override;

private:
	bool MatchesClassQuery(const UCameraModifier* Modifier, const UClass* ModifierClass,
	                       const FGameplayTagContainer& RequiredTags) const;

	// What each push put into the list, so removal reaches this manager's own duplicates of the asset.
	struct FPushRecord
	{
		const UCDCameraData* Data = nullptr;
		TArray<TWeakObjectPtr<UCDCameraModifierInstanced>> Modifiers;
	};
	TArray<FPushRecord> PushRecords;
};
