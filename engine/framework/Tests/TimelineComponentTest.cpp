// The timeline component: playback frame by frame, finishing, time dilation, members written by name and an owner
// that is gone. Frames are 0.25 s and every key is exact in binary, so values compare exactly.
#include "Components/TimelineComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"
#include "UObject/GarbageCollection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// One log shared by the probes, kept outside them so that calls can still be checked after a probe
// is destroyed. The fixture empties it before and after each test.
TArray<FString>& Calls()
{
	static TArray<FString> Lines;
	return Lines;
}
// Removes the lines that start with Prefix and returns the rest of each, joined by spaces in call
// order. From "event E0", "update", "event E1" the prefix "event " gives "E0 E1" and leaves
// "update" in the log.
FString TakeCalls(const char* Prefix)
{
	FString Out;
	TArray<FString> Rest;
	for (const FString& Line : Calls())
		if (Line.StartsWith(Prefix))
			Out += (Out.IsEmpty() ? "" : " ") + Line.Mid(int32(strlen(Prefix)));
		else
			Rest.Add(Line);
	Calls() = Rest;
	return Out;
}
// Matches whole lines, unlike TakeCalls, and removes what it counts. A test that takes everything
// it expects can then require an empty log.
int32 TakeCount(const char* Line)
{
	const int32 Count = int32(std::count(Calls().begin(), Calls().end(), FString(Line)));
	Calls().RemoveAll([&](const FString& L) { return L == Line; });
	return Count;
}
} // namespace

// A wider enum member reflected with the direction's enum, as a script enum variable would be.
enum class ETestWideDirection : int32
{
	// The timeline writes the direction enum's numbers into this member, so these two must keep
	// the same values as ETimelineDirection.
	Forward,
	Backward,
};
// The pointer only selects the overload and is never read. Returning the direction's enum gives
// the member a matching enum in wider storage.
inline UEnum* StaticEnumOf(const ETestWideDirection*)
{
	return StaticEnum<ETimelineDirection::Type>();
}
// One byte wide but a different enum, so a direction write has to be refused because of the type
// and not the size.
enum ETestOtherEnum : uint8
{
	TOE_A,
	TOE_B,
};
DECLARE_ENUM(ETestOtherEnum, FrameworkTests, {"TOE_A", TOE_A}, {"TOE_B", TOE_B})

// The object a timeline drives: members of every kind it writes and some it must not, and functions that record.
class UTimelineProbe : public UObject
{
	DECLARE_CLASS(UTimelineProbe, UObject)
	static void RegisterReflection(TClassBuilder<UTimelineProbe>& B)
	{
		B.Property("Value", &UTimelineProbe::Value);
		B.Property("DoubleValue", &UTimelineProbe::DoubleValue);
		B.Property("Vector", &UTimelineProbe::Vector);
		B.Property("Colour", &UTimelineProbe::Colour);
		B.Property("Direction", &UTimelineProbe::Direction);
		B.Property("WideDirection", &UTimelineProbe::WideDirection);
		B.Property("OtherEnum", &UTimelineProbe::OtherEnum);
		B.Property("PlainByte", &UTimelineProbe::PlainByte);
		B.Property("Count", &UTimelineProbe::Count);
		B.Function("E0", &UTimelineProbe::E0);
		B.Function("E1", &UTimelineProbe::E1);
		B.Function("E2", &UTimelineProbe::E2);
		B.Function("OnUpdate", &UTimelineProbe::OnUpdate);
		B.Function("OnFinished", &UTimelineProbe::OnFinished);
		B.Function("OnFloat", &UTimelineProbe::OnFloat, FUNC_BlueprintCallable, {"Output"});
		B.Function("OnVector", &UTimelineProbe::OnVector, FUNC_BlueprintCallable, {"Output"});
		B.Function("OnColour", &UTimelineProbe::OnColour, FUNC_BlueprintCallable, {"Output"});
	}
	// The float track stays between 0 and 1, so -1 shows that nothing has been written.
	float Value = -1;
	double DoubleValue = -1;
	FVector Vector = FVector(-1);
	FLinearColor Colour = FLinearColor(-1, -1, -1, -1);
	ETimelineDirection::Type Direction = ETimelineDirection::Forward;
	ETestWideDirection WideDirection = ETestWideDirection::Forward;
	ETestOtherEnum OtherEnum = TOE_A;
	uint8 PlainByte = 0;
	int32 Count = -1;

