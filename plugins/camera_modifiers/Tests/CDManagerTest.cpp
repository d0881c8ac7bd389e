// Pushing and removing camera data, the manager's queries and events, and its rotation processing.
#include "CDTestFixture.h"

#include "CDCameraModifier_FOV_PitchMod.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Position_DynamicZ.h"
#include "Camera/XRTrackingSystem.h"
#include "Core/GameplayTagsManager.h"
#include "UObject/ObjectErrors.h"
#include "UObject/ScriptClassBuilder.h"

namespace
{
// Flattens the modifier list into one string, so that a single comparison checks order and
// priorities together, as in "P2:5 P1:5 ". Every entry ends in a space, the last one too, and an
// expected string has to carry it.
std::string Order(const ACDPlayerCameraManager* Camera)
{
	std::string Out;
	// The list can hold null entries, for instance after SetNum has grown it, so a null prints as
	// a dash instead of being dereferenced.
	for (const UCameraModifier* M : Camera->ModifierList)
		Out += M ? std::string(*M->GetName()) + ":" + std::to_string(int32(M->Priority)) + " " : "- ";
	return Out;
}

// Listens to the manager's event by name and records what the manager did first.
class UCDViewTargetListener : public UObject
{
	DECLARE_CLASS(UCDViewTargetListener, UObject)
	static void RegisterReflection(TClassBuilder<UCDViewTargetListener>& B)
	{
		// A dynamic delegate calls its target through reflection, so the function has to be
		// registered here before AddDynamic can bind it.
		B.Function("OnChange", &UCDViewTargetListener::OnChange, FUNC_BlueprintCallable,
		           {"NewViewTarget", "TransitionParams"});
	}
	void OnChange(AActor* NewViewTarget, FViewTargetTransitionParams TransitionParams)
	{
		// The blend time is logged in tenths of a second and cut to a whole number: 0.5 becomes
		// "/5". A change to no target logs "null", so null announcements stay visible too.
		Log += (NewViewTarget ? std::string(*NewViewTarget->GetName()) : "null") + "/" +
		       std::to_string(int32(TransitionParams.BlendTime * 10)) + " ";
	}
	std::string Log;
};

// Records the rotation hooks it sees in list order; a plain engine modifier.
class UCDEngineStopper : public UCameraModifier
{
	DECLARE_CLASS(UCDEngineStopper, UCameraModifier)
	bool ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV) override
	{
		// Writing to the log that the probes share places this entry between theirs, which makes
		// the call order readable from one string.
		UCDTestProbeModifier::Log() += "Stop ";
		Super::ModifyCamera(DeltaTime, InOutPOV);
		// Returning true, whatever the base class answered, ends the manager's walk: modifiers
		// later in the list get no view update in that frame.
		return true;
	}
};
} // namespace
IMPLEMENT_CLASS(UCDViewTargetListener, CameraDynamicsTests)
IMPLEMENT_CLASS(UCDEngineStopper, CameraDynamicsTests)

class FCDManagerTest : public FCDCameraTest
{
protected:
	// Adds a probe template to the asset and returns that template, not the copy a push makes; the
	// tests reach the copy through Live. With the default of -1 the manager numbers the copy
	// itself, while 0 to 255 fixes the priority.
	UCDTestProbeModifier* Probe(UCDCameraData* Asset, const char* Name, int32 CustomPriority = -1)
	{
		return AddTemplate<UCDTestProbeModifier>(
		    Asset,
		    [&](UCDTestProbeModifier* T)
		    {
			    if (CustomPriority >= 0)
			    {
				    // Both assignments are needed: the priority is kept through the push only when
				    // this flag is set.
				    T->bUseCustomPriority = true;
				    T->Priority = uint8(CustomPriority);
			    }
		    },
		    Name);
	}
};

