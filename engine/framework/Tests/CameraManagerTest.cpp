// The engine's camera manager and modifier base: list insertion, the view update and rotation processing in the
// frame, view targets and their blends, the limiters, the alpha ramp, script events and the debug canvas.
#include "Camera/CameraModifier.h"
#include "Camera/PlayerCameraManager.h"
#include "Camera/XRTrackingSystem.h"
#include "Components/SceneComponent.h"
#include "Engine/Canvas.h"
#include "Engine/World.h"
#include "GameFramework/Character.h"
#include "GameFramework/PlayerController.h"
#include "Testing/PlayerTestWorld.h"
#include "Testing/TestEngine.h"
#include "UObject/ScriptClassBuilder.h"

#include <gtest/gtest.h>

#include <string>

// Records its calls in a shared log and does what the test scripts.
class UProbeCameraModifier : public UCameraModifier
{
	DECLARE_CLASS(UProbeCameraModifier, UCameraModifier)

	static std::string& Log()
	{
		// One string serves all probes and outlives each test, so the fixture clears it in SetUp
		// before a new probe can write to it.
		static std::string Text;
		return Text;
	}
	FVector AddLocation;
	bool bStopView = false;
	bool bStopRotation = false;
	FRotator AddDelta;

	bool ModifyCamera(float DeltaTime, FMinimalViewInfo& InOutPOV) override
	{
		Log() += "M" + std::string(*GetName()) + " ";
		// Super is the way to the protected overload below: nothing here calls that one directly,
		// yet its AddLocation reaches the camera.
		const bool bSuper = Super::ModifyCamera(DeltaTime, InOutPOV);
		return bSuper || bStopView;
	}
	bool ProcessViewRotation(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                         FRotator& OutDeltaRot) override
	{
		Log() += "R" + std::string(*GetName()) + " ";
		OutDeltaRot += AddDelta;
		return bStopRotation;
	}

protected:
	void ModifyCamera(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV, FVector& NewViewLocation,
	                  FRotator& NewViewRotation, float& NewFOV) override
	{
		// Only the location is written; rotation and FOV keep what the caller put in the output
		// arguments. With AddLocation X 100 and Alpha 0.5 a view at X 100 moves to 150.
		NewViewLocation = ViewLocation + AddLocation * double(Alpha);
	}
};
IMPLEMENT_CLASS(UProbeCameraModifier, FrameworkTests)

namespace
{
class FCameraManagerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		UProbeCameraModifier::Log().clear();
		Game = FPlayerTestWorld::Make(Engine, APlayerCameraManager::StaticClass(), FVector(100, 200, 0), 64.0f);
		// A fatal failure in SetUp makes googletest skip the test body, so the tests use Camera
		// without checking it again.
		ASSERT_TRUE(Game.Controller && Game.Character);
		Camera = Game.Controller->PlayerCameraManager;
		ASSERT_TRUE(Camera);
	}
	// The tracking system is installed through a static call, not per world, so one left behind
	// would replace the limiters in later tests.
	void TearDown() override { IXRTrackingSystem::Install(nullptr); }

	// Builds a probe with the camera manager as its outer and offers it to the list. Priority and
	// the exclusive flag are set first because insertion decides by them. Null means the list
	// refused the probe.
	UProbeCameraModifier* AddProbe(const char* Name, uint8 Priority, bool bExclusive = false)
	{
		UProbeCameraModifier* Probe = NewObject<UProbeCameraModifier>(Camera, Name);
		Probe->Priority = Priority;
		Probe->bExclusive = bExclusive;
		return Camera->AddCameraModifierToList(Probe) ? Probe : nullptr;
	}
	std::string ListNames() const
	{
		std::string Out;
		for (const UCameraModifier* M : Camera->ModifierList)
			Out += (M ? std::string(*M->GetName()) : "-") + " ";
		return Out;
	}

	// Members are destroyed in reverse order, so Engine, declared first, outlives the Game built
	// on it.
	FTestEngine Engine;
	FPlayerTestWorld Game;
	APlayerCameraManager* Camera = nullptr;
};
} // namespace

