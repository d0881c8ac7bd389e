/*
 * Moves a playback position along a timeline and turns it into curve values and timed events. Play
 * and Reverse set the direction and switch the tick on; each tick scales the frame time by the
 * play rate, and Advance moves Position, writes the curve values, fires the events it passed, then
 * writes the direction and calls the update callback. SetPlaybackPosition does the same for a
 * jump, without needing the tick. AddEvent keeps Events sorted by time, which the binary searches
 * in FireEvents rely on. Curve values and direction go into properties of PropertySetObject, found
 * by name and remembered per class.
 */
#include "Components/TimelineComponent.h"

#include "Engine/World.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"

#include <algorithm>
#include <cmath>
#include <utility>

IMPLEMENT_CLASS(UTimelineComponent, Engine)

namespace
{
// Most tracks carry no callback; skipping those saves resolving an empty binding every tick.
template <typename DelegateType, typename... A>
void CallIfNamed(const DelegateType& Delegate, A&&... Args)
{
	if (!Delegate.GetFunctionName().IsNone())
		Delegate.ExecuteIfBound(std::forward<A>(Args)...);
}
} // namespace

void UTimelineComponent::RegisterReflection(TClassBuilder<UTimelineComponent>& B)
{
	B.Function("Play", &UTimelineComponent::Play);
	B.Function("PlayFromStart", &UTimelineComponent::PlayFromStart);
	B.Function("Reverse", &UTimelineComponent::Reverse);
	B.Function("ReverseFromEnd", &UTimelineComponent::ReverseFromEnd);
	B.Function("Stop", &UTimelineComponent::Stop);
	B.Function("SetPlaybackPosition", &UTimelineComponent::SetPlaybackPosition, FUNC_BlueprintCallable,
	           {"NewPosition", "bFireEvents", "bFireUpdate"});
	B.Function("SetNewTime", &UTimelineComponent::SetNewTime, FUNC_BlueprintCallable, {"NewTime"});
	B.Function("SetPlayRate", &UTimelineComponent::SetPlayRate, FUNC_BlueprintCallable, {"NewRate"});
	B.Function("SetLooping", &UTimelineComponent::SetLooping, FUNC_BlueprintCallable, {"bNewLooping"});
	B.Function("IsPlaying", &UTimelineComponent::IsPlaying);
	B.Function("IsReversing", &UTimelineComponent::IsReversing);
	B.Function("GetPlaybackPosition", &UTimelineComponent::GetPlaybackPosition);
	B.Function("GetTimelineLength", &UTimelineComponent::GetTimelineLength);
}

UTimelineComponent::UTimelineComponent()
{
	PrimaryComponentTick.bCanEverTick = true;
	// Idle timelines cost nothing per frame; playing turns the tick on.
	SetComponentTickEnabled(false);
}

void UTimelineComponent::SetPropertySetObject(UObject* Object)
{
	PropertySetObject = Object;
}

void UTimelineComponent::SetDirectionPropertyName(FName Name)
{
	DirectionPropertyName = Name;
	// A fresh reference drops the class and property remembered for the former name, so the next
	// write looks the new one up.
	DirectionMember = FMemberRef{Name};
}

void UTimelineComponent::SetTimelineLength(float NewLength)
{
	// Length is later the upper bound of std::clamp, which needs it to be at least 0: negative
	// lengths become 0 and non-finite ones are ignored.
	if (std::isfinite(NewLength))
		Length = std::max(NewLength, 0.f);
}

// Outside TL_TimelineLength mode the length is the latest event time or curve end, and at least 0:
// an event at 2 and a curve ending at 3.5 give 3.5. It is worked out on each call, so it can
// change between two steps.
float UTimelineComponent::GetTimelineLength() const
{
	if (LengthMode == TL_TimelineLength)
		return Length;
	float Last = 0.f;
	for (const FEventEntry& Entry : Events)
		Last = std::max(Last, Entry.Time);
	const auto Consider = [&Last](const UCurveBase* Curve)
	{
		float Min, Max;
		if (!Curve)
			return;
		Curve->GetTimeRange(Min, Max);
		Last = std::max(Last, Max);
	};
	for (const auto& Track : FloatTracks)
		Consider(Track.Curve);
	for (const auto& Track : VectorTracks)
		Consider(Track.Curve);
	for (const auto& Track : ColorTracks)
		Consider(Track.Curve);
	return Last;
}