// An automatic priority is the list count when the push starts plus the position in the asset.
// With three modifiers already listed, A gets 3, the null entry uses up 4 and B gets 5, while
// Custom keeps its own 1.
TEST_F(FCDManagerTest, PushGivesPrioritiesFromTheListCountInAssetOrder)
{
	// These three only raise the list count. Their priority of 0 also makes them the equals that
	// W2 has to get ahead of at the end of the test.
	for (int32 I = 0; I < 3; ++I)
		Camera->AddNewCameraModifier(UCameraModifier::StaticClass())->Priority = 0;
	UCDCameraData* Asset = NewAsset();
	Probe(Asset, "A");
	Asset->CameraModifiers.Add(nullptr);
	Probe(Asset, "B");
	Probe(Asset, "Custom", 1);
	Camera->AddCameraData(Asset);
	EXPECT_EQ(Live(static_cast<UCDTestProbeModifier*>(Asset->CameraModifiers[0]))->Priority, 3);
	EXPECT_EQ(Live(static_cast<UCDTestProbeModifier*>(Asset->CameraModifiers[2]))->Priority, 5);
	EXPECT_EQ(Live(static_cast<UCDTestProbeModifier*>(Asset->CameraModifiers[3]))->Priority, 1);
	EXPECT_EQ(Camera->CameraDataList, TArray<UCDCameraData*>{Asset});
	// Duplicates belong to the manager, remember their asset, and the templates are never listed.
	for (UCDCameraModifierInstanced* M : Camera->GetAllActiveInstancedModifiers())
	{
		// The manager owns the copies, so they live apart from the asset; the link back to it is
		// kept in SourceData, which the removal and source queries depend on.
		EXPECT_EQ(M->GetOuter(), Camera);
		EXPECT_EQ(M->SourceData.Get(), Asset);
		EXPECT_FALSE(Asset->CameraModifiers.Contains(M));
		EXPECT_EQ(M->CameraOwner, Camera);
	}

	// Priorities wrap at 8 bits; equal priorities put the newest first.
	Camera->ModifierList.SetNum(254);
	// The list now counts 254, so the three copies are numbered 254, 255 and 256, and the last
	// becomes 0 in an 8-bit priority. It then sorts to the very front, ahead of the plain
	// modifiers that also have 0.
	UCDCameraData* Wrap = NewAsset("Wrap");
	Probe(Wrap, "W0");
	Probe(Wrap, "W1");
	Probe(Wrap, "W2");
	Camera->AddCameraData(Wrap);
	EXPECT_EQ(Live(static_cast<UCDTestProbeModifier*>(Wrap->CameraModifiers[2]))->Priority, 0);
	EXPECT_EQ(Live(static_cast<UCDTestProbeModifier*>(Wrap->CameraModifiers[1]))->Priority, 255);
	EXPECT_EQ(Camera->ModifierList[0]->GetName(), "W2");
}

// Equal priorities are inserted in front of the existing ones, so P2, pushed later, precedes P1.
// An exclusive modifier that is already active keeps a second copy of itself out of the list.
TEST_F(FCDManagerTest, NewestFirstAmongEqualsAndExclusiveDuplicatesRefused)
{
	UCDCameraData* First = NewAsset("First");
	Probe(First, "P1", 5);
	UCDCameraData* Second = NewAsset("Second");
	Probe(Second, "P2", 5);
	Camera->AddCameraData(First);
	Camera->AddCameraData(Second);
	EXPECT_EQ(Order(Camera), "P2:5 P1:5 ");

	UCDCameraData* Exclusive = NewAsset("Exclusive");
	Probe(Exclusive, "X", 9)->bExclusive = true;
	Camera->AddCameraData(Exclusive);
	const std::string Before = Order(Camera);
	// The second push adds no modifier, yet the asset is recorded again, which is why the data
	// list below ends with Exclusive twice.
	Camera->AddCameraData(Exclusive);
	EXPECT_EQ(Order(Camera), Before);

	// Empty, null and dying assets change nothing.
	UCDCameraData* Empty = NewAsset("Empty");
	Camera->AddCameraData(Empty);
	Camera->AddCameraData(nullptr);
	UCDCameraData* Dying = NewAsset("Dying");
	Probe(Dying, "D");
	Dying->MarkAsGarbage();
	Camera->AddCameraData(Dying);
	EXPECT_EQ(Order(Camera), Before);
	// Only pushes of a live asset that has modifiers are recorded: the empty, null and dying ones
	// leave no entry, so removing the dying or the null one answers false.
	EXPECT_EQ(Camera->CameraDataList, (TArray<UCDCameraData*>{First, Second, Exclusive, Exclusive}));
	EXPECT_FALSE(Camera->RemoveCameraData(Dying));
	EXPECT_FALSE(Camera->RemoveCameraData(nullptr));
}

