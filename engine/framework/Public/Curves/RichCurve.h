// FRichCurve: a float curve of keys with constant, linear or cubic interpolation, extrapolation at both ends and
// an optional default value. The curves of curve assets, timelines and camera modifiers are made of these.
#pragma once

#include "Core/Array.h"
#include "UObject/ClassBuilder.h"

#include <cfloat>

// How the segment that starts at a key is drawn.
enum ERichCurveInterpMode : uint8
{
	RCIM_Linear,
	RCIM_Constant,
	RCIM_Cubic,
};
DECLARE_ENUM(ERichCurveInterpMode, Engine, {"RCIM_Linear", RCIM_Linear}, {"RCIM_Constant", RCIM_Constant},
             {"RCIM_Cubic", RCIM_Cubic})

// What the curve does before its first key and after its last.
enum ERichCurveExtrapolation : uint8
{
	RCCE_Cycle,
	RCCE_Linear,
	RCCE_Constant,
};
DECLARE_ENUM(ERichCurveExtrapolation, Engine, {"RCCE_Cycle", RCCE_Cycle}, {"RCCE_Linear", RCCE_Linear},
             {"RCCE_Constant", RCCE_Constant})

struct FRichCurveKey
{
	FRichCurveKey() = default;
	FRichCurveKey(float InTime, float InValue, ERichCurveInterpMode InMode = RCIM_Linear, float InArrive = 0.f,
	              float InLeave = 0.f)
	    : InterpMode(InMode), Time(InTime), Value(InValue), ArriveTangent(InArrive), LeaveTangent(InLeave)
	{
	}

	ERichCurveInterpMode InterpMode = RCIM_Linear;
	float Time = 0.f;
	float Value = 0.f;
	// Slopes (value per second) into and out of the key; cubic segments use them.
	float ArriveTangent = 0.f;
	float LeaveTangent = 0.f;

	friend bool operator==(const FRichCurveKey&, const FRichCurveKey&) = default;
};
DECLARE_STRUCT_EXTERN(FRichCurveKey)

// Evaluation rules:
// - between two keys, by the first key's mode: constant holds the first value; linear blends; cubic is the Hermite
//   segment from the first key's leave tangent to the second key's arrive tangent, each scaled by the segment's
//   length;
// - before the first key and after the last, by the extrapolation of that end: constant holds the end value;
//   linear continues along the end segment's slope (the line of a linear segment, the end key's tangent of a cubic
//   one, flat after a constant one or with one key); cycle repeats the keyed range;
// - with no keys, the curve's default value when one is set, else the caller's.
struct FRichCurve
{
	// Sorted by time; keys of equal time stay in the order they were added.
	TArray<FRichCurveKey> Keys;
	ERichCurveExtrapolation PreInfinityExtrap = RCCE_Constant;
	ERichCurveExtrapolation PostInfinityExtrap = RCCE_Constant;
	// FLT_MAX means "not set".
	float DefaultValue = FLT_MAX;

	// Inserts after every key at or before Time; answers the key's index.
	int32 AddKey(float Time, float Value, ERichCurveInterpMode Mode = RCIM_Linear, float ArriveTangent = 0.f,
	             float LeaveTangent = 0.f);
	int32 AddKey(const FRichCurveKey& Key);
	// Replaces every key; they are sorted by time, keeping the given order among equal times.
	void SetKeys(const TArray<FRichCurveKey>& InKeys);
	void Reset() { Keys.Reset(); }
	int32 GetNumKeys() const { return Keys.Num(); }
	bool IsEmpty() const { return Keys.IsEmpty(); }
	const TArray<FRichCurveKey>& GetConstRefOfKeys() const { return Keys; }
	auto begin() const { return Keys.begin(); }
	auto end() const { return Keys.end(); }

	void SetDefaultValue(float Value) { DefaultValue = Value; }
	void ClearDefaultValue() { DefaultValue = FLT_MAX; }
	bool HasDefaultValue() const { return DefaultValue != FLT_MAX; }
	float GetDefaultValue() const { return DefaultValue; }

	// The first and last key times; both 0 without keys.
	void GetTimeRange(float& OutMin, float& OutMax) const;
	float Eval(float InTime, float InDefaultValue = 0.f) const;

	friend bool operator==(const FRichCurve&, const FRichCurve&) = default;
};
DECLARE_STRUCT_EXTERN(FRichCurve)
