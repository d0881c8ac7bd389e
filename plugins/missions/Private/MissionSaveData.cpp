/*
 * Registers the fields of the save structures with reflection, which makes them visible to
 * serialization and to the remote call that sends a save to a client. FMissionSavegameData is the
 * outermost: it holds one FMissionData per written copy, plus three lists of asset and identifier
 * pairs.
 */
#include "MissionSaveData.h"

#include "Mission.h"

IMPLEMENT_STRUCT(FMOMission, MissionObjectives)
IMPLEMENT_STRUCT(FNodeSaveData, MissionObjectives)
IMPLEMENT_STRUCT(FMissionData, MissionObjectives)
IMPLEMENT_STRUCT(FMissionSavegameData, MissionObjectives)

void RegisterStructMembers(TStructBuilder<FMOMission>& B)
{
	B.Property("Mission", &FMOMission::Mission);
	B.Property("MissionID", &FMOMission::MissionID);
}

void RegisterStructMembers(TStructBuilder<FNodeSaveData>& B)
{
	B.Property("NodeName", &FNodeSaveData::NodeName);
	B.Property("NodeData", &FNodeSaveData::NodeData);
}

void RegisterStructMembers(TStructBuilder<FMissionData>& B)
{
	B.Property("MissionClass", &FMissionData::MissionClass);
	B.Property("MissionName", &FMissionData::MissionName);
	// SavedNodeNames and SavedNodeDatas run in parallel: the position of a name in the first is
	// used as the index into the second.
	B.Property("SavedNodeNames", &FMissionData::SavedNodeNames);
	B.Property("SavedNodeDatas", &FMissionData::SavedNodeDatas);
	B.Property("CurrentlyActiveNodesNames", &FMissionData::CurrentlyActiveNodesNames);
	B.Property("RegisteredObjectivesNodesNames", &FMissionData::RegisteredObjectivesNodesNames);
	B.Property("HistoryNodesNames", &FMissionData::HistoryNodesNames);
	B.Property("MissionData", &FMissionData::MissionData);
	B.Property("ReferencedMissionObjectData", &FMissionData::ReferencedMissionObjectData);
	B.Property("MissionID", &FMissionData::MissionID);
	B.Property("MissionPath", &FMissionData::MissionPath);
}

void RegisterStructMembers(TStructBuilder<FMissionSavegameData>& B)
{
	// MissionNames[i] belongs to MissionDatas[i], so both must grow together.
	B.Property("MissionDatas", &FMissionSavegameData::MissionDatas);
	B.Property("MissionNames", &FMissionSavegameData::MissionNames);
	B.Property("OngoingMissionsTemplates", &FMissionSavegameData::OngoingMissionsTemplates);
	B.Property("SuccessfulMissionsTemplates", &FMissionSavegameData::SuccessfulMissionsTemplates);
	B.Property("FailureMissionsTemplates", &FMissionSavegameData::FailureMissionsTemplates);
}
