// UMOMissionsManager: the actor component through which the game runs missions. It starts running copies of
// mission assets under identifiers, completes objectives, ends missions, answers what runs and what finished,
// republishes the copies' notifications as eight events, and saves and restores mission progress.
//
// Networking: requests are accepted only where the owner has authority and reach every machine as reliable
// multicast calls (MultiStartMission, MultiCompleteObjective), so each machine builds and advances its own copies;
// the copies are not replicated. A load reaches only the owning client (ClientRecovery), so the manager belongs on
// an actor replicated only to its owning player, the player controller: a late joiner gets a fresh controller and
// manager. On an actor shared by several clients a load leaves the other clients' lists as they were.
// EndMission is not a remote call: game code that calls it directly must call it on every machine, as end nodes do.
//
// OngoingMissions is the manager's to change: a completion asks only the copies that registered its name, in the
// order the manager listed them (a list whose length was changed from outside is indexed again first).
//
// One request runs at a time: a start, a completion or a load that arrives while another runs (from a listener or
// an action) waits until the running one returns and then runs in request order, which is the order in which
// clients receive the calls.
#pragma once

#include "Components/ActorComponent.h"
#include "MOObjectiveNode.h"
#include "Mission.h"
#include "MissionSaveData.h"
#include "ReferencedMissionObject.h"
#include "UObject/DelegateMacros.h"
#include "UObject/SubclassOf.h"

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

class UMission;
class UMissionSaveGame;
class UMOObjectiveNode;
class UMOTextNode;
class UObjectiveAsset;
class UReferencedMissionObject;
class USaveGame;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnMissionStarted, UMission*, Mission);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnMissionEnded, UMission*, Mission, bool, IsSuccesfull);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnLastActiveMissionChanged, UMission*, Mission);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(FOnMissionsChanged, const TArray<UMission*>&, OngoingMissions,
                                               const TArray<UMission*>&, SuccessfulMissions, const TArray<UMission*>&,
                                               FailureMissions);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnMissionNodeActivated, UMission*, Mission, UMOTextNode*, Node);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnMissionObjectiveActivated, UMission*, Mission, UMOObjectiveNode*, Node);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnMissionObjectiveCompleted, UMission*, Mission, UMOObjectiveNode*, Node);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnMissionRecovered, UMission*, Mission);

class UMOMissionsManager : public UActorComponent
{
	DECLARE_CLASS(UMOMissionsManager, UActorComponent)
	static void RegisterReflection(TClassBuilder<UMOMissionsManager>& B);

	FOnMissionStarted OnMissionStarted;
	FOnMissionEnded OnMissionEnded;
	FOnLastActiveMissionChanged OnLastActiveMissionChanged;
	FOnMissionsChanged OnMissionsChanged;
	FOnMissionNodeActivated OnMissionNodeActivated;
	FOnMissionObjectiveActivated OnMissionObjectiveActivated;
	FOnMissionObjectiveCompleted OnMissionObjectiveCompleted;
	FOnMissionRecovered OnMissionRecovered;
	// The class of the save objects the manager makes; UMissionSaveGame when unset.
	TSubclassOf<UMissionSaveGame> SaveGameTemplate;
	TArray<UMission*> OngoingMissions;
	TArray<UMission*> SuccessfulMissions;
	TArray<UMission*> FailureMissions;

	// Requests (authority only).
	void StartMission(UMission* Mission, const FName MissionID = NAME_None,
	                  UReferencedMissionObject* ReferencedMissionObject = nullptr);
	void CompleteObjective(FName ObjectiveName);
	void CompleteObjectiveByAsset(UObjectiveAsset* ObjectiveAsset);
	// Local: ends an ongoing copy, or the first ongoing copy of an asset.
	void EndMission(UMission* Mission, bool IsSuccesfull);

	// Queries; they compare identity, so a running copy does not stand for its asset.
	bool IsMissionInProgress(UMission* Mission, const FName MissionID) const;
	bool IsMissionCompleted(UMission* Mission, const FName MissionID) const;
	bool IsMissionObjectiveInProgress(UMission* Mission, const FName MissionID, const FName ObjectiveName) const;
	UMission* GetMissionByTemplate(UMission* MissionTemplate) const;
	TArray<UMission*> GetMissionsInProgress() const { return OngoingMissions; }
	TArray<UMission*> GetMissionsFinished() const;

