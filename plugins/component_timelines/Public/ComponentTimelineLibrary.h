// UComponentTimelineLibrary: gives script classes that are not actors (components, plain objects) the timelines
// the engine makes only for actors. Each timeline authored in the object's script classes becomes a timeline
// component on a chosen actor, driving the object's own members and functions.
//
// A plain object finds its world through its outer chain, so it must be outered to the actor or to something in
// the actor's world; without a world nothing is made. The components belong to the actor, which keeps them as
// construction-script components; the object's timeline variables point at them, so a second call makes nothing
// for a timeline whose variable is filled. A timeline variable is used only when it is an object member that can
// hold a timeline component; any other member of that name is left alone and treated as no variable.
#pragma once

#include "Kismet/BlueprintFunctionLibrary.h"

class AActor;
class UActorComponent;
class UTimelineTemplate;

class UComponentTimelineLibrary : public UBlueprintFunctionLibrary
{
	DECLARE_CLASS(UComponentTimelineLibrary, UBlueprintFunctionLibrary)
	static void RegisterReflection(TClassBuilder<UComponentTimelineLibrary>& B);

	// The component's timelines on its owning actor; nothing for a null or dying component.
	static void InitializeComponentTimelines(UActorComponent* Component);
	// BlueprintOwner's timelines, base class first, on ActorOwner; nothing when either is null or dying, the
	// owner's class is native or has no world.
	static void InitializeTimelines(UObject* BlueprintOwner, AActor* ActorOwner);

private:
	static void CreateTimelineComponent(UTimelineTemplate* Template, UObject* BlueprintOwner, AActor* ActorOwner);
};
