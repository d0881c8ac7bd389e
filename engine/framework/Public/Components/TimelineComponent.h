// UTimelineComponent: plays a timeline of curve tracks and events on an actor. Each tick it moves the playback
// position, writes the tracks' values into members of its property-set object by name, calls their callbacks,
// fires the events it passes and calls the update and finished functions.
//
// Playback rules:
// - Play plays forward from the current position, Reverse backward from it; PlayFromStart and ReverseFromEnd jump
//   to 0 or the end first (without events). Stop stops where it is and never calls the finished function.
// - The step of a tick is the component's tick delta (the frame delta scaled by the world's and the owner's time
//   dilation), or the frame's undilated delta when time dilation is ignored, times the play rate. A negative play
//   rate moves the other way. The position stays in [0, length].
// - Without looping, reaching the end of the direction of travel clamps there and ends playback; with looping the
//   position wraps around, once per lap for steps longer than a lap (at most MaxLapsPerStep laps fire events). A
//   looping timeline of length 0 stays at 0 and passes nothing.
// - A pass from the old position to the new one fires each event in it once, in the direction of travel: forward
//   the times in [old, new), backward the times in (new, old]. A pass that reaches the end of its direction (0
//   backward) includes it: the tick that ends playback, the first half of a wrap. A wrap is two passes: to the
//   end, then on from the other end. Events of equal time fire in the order they were added, either way.
// - Order within one tick: the new position; track values written and their callbacks called; events; the
//   direction member; the update function; then, when playback ended, stop and call the finished function.
// - SetPlaybackPosition clamps to [0, length] and fires events by the same rule, in the direction of the move,
//   when asked; it writes the track values and the direction member, and calls the update function when asked.
//   SetNewTime moves without events and with the update.
// - Play at the forward end of a timeline that does not loop ends again on the next tick: the events at the end
//   fire again and the finished function is called again.
// - The length is the set length, or in last-key mode the latest key time over every track and event.
// - Members written by name: a float track writes a float or double member, a vector track an FVector member, a
//   colour track an FLinearColor member, the direction an ETimelineDirection byte or enum member. A missing member
//   or one of another type is skipped. The property-set object and the bound functions are held weakly: once a
//   property-set object that was set is gone, nothing is written or called.
// - Playing enables the component's tick; it is disabled again when playback ends or stops.
#pragma once

#include "Components/ActorComponent.h"
#include "Curves/CurveFloat.h"
#include "Curves/CurveLinearColor.h"
#include "Curves/CurveVector.h"
#include "UObject/DelegateMacros.h"
#include "UObject/WeakObjectPtr.h"

class FProperty;

DECLARE_DYNAMIC_DELEGATE(FOnTimelineEvent)
DECLARE_DYNAMIC_DELEGATE_OneParam(FOnTimelineFloat, float, Output)
    DECLARE_DYNAMIC_DELEGATE_OneParam(FOnTimelineVector, FVector, Output)
        DECLARE_DYNAMIC_DELEGATE_OneParam(FOnTimelineLinearColor, FLinearColor, Output)

            enum ETimelineLengthMode : uint8 {
	            TL_TimelineLength,
	            TL_LastKeyFrame,
            };
DECLARE_ENUM(ETimelineLengthMode, Engine, {"TL_TimelineLength", TL_TimelineLength},
             {"TL_LastKeyFrame", TL_LastKeyFrame})

namespace ETimelineDirection
{
enum Type : uint8
{
	Forward,
	Backward,
};
inline UEnum* StaticEnumOf(const Type*)
{
	return ::UE::Object::Private::GetNativeEnum<Type>("ETimelineDirection", "Engine",
	                                                  {{"Forward", Forward}, {"Backward", Backward}});
}
} // namespace ETimelineDirection

class UTimelineComponent : public UActorComponent
{
	DECLARE_CLASS(UTimelineComponent, UActorComponent)
	static void RegisterReflection(TClassBuilder<UTimelineComponent>& B);

	UTimelineComponent();

	// Laps of one step that fire their events; the position still wraps by the whole step.
	static constexpr int32 MaxLapsPerStep = 64;

