/*
 * Turns camera data assets into live modifiers on a player's camera and takes them off again. Each
 * push duplicates the asset's templates into the modifier list and keeps a record of the copies,
 * so a later removal can fade out just the ones that push made. CameraDataList and PushRecords
 * gain and lose one entry together for each push, and the same asset may be pushed more than once.
 * Queries and group blends walk the modifier list, view target changes are broadcast to the
 * modifiers, and ProcessViewRotation runs them over the player's rotation input before the view
 * limits apply.
 */
#include "CDPlayerCameraManager.h"

#include "CDCameraData.h"
#include "CDCameraModifierInstanced.h"
#include "Camera/XRTrackingSystem.h"
#include "CameraDynamicsFunctionLibrary.h"
#include "Engine/World.h"
#include "UObject/ObjectDuplication.h"

IMPLEMENT_CLASS(ACDPlayerCameraManager, CameraDynamics)

void ACDPlayerCameraManager::RegisterReflection(TClassBuilder<ACDPlayerCameraManager>& B)
{
	B.Property("DefaultCameraData", &ThisClass::DefaultCameraData,
	           CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly);
	B.Property("bUseOrientationAwareRotationComposition", &ThisClass::bUseOrientationAwareRotationComposition,
	           CPF_Edit | CPF_BlueprintVisible);
	B.Property("OnViewTargetChangeStart", &ThisClass::OnViewTargetChangeStart, CPF_BlueprintVisible);
	B.Property("CameraDataList", &ThisClass::CameraDataList, CPF_Transient);

	B.Function("AddCameraData", &ThisClass::AddCameraData, FUNC_BlueprintCallable, {"NewCameraData"});
	B.Function("AddUniqueCameraData", &ThisClass::AddUniqueCameraData, FUNC_BlueprintCallable,
	           {"NewCameraData", "bReplaceExisting"});
	B.Function("RemoveCameraData", &ThisClass::RemoveCameraData, FUNC_BlueprintCallable, {"CameraData"});
	B.Function("RemoveAllCameraData", &ThisClass::RemoveAllCameraData);
	B.Function("BlendAllModifiersToNewAlpha", &ThisClass::BlendAllModifiersToNewAlpha, FUNC_BlueprintCallable,
	           {"Alpha", "BlendTime", "BlendFunction", "BlendExponent"});
	B.Function("BlendAllModifiersFromSourceToNewAlpha", &ThisClass::BlendAllModifiersFromSourceToNewAlpha,
	           FUNC_BlueprintCallable, {"DataSource", "Alpha", "BlendTime", "BlendFunction", "BlendExponent"});
	B.Function("GetActiveCameraData", &ThisClass::GetActiveCameraData, FUNC_BlueprintCallable | FUNC_Const);
	B.Function("GetActiveModifierOfClass", &ThisClass::GetActiveModifierOfClass, FUNC_BlueprintCallable | FUNC_Const,
	           {"ModifierClass", "RequiredTags"});
	B.Function("GetAllActiveModifiersOfClass", &ThisClass::GetAllActiveModifiersOfClass,
	           FUNC_BlueprintCallable | FUNC_Const, {"ModifierClass", "RequiredTags"});
	B.Function("GetAllActiveInstancedModifiers", &ThisClass::GetAllActiveInstancedModifiers,
	           FUNC_BlueprintCallable | FUNC_Const);
	B.Function("GetAllActiveModifiersFromSource", &ThisClass::GetAllActiveModifiersFromSource,
	           FUNC_BlueprintCallable | FUNC_Const, {"CameraDataSource"});
}

// The templates belong to the asset and may serve several managers, so each push works on its own
// copies. An invalid asset or one with an empty list leaves no entry behind, and RemoveCameraData
// then returns false for it.
void ACDPlayerCameraManager::AddCameraData(UCDCameraData* NewCameraData)
{
	if (!IsValid(NewCameraData) || NewCameraData->CameraModifiers.IsEmpty())
		return;
	// Read once before the loop, because the list grows as copies are added. Later pushes start
	// from a higher base, counting modifiers that are still fading out.
	const int32 Base = ModifierList.Num();
	int32 Slot = 0;
	FPushRecord Record;
	Record.Data = NewCameraData;
	for (UCDCameraModifierInstanced* Template : NewCameraData->CameraModifiers)
	{
		// An empty entry still uses up its slot, so the others keep priorities that match their
		// place in the asset: with Base 2, a list of A, empty, B gives A 2 and B 4.
		if (!Template)
		{
			++Slot;
			continue;
		}
		UCDCameraModifierInstanced* Duplicate = DuplicateObject(Template, this);
		// A failed copy sets no link and takes no priority slot.
		if (!IsValid(Duplicate))
			continue;
		Duplicate->SourceData = NewCameraData;
		Template->LastInstance = Duplicate;
		// Set before the modifier enters the list, which is ordered by priority. Priority is one
		// byte, so Base + Slot has to stay below 256.
		if (!Duplicate->bUseCustomPriority)
			Duplicate->Priority = uint8(Base + Slot);
		if (AddCameraModifierToList(Duplicate))
			Record.Modifiers.Add(Duplicate);
		++Slot;
	}
	CameraDataList.Add(NewCameraData);
	PushRecords.Add(std::move(Record));
}