// Covers a push in which one template cannot be copied: the rest of the asset still goes in, and
// the failed entry leaves no trace in the list or on its template.
TEST_F(FCDManagerTest, AFailedDuplicationSetsNoLinksAndTakesNoSlot)
{
	FScriptClassBuilder Builder("/Game/BP_Broken.BP_Broken_C", UCDTestProbeModifier::StaticClass());
	UClass* Broken = Builder.Build();
	UCDCameraData* Asset = NewAsset();
	// The template has to exist before the class is made abstract below, since no object of the
	// class can be created after that.
	UCDTestProbeModifier* Bad = Cast<UCDTestProbeModifier>(NewObject<UObject>(Asset, Broken, "Bad"));
	Asset->CameraModifiers.Add(Bad);
	Probe(Asset, "Good");
	// The class cannot make objects any more, so the copy is refused.
	Broken->ClassFlags |= CLASS_Abstract;
	{
		// The scope covers the push alone, so the count of 1 means that exactly this push tried
		// one creation and had it refused.
		FExpectRefusedCreation Expect;
		Camera->AddCameraData(Asset);
		EXPECT_EQ(Expect.GetCount(), 1);
	}
	EXPECT_FALSE(Bad->LastInstance.IsValid());
	// Good stands second in the asset but gets 0, so a failed copy uses up no number. A null entry
	// does use one up, as the first test shows.
	EXPECT_EQ(Order(Camera), "Good:0 ");
	Broken->ClassFlags &= ~CLASS_Abstract;
}

// A copy takes over what was authored on the template (curves, ranges, tags, blend settings) but
// starts with fresh run-time state: no custom target or time, no link to an instance and an alpha
// of 0.
TEST_F(FCDManagerTest, DuplicatesCopyAuthoredValuesButNoState)
{
	// A tag must be registered before RequestGameplayTag can look it up, so this comes before the
	// template is set up.
	FGameplayTagsManager::Get().AddTag("Camera.Mode.Aim");
	UCDCameraData* Asset = NewAsset();
	UCDCameraModifier_FOV_PitchMod* Template = AddTemplate<UCDCameraModifier_FOV_PitchMod>(
	    Asset,
	    [](UCDCameraModifier_FOV_PitchMod* T)
	    {
		    T->PitchToFOVData.Curve.EditorCurveData.AddKey(-90, 30);
		    T->PitchToFOVData.CurveEvaluationType = ECM_Absolute;
		    T->PitchRange = FFloatRange(FFloatRangeBound::Exclusive(-10), FFloatRangeBound::Open());
		    T->ModifierGameplayTags.AddTag(FGameplayTag::RequestGameplayTag("Camera.Mode.Aim"));
		    T->DefaultBlendFunction = VTBlend_EaseIn;
		    T->AlphaInTime = 0.25f;
		    // This gives the template run-time state that must not travel. The copy has to report
		    // -1 for both the target and the time, the value that means none is set.
		    T->BlendToNewTargetAlpha(0.3f, 2.0f, VTBlend_Cubic, 3.0f);
	    });
	// The template already points at an older instance. The push has to redirect that pointer to
	// the new copy, and the copy must not inherit it.
	UCDCameraModifier_FOV_PitchMod* Stale = NewObject<UCDCameraModifier_FOV_PitchMod>(Asset, "Stale");
	Template->LastInstance = Stale;
	Camera->AddCameraData(Asset);
	UCDCameraModifier_FOV_PitchMod* Copy = Live(Template);
	ASSERT_TRUE(Copy && Copy != Stale);
	EXPECT_EQ(Copy->PitchToFOVData.Curve.EditorCurveData, Template->PitchToFOVData.Curve.EditorCurveData);
	EXPECT_EQ(Copy->PitchToFOVData.CurveEvaluationType, ECM_Absolute);
	EXPECT_EQ(Copy->PitchRange, Template->PitchRange);
	EXPECT_TRUE(Copy->ModifierGameplayTags.HasAll(Template->ModifierGameplayTags));
	// HasAll alone would also accept extra tags; together with the count of one it shows that the
	// two containers are equal.
	EXPECT_EQ(Copy->ModifierGameplayTags.Num(), 1);
	EXPECT_EQ(Copy->DefaultBlendFunction, VTBlend_EaseIn);
	EXPECT_EQ(Copy->AlphaInTime, 0.25f);
	EXPECT_FALSE(Copy->LastInstance.IsValid());
	EXPECT_EQ(Copy->GetCustomTargetAlpha(), -1.0f);
	EXPECT_EQ(Copy->GetCustomBlendTime(), -1.0f);
	EXPECT_EQ(Copy->Alpha, 0.0f);
}