	// Setup.
	void SetPropertySetObject(UObject* Object);
	UObject* GetPropertySetObject() const { return PropertySetObject.Get(); }
	void SetDirectionPropertyName(FName Name);
	FName GetDirectionPropertyName() const { return DirectionPropertyName; }
	void SetTimelineLength(float NewLength);
	void SetTimelineLengthMode(ETimelineLengthMode NewMode) { LengthMode = NewMode; }
	ETimelineLengthMode GetTimelineLengthMode() const { return LengthMode; }

	// Tracks. A null curve adds nothing.
	void AddEvent(float Time, const FOnTimelineEvent& Event);
	void AddInterpFloat(UCurveFloat* Curve, const FOnTimelineFloat& InterpFunc, FName PropertyName = NAME_None,
	                    FName TrackName = NAME_None);
	void AddInterpVector(UCurveVector* Curve, const FOnTimelineVector& InterpFunc, FName PropertyName = NAME_None,
	                     FName TrackName = NAME_None);
	void AddInterpLinearColor(UCurveLinearColor* Curve, const FOnTimelineLinearColor& InterpFunc,
	                          FName PropertyName = NAME_None, FName TrackName = NAME_None);
	void SetTimelinePostUpdateFunc(const FOnTimelineEvent& Func) { PostUpdateFunc = Func; }
	void SetTimelineFinishedFunc(const FOnTimelineEvent& Func) { FinishedFunc = Func; }

	// Playback.
	void Play();
	void PlayFromStart();
	void Reverse();
	void ReverseFromEnd();
	void Stop();
	void SetPlaybackPosition(float NewPosition, bool bFireEvents, bool bFireUpdate = true);
	void SetNewTime(float NewTime);
	void SetPlayRate(float NewRate) { PlayRate = NewRate; }
	float GetPlayRate() const { return PlayRate; }
	void SetLooping(bool bNewLooping) { bLooping = bNewLooping; }
	void SetIgnoreTimeDilation(bool bNewIgnore) { bIgnoreTimeDilation = bNewIgnore; }
	bool GetIgnoreTimeDilation() const { return bIgnoreTimeDilation; }

	// Queries.
	bool IsPlaying() const { return bPlaying; }
	bool IsReversing() const { return bReversePlayback; }
	bool IsLooping() const { return bLooping; }
	float GetPlaybackPosition() const { return Position; }
	float GetTimelineLength() const;
	int32 GetNumEvents() const { return Events.Num(); }

	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	// A member found by name on the property-set object's class, looked up again when the class changes.
	struct FMemberRef
	{
		FName Name;
		const UClass* Class = nullptr;
		FProperty* Property = nullptr;
	};
	struct FEventEntry
	{
		float Time = 0.f;
		FOnTimelineEvent Event;
	};
	template <typename CurveType, typename FuncType>
	struct TInterpTrack
	{
		CurveType* Curve = nullptr;
		FuncType InterpFunc;
		FName TrackName;
		FMemberRef Member;
	};

	// Moves by Step (signed: forward when positive) and runs the tick's calls; answers whether playback ended.
	bool Advance(float Step);
	// Fires the events of one pass; bIncludeEnd adds the far end point.
	void FireEvents(float From, float To, bool bForward, bool bIncludeEnd);
	// Values, callbacks, direction member and (when asked) the update function at the current position.
	void ApplyPosition(bool bFireUpdate);
	void WriteTracks(UObject* Target);
	void WriteDirection(UObject* Target);
	// False when a property-set object was set and is gone: nothing may be written or called.
	bool CanCall(UObject*& OutTarget) const;
	FProperty* Resolve(FMemberRef& Ref, UObject* Target) const;
	void StopTicking();

	TArray<FEventEntry> Events;
	TArray<TInterpTrack<UCurveFloat, FOnTimelineFloat>> FloatTracks;
	TArray<TInterpTrack<UCurveVector, FOnTimelineVector>> VectorTracks;
	TArray<TInterpTrack<UCurveLinearColor, FOnTimelineLinearColor>> ColorTracks;
	FOnTimelineEvent PostUpdateFunc;
	FOnTimelineEvent FinishedFunc;
	FWeakObjectPtr PropertySetObject;
	FName DirectionPropertyName;
	FMemberRef DirectionMember;

	float Length = 5.f;
	ETimelineLengthMode LengthMode = TL_TimelineLength;
	float PlayRate = 1.f;
	float Position = 0.f;
	bool bPlaying = false;
	bool bReversePlayback = false;
	bool bLooping = false;
	bool bIgnoreTimeDilation = false;
};