void UTimelineComponent::AddEvent(float Time, const FOnTimelineEvent& Event)
{
	if (!std::isfinite(Time))
		return;
	// Inserting after events of the same time keeps equal times in the order they were added. A
	// NaN time would break the sorting, which is why it is refused above.
	const auto At = std::upper_bound(Events.begin(), Events.end(), Time,
	                                 [](float T, const FEventEntry& Entry) { return T < Entry.Time; });
	Events.Insert(FEventEntry{Time, Event}, int32(At - Events.begin()));
}

void UTimelineComponent::AddInterpFloat(UCurveFloat* Curve, const FOnTimelineFloat& InterpFunc, FName PropertyName,
                                        FName TrackName)
{
	// A null curve adds no track. The property is not looked up here but at the first write, when
	// the target's class is known.
	if (Curve)
		FloatTracks.Add({Curve, InterpFunc, TrackName, FMemberRef{PropertyName}});
}

void UTimelineComponent::AddInterpVector(UCurveVector* Curve, const FOnTimelineVector& InterpFunc, FName PropertyName,
                                         FName TrackName)
{
	if (Curve)
		VectorTracks.Add({Curve, InterpFunc, TrackName, FMemberRef{PropertyName}});
}

void UTimelineComponent::AddInterpLinearColor(UCurveLinearColor* Curve, const FOnTimelineLinearColor& InterpFunc,
                                              FName PropertyName, FName TrackName)
{
	if (Curve)
		ColorTracks.Add({Curve, InterpFunc, TrackName, FMemberRef{PropertyName}});
}

// Playback goes on from the current position. Started at the end without looping and with a
// positive rate, it finishes on the next tick.
void UTimelineComponent::Play()
{
	Activate();
	SetComponentTickEnabled(true);
	bReversePlayback = false;
	bPlaying = true;
}

void UTimelineComponent::PlayFromStart()
{
	// The direction member written by the jump is already the one of the playback that follows.
	bReversePlayback = false;
	// The jump fires no events, but one at time 0 is not lost: the first forward pass includes its
	// starting point.
	SetPlaybackPosition(0.f, false);
	Play();
}

void UTimelineComponent::Reverse()
{
	Activate();
	SetComponentTickEnabled(true);
	bReversePlayback = true;
	bPlaying = true;
}

void UTimelineComponent::ReverseFromEnd()
{
	bReversePlayback = true;
	// Events at the very end fire in the first backward pass, which includes the position it
	// starts from.
	SetPlaybackPosition(GetTimelineLength(), false);
	Reverse();
}

// Position is kept, so a later Play or Reverse resumes from here. The finished callback is not
// called; that happens only when a tick reaches the end.
void UTimelineComponent::Stop()
{
	bPlaying = false;
	StopTicking();
}

void UTimelineComponent::StopTicking()
{
	SetComponentTickEnabled(false);
}

void UTimelineComponent::SetNewTime(float NewTime)
{
	SetPlaybackPosition(NewTime, false, true);
}