// Follows one asset through unique pushes, a replacement, a double push and removals. Each removal
// takes back the newest push still standing, and the return value tells whether there was one.
TEST_F(FCDManagerTest, UniquePushAndRemovalFollowEachPushOfThisManager)
{
	UCDCameraData* Asset = NewAsset();
	UCDTestProbeModifier* Template = Probe(Asset, "P");
	Camera->AddUniqueCameraData(Asset, false);
	UCDTestProbeModifier* FirstSet = Live(Template);
	// With false, an asset that is already pushed is left alone, so the list stays at one
	// modifier. With true, the standing set is marked for removal and a new set takes its place,
	// still under a single data entry.
	Camera->AddUniqueCameraData(Asset, false);
	EXPECT_EQ(Camera->ModifierList.Num(), 1);
	Camera->AddUniqueCameraData(Asset, true);
	UCDTestProbeModifier* Replaced = Live(Template);
	EXPECT_NE(Replaced, FirstSet);
	EXPECT_TRUE(FirstSet->IsMarkedForRemoval());
	EXPECT_EQ(Camera->CameraDataList.Num(), 1);

	// Pushed twice, removed once: the newer set fades, the older stays, the asset stays listed once.
	Camera->AddCameraData(Asset);
	UCDTestProbeModifier* SecondSet = Live(Template);
	EXPECT_TRUE(Camera->RemoveCameraData(Asset));
	EXPECT_TRUE(SecondSet->IsMarkedForRemoval());
	EXPECT_FALSE(Replaced->IsMarkedForRemoval());
	EXPECT_EQ(Camera->CameraDataList, TArray<UCDCameraData*>{Asset});
	// Removing again reaches the older set, although the template names the newer one.
	EXPECT_TRUE(Camera->RemoveCameraData(Asset));
	EXPECT_TRUE(Replaced->IsMarkedForRemoval());
	EXPECT_TRUE(Camera->CameraDataList.IsEmpty());
	// Both pushes have been taken back, so there is nothing left to remove, although the fading
	// modifiers were only marked and not yet waited for.
	EXPECT_FALSE(Camera->RemoveCameraData(Asset));

	// An asset never pushed: false, and no modifier is touched.
	UCDCameraData* Other = NewAsset("Other");
	Probe(Other, "O");
	Camera->AddCameraData(Asset);
	UCDTestProbeModifier* Fresh = Live(Template);
	EXPECT_FALSE(Camera->RemoveCameraData(Other));
	EXPECT_FALSE(Fresh->IsMarkedForRemoval());
	Camera->AddCameraData(Other);
	Camera->RemoveAllCameraData();
	EXPECT_TRUE(Camera->CameraDataList.IsEmpty());
	// This covers the sets from earlier steps as well as the newest two: whatever is still listed
	// has to be on its way out.
	for (UCDCameraModifierInstanced* M : Camera->GetAllActiveInstancedModifiers())
		EXPECT_TRUE(M->IsMarkedForRemoval()) << *M->GetName();
}

// After both pushes the template names the second manager's copy. The first manager must still
// find its own modifier, so removal cannot rely on that pointer.
TEST_F(FCDManagerTest, TwoManagersPushingOneAssetEachRemoveTheirOwn)
{
	FPlayerTestWorld Second = FPlayerTestWorld::Make(Engine, ACDPlayerCameraManager::StaticClass());
	ACDPlayerCameraManager* Other = Cast<ACDPlayerCameraManager>(Second.Controller->PlayerCameraManager);
	ASSERT_TRUE(Other);
	UCDCameraData* Asset = NewAsset();
	Probe(Asset, "P");
	Camera->AddCameraData(Asset);
	Other->AddCameraData(Asset);
	EXPECT_TRUE(Camera->RemoveCameraData(Asset));
	EXPECT_TRUE(Camera->GetAllActiveInstancedModifiers()[0]->IsMarkedForRemoval());
	EXPECT_FALSE(Other->GetAllActiveInstancedModifiers()[0]->IsMarkedForRemoval());
	// The default fade lasts one second, which is 60 frames here. After it the first manager's
	// list is empty, while the other manager keeps its modifier.
	Run(60);
	EXPECT_TRUE(Camera->ModifierList.IsEmpty());
	EXPECT_EQ(Other->ModifierList.Num(), 1);
}

