// The library: timelines of script components and plain objects made on an actor, frame by frame, with their
// names, flags, bindings, the construction-script flag, invalid arguments and the fault cases.
#include "CTTestFixture.h"

#include "Components/ActorComponent.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"

#include <vector>

namespace
{
using ETD = ETimelineDirection::Type;
constexpr ETD Fwd = ETimelineDirection::Forward;
constexpr ETD Back = ETimelineDirection::Backward;

// One frame of the scripted playback: an action on the timeline, then the state expected after the
// frame has run.
struct FRow
{
	// Empty when the frame should only advance what is already playing.
	std::function<void(UTimelineComponent&)> Do;
	float Position;
	float Value;
	const char* Events;
	// Update and finished calls logged since the previous row, not running totals.
	int32 Updates;
	int32 Finished;
	ETD Direction;
};

// "E0 E2" from the log's event calls, which are taken out of it.
FString TakeEvents()
{
	FString Out;
	// Lines of other functions go back into the log, so the update and finished counts can still
	// be taken after the events.
	TArray<FString> Rest;
	for (const FString& Line : FCTCallLog::Lines())
	{
		FString Object, Function;
		// Splits at the first dot, which divides object from function as long as the object's name
		// has no dot of its own.
		Line.Split(".", &Object, &Function);
		if (Function == "E0" || Function == "E1" || Function == "E2")
			Out += (Out.IsEmpty() ? "" : " ") + Function;
		else
			Rest.Add(Line);
	}
	FCTCallLog::Lines() = Rest;
	return Out;
}
} // namespace

// Runs one table of frames against both kinds of owner. The rows depend on each other: position,
// play rate and direction carry over from one to the next, so changing a row shifts the
// expectations of those below it.
TEST_F(FCTTest, ComponentAndPlainObjectMembersFollowTheirTimelineFrameByFrame)
{
	const auto Play = [](UTimelineComponent& T) { T.Play(); };
	// A frame advances 0.25 s, and multiples of it are exact in a float, so the checks can use
	// plain equality. An event fires when playback leaves its key, not when it lands on it:
	// stopping at 1 gives nothing, and the next frame gives E1 whether it goes back to 0.75 or on
	// to 1.25. The end is the exception: at rate 3, 1.25 + 0.75 reaches 2 and fires E2 and the
	// finished function at once. ReverseFromEnd counts two updates, one for the jump to 2 and one
	// for the frame back to 1.25.
	const std::vector<FRow> Rows = {
	    {Play, 0.25f, 0.25f, "E0", 1, 0, Fwd},
	    {nullptr, 0.5f, 0.5f, "", 1, 0, Fwd},
	    {nullptr, 0.75f, 0.75f, "", 1, 0, Fwd},
	    {nullptr, 1, 1, "", 1, 0, Fwd},
	    {[](UTimelineComponent& T) { T.Reverse(); }, 0.75f, 0.75f, "E1", 1, 0, Back},
	    {Play, 1, 1, "", 1, 0, Fwd},
	    {nullptr, 1.25f, 0.75f, "E1", 1, 0, Fwd},
	    {[](UTimelineComponent& T) { T.SetPlayRate(3); }, 2, 0, "E2", 1, 1, Fwd},
	    {[](UTimelineComponent& T) { T.ReverseFromEnd(); }, 1.25f, 0.75f, "E2", 2, 0, Back},
	    {[](UTimelineComponent& T) { T.Stop(); }, 1.25f, 0.75f, "", 0, 0, Back},
	};
	UBlueprintGeneratedClass* ComponentClass = MakeFaderClass("BP_LampFader", UActorComponent::StaticClass());
	UBlueprintGeneratedClass* ObjectClass = MakeFaderClass("BP_FadeObject", UObject::StaticClass());
	// The lambdas read the fixture's Actor when they run, so the loop has to spawn the actor
	// before it calls MakeOwner.
	struct FOwnerCase
	{
		const char* What;
		std::function<UObject*()> MakeOwner;
	} Owners[] = {
	    {"a script component, from its begin play",
	     [&]
	     {
		     UActorComponent* Component = AddComponent(ComponentClass);
		     UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		     return Component;
	     }},
	    {"a plain script object outered to the actor",
	     [&]
	     {
		     UObject* Object = NewObject<UObject>(Actor, ObjectClass, "Lamp");
		     UComponentTimelineLibrary::InitializeTimelines(Object, Actor);
		     return Object;
	     }},
	};
	for (const FOwnerCase& Case : Owners)
	{
		SCOPED_TRACE(Case.What);
		// A new actor for each owner keeps the components of one case out of the other.
		Actor = World->SpawnActor<AActor>();
		UObject* Owner = Case.MakeOwner();
		UTimelineComponent* Timeline = Member<UTimelineComponent*>(Owner, "Fade");
		ASSERT_TRUE(Timeline);
		// The timeline sits on the actor but must write to the script object, so the two are
		// checked apart.
		EXPECT_EQ(Timeline->GetPropertySetObject(), Owner);
		int32 Frame = 0;
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(FString::Printf("frame %d", Frame++));
			// The action comes before the frame, so its effect shows in the same row.
			if (Row.Do)
				Row.Do(*Timeline);
			Engine.Frame();
			const float P = Row.Position;
			EXPECT_EQ(Timeline->GetPlaybackPosition(), P);
			EXPECT_EQ(Member<float>(Owner, "Value"), Row.Value);
			// Each channel has its own curve, so swapped channels would show: at P = 0.25 Sway is
			// (0.25, 1, -0.5) and Tint is (0.125, 0.5, 0, 1).
			EXPECT_EQ(Member<FVector>(Owner, "Sway"), FVector(P, 1, -2 * P));
			EXPECT_EQ(Member<FLinearColor>(Owner, "Tint"), FLinearColor(P / 2, 0.5f, 0, 1));
			// Events leave the log first, then the updates and finished calls, so the last check
			// of the row sees only calls that nothing expected.
			EXPECT_EQ(TakeEvents(), FString(Row.Events));
			EXPECT_EQ(FCTCallLog::Take("OnFadeUpdate"), Row.Updates);
			EXPECT_EQ(FCTCallLog::Take("OnFadeFinished"), Row.Finished);
			// The direction member keeps its last value after Stop, which is why the final row
			// still expects Backward.
			EXPECT_EQ(Member<ETD>(Owner, "FadeDirection"), Row.Direction);
			EXPECT_TRUE(FCTCallLog::Lines().IsEmpty());
		}
		// Both cases write to the same log, so the first timeline is removed before the second one
		// starts.
		Timeline->DestroyComponent();
	}
}

