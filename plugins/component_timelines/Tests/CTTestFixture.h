// One engine (0.25 s frames), world and actor per test, an empty call log, and the script classes the tests author.
#pragma once

#include "CTTestSupport/CTTimelineClassBuilder.h"
#include "ComponentTimelineLibrary.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <functional>

class FCTTest : public ::testing::Test
{
protected:
	using FAuthor = std::function<void(FCTTimelineClassBuilder&, UTimelineTemplate*)>;

	FCTTest()
	{
		FCTCallLog::Reset();
		World = Engine.CreateWorld();
		Actor = World->SpawnActor<AActor>();
	}
	~FCTTest() override { FCTCallLog::Reset(); }

	// A script class of Parent with the timeline "Fade": 2 s; a float track into "Value" with keys (0, 0), (1, 1),
	// (2, 0); a vector track into "Sway" giving (t, 1, -2t); a colour track into "Tint" giving (t/2, 0.5, 0, 1);
	// events E0, E1 and E2 at 0, 1 and 2; the direction member "FadeDirection"; the update function "OnFadeUpdate"
	// and the finished function "OnFadeFinished". Author changes the template or adds to the class before it is
	// built.
	static UBlueprintGeneratedClass* MakeFaderClass(const FString& Name, UClass* Parent, const FAuthor& Author = {},
	                                                FName TimelineName = "Fade")
	{
		FCTTimelineClassBuilder B("/Game/Timelines/" + Name + "." + Name + "_C", Parent);
		UTimelineTemplate* Fade = B.AddTimeline(TimelineName, 2);
		B.AddFloatTrack(Fade, "Brightness", "Value", {{0, 0}, {1, 1}, {2, 0}});
		B.AddVectorTrack(Fade, "Sway", "Sway", {{0, 0}, {2, 2}}, {{0, 1}}, {{0, 0}, {2, -4}});
		B.AddColorTrack(Fade, "Tint", "Tint", {{0, 0}, {2, 1}}, {{0, 0.5f}}, {{0, 0}}, {{0, 1}});
		B.AddEventTrack(Fade, "Start", "E0", {0});
		B.AddEventTrack(Fade, "Middle", "E1", {1});
		B.AddEventTrack(Fade, "End", "E2", {2});
		B.SetDirection(Fade, "FadeDirection");
		B.SetUpdateFunction(Fade, "OnFadeUpdate");
		B.SetFinishedFunction(Fade, "OnFadeFinished");
		if (Author)
			Author(B, Fade);
		return B.Build();
	}

	// A component of Class on the actor, registered.
	UActorComponent* AddComponent(UClass* Class, FName Name = "Lamp")
	{
		UActorComponent* Component = NewObject<UActorComponent>(Actor, Class, Name);
		Component->RegisterComponent();
		return Component;
	}

	template <typename T>
	static T Member(const UObject* Object, FName Name)
	{
		T Value{};
		if (const FProperty* Property = Object->GetClass()->FindPropertyByName(Name))
			Property->GetValue_InContainer(Object, Value);
		return Value;
	}

	// The timeline components the library made on the actor, in order.
	TArray<UTimelineComponent*> Timelines() const
	{
		TArray<UTimelineComponent*> Out;
		for (UActorComponent* Component : Actor->BlueprintCreatedComponents)
			if (UTimelineComponent* Timeline = Cast<UTimelineComponent>(Component))
				Out.Add(Timeline);
		return Out;
	}

	FTestEngine Engine{0.25f};
	UWorld* World = nullptr;
	AActor* Actor = nullptr;
};
