// Small steps the modifiers share: debug labels, an actor's root location, the angle between two views and the
// eased approach of a value to its target.
#pragma once

#include "Camera/CameraModifier.h"
#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "Math/MathUtility.h"

namespace UE::CameraDynamics
{
// "<priority> : <text>", so labels of stacked modifiers can be told apart.
inline FString ModifierLabel(const UCameraModifier* Modifier, const char* Text, const char* Separator = " : ")
{
	return FString::Printf("%i%s%s", int32(Modifier->Priority), Separator, Text);
}

// The origin for an actor without a root.
inline FVector RootLocation(const AActor* Actor)
{
	const USceneComponent* Root = Actor ? Actor->GetRootComponent() : nullptr;
	return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}

// The angle between the two views' forward vectors, in degrees.
inline double DegreesBetween(const FRotator& A, const FRotator& B)
{
	return FMath::RadiansToDegrees(FMath::Acos(FMath::Clamp(A.Vector() | B.Vector(), -1.0, 1.0)));
}

// One frame of easing from Current toward Target at Speed per second; the target itself when easing is off, the
// speed is not positive or the gap is already negligible.
inline float EaseTowards(float Current, float Target, bool bEase, float Speed, float DeltaTime)
{
	const float Gap = Target - Current;
	if (bEase && Speed > 0.0f && Gap * Gap >= 1e-8f)
		return Current + Gap * FMath::Clamp(Speed * DeltaTime, 0.0f, 1.0f);
	return Target;
}
} // namespace UE::CameraDynamics