TEST_F(FCameraManagerTest, ControllerSpawnsAndInitialisesItsManagerAndThePawnBecomesTheViewTarget)
{
	EXPECT_EQ(Camera->GetOwner(), Game.Controller);
	EXPECT_EQ(Camera->GetOwningPlayerController(), Game.Controller);
	EXPECT_EQ(Camera->GetViewTarget(), Game.Character);
	Engine.Frame();
	EXPECT_EQ(Camera->GetCameraLocation(), FVector(100, 200, 64));
	EXPECT_EQ(Camera->GetFOVAngle(), 90.0f);
	// Without a manager class there is none.
	FPlayerTestWorld Plain = FPlayerTestWorld::Make(Engine, nullptr);
	EXPECT_EQ(Plain.Controller->PlayerCameraManager, nullptr);
	Game.Controller->Destroy();
	EXPECT_TRUE(Camera->IsActorBeingDestroyed());
}

TEST_F(FCameraManagerTest, InsertionKeepsPriorityOrderNewestFirstAndRefusesDuplicatesAndTakenExclusives)
{
	AddProbe("A", 10);
	AddProbe("B", 5);
	AddProbe("C", 10);
	// A null slot put in by hand: the insertion of D has to step over it.
	Camera->ModifierList.Insert(nullptr, 0);
	// A priority of 200 would read as -56 in a signed byte and put D at the front instead of the
	// end.
	AddProbe("D", 200);
	// B (5) goes before A (10), C (10) goes in front of the equal A, and D (200) ends up last.
	EXPECT_EQ(ListNames(), "- B C A D ");
	EXPECT_FALSE(Camera->AddCameraModifierToList(Camera->ModifierList[2]));
	// Priority 5 is held by B, so the exclusive E is refused; 6 is free, so F gets in and lands
	// between 5 and 10.
	EXPECT_EQ(AddProbe("E", 5, true), nullptr);
	UProbeCameraModifier* F = AddProbe("F", 6, true);
	ASSERT_TRUE(F);
	EXPECT_EQ(F->CameraOwner, Camera);
	EXPECT_EQ(ListNames(), "- B F C A D ");
	EXPECT_TRUE(Camera->RemoveCameraModifier(F));
	EXPECT_FALSE(Camera->RemoveCameraModifier(F));
	EXPECT_EQ(Camera->AddNewCameraModifier(AActor::StaticClass()), nullptr);
	EXPECT_NE(Camera->AddNewCameraModifier(UProbeCameraModifier::StaticClass()), nullptr);
}

TEST_F(FCameraManagerTest, FrameRunsRotationInTheControllerTickAndTheViewAfterTheTickGroups)
{
	UProbeCameraModifier* First = AddProbe("First", 1);
	UProbeCameraModifier* Second = AddProbe("Second", 2);
	UProbeCameraModifier* Third = AddProbe("Third", 3);
	Second->bStopView = true;
	First->bStopRotation = false;
	First->AddDelta = FRotator(0, 5, 0);
	First->AddLocation = FVector(10, 0, 0);
	Second->AddLocation = FVector(0, 10, 0);
	Third->AddLocation = FVector(0, 0, 10);
	// True disables at once, without the pending state that a ramp-out goes through.
	Third->DisableModifier(true);
	Game.Controller->AddYawInput(2);
	Engine.Frame();
	// Disabled modifiers are skipped; the second stops the view walk.
	EXPECT_EQ(UProbeCameraModifier::Log(), "RFirst RSecond MFirst MSecond ");
	EXPECT_EQ(Game.Controller->GetControlRotation(), FRotator(0, 7, 0));
	EXPECT_EQ(Game.Controller->RotationInput, FRotator());
	// First adds 10 on X and Second 10 on Y; Second's own offset still counts although it stops
	// the walk, while Third's Z offset is missing. The rotation was settled earlier in the same
	// frame, so the view already shows yaw 7, made of 2 from the input and 5 from First.
	EXPECT_EQ(Camera->GetCameraLocation(), FVector(110, 210, 64));
	EXPECT_EQ(Camera->GetCameraRotation(), FRotator(0, 7, 0));

	UProbeCameraModifier::Log().clear();
	// The two walks stop independently: Second now keeps Third out of the rotation pass but lets
	// it into the view pass.
	Second->bStopRotation = true;
	Third->EnableModifier();
	Second->bStopView = false;
	Engine.Frame();
	EXPECT_EQ(UProbeCameraModifier::Log(), "RFirst RSecond MFirst MSecond MThird ");
	EXPECT_EQ(Game.Controller->GetControlRotation(), FRotator(0, 12, 0));
}