	// Values passed to the callbacks, kept per probe and not registered as properties.
	std::vector<float> Floats;
	std::vector<FVector> Vectors;
	std::vector<FLinearColor> Colours;

	void E0() { Calls().Add("event E0"); }
	void E1() { Calls().Add("event E1"); }
	void E2() { Calls().Add("event E2"); }
	void OnUpdate() { Calls().Add("update"); }
	void OnFinished() { Calls().Add("finished"); }
	void OnFloat(float Output) { Floats.push_back(Output); }
	void OnVector(FVector Output) { Vectors.push_back(Output); }
	void OnColour(FLinearColor Output) { Colours.push_back(Output); }
};
IMPLEMENT_CLASS(UTimelineProbe, FrameworkTests)

namespace
{
using ETD = ETimelineDirection::Type;
constexpr ETD Fwd = ETimelineDirection::Forward;
constexpr ETD Back = ETimelineDirection::Backward;

// The vector and colour tracks' values at a position (their keys end at 2).
FVector VectorAt(float P)
{
	// The curves hold their last value, so position 3 gives the same as 2: (2, 1, -4).
	P = std::min(P, 2.f);
	return FVector(P, 1, -2 * P);
}
FLinearColor ColourAt(float P)
{
	// Red reaches 1 at position 2, hence the half: position 0.5 gives (0.25, 0.5, 0, 1).
	P = std::min(P, 2.f);
	return FLinearColor(P / 2, 0.5f, 0, 1);
}

// The function is found by name, so it must be registered in the object's class.
FOnTimelineEvent EventOf(UObject* Object, FName Function)
{
	FOnTimelineEvent Event;
	Event.BindUFunction(Object, Function);
	return Event;
}

class FTimelineTest : public ::testing::Test
{
protected:
	FTimelineTest()
	{
		// The log is static and would otherwise carry lines over from an earlier test.
		Calls().Reset();
		World = Engine.CreateWorld();
		Actor = World->SpawnActor<AActor>();
		Probe = NewObject<UTimelineProbe>(Actor, "Probe");
	}
	~FTimelineTest() override { Calls().Reset(); }

