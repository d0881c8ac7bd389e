// Rich curves and curve assets: evaluation by key mode and extrapolation, defaults, channels, assets by path.
#include "Curves/CurveFloat.h"
#include "Curves/CurveLinearColor.h"
#include "Curves/CurveVector.h"
#include "Testing/TestEngine.h"
#include "UObject/AssetRegistry.h"
#include "UObject/ObjectDuplication.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Keys go through AddKey one at a time, so the curve puts them in order itself. A key reads time,
// value, mode, arrive tangent, leave tangent; a left-out mode means linear.
FRichCurve Keys(std::initializer_list<FRichCurveKey> InKeys, ERichCurveExtrapolation Pre = RCCE_Constant,
                ERichCurveExtrapolation Post = RCCE_Constant)
{
	FRichCurve Curve;
	for (const FRichCurveKey& Key : InKeys)
		Curve.AddKey(Key);
	Curve.PreInfinityExtrap = Pre;
	Curve.PostInfinityExtrap = Post;
	return Curve;
}

struct FCurveCase
{
	const char* What;
	FRichCurve Curve;
	float Time;
	float Expected;
	// Handed to Eval; it comes back only when the curve has neither keys nor a default of its own.
	float CallerDefault = 0.f;
};
} // namespace

TEST(CurveTest, EvaluatesEveryKeyModeExtrapolationAndDefault)
{
	// These keys have a slope of 2. Constant extrapolation holds 2 and 6 at the ends, while the
	// same keys with linear extrapolation give 2 - 2 = 0 at time 0 and 6 + 2 = 8 at time 4.
	const FRichCurve Line = Keys({{1, 2}, {3, 6}});
	FRichCurve WithDefault;
	WithDefault.SetDefaultValue(7);
	// Cycling wraps the time by the key span of 2: 4.5 becomes 2.5, value 5, and 0.25 becomes
	// 2.25, value 4.5. Cubic tangents are multiplied by the segment's length: 0.5 over a length of
	// 2 acts as 1, which makes the curve a straight line, so time 0.5 gives 0.25. After a cubic
	// end with arrive tangent 3, time 2 gives 1 + 3 = 4.
	const FCurveCase Cases[] = {
	    {"constant holds the first key's value", Keys({{0, 1, RCIM_Constant}, {1, 3}}), 0.5f, 1},
	    {"constant reaches the next key at its time", Keys({{0, 1, RCIM_Constant}, {1, 3}}), 1, 3},
	    {"linear blends", Keys({{0, 0}, {2, 1}}), 0.5f, 0.25f},
	    {"the first key's mode draws the segment", Keys({{0, 0, RCIM_Constant}, {1, 4}, {2, 0}}), 1.5f, 2},
	    {"cubic with flat tangents, a quarter in", Keys({{0, 0, RCIM_Cubic}, {1, 1, RCIM_Cubic}}), 0.25f, 0.15625f},
	    {"cubic with flat tangents, halfway", Keys({{0, 0, RCIM_Cubic}, {1, 1, RCIM_Cubic}}), 0.5f, 0.5f},
	    {"cubic tangents are scaled by the segment's length",
	     Keys({{0, 0, RCIM_Cubic, 0, 0.5f}, {2, 1, RCIM_Cubic, 0.5f, 0}}), 0.5f, 0.25f},
	    {"constant extrapolation before", Line, 0, 2},
	    {"constant extrapolation after", Line, 4, 6},
	    {"linear extrapolation before", Keys({{1, 2}, {3, 6}}, RCCE_Linear, RCCE_Linear), 0, 0},
	    {"linear extrapolation after", Keys({{1, 2}, {3, 6}}, RCCE_Linear, RCCE_Linear), 4, 8},
	    {"linear extrapolation after a cubic end follows its arrive tangent",
	     Keys({{0, 0, RCIM_Cubic, 0, 1}, {1, 1, RCIM_Cubic, 3, 0}}, RCCE_Linear, RCCE_Linear), 2, 4},
	    {"linear extrapolation after a constant segment is flat",
	     Keys({{0, 0, RCIM_Constant}, {1, 1}}, RCCE_Linear, RCCE_Linear), 3, 1},
	    {"linear extrapolation of one key is flat", Keys({{1, 3}}, RCCE_Linear, RCCE_Linear), 5, 3},
	    {"cycle extrapolation after", Keys({{1, 2}, {3, 6}}, RCCE_Cycle, RCCE_Cycle), 4.5f, 5},
	    {"cycle extrapolation before", Keys({{1, 2}, {3, 6}}, RCCE_Cycle, RCCE_Cycle), 0.25f, 4.5f},
	    {"a long curve finds its segment",
	     []
	     {
		     FRichCurve C;
		     for (int32 Key = 0; Key < 12; ++Key)
			     C.AddKey(float(Key), float(Key * 2));
		     return C;
	     }(),
	     7.5f, 15},
	    {"no keys and no default: the caller's", FRichCurve(), 1, 5, 5},
	    {"no keys with a default: the curve's", WithDefault, 1, 7, 5},
	    {"a default does not replace keys",
	     []
	     {
		     FRichCurve C = Keys({{0, 1}});
		     C.SetDefaultValue(7);
		     return C;
	     }(),
	     0, 1},
	};
	// EXPECT_EQ compares floats exactly, so the expected values have to be ones a float can hold,
	// like 0.15625 = 5/32.
	for (const FCurveCase& Case : Cases)
		EXPECT_EQ(Case.Curve.Eval(Case.Time, Case.CallerDefault), Case.Expected) << Case.What;
}

