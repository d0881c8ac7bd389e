// UCurveVector: a vector curve asset of three float channels (X, Y, Z); FRuntimeVectorCurve: the same held by
// value, which an external vector curve asset overrides when set.
#pragma once

#include "Curves/CurveBase.h"
#include "Math/Vector.h"

class UCurveVector : public UCurveBase
{
	DECLARE_CLASS(UCurveVector, UCurveBase)
	static void RegisterReflection(TClassBuilder<UCurveVector>& B);

	FRichCurve FloatCurves[3];

	// Each channel evaluated on its own (an empty channel gives its default value, else 0).
	FVector GetVectorValue(float InTime) const;
	TArray<const FRichCurve*> GetCurves() const override { return {&FloatCurves[0], &FloatCurves[1], &FloatCurves[2]}; }
};

struct FRuntimeVectorCurve
{
	FRichCurve VectorCurves[3];
	UCurveVector* ExternalCurve = nullptr;

	// Channel Index (0..2) of the curve in effect: the external asset's when set, else the struct's own; null for
	// another index.
	FRichCurve* GetRichCurve(int32 Index);
	const FRichCurve* GetRichCurveConst(int32 Index) const;
	FVector GetValue(float InTime) const;
};
DECLARE_STRUCT_EXTERN(FRuntimeVectorCurve)