TEST_F(FCameraManagerTest, LimitersClampOnTheCircleAndHeadTrackingNormalisesInstead)
{
	struct FCase
	{
		FRotator In;
		FRotator Limited;
	};
	const FCase Cases[] = {
	    {{95, 0, 0}, {89.9, 0, 0}}, {{-95, 0, 0}, {270.1, 0, 0}},      {{0, 0, 120}, {0, 0, 89.9}},
	    {{0, -10, 0}, {0, 350, 0}}, {{-30, 370, -30}, {330, 10, 330}},
	};
	for (const FCase& Case : Cases)
	{
		// Delta stays zero, so a change to View comes from the limits. A pitch of -95 clamps to
		// -89.9, which is written as 270.1.
		FRotator View = Case.In, Delta;
		Camera->ProcessViewRotation(0, View, Delta);
		EXPECT_TRUE(View.Equals(Case.Limited, 1e-4)) << *View.ToString();
		EXPECT_NEAR(View.Pitch, Case.Limited.Pitch, 1e-4);
		EXPECT_NEAR(View.Roll, Case.Limited.Roll, 1e-4);
	}
	class FHeadTracking : public IXRTrackingSystem
	{
	public:
		bool IsHeadTrackingAllowedForWorld(UWorld& World) const override { return true; }
	};
	IXRTrackingSystem::Install(std::make_shared<FHeadTracking>());
	FRotator View(95, 350, 200), Delta(0, 20, 0);
	Camera->ProcessViewRotation(0, View, Delta);
	// Pitch 95 passes unclamped, yaw 350 + 20 = 370 wraps to 10, and roll 200 becomes -160. The
	// delta has been applied and comes back as zero, so it can't be added twice.
	EXPECT_TRUE(View.Equals(FRotator(95, 10, -160), 1e-9));
	EXPECT_EQ(View, View.GetNormalized());
	EXPECT_EQ(Delta, FRotator());
}

TEST_F(FCameraManagerTest, ViewTargetsSwitchAtOnceOrBlendWithTheTransitionShape)
{
	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	const FTransform At(FRotator(0, 90, 0), FVector(1000, 0, 0));
	AActor* Other = Game.World->SpawnActor(AActor::StaticClass(), &At, Params);
	ASSERT_TRUE(Other);
	USceneComponent* Root = NewObject<USceneComponent>(Other, "Root");
	Other->SetRootComponent(Root);
	Root->SetWorldTransform(At);
	Root->RegisterComponent();
	Engine.Frame();
	FViewTargetTransitionParams Blend;
	Blend.BlendTime = 1.0f;
	Blend.BlendFunction = VTBlend_Linear;
	Camera->SetViewTarget(Other, Blend);
	EXPECT_EQ(Camera->GetViewTarget(), Other);
	// During a blend GetViewTarget already names the new target, while the current one stays the
	// old until the blend time is up.
	EXPECT_EQ(Camera->GetCurrentViewTarget().Target, Game.Character);
	Engine.Frames(15);
	// A quarter of the way after 15 of 60 frames: location and rotation linearly.
	EXPECT_NEAR(Camera->GetCameraLocation().X, 100 + 900 * 0.25, 1e-3);
	EXPECT_NEAR(Camera->GetCameraLocation().Z, 64 * 0.75, 1e-3);
	EXPECT_NEAR(Camera->GetCameraRotation().Yaw, 90 * 0.25, 1e-3);
	Engine.Frames(45);
	EXPECT_EQ(Camera->GetCurrentViewTarget().Target, Other);
	EXPECT_TRUE(Camera->GetCameraLocation().Equals(FVector(1000, 0, 0), 1e-9));

	// Cubic shape, and a zero blend time snaps; null means the controller.
	EXPECT_NEAR(FViewTargetTransitionParams().GetBlendAlpha(0.25f), 0.15625f, 1e-6);
	Camera->SetViewTarget(nullptr);
	EXPECT_EQ(Camera->GetViewTarget(), Game.Controller);
	Engine.Frame();
	EXPECT_EQ(Camera->GetCameraLocation(), FVector(100, 200, 64));
}