TEST(CurveTest, KeysStayInTimeOrderAndEqualTimesInTheOrderAdded)
{
	FRichCurve Curve;
	// The keys go in out of order, and the two at time 1 keep the order they were added in: value
	// 1, then 5. The curve therefore jumps at time 1.
	Curve.AddKey(2, 5);
	Curve.AddKey(0, 0);
	Curve.AddKey(1, 1);
	Curve.AddKey(1, 5);
	TArray<float> Values;
	for (const FRichCurveKey& Key : Curve)
		Values.Add(Key.Value);
	EXPECT_EQ(Values, (TArray<float>{0, 1, 5, 5}));
	// At a shared time the last key of that time starts the next segment.
	EXPECT_EQ(Curve.Eval(1), 5);
	EXPECT_EQ(Curve.Eval(0.5f), 0.5f);

	float Min, Max;
	Curve.GetTimeRange(Min, Max);
	EXPECT_EQ(Min, 0);
	EXPECT_EQ(Max, 2);

	FRichCurve Set;
	// Replacing all keys at once sorts them as well and keeps equal times in list order.
	Set.SetKeys({{1, 1}, {0, 0}, {1, 5}});
	EXPECT_EQ(Set.Keys[1].Value, 1);
	EXPECT_EQ(Set.Keys[2].Value, 5);
}

TEST(CurveTest, VectorAndColourCurvesEvaluateChannelByChannel)
{
	FTestEngine Engine;
	UCurveVector* Vector = NewObject<UCurveVector>();
	Vector->FloatCurves[0] = Keys({{0, 0}, {1, 4}});
	Vector->FloatCurves[1] = Keys({{0, 2, RCIM_Constant}, {1, 8}});
	Vector->FloatCurves[2].SetDefaultValue(9);
	// X blends a quarter of the way to 4, Y holds 2, and Z has no keys and gives its default.
	EXPECT_EQ(Vector->GetVectorValue(0.25f), FVector(1, 2, 9));

	UCurveLinearColor* Colour = NewObject<UCurveLinearColor>();
	Colour->FloatCurves[0] = Keys({{0, 0}, {2, 1}});
	Colour->FloatCurves[1] = Keys({{1, 0.5f}});
	Colour->FloatCurves[3] = Keys({{0, 1}, {2, 0}}, RCCE_Constant, RCCE_Linear);
	EXPECT_EQ(Colour->GetLinearColorValue(0.5f), FLinearColor(0.25f, 0.5f, 0, 0.75f));
	// Alpha falls by 0.5 per unit of time and goes on past its last key to -0.5, so the result
	// isn't clamped. Blue has neither keys nor a default and gives 0.
	EXPECT_EQ(Colour->GetLinearColorValue(3), FLinearColor(1, 0.5f, 0, -0.5f));

	float Min, Max;
	// The range spans the channels together: -1 comes from this one and 1 from the other two.
	Vector->FloatCurves[2] = Keys({{-1, 0}, {0.5f, 0}});
	Vector->GetTimeRange(Min, Max);
	EXPECT_EQ(Min, -1);
	EXPECT_EQ(Max, 1);
}