void UTimelineComponent::SetPlaybackPosition(float NewPosition, bool bFireEvents, bool bFireUpdate)
{
	// NaN would pass through std::clamp unchanged, since its comparisons are false. Infinities are
	// simply clamped to one of the ends.
	if (std::isnan(NewPosition))
		return;
	const float End = GetTimelineLength();
	NewPosition = std::clamp(NewPosition, 0.f, End);
	const float Old = Position;
	// The position is stored before the target is checked, so the jump holds even when nothing may
	// be written or called.
	Position = NewPosition;
	UObject* Target = nullptr;
	if (!CanCall(Target))
		return;
	WriteTracks(Target);
	if (bFireEvents && NewPosition != Old)
	{
		// The direction comes from the jump, not from bReversePlayback. A jump from 1 to 3 fires
		// events in [1, 3), and the one at 3 only if 3 is the end; otherwise it is left for
		// playback going on forward from there.
		const bool bForward = NewPosition > Old;
		FireEvents(Old, NewPosition, bForward, NewPosition == (bForward ? End : 0.f));
	}
	WriteDirection(Target);
	if (bFireUpdate)
		CallIfNamed(PostUpdateFunc);
}

void UTimelineComponent::TickComponent(float DeltaTime, ELevelTick TickType,
                                       FActorComponentTickFunction* ThisTickFunction)
{
	if (!bPlaying)
	{
		StopTicking();
		return;
	}
	float Delta = DeltaTime;
	// Without a world the dilated DeltaTime passed in is used.
	if (bIgnoreTimeDilation)
		if (const UWorld* World = GetWorld())
			Delta = World->GetUndilatedDeltaSeconds();
	// A negative play rate turns the travel around, because Advance takes its direction from the
	// sign of the step.
	const float Step = Delta * PlayRate;
	// When looping, fmod of an infinite step gives NaN, and Position would keep it for later
	// ticks.
	if (!std::isfinite(Step))
		return;
	// A handler that stopped or destroyed the timeline during the tick has already ended it.
	if (!Advance(bReversePlayback ? -Step : Step) || !bPlaying || IsGarbage())
		return;
	// Stopping comes before the callback, so a finished handler that starts playback again is not
	// undone.
	Stop();
	UObject* Target = nullptr;
	// The target is fetched again because handlers run by Advance may have replaced or destroyed
	// it.
	if (CanCall(Target))
		CallIfNamed(FinishedFunc);
}

// Returns true only when playback without looping reaches its end. The step is split into a pass
// to the end, whole laps and a rest. With length 2, position 1.5 and a looping step of 5, New is
// 6.5 and Beyond 4.5: events fire for [1.5, 2], twice for [0, 2] and for [0, 0.5), and Position
// becomes 0.5.
bool UTimelineComponent::Advance(float Step)
{
	const float End = GetTimelineLength();
	const bool bForward = Step >= 0.f;
	const float Amount = std::abs(Step);
	// The end of the direction of travel and the one a wrap starts again from.
	const float FarEnd = bForward ? End : 0.f;
	const float NearEnd = bForward ? 0.f : End;
	// The length may have shrunk since the last step, so the old position is brought back into
	// range first.
	const float Old = std::clamp(Position, 0.f, End);
	const float New = bForward ? Old + Amount : Old - Amount;

	struct FPass
	{
		float From = 0.f, To = 0.f;
		bool bIncludeEnd = false;
	};
	FPass Passes[2];
	int32 NumPasses = 0;
	int32 FullLaps = 0;
	bool bEnded = false;
	// Landing exactly on the end is not an ordinary step: it takes the branches below, so events
	// at the end fire now and playback finishes or wraps.
	if (bForward ? New < End : New > 0.f)
	{
		Passes[NumPasses++] = {Old, New, false};
		Position = New;
	}
	else if (!bLooping)
	{
		Passes[NumPasses++] = {Old, FarEnd, true};
		Position = FarEnd;
		bEnded = true;
	}
	else if (End <= 0.f)
		// A looping timeline without length stays at its start and passes nothing.
		Position = 0.f;
	else
	{
		Passes[NumPasses++] = {Old, FarEnd, true};
		// How far the step goes past the end, then whole laps, then the rest from the other end.
		float Beyond = bForward ? New - End : -New;
		if (Beyond >= End)
		{
			// The laps are counted before fmod reduces Beyond. The cap limits how many laps of
			// events one huge step can fire, while the position still lands where the uncapped
			// step would have ended.
			FullLaps = int32(std::min(std::floor(double(Beyond) / End), double(MaxLapsPerStep)));
			Beyond = float(std::fmod(double(Beyond), double(End)));
		}
		Position = bForward ? Beyond : End - Beyond;
		Passes[NumPasses++] = {NearEnd, Position, false};
	}

	UObject* Target = nullptr;
	// Position has already moved, and bEnded is still reported, so playback finishes even when the
	// target is gone.
	if (!CanCall(Target))
		return bEnded;
	// Curve values are written once, for the final position, before the events of the step fire;
	// handlers see the final state and not the one at their own event's time.
	WriteTracks(Target);
	if (NumPasses > 0)
		FireEvents(Passes[0].From, Passes[0].To, bForward, Passes[0].bIncludeEnd);
	// A whole lap includes both of its ends, so events at 0 and at the length each fire once per
	// lap.
	for (int32 Lap = 0; Lap < FullLaps && !IsGarbage(); ++Lap)
		FireEvents(NearEnd, FarEnd, bForward, true);
	if (NumPasses > 1)
		FireEvents(Passes[1].From, Passes[1].To, bForward, Passes[1].bIncludeEnd);
	if (IsGarbage())
		return bEnded;
	// Written after the events, so a handler that reverses playback is reflected in the direction
	// property.
	WriteDirection(Target);
	CallIfNamed(PostUpdateFunc);
	return bEnded;
}