TEST_F(FCameraManagerTest, AlphaRampsToItsTargetAndAPendingDisableFinishesAtZero)
{
	UProbeCameraModifier* Probe = AddProbe("Probe", 1);
	Probe->AlphaInTime = 0.5f;
	Probe->AlphaOutTime = 0.25f;
	Probe->AddLocation = FVector(100, 0, 0);
	Engine.Frames(15);
	EXPECT_NEAR(Probe->Alpha, 0.5f, 1e-4);
	EXPECT_NEAR(Camera->GetCameraLocation().X, 150, 1e-3);
	Engine.Frames(30);
	EXPECT_EQ(Probe->Alpha, 1.0f);
	Probe->DisableModifier();
	EXPECT_TRUE(Probe->IsPendingDisable());
	// The ramp out takes 15 frames. After 14 about 1/15 is left, so the modifier is still enabled
	// with its disable pending; the next frame reaches zero and finishes it.
	Engine.Frames(14);
	EXPECT_FALSE(Probe->IsDisabled());
	Engine.Frame();
	EXPECT_NEAR(Probe->Alpha, 0.0f, 1e-4);
	EXPECT_TRUE(Probe->IsDisabled());
	EXPECT_FALSE(Probe->IsPendingDisable());
	Probe->EnableModifier();
	EXPECT_FALSE(Probe->IsDisabled());
}

TEST_F(FCameraManagerTest, AScriptClassOverridesTheViewEvent)
{
	FScriptClassBuilder Builder("/Game/BP_Shake.BP_Shake_C", UCameraModifier::StaticClass());
	// The signature lists the event's seven parameters, matched by seven names; the lambda takes
	// the object in front of them. The references are the outputs, and the rotation is left as it
	// was passed in.
	Builder.AddFunction<void(float, FVector, FRotator, float, FVector&, FRotator&, float&)>(
	    "BlueprintModifyCamera",
	    {"DeltaTime", "ViewLocation", "ViewRotation", "FOV", "NewViewLocation", "NewViewRotation", "NewFOV"},
	    [](UObject*, float, FVector Location, FRotator, float FOV, FVector& NewLocation, FRotator&, float& NewFOV)
	    {
		    NewLocation = Location + FVector(0, 0, 1);
		    NewFOV = FOV + 10.0f;
	    });
	UClass* Class = Builder.Build();
	ASSERT_NE(Camera->AddNewCameraModifier(Class), nullptr);
	Engine.Frame();
	EXPECT_EQ(Camera->GetCameraLocation(), FVector(100, 200, 65));
	EXPECT_EQ(Camera->GetFOVAngle(), 100.0f);
}

TEST_F(FCameraManagerTest, DebugPassDrawsFlaggedModifiersAndTheCanvasProjectsThroughTheView)
{
	URecordingCanvas* Canvas = NewObject<URecordingCanvas>(GetTransientPackage(), "Canvas");
	Canvas->SizeX = 1000;
	Canvas->SizeY = 500;
	Engine.Frame();
	Canvas->SceneView.Location = FVector(0, 0, 0);
	Canvas->SceneView.Rotation = FRotator(0, 0, 0);
	Canvas->SceneView.FOV = 90;
	// Focal length of 500 pixels at a 90 degree field of view over 1000 pixels.
	EXPECT_TRUE(Canvas->Project(FVector(100, 0, 0)).Equals(FVector(500, 250, 100), 1e-9));
	EXPECT_TRUE(Canvas->Project(FVector(100, 50, 20)).Equals(FVector(750, 150, 100), 1e-9));
	// The depth of -100 is raised to 10, so screen X is 500 + 500 * 1 / 10 = 550.
	EXPECT_TRUE(Canvas->Project(FVector(-100, 1, 0)).Equals(FVector(550, 250, 10), 1e-9)); // behind: near plane
	Canvas->SetDrawColor(1, 2, 3);
	// The return value is the drawn height: 12 for the small font, times the scale of 2.
	EXPECT_EQ(Canvas->DrawText(UFont::GetSmallFont(), "abc", 4, 5, 2.0f, true), 24.0f);
	ASSERT_EQ(Canvas->Calls.Num(), 1);
	EXPECT_EQ(Canvas->Calls[0].Text, "abc");
	EXPECT_EQ(Canvas->Calls[0].Color, FColor(1, 2, 3));
	EXPECT_TRUE(Canvas->Calls[0].bShadow);
	float W = 0, H = 0;
	UCanvas::TextSize(UFont::GetSmallFont(), "abcd", W, H);
	EXPECT_EQ(W, 28.0f);
	EXPECT_EQ(H, 12.0f);

	// The manager's pass sets the view and only runs with the camera display on.
	float YL = 12, YPos = 0;
	Camera->DisplayDebug(Canvas, FDebugDisplayInfo(), YL, YPos);
	// Without the "camera" flag the view set by hand above stays; with it the pass puts in the
	// camera's view from the last frame.
	EXPECT_EQ(Canvas->SceneView.Location, FVector::ZeroVector);
	Camera->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, YPos);
	EXPECT_EQ(Canvas->SceneView.Location, FVector(100, 200, 64));
}
