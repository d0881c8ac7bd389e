// Sphere sweeps against registered boxes, spheres and capsules: closed-form contacts, filtering, start and
// degenerate cases, the scene following its components, and the broad phase answering as the brute-force pass.
#include "Components/BoxComponent.h"
#include "Components/CapsuleComponent.h"
#include "Components/SphereComponent.h"
#include "Engine/CollisionScene.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"
#include "Testing/TestScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace
{
// Half of these run on the random scene as built and half after it has been edited.
constexpr int32 RandomSweeps = RoundsForBuild(10000, 1500);

// Each shape sits on an actor of its own, and the default sweep runs 350 units along -X at height
// 64. The members are public because the case lambdas call AddBox and the like on an
// FCollisionTest&, which protected access from a derived test class would not allow.
class FCollisionTest : public ::testing::Test
{
public:
	void SetUp() override { World = Engine.CreateWorld("CollisionWorld"); }

	// Setup and the transform come before RegisterComponent, so the shape enters the scene with
	// its final size and place. Setup runs before the call returns, which lets callers capture
	// their arguments by reference. Tests remove a shape by destroying its owning actor.
	template <typename T>
	T* AddShape(const FVector& Location, const FRotator& Rotation, const std::function<void(T*)>& Setup,
	            const FVector& Scale = FVector(1.0))
	{
		FActorSpawnParameters Params;
		Params.NameMode = ESpawnActorNameMode::Requested;
		AActor* Actor = World->SpawnActor<AActor>(Params);
		T* Shape = NewObject<T>(Actor, "Shape");
		Setup(Shape);
		Actor->SetRootComponent(Shape);
		Shape->SetWorldTransform(FTransform(Rotation, Location, Scale));
		Shape->RegisterComponent();
		return Shape;
	}
	UBoxComponent* AddBox(const FVector& Location, const FVector& Extent, const FRotator& Rotation = FRotator())
	{
		return AddShape<UBoxComponent>(Location, Rotation, [&](UBoxComponent* B) { B->SetBoxExtent(Extent); });
	}
	USphereComponent* AddSphere(const FVector& Location, float Radius)
	{
		return AddShape<USphereComponent>(Location, FRotator(),
		                                  [&](USphereComponent* S) { S->SetSphereRadius(Radius); });
	}
	UCapsuleComponent* AddCapsule(const FVector& Location, float Radius, float HalfHeight)
	{
		return AddShape<UCapsuleComponent>(Location, FRotator(),
		                                   [&](UCapsuleComponent* C) { C->SetCapsuleSize(Radius, HalfHeight); });
	}

	bool Sweep(FHitResult& Hit, const FVector& Start, const FVector& End, float Radius = 10.0f,
	           ECollisionChannel Channel = ECC_Camera, const FCollisionQueryParams& Params = FCollisionQueryParams())
	{
		return World->SweepSingleByChannel(Hit, Start, End, FQuat::Identity, Channel,
		                                   FCollisionShape::MakeSphere(Radius), Params);
	}

	FTestEngine Engine;
	UWorld* World = nullptr;
	const FVector Start{0, 0, 64};
	const FVector End{-350, 0, 64};
};

::testing::AssertionResult Near(const FVector& A, const FVector& B, double Tolerance = 1e-9)
{
	if (A.Equals(B, Tolerance))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << *A.ToString() << " != " << *B.ToString();
}
} // namespace

