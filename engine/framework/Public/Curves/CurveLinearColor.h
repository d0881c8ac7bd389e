// UCurveLinearColor: a colour curve asset of four float channels (R, G, B, A).
#pragma once

#include "Curves/CurveBase.h"
#include "Math/Color.h"

class UCurveLinearColor : public UCurveBase
{
	DECLARE_CLASS(UCurveLinearColor, UCurveBase)
	static void RegisterReflection(TClassBuilder<UCurveLinearColor>& B);

	FRichCurve FloatCurves[4];

	// Each channel evaluated on its own (an empty channel gives its default value, else 0).
	FLinearColor GetLinearColorValue(float InTime) const;
	TArray<const FRichCurve*> GetCurves() const override
	{
		return {&FloatCurves[0], &FloatCurves[1], &FloatCurves[2], &FloatCurves[3]};
	}
};