TEST(CurveTest, RegisteredCurveAssetsLoadByPathAndWinOverTheStructsOwnKeys)
{
	FTestEngine Engine;
	const FString FloatPath = "/Game/Curves/C_Fade.C_Fade";
	const FString VectorPath = "/Game/Curves/C_Sway.C_Sway";
	UCurveBase::RegisterCurveAsset<UCurveFloat>(FloatPath, [](UCurveFloat& C) { C.FloatCurve.AddKey(0, 3); });
	UCurveBase::RegisterCurveAsset<UCurveVector>(VectorPath, [](UCurveVector& C) { C.FloatCurves[1].AddKey(0, 6); });

	UCurveFloat* Fade = LoadObject<UCurveFloat>(nullptr, FloatPath);
	ASSERT_TRUE(Fade);
	EXPECT_EQ(Fade->GetPathName(), FloatPath);
	EXPECT_EQ(Fade->GetFloatValue(10), 3);
	// An asset of another class at the path gives null rather than a wrongly typed pointer.
	EXPECT_EQ(LoadObject<UCurveVector>(nullptr, FloatPath), nullptr);

	FRuntimeFloatCurve Runtime;
	Runtime.EditorCurveData.AddKey(0, 1);
	EXPECT_EQ(Runtime.GetValue(0), 1);
	Runtime.ExternalCurve = Fade;
	EXPECT_EQ(Runtime.GetValue(0), 3);
	// The pointer leads to the asset's own curve, not to a copy.
	EXPECT_EQ(Runtime.GetRichCurveConst(), &Fade->FloatCurve);

	FRuntimeVectorCurve RuntimeVector;
	RuntimeVector.VectorCurves[0].AddKey(0, 1);
	EXPECT_EQ(RuntimeVector.GetValue(0), FVector(1, 0, 0));
	RuntimeVector.ExternalCurve = LoadObject<UCurveVector>(nullptr, VectorPath);
	ASSERT_TRUE(RuntimeVector.ExternalCurve);
	// The asset replaces the channels together: the struct's own X key of 1 no longer shows,
	// though the asset has no X keys.
	EXPECT_EQ(RuntimeVector.GetValue(0), FVector(0, 6, 0));
	EXPECT_EQ(RuntimeVector.GetRichCurve(3), nullptr);

	// Registration goes through static calls, so the paths are taken out again to keep them from
	// later tests.
	FAssetRegistry::UnregisterAsset(FloatPath);
	FAssetRegistry::UnregisterAsset(VectorPath);
}

TEST(CurveTest, DuplicatedCurvesCarryTheirKeysExtrapolationAndDefault)
{
	FTestEngine Engine;
	UCurveVector* Source = NewObject<UCurveVector>();
	Source->FloatCurves[0] = Keys({{0, 0, RCIM_Cubic, 0, 2}, {1, 1, RCIM_Constant}}, RCCE_Cycle, RCCE_Linear);
	Source->FloatCurves[2].SetDefaultValue(4);
	UCurveVector* Copy = DuplicateObject(Source, GetTransientPackage());
	ASSERT_TRUE(Copy);
	for (int32 Channel = 0; Channel < 3; ++Channel)
		EXPECT_EQ(Copy->FloatCurves[Channel], Source->FloatCurves[Channel]) << Channel;
}

TEST(CurveTest, RuntimeCurvesCopyTheirCurvesAndExternalAssetThroughReflection)
{
	FTestEngine Engine;
	UCurveVector* Asset = NewObject<UCurveVector>();
	FRuntimeVectorCurve Source;
	Source.VectorCurves[1] = Keys({{0, 1}, {1, 2}}, RCCE_Linear, RCCE_Cycle);
	Source.ExternalCurve = Asset;
	FRuntimeVectorCurve Copy;
	// Copy starts out default, so a member that the reflected copy left out would show up as a
	// difference.
	StaticStruct<FRuntimeVectorCurve>()->CopyScriptStruct(&Copy, &Source);
	EXPECT_EQ(Copy.VectorCurves[1], Source.VectorCurves[1]);
	EXPECT_EQ(Copy.ExternalCurve, Asset);

	FRuntimeFloatCurve FloatSource;
	FloatSource.EditorCurveData = Keys({{0, 0, RCIM_Cubic, 0, 1}, {2, 1}});
	FRuntimeFloatCurve FloatCopy;
	StaticStruct<FRuntimeFloatCurve>()->CopyScriptStruct(&FloatCopy, &FloatSource);
	EXPECT_EQ(FloatCopy.EditorCurveData, FloatSource.EditorCurveData);
	// FloatSource never sets ExternalCurve, so the copy can't show that it is reflected; it is
	// looked up by name instead.
	EXPECT_TRUE(StaticStruct<FRuntimeFloatCurve>()->FindPropertyByName("ExternalCurve"));
}
