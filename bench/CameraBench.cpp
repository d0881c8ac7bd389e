// The camera: one update (rotation processing plus the view update) with all eleven modifiers at work against the
// same manager with an empty stack; and sphere sweeps through the grid broad phase against the brute-force pass
// over every shape, at a fixed shape density, with the cost of building the scene and of moving shapes.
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
#include "Components/CapsuleComponent.h"
#include "Components/SphereComponent.h"
#include "Engine/CollisionScene.h"
#include "GameFramework/Character.h"
#include "GameFramework/PlayerController.h"
#include "Testing/PlayerTestWorld.h"
#include "Testing/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{
// Appends the pairs as keys to the curve's own EditorCurveData, so a call site can write a curve
// inline: {{0, 6}, {200, 2}} puts 6 at 0 and 2 at 200.
void Linear(FRuntimeFloatCurve& Curve, std::initializer_list<std::pair<float, float>> Keys)
{
	for (const auto& [Time, Value] : Keys)
		Curve.EditorCurveData.AddKey(Time, Value);
}

// The asset is both the outer and the owner of the list, so the order of the calls in FullStack
// becomes the order in CameraModifiers. The template is returned so that the caller can set its
// fields after it is in the list.
template <typename T>
T* Add(UCDCameraData* Asset)
{
	T* Template = NewObject<T>(Asset);
	Template->AlphaInTime = 0;
	Asset->CameraModifiers.Add(Template);
	return Template;
}

UCDCameraData* FullStack(UObject* Outer)
{
	UCDCameraData* Asset = NewObject<UCDCameraData>(Outer, "BenchCamera");
	Add<UCDCameraModifier_Position_Base>(Asset);
	Linear(Add<UCDCameraModifier_Position_DynamicZ>(Asset)->AirborneInterpSpeed, {{0, 6}, {200, 2}});
	Add<UCDCameraModifier_Position_Offset>(Asset)->CameraOffsetPosition.SocketOffset = FVector(0, 50, 0);
	Add<UCDCameraModifier_Position_Distance>(Asset)->bSmoothDistanceChanges = true;
	UCDCameraModifier_Position_VelocityOffset* Velocity = Add<UCDCameraModifier_Position_VelocityOffset>(Asset);
	Velocity->bUseOffsetCurve = true;
	// The mover reports a speed of 300, midway between these keys, so a lookup by that speed has
	// to interpolate instead of returning an end key.
	Linear(Velocity->VelocityOffsetCurve, {{0, 0}, {600, 90}});
	Velocity->VelocityOffsetInterpSpeedScale = 2;
	Add<UCDCameraModifier_Sweep_Basic>(Asset);
	UCDCameraModifier_Position_Lag* Lag = Add<UCDCameraModifier_Position_Lag>(Asset);
	Lag->bUseInterpSpeedCurve = true;
	Linear(Lag->InterpSpeedCurve, {{0, 1}, {300, 3}});
	UCDCameraModifier_Follow_VelocityToYaw* Follow = Add<UCDCameraModifier_Follow_VelocityToYaw>(Asset);
	Follow->MinTimeSinceRotationInput = 0;
	// Both keys hold 1, so the time since the last input does not weaken the influence anywhere
	// from -1 to 1.
	Linear(Follow->InfluenceTimeSinceInput, {{-1, 1}, {1, 1}});
	Linear(Follow->InfluenceTargetToCurrentDifference, {{0, 0.5f}, {90, 1}});
	Linear(Follow->VelocityYawInfluence, {{0, 0}, {150, 1}});
	UCDCameraModifier_FOV_Adjust* Fov = Add<UCDCameraModifier_FOV_Adjust>(Asset);
	Fov->ModificationType = CMO_Additive;
	Fov->bUseSmoothing = true;
	Linear(Add<UCDCameraModifier_FOV_PitchMod>(Asset)->PitchToFOVData.Curve, {{-60, 8}, {0, 0}});
	UCDCameraModifier_Rotation_Override* LookAt = Add<UCDCameraModifier_Rotation_Override>(Asset);
	LookAt->RotationOverrideType = CAMROT_LookAtLocation;
	// Well outside the circle of radius 800 that the pawn runs on, so the direction to the target
	// keeps turning a little and never collapses to zero length.
	LookAt->LookAtLocation = FVector(5000, 5000, 0);
	return Asset;
}