TEST_F(FCollisionTest, SphereSweepsMeetEachShapeWhereTheGeometrySays)
{
	struct FCase
	{
		const char* Name;
		std::function<UPrimitiveComponent*(FCollisionTest&)> Make;
		// X of the swept sphere's centre at contact. As the sweep starts at X 0, -HitX is also the
		// distance covered.
		double HitX;
		FVector Normal;
	};
	// Contact is where the centre is 20 + 10 = 30 from the capsule's axis. The axis lies 20 to the
	// side, which leaves sqrt(900 - 400) along the path, so the sphere stops near X -177.64.
	const double CapsuleX = -200.0 + std::sqrt(500.0);
	// The other shapes add the sweep radius of 10 to their surface: wall -200 + 10 = -190, sphere
	// -200 + 50 + 10 = -140, turned box -200 + 14.14 + 10 = -175.86, where 14.14 is half the
	// diagonal of its 20 by 20 section. The capsule's normal has length 1 because 500 + 400 = 30 *
	// 30.
	const FCase Cases[] = {
	    {"wall with its face at -200",
	     [](FCollisionTest& T) { return T.AddBox(FVector(-210, 0, 64), FVector(10, 500, 500)); }, -190.0,
	     FVector(1, 0, 0)},
	    {"sphere of radius 50", [](FCollisionTest& T) { return T.AddSphere(FVector(-200, 0, 64), 50); }, -140.0,
	     FVector(1, 0, 0)},
	    {"capsule of radius 20 beside the path",
	     [](FCollisionTest& T) { return T.AddCapsule(FVector(-200, 20, 64), 20, 200); }, CapsuleX,
	     FVector(CapsuleX + 200.0, -20.0, 0) / 30.0},
	    {"box turned so its vertical edge faces the start",
	     [](FCollisionTest& T) { return T.AddBox(FVector(-200, 0, 64), FVector(10, 10, 100), FRotator(0, 45, 0)); },
	     -200.0 + 10.0 * std::sqrt(2.0) + 10.0, FVector(1, 0, 0)},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		UPrimitiveComponent* Shape = Case.Make(*this);
		FHitResult Hit;
		ASSERT_TRUE(Sweep(Hit, Start, End));
		EXPECT_TRUE(Hit.bBlockingHit);
		EXPECT_FALSE(Hit.bStartPenetrating);
		EXPECT_EQ(Hit.GetComponent(), Shape);
		EXPECT_EQ(Hit.GetActor(), Shape->GetOwner());
		EXPECT_TRUE(Near(Hit.Location, FVector(Case.HitX, 0, 64)));
		EXPECT_NEAR(Hit.Time, -Case.HitX / 350.0, 1e-6);
		EXPECT_NEAR(Hit.Distance, -Case.HitX, 1e-4);
		EXPECT_TRUE(Near(Hit.Normal, Case.Normal));
		EXPECT_TRUE(Near(Hit.ImpactNormal, Case.Normal));
		// The touched point is one sweep radius from the centre, against the normal.
		EXPECT_TRUE(Near(Hit.ImpactPoint, Hit.Location - Case.Normal * 10.0));
		// The next case has to meet its own shape alone.
		Shape->GetOwner()->Destroy();
	}
}

TEST_F(FCollisionTest, StartsInsideRaysAndZeroLengthSweeps)
{
	UBoxComponent* Wall = AddBox(FVector(-210, 0, 64), FVector(10, 500, 500));
	FHitResult Hit;
	// A ray touches the face itself.
	ASSERT_TRUE(Sweep(Hit, Start, End, 0.0f));
	EXPECT_TRUE(Near(Hit.Location, FVector(-200, 0, 64)));
	EXPECT_TRUE(Near(Hit.Normal, FVector(1, 0, 0)));
	EXPECT_NEAR(Hit.Time, 200.0 / 350.0, 1e-6);

	struct FCase
	{
		FVector From;
		FVector To;
		float Radius;
		bool bHit;
	};
	// At -195 a sphere of radius 10 reaches to -205, past the face at -200, while a ray from there
	// starts 5 outside. The direction of travel doesn't matter: a sweep that starts in contact is
	// a hit even on its way out.
	const FCase Cases[] = {
	    {{-210, 0, 64}, {0, 0, 64}, 10, true},   // inside, sweeping out
	    {{-195, 0, 64}, {0, 0, 64}, 10, true},   // the sphere overlaps the face at the start
	    {{-195, 0, 64}, {0, 0, 64}, 0, false},   // a ray from the same point is outside
	    {{-210, 0, 64}, {-210, 0, 64}, 0, true}, // zero length inside
	    {{0, 0, 64}, {0, 0, 64}, 10, false},     // zero length outside
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(*Case.From.ToString());
		const bool bHit = Sweep(Hit, Case.From, Case.To, Case.Radius);
		EXPECT_EQ(bHit, Case.bHit);
		if (bHit)
		{
			EXPECT_TRUE(Hit.bStartPenetrating);
			EXPECT_EQ(Hit.Time, 0.0f);
			EXPECT_TRUE(Near(Hit.Location, Case.From));
			EXPECT_EQ(Hit.GetComponent(), Wall);
		}
	}
}

