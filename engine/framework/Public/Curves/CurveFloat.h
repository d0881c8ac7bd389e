// UCurveFloat: a float curve asset; FRuntimeFloatCurve: a float curve held by value in a struct or object, which an
// external curve asset overrides when set.
#pragma once

#include "Curves/CurveBase.h"

class UCurveFloat : public UCurveBase
{
	DECLARE_CLASS(UCurveFloat, UCurveBase)
	static void RegisterReflection(TClassBuilder<UCurveFloat>& B);

	FRichCurve FloatCurve;

	float GetFloatValue(float InTime) const { return FloatCurve.Eval(InTime); }
	TArray<const FRichCurve*> GetCurves() const override { return {&FloatCurve}; }
};

struct FRuntimeFloatCurve
{
	FRichCurve EditorCurveData;
	UCurveFloat* ExternalCurve = nullptr;

	// The curve in effect: the external asset's when one is set, else the struct's own.
	FRichCurve* GetRichCurve();
	const FRichCurve* GetRichCurveConst() const;
	float GetValue(float InTime, float InDefaultValue = 0.f) const
	{
		return GetRichCurveConst()->Eval(InTime, InDefaultValue);
	}
};
DECLARE_STRUCT_EXTERN(FRuntimeFloatCurve)