	// A registered timeline of length 2 on the actor that drives Probe: a float track with keys (0, 0), (1, 1),
	// (2, 0), a vector track VectorAt, a colour track ColourAt, events E0, E1 and E2 at 0, 1 and 2, the direction
	// member and the update and finished functions.
	UTimelineComponent* MakeTimeline(bool bWithCallbacks = false)
	{
		UTimelineComponent* Timeline = NewObject<UTimelineComponent>(Actor);
		UCurveFloat* Float = NewObject<UCurveFloat>(Timeline);
		// The keys form a peak, so the value is 1 minus the distance from 1: position 1.25 gives
		// 0.75 and position 1.75 gives 0.25.
		for (float Time : {0.f, 1.f, 2.f})
			Float->FloatCurve.AddKey(Time, Time == 1 ? 1.f : 0.f);
		UCurveVector* Vector = NewObject<UCurveVector>(Timeline);
		Vector->FloatCurves[0].AddKey(0, 0);
		Vector->FloatCurves[0].AddKey(2, 2);
		// A single key holds its value over the whole length, which keeps this component at 1.
		Vector->FloatCurves[1].AddKey(0, 1);
		Vector->FloatCurves[2].AddKey(0, 0);
		Vector->FloatCurves[2].AddKey(2, -4);
		UCurveLinearColor* Colour = NewObject<UCurveLinearColor>(Timeline);
		Colour->FloatCurves[0].AddKey(0, 0);
		Colour->FloatCurves[0].AddKey(2, 1);
		Colour->FloatCurves[1].AddKey(0, 0.5f);
		Colour->FloatCurves[2].AddKey(0, 0);
		Colour->FloatCurves[3].AddKey(0, 1);

		Timeline->SetPropertySetObject(Probe);
		Timeline->SetDirectionPropertyName("Direction");
		Timeline->SetTimelineLength(2);
		FOnTimelineFloat OnFloat;
		FOnTimelineVector OnVector;
		FOnTimelineLinearColor OnColour;
		// Left unbound, the delegates do not stop the tracks from writing their members, and most
		// tests here check just that.
		if (bWithCallbacks)
		{
			OnFloat.BindUFunction(Probe, "OnFloat");
			OnVector.BindUFunction(Probe, "OnVector");
			OnColour.BindUFunction(Probe, "OnColour");
		}
		Timeline->AddInterpFloat(Float, OnFloat, "Value", "Brightness");
		Timeline->AddInterpVector(Vector, OnVector, "Vector", "Sway");
		Timeline->AddInterpLinearColor(Colour, OnColour, "Colour", "Tint");
		// Added out of time order on purpose of the checks: the expected order E0 E1 E2 must come
		// from the event times.
		Timeline->AddEvent(1, EventOf(Probe, "E1"));
		Timeline->AddEvent(0, EventOf(Probe, "E0"));
		Timeline->AddEvent(2, EventOf(Probe, "E2"));
		Timeline->SetTimelinePostUpdateFunc(EventOf(Probe, "OnUpdate"));
		Timeline->SetTimelineFinishedFunc(EventOf(Probe, "OnFinished"));
		Timeline->RegisterComponent();
		return Timeline;
	}

	// At play rate 1, eight frames run through the whole length of 2.
	FTestEngine Engine{0.25f};
	UWorld* World = nullptr;
	AActor* Actor = nullptr;
	UTimelineProbe* Probe = nullptr;
};

// One table row: Do is called, then Frames frames run, then the remaining fields are compared.
struct FStep
{
	const char* What;
	// Null when a row only lets time pass.
	std::function<void(UTimelineComponent&)> Do;
	// Zero checks what the call does at once, before any tick.
	int32 Frames;
	float Position;
	float Value;
	// Event names in firing order, separated by spaces; like the two counts below, it covers this
	// row alone.
	const char* Events;
	int32 Updates;
	int32 Finished;
	ETD Direction;
};
struct FScenario
{
	const char* Name;
	// Runs before the log is emptied, so what it triggers is not charged to the first row.
	std::function<void(UTimelineComponent&)> Setup;
	std::vector<FStep> Steps;
};

void Play(UTimelineComponent& T)
{
	T.Play();
}
void Reverse(UTimelineComponent& T)
{
	T.Reverse();
}
} // namespace

