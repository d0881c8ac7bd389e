// UTimelineTemplate: the description of one timeline authored in a script class (length, flags, tracks and the
// names of the members and functions it drives), kept alive by the class's Timelines list.
#pragma once

#include "Components/TimelineComponent.h"
#include "Engine/EngineBaseTypes.h"

class UBlueprintGeneratedClass;

DECLARE_ENUM(ETickingGroup, Engine, {"TG_PrePhysics", TG_PrePhysics}, {"TG_StartPhysics", TG_StartPhysics},
             {"TG_DuringPhysics", TG_DuringPhysics}, {"TG_EndPhysics", TG_EndPhysics},
             {"TG_PostPhysics", TG_PostPhysics}, {"TG_PostUpdateWork", TG_PostUpdateWork},
             {"TG_LastDemotable", TG_LastDemotable}, {"TG_NewlySpawned", TG_NewlySpawned})

// An event track: the curve's key times are the event times.
struct FTTEventTrack
{
	FName TrackName;
	FName FunctionName;
	UCurveFloat* CurveKeys = nullptr;
};
DECLARE_STRUCT_EXTERN(FTTEventTrack)

struct FTTFloatTrack
{
	FName TrackName;
	FName PropertyName;
	UCurveFloat* CurveFloat = nullptr;
};
DECLARE_STRUCT_EXTERN(FTTFloatTrack)

struct FTTVectorTrack
{
	FName TrackName;
	FName PropertyName;
	UCurveVector* CurveVector = nullptr;
};
DECLARE_STRUCT_EXTERN(FTTVectorTrack)

struct FTTLinearColorTrack
{
	FName TrackName;
	FName PropertyName;
	UCurveLinearColor* CurveLinearColor = nullptr;
};
DECLARE_STRUCT_EXTERN(FTTLinearColorTrack)

class UTimelineTemplate : public UObject
{
	DECLARE_CLASS(UTimelineTemplate, UObject)
	static void RegisterReflection(TClassBuilder<UTimelineTemplate>& B);

	float TimelineLength = 5.f;
	ETimelineLengthMode LengthMode = TL_TimelineLength;
	bool bAutoPlay = false;
	bool bLoop = false;
	bool bReplicated = false;
	bool bIgnoreTimeDilation = false;
	ETickingGroup TimelineTickGroup = TG_PrePhysics;
	float PlayRate = 1.f;

	TArray<FTTEventTrack> EventTracks;
	TArray<FTTFloatTrack> FloatTracks;
	TArray<FTTVectorTrack> VectorTracks;
	TArray<FTTLinearColorTrack> LinearColorTracks;

	// The owner's member that holds the timeline component, its direction member and the functions called after
	// each update and when playback finishes (none: not used).
	FName VariableName;
	FName DirectionPropertyName;
	FName UpdateFunctionName;
	FName FinishedFunctionName;

	// Appends a new template named "<TimelineName>_Template" to Class's Timelines; null without a class.
	static UTimelineTemplate* AddToClass(UBlueprintGeneratedClass* Class, FName TimelineName);
};
