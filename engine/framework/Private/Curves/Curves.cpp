/*
 * Supplies curve assets with time ranges and values, and lets runtime curves read either their own
 * keys or an external asset. Vector and colour values are put together from one FRichCurve per
 * component. RegisterCurveAsset registers a loader that creates the curve object and lets a
 * callback fill it.
 */
#include "Curves/CurveFloat.h"
#include "Curves/CurveLinearColor.h"
#include "Curves/CurveVector.h"
#include "UObject/AssetRegistry.h"
#include "UObject/ObjectGlobals.h"

#include <algorithm>

IMPLEMENT_CLASS(UCurveBase, Engine)
IMPLEMENT_CLASS(UCurveFloat, Engine)
IMPLEMENT_CLASS(UCurveVector, Engine)
IMPLEMENT_CLASS(UCurveLinearColor, Engine)
IMPLEMENT_STRUCT(FRuntimeFloatCurve, Engine)
IMPLEMENT_STRUCT(FRuntimeVectorCurve, Engine)

void UCurveBase::GetTimeRange(float& MinTime, float& MaxTime) const
{
	// The first non-empty curve sets the range outright, since merging with the initial 0 would
	// stretch it: keys from 2 to 5 give 2 to 5, not 0 to 5. If all curves are empty the range is 0
	// to 0.
	bool bAny = false;
	MinTime = MaxTime = 0.f;
	for (const FRichCurve* Curve : GetCurves())
	{
		if (Curve->IsEmpty())
			continue;
		float Min, Max;
		Curve->GetTimeRange(Min, Max);
		MinTime = bAny ? std::min(MinTime, Min) : Min;
		MaxTime = bAny ? std::max(MaxTime, Max) : Max;
		bAny = true;
	}
}

void UCurveBase::RegisterCurveAsset(const FString& ObjectPath, UClass* CurveClass,
                                    std::function<void(UCurveBase&)> Author)
{
	// The loader creates the object as a UCurveBase, so other classes are refused before anything
	// is registered.
	if (!CurveClass || !CurveClass->IsChildOf(UCurveBase::StaticClass()))
		return;
	FAssetRegistry::RegisterAsset(
	    ObjectPath,
	    [ObjectPath, CurveClass, Author = std::move(Author)](const FString&) -> UObject*
	    {
		    // The path must have a package and an asset name around a dot: "A.B" creates B in
		    // package A. If either part is empty the loader returns null.
		    FString PackageName, AssetName;
		    if (!ObjectPath.Split(".", &PackageName, &AssetName) || PackageName.IsEmpty() || AssetName.IsEmpty())
			    return nullptr;
		    UCurveBase* Curve = NewObject<UCurveBase>(CreatePackage(PackageName), CurveClass, FName(*AssetName),
		                                              RF_Public | RF_Standalone);
		    if (Curve && Author)
			    Author(*Curve);
		    return Curve;
	    });
}

void UCurveFloat::RegisterReflection(TClassBuilder<UCurveFloat>& B)
{
	B.Property("FloatCurve", &UCurveFloat::FloatCurve);
}

void UCurveVector::RegisterReflection(TClassBuilder<UCurveVector>& B)
{
	B.Property("FloatCurves", &UCurveVector::FloatCurves);
}

FVector UCurveVector::GetVectorValue(float InTime) const
{
	return FVector(FloatCurves[0].Eval(InTime), FloatCurves[1].Eval(InTime), FloatCurves[2].Eval(InTime));
}

void UCurveLinearColor::RegisterReflection(TClassBuilder<UCurveLinearColor>& B)
{
	B.Property("FloatCurves", &UCurveLinearColor::FloatCurves);
}

FLinearColor UCurveLinearColor::GetLinearColorValue(float InTime) const
{
	return FLinearColor(FloatCurves[0].Eval(InTime), FloatCurves[1].Eval(InTime), FloatCurves[2].Eval(InTime),
	                    FloatCurves[3].Eval(InTime));
}

void RegisterStructMembers(TStructBuilder<FRuntimeFloatCurve>& B)
{
	B.Property("EditorCurveData", &FRuntimeFloatCurve::EditorCurveData);
	B.Property("ExternalCurve", &FRuntimeFloatCurve::ExternalCurve);
}

// With a valid external curve the pointer leads into that asset, so edits made through it change
// the curve for its other users too.
FRichCurve* FRuntimeFloatCurve::GetRichCurve()
{
	return IsValid(ExternalCurve) ? &ExternalCurve->FloatCurve : &EditorCurveData;
}

const FRichCurve* FRuntimeFloatCurve::GetRichCurveConst() const
{
	return IsValid(ExternalCurve) ? &ExternalCurve->FloatCurve : &EditorCurveData;
}

void RegisterStructMembers(TStructBuilder<FRuntimeVectorCurve>& B)
{
	B.Property("VectorCurves", &FRuntimeVectorCurve::VectorCurves);
	B.Property("ExternalCurve", &FRuntimeVectorCurve::ExternalCurve);
}

FRichCurve* FRuntimeVectorCurve::GetRichCurve(int32 Index)
{
	// Indices 0 to 2 stand for the three components; others give null, which callers must check.
	if (Index < 0 || Index >= 3)
		return nullptr;
	return IsValid(ExternalCurve) ? &ExternalCurve->FloatCurves[Index] : &VectorCurves[Index];
}

const FRichCurve* FRuntimeVectorCurve::GetRichCurveConst(int32 Index) const
{
	if (Index < 0 || Index >= 3)
		return nullptr;
	return IsValid(ExternalCurve) ? &ExternalCurve->FloatCurves[Index] : &VectorCurves[Index];
}

// The fixed indices 0 to 2 are in range, so the pointers need no null check.
FVector FRuntimeVectorCurve::GetValue(float InTime) const
{
	return FVector(GetRichCurveConst(0)->Eval(InTime), GetRichCurveConst(1)->Eval(InTime),
	               GetRichCurveConst(2)->Eval(InTime));
}
