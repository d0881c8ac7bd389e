/*
 * Exposes the asset's list of modifier templates, each an instanced object edited inside it and
 * read-only to Blueprints.
 */
#include "CDCameraData.h"

#include "CDCameraModifierInstanced.h"

IMPLEMENT_CLASS(UCDCameraData, CameraDynamics)

void UCDCameraData::RegisterReflection(TClassBuilder<UCDCameraData>& B)
{
	B.Property("CameraModifiers", &UCDCameraData::CameraModifiers,
	           CPF_Edit | CPF_BlueprintVisible | CPF_BlueprintReadOnly | CPF_InstancedReference | CPF_ExportObject);
}