// Numbers come from the current list count, so they repeat once modifiers have left. A takes 0 and
// 1, B takes 2 and 3; with A gone the count is 2, so C takes 2 and 3 again and, being newer, lands
// in front of B at each number.
TEST_F(FCDManagerTest, FreedPriorityCountsInterleaveLaterAssets)
{
	UCDCameraData* A = NewAsset("A");
	Probe(A, "A0");
	Probe(A, "A1");
	UCDCameraData* B = NewAsset("B");
	Probe(B, "B0");
	Probe(B, "B1");
	UCDCameraData* C = NewAsset("C");
	Probe(C, "C0");
	Probe(C, "C1");
	Camera->AddCameraData(A);
	Camera->AddCameraData(B);
	Camera->RemoveCameraData(A);
	// The removed modifiers count until their fade has ended and they have left the list. Without
	// this wait C would be numbered from 4.
	Run(61);
	Camera->AddCameraData(C);
	EXPECT_EQ(Order(Camera), "C0:2 B0:2 C1:3 B1:3 ");
}

// The fixed priorities 0, 10, 11 and 12 settle which match comes first, because the single-result
// query returns the earliest fitting modifier in list order.
TEST_F(FCDManagerTest, QueriesByClassTagsAndSource)
{
	FGameplayTagsManager::Get().AddTag("Camera.Mode.Aim");
	FGameplayTagsManager::Get().AddTag("Camera.Other");
	const FGameplayTag Aim = FGameplayTag::RequestGameplayTag("Camera.Mode.Aim");
	// Registering Camera.Mode.Aim also creates its parent Camera.Mode, so the parent can be
	// requested without being added.
	const FGameplayTag Mode = FGameplayTag::RequestGameplayTag("Camera.Mode");
	UCameraModifier* Plain = Camera->AddNewCameraModifier(UCameraModifier::StaticClass());
	ASSERT_TRUE(Plain);
	Plain->Priority = 0;
	UCDCameraData* Asset = NewAsset();
	UCDTestProbeModifier* Tagged = Probe(Asset, "Tagged", 10);
	Tagged->ModifierGameplayTags.AddTag(Aim);
	Probe(Asset, "Untagged", 11);
	AddTemplate<UCDCameraModifier_Position_Distance>(Asset,
	                                                 [](auto* T)
	                                                 {
		                                                 T->bUseCustomPriority = true;
		                                                 T->Priority = 12;
	                                                 });
	Camera->AddCameraData(Asset);

	FGameplayTagContainer None, NeedMode, NeedOther;
	NeedMode.AddTag(Mode);
	NeedOther.AddTag(FGameplayTag::RequestGameplayTag("Camera.Other"));
	EXPECT_EQ(Camera->GetActiveModifierOfClass(UCameraModifier::StaticClass(), None), Plain);
	// A required parent tag is met by a child tag, so Aim satisfies Mode. The plain modifier is
	// first in the list but has no tags, so it is passed over; an empty container asks for nothing
	// and accepts it.
	EXPECT_EQ(Camera->GetActiveModifierOfClass(UCameraModifier::StaticClass(), NeedMode), Live(Tagged));
	EXPECT_EQ(Camera->GetActiveModifierOfClass(UCameraModifier::StaticClass(), NeedOther), nullptr);
	EXPECT_EQ(Camera->GetAllActiveModifiersOfClass(UCDTestProbeModifier::StaticClass(), None).Num(), 2);
	EXPECT_EQ(Camera->GetAllActiveModifiersOfClass(UCDCameraModifierInstanced::StaticClass(), None).Num(), 3);
	EXPECT_EQ(Camera->GetActiveModifierOfClass(nullptr, None), nullptr);
	EXPECT_EQ(Camera->GetActiveModifierOfClass(AActor::StaticClass(), None), nullptr);
	EXPECT_TRUE(Camera->GetAllActiveModifiersOfClass(UCDCameraData::StaticClass(), None).IsEmpty());
	// A dying modifier fails the tag test.
	UCDTestProbeModifier* TaggedCopy = Live(Tagged);
	TaggedCopy->MarkAsGarbage();
	EXPECT_EQ(Camera->GetActiveModifierOfClass(UCameraModifier::StaticClass(), NeedMode), nullptr);
	// The mark is taken back so that the copy counts again in the queries that follow.
	TaggedCopy->ClearGarbage();

	EXPECT_EQ(Camera->GetAllActiveInstancedModifiers().Num(), 3);
	EXPECT_EQ(Camera->GetAllActiveModifiersFromSource(Asset).Num(), 3);
	// While the asset lives, every copy has a source, so null matches none of them. After the
	// collection below the same call returns all three.
	EXPECT_TRUE(Camera->GetAllActiveModifiersFromSource(nullptr).IsEmpty());
	// Once the asset is gone, a null source reaches its modifiers.
	UCDTestProbeModifier* Orphan = Live(Tagged);
	Asset->CameraModifiers.Reset();
	Asset->MarkAsGarbage();
	Engine.CollectGarbage();
	TArray<UCDCameraModifierInstanced*> Sourceless = Camera->GetAllActiveModifiersFromSource(nullptr);
	EXPECT_EQ(Sourceless.Num(), 3);
	Camera->BlendAllModifiersFromSourceToNewAlpha(nullptr, 0.5f, 0.0f, VTBlend_Linear, 2.0f);
	// No frame runs between these calls, so the checks read the stored targets and not the alpha.
	// The later call for all modifiers replaces the 0.5 set through the source.
	EXPECT_EQ(Orphan->GetCustomTargetAlpha(), 0.5f);
	Camera->BlendAllModifiersToNewAlpha(0.25f, 1.0f, VTBlend_EaseIn, 3.0f);
	EXPECT_EQ(Orphan->GetCustomTargetAlpha(), 0.25f);
	EXPECT_EQ(Orphan->GetBlendState().BlendFunction, VTBlend_EaseIn);
}

