#include "Engine/TimelineTemplate.h"

#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/ObjectGlobals.h"

IMPLEMENT_CLASS(UTimelineTemplate, Engine)
IMPLEMENT_STRUCT(FTTEventTrack, Engine)
IMPLEMENT_STRUCT(FTTFloatTrack, Engine)
IMPLEMENT_STRUCT(FTTVectorTrack, Engine)
IMPLEMENT_STRUCT(FTTLinearColorTrack, Engine)

void RegisterStructMembers(TStructBuilder<FTTEventTrack>& B)
{
	B.Property("TrackName", &FTTEventTrack::TrackName);
	B.Property("FunctionName", &FTTEventTrack::FunctionName);
	B.Property("CurveKeys", &FTTEventTrack::CurveKeys);
}

void RegisterStructMembers(TStructBuilder<FTTFloatTrack>& B)
{
	B.Property("TrackName", &FTTFloatTrack::TrackName);
	B.Property("PropertyName", &FTTFloatTrack::PropertyName);
	B.Property("CurveFloat", &FTTFloatTrack::CurveFloat);
}

void RegisterStructMembers(TStructBuilder<FTTVectorTrack>& B)
{
	B.Property("TrackName", &FTTVectorTrack::TrackName);
	B.Property("PropertyName", &FTTVectorTrack::PropertyName);
	B.Property("CurveVector", &FTTVectorTrack::CurveVector);
}

void RegisterStructMembers(TStructBuilder<FTTLinearColorTrack>& B)
{
	B.Property("TrackName", &FTTLinearColorTrack::TrackName);
	B.Property("PropertyName", &FTTLinearColorTrack::PropertyName);
	B.Property("CurveLinearColor", &FTTLinearColorTrack::CurveLinearColor);
}

void UTimelineTemplate::RegisterReflection(TClassBuilder<UTimelineTemplate>& B)
{
	B.Property("TimelineLength", &UTimelineTemplate::TimelineLength);
	B.Property("LengthMode", &UTimelineTemplate::LengthMode);
	B.Property("bAutoPlay", &UTimelineTemplate::bAutoPlay);
	B.Property("bLoop", &UTimelineTemplate::bLoop);
	B.Property("bReplicated", &UTimelineTemplate::bReplicated);
	B.Property("bIgnoreTimeDilation", &UTimelineTemplate::bIgnoreTimeDilation);
	B.Property("TimelineTickGroup", &UTimelineTemplate::TimelineTickGroup);
	B.Property("PlayRate", &UTimelineTemplate::PlayRate);
	B.Property("EventTracks", &UTimelineTemplate::EventTracks);
	B.Property("FloatTracks", &UTimelineTemplate::FloatTracks);
	B.Property("VectorTracks", &UTimelineTemplate::VectorTracks);
	B.Property("LinearColorTracks", &UTimelineTemplate::LinearColorTracks);
	B.Property("VariableName", &UTimelineTemplate::VariableName);
	B.Property("DirectionPropertyName", &UTimelineTemplate::DirectionPropertyName);
	B.Property("UpdateFunctionName", &UTimelineTemplate::UpdateFunctionName);
	B.Property("FinishedFunctionName", &UTimelineTemplate::FinishedFunctionName);
}

UTimelineTemplate* UTimelineTemplate::AddToClass(UBlueprintGeneratedClass* Class, FName TimelineName)
{
	if (!Class)
		return nullptr;
	FName Name(TimelineName.ToString() + "_Template");
	if (StaticFindObjectFast(nullptr, Class, Name))
		Name = MakeUniqueObjectName(Class, StaticClass(), Name);
	UTimelineTemplate* Template = NewObject<UTimelineTemplate>(Class, Name);
	if (Template)
		Class->Timelines.Add(Template);
	return Template;
}