// A few hundred shapes around the path of the pawn.
void AddScenery(UWorld* World, int32 Count)
{
	// A fixed seed gives the full-stack and the empty-stack run the same scenery.
	std::mt19937 Random(7);
	std::uniform_real_distribution<double> Coord(-3000, 3000), Size(20, 120);
	for (int32 I = 0; I < Count; ++I)
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		AActor* Actor = World->SpawnActor<AActor>(Params);
		UBoxComponent* Box = NewObject<UBoxComponent>(Actor);
		Box->SetBoxExtent(FVector(Size(Random), Size(Random), Size(Random)));
		Actor->SetRootComponent(Box);
		// The yaw reuses the coordinate range: ±3000 * 0.06 covers ±180 degrees. The centres sit
		// at a height of 60, so a box with a half height of 20 spans 40 to 80.
		Box->SetWorldTransform(
		    FTransform(FRotator(0, Coord(Random) * 0.06, 0), FVector(Coord(Random), Coord(Random), 60)));
		// Registered last, when extent, root and transform are final.
		Box->RegisterComponent();
	}
}

// Both runs share this body and differ only in the AddCameraData call, so the gap between their
// figures is the cost of the modifiers.
void CameraUpdate(benchmark::State& State, bool bFullStack)
{
	FTestEngine Engine;
	FPlayerTestWorld Game = FPlayerTestWorld::Make(Engine, ACDPlayerCameraManager::StaticClass());
	ACDPlayerCameraManager* Camera = Cast<ACDPlayerCameraManager>(Game.Controller->PlayerCameraManager);
	AddScenery(Game.World, 300);
	if (bFullStack)
		Camera->AddCameraData(FullStack(Game.World));
	FScriptedMover Mover(Game.Character);
	Engine.Frame();
	const float Dt = 1.0f / 60.0f;
	int64 Step = 0;
	for (auto _ : State)
	{
		++Step;
		// T serves as seconds and as the angle in radians: step 90 gives 1.5. The modulo keeps it
		// below 10, after which the path starts again from T = 0.
		const double T = double(Step % 600) * Dt;
		Mover.SetVelocity(FVector(300 * std::cos(T), 300 * std::sin(T), 0));
		// The derivative of this position is (800 cos T, 800 sin T), which points the same way as
		// the velocity above. At T = 0 the pawn is at (0, -800) and heads along +X.
		Mover.SetLocation(FVector(800 * std::sin(T), -800 * std::cos(T), 0));
		Game.Controller->UpdateRotation(Dt);
		Camera->UpdateCamera(Dt);
		benchmark::DoNotOptimize(Camera->GetCameraCacheView());
	}
	State.counters["modifiers"] = double(Camera->ModifierList.Num());
}

void BM_CameraUpdate_FullStack(benchmark::State& State)
{
	CameraUpdate(State, true);
}
void BM_CameraUpdate_EmptyStack(benchmark::State& State)
{
	CameraUpdate(State, false);
}
BENCHMARK(BM_CameraUpdate_FullStack)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CameraUpdate_EmptyStack)->Unit(benchmark::kNanosecond);

// Shapes at one per 200^3 cubic units, in a cube that grows with the count; ownerless components in a scene of
// their own.
struct FBenchScene
{
	// Only creates the shapes. Build must follow before Scene is used or this object is destroyed,
	// since the destructor goes through Scene. 1000 shapes give a side of 10 * 200 = 2000.
	explicit FBenchScene(int32 Count)
	{
		const double Side = std::cbrt(double(Count)) * 200.0;
		std::mt19937 Random(11);
		std::uniform_real_distribution<double> Coord(0, Side), Size(10, 60), Angle(-180, 180);
		for (int32 I = 0; I < Count; ++I)
		{
			UPrimitiveComponent* Shape = nullptr;
			switch (I % 3)
			{
			case 0:
			{
				UBoxComponent* Box = NewObject<UBoxComponent>(GetTransientPackage());
				Box->SetBoxExtent(FVector(Size(Random), Size(Random), Size(Random)));
				Shape = Box;
				break;
			}
			case 1:
			{
				USphereComponent* Sphere = NewObject<USphereComponent>(GetTransientPackage());
				Sphere->SetSphereRadius(float(Size(Random)));
				Shape = Sphere;
				break;
			}
			default:
			{
				UCapsuleComponent* Capsule = NewObject<UCapsuleComponent>(GetTransientPackage());
				Capsule->SetCapsuleSize(float(Size(Random) * 0.5), float(Size(Random) * 1.5));
				Shape = Capsule;
				break;
			}
			}
			// The std::vector is invisible to the garbage collector, so rooting is what keeps the
			// ownerless shapes alive until the destructor releases them.
			Shape->AddToRoot();
			Shape->SetWorldTransform(FTransform(FRotator(Angle(Random), Angle(Random), Angle(Random)),
			                                    FVector(Coord(Random), Coord(Random), Coord(Random))));
			Shapes.push_back(Shape);
		}
		this->Side = Side;
	}
	~FBenchScene()
	{
		// Each shape leaves the scene before it loses its root. After BM_SceneBuild10000 the
		// shapes have already been removed, so RemoveComponent is also called for shapes the scene
		// no longer holds.
		for (UPrimitiveComponent* Shape : Shapes)
		{
			Scene->RemoveComponent(Shape);
			Shape->RemoveFromRoot();
		}
	}
	void Build()
	{
		// The assignment also destroys the previous scene, which is why BM_SceneBuild10000 takes
		// the shapes out of it first.
		Scene = std::make_unique<FCollisionScene>();
		for (UPrimitiveComponent* Shape : Shapes)
			Scene->AddComponent(Shape);
	}
	std::vector<UPrimitiveComponent*> Shapes;
	std::unique_ptr<FCollisionScene> Scene;
	double Side = 0;
};