// The event fires for every SetViewTarget call, including one with null, and carries the target as
// it was passed in, not the one the engine settles on.
TEST_F(FCDManagerTest, ViewTargetChangesAreAnnouncedAfterTheEngineBody)
{
	UCDViewTargetListener* Listener = NewObject<UCDViewTargetListener>(Game.World, "Listener");
	Camera->OnViewTargetChangeStart.AddDynamic(Listener, &UCDViewTargetListener::OnChange);
	FViewTargetTransitionParams Params;
	Params.BlendTime = 0.5f;
	Camera->SetViewTarget(Game.Character, Params);
	Camera->SetViewTarget(nullptr);
	EXPECT_EQ(Listener->Log, std::string(*Game.Character->GetName()) + "/5 null/0 ");
	// A null target makes the engine fall back to the controller, although the event reported
	// null.
	EXPECT_EQ(Camera->GetViewTarget(), Game.Controller);

	// Initialisation: the engine body's view-target change is announced before the default data is pushed.
	UCDCameraData* Defaults = NewAsset("Defaults");
	Probe(Defaults, "Default");
	FScriptClassBuilder Builder("/Game/BP_Camera.BP_Camera_C", ACDPlayerCameraManager::StaticClass());
	// The default data sits on a derived class because it has to be in place before the manager is
	// created and initialised.
	Builder.SetDefault<UCDCameraData*>("DefaultCameraData", Defaults);
	UClass* ManagerClass = Builder.Build();
	FPlayerTestWorld Other = FPlayerTestWorld::Make(Engine, ManagerClass, FVector(), 0.0f, nullptr, false);
	ACDPlayerCameraManager* Initialised = Cast<ACDPlayerCameraManager>(Other.Controller->PlayerCameraManager);
	ASSERT_TRUE(Initialised);
	EXPECT_EQ(Initialised->CameraDataList, TArray<UCDCameraData*>{Defaults});
	ASSERT_EQ(Initialised->ModifierList.Num(), 1);
	// Bound when added, after the first change: the initial change left it untouched.
	UCDCameraModifierInstanced* Added = Initialised->GetAllActiveInstancedModifiers()[0];
	EXPECT_TRUE(Initialised->OnViewTargetChangeStart.IsAlreadyBound(Added, "OnViewTargetChangeStart"));
	EXPECT_FALSE(Added->IsBlendedOutByViewTarget());
	EXPECT_EQ(Initialised->GetViewTarget(), Other.Controller);
}