// With bReplaceExisting, the old copies are still fading out while the new ones fade in, so both
// can shape the view for a while.
void ACDPlayerCameraManager::AddUniqueCameraData(UCDCameraData* NewCameraData, bool bReplaceExisting)
{
	if (!CameraDataList.Contains(NewCameraData))
	{
		AddCameraData(NewCameraData);
		return;
	}
	if (!bReplaceExisting)
		return;
	RemoveCameraData(NewCameraData);
	AddCameraData(NewCameraData);
}

// Undoes one push, the latest of this asset; earlier pushes of it stay active. The modifiers fade
// out by themselves after this returns.
bool ACDPlayerCameraManager::RemoveCameraData(UCDCameraData* CameraData)
{
	if (!IsValid(CameraData) || !CameraDataList.Contains(CameraData))
		return false;
	// This manager's own record of the asset's latest push: the template's last-instance link names only the
	// newest duplicate made by any manager.
	for (int32 Index = PushRecords.Num() - 1; Index >= 0; --Index)
	{
		if (PushRecords[Index].Data != CameraData)
			continue;
		// The record holds weak links and a modifier may have left the list by another route, so
		// both are checked before the fade starts.
		for (const TWeakObjectPtr<UCDCameraModifierInstanced>& Weak : PushRecords[Index].Modifiers)
			if (UCDCameraModifierInstanced* Modifier = Weak.Get(); IsValid(Modifier) && ModifierList.Contains(Modifier))
				Modifier->BlendOutAndRemove();
		PushRecords.RemoveAt(Index);
		break;
	}
	CameraDataList.RemoveAt(CameraDataList.Find(CameraData));
	return true;
}

void ACDPlayerCameraManager::RemoveAllCameraData()
{
	// RemoveCameraData shrinks the list, so the loop walks a copy. An asset pushed twice appears
	// twice there and loses one push each time.
	const TArray<UCDCameraData*> Copy = CameraDataList;
	for (UCDCameraData* Data : Copy)
		RemoveCameraData(Data);
}

void ACDPlayerCameraManager::BlendAllModifiersToNewAlpha(float Alpha, float BlendTime,
                                                         EViewTargetBlendFunction BlendFunction, float BlendExponent)
{
	for (UCDCameraModifierInstanced* Modifier : GetAllActiveInstancedModifiers())
		Modifier->BlendToNewTargetAlpha(Alpha, BlendTime, BlendFunction, BlendExponent);
}

void ACDPlayerCameraManager::BlendAllModifiersFromSourceToNewAlpha(UCDCameraData* DataSource, float Alpha,
                                                                   float BlendTime,
                                                                   EViewTargetBlendFunction BlendFunction,
                                                                   float BlendExponent)
{
	for (UCDCameraModifierInstanced* Modifier : GetAllActiveModifiersFromSource(DataSource))
		Modifier->BlendToNewTargetAlpha(Alpha, BlendTime, BlendFunction, BlendExponent);
}

// ModifierClass must not be null; both callers check it first. Tags exist just on instanced
// modifiers, so a plain engine modifier can match only when no tags are required.
bool ACDPlayerCameraManager::MatchesClassQuery(const UCameraModifier* Modifier, const UClass* ModifierClass,
                                               const FGameplayTagContainer& RequiredTags) const
{
	if (!Modifier || !Modifier->GetClass()->IsChildOf(ModifierClass))
		return false;
	if (RequiredTags.IsEmpty())
		return true;
	const UCDCameraModifierInstanced* Instanced = Cast<UCDCameraModifierInstanced>(Modifier);
	return IsValid(Instanced) && Instanced->ModifierGameplayTags.HasAll(RequiredTags);
}