	// Saving and loading. Loads run only where the owner has authority, which then sends the data to the owning
	// client. Damaged data is refused whole, with an error in the log.
	USaveGame* GetSavegameMissionsObject();
	void SaveMissionsToObject(USaveGame* SaveGameObject);
	void SaveMissionsToSlot(const FString& SlotName, const int32 UserIndex);
	void LoadMissionsFromObject(USaveGame* SaveGameObject);
	void LoadMissionsFromSlot(const FString& SlotName, const int32 UserIndex);

	// The remote calls, raised through process-event.
	void MultiStartMission(UMission* Mission, const FName MissionID, UReferencedMissionObject* ReferencedMissionObject);
	void MultiCompleteObjective(FName ObjectiveName);
	void ClientRecovery(const FMissionSavegameData& MissionSavegameData);

	// Their native bodies.
	virtual void MultiCompleteObjective_Implementation(FName ObjectiveName);
	virtual void ClientRecovery_Implementation(const FMissionSavegameData& MissionSavegameData);
	virtual void MultiStartMission_Implementation(UMission* Mission, const FName MissionID,
	                                              UReferencedMissionObject* ReferencedMissionObject);

	// Native operations.
	// Writes the three lists into a UMissionSaveGame, replacing what it held; nothing for another class.
	void FillSaveGame(USaveGame* SaveGameObject);
	// Replaces the three lists with copies rebuilt from the save; false, with nothing changed, when its data is
	// damaged.
	bool RestoreFromSaveGame(UMissionSaveGame* SaveGameObject);
	// Checks every byte array a restore of Data would read; false (with an error logged) on damage.
	bool ValidateSaveData(const FMissionSavegameData& Data) const;
	UMission* CreateMissionInstance(UMission* Template);
	void BroadcastMissionsChanged();
	// Told by a copy when it registers an objective under Key.
	void NoteObjectiveRegistered(UMission* Copy, FName Key);

private:
	void HandleNodeActivated(UMission* Mission, UMOTextNode* Node);
	void HandleObjectiveCompleted(UMission* Mission, UMOObjectiveNode* OObjectiveNode);
	void BindCopy(UMission* Copy);
	bool HasAuthority() const;
	UMissionSaveGame* MakeSaveObject() const;
	struct FPlacedHash
	{
		size_t operator()(const std::pair<const UMission*, uint64>& K) const
		{
			return std::hash<const void*>()(K.first) ^ (K.second * 0x9e3779b97f4a7c15ull);
		}
	};
	// The (asset, identifier) pairs a restore has placed.
	using FPlacedPairs = std::unordered_set<std::pair<const UMission*, uint64>, FPlacedHash>;
	// The restore of data already checked.
	void RestoreChecked(UMissionSaveGame* SaveGameObject);
	void RebuildMissionList(TArray<UMission*>& List, const TArray<FMOMission>& Pairs, const UMissionSaveGame* Save,
	                        FPlacedPairs& Placed, const class FMissionEntryIndex& Entries);
	// Runs Request now, or after the running request when one runs.
	void RunRequest(std::function<void()> Request);

	std::deque<std::function<void()>> PendingRequests;
	bool bRunningRequest = false;

	// A completion asks only the ongoing copies that registered its name, in the order of OngoingMissions, with the
	// same results as asking every copy. Each listed copy has an order number, rising as copies are appended; the
	// copies under a name are kept by that number (a superset, pruned as they stop waiting for it).
	void NoteOngoing(UMission* Copy);
	void NoteNoLongerOngoing(UMission* Copy);
	void ForgetOngoing();
	// Order numbers from the list as it stands, for a list changed from outside the manager.
	void ReindexOngoing();
	bool IsListedAs(const UMission* Copy, uint64 Order) const;
	void CompleteIndexed(FName ObjectiveName);
	std::unordered_map<const UMission*, uint64> OngoingOrder;
	std::unordered_map<FName, std::map<uint64, UMission*>> CopiesByObjective;
	uint64 NextOrder = 0;
	// While a completion runs: the copies that left the list during it, which it still visits.
	bool bCompleting = false;
	std::unordered_map<const UMission*, uint64> LeftDuringCompletion;
};