TEST_F(FTimelineTest, PlaybackFollowsTheTableFrameByFrame)
{
	// These helpers build steps for the table. The inner lambdas capture by value because they run
	// long after the helper's arguments are gone.
	const auto Rate = [](float R) { return [R](UTimelineComponent& T) { T.SetPlayRate(R); }; };
	const auto Loop = [](UTimelineComponent& T) { T.SetLooping(true); };
	const auto Move = [](float P, bool bEvents, bool bUpdate)
	{ return [=](UTimelineComponent& T) { T.SetPlaybackPosition(P, bEvents, bUpdate); }; };
	// The rows follow from half-open passes. The frame from 0 to 0.25 fires E0, the frame that
	// arrives at 1 does not fire E1, and the one from 1 to 1.25 does. Only a pass that stops at
	// the end includes its new position, so E2 fires on arrival at 2.
	const FScenario Scenarios[] = {
	    {"play from 0 to the end",
	     nullptr,
	     {
	         {"the first frame passes 0", Play, 1, 0.25f, 0.25f, "E0", 1, 0, Fwd},
	         {"an event at the new position waits", nullptr, 3, 1, 1, "", 3, 0, Fwd},
	         {"", nullptr, 1, 1.25f, 0.75f, "E1", 1, 0, Fwd},
	         {"the end is included when playback ends there", nullptr, 3, 2, 0, "E2", 3, 1, Fwd},
	         {"then nothing runs", nullptr, 1, 2, 0, "", 0, 0, Fwd},
	     }},
	    {"reverse halfway",
	     nullptr,
	     {
	         {"", Play, 4, 1, 1, "E0", 4, 0, Fwd},
	         {"backward passes include the old position", Reverse, 1, 0.75f, 0.75f, "E1", 1, 0, Back},
	         {"", nullptr, 2, 0.25f, 0.25f, "", 2, 0, Back},
	         {"finished at 0 in reverse", nullptr, 1, 0, 0, "E0", 1, 1, Back},
	     }},
	    {"stop, then play again",
	     nullptr,
	     {
	         {"", Play, 2, 0.5f, 0.5f, "E0", 2, 0, Fwd},
	         {"stop holds and never finishes", [](UTimelineComponent& T) { T.Stop(); }, 2, 0.5f, 0.5f, "", 0, 0, Fwd},
	         {"play goes on from there", Play, 1, 0.75f, 0.75f, "", 1, 0, Fwd},
	     }},
	    {"play from start and reverse from end",
	     Move(1, false, false),
	     {
	         {"the jump to the end writes and updates", [](UTimelineComponent& T) { T.ReverseFromEnd(); }, 0, 2, 0, "",
	          1, 0, Back},
	         {"", nullptr, 1, 1.75f, 0.25f, "E2", 1, 0, Back},
	         {"", [](UTimelineComponent& T) { T.PlayFromStart(); }, 0, 0, 0, "", 1, 0, Fwd},
	         {"", nullptr, 1, 0.25f, 0.25f, "E0", 1, 0, Fwd},
	     }},
	    {"set the position with and without events and update",
	     nullptr,
	     {
	         {"forward fires [old, new)", Move(1.5f, true, true), 0, 1.5f, 0.5f, "E0 E1", 1, 0, Fwd},
	         {"backward fires (new, old]", Move(0.5f, true, false), 0, 0.5f, 0.5f, "E1", 0, 0, Fwd},
	         {"no events", Move(2, false, true), 0, 2, 0, "", 1, 0, Fwd},
	         {"set new time: no events, an update", [](UTimelineComponent& T) { T.SetNewTime(1); }, 0, 1, 1, "", 1, 0,
	          Fwd},
	         {"a move to the end includes it", Move(2, true, true), 0, 2, 0, "E1 E2", 1, 0, Fwd},
	         {"nothing plays", nullptr, 1, 2, 0, "", 0, 0, Fwd},
	         {"clamped to 0, later times first", Move(-1, true, true), 0, 0, 0, "E2 E1 E0", 1, 0, Fwd},
	     }},
	    {"looping",
	     [](UTimelineComponent& T)
	     {
		     // Starting at 1.5, two frames land on 2 and wrap to 0. Later, rate 8 makes a step of
		     // 2: from 0.75 it runs to 2 and on from 0 to 0.75, firing E1 E2 and then E0. Backward
		     // at rate 4 the step is 1, so 0.75 passes 0 and ends at 1.75.
		     T.SetLooping(true);
		     T.SetPlaybackPosition(1.5f, false, false);
	     },
	     {
	         {"", Play, 1, 1.75f, 0.25f, "", 1, 0, Fwd},
	         {"landing on the end wraps to 0", nullptr, 1, 0, 0, "E2", 1, 0, Fwd},
	         {"", nullptr, 3, 0.75f, 0.75f, "E0", 3, 0, Fwd},
	         {"a wrap fires the events of both passes", Rate(8), 1, 0.75f, 0.75f, "E1 E2 E0", 1, 0, Fwd},
	         {"looping backward wraps at 0", [](UTimelineComponent& T) { T.SetPlayRate(4), T.Reverse(); }, 1, 1.75f,
	          0.25f, "E0 E2", 1, 0, Back},
	     }},
	    {"a step longer than the whole timeline",
	     Rate(12),
	     {
	         {"clamps at the end", Play, 1, 2, 0, "E0 E1 E2", 1, 1, Fwd},
	         {"looping wraps lap by lap",
	          [](UTimelineComponent& T)
	          {
		          // Rate 20 makes a step of 5, two laps of 2 and 1 more, so it stops at 1 with E1
		          // still waiting. The two updates are the jump to the start and the tick. The
		          // reverse row goes 5 back from 1, lands exactly on 0 after two more laps and
		          // wraps to 2.
		          T.SetLooping(true);
		          T.SetPlayRate(20);
		          T.PlayFromStart();
	          },
	          1, 1, 1, "E0 E1 E2 E0 E1 E2 E0", 2, 0, Fwd},
	         {"and backward", Reverse, 1, 2, 0, "E1 E0 E2 E1 E0 E2 E1 E0", 1, 0, Back},
	     }},
	    {"play rate 2 and 0.5",
	     Rate(2),
	     {
	         {"", Play, 1, 0.5f, 0.5f, "E0", 1, 0, Fwd},
	         {"", Rate(0.5f), 1, 0.625f, 0.625f, "", 1, 0, Fwd},
	     }},
	    {"a set length past the last key",
	     [](UTimelineComponent& T) { T.SetTimelineLength(3); },
	     {
	         {"", Play, 8, 2, 0, "E0 E1", 8, 0, Fwd},
	         {"", nullptr, 4, 3, 0, "E2", 4, 1, Fwd},
	     }},
	    {"the last key's length",
	     [](UTimelineComponent& T)
	     {
		     // The set length of 3 has no effect once the mode is changed: playback finishes at 2,
		     // the time of the last key.
		     T.SetTimelineLength(3);
		     T.SetTimelineLengthMode(TL_LastKeyFrame);
	     },
	     {
	         {"", Play, 8, 2, 0, "E0 E1 E2", 8, 1, Fwd},
	     }},
	    {"play at the end",
	     Move(2, false, false),
	     {
	         {"finishes again on the next tick", Play, 1, 2, 0, "E2", 1, 1, Fwd},
	         {"and again", Play, 1, 2, 0, "E2", 1, 1, Fwd},
	         {"a looping one wraps", Loop, 0, 2, 0, "", 0, 0, Fwd},
	         {"", Play, 1, 0.25f, 0.25f, "E2 E0", 1, 0, Fwd},
	     }},
	};
	for (const FScenario& Scenario : Scenarios)
	{
		// Every scenario gets a new timeline, but they share one Probe.
		UTimelineComponent* Timeline = MakeTimeline();
		if (Scenario.Setup)
			Scenario.Setup(*Timeline);
		Calls().Reset();
		int32 Row = 0;
		for (const FStep& Step : Scenario.Steps)
		{
			SCOPED_TRACE(FString::Printf("%s, row %d: %s", Scenario.Name, Row++, Step.What));
			if (Step.Do)
				Step.Do(*Timeline);
			// Runs no frame for rows with a count of 0.
			Engine.Frames(Step.Frames);
			const float P = Step.Position;
			EXPECT_EQ(Timeline->GetPlaybackPosition(), P);
			EXPECT_EQ(Probe->Value, Step.Value);
			EXPECT_EQ(Probe->Vector, VectorAt(P));
			EXPECT_EQ(Probe->Colour, ColourAt(P));
			// Taking the events, updates and finishes out of the log lets the last check of the
			// row catch any call it does not list.
			EXPECT_EQ(TakeCalls("event "), FString(Step.Events));
			EXPECT_EQ(TakeCount("update"), Step.Updates);
			EXPECT_EQ(TakeCount("finished"), Step.Finished);
			EXPECT_EQ(Probe->Direction, Step.Direction);
			EXPECT_TRUE(Calls().IsEmpty());
		}
		// Without this the old timeline could go on writing to the shared Probe during the next
		// scenario. The two members below are put back for the same reason.
		Timeline->DestroyComponent();
		Probe->Value = -1;
		Probe->Direction = Fwd;
	}
}

