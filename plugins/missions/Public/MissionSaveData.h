// The reflected records of saved mission progress: which asset each running copy was made from and under which
// identifier, in which list it was, and the save-game bytes of the copy, its nodes and its companion object.
#pragma once

#include "Core/Array.h"
#include "Core/Name.h"
#include "Core/String.h"
#include "UObject/ClassBuilder.h"

class UMission;

struct FMOMission
{
	UMission* Mission = nullptr;
	FName MissionID;
};
DECLARE_STRUCT_EXTERN(FMOMission)

struct FNodeSaveData
{
	FName NodeName;
	TArray<uint8> NodeData;
};
DECLARE_STRUCT_EXTERN(FNodeSaveData)

struct FMissionData
{
	// Path of the asset's class; written, never read.
	FString MissionClass;
	// Object name of the asset.
	FName MissionName;
	TArray<FName> SavedNodeNames;
	TArray<FNodeSaveData> SavedNodeDatas;
	TArray<FName> CurrentlyActiveNodesNames;
	TArray<FName> RegisteredObjectivesNodesNames;
	TArray<FName> HistoryNodesNames;
	TArray<uint8> MissionData;
	TArray<uint8> ReferencedMissionObjectData;
	// The copy's identifier and the asset's object path, so that two copies of one asset, or two assets of one
	// name, each find their own entry. Entries written without them match by name alone.
	FName MissionID;
	FString MissionPath;
};
DECLARE_STRUCT_EXTERN(FMissionData)

struct FMissionSavegameData
{
	TArray<FMissionData> MissionDatas;
	// Parallel to MissionDatas.
	TArray<FName> MissionNames;
	TArray<FMOMission> OngoingMissionsTemplates;
	TArray<FMOMission> SuccessfulMissionsTemplates;
	TArray<FMOMission> FailureMissionsTemplates;
};
DECLARE_STRUCT_EXTERN(FMissionSavegameData)