TEST_F(FCollisionTest, OnlyBlockingUnignoredShapesStopTheSweep)
{
	UBoxComponent* Near1 = AddBox(FVector(-110, 0, 64), FVector(10, 500, 500));
	UBoxComponent* Far = AddBox(FVector(-210, 0, 64), FVector(10, 500, 500));
	FHitResult Hit;
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_EQ(Hit.GetComponent(), Near1);

	// An overlap response isn't a block, so the sweep goes on to the wall behind. Only the camera
	// channel is changed.
	Near1->SetCollisionResponseToChannel(ECC_Camera, ECR_Overlap);
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_EQ(Hit.GetComponent(), Far);
	// Other channels still see it.
	ASSERT_TRUE(Sweep(Hit, Start, End, 10, ECC_Visibility));
	EXPECT_EQ(Hit.GetComponent(), Near1);

	// Blocking is restored first, so that PhysicsOnly alone takes the wall out of the query;
	// QueryOnly likewise brings it back before the ignore list is tried.
	Near1->SetCollisionResponseToAllChannels(ECR_Block);
	Near1->SetCollisionEnabled(ECollisionEnabled::PhysicsOnly);
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_EQ(Hit.GetComponent(), Far);

	Near1->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
	FCollisionQueryParams Params;
	Params.AddIgnoredActor(Near1->GetOwner());
	ASSERT_TRUE(Sweep(Hit, Start, End, 10, ECC_Camera, Params));
	EXPECT_EQ(Hit.GetComponent(), Far);

	// The query's own response to an object type.
	Far->SetCollisionObjectType(ECC_WorldStatic);
	FCollisionResponseParams IgnoreStatic;
	IgnoreStatic.CollisionResponse.SetResponse(ECC_WorldStatic, ECR_Ignore);
	EXPECT_FALSE(World->SweepSingleByChannel(Hit, Start, End, FQuat::Identity, ECC_Camera,
	                                         FCollisionShape::MakeSphere(10), Params, IgnoreStatic));
	// Hit still held the previous contact, so a miss has to reset it.
	EXPECT_FALSE(Hit.bBlockingHit);
}

TEST_F(FCollisionTest, EqualTimesGoToTheShapeRegisteredFirst)
{
	// Two identical spheres in one place tie exactly on time. Registration order decides, and both
	// methods have to agree on it in repeated runs.
	USphereComponent* First = AddSphere(FVector(-200, 0, 64), 50);
	USphereComponent* Second = AddSphere(FVector(-200, 0, 64), 50);
	for (const FCollisionScene::EMethod Method :
	     {FCollisionScene::EMethod::BroadPhase, FCollisionScene::EMethod::BruteForce})
		for (int32 Run = 0; Run < 3; ++Run)
		{
			FHitResult Hit;
			ASSERT_TRUE(World->GetCollisionScene().SweepSingle(Hit, Start, End, ECC_Camera,
			                                                   FCollisionShape::MakeSphere(10), FCollisionQueryParams(),
			                                                   FCollisionResponseParams(), Method));
			EXPECT_EQ(Hit.GetComponent(), First);
		}
	First->UnregisterComponent();
	FHitResult Hit;
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_EQ(Hit.GetComponent(), Second);
}

