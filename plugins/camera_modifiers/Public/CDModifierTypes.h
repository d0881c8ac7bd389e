// Enums and structs of the rotation, field-of-view and sweep modifiers.
#pragma once

#include "CameraDynamicsTypes.h"
#include "Curves/CurveFloat.h"
#include "Engine/CollisionTypes.h"

enum EFollowCamPitchInfluence : uint8
{
	Pitch_Ignored,
	Pitch_Influenced,
	Pitch_Static,
};
// The names are listed by hand beside the enum, so a new enumerator has to be added in both places
// to be known by name.
DECLARE_ENUM(EFollowCamPitchInfluence, CameraDynamics, {"Pitch_Ignored", Pitch_Ignored},
             {"Pitch_Influenced", Pitch_Influenced}, {"Pitch_Static", Pitch_Static})

enum ECameraModOpType : uint8
{
	CMO_Absolute,
	CMO_Additive,
	CMO_Multiplicative,
};
DECLARE_ENUM(ECameraModOpType, CameraDynamics, {"CMO_Absolute", CMO_Absolute}, {"CMO_Additive", CMO_Additive},
             {"CMO_Multiplicative", CMO_Multiplicative})

// Ordered differently from ECameraModOpType.
enum ECameraCurveModType : uint8
{
	// Never cast between the two enums: CMO_Absolute is 0, which here means ECM_Additive, and
	// CMO_Multiplicative is 2, which here means ECM_Absolute.
	ECM_Additive,
	ECM_Multiplicative,
	ECM_Absolute,
};
DECLARE_ENUM(ECameraCurveModType, CameraDynamics, {"ECM_Additive", ECM_Additive},
             {"ECM_Multiplicative", ECM_Multiplicative}, {"ECM_Absolute", ECM_Absolute})

enum ECDRotationOverrideType : uint8
{
	CAMROT_None,
	CAMROT_Absolute,
	CAMROT_LookAtLocation,
	CAMROT_LookAtActor,
	CAMROT_SceneComponent,
};
DECLARE_ENUM(ECDRotationOverrideType, CameraDynamics, {"CAMROT_None", CAMROT_None},
             {"CAMROT_Absolute", CAMROT_Absolute}, {"CAMROT_LookAtLocation", CAMROT_LookAtLocation},
             {"CAMROT_LookAtActor", CAMROT_LookAtActor}, {"CAMROT_SceneComponent", CAMROT_SceneComponent})

struct FCameraCurveModData
{
	FRuntimeFloatCurve Curve;
	// The default is also the enumerator with value 0, so zeroed data means additive as well.
	ECameraCurveModType CurveEvaluationType = ECM_Additive;
};
DECLARE_STRUCT_EXTERN(FCameraCurveModData)

struct FCameraTraceData
{
	FCameraSourcePositionData TraceStartPoint;
	// The radius of the swept sphere, not its width: 10 makes it 20 units across, so it cannot
	// pass through a narrower gap.
	float TraceRadius = 10.0f;
	ECollisionChannel TraceChannel = ECC_Camera;
};
DECLARE_STRUCT_EXTERN(FCameraTraceData)
