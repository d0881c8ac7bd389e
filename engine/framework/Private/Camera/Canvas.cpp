/*
 * Measures text and projects world points without drawing any pixels. The recording canvas stores
 * each text call with its draw state before measuring it through the base class. The process-wide
 * slot for the XR tracking system is kept here too.
 */
#include "Engine/Canvas.h"

#include "Camera/XRTrackingSystem.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/WeakObjectPtr.h"

IMPLEMENT_CLASS(UFont, Engine)
IMPLEMENT_CLASS(UCanvas, Engine)
IMPLEMENT_CLASS(URecordingCanvas, Engine)

UFont* UFont::GetSmallFont()
{
	// The font is made on first use and rooted against garbage collection. The weak pointer lets a
	// later call make a new one if the object is gone after all.
	static TWeakObjectPtr<UFont> Font;
	if (UFont* Existing = Font.Get())
		return Existing;
	UFont* Made = NewObject<UFont>(GetTransientPackage(), "SmallFont");
	if (Made)
		Made->AddToRoot();
	Font = Made;
	return Made;
}

float UCanvas::DrawText(const UFont* Font, const FString& Text, float X, float Y, float Scale, bool bShadow)
{
	float Width = 0, Height = 0;
	TextSize(Font, Text, Width, Height);
	// Returns the scaled line height, not the width, so a caller can move down to the next line.
	return Height * Scale;
}

void UCanvas::TextSize(const UFont* Font, const FString& Text, float& OutWidth, float& OutHeight)
{
	if (!Font)
	{
		OutWidth = OutHeight = 0;
		return;
	}
	OutWidth = Font->CharWidth * float(Text.Len());
	OutHeight = Font->MaxCharHeight;
}

FVector UCanvas::Project(const FVector& WorldLocation) const
{
	// Camera space: X along the view, Y to its right, Z up.
	const FVector Local = SceneView.Rotation.UnrotateVector(WorldLocation - SceneView.Location);
	// Points nearer than the near plane, or behind the camera, are treated as lying on it, which
	// avoids a division by zero and mirrored positions.
	const double Depth = FMath::Max(Local.X, double(NearPlane));
	const double HalfFOV = FMath::DegreesToRadians(FMath::Clamp(double(SceneView.FOV), 1.0, 179.0) * 0.5);
	// Focal length in pixels. With SizeX 1920 and an FOV of 90 it is 960 / tan(45°) = 960, so a
	// point 100 ahead and 50 to the right lands at 960 + 0.5 * 960 = 1440.
	const double Focal = SizeX * 0.5 / FMath::Tan(HalfFOV);
	return FVector(SizeX * 0.5 + Local.Y / Depth * Focal, SizeY * 0.5 - Local.Z / Depth * Focal, Depth);
}

float URecordingCanvas::DrawText(const UFont* Font, const FString& Text, float X, float Y, float Scale, bool bShadow)
{
	Calls.Add({Text, X, Y, DrawColor, Scale, bShadow, Font});
	return Super::DrawText(Font, Text, X, Y, Scale, bShadow);
}

namespace
{
std::shared_ptr<IXRTrackingSystem>& XRSystem()
{
	static std::shared_ptr<IXRTrackingSystem> System;
	return System;
}
} // namespace

IXRTrackingSystem* IXRTrackingSystem::Get()
{
	return XRSystem().get();
}

// Replaces the previous system, and null removes it. Pointers from Get do not share ownership and
// may dangle after this call.
void IXRTrackingSystem::Install(std::shared_ptr<IXRTrackingSystem> System)
{
	XRSystem() = std::move(System);
}