TEST_F(FCollisionTest, TheSceneFollowsMovesScaleAndRemoval)
{
	USphereComponent* Ball = AddSphere(FVector(-200, 0, 64), 50);
	FHitResult Hit;
	Ball->SetWorldLocation(FVector(-300, 0, 64));
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_TRUE(Near(Hit.Location, FVector(-240, 0, 64)));

	// Moving the parent moves the attached shape.
	AActor* Owner = Ball->GetOwner();
	USceneComponent* Root = NewObject<USceneComponent>(Owner, "Root");
	Root->RegisterComponent();
	// Keeping the world transform leaves the ball at X -300, so moving the root by 100 brings it
	// to -200 and the contact to -140.
	Ball->AttachToComponent(Root, FAttachmentTransformRules::KeepWorldTransform);
	Root->SetWorldLocation(FVector(100, 0, 0));
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_TRUE(Near(Hit.Location, FVector(-140, 0, 64), 1e-6));

	// Scale: radius by the smallest axis, box extents per axis, capsule radius by X/Y and half height by Z.
	Ball->SetRelativeScale3D(FVector(3, 2, 4));
	ASSERT_TRUE(Sweep(Hit, Start, End));
	EXPECT_TRUE(Near(Hit.Location, FVector(-200 + 100 + 10, 0, 64), 1e-6));
	FCollisionGeometry Geometry;
	// Extents scale by the size of each factor without its sign: Y becomes 2 * 3 = 6 although the
	// scale is -3.
	UBoxComponent* Box = AddShape<UBoxComponent>(
	    FVector(0, 500, 0), FRotator(), [](UBoxComponent* B) { B->SetBoxExtent(FVector(1, 2, 3)); }, FVector(2, -3, 4));
	ASSERT_TRUE(Box->GetCollisionGeometry(Geometry));
	EXPECT_TRUE(Near(Geometry.HalfExtent, FVector(2, 6, 12)));
	UCapsuleComponent* Capsule = AddShape<UCapsuleComponent>(
	    FVector(0, -500, 0), FRotator(), [](UCapsuleComponent* C) { C->SetCapsuleSize(10, 20); }, FVector(2, 3, 0.25));
	ASSERT_TRUE(Capsule->GetCollisionGeometry(Geometry));
	// The smaller of the X and Y factors counts: 10 * 2 = 20, not 30.
	EXPECT_EQ(Geometry.Radius, 20.0);
	EXPECT_EQ(Geometry.HalfHeight, 20.0); // 5 by scale, kept at the radius

	Owner->Destroy();
	EXPECT_FALSE(Sweep(Hit, Start, End));
	EXPECT_EQ(World->GetCollisionScene().GetNumShapes(), 2);
}

TEST_F(FCollisionTest, BadAndExtremeInputsAreDefined)
{
	AddBox(FVector(-1e7 - 10, 0, 64), FVector(10, 500, 500));
	AddSphere(FVector(-200, 0, 64), 0);      // a point
	AddBox(FVector(0, 300, 64), FVector(0)); // a point box
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	const double Inf = std::numeric_limits<double>::infinity();
	FHitResult Hit;
	EXPECT_FALSE(Sweep(Hit, FVector(NaN, 0, 0), End));
	EXPECT_FALSE(Sweep(Hit, Start, FVector(0, Inf, 0)));
	// The path runs through the point sphere at X -200, so these two misses come from the radius
	// itself.
	EXPECT_FALSE(Sweep(Hit, Start, End, std::numeric_limits<float>::quiet_NaN()));
	EXPECT_FALSE(Sweep(Hit, Start, End, -1.0f));
	// A ray beside a point passes it; a sphere does not.
	const FVector Beside(0, 1, 64);
	EXPECT_FALSE(Sweep(Hit, Beside, Beside + FVector(-350, 0, 0), 0.0f));
	ASSERT_TRUE(Sweep(Hit, Beside, Beside + FVector(-350, 0, 0), 10.0f));
	// The sphere's centre passes 1 beside the point, so contact comes sqrt(100 - 1), about 9.95,
	// before it, near X -190.05.
	EXPECT_TRUE(Near(Hit.Location, FVector(-200 + std::sqrt(99.0), 1, 64)));
	ASSERT_TRUE(Sweep(Hit, FVector(0, 0, 64), FVector(0, 400, 64), 10.0f));
	EXPECT_TRUE(Near(Hit.Location, FVector(0, 290, 64)));
	// Far from the origin.
	ASSERT_TRUE(Sweep(Hit, FVector(-1e7 + 100, 0, 64), FVector(-1e7 - 100, 0, 64)));
	// Neighbouring floats are 1 apart at this distance, so the tolerance can only be met if the
	// position is worked out in doubles.
	EXPECT_NEAR(Hit.Location.X, -1e7 + 10, 1e-6);
}