// The derived class is given a timeline called Glow beside the inherited Fade. The order of the
// made components shows that the walk starts at the base class, and the two members show that each
// timeline fills its own variable.
TEST_F(FCTTest, ADerivedScriptComponentGetsTheBaseClassTimelineFirst)
{
	UBlueprintGeneratedClass* Base = MakeFaderClass("BP_BaseFader", UActorComponent::StaticClass());
	UBlueprintGeneratedClass* Derived = MakeFaderClass("BP_DerivedFader", Base, {}, "Glow");
	UActorComponent* Component = AddComponent(Derived);
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	const TArray<UTimelineComponent*> Made = Timelines();
	ASSERT_EQ(Made.Num(), 2);
	EXPECT_EQ(Made[0]->GetName(), "Lamp_Fade_0");
	EXPECT_EQ(Made[1]->GetName(), "Lamp_Glow_0");
	EXPECT_EQ(Member<UTimelineComponent*>(Component, "Fade"), Made[0]);
	EXPECT_EQ(Member<UTimelineComponent*>(Component, "Glow"), Made[1]);
}

// A name is the owner's name, the variable's name and a number. With a variable, a second call
// finds it filled and makes nothing; without one, nothing remembers the first component, so two
// calls leave Lamp_None_0 and Lamp_None_1.
TEST_F(FCTTest, ComponentsAreNamedAfterTheOwnerAndTheVariable)
{
	UBlueprintGeneratedClass* WithVariable = MakeFaderClass("BP_Named", UActorComponent::StaticClass());
	UBlueprintGeneratedClass* WithoutVariable =
	    MakeFaderClass("BP_Unnamed", UActorComponent::StaticClass(),
	                   [](FCTTimelineClassBuilder&, UTimelineTemplate* T) { T->VariableName = NAME_None; });
	struct FCase
	{
		const char* Owner;
		UClass* Class;
		int32 Calls;
		TArray<FString> Names;
	} Cases[] = {
	    {"Lamp", WithVariable, 1, {"Lamp_Fade_0"}},
	    {"Lamp_2", WithVariable, 1, {"Lamp_2_Fade_0"}},
	    {"Lamp", WithoutVariable, 2, {"Lamp_None_0", "Lamp_None_1"}},
	    {"Lamp", WithVariable, 2, {"Lamp_Fade_0"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(FString::Printf("%s, %d calls", Case.Owner, Case.Calls));
		// Numbering starts again at 0 on each new actor, so the cases may reuse the owner name
		// Lamp.
		Actor = World->SpawnActor<AActor>();
		UActorComponent* Component = AddComponent(Case.Class, Case.Owner);
		for (int32 Call = 0; Call < Case.Calls; ++Call)
			UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		TArray<FString> Names;
		for (UTimelineComponent* Timeline : Timelines())
		{
			// The loop below visits every object member of the class, inherited ones included, so
			// a pointer stored in the wrong member is noticed too.
			Names.Add(Timeline->GetName());
			// Only the variable, when there is one, points at the component.
			for (const FObjectProperty* Object : TFieldRange<FObjectProperty>(Component->GetClass()))
				EXPECT_EQ(Object->GetObjectPropertyValue(Object->ContainerPtrToValuePtr(Component)) == Timeline,
				          Case.Class == WithVariable && Object->GetFName() == "Fade");
		}
		EXPECT_EQ(Names, Case.Names);
	}
}

TEST_F(FCTTest, TemplateFlagsCarryOverButNotThePlayRate)
{
	// The state expected of the made component. The initial values describe a template left as
	// MakeFaderClass authors it, so a case lists only what its own change affects.
	struct FState
	{
		bool bActive = false;
		bool bPlaying = false;
		bool bLooping = false;
		bool bReplicated = false;
		bool bIgnoreTimeDilation = false;
		ETickingGroup TickGroup = TG_PrePhysics;
		float Length = 2;
		ETimelineLengthMode LengthMode = TL_TimelineLength;
		FName DirectionName = "FadeDirection";
		float PlayRate = 1;
		float PositionAfterAFrame = 0;
	};
	struct FCase
	{
		const char* What;
		std::function<void(UTimelineTemplate&)> Author;
		FState Expected;
	};
	// Applies one change to a default state, so that a case cannot silently alter an expectation
	// it does not mention.
	const auto With = [](auto Change)
	{
		FState State;
		Change(State);
		return State;
	};
	// In the last-key case the authored length is 3 but the expected length stays 2, because that
	// mode takes the length from the last key. In the play-rate case a copied rate of 2 would put
	// the first frame at 0.5; the expected 0.25 shows that the component runs at rate 1.
	const FCase Cases[] = {
	    {"defaults", [](UTimelineTemplate&) {}, FState()},
	    {"auto play", [](UTimelineTemplate& T) { T.bAutoPlay = true; },
	     With(
	         [](FState& S)
	         {
		         S.bActive = S.bPlaying = true;
		         S.PositionAfterAFrame = 0.25f;
	         })},
	    {"loop", [](UTimelineTemplate& T) { T.bLoop = true; }, With([](FState& S) { S.bLooping = true; })},
	    {"replicated", [](UTimelineTemplate& T) { T.bReplicated = true; },
	     With([](FState& S) { S.bReplicated = true; })},
	    {"ignore time dilation", [](UTimelineTemplate& T) { T.bIgnoreTimeDilation = true; },
	     With([](FState& S) { S.bIgnoreTimeDilation = true; })},
	    {"tick group", [](UTimelineTemplate& T) { T.TimelineTickGroup = TG_PostPhysics; },
	     With([](FState& S) { S.TickGroup = TG_PostPhysics; })},
	    {"set length", [](UTimelineTemplate& T) { T.TimelineLength = 3; }, With([](FState& S) { S.Length = 3; })},
	    {"last key length",
	     [](UTimelineTemplate& T)
	     {
		     T.TimelineLength = 3;
		     T.LengthMode = TL_LastKeyFrame;
	     },
	     With([](FState& S) { S.LengthMode = TL_LastKeyFrame; })},
	    {"direction name", [](UTimelineTemplate& T) { T.DirectionPropertyName = "Other"; },
	     With([](FState& S) { S.DirectionName = "Other"; })},
	    {"play rate 2 is not copied",
	     [](UTimelineTemplate& T)
	     {
		     T.PlayRate = 2;
		     T.bAutoPlay = true;
	     },
	     With(
	         [](FState& S)
	         {
		         S.bActive = S.bPlaying = true;
		         S.PositionAfterAFrame = 0.25f;
	         })},
	};
	int32 Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		Actor = World->SpawnActor<AActor>();
		// The index gives each case a class name of its own, so no case picks up the class made
		// for another.
		UBlueprintGeneratedClass* Class =
		    MakeFaderClass(FString::Printf("BP_Flags%d", Index++), UActorComponent::StaticClass(),
		                   [&](FCTTimelineClassBuilder&, UTimelineTemplate* T) { Case.Author(*T); });
		UActorComponent* Component = AddComponent(Class);
		UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		UTimelineComponent* Timeline = Member<UTimelineComponent*>(Component, "Fade");
		ASSERT_TRUE(Timeline);
		const FState& E = Case.Expected;
		EXPECT_TRUE(Timeline->IsRegistered());
		// Auto play has to show up in three places: the component's auto-activate setting, its
		// active state and the timeline's own playing state.
		EXPECT_EQ(Timeline->bAutoActivate, E.bActive);
		EXPECT_EQ(Timeline->IsActive(), E.bActive);
		EXPECT_EQ(Timeline->IsPlaying(), E.bPlaying);
		EXPECT_EQ(Timeline->IsLooping(), E.bLooping);
		EXPECT_EQ(Timeline->GetIsReplicated(), E.bReplicated);
		EXPECT_EQ(Timeline->GetIgnoreTimeDilation(), E.bIgnoreTimeDilation);
		EXPECT_EQ(Timeline->PrimaryComponentTick.TickGroup, E.TickGroup);
		EXPECT_EQ(Timeline->GetTimelineLength(), E.Length);
		EXPECT_EQ(Timeline->GetTimelineLengthMode(), E.LengthMode);
		EXPECT_EQ(Timeline->GetDirectionPropertyName(), E.DirectionName);
		EXPECT_EQ(Timeline->GetPlayRate(), E.PlayRate);
		// Only auto-played timelines move here, as nothing in the loop calls Play.
		Engine.Frame();
		EXPECT_EQ(Timeline->GetPlaybackPosition(), E.PositionAfterAFrame);
		Component->DestroyComponent();
	}
}

// Checks ownership and binding together: the component's outer and owner are the actor, while the
// object it writes to is the script component.
TEST_F(FCTTest, EachComponentBelongsToTheActorAndDrivesTheOwner)
{
	UBlueprintGeneratedClass* Class = MakeFaderClass("BP_Facts", UActorComponent::StaticClass(),
	                                                 [](FCTTimelineClassBuilder& B, UTimelineTemplate* T)
	                                                 {
		                                                 // E1 is fired from this track as well as from the
		                                                 // class's own key at 1, so one function serves two
		                                                 // tracks.
		                                                 B.AddEventTrack(T, "Twice", "E1", {0.5f, 1.5f});
		                                                 // Tracks without a curve are skipped.
		                                                 T->EventTracks.Add({"Empty", "E2", nullptr});
		                                                 // These name members that real tracks also drive, so
		                                                 // a track without a curve must leave the other
		                                                 // track's writes alone.
		                                                 T->FloatTracks.Add({"Empty", "Value", nullptr});
		                                                 T->VectorTracks.Add({"Empty", "Sway", nullptr});
		                                                 T->LinearColorTracks.Add({"Empty", "Tint", nullptr});
	                                                 });
	UActorComponent* Component = AddComponent(Class);
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	const TArray<UTimelineComponent*> Made = Timelines();
	ASSERT_EQ(Made.Num(), 1);
	UTimelineComponent* Timeline = Made[0];
	EXPECT_TRUE(Timeline->IsRegistered());
	EXPECT_EQ(Timeline->CreationMethod, EComponentCreationMethod::UserConstructionScript);
	EXPECT_TRUE(Timeline->IsNetAddressable());
	EXPECT_EQ(Timeline->GetOuter(), Actor);
	EXPECT_EQ(Timeline->GetOwner(), Actor);
	EXPECT_EQ(Timeline->GetPropertySetObject(), Component);
	// Three keys from the class and two from the Twice track; the Empty track adds none.
	EXPECT_EQ(Timeline->GetNumEvents(), 5);

	Timeline->PlayFromStart();
	// Eight frames of 0.25 s cover the full length of 2, where the Value curve is back at 0.
	Engine.Frames(8);
	EXPECT_EQ(Member<float>(Component, "Value"), 0);
	// Once each at 0.5, 1 and 1.5.
	EXPECT_EQ(FCTCallLog::Take("E1"), 3);
	EXPECT_EQ(FCTCallLog::Take("OnFadeFinished"), 1);
}

// The library must put back the value it found, not simply clear the flag. Both prior values are
// tried, with a class that makes a component and with one whose only template is null, so the path
// that makes nothing is covered as well.
TEST_F(FCTTest, TheConstructionScriptFlagIsPutBackOnEveryWayOut)
{
	UBlueprintGeneratedClass* Made = MakeFaderClass("BP_FlagMade", UActorComponent::StaticClass());
	UBlueprintGeneratedClass* Skipped = MakeFaderClass("BP_FlagSkipped", UActorComponent::StaticClass(),
	                                                   [](FCTTimelineClassBuilder& B, UTimelineTemplate*)
	                                                   {
		                                                   // The list is replaced by a single null entry rather
		                                                   // than left empty, so the loop over the templates
		                                                   // still runs once.
		                                                   B.GetClass()->Timelines.Reset();
		                                                   B.GetClass()->Timelines.Add(nullptr);
	                                                   });
	for (bool bPrior : {false, true})
		for (UClass* Class : {static_cast<UClass*>(Made), static_cast<UClass*>(Skipped)})
		{
			SCOPED_TRACE(FString::Printf("prior %d, %s", int32(bPrior), *Class->GetName()));
			Actor = World->SpawnActor<AActor>();
			World->bIsRunningConstructionScript = bPrior;
			UComponentTimelineLibrary::InitializeComponentTimelines(AddComponent(Class));
			EXPECT_EQ(World->bIsRunningConstructionScript, bPrior);
			// Confirms that each class took the path it stands for, otherwise the flag check would
			// prove less than it seems to.
			EXPECT_EQ(Timelines().Num(), Class == Made ? 1 : 0);
		}
}

// Each call gets one bad argument with the rest usable, so the result can be put down to that
// argument alone.
TEST_F(FCTTest, InvalidArgumentsMakeNothing)
{
	UBlueprintGeneratedClass* Class = MakeFaderClass("BP_Invalid", UActorComponent::StaticClass());
	UBlueprintGeneratedClass* NullTemplate = MakeFaderClass("BP_NullTemplate", UActorComponent::StaticClass(),
	                                                        [](FCTTimelineClassBuilder& B, UTimelineTemplate*)
	                                                        {
		                                                        B.GetClass()->Timelines.Reset();
		                                                        B.GetClass()->Timelines.Add(nullptr);
	                                                        });
	struct FCase
	{
		const char* What;
		std::function<void()> Call;
	} Cases[] = {
	    {"a null component", [] { UComponentTimelineLibrary::InitializeComponentTimelines(nullptr); }},
	    {"a destroyed component",
	     [&]
	     {
		     UActorComponent* Component = AddComponent(Class);
		     // The pointer is still usable after this, but the component is marked as being
		     // destroyed, which a plain null check would not notice.
		     Component->DestroyComponent();
		     UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	     }},
	    {"a null owner", [&] { UComponentTimelineLibrary::InitializeTimelines(nullptr, Actor); }},
	    {"a garbage owner",
	     [&]
	     {
		     // Made directly instead of through AddComponent, because here the owner only needs an
		     // outer in the world and a class with a timeline.
		     UObject* Owner = NewObject<UObject>(Actor, Class);
		     Owner->MarkAsGarbage();
		     UComponentTimelineLibrary::InitializeTimelines(Owner, Actor);
	     }},
	    {"a null actor", [&] { UComponentTimelineLibrary::InitializeTimelines(AddComponent(Class), nullptr); }},
	    {"a destroyed actor",
	     [&]
	     {
		     // The owner sits on the live Actor and only the target is dying, so this case tests
		     // the second argument.
		     AActor* Dying = World->SpawnActor<AActor>();
		     Dying->Destroy();
		     UComponentTimelineLibrary::InitializeTimelines(AddComponent(Class), Dying);
	     }},
	    {"the class default object",
	     [&] { UComponentTimelineLibrary::InitializeTimelines(Class->GetDefaultObject(), Actor); }},
	    {"an archetype",
	     [&]
	     {
		     // The archetype flag is passed at creation. Its outer is a live actor in the world,
		     // so the missing world cannot be the reason that nothing is made.
		     UObject* Archetype = NewObject<UObject>(Actor, Class, "Archetype", RF_ArchetypeObject);
		     UComponentTimelineLibrary::InitializeTimelines(Archetype, Actor);
	     }},
	    {"a native-only class", [&]
	     { UComponentTimelineLibrary::InitializeComponentTimelines(AddComponent(UActorComponent::StaticClass())); }},
	    {"a null template",
	     [&] { UComponentTimelineLibrary::InitializeComponentTimelines(AddComponent(NullTemplate)); }},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		// Has to come before the call: the lambdas use Actor as it is when they run.
		Actor = World->SpawnActor<AActor>();
		Case.Call();
		// AddComponent's own component is not in this list, so one entry would already mean that a
		// timeline was made.
		EXPECT_TRUE(Actor->BlueprintCreatedComponents.IsEmpty());
		EXPECT_FALSE(Actor->FindComponentByClass<UTimelineComponent>());
		EXPECT_FALSE(World->bIsRunningConstructionScript);
	}
}

// The template's variable name matches a member that cannot hold a timeline component. The member
// must keep its value, and the timeline must still be made and work as if it had no variable.
TEST_F(FCTTest, AMemberOfAnotherTypeUnderTheVariableNameIsLeftAlone)
{
	struct FCase
	{
		// Untouched compares with the value the loop stores before the library runs; the curve
		// pointer is never set, so it has to stay null.
		const char* What;
		std::function<void(FScriptClassBuilder&)> AddMember;
		std::function<bool(const UObject*)> Untouched;
	} Cases[] = {
	    {"a float", [](FScriptClassBuilder& S) { S.AddProperty<float>("Fade"); },
	     [](const UObject* O) { return Member<float>(O, "Fade") == 0.5f; }},
	    {"a struct", [](FScriptClassBuilder& S) { S.AddProperty<FVector>("Fade"); },
	     [](const UObject* O) { return Member<FVector>(O, "Fade") == FVector(1, 2, 3); }},
	    {"an object member of another class", [](FScriptClassBuilder& S) { S.AddProperty<UCurveFloat*>("Fade"); },
	     [](const UObject* O) { return Member<UCurveFloat*>(O, "Fade") == nullptr; }},
	};
	int32 Index = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FCTTimelineClassBuilder B(FString::Printf("/Game/Timelines/BP_Renamed%d.BP_Renamed%d_C", Index, Index),
		                          UActorComponent::StaticClass());
		++Index;
		// Declares the clashing Fade member before the timeline exists.
		Case.AddMember(B.Script());
		// Passing false keeps the builder from declaring a timeline member of its own; the
		// variable name is then set by hand to point at the clashing one.
		UTimelineTemplate* Fade = B.AddTimeline("Fade", 2, false);
		Fade->VariableName = "Fade";
		// A single key holds the curve at 1 for the whole length.
		B.AddFloatTrack(Fade, "Brightness", "Value", {{0, 1}});
		// AddFloatTrack has just declared Value, so its default can be set only from here on.
		// Starting at 0 makes the 1 written by the timeline visible.
		B.Script().SetDefault<float>("Value", 0.f);
		UBlueprintGeneratedClass* Class = B.Build();

		Actor = World->SpawnActor<AActor>();
		UActorComponent* Component = AddComponent(Class);
		// Both values are offered to whichever member it is, and only the one of the matching type
		// takes effect: the float ends at 0.5 and the vector at (1, 2, 3).
		if (FProperty* Property = Class->FindPropertyByName("Fade"))
		{
			Property->SetValue_InContainer(Component, 0.5f);
			Property->SetValue_InContainer(Component, FVector(1, 2, 3));
		}
		UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		// With no usable variable nothing records the first component, so this second call makes
		// another one.
		UComponentTimelineLibrary::InitializeComponentTimelines(Component);
		EXPECT_TRUE(Case.Untouched(Component));
		// Made as for a template without a variable: once per call, and still driving the owner.
		const TArray<UTimelineComponent*> Made = Timelines();
		ASSERT_EQ(Made.Num(), 2);
		EXPECT_EQ(Made[0]->GetName(), "Lamp_Fade_0");
		Made[0]->Play();
		Engine.Frame();
		EXPECT_EQ(Member<float>(Component, "Value"), 1);
	}
}

