/*
 * Builds a small world with a character, a camera manager class and a camera asset, then plays a
 * fixed script of about 15 seconds in steps of a sixtieth of a second. In each step the script
 * first writes movement and modifier settings, then ticks the engine, then reads the cached view,
 * so a sample shows the outcome of that step's input. The samples and the frames where segments
 * begin go to the plotting helpers, which draw them into a PNG. Success needs a saved plot, at
 * least one counted wall hit and an empty modifier list at the end.
 */
#include "SampleCamera.h"

#include "CDCameraData.h"
#include "CDCameraModifier_FOV_Adjust.h"
#include "CDCameraModifier_FOV_PitchMod.h"
#include "CDCameraModifier_Follow_VelocityToYaw.h"
#include "CDCameraModifier_Position_Base.h"
#include "CDCameraModifier_Position_Distance.h"
#include "CDCameraModifier_Position_DynamicZ.h"
#include "CDCameraModifier_Position_Lag.h"
#include "CDCameraModifier_Position_Offset.h"
#include "CDCameraModifier_Position_VelocityOffset.h"
#include "CDCameraModifier_Rotation_Override.h"
#include "CDCameraModifier_Sweep_Basic.h"
#include "CDPlayerCameraManager.h"
#include "Components/BoxComponent.h"
#include "Components/SceneComponent.h"
#include "Core/FileHelper.h"
#include "Engine/Canvas.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "Framework/ImageUtils.h"
#include "GameFramework/Character.h"
#include "GameFramework/CharacterMovementComponent.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ScriptClassBuilder.h"

#include <cmath>
#include <cstdio>
#include <vector>

// Indexed by panel, in the same order as the Values of FSample; reorder one and the other has to
// follow.
const FColor FSampleCameraPlot::SeriesColours[FSampleCameraPlot::Panels] = {FColor(220, 50, 47), FColor(64, 160, 43),
                                                                            FColor(38, 110, 210), FColor(230, 140, 20)};

