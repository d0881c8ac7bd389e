/*
 * Keeps a curve as keys sorted by time and evaluates it at any time. AddKey and SetKeys maintain
 * the order that GetTimeRange and the search in Eval depend on. Eval first holds, extends or wraps
 * times outside the keys, then finds the two keys around the time, and EvalSegment blends them in
 * the mode of the earlier one.
 */
#include "Curves/RichCurve.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_STRUCT(FRichCurveKey, Engine)
void RegisterStructMembers(TStructBuilder<FRichCurveKey>& B)
{
	B.Property("InterpMode", &FRichCurveKey::InterpMode);
	B.Property("Time", &FRichCurveKey::Time);
	B.Property("Value", &FRichCurveKey::Value);
	B.Property("ArriveTangent", &FRichCurveKey::ArriveTangent);
	B.Property("LeaveTangent", &FRichCurveKey::LeaveTangent);
}

IMPLEMENT_STRUCT(FRichCurve, Engine)
void RegisterStructMembers(TStructBuilder<FRichCurve>& B)
{
	B.Property("Keys", &FRichCurve::Keys);
	B.Property("PreInfinityExtrap", &FRichCurve::PreInfinityExtrap);
	B.Property("PostInfinityExtrap", &FRichCurve::PostInfinityExtrap);
	B.Property("DefaultValue", &FRichCurve::DefaultValue);
}

int32 FRichCurve::AddKey(float Time, float Value, ERichCurveInterpMode Mode, float ArriveTangent, float LeaveTangent)
{
	return AddKey(FRichCurveKey(Time, Value, Mode, ArriveTangent, LeaveTangent));
}

int32 FRichCurve::AddKey(const FRichCurveKey& Key)
{
	// A key goes after those of the same time, and Eval then uses the last of them from that time
	// on.
	const auto At = std::upper_bound(Keys.begin(), Keys.end(), Key.Time,
	                                 [](float Time, const FRichCurveKey& Other) { return Time < Other.Time; });
	const int32 Index = int32(At - Keys.begin());
	Keys.Insert(Key, Index);
	return Index;
}

void FRichCurve::SetKeys(const TArray<FRichCurveKey>& InKeys)
{
	Keys = InKeys;
	// The sort is stable because the order of keys with equal times decides which value holds.
	Keys.StableSort([](const FRichCurveKey& A, const FRichCurveKey& B) { return A.Time < B.Time; });
}

void FRichCurve::GetTimeRange(float& OutMin, float& OutMax) const
{
	OutMin = Keys.IsEmpty() ? 0.f : Keys[0].Time;
	OutMax = Keys.IsEmpty() ? 0.f : Keys.Last().Time;
}

namespace
{
float EvalSegment(const FRichCurveKey& A, const FRichCurveKey& B, float Time)
{
	const float Span = B.Time - A.Time;
	if (A.InterpMode == RCIM_Constant || Span <= 0.f)
		return A.Value;
	const float T = (Time - A.Time) / Span;
	if (A.InterpMode == RCIM_Linear)
		return A.Value + (B.Value - A.Value) * T;
	// Hermite basis over the unit segment; the tangents are per second, so they scale by the segment's length.
	const float T2 = T * T;
	const float T3 = T2 * T;
	// At T = 0 only H00 is 1 and at T = 1 only H01, so the curve meets both keys. Halfway between
	// values 0 and 10 with zero tangents, H01 is 0.5 and the result 5.
	const float H00 = 2.f * T3 - 3.f * T2 + 1.f;
	const float H10 = T3 - 2.f * T2 + T;
	const float H01 = -2.f * T3 + 3.f * T2;
	const float H11 = T3 - T2;
	return H00 * A.Value + H10 * A.LeaveTangent * Span + H01 * B.Value + H11 * B.ArriveTangent * Span;
}

// The slope the curve leaves its first key with (bAtEnd false) or arrives at its last key with.
float EndSlope(const TArray<FRichCurveKey>& Keys, bool bAtEnd)
{
	if (Keys.Num() < 2)
		return 0.f;
	// A key's mode shapes the segment after it, so the slope at the end depends on the
	// second-to-last key's mode.
	const int32 First = bAtEnd ? Keys.Num() - 2 : 0;
	const FRichCurveKey& A = Keys[First];
	const FRichCurveKey& B = Keys[First + 1];
	const float Span = B.Time - A.Time;
	switch (A.InterpMode)
	{
	case RCIM_Linear:
		return Span > 0.f ? (B.Value - A.Value) / Span : 0.f;
	case RCIM_Cubic:
		return bAtEnd ? B.ArriveTangent : A.LeaveTangent;
	default:
		return 0.f;
	}
}
} // namespace

float FRichCurve::Eval(float InTime, float InDefaultValue) const
{
	// The curve's own default, if set, wins over the caller's.
	if (Keys.IsEmpty())
		return HasDefaultValue() ? DefaultValue : InDefaultValue;
	const FRichCurveKey& FirstKey = Keys[0];
	const FRichCurveKey& LastKey = Keys.Last();
	// NaN fails every comparison below, so it is answered here.
	if (std::isnan(InTime))
		return FirstKey.Value;
	const float Range = LastKey.Time - FirstKey.Time;
	if (InTime < FirstKey.Time || InTime > LastKey.Time)
	{
		const bool bAfter = InTime > LastKey.Time;
		const ERichCurveExtrapolation Extrap = bAfter ? PostInfinityExtrap : PreInfinityExtrap;
		if (Extrap == RCCE_Linear)
		{
			const FRichCurveKey& End = bAfter ? LastKey : FirstKey;
			// Linear keys (0, 0) and (2, 4) have slope 2, so time 3 gives 4 + 2 * 1 = 6.
			return End.Value + EndSlope(Keys, bAfter) * (InTime - End.Time);
		}
		if (Extrap == RCCE_Cycle && Range > 0.f)
		{
			// The result of fmod keeps the sign of the dividend, so times before the first key
			// need one more range. With keys from 1 to 3, time 0 gives 1 - 1 = 0, then 2.
			InTime = FirstKey.Time + std::fmod(InTime - FirstKey.Time, Range);
			if (InTime < FirstKey.Time)
				InTime += Range;
		}
		else
			return bAfter ? LastKey.Value : FirstKey.Value;
	}
	// The last key at or before the time starts the segment; at the last key's time that key's value holds.
	int32 Next = 0;
	const int32 Num = Keys.Num();
	if (Num <= 8)
	{
		// Short curves (the usual case) count the keys at or before the time without branches to mispredict.
		const FRichCurveKey* Data = Keys.GetData();
		// The keys are sorted, so this count equals the index upper_bound would return.
		for (int32 Index = 0; Index < Num; ++Index)
			Next += int32(Data[Index].Time <= InTime);
	}
	else
		Next = int32(std::upper_bound(Keys.begin(), Keys.end(), InTime,
		                              [](float Time, const FRichCurveKey& Key) { return Time < Key.Time; }) -
		             Keys.begin());
	if (Next >= Keys.Num())
		return LastKey.Value;
	if (Next == 0)
		return FirstKey.Value;
	return EvalSegment(Keys[Next - 1], Keys[Next], InTime);
}
