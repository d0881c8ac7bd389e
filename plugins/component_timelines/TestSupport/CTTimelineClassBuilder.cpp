/*
 * Builds script classes with timelines and logs the calls those timelines make. Each track method
 * creates its curve, adds the track to the template and then declares the member or function the
 * track names, so a template never has to be matched by hand-written members. Declarations go
 * through AddMember and AddRecordingFunction, which skip a name they already have, so several
 * tracks may share a target. The generated functions write to one log shared by the whole process,
 * which callers read, drain with Take or clear with Reset.
 */
#include "CTTestSupport/CTTimelineClassBuilder.h"

#include "UObject/ObjectGlobals.h"

TArray<FString>& FCTCallLog::Lines()
{
	// A function-local static outlives each test, so lines from one run stay until they are taken
	// or reset.
	static TArray<FString> Log;
	return Log;
}

bool& FCTCallLog::Enabled()
{
	static bool bEnabled = true;
	return bEnabled;
}

int32 FCTCallLog::Take(FName FunctionName)
{
	// The leading dot makes the whole function name match: "Lamp.E1" ends with ".E1", while
	// "Lamp.FadeE1" does not.
	const FString Suffix = "." + FunctionName.ToString();
	return Lines().RemoveAll([&](const FString& Line)
	                         { return Line.EndsWith(Suffix.View(), ESearchCase::CaseSensitive); });
}

namespace
{
void FillCurve(FRichCurve& Curve, FCTTimelineClassBuilder::FKeys Keys)
{
	for (const FRichCurveKey& Key : Keys)
		Curve.AddKey(Key);
}
} // namespace

FCTTimelineClassBuilder::FCTTimelineClassBuilder(const FString& ClassPath, UClass* Parent) : Builder(ClassPath, Parent)
{
}

template <typename T>
void FCTTimelineClassBuilder::AddMember(FName Name)
{
	// The class lookup also finds members declared directly through Script(), which the Members
	// list does not know about.
	if (Name.IsNone() || Members.Contains(Name) || Builder.GetClass()->FindPropertyByName(Name))
		return;
	Members.Add(Name);
	Builder.AddProperty<T>(Name, CPF_Edit | CPF_BlueprintVisible);
}

void FCTTimelineClassBuilder::AddRecordingFunction(FName Name, FBody Hook)
{
	// The first declaration wins: a later call with the same name adds no function and drops its
	// Hook.
	if (Name.IsNone() || Functions.Contains(Name))
		return;
	Functions.Add(Name);
	Builder.AddFunction<void()>(Name, {},
	                            [Name, Hook = std::move(Hook)](UObject* Self)
	                            {
		                            // The switch is read at each call, not when the function is
		                            // built, so logging can be turned off for a class that already
		                            // exists.
		                            if (FCTCallLog::Enabled())
			                            FCTCallLog::Lines().Add(Self->GetName() + "." + Name.ToString());
		                            if (Hook)
			                            Hook(Self);
	                            });
}

UTimelineTemplate* FCTTimelineClassBuilder::AddTimeline(FName Name, float Length, bool bVariable)
{
	UTimelineTemplate* Timeline = UTimelineTemplate::AddToClass(Builder.GetClass(), Name);
	Timeline->TimelineLength = Length;
	if (bVariable)
	{
		Timeline->VariableName = Name;
		AddMember<UTimelineComponent*>(Name);
	}
	return Timeline;
}

void FCTTimelineClassBuilder::AddFloatTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName,
                                            FKeys Keys)
{
	// The template is the curve's outer, which ties the curve to the class that uses it.
	UCurveFloat* Curve = NewObject<UCurveFloat>(Timeline);
	FillCurve(Curve->FloatCurve, Keys);
	Timeline->FloatTracks.Add({TrackName, PropertyName, Curve});
	AddMember<float>(PropertyName);
}

void FCTTimelineClassBuilder::AddVectorTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName, FKeys X,
                                             FKeys Y, FKeys Z)
{
	UCurveVector* Curve = NewObject<UCurveVector>(Timeline);
	FillCurve(Curve->FloatCurves[0], X);
	FillCurve(Curve->FloatCurves[1], Y);
	FillCurve(Curve->FloatCurves[2], Z);
	Timeline->VectorTracks.Add({TrackName, PropertyName, Curve});
	AddMember<FVector>(PropertyName);
}

void FCTTimelineClassBuilder::AddColorTrack(UTimelineTemplate* Timeline, FName TrackName, FName PropertyName, FKeys R,
                                            FKeys G, FKeys B, FKeys A)
{
	UCurveLinearColor* Curve = NewObject<UCurveLinearColor>(Timeline);
	FillCurve(Curve->FloatCurves[0], R);
	FillCurve(Curve->FloatCurves[1], G);
	FillCurve(Curve->FloatCurves[2], B);
	FillCurve(Curve->FloatCurves[3], A);
	Timeline->LinearColorTracks.Add({TrackName, PropertyName, Curve});
	AddMember<FLinearColor>(PropertyName);
}

void FCTTimelineClassBuilder::AddEventTrack(UTimelineTemplate* Timeline, FName TrackName, FName FunctionName,
                                            std::initializer_list<float> Times, FBody Hook)
{
	UCurveFloat* Curve = NewObject<UCurveFloat>(Timeline);
	// Event tracks use only the key times, so the value is a constant 0. Times {0.5, 1.5} give two
	// events.
	for (float Time : Times)
		Curve->FloatCurve.AddKey(Time, 0.f);
	Timeline->EventTracks.Add({TrackName, FunctionName, Curve});
	AddRecordingFunction(FunctionName, std::move(Hook));
}

void FCTTimelineClassBuilder::SetDirection(UTimelineTemplate* Timeline, FName PropertyName)
{
	Timeline->DirectionPropertyName = PropertyName;
	AddMember<ETimelineDirection::Type>(PropertyName);
}

void FCTTimelineClassBuilder::SetUpdateFunction(UTimelineTemplate* Timeline, FName FunctionName, FBody Hook)
{
	Timeline->UpdateFunctionName = FunctionName;
	AddRecordingFunction(FunctionName, std::move(Hook));
}

void FCTTimelineClassBuilder::SetFinishedFunction(UTimelineTemplate* Timeline, FName FunctionName, FBody Hook)
{
	Timeline->FinishedFunctionName = FunctionName;
	AddRecordingFunction(FunctionName, std::move(Hook));
}