namespace
{
// Shared by the engine tick, the yaw input and the position steps, so the scripted motion and the
// engine advance by the same amount.
constexpr float FrameTime = 1.0f / 60.0f;

// Each pair is one key, input first and output second: {{0, 0}, {0.5f, 1}} puts 0 at input 0 and 1
// at input 0.5.
void Linear(FRuntimeFloatCurve& Curve, std::initializer_list<std::pair<float, float>> Keys)
{
	for (const auto& [Time, Value] : Keys)
		Curve.EditorCurveData.AddKey(Time, Value);
}

// Creates the modifier inside the asset and appends it, so the order of the calls in
// MakeCameraData is the order of the asset's list. The typed pointer is returned for the caller to
// fill in.
template <typename T>
T* Add(UCDCameraData* Asset, const char* Name)
{
	T* Template = NewObject<T>(Asset, Name);
	Asset->CameraModifiers.Add(Template);
	return Template;
}

// The default camera: every modifier, with curves where they matter.
UCDCameraData* MakeCameraData(UObject* Outer)
{
	UCDCameraData* Asset = NewObject<UCDCameraData>(Outer, "DA_ThirdPersonCamera");
	Add<UCDCameraModifier_Position_Base>(Asset, "Base")->CameraBasePosition.CameraSourcePosition = CDPOS_EyeHeight;
	UCDCameraModifier_Position_DynamicZ* DynamicZ = Add<UCDCameraModifier_Position_DynamicZ>(Asset, "DynamicZ");
	Linear(DynamicZ->AirborneInterpSpeed, {{0, 6}, {200, 2}});
	Linear(DynamicZ->ReturnSpeed, {{0, 8}, {100, 4}});
	UCDCameraModifier_Position_Offset* Offset = Add<UCDCameraModifier_Position_Offset>(Asset, "Shoulder");
	Offset->CameraOffsetPosition.SocketOffset = FVector(0, 50, 0);
	Offset->CameraOffsetPosition.TargetOffset = FVector(0, 0, 20);
	UCDCameraModifier_Position_Distance* Distance = Add<UCDCameraModifier_Position_Distance>(Asset, "Boom");
	Distance->bSmoothDistanceChanges = true;
	UCDCameraModifier_Position_VelocityOffset* Velocity = Add<UCDCameraModifier_Position_VelocityOffset>(Asset, "Lead");
	Velocity->LinearVelocityScale = 0.15f;
	Velocity->VelocityOffsetInterpSpeedScale = 2.0f;
	UCDCameraModifier_Sweep_Basic* Sweep = Add<UCDCameraModifier_Sweep_Basic>(Asset, "Sweep");
	Sweep->bRequireFullAlpha = false;
	UCDCameraModifier_Position_Lag* Lag = Add<UCDCameraModifier_Position_Lag>(Asset, "Lag");
	Lag->InterpSpeedMod = 6;
	UCDCameraModifier_Follow_VelocityToYaw* Follow = Add<UCDCameraModifier_Follow_VelocityToYaw>(Asset, "Follow");
	Follow->MinTimeSinceRotationInput = 0.5f;
	Follow->InterpolationSpeed = 2.0f;
	Follow->PitchInfluenceType = Pitch_Static;
	Follow->StaticPitchValue = -10.0f;
	Linear(Follow->InfluenceTimeSinceInput, {{0, 0}, {0.5f, 1}});
	Linear(Follow->InfluenceTargetToCurrentDifference, {{0, 0.5f}, {90, 1}});
	Linear(Follow->VelocityYawInfluence, {{0, 0}, {150, 1}});
	// Starts with no change to the field of view; the run later writes TargetFOVChange, 15 for the
	// sprint and 0 when it ends.
	UCDCameraModifier_FOV_Adjust* Fov = Add<UCDCameraModifier_FOV_Adjust>(Asset, "SprintFOV");
	Fov->ModificationType = CMO_Additive;
	Fov->DefaultFOVChange = 0;
	Fov->bUseSmoothing = true;
	Fov->SmoothingSpeed = 3;
	UCDCameraModifier_FOV_PitchMod* PitchFov = Add<UCDCameraModifier_FOV_PitchMod>(Asset, "PitchFOV");
	Linear(PitchFov->PitchToFOVData.Curve, {{-60, 8}, {0, 0}});
	// Added without settings; the run switches its override type on for the beacon and off again
	// before the asset is removed.
	Add<UCDCameraModifier_Rotation_Override>(Asset, "LookAt");
	return Asset;
}

// Makes an actor whose only component is a box. The box becomes the root before it is moved, so
// its location is also the actor's, and it is registered last, already in its final place.
AActor* SpawnBox(UWorld* World, const char* Name, const FVector& Location, const FVector& Extent)
{
	FActorSpawnParameters Params;
	Params.Name = Name;
	// With Requested, a name already in use leads to a generated one instead of a failed spawn.
	Params.NameMode = ESpawnActorNameMode::Requested;
	AActor* Actor = World->SpawnActor<AActor>(Params);
	UBoxComponent* Box = NewObject<UBoxComponent>(Actor, "Box");
	// The extent is half the size on each axis: an X extent of 5 around X = 875 covers 870 to 880.
	Box->SetBoxExtent(Extent);
	Actor->SetRootComponent(Box);
	Box->SetWorldLocation(Location);
	Box->RegisterComponent();
	return Actor;
}

// Lists each non-null modifier with its alpha to two decimals, separated by spaces: A at 1 and B
// at 0.5 give "A=1.00 B=0.50". A list with nothing but null entries reads "(none)", just like an
// empty one.
FString ModifierSummary(const ACDPlayerCameraManager* Camera)
{
	FString Out;
	for (const UCameraModifier* M : Camera->ModifierList)
		if (M)
			Out += FString::Printf("%s%s=%.2f", Out.IsEmpty() ? "" : " ", *M->GetName(), M->Alpha);
	return Out.IsEmpty() ? FString("(none)") : Out;
}

// One recorded frame: view X, Y, Z and field of view, in panel order.
struct FSample
{
	float Values[FSampleCameraPlot::Panels];
};

// Steps along the longer axis so that the line has no gaps. From (0,0) to (4,2) there are 4 steps,
// and integer division gives the rows 0, 0, 1, 1, 2.
void DrawLine(FImage& Image, int32 X0, int32 Y0, int32 X1, int32 Y1, const FColor& C)
{
	const int32 Steps = FMath::Max(FMath::Abs(X1 - X0), FMath::Abs(Y1 - Y0));
	for (int32 I = 0; I <= Steps; ++I)
	{
		// Equal end points give zero steps; the start point is then used directly, which avoids a
		// division by zero.
		const int32 X = Steps ? X0 + (X1 - X0) * I / Steps : X0;
		const int32 Y = Steps ? Y0 + (Y1 - Y0) * I / Steps : Y0;
		// Paints the pixel below as well, so a horizontal line is two pixels thick. Both rows are
		// checked against the image, since the second can fall off the bottom edge.
		for (int32 DY = 0; DY < 2; ++DY)
			if (X >= 0 && X < Image.SizeX && Y + DY >= 0 && Y + DY < Image.SizeY)
			{
				uint8* P = Image.GetPixel(X, Y + DY);
				P[0] = C.R, P[1] = C.G, P[2] = C.B, P[3] = 255;
			}
	}
}

// Four panels, one per series, with grey marks where the segments change.
bool WritePlot(const std::vector<FSample>& Samples, const std::vector<int32>& Marks, const FString& Path)
{
	constexpr int32 W = FSampleCameraPlot::Width, H = FSampleCameraPlot::Height, N = FSampleCameraPlot::Panels;
	FImage Image(W, H);
	for (int32 I = 0; I < W * H; ++I)
	{
		uint8* P = Image.RawData.GetData() + I * 4;
		P[0] = P[1] = P[2] = 250, P[3] = 255;
	}
	const int32 PanelH = H / N;
	// Spreads the samples over the full width: the first lands on column 0, the last on W - 1. The
	// divisor stays at least 1, which covers zero or one sample.
	const auto Column = [&](int32 Sample)
	{ return int32(int64(Sample) * (W - 1) / FMath::Max<int64>(1, Samples.size() - 1)); };
	for (int32 Panel = 0; Panel < N; ++Panel)
	{
		const int32 Top = Panel * PanelH;
		DrawLine(Image, 0, Top, W - 1, Top, FColor(120, 120, 120));
		for (const int32 Mark : Marks)
			DrawLine(Image, Column(Mark), Top + 4, Column(Mark), Top + PanelH - 4, FColor(190, 190, 190));
		// Each panel has its own scale, taken from the lowest and highest value of its series, so
		// heights can't be compared between panels.
		float Lo = 1e30f, Hi = -1e30f;
		for (const FSample& S : Samples)
			Lo = FMath::Min(Lo, S.Values[Panel]), Hi = FMath::Max(Hi, S.Values[Panel]);
		// A series that hardly changes would divide by almost zero; with a span of 1 it is drawn
		// as a flat line near the panel's lower edge.
		const float Span = Hi - Lo > 1e-3f ? Hi - Lo : 1.0f;
		// Image rows grow downwards, so larger values are subtracted. In the 200-pixel top panel
		// the lowest value falls on row 190 and the highest on row 10, which leaves a margin of 10
		// at both ends.
		const auto Row = [&](float V) { return Top + PanelH - 10 - int32((V - Lo) / Span * float(PanelH - 20)); };
		// Joins each sample to the one before it, hence the start at 1; a single sample draws no
		// curve.
		for (size_t I = 1; I < Samples.size(); ++I)
			DrawLine(Image, Column(int32(I - 1)), Row(Samples[I - 1].Values[Panel]), Column(int32(I)),
			         Row(Samples[I].Values[Panel]), FSampleCameraPlot::SeriesColours[Panel]);
	}
	TArray<uint8> Png;
	// The file is written only if the compression succeeded, and false covers a failure of either
	// step.
	return FImageUtils::CompressImage(Png, "png", Image) && FFileHelper::SaveArrayToFile(Png, Path);
}
} // namespace