TEST_F(FTimelineTest, PlayingTurnsTheTickOnAndEndingOrStoppingTurnsItOff)
{
	UTimelineComponent* Timeline = MakeTimeline();
	EXPECT_FALSE(Timeline->IsComponentTickEnabled());
	Timeline->Play();
	EXPECT_TRUE(Timeline->IsActive());
	EXPECT_TRUE(Timeline->IsComponentTickEnabled());
	Engine.Frame();
	Timeline->Stop();
	EXPECT_FALSE(Timeline->IsComponentTickEnabled());
	Timeline->Reverse();
	EXPECT_TRUE(Timeline->IsComponentTickEnabled());
	// The first frame goes from 0.25 back to 0 and finishes; the second shows that a finished
	// timeline stays there.
	Engine.Frames(2);
	EXPECT_FALSE(Timeline->IsPlaying());
	EXPECT_FALSE(Timeline->IsComponentTickEnabled());
	EXPECT_EQ(Timeline->GetPlaybackPosition(), 0);
}

TEST_F(FTimelineTest, TimeDilationScalesTheStepUnlessIgnored)
{
	// The expected position is 0.25 times both dilations and the play rate, or 0.25 times the play
	// rate when dilation is ignored. World 0.5 with actor 2 cancels out to 0.25, and the last case
	// gives 0.5 where applying the actor's 2 would give 1.
	struct FCase
	{
		float WorldDilation;
		float ActorDilation;
		bool bIgnore;
		float PlayRate;
		float Position;
	} Cases[] = {
	    {1, 1, false, 1, 0.25f},    {0.5f, 1, false, 1, 0.125f}, {1, 2, false, 1, 0.5f},
	    {0.5f, 2, false, 1, 0.25f}, {0.5f, 1, true, 1, 0.25f},   {1, 2, true, 2, 0.5f},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(FString::Printf("world %g, actor %g, ignore %d", Case.WorldDilation, Case.ActorDilation,
		                             int32(Case.bIgnore)));
		ASSERT_TRUE(World->SetTimeDilation(Case.WorldDilation));
		Actor->CustomTimeDilation = Case.ActorDilation;
		UTimelineComponent* Timeline = MakeTimeline();
		Timeline->SetIgnoreTimeDilation(Case.bIgnore);
		Timeline->SetPlayRate(Case.PlayRate);
		Timeline->Play();
		Engine.Frame();
		EXPECT_EQ(Timeline->GetPlaybackPosition(), Case.Position);
		Timeline->DestroyComponent();
	}
}

