// Native actors and components for the framework tests: they record lifecycle and tick events in one trace.
#pragma once

#include "Components/ActorComponent.h"
#include "Components/ChildActorComponent.h"
#include "Components/SceneComponent.h"
#include "Components/SkeletalMeshComponent.h"
#include "Engine/Engine.h"
#include "GameFramework/Actor.h"
#include "Testing/TestEngine.h"

#include <gtest/gtest.h>

#include <algorithm>

// Every recorded event in order; cleared by each fixture.
struct FTrace
{
	static TArray<FString>& Lines();
	static void Add(const FString& Line) { Lines().Add(Line); }
	static void Reset() { Lines().Reset(); }
	// The lines that contain none of the parts.
	static TArray<FString> Without(std::initializer_list<const char*> Parts)
	{
		TArray<FString> Out;
		for (const FString& Line : Lines())
			if (std::none_of(Parts.begin(), Parts.end(), [&](const char* Part) { return Line.Contains(Part); }))
				Out.Add(Line);
		return Out;
	}
};

class UTraceComponent : public UActorComponent
{
	DECLARE_CLASS(UTraceComponent, UActorComponent)
	UTraceComponent();

	FString Label() const { return (GetOwner() ? GetOwner()->GetName() + "." : FString()) + GetName(); }
	void OnRegister() override;
	void InitializeComponent() override;
	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;
	void UninitializeComponent() override;
	void OnComponentDestroyed(bool bDestroyingHierarchy) override;
	void TickComponent(float DeltaTime, ELevelTick TickType, FActorComponentTickFunction* ThisTickFunction) override;
};

class ATraceActor : public AActor
{
	DECLARE_CLASS(ATraceActor, AActor)
	ATraceActor();

	USceneComponent* Root = nullptr;
	UTraceComponent* First = nullptr;
	UTraceComponent* Second = nullptr;
	std::function<void()> OnTick;

	void BeginPlay() override;
	void EndPlay(EEndPlayReason::Type Reason) override;
	void Destroyed() override;
	void Tick(float DeltaSeconds) override;
};

// An actor with a socketed mesh and a child-actor component.
class AParentActor : public AActor
{
	DECLARE_CLASS(AParentActor, AActor)
	AParentActor();
	USkeletalMeshComponent* Mesh = nullptr;
	UChildActorComponent* Child = nullptr;
};

class AAbstractActor : public AActor
{
	DECLARE_CLASS(AAbstractActor, AActor)
	virtual void MustOverride() = 0;
};

// One engine and project folder per test, and an empty trace.
class FWorldTest : public ::testing::Test
{
protected:
	FWorldTest() { FTrace::Reset(); }
	~FWorldTest() override { FTrace::Reset(); }
	FTestEngine Engine;
};
