// The camera module's shared structs: a point on the pawn, an offset from a position, and how strongly the
// horizontal and vertical parts of a vector operation apply.
#pragma once

#include "Core/Name.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "UObject/ClassBuilder.h"
#include "UObject/CoreStructs.h"

class APawn;

enum ECameraSourcePosition : uint8
{
	CDPOS_EyeHeight,
	CDPOS_Socket,
	CDPOS_LocalPosition,
	CDPOS_AbsPosition,
};
DECLARE_ENUM(ECameraSourcePosition, CameraDynamics, {"CDPOS_EyeHeight", CDPOS_EyeHeight},
             {"CDPOS_Socket", CDPOS_Socket}, {"CDPOS_LocalPosition", CDPOS_LocalPosition},
             {"CDPOS_AbsPosition", CDPOS_AbsPosition})

// Part of the Blueprint vocabulary; no native member uses it.
enum ELagSpace : uint8
{
	Space_World,
	Space_Relative,
};
DECLARE_ENUM(ELagSpace, CameraDynamics, {"Space_World", Space_World}, {"Space_Relative", Space_Relative})

struct FCameraSourcePositionData
{
	ECameraSourcePosition CameraSourcePosition = CDPOS_EyeHeight;
	FName SocketName = FName("head");
	FVector LocalPosition;
	FVector AbsolutePosition;

	// Eye height: the root's world location raised by the eye height (zero for a missing or dying pawn, the
	// origin without a root). Socket: the socket on a character's mesh (zero for any other pawn, or a character
	// whose mesh is missing or dying). Local: the root's location plus LocalPosition in world axes. Absolute:
	// AbsolutePosition.
	FVector GetSourcePosition(const APawn* Pawn) const;
};
DECLARE_STRUCT_EXTERN(FCameraSourcePositionData)

struct FCameraOffsetPositionData
{
	// In world axes.
	FVector TargetOffset;
	// In the frame of the given rotation.
	FVector SocketOffset;

	FVector GetOffsetPosition(const FVector& CurrentPosition, const FRotator& CurrentRotation) const;
};
DECLARE_STRUCT_EXTERN(FCameraOffsetPositionData)

struct FCDCameraAxisData
{
	bool bXYActive = true;
	float XYScale = 1.0f;
	bool bZActive = true;
	float ZScale = 1.0f;

	// X and Y move from A toward B by XYScale, Z by ZScale; an inactive part keeps A's.
	FVector BlendVectors(const FVector& A, const FVector& B) const;
	// XYScale, or 0 when the horizontal part is inactive.
	float GetXYScale() const { return bXYActive ? XYScale : 0.0f; }
};
DECLARE_STRUCT_EXTERN(FCDCameraAxisData)