TEST_F(FTimelineTest, WorldDilationScalesTheGameClockButNotRealTime)
{
	// Both clocks are compared with their readings at the start, so the test does not depend on
	// their being zero.
	const double Time = World->GetTimeSeconds();
	const double Real = World->GetRealTimeSeconds();
	// A negative factor and NaN are refused with false.
	EXPECT_FALSE(World->SetTimeDilation(-1));
	EXPECT_FALSE(World->SetTimeDilation(NAN));
	ASSERT_TRUE(World->SetTimeDilation(0.5f));
	Engine.Frame();
	EXPECT_EQ(World->GetDeltaSeconds(), 0.125f);
	EXPECT_EQ(World->GetUndilatedDeltaSeconds(), 0.25f);
	EXPECT_EQ(World->GetTimeSeconds() - Time, 0.125);
	EXPECT_EQ(World->GetRealTimeSeconds() - Real, 0.25);
}

TEST_F(FTimelineTest, APausedWorldDoesNotAdvanceTheTimeline)
{
	UTimelineComponent* Timeline = MakeTimeline();
	// Ignoring dilation must not turn into ignoring a pause.
	Timeline->SetIgnoreTimeDilation(true);
	Timeline->Play();
	World->SetPaused(true);
	Engine.Frames(2);
	EXPECT_EQ(Timeline->GetPlaybackPosition(), 0);
	EXPECT_EQ(TakeCount("update"), 0);
	World->SetPaused(false);
	Engine.Frame();
	// One frame's step only: the time spent paused is not made up.
	EXPECT_EQ(Timeline->GetPlaybackPosition(), 0.25f);
}

