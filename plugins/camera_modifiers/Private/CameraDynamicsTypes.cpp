/*
 * Turns authored position data into world-space vectors. One struct picks a point of the pawn, one
 * adds offsets to a position it is given, and one mixes two positions with separate weights for
 * the horizontal plane and the height. They keep nothing between calls, so a result depends on the
 * members and arguments alone, plus the pawn's current state for the first. The registration
 * functions bind members by name for reflection.
 */
#include "CameraDynamicsTypes.h"

#include "CameraDynamics.h"
#include "Components/SkeletalMeshComponent.h"
#include "GameFramework/Character.h"
#include "Math/RotationMatrix.h"
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FCameraDynamicsModule, CameraDynamics)

IMPLEMENT_STRUCT(FCameraSourcePositionData, CameraDynamics)
IMPLEMENT_STRUCT(FCameraOffsetPositionData, CameraDynamics)
IMPLEMENT_STRUCT(FCDCameraAxisData, CameraDynamics)

namespace
{
constexpr EPropertyFlags EditVisible = CPF_Edit | CPF_BlueprintVisible;

FVector RootLocation(const APawn* Pawn)
{
	const USceneComponent* Root = Pawn ? Pawn->GetRootComponent() : nullptr;
	return Root ? Root->GetComponentLocation() : FVector::ZeroVector;
}
} // namespace

void RegisterStructMembers(TStructBuilder<FCameraSourcePositionData>& B)
{
	B.Property("CameraSourcePosition", &FCameraSourcePositionData::CameraSourcePosition, EditVisible);
	B.Property("SocketName", &FCameraSourcePositionData::SocketName, EditVisible);
	B.Property("LocalPosition", &FCameraSourcePositionData::LocalPosition, EditVisible);
	B.Property("AbsolutePosition", &FCameraSourcePositionData::AbsolutePosition, EditVisible);
}

void RegisterStructMembers(TStructBuilder<FCameraOffsetPositionData>& B)
{
	B.Property("TargetOffset", &FCameraOffsetPositionData::TargetOffset, EditVisible);
	B.Property("SocketOffset", &FCameraOffsetPositionData::SocketOffset, EditVisible);
}

void RegisterStructMembers(TStructBuilder<FCDCameraAxisData>& B)
{
	B.Property("bXYActive", &FCDCameraAxisData::bXYActive, EditVisible);
	B.Property("XYScale", &FCDCameraAxisData::XYScale, EditVisible);
	B.Property("bZActive", &FCDCameraAxisData::bZActive, EditVisible);
	B.Property("ZScale", &FCDCameraAxisData::ZScale, EditVisible);
}

// The zero vector doubles as the answer for a missing pawn or mesh, so a caller cannot tell that
// case from a real point at the world origin.
FVector FCameraSourcePositionData::GetSourcePosition(const APawn* Pawn) const
{
	switch (CameraSourcePosition)
	{
	case CDPOS_EyeHeight:
		if (!IsValid(Pawn))
			return FVector::ZeroVector;
		return RootLocation(Pawn) + FVector(0, 0, Pawn->BaseEyeHeight);
	case CDPOS_Socket:
	{
		// A character whose mesh is missing or dying answers as a pawn without one.
		const ACharacter* Character = Cast<ACharacter>(Pawn);
		const USkeletalMeshComponent* Mesh = Character ? Character->GetMesh() : nullptr;
		return IsValid(Mesh) ? Mesh->GetSocketLocation(SocketName) : FVector::ZeroVector;
	}
	case CDPOS_LocalPosition:
		// LocalPosition is added along the world axes. With a null pawn the root counts as the
		// origin, so the result is LocalPosition itself.
		return RootLocation(Pawn) + LocalPosition;
	case CDPOS_AbsPosition:
		return AbsolutePosition;
	default:
		return FVector::ZeroVector;
	}
}

FVector FCameraOffsetPositionData::GetOffsetPosition(const FVector& CurrentPosition,
                                                     const FRotator& CurrentRotation) const
{
	// Only SocketOffset turns with the rotation: at yaw 90 a SocketOffset of (100, 0, 0) adds (0,
	// 100, 0), while the same TargetOffset still adds (100, 0, 0).
	return CurrentPosition + TargetOffset + FRotationMatrix(CurrentRotation).TransformVector(SocketOffset);
}

FVector FCDCameraAxisData::BlendVectors(const FVector& A, const FVector& B) const
{
	// Starting from A leaves an inactive part untouched. Scales are not clamped: from 100 to 200,
	// a scale of 0.25 gives 125 and 1.5 overshoots to 250.
	FVector Out = A;
	if (bXYActive)
	{
		Out.X = A.X + (B.X - A.X) * double(XYScale);
		Out.Y = A.Y + (B.Y - A.Y) * double(XYScale);
	}
	if (bZActive)
		Out.Z = A.Z + (B.Z - A.Z) * double(ZScale);
	return Out;
}
