// UMission: a mission asset (a template: a graph of text, objective and end nodes) or a running copy of one,
// which keeps its active nodes, its history and its registry of objectives awaiting completion. Copies are made and
// driven by UMOMissionsManager; their native notifications are the manager's way in.
#pragma once

#include "Core/Map.h"
#include "Core/Text.h"
#include "Delegates/MulticastDelegate.h"
#include "MissionTypes.h"
#include "UObject/WeakObjectPtr.h"

class UMOBaseNode;
class UMOMissionsManager;
class UMOObjectiveNode;
class UMOTextNode;
class UReferencedMissionObject;
class UTexture2D;

class UMission;
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnMissionNodeActivatedNative, UMission*, UMOTextNode*);
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnMissionObjectiveCompletedNative, UMission*, UMOObjectiveNode*);

class UMission : public UObject
{
	DECLARE_CLASS(UMission, UObject)
	static void RegisterReflection(TClassBuilder<UMission>& B);

	// Presentation data.
	FText BotRichText;
	// Kept by UpdateAssetName.
	FName AssetName;
	bool bUseAssetNameAsMissionName = true;
	FText MissionName;
	FText MissionCongratulateText;
	UTexture2D* MissionIcon = nullptr;
	FText MissionDescription;
	// Bits over EChangeLastActiveReasons; only MissionStarted has an effect.
	uint8 ChangeLastActiveReasons = 1;
	UReferencedMissionObject* ReferencedMissionObject = nullptr;
	EMissionState MissionState = EMissionState::None;
	UMOTextNode* MissionObjectivesRoot = nullptr;
	// Editing data; unused at run time.
	UObject* UpdateGraph = nullptr;
	int32 UniqueID = 0;
	TMap<FName, UMOObjectiveNode*> RegisteredObjectives;
	TArray<UMOTextNode*> CurrentlyActiveNodes;
	TArray<UMOTextNode*> NodesHistory;
	// Null on an asset; on a running copy, the asset it was made from.
	UMission* MissionTemplate = nullptr;
	FName MissionID;

	// Raised on every activation and on every repetition of an objective.
	FOnMissionNodeActivatedNative OnNodeActivated;
	FOnMissionObjectiveCompletedNative OnObjectiveCompleted;
	TWeakObjectPtr<UMOMissionsManager> MissionsManager;

	void PostInitProperties() override;
	void Serialize(FArchive& Ar) override;
	void Serialize(FStructuredArchiveRecord Record) override { Serialize(Record.GetUnderlyingArchive()); }

	UMOObjectiveNode* GetObjectiveByName(FName ObjectiveName) const;
	bool IsObjectiveActive(FName ObjectiveName) const;
	bool IsObjectiveCompleted(FName ObjectiveName) const;

	// AssetName from the template's object name (or this object's), and MissionName from it when the flag is set.
	void UpdateAssetName();
	// Starts a fresh running copy under Manager: Construct, empty lists, in progress, the start node, MissionStarted.
	void BeginMission(UMOMissionsManager* Manager);
	// Construct on the companion object, then the history, the registry and the active list emptied.
	void ResetMissionState();
	void ActivateNode(UMOTextNode* Node);
	void ActivateChildNodes(UMOBaseNode* Node);
	// One repetition of the objective registered under Name.
	void AdvanceObjective(FName Name);
	void RegisterObjective(UMOObjectiveNode* Node);
	void UnregisterObjective(FName Key);
	void RemoveActiveNode(UMOTextNode* Node);
	void NotifyMissionStarted(bool IsRecovered);
	void SetFinalState(bool bSuccess);
	// The forced start node under the root, else the root.
	UMOTextNode* GetStartNode();

	TArray<FName> CollectActiveNodeNames() const;
	TArray<FName> CollectHistoryNodeNames() const;
	TArray<FName> CollectRegisteredObjectiveNames() const;
	// Earliest activation first; ties keep their order.
	void SortHistoryByActivationTime();

	// Logs a cycle of the node graph once for this mission.
	void ReportCycle(const UMOBaseNode* Node);

private:
	UMOTextNode* FindForcedStartNode(UMOBaseNode* Node, TArray<UMOBaseNode*>& Path);
	// Text nodes whose ActivateNode is running, innermost last.
	TArray<UMOTextNode*> ActivationStack;
	bool bCycleReported = false;
};