TEST_F(FTimelineTest, TracksWriteOnlyMembersOfTheirOwnType)
{
	enum EKind
	{
		Float,
		Vector,
		Colour,
		Direction
	};
	// Names a member and tells whether a track of this kind may write it. A float track may widen
	// into a double but not convert to an integer, and a direction needs a member with the
	// direction's enum, whatever its width.
	struct FCase
	{
		EKind Kind;
		FName Member;
		bool bWritten;
	} Cases[] = {
	    {Float, "Value", true},          {Float, "DoubleValue", true},    {Float, "Count", false},
	    {Float, "Vector", false},        {Float, "Missing", false},       {Vector, "Vector", true},
	    {Vector, "Colour", false},       {Vector, "Value", false},        {Colour, "Colour", true},
	    {Colour, "Vector", false},       {Direction, "Direction", true},  {Direction, "WideDirection", true},
	    {Direction, "OtherEnum", false}, {Direction, "PlainByte", false}, {Direction, "Count", false},
	};
	// The class default object supplies the values a refused member must still have.
	const UTimelineProbe* Untouched = UTimelineProbe::StaticClass()->GetDefaultObject<UTimelineProbe>();
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(FString::Printf("kind %d into %s", int32(Case.Kind), *Case.Member.ToString()));
		// A new owner for each case, so one case's write cannot hide a missing one in the next.
		UTimelineProbe* Owner = NewObject<UTimelineProbe>(Actor);
		UTimelineComponent* Timeline = NewObject<UTimelineComponent>(Actor);
		Timeline->SetPropertySetObject(Owner);
		UCurveFloat* FloatCurve = NewObject<UCurveFloat>(Timeline);
		FloatCurve->FloatCurve.AddKey(0, 0.5f);
		UCurveVector* VectorCurve = NewObject<UCurveVector>(Timeline);
		// The channels without keys give 0, hence the expected (0, 0, 3), and (0, 0.25, 0, 0) for
		// the colour.
		VectorCurve->FloatCurves[2].AddKey(0, 3);
		UCurveLinearColor* ColourCurve = NewObject<UCurveLinearColor>(Timeline);
		ColourCurve->FloatCurves[1].AddKey(0, 0.25f);
		// Only the track under test is added, so any changed member can be blamed on it.
		if (Case.Kind == Float)
			Timeline->AddInterpFloat(FloatCurve, FOnTimelineFloat(), Case.Member);
		else if (Case.Kind == Vector)
			Timeline->AddInterpVector(VectorCurve, FOnTimelineVector(), Case.Member);
		else if (Case.Kind == Colour)
			Timeline->AddInterpLinearColor(ColourCurve, FOnTimelineLinearColor(), Case.Member);
		else
			Timeline->SetDirectionPropertyName(Case.Member);
		Timeline->RegisterComponent();
		// The jump to the end updates the tracks at once, so no frame is needed. It also turns the
		// direction to Backward, which differs from the members' initial Forward and makes a
		// direction write visible.
		Timeline->ReverseFromEnd();

		const bool bValue = Case.bWritten && Case.Member == "Value";
		EXPECT_EQ(Owner->Value, bValue ? 0.5f : Untouched->Value);
		EXPECT_EQ(Owner->DoubleValue, Case.bWritten && Case.Member == "DoubleValue" ? 0.5 : Untouched->DoubleValue);
		EXPECT_EQ(Owner->Vector, Case.bWritten && Case.Member == "Vector" ? FVector(0, 0, 3) : Untouched->Vector);
		EXPECT_EQ(Owner->Colour,
		          Case.bWritten && Case.Member == "Colour" ? FLinearColor(0, 0.25f, 0, 0) : Untouched->Colour);
		EXPECT_EQ(Owner->Direction, Case.bWritten && Case.Member == "Direction" ? Back : Fwd);
		EXPECT_EQ(Owner->WideDirection, Case.bWritten && Case.Member == "WideDirection" ? ETestWideDirection::Backward
		                                                                                : ETestWideDirection::Forward);
		// These three are refused in every case of the table, so their expected values are
		// constant.
		EXPECT_EQ(Owner->OtherEnum, TOE_A);
		EXPECT_EQ(Owner->PlainByte, 0);
		EXPECT_EQ(Owner->Count, Untouched->Count);
		Timeline->DestroyComponent();
	}
}