TEST_F(FCDManagerTest, RotationProcessingWalksTheListComposesAndLimits)
{
	UCDCameraData* Asset = NewAsset();
	Probe(Asset, "R1");
	Probe(Asset, "R2");
	Probe(Asset, "R3");
	Camera->AddCameraData(Asset);
	// A rotation step is skipped while the blend alpha is 0, so the modifiers are first brought to
	// full strength.
	Run(61);
	UCDTestProbeModifier* R1 = static_cast<UCDTestProbeModifier*>(Camera->ModifierList[0]);
	UCDTestProbeModifier* R2 = static_cast<UCDTestProbeModifier*>(Camera->ModifierList[1]);
	// R1 is switched off at once, so the walk has to pass over it and its entry is absent from the
	// log.
	R1->DisableModifier(true);
	R2->bRotationResult = true;
	R2->bSetRotation = false;
	UCDTestProbeModifier::Log().clear();
	FRotator View, Delta(0, 5, 0);
	Camera->ProcessViewRotation(1.0f / 60, View, Delta);
	// The probe changed nothing, so the base reports false and the walk goes on to R3.
	EXPECT_EQ(UCDTestProbeModifier::Log(), "RR2 RR3 ");
	EXPECT_EQ(View, FRotator(0, 5, 0));
	// The delta has been folded into the view and is handed back as zero, so a caller cannot apply
	// it twice.
	EXPECT_EQ(Delta, FRotator());

	struct FCase
	{
		FRotator View;
		FRotator Delta;
		FRotator Expected;
	};
	// Rotators read pitch, yaw, roll. Pitch 95 is held at 89.9; -95 is held at -89.9, which reads
	// as 270.1; roll 120 is held at 89.9; yaw has no limit and -10 wraps to 350.
	const FCase Limits[] = {
	    {{90, 0, 0}, {5, 0, 0}, {89.9, 0, 0}},
	    {{-90, 0, 0}, {-5, 0, 0}, {270.1, 0, 0}},
	    {{0, 0, 100}, {0, 0, 20}, {0, 0, 89.9}},
	    {{0, 0, 0}, {0, -10, 0}, {0, 350, 0}},
	};
	for (const FCase& C : Limits)
	{
		FRotator V = C.View, D = C.Delta;
		Camera->ProcessViewRotation(0, V, D);
		EXPECT_NEAR(V.Pitch, C.Expected.Pitch, 1e-4);
		EXPECT_NEAR(V.Yaw, C.Expected.Yaw, 1e-4);
		EXPECT_NEAR(V.Roll, C.Expected.Roll, 1e-4);
	}

	// Orientation-aware: a yaw delta on a pitched view adds no lasting roll; plainly, components add.
	Camera->bUseOrientationAwareRotationComposition = true;
	FRotator Pitched(-30, 0, 0), Yaw(0, 2, 0);
	// The yaw turns about the view's own up axis, so the heading moves by atan(tan 2 / cos 30) =
	// 2.309 degrees and not by 2.
	Camera->ProcessViewRotation(0, Pitched, Yaw);
	EXPECT_NEAR(FRotator::NormalizeAxis(Pitched.Pitch), -29.97985, 1e-4);
	EXPECT_NEAR(Pitched.Yaw, 2.30909, 1e-4);
	// The turned view has a roll of about 1.1545 degrees. The correction takes off the angle whose
	// sine is sin 2 * sin 30 = 0.01745, which is 1.0 degree, so 0.1545 is left. Normalising first
	// turns a reading such as 359.85 into a small negative angle.
	EXPECT_NEAR(FRotator::NormalizeAxis(Pitched.Roll), -0.1545, 1e-4);

	// Head tracking: each axis into (-180, 180] and no limits.
	class FHeadTracking : public IXRTrackingSystem
	{
	public:
		bool IsHeadTrackingAllowed() const override { return true; }
	};
	IXRTrackingSystem::Install(std::make_shared<FHeadTracking>());
	Camera->bUseOrientationAwareRotationComposition = false;
	FRotator Free(95, 350, 0), Step(0, 20, 0);
	Camera->ProcessViewRotation(0, Free, Step);
	// The tracking system is installed globally, so it is taken out again before the checks;
	// otherwise it would switch off the limits for later tests.
	IXRTrackingSystem::Install(nullptr);
	// Yaw 350 + 20 = 370 becomes 10, and pitch 95 stays although the ordinary limit is 89.9.
	EXPECT_TRUE(RotatorNear(Free, FRotator(95, 10, 0)));
	EXPECT_EQ(Free, Free.GetNormalized());
}