TEST_F(FCollisionTest, BroadPhaseAnswersAsTheBruteForcePassOverRandomScenes)
{
	// A fixed seed repeats the same scenes with one build; the standard leaves the distributions'
	// exact results to the library, so another one may give other scenes.
	std::mt19937_64 Random(20261219);
	std::uniform_real_distribution<double> Coord(-3000.0, 3000.0), Size(5.0, 80.0), Angle(-180.0, 180.0);
	TArray<UPrimitiveComponent*> Shapes;
	const auto AddRandom = [&]()
	{
		// Z spans a fifth of the range, 600 up and down, which packs the shapes closer and makes
		// hits more likely.
		const FVector At(Coord(Random), Coord(Random), Coord(Random) * 0.2);
		const FRotator Rot(Angle(Random), Angle(Random), Angle(Random));
		switch (Random() % 3)
		{
		case 0:
			Shapes.Add(AddShape<UBoxComponent>(
			    At, Rot,
			    [&](UBoxComponent* B) { B->SetBoxExtent(FVector(Size(Random), Size(Random), Size(Random))); }));
			break;
		case 1:
			Shapes.Add(AddSphere(At, float(Size(Random))));
			break;
		default:
			// The half height can be drawn below the radius, for example 10 against 80, so random
			// scenes can also hold capsules whose half height gets raised to the radius.
			Shapes.Add(AddShape<UCapsuleComponent>(
			    At, Rot,
			    [&](UCapsuleComponent* C) { C->SetCapsuleSize(float(Size(Random)), float(Size(Random) * 2)); }));
			break;
		}
	};
	for (int32 I = 0; I < 2500; ++I)
		AddRandom();
	FCollisionScene& Scene = World->GetCollisionScene();
	// Counts the sweeps that hit: without a lower bound on it, two passes that both find nothing
	// would agree too.
	int32 Hits = 0;
	// A failed ASSERT leaves only this lambda, which must return void for the macros to compile.
	const auto Compare = [&](int32 Count)
	{
		for (int32 I = 0; I < Count; ++I)
		{
			const FVector From(Coord(Random), Coord(Random), Coord(Random) * 0.2);
			const FVector To = From + FVector(Coord(Random), Coord(Random), Coord(Random) * 0.2) * 0.5;
			// About one sweep in four is a ray; the rest have a radius from 1.5 to 24.
			const FCollisionShape Shape =
			    FCollisionShape::MakeSphere(float(Random() % 4 == 0 ? 0.0 : Size(Random) * 0.3));
			FHitResult Broad, Brute;
			const bool bBroad = Scene.SweepSingle(Broad, From, To, ECC_Camera, Shape, FCollisionQueryParams(),
			                                      FCollisionResponseParams(), FCollisionScene::EMethod::BroadPhase);
			const bool bBrute = Scene.SweepSingle(Brute, From, To, ECC_Camera, Shape, FCollisionQueryParams(),
			                                      FCollisionResponseParams(), FCollisionScene::EMethod::BruteForce);
			ASSERT_EQ(bBroad, bBrute) << I;
			if (!bBroad)
				continue;
			++Hits;
			// The component has to match, not just the time, so ties must be settled alike.
			ASSERT_EQ(Broad.GetComponent(), Brute.GetComponent()) << I;
			ASSERT_NEAR(Broad.Time, Brute.Time, 1e-9) << I;
			ASSERT_TRUE(Near(Broad.Location, Brute.Location)) << I;
			ASSERT_TRUE(Near(Broad.Normal, Brute.Normal)) << I;
		}
	};
	Compare(RandomSweeps / 2);
	// Move, add and remove shapes between sweeps.
	for (int32 I = 0; I < 400; ++I)
		Shapes[int32(Random() % Shapes.Num())]->SetWorldLocation(
		    FVector(Coord(Random), Coord(Random), Coord(Random) * 0.2));
	for (int32 I = 0; I < 200; ++I)
		AddRandom();
	for (int32 I = 0; I < 200; ++I)
	{
		// The index is drawn from the shrinking array, and the entry is dropped right after the
		// destroy, so no later step picks a destroyed shape.
		const int32 Index = int32(Random() % Shapes.Num());
		Shapes[Index]->GetOwner()->Destroy();
		Shapes.RemoveAtSwap(Index);
	}
	Compare(RandomSweeps / 2);
	EXPECT_GT(Hits, RandomSweeps / 10);
	EXPECT_EQ(Scene.GetNumShapes(), Shapes.Num());
}
