/*
 * Builds timeline components from the templates stored on a Blueprint object's generated classes,
 * for owners that may be components as well as actors. InitializeComponentTimelines supplies the
 * component's actor and hands over to InitializeTimelines, which walks the class hierarchy and
 * passes each template to CreateTimelineComponent. The actor becomes the new component's outer,
 * while the Blueprint object receives the events, the property updates and the pointer to the
 * timeline. That pointer also makes repeated calls harmless for a timeline that is still live.
 */
#include "ComponentTimelineLibrary.h"

#include "Components/TimelineComponent.h"
#include "Engine/TimelineTemplate.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/BlueprintGeneratedClass.h"
#include "UObject/PropertyTypes.h"

IMPLEMENT_CLASS(UComponentTimelineLibrary, ComponentTimelineRuntime)

void UComponentTimelineLibrary::RegisterReflection(TClassBuilder<UComponentTimelineLibrary>& B)
{
	constexpr EFunctionFlags Flags = FUNC_BlueprintCallable | FUNC_Static | FUNC_Final;
	B.Function("InitializeComponentTimelines", &ThisClass::InitializeComponentTimelines, Flags, {"Component"});
	B.Function("InitializeTimelines", &ThisClass::InitializeTimelines, Flags, {"BlueprintOwner", "ActorOwner"});
}

namespace
{
bool IsLive(const UObject* Object)
{
	return IsValid(Object) && !Object->IsBeingDestroyed();
}
bool IsLive(const AActor* Actor)
{
	// The cast selects the UObject overload; without it this function would call itself without
	// end.
	return IsLive(static_cast<const UObject*>(Actor)) && !Actor->IsActorBeingDestroyed();
}
bool IsLive(const UActorComponent* Component)
{
	return IsLive(static_cast<const UObject*>(Component)) && !Component->IsBeingDestroyed();
}
bool IsLiveOwner(const UObject* Object)
{
	// The static type is only UObject here, so overload resolution alone would skip the actor and
	// component destruction checks. Null fails both casts and is rejected by the last call.
	if (const AActor* Actor = Cast<AActor>(Object))
		return IsLive(Actor);
	if (const UActorComponent* Component = Cast<UActorComponent>(Object))
		return IsLive(Component);
	return IsLive(Object);
}

// Puts a value back when the scope ends, whichever way it ends.
template <typename T>
class TRestoreOnExit
{
public:
	explicit TRestoreOnExit(T& InRef) : Ref(InRef), Saved(InRef) {}
	~TRestoreOnExit() { Ref = Saved; }
	// A copy would write the saved value back a second time, when its own scope ends.
	TRestoreOnExit(const TRestoreOnExit&) = delete;
	TRestoreOnExit& operator=(const TRestoreOnExit&) = delete;

private:
	T& Ref;
	T Saved;
};

// The owner's member that holds its timeline component: an object member that can hold one. A member of another
// type with that name is not the variable; writing a component pointer into it would corrupt it.
const FObjectProperty* FindTimelineVariable(const UObject* Owner, FName VariableName)
{
	if (VariableName.IsNone())
		return nullptr;
	const FObjectProperty* Property = CastField<FObjectProperty>(Owner->GetClass()->FindPropertyByName(VariableName));
	// A class property is a kind of object property and passes the first cast, but it holds a
	// class rather than an instance.
	if (!Property || CastField<FClassProperty>(Property) || !Property->CanHoldClass(UTimelineComponent::StaticClass()))
		return nullptr;
	return Property;
}

FOnTimelineEvent BindToOwner(UObject* Owner, FName FunctionName)
{
	// Bound by name as the engine binds script events; a missing function simply never runs.
	FOnTimelineEvent Event;
	static_cast<FScriptDelegate&>(Event).BindUFunction(Owner, FunctionName);
	return Event;
}
} // namespace

void UComponentTimelineLibrary::InitializeComponentTimelines(UActorComponent* Component)
{
	// The owner is read before InitializeTimelines can check anything, so an unset component stops here.
	if (!IsLive(Component))
		return;
	// A component without an actor passes null here, which InitializeTimelines rejects.
	InitializeTimelines(Component, Component->GetOwner());
}

void UComponentTimelineLibrary::InitializeTimelines(UObject* BlueprintOwner, AActor* ActorOwner)
{
	if (!IsLiveOwner(BlueprintOwner) || !IsLive(ActorOwner))
		return;
	TArray<const UBlueprintGeneratedClass*> Hierarchy;
	if (!UBlueprintGeneratedClass::GetGeneratedClassesHierarchy(BlueprintOwner->GetClass(), Hierarchy) ||
	    Hierarchy.IsEmpty())
		return;
	UWorld* World = BlueprintOwner->GetWorld();
	if (!World)
		return;
	// Restores the previous value rather than false, so a call made while the flag is already set
	// leaves it set.
	TRestoreOnExit<bool> RestoreFlag(World->bIsRunningConstructionScript);
	World->bIsRunningConstructionScript = true;
	// Base-most class first, as the engine builds an actor's timelines.
	for (int32 Index = Hierarchy.Num() - 1; Index >= 0; --Index)
		for (UObject* Entry : TArray<UObject*>(Hierarchy[Index]->Timelines))
			if (UTimelineTemplate* Template = Cast<UTimelineTemplate>(Entry))
				CreateTimelineComponent(Template, BlueprintOwner, ActorOwner);
}