// Runs in three stages: set up engine, world and player; play the frames; plot and tear down.
// There is no early return, so a failed plot still reaches the teardown.
FSampleCameraResult RunSampleCamera(const FString& PlotPath, bool bPrint)
{
	FSampleCameraResult Result;
	Result.PlotPath = PlotPath;
	const auto Say = [bPrint](const FString& Line)
	{
		if (bPrint)
			std::printf("  %s\n", *Line);
	};

	UEngine* Engine = UEngine::CreateEngine();
	UGameInstance* GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	// Only a local pointer holds the game instance, which the garbage collector can't see; the
	// root set keeps it alive until the teardown takes it out again.
	GameInstance->AddToRoot();
	GameInstance->Init();
	UWorld* World = UWorld::CreateWorld(EWorldType::Game, true, "CameraMap");
	World->SetGameInstance(GameInstance);
	World->InitializeActorsForPlay();
	AGameModeBase::StartGame(World);
	World->BeginPlay();

	// The manager class a game would author: the module's manager with a default camera asset.
	UCDCameraData* Data = MakeCameraData(GameInstance);
	FScriptClassBuilder ManagerBuilder("/Game/BP_SampleCamera.BP_SampleCamera_C",
	                                   ACDPlayerCameraManager::StaticClass());
	// The property is named by a string, so renaming the member would not be caught by the
	// compiler here.
	ManagerBuilder.SetDefault<UCDCameraData*>("DefaultCameraData", Data);
	UClass* ManagerClass = ManagerBuilder.Build();

	FActorSpawnParameters Params;
	Params.NameMode = ESpawnActorNameMode::Requested;
	// Holds the controller's construction open, because its camera manager class has to be set
	// before FinishSpawning; the manager is created from that class as the spawn completes.
	Params.bDeferConstruction = true;
	APlayerController* Controller =
	    Cast<APlayerController>(World->SpawnActor(APlayerController::StaticClass(), nullptr, Params));
	Controller->PlayerCameraManagerClass = ManagerClass;
	// The same parameters are used again for the hero, which has no later FinishSpawning call and
	// so must be spawned in one go.
	Params.bDeferConstruction = false;
	ACharacter* Hero = World->SpawnActor<ACharacter>(Params);
	Hero->BaseEyeHeight = 64;
	Controller->FinishSpawning(FTransform());
	// Read only after FinishSpawning, as the controller has no camera manager before that.
	ACDPlayerCameraManager* Camera = Cast<ACDPlayerCameraManager>(Controller->PlayerCameraManager);
	Controller->Possess(Hero);
	Say(FString::Printf("pushed %s: %d modifiers (%s)", *Data->GetName(), Camera->ModifierList.Num(),
	                    *ModifierSummary(Camera)));

	// The wall the camera passes behind and the beacon it looks at.
	AActor* Wall = SpawnBox(World, "Wall", FVector(875, 1500, 100), FVector(5, 200, 300));
	AActor* Beacon = SpawnBox(World, "Beacon", FVector(2000, 2400, 300), FVector(10));
	FActorSpawnParameters CinematicParams;
	CinematicParams.Name = "CinematicCamera";
	AActor* Cinematic = World->SpawnActor<AActor>(CinematicParams);
	USceneComponent* CinematicRoot = NewObject<USceneComponent>(Cinematic, "Root");
	Cinematic->SetRootComponent(CinematicRoot);
	CinematicRoot->SetWorldTransform(FTransform(FRotator(-20, -135, 0), FVector(2400, 2600, 600)));
	CinematicRoot->RegisterComponent();
	Cinematic->Tags.Add("SequencerActor");

	struct FSegment
	{
		// Seconds from the start of the run.
		float Start;
		const char* Name;
	};
	// Must stay sorted by start time. The switch and the Segment tests below use positions in this
	// table, so inserting a row means renumbering them.
	const FSegment Segments[] = {{0.0f, "walk"},
	                             {2.0f, "turn"},
	                             {3.0f, "stop steering, head along +Y"},
	                             {5.5f, "jump"},
	                             {7.0f, "pass behind the wall"},
	                             {8.5f, "sprint"},
	                             {10.0f, "cinematic view target"},
	                             {11.5f, "back to the player"},
	                             {12.5f, "look at the beacon"},
	                             {13.5f, "remove the camera asset"}};
	// The cast cuts off the fraction, so a quotient just under 900 gives 899 frames.
	const int32 TotalFrames = int32(15.0f / FrameTime);
	std::vector<FSample> Samples;
	std::vector<int32> Marks;
	// Starts before the first row, so that frame 0 enters segment 0 through the same path as the
	// others.
	int32 Segment = -1;
	bool bWasBlocked = false;
	UCDCameraModifier_Sweep_Basic* Sweep = nullptr;
	UCDCameraModifier_FOV_Adjust* Fov = nullptr;
	UCDCameraModifier_Rotation_Override* LookAt = nullptr;
	// Picks the first active modifier of each kind while the camera asset is still in place. A
	// pointer stays null if there is none, which is why the later uses test it.
	for (UCDCameraModifierInstanced* M : Camera->GetAllActiveInstancedModifiers())
	{
		Sweep = Sweep ? Sweep : Cast<UCDCameraModifier_Sweep_Basic>(M);
		Fov = Fov ? Fov : Cast<UCDCameraModifier_FOV_Adjust>(M);
		LookAt = LookAt ? LookAt : Cast<UCDCameraModifier_Rotation_Override>(M);
	}
	UCharacterMovementComponent* Movement = Hero->GetCharacterMovement();
	// Units per second. The value carries over from frame to frame until a segment changes it.
	FVector Velocity(300, 0, 0);
	bool bPrintedDebug = false;
	int32 LastCount = Camera->ModifierList.Num();
	for (int32 Frame = 0; Frame < TotalFrames; ++Frame)
	{
		// Computed from the frame number instead of summed up, so rounding errors don't
		// accumulate.
		const float Time = Frame * FrameTime;
		// Enters each segment whose start has been reached, even if several fall due in one frame.
		// The turn at 2.0 s begins at frame 120.
		while (Segment + 1 < int32(std::size(Segments)) && Time >= Segments[Segment + 1].Start)
		{
			++Segment;
			// One sample is stored per frame, so the frame number is also the sample index that
			// WritePlot expects.
			Marks.push_back(Frame);
			Say(FString::Printf("[%5.2f s] %s", Time, Segments[Segment].Name));
			FViewTargetTransitionParams Blend;
			Blend.BlendTime = 0.5f;
			switch (Segment)
			{
			case 2:
				Velocity = FVector(0, 300, 0);
				break;
			case 3:
				Movement->SetMovementMode(MOVE_Falling);
				break;
			case 5:
				Velocity = FVector(0, 600, 0);
				if (Fov)
					Fov->TargetFOVChange = 15;
				break;
			// Stops the hero and takes back the sprint's FOV change as the view moves away. No
			// later segment sets a speed, so the hero stands still for the rest of the run.
			case 6:
				Velocity = FVector(0, 0, 0);
				if (Fov)
					Fov->TargetFOVChange = 0;
				Camera->SetViewTarget(Cinematic, Blend);
				Say("view target tagged \"SequencerActor\": modifiers fade out");
				break;
			case 7:
				Camera->SetViewTarget(Hero, Blend);
				Say("view target back to the player: modifiers fade back");
				break;
			case 8:
				if (LookAt)
				{
					LookAt->RotationOverrideType = CAMROT_LookAtActor;
					LookAt->LookAtActor = Beacon;
				}
				break;
			// Ends the look-at, then removes the asset. The modifiers fade over the following
			// frames, so the run goes on to 15 s to give them time to leave the list.
			case 9:
				if (LookAt)
					LookAt->RotationOverrideType = CAMROT_None;
				Say(FString::Printf("RemoveCameraData(%s): %s", *Data->GetName(),
				                    Camera->RemoveCameraData(Data) ? "fading out" : "not listed"));
				break;
			default:
				break;
			}
		}
		// The scripted character: steering input while turning, a jump arc, then walking on.
		if (Segment == 1)
			Controller->AddYawInput(45.0f * FrameTime);
		// The height follows 600 T - 490 T², and the vertical speed is its derivative, 600 - 980
		// T. At T = 0.5 that is 177.5 units up, still rising at 110 per second; the ground is
		// reached at about T = 1.22, within the 1.5 s of the segment.
		if (Segment == 3)
		{
			const float T = Time - Segments[3].Start;
			const double Z = FMath::Max(0.0, 600.0 * T - 490.0 * T * T);
			Velocity.Z = 600.0 - 980.0 * T;
			// The height is also 0 at take-off, so the first tenth of a second is left out. The
			// falling test makes the landing happen once, because the mode changes to walking
			// here.
			if (T > 0.1f && Z <= 0.0 && Movement->IsFalling())
			{
				// No trace was made, so the hit that Landed takes is filled in by hand.
				FHitResult Hit;
				Hit.bBlockingHit = true;
				Velocity.Z = 0;
				Movement->SetMovementMode(MOVE_Walking);
				Hero->Landed(Hit);
				Say("landed");
			}
			// Replaces only the height; X and Y are advanced further down for walking and jumping
			// alike.
			Hero->SetActorLocation(FVector(Hero->GetActorLocation().X, Hero->GetActorLocation().Y, Z));
		}
		else
			Velocity.Z = 0;
		Movement->Velocity = Velocity;
		// At 300 units per second this adds 5 units a frame. Z is left out because the jump arc
		// sets the height itself.
		Hero->SetActorLocation(Hero->GetActorLocation() + FVector(Velocity.X, Velocity.Y, 0) * double(FrameTime));
		// A zero vector has no direction, so a standing hero keeps its last facing.
		if (!Velocity.IsNearlyZero())
			Hero->SetActorRotation(FVector(Velocity.X, Velocity.Y, 0).Rotation());

		Engine->Tick(FrameTime);
		++Result.Frames;

		const FMinimalViewInfo& View = Camera->GetCameraCacheView();
		Samples.push_back({{float(View.Location.X), float(View.Location.Y), float(View.Location.Z), View.FOV}});
		// A sweep modifier that has left the list no longer counts, whatever its last result was.
		const bool bBlocked = Sweep && Camera->ModifierList.Contains(Sweep) && Sweep->WasBlocked();
		// Counts only the change from free to blocked, so a view that stays blocked for many
		// frames is one hit.
		if (bBlocked && !bWasBlocked)
		{
			++Result.WallHits;
			Say(FString::Printf("wall hit: the sweep pulled the view to %s", *Sweep->GetResultLocation().ToString()));
		}
		bWasBlocked = bBlocked;
		if (Camera->ModifierList.Num() != LastCount)
		{
			if (Camera->ModifierList.IsEmpty())
				Say("every modifier faded out and left the camera");
			LastCount = Camera->ModifierList.Num();
		}
		// Every 30 frames is every half second. The time printed is the one after the tick: frame
		// 29 shows 0.50.
		if ((Frame + 1) % 30 == 0)
			Say(FString::Printf("t=%5.2f view %s rot %s fov %.1f | %s", Time + FrameTime, *View.Location.ToString(),
			                    *View.Rotation.ToString(), View.FOV, *ModifierSummary(Camera)));
		// Prints the debug text once, on the first blocked frame of the wall segment.
		if (!bPrintedDebug && Segment == 4 && bBlocked)
		{
			bPrintedDebug = true;
			URecordingCanvas* Canvas = NewObject<URecordingCanvas>(GetTransientPackage(), "DebugCanvas");
			float YL = 12, YPos = 0;
			Camera->DisplayDebug(Canvas, FDebugDisplayInfo({FName("camera")}), YL, YPos);
			Say(FString::Printf("debug text of this frame (%d draw calls):", Canvas->Calls.Num()));
			for (const FCanvasDrawCall& Call : Canvas->Calls)
				Say(FString::Printf("    (%4.0f,%4.0f) #%02x%02x%02x %s", Call.X, Call.Y, Call.Color.R, Call.Color.G,
				                    Call.Color.B, *Call.Text));
		}
	}
	(void)Wall;
	const bool bPlotted = WritePlot(Samples, Marks, PlotPath);
	Say(FString::Printf("plot of camera X, Y, Z and FOV: %s (%s)", *PlotPath, bPlotted ? "written" : "failed"));
	// Each part checks a different stage: the file output, the fade-out after the asset's removal,
	// and the sweep at the wall.
	Result.bOk = bPlotted && Camera->ModifierList.IsEmpty() && Result.WallHits > 0;

	// The world goes first, while its game instance still exists; the instance then leaves the
	// root set, so that the final collection can free it.
	World->CleanupWorld(true, true);
	World->DestroyWorld(true);
	GameInstance->Shutdown();
	GameInstance->RemoveFromRoot();
	UEngine::ShutdownEngine();
	CollectGarbage();
	return Result;
}
