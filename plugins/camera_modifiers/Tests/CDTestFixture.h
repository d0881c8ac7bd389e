// The camera tests' world: a game mode, a player controller whose camera manager is the module's, and a character
// at the origin looking along +X with no eye height (a level view from the origin), plus helpers that author
// camera-data assets the way an asset holds them and run frames with the character moved before each.
#pragma once

#include "CDCameraData.h"
#include "CDCameraModifierInstanced.h"
#include "CDPlayerCameraManager.h"
#include "Engine/World.h"
#include "GameFramework/Character.h"
#include "GameFramework/PlayerController.h"
#include "Testing/PlayerTestWorld.h"
#include "Testing/TestEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

// Records what the base hands it and writes a scripted result.
class UCDTestProbeModifier : public UCDCameraModifierInstanced
{
	DECLARE_CLASS(UCDTestProbeModifier, UCDCameraModifierInstanced)
	static std::string& Log();

	FVector SetLocation;
	bool bSetLocation = false;
	FRotator SetRotation;
	bool bSetRotation = false;
	float SetFOV = -1.0f;
	bool bRotationResult = false;
	int32 ModifyCalls = 0;
	int32 RotationCalls = 0;
	FVector SeenLocation;

protected:
	void ModifyCameraUnblended(float DeltaTime, FVector ViewLocation, FRotator ViewRotation, float FOV,
	                           FVector& NewViewLocation, FRotator& NewViewRotation, float& NewFOV) override;
	bool ProcessViewRotationUnblended(AActor* ViewTarget, float DeltaTime, FRotator& OutViewRotation,
	                                  FRotator& OutDeltaRot) override;
};

class FCDCameraTest : public ::testing::Test
{
protected:
	explicit FCDCameraTest(float DeltaSeconds = 1.0f / 60.0f) : Engine(DeltaSeconds) {}
	void SetUp() override;

	UCDCameraData* NewAsset(const char* Name = "CameraData");
	template <typename T>
	T* AddTemplate(UCDCameraData* Asset, const std::function<void(T*)>& Setup = {}, const char* Name = nullptr)
	{
		T* Template = Name ? NewObject<T>(Asset, Name) : NewObject<T>(Asset);
		if (Setup)
			Setup(Template);
		Asset->CameraModifiers.Add(Template);
		return Template;
	}
	// The latest duplicate of a template.
	template <typename T>
	static T* Live(const T* Template)
	{
		return static_cast<T*>(Template->LastInstance.Get());
	}
	// Pushes an asset of one template, at full strength from the first view update unless bInstant is false, and
	// answers the live duplicate.
	template <typename T>
	T* PushOne(const std::function<void(T*)>& Setup = {}, bool bInstant = true)
	{
		UCDCameraData* Asset = NewAsset();
		T* Template = AddTemplate<T>(Asset,
		                             [&](T* M)
		                             {
			                             if (bInstant)
				                             M->AlphaInTime = 0.0f;
			                             if (Setup)
				                             Setup(M);
		                             });
		Camera->AddCameraData(Asset);
		return Live(Template);
	}
	// Frames with Before(n) run before frame n (1-based).
	void Run(int32 Count, const std::function<void(int32)>& Before = {});
	FVector ViewLocation() const { return Camera->GetCameraLocation(); }
	FRotator ViewRotation() const { return Camera->GetCameraRotation(); }

	FTestEngine Engine;
	FPlayerTestWorld Game;
	ACDPlayerCameraManager* Camera = nullptr;
	FScriptedMover* Mover = nullptr;
	std::unique_ptr<FScriptedMover> MoverStorage;
};

// The same world at 30 frames a second.
class FCDCameraTest30 : public FCDCameraTest
{
protected:
	FCDCameraTest30() : FCDCameraTest(1.0f / 30.0f) {}
};

inline ::testing::AssertionResult VectorNear(const FVector& A, const FVector& B, double Tolerance = 1e-9)
{
	if (A.Equals(B, Tolerance))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << *A.ToString() << " != " << *B.ToString();
}
inline ::testing::AssertionResult RotatorNear(const FRotator& A, const FRotator& B, double Tolerance = 1e-9)
{
	if (A.Equals(B, Tolerance))
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << *A.ToString() << " != " << *B.ToString();
}
