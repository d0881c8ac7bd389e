// UCanvas: where debug text is drawn, with a size in pixels, a draw colour and the projection of world points
// through the view the camera last computed. Nothing is rendered here; URecordingCanvas keeps every call.
#pragma once

#include "Camera/CameraTypes.h"
#include "Core/String.h"
#include "Math/Color.h"
#include "UObject/Object.h"

// A bitmap font with fixed metrics: every character is CharWidth wide and MaxCharHeight high at scale 1.
class UFont : public UObject
{
	DECLARE_CLASS(UFont, UObject)

	float CharWidth = 7.0f;
	float MaxCharHeight = 12.0f;
	float GetMaxCharHeight() const { return MaxCharHeight; }
	// The engine's small font (a rooted object made on first use).
	static UFont* GetSmallFont();
};

// Which debug displays are on, by name ("camera", ...).
struct FDebugDisplayInfo
{
	FDebugDisplayInfo() = default;
	explicit FDebugDisplayInfo(TArray<FName> InDisplayNames) : DisplayNames(std::move(InDisplayNames)) {}
	bool IsDisplayOn(FName DisplayName) const { return DisplayNames.Contains(DisplayName); }
	TArray<FName> DisplayNames;
};

class UCanvas : public UObject
{
	DECLARE_CLASS(UCanvas, UObject)

	float SizeX = 1280.0f;
	float SizeY = 720.0f;
	// The view used by Project; the camera sets it to its last completed view before drawing.
	FMinimalViewInfo SceneView;
	// Points nearer than this (or behind the camera) are projected as if on the near plane.
	float NearPlane = 10.0f;

	FColor DrawColor = FColor::White;
	void SetDrawColor(const FColor& Color) { DrawColor = Color; }
	void SetDrawColor(uint8 R, uint8 G, uint8 B, uint8 A = 255) { DrawColor = FColor(R, G, B, A); }

	// Draws Text with its top left at (X, Y) in the current colour; answers the height drawn.
	virtual float DrawText(const UFont* Font, const FString& Text, float X, float Y, float Scale = 1.0f,
	                       bool bShadow = false);
	// The size Text takes in Font at scale 1.
	static void TextSize(const UFont* Font, const FString& Text, float& OutWidth, float& OutHeight);

	// Screen position of a world point (X right, Y down, in pixels) and its depth along the view in Z. The
	// perspective uses the view's horizontal field of view over the canvas width.
	FVector Project(const FVector& WorldLocation) const;
};

// One recorded DrawText call.
struct FCanvasDrawCall
{
	FString Text;
	float X = 0;
	float Y = 0;
	FColor Color;
	float Scale = 1;
	bool bShadow = false;
	const UFont* Font = nullptr;
};

// A canvas that keeps every call, for tests and for printing what a frame drew.
class URecordingCanvas : public UCanvas
{
	DECLARE_CLASS(URecordingCanvas, UCanvas)

	float DrawText(const UFont* Font, const FString& Text, float X, float Y, float Scale = 1.0f,
	               bool bShadow = false) override;
	TArray<FCanvasDrawCall> Calls;
};
