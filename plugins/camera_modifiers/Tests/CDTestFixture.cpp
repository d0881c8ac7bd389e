/*
 * Supplies the camera tests with a world, a scripted modifier and a frame loop. SetUp clears the
 * probes' shared text before building the world, so a test starts with an empty record. Run then
 * steps the engine, and probes append to that text as they are called.
 */
#include "CDTestFixture.h"

IMPLEMENT_CLASS(UCDTestProbeModifier, CameraDynamicsTests)

std::string& UCDTestProbeModifier::Log()
{
	// One string serves all probes, so entries keep the call order across them: a probe named A
	// modified, then asked for rotation, leaves "MA RA ".
	static std::string Text;
	return Text;
}

void UCDTestProbeModifier::ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation,
                                                 float FOV, FVector& NewViewLocation, FRotator& NewViewRotation,
                                                 float& NewFOV)
{
	++ModifyCalls;
	SeenLocation = ViewLocation;
	Log() += "M" + std::string(*GetName()) + " ";
	if (bSetLocation)
		NewViewLocation = SetLocation;
	if (bSetRotation)
		NewViewRotation = SetRotation;
	// Negative means leave the incoming value alone; zero is still written.
	if (SetFOV >= 0.0f)
		NewFOV = SetFOV;
}

bool UCDTestProbeModifier::ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
                                                        FRotator& OutDeltaRot)
{
	++RotationCalls;
	Log() += "R" + std::string(*GetName()) + " ";
	if (bSetRotation)
		OutViewRotation = SetRotation;
	return bRotationResult;
}

void FCDCameraTest::SetUp()
{
	UCDTestProbeModifier::Log().clear();
	Game = FPlayerTestWorld::Make(Engine, ACDPlayerCameraManager::StaticClass(), FVector(), 0.0f);
	// A failed assertion returns from SetUp, so the dereference of Controller below is not
	// reached.
	ASSERT_TRUE(Game.Controller && Game.Character);
	Camera = Cast<ACDPlayerCameraManager>(Game.Controller->PlayerCameraManager);
	ASSERT_TRUE(Camera);
	MoverStorage = std::make_unique<FScriptedMover>(Game.Character);
	Mover = MoverStorage.get();
}

UCDCameraData* FCDCameraTest::NewAsset(const char* Name)
{
	return NewObject<UCDCameraData>(Game.World, MakeUniqueObjectName(Game.World, UCDCameraData::StaticClass(), Name));
}

void FCDCameraTest::Run(int32 Count, const std::function<void(int32)>& Before)
{
	for (int32 Frame = 1; Frame <= Count; ++Frame)
	{
		// Calling an empty std::function would throw.
		if (Before)
			Before(Frame);
		Engine.Frame();
	}
}