// The half-open ranges make neighbouring steps meet without a gap or a repeat. Moving 0 to 1 and
// then 1 to 2, an event at 1 fires in the second step; going back from 2 to 1 and on, it again
// fires in the second. A handler that stops playback does not cut the range short, but one that
// destroys the timeline does.
void UTimelineComponent::FireEvents(float From, float To, bool bForward, bool bIncludeEnd)
{
	// Lower gives the index of the first event at or after the time, Upper that of the first event
	// after it.
	const auto Lower = [this](float Time)
	{
		return int32(std::lower_bound(Events.begin(), Events.end(), Time,
		                              [](const FEventEntry& Entry, float T) { return Entry.Time < T; }) -
		             Events.begin());
	};
	const auto Upper = [this](float Time)
	{
		return int32(std::upper_bound(Events.begin(), Events.end(), Time,
		                              [](float T, const FEventEntry& Entry) { return T < Entry.Time; }) -
		             Events.begin());
	};
	// Forward: [From, To) or [From, To]. Backward: (To, From] or [To, From].
	const int32 Begin = bForward ? Lower(From) : (bIncludeEnd ? Lower(To) : Upper(To));
	const int32 Finish = bForward ? (bIncludeEnd ? Upper(To) : Lower(To)) : Upper(From);
	if (Begin >= Finish)
		return;
	// Event handlers may stop, move or destroy the timeline; the range is re-checked against the list each call.
	const auto Call = [this](int32 Index)
	{
		if (Index < Events.Num() && !IsGarbage())
			CallIfNamed(Events[Index].Event);
	};
	if (bForward)
	{
		for (int32 Index = Begin; Index < Finish; ++Index)
			Call(Index);
		return;
	}
	// Backward: later times first, equal times still in the order they were added.
	for (int32 GroupEnd = Finish; GroupEnd > Begin;)
	{
		// Finds the run of equal times that ends at GroupEnd. For times 1, 2, 2, 3 the calls go to
		// indices 3, then 1 and 2, then 0.
		int32 GroupStart = GroupEnd - 1;
		while (GroupStart > Begin && Events[GroupStart - 1].Time == Events[GroupEnd - 1].Time)
			--GroupStart;
		for (int32 Index = GroupStart; Index < GroupEnd; ++Index)
			Call(Index);
		GroupEnd = GroupStart;
		// If a handler shortened the list, reading Events[GroupEnd - 1] in the next round would go
		// past its end.
		if (GroupEnd > Events.Num())
			return;
	}
}