TEST_F(FCDManagerTest, AnEngineModifierReturningTrueStopsTheRestOfTheView)
{
	UCDCameraData* Asset = NewAsset();
	Probe(Asset, "Before", 1);
	Probe(Asset, "After", 3);
	Camera->AddCameraData(Asset);
	// The stopper is added directly and not through camera data. Its priority is set before the
	// insertion, which places it between the probes at 1 and 3.
	UCameraModifier* Stopper = NewObject<UCDEngineStopper>(Camera, "Stopper");
	Stopper->Priority = 2;
	Camera->AddCameraModifierToList(Stopper);
	// The first frame writes "MBefore Stop " and the second "RBefore MBefore Stop ".
	Run(2);
	// Rotation runs before the view update, on the previous frame's alpha: nothing at first; then only the modifier
	// before the stopper has blended in, as the one after it never gets a view update.
	EXPECT_EQ(UCDTestProbeModifier::Log(), "MBefore Stop RBefore MBefore Stop ");
}

TEST_F(FCDManagerTest, InitialisationAnnouncesTheControllerBeforeThePushAndTheFirstTrueStopsTheWalk)
{
	// A tagged controller: had the default data been pushed before the announcement, its modifier would have
	// faded itself out for it.
	UCDCameraData* Defaults = NewAsset("Defaults");
	Probe(Defaults, "Default");
	FScriptClassBuilder Builder("/Game/BP_TaggedCamera.BP_TaggedCamera_C", ACDPlayerCameraManager::StaticClass());
	Builder.SetDefault<UCDCameraData*>("DefaultCameraData", Defaults);
	UClass* ManagerClass = Builder.Build();
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	// Construction is deferred so that the tag and the manager class are set before FinishSpawning
	// creates the camera manager.
	Params.bDeferConstruction = true;
	APlayerController* Controller =
	    Cast<APlayerController>(Game.World->SpawnActor(APlayerController::StaticClass(), nullptr, Params));
	Controller->Tags.Add("SequencerActor");
	Controller->SetActorLocation(FVector(1, 2, 3));
	Controller->PlayerCameraManagerClass = ManagerClass;
	Controller->FinishSpawning(FTransform());
	ACDPlayerCameraManager* Initialised = Cast<ACDPlayerCameraManager>(Controller->PlayerCameraManager);
	ASSERT_TRUE(Initialised && Initialised->ModifierList.Num() == 1);
	EXPECT_FALSE(Initialised->GetAllActiveInstancedModifiers()[0]->IsBlendedOutByViewTarget());
	// A later change to the same tagged target does fade it.
	Initialised->SetViewTarget(Controller);
	EXPECT_TRUE(Initialised->GetAllActiveInstancedModifiers()[0]->IsBlendedOutByViewTarget());

	// The first modifier that changes the rotation and answers true ends the walk.
	UCDCameraData* Asset = NewAsset();
	Probe(Asset, "First");
	Probe(Asset, "Second");
	Camera->AddCameraData(Asset);
	// One frame lifts the alpha above 0, without which the rotation step would be skipped;
	// clearing the log afterwards leaves only the direct call below.
	Run(1);
	UCDTestProbeModifier* First = static_cast<UCDTestProbeModifier*>(Camera->ModifierList[0]);
	First->bSetRotation = true;
	First->SetRotation = FRotator(0, 30, 0);
	First->bRotationResult = true;
	UCDTestProbeModifier::Log().clear();
	FRotator View, Delta;
	Camera->ProcessViewRotation(0, View, Delta);
	// First changes the yaw to 30 and answers true, so Second is never asked. Both conditions
	// matter: a true answer without a change lets the walk go on.
	EXPECT_EQ(UCDTestProbeModifier::Log(), "RFirst ");
}