void UComponentTimelineLibrary::CreateTimelineComponent(UTimelineTemplate* Template, UObject* BlueprintOwner,
                                                        AActor* ActorOwner)
{
	// Checked again for each template, so the remaining ones are skipped if either object starts
	// being destroyed during the loop. Template objects get no timelines.
	if (!IsLiveOwner(BlueprintOwner) || !IsLive(ActorOwner) || !Template || BlueprintOwner->IsTemplate())
		return;

	const FObjectProperty* Variable = FindTimelineVariable(BlueprintOwner, Template->VariableName);
	// Without a matching variable there is no record of an earlier timeline, so creation goes
	// ahead.
	if (Variable)
	{
		// Made before (a dying one counts as gone, so the timeline is made again).
		const UObject* Existing = Variable->GetObjectPropertyValue(Variable->ContainerPtrToValuePtr(BlueprintOwner));
		if (IsLiveOwner(Existing))
			return;
	}

	// An owner "Door" with variable "Open" gives the base name "Door_Open". The owner's name keeps
	// components on the same actor apart, and MakeUniqueObjectName settles any clash that remains.
	const FString BaseName = FString::Printf("%s_%s", *BlueprintOwner->GetName(), *Template->VariableName.ToString());
	const FName Name = MakeUniqueObjectName(ActorOwner, UTimelineComponent::StaticClass(), FName(BaseName));
	UTimelineComponent* Timeline = NewObject<UTimelineComponent>(ActorOwner, Name);
	if (!Timeline)
		return;
	Timeline->CreationMethod = EComponentCreationMethod::UserConstructionScript;
	ActorOwner->BlueprintCreatedComponents.Add(Timeline);
	Timeline->SetNetAddressable();

	// Property names in the template refer to members of the Blueprint object, not of the actor
	// that holds the component.
	Timeline->SetPropertySetObject(BlueprintOwner);
	Timeline->SetDirectionPropertyName(Template->DirectionPropertyName);
	Timeline->SetTimelineLength(Template->TimelineLength);
	Timeline->SetTimelineLengthMode(Template->LengthMode);
	Timeline->SetTickGroup(Template->TimelineTickGroup);

	// Stored before registration and Play, so owner code that runs during either already finds the
	// timeline in its variable.
	if (Variable)
		Variable->SetObjectPropertyValue(Variable->ContainerPtrToValuePtr(BlueprintOwner), Timeline);

	// Only key times matter for event tracks; key values are ignored. Keys at 0.5 and 2.0 add two
	// events that call the same function.
	for (const FTTEventTrack& Track : Template->EventTracks)
		if (Track.CurveKeys)
			for (const FRichCurveKey& Key : Track.CurveKeys->FloatCurve)
				Timeline->AddEvent(Key.Time, BindToOwner(BlueprintOwner, Track.FunctionName));
	// The interpolation delegates stay unbound, since values reach the owner through the named
	// property. A track without a curve is skipped.
	for (const FTTFloatTrack& Track : Template->FloatTracks)
		if (Track.CurveFloat)
			Timeline->AddInterpFloat(Track.CurveFloat, FOnTimelineFloat(), Track.PropertyName, Track.TrackName);
	for (const FTTVectorTrack& Track : Template->VectorTracks)
		if (Track.CurveVector)
			Timeline->AddInterpVector(Track.CurveVector, FOnTimelineVector(), Track.PropertyName, Track.TrackName);
	for (const FTTLinearColorTrack& Track : Template->LinearColorTracks)
		if (Track.CurveLinearColor)
			Timeline->AddInterpLinearColor(Track.CurveLinearColor, FOnTimelineLinearColor(), Track.PropertyName,
			                               Track.TrackName);

	Timeline->SetTimelinePostUpdateFunc(BindToOwner(BlueprintOwner, Template->UpdateFunctionName));
	Timeline->SetTimelineFinishedFunc(BindToOwner(BlueprintOwner, Template->FinishedFunctionName));

	// Registration follows the setup above, so the component joins the world with its tracks and
	// callbacks in place.
	Timeline->RegisterComponent();

	if (Template->bAutoPlay)
	{
		Timeline->bAutoActivate = true;
		Timeline->Play();
	}
	// These flags are written only when set in the template; otherwise the component's own default
	// stands.
	if (Template->bLoop)
		Timeline->SetLooping(true);
	if (Template->bReplicated)
		Timeline->SetIsReplicated(true);
	if (Template->bIgnoreTimeDilation)
		Timeline->SetIgnoreTimeDilation(true);
	// The template's play rate is not copied; the component keeps its default.
}