// Passes with a target, or with a null one if the target was explicitly set to null; then
// callbacks still run and property writes are skipped. In other cases without an object, nothing
// is written or called.
bool UTimelineComponent::CanCall(UObject*& OutTarget) const
{
	OutTarget = PropertySetObject.Get();
	return OutTarget || PropertySetObject.IsExplicitlyNull();
}

// Target must not be null. The lookup is repeated only when the target's class changes, and a name
// that was not found is remembered as null too, so a missing property costs one search per class.
FProperty* UTimelineComponent::Resolve(FMemberRef& Ref, UObject* Target) const
{
	if (Ref.Name.IsNone())
		return nullptr;
	const UClass* Class = Target->GetClass();
	if (Ref.Class != Class)
	{
		Ref.Class = Class;
		Ref.Property = Class->FindPropertyByName(Ref.Name);
	}
	return Ref.Property;
}

// Each property is written before its track's callback, so the callback can read the new value
// from the target.
void UTimelineComponent::WriteTracks(UObject* Target)
{
	for (auto& Track : FloatTracks)
	{
		if (!Track.Curve)
			continue;
		const float Value = Track.Curve->GetFloatValue(Position);
		if (Target)
			if (FProperty* Property = Resolve(Track.Member, Target))
			{
				// A float property is tried first, then a double. If neither pointer is returned,
				// the property is left alone and only the callback gets the value.
				if (float* Float = Property->GetValuePtr_InContainer<float>(Target))
					*Float = Value;
				else if (double* Double = Property->GetValuePtr_InContainer<double>(Target))
					*Double = Value;
			}
		CallIfNamed(Track.InterpFunc, Value);
	}
	for (auto& Track : VectorTracks)
	{
		if (!Track.Curve)
			continue;
		const FVector Value = Track.Curve->GetVectorValue(Position);
		if (Target)
			if (FProperty* Property = Resolve(Track.Member, Target))
				Property->SetValue_InContainer(Target, Value);
		CallIfNamed(Track.InterpFunc, Value);
	}
	for (auto& Track : ColorTracks)
	{
		if (!Track.Curve)
			continue;
		const FLinearColor Value = Track.Curve->GetLinearColorValue(Position);
		if (Target)
			if (FProperty* Property = Resolve(Track.Member, Target))
				Property->SetValue_InContainer(Target, Value);
		CallIfNamed(Track.InterpFunc, Value);
	}
}

void UTimelineComponent::WriteDirection(UObject* Target)
{
	if (!Target)
		return;
	FProperty* Property = Resolve(DirectionMember, Target);
	if (!Property)
		return;
	const UEnum* Direction = StaticEnum<ETimelineDirection::Type>();
	const int64 Value = bReversePlayback ? ETimelineDirection::Backward : ETimelineDirection::Forward;
	// The direction is written only to a byte or enum property whose enum is ETimelineDirection; a
	// property of the same name but another type stays untouched.
	if (const FByteProperty* Byte = CastField<FByteProperty>(Property); Byte && Byte->Enum == Direction)
		Byte->SetIntPropertyValue(Byte->ContainerPtrToValuePtr(Target), Value);
	else if (const FEnumProperty* Enum = CastField<FEnumProperty>(Property); Enum && Enum->GetEnum() == Direction)
		Enum->GetUnderlyingProperty()->SetIntPropertyValue(Enum->ContainerPtrToValuePtr(Target), Value);
}

void UTimelineComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
	// The tracks are not registered as properties, so their curves are reported to the collector
	// here to keep them alive.
	Super::AddReferencedObjects(Collector);
	for (auto& Track : FloatTracks)
		Collector.AddReferencedObject(Track.Curve);
	for (auto& Track : VectorTracks)
		Collector.AddReferencedObject(Track.Curve);
	for (auto& Track : ColorTracks)
		Collector.AddReferencedObject(Track.Curve);
}