// Returns the first match in list order. Being in the list is enough: a modifier that is disabled
// or fading out can be returned too.
UCameraModifier* ACDPlayerCameraManager::GetActiveModifierOfClass(TSubclassOf<UCameraModifier> ModifierClass,
                                                                  const FGameplayTagContainer& RequiredTags) const
{
	const UClass* Class = ModifierClass.Get();
	if (!Class)
		return nullptr;
	for (UCameraModifier* Modifier : ModifierList)
		if (MatchesClassQuery(Modifier, Class, RequiredTags))
			return Modifier;
	return nullptr;
}

TArray<UCameraModifier*>
ACDPlayerCameraManager::GetAllActiveModifiersOfClass(TSubclassOf<UCameraModifier> ModifierClass,
                                                     const FGameplayTagContainer& RequiredTags) const
{
	TArray<UCameraModifier*> Out;
	if (const UClass* Class = ModifierClass.Get())
		for (UCameraModifier* Modifier : ModifierList)
			if (MatchesClassQuery(Modifier, Class, RequiredTags))
				Out.Add(Modifier);
	return Out;
}

TArray<UCDCameraModifierInstanced*> ACDPlayerCameraManager::GetAllActiveInstancedModifiers() const
{
	TArray<UCDCameraModifierInstanced*> Out;
	for (UCameraModifier* Modifier : ModifierList)
		if (UCDCameraModifierInstanced* Instanced = Cast<UCDCameraModifierInstanced>(Modifier))
			Out.Add(Instanced);
	return Out;
}

TArray<UCDCameraModifierInstanced*>
ACDPlayerCameraManager::GetAllActiveModifiersFromSource(UCDCameraData* CameraDataSource) const
{
	TArray<UCDCameraModifierInstanced*> Out;
	const TWeakObjectPtr<UCDCameraData> Source(CameraDataSource);
	for (UCDCameraModifierInstanced* Modifier : GetAllActiveInstancedModifiers())
		// Weak equality: the same object, or both empty or stale.
		if (Modifier->SourceData.Get() == Source.Get())
			Out.Add(Modifier);
	return Out;
}

// The base call comes first because it sets the owning controller, which modifiers look up as they
// are added.
void ACDPlayerCameraManager::InitializeFor(APlayerController* PC)
{
	Super::InitializeFor(PC);
	if (IsValid(DefaultCameraData))
		AddCameraData(DefaultCameraData);
}

// Sent on every call, even for an unchanged target, so listeners must cope with repeats.
void ACDPlayerCameraManager::SetViewTarget(AActor* NewViewTarget, FViewTargetTransitionParams TransitionParams)
{
	Super::SetViewTarget(NewViewTarget, TransitionParams);
	OnViewTargetChangeStart.Broadcast(NewViewTarget, TransitionParams);
}

// The base version is not called, so adding the delta and limiting the view both have to happen
// here.
void ACDPlayerCameraManager::ProcessViewRotation(float DeltaTime, FRotator& OutViewRotation, FRotator& OutDeltaRot)
{
	// The first modifier to return true ends the loop. Num is read on each pass, so the index
	// stays in range if a modifier changes the list.
	for (int32 Index = 0; Index < ModifierList.Num(); ++Index)
	{
		UCameraModifier* Modifier = ModifierList[Index];
		if (Modifier && !Modifier->IsDisabled() &&
		    Modifier->ProcessViewRotation(ViewTarget.Target, DeltaTime, OutViewRotation, OutDeltaRot))
			break;
	}
	if (bUseOrientationAwareRotationComposition)
	{
		const FQuat View = OutViewRotation.Quaternion();
		OutViewRotation = UCameraDynamicsFunctionLibrary::OrientationAwareComposeRotations(
		                      OutDeltaRot.Quaternion(), View, View, FVector(0, 0, -1))
		                      .Rotator();
	}
	else
		OutViewRotation += OutDeltaRot;
	// The delta is now part of the view rotation; left in place, it could be added a second time
	// by the caller.
	OutDeltaRot = FRotator::ZeroRotator;
	IXRTrackingSystem* XR = IXRTrackingSystem::Get();
	UWorld* World = GetWorld();
	// With head tracking the view follows the headset, so the pitch, yaw and roll limits are
	// skipped and the angles are just normalized.
	if (XR && (World ? XR->IsHeadTrackingAllowedForWorld(*World) : XR->IsHeadTrackingAllowed()))
	{
		OutViewRotation.Normalize();
		return;
	}
	LimitViewPitch(OutViewRotation, ViewPitchMin, ViewPitchMax);
	LimitViewYaw(OutViewRotation, ViewYawMin, ViewYawMax);
	LimitViewRoll(OutViewRotation, ViewRollMin, ViewRollMax);
}