TEST_F(FTimelineTest, BoundCallbacksReceiveTheValuesWrittenToTheMembers)
{
	UTimelineComponent* Timeline = MakeTimeline(true);
	Timeline->Play();
	std::vector<float> Floats;
	std::vector<FVector> Vectors;
	std::vector<FLinearColor> Colours;
	for (int32 Frame = 0; Frame < 3; ++Frame)
	{
		Engine.Frame();
		// Read after each frame, to be compared with what the callbacks received during it.
		Floats.push_back(Probe->Value);
		Vectors.push_back(Probe->Vector);
		Colours.push_back(Probe->Colour);
	}
	// The literal values also fix the number of calls at one per frame.
	EXPECT_EQ(Probe->Floats, (std::vector<float>{0.25f, 0.5f, 0.75f}));
	EXPECT_EQ(Probe->Floats, Floats);
	EXPECT_EQ(Probe->Vectors, Vectors);
	EXPECT_EQ(Probe->Colours, Colours);
}

TEST_F(FTimelineTest, AnOwnerThatIsGoneGetsNothingWrittenOrCalled)
{
	UTimelineComponent* Timeline = MakeTimeline(true);
	// A listener that lives on must not hear from a timeline whose owner is gone either.
	UTimelineProbe* Listener = NewObject<UTimelineProbe>(Actor);
	// Rooted so that the collection below cannot remove it; its silence must come from the
	// timeline and not from its own death.
	Listener->AddToRoot();
	Timeline->AddEvent(1.5f, EventOf(Listener, "E1"));
	Timeline->SetLooping(true);
	Timeline->Play();
	Engine.Frame();
	// Shows that calls arrive while the owner lives, so the empty log later means something.
	ASSERT_EQ(TakeCount("update"), 1);
	Calls().Reset();

	Probe->MarkAsGarbage();
	Engine.CollectGarbage();
	// The collection has ended the probe's life, so the fixture's raw pointer must not be used
	// again.
	Probe = nullptr;
	// Twelve frames add 3 to 0.25, and 3.25 less one lap of 2 is 1.25. On the way the position
	// passes 1.5, where the living listener's event would have fired.
	Engine.Frames(12);
	EXPECT_TRUE(Calls().IsEmpty());
	EXPECT_EQ(Timeline->GetPropertySetObject(), nullptr);
	EXPECT_EQ(Timeline->GetPlaybackPosition(), 1.25f);
	// Moving back from 1.25 to 0 with events on passes E1 and E0, so a direct call is shown to be
	// as silent as a tick.
	Timeline->SetPlaybackPosition(0, true);
	EXPECT_TRUE(Calls().IsEmpty());
	EXPECT_TRUE(IsValid(Listener));
	// Undoes AddToRoot, so the listener can be collected again.
	Listener->RemoveFromRoot();
}