// The variable still holds a pointer after the component is destroyed, so a filled variable counts
// only while its component is alive.
TEST_F(FCTTest, ADestroyedComponentInTheVariableIsMadeAgain)
{
	UActorComponent* Component = AddComponent(MakeFaderClass("BP_Remade", UActorComponent::StaticClass()));
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	UTimelineComponent* First = Member<UTimelineComponent*>(Component, "Fade");
	ASSERT_TRUE(First);
	First->DestroyComponent();
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	UTimelineComponent* Second = Member<UTimelineComponent*>(Component, "Fade");
	ASSERT_TRUE(Second);
	EXPECT_NE(Second, First);
	// The number moves on from 0, so the new component does not take over the destroyed one's
	// name.
	EXPECT_EQ(Second->GetName(), "Lamp_Fade_1");
	// The replacement is alive, so this third call must leave it in place.
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	EXPECT_EQ(Member<UTimelineComponent*>(Component, "Fade"), Second);
}

// The owner goes away first and the actor later. In between the timeline has to keep running on
// the actor without calling anything on the dead owner.
TEST_F(FCTTest, TimelinesOutliveAnOwnerDestroyedBeforeItsActorWithoutTouchingIt)
{
	UBlueprintGeneratedClass* Class = MakeFaderClass("BP_Removed", UActorComponent::StaticClass(),
	                                                 [](FCTTimelineClassBuilder&, UTimelineTemplate* T)
	                                                 {
		                                                 // Auto play and looping keep the timeline busy for
		                                                 // the whole test, so an empty log cannot come from
		                                                 // playback having ended.
		                                                 T->bAutoPlay = true;
		                                                 T->bLoop = true;
	                                                 });
	UActorComponent* Component = AddComponent(Class);
	UComponentTimelineLibrary::InitializeComponentTimelines(Component);
	Engine.Frames(2);
	// Shows that the timeline did call its owner while it was alive; without this the empty log
	// further down would mean little.
	ASSERT_FALSE(FCTCallLog::Lines().IsEmpty());
	FCTCallLog::Reset();
	// A weak pointer does not keep the component alive, so its survival below is due to the actor
	// alone.
	const TWeakObjectPtr<UTimelineComponent> Timeline = Timelines()[0];

	Component->DestroyComponent();
	Engine.CollectGarbage();
	Engine.Frames(10);
	ASSERT_TRUE(Timeline.Get());
	EXPECT_TRUE(Timeline->IsPlaying());
	// Twelve frames of 0.25 s make 3 s, which wraps round the length of 2 to position 1.
	EXPECT_EQ(Timeline->GetPlaybackPosition(), 1);
	EXPECT_TRUE(FCTCallLog::Lines().IsEmpty());

	Actor->Destroy();
	Engine.CollectGarbage();
	// Once the actor is gone nothing holds the timeline, and the collection frees it.
	EXPECT_FALSE(Timeline.Get());
}

TEST_F(FCTTest, APlainObjectWithoutAWorldGetsNoTimelines)
{
	// The transient package is in no world, so the outer chain finds none. The actor passed in
	// does have one, which shows that the world is taken from the object and not from the actor.
	UObject* Object = NewObject<UObject>(GetTransientPackage(), MakeFaderClass("BP_Worldless", UObject::StaticClass()));
	UComponentTimelineLibrary::InitializeTimelines(Object, Actor);
	EXPECT_TRUE(Actor->BlueprintCreatedComponents.IsEmpty());
	EXPECT_EQ(Member<UTimelineComponent*>(Object, "Fade"), nullptr);
}