// Fixed seeds give both methods the same shapes and the same paths, so their hits_per_1000 can be
// compared as a check that they agree.
void Sweeps(benchmark::State& State, FCollisionScene::EMethod Method)
{
	FTestEngine Engine;
	FBenchScene Bench(int32(State.range(0)));
	Bench.Build();
	std::mt19937 Random(3);
	std::uniform_real_distribution<double> Coord(0, Bench.Side), Dir(-1, 1);
	std::vector<std::pair<FVector, FVector>> Paths;
	for (int32 I = 0; I < 1000; ++I)
	{
		const FVector From(Coord(Random), Coord(Random), Coord(Random));
		// Each path is 400 long, twice the mean spacing of the shapes, whatever the size of the
		// scene. It may end outside the cube. Building the paths here keeps the random numbers out
		// of the timing.
		Paths.push_back({From, From + FVector(Dir(Random), Dir(Random), Dir(Random)).GetSafeNormal() * 400.0});
	}
	const FCollisionShape Sphere = FCollisionShape::MakeSphere(10);
	int64 Hits = 0;
	for (auto _ : State)
		for (const auto& [From, To] : Paths)
		{
			FHitResult Hit;
			Hits += Bench.Scene->SweepSingle(Hit, From, To, ECC_Camera, Sphere, FCollisionQueryParams(),
			                                 FCollisionResponseParams(), Method);
		}
	// kAvgIterations divides by the iterations, and one iteration is 1000 sweeps: 15,000 hits over
	// 50 iterations read as 300.
	State.counters["hits_per_1000"] = benchmark::Counter(double(Hits), benchmark::Counter::kAvgIterations);
}

void BM_Sweep1000_BroadPhase(benchmark::State& State)
{
	Sweeps(State, FCollisionScene::EMethod::BroadPhase);
}
void BM_Sweep1000_BruteForce(benchmark::State& State)
{
	Sweeps(State, FCollisionScene::EMethod::BruteForce);
}
// The time shown is for 1000 sweeps, so 500 microseconds means 500 nanoseconds per sweep.
BENCHMARK(BM_Sweep1000_BroadPhase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep1000_BruteForce)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_SceneBuild10000(benchmark::State& State)
{
	FTestEngine Engine;
	FBenchScene Bench(10000);
	for (auto _ : State)
	{
		Bench.Build();
		// Emptying the scene is not part of the build, so it runs with the clock stopped.
		State.PauseTiming();
		for (UPrimitiveComponent* Shape : Bench.Shapes)
			Bench.Scene->RemoveComponent(Shape);
		State.ResumeTiming();
	}
}
BENCHMARK(BM_SceneBuild10000)->Unit(benchmark::kMicrosecond);

void BM_SceneMove1000Of10000(benchmark::State& State)
{
	FTestEngine Engine;
	FBenchScene Bench(10000);
	Bench.Build();
	std::mt19937 Random(5);
	std::uniform_real_distribution<double> Coord(0, Bench.Side);
	for (auto _ : State)
	{
		for (int32 I = 0; I < 1000; ++I)
		{
			// 7919 shares no factor with 10,000, so the 1000 picks are all different and
			// scattered: 0, 7919, 5838 and so on. Every iteration moves the same set to new
			// places.
			UPrimitiveComponent* Shape = Bench.Shapes[(I * 7919) % Bench.Shapes.size()];
			Shape->SetWorldLocation(FVector(Coord(Random), Coord(Random), Coord(Random)));
			Bench.Scene->MarkDirty(Shape);
		}
		// Flush stays inside the timed loop so that work put off by MarkDirty is counted too.
		Bench.Scene->Flush();
	}
}
BENCHMARK(BM_SceneMove1000Of10000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
