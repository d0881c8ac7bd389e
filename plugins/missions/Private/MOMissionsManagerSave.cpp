// The manager's saving and loading: the three lists into a save object or slot, and back into new copies.
#include "GameFramework/Actor.h"
#include "Kismet/GameplayStatics.h"
#include "MOMissionsManager.h"
#include "Mission.h"
#include "MissionSaveGame.h"
#include "ReferencedMissionObject.h"

namespace
{
// A throw-away object of Class to read bytes into, so damaged bytes never touch a live object.
UObject* MakeScratch(UClass* Class)
{
	return Class ? NewObject<UObject>(GetTransientPackage(), Class, NAME_None, RF_Transient) : nullptr;
}

// One scratch object per class for a whole check; they go with the next collection.
struct FScratchObjects
{
	TMap<UClass*, UObject*> ByClass;
	~FScratchObjects()
	{
		for (auto& Pair : ByClass)
			if (Pair.Value)
				Pair.Value->MarkAsGarbage();
	}
	// Tells whether Bytes can be read into an object of Class. Empty bytes are not read at all:
	// bMayBeEmpty decides, and the callers pass false for missions and nodes and true for a
	// companion.
	bool Check(UClass* Class, const TArray<uint8>& Bytes, bool bMayBeEmpty)
	{
		if (Bytes.Num() == 0)
			return bMayBeEmpty;
		UObject*& Scratch = ByClass.FindOrAdd(Class);
		if (!Scratch)
			Scratch = MakeScratch(Class);
		return Scratch && UMissionSaveGame::ReadObjectBytes(Scratch, Bytes);
	}
};

} // namespace

// Null if the configured class is not a kind of UMissionSaveGame, so callers have to test the
// result.
UMissionSaveGame* UMOMissionsManager::MakeSaveObject() const
{
	UClass* Class = SaveGameTemplate.Get() ? SaveGameTemplate.Get() : UMissionSaveGame::StaticClass();
	return Cast<UMissionSaveGame>(UGameplayStatics::CreateSaveGameObject(Class));
}

USaveGame* UMOMissionsManager::GetSavegameMissionsObject()
{
	UClass* Class = SaveGameTemplate.Get() ? SaveGameTemplate.Get() : UMissionSaveGame::StaticClass();
	USaveGame* SaveGame = UGameplayStatics::CreateSaveGameObject(Class);
	FillSaveGame(SaveGame);
	return SaveGame;
}

void UMOMissionsManager::FillSaveGame(USaveGame* SaveGameObject)
{
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(SaveGameObject);
	if (!Save)
		return;
	// The object holds the latest snapshot only: appended entries of older saves would win on restore.
	Save->SaveData = FMissionSavegameData();
	Save->WriteMissions(TArray<UMission*>(OngoingMissions), TArray<UMission*>(SuccessfulMissions),
	                    TArray<UMission*>(FailureMissions));
}

void UMOMissionsManager::SaveMissionsToObject(USaveGame* SaveGameObject)
{
	FillSaveGame(SaveGameObject);
}

void UMOMissionsManager::SaveMissionsToSlot(const FString& SlotName, const int32 UserIndex)
{
	if (!UGameplayStatics::SaveGameToSlot(GetSavegameMissionsObject(), SlotName, UserIndex))
		UE_LOG(LogMissionObjectives, Error, "missions could not be saved to slot \"%s\" (user %d)", *SlotName,
		       UserIndex);
}

// Checks first, then sends to the client, then restores, so refused data changes no list. The
// queued restore can call RestoreChecked directly because the snapshot holds the very data just
// validated.
void UMOMissionsManager::LoadMissionsFromObject(USaveGame* SaveGameObject)
{
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(SaveGameObject);
	if (!Save || !HasAuthority())
		return;
	// Damaged data goes neither to the client nor into the lists.
	if (!ValidateSaveData(Save->SaveData))
		return;
	// What was sent is what is restored, also when the restore waits behind a running request.
	UMissionSaveGame* Snapshot = MakeSaveObject();
	if (!Snapshot)
		return;
	Snapshot->SaveData = Save->SaveData;
	ClientRecovery(Snapshot->SaveData);
	RunRequest([this, Snapshot] { RestoreChecked(Snapshot); });
}

void UMOMissionsManager::LoadMissionsFromSlot(const FString& SlotName, const int32 UserIndex)
{
	USaveGame* Loaded = UGameplayStatics::LoadGameFromSlot(SlotName, UserIndex);
	if (!Loaded)
	{
		UE_LOG(LogMissionObjectives, Error, "missions could not be loaded from slot \"%s\" (user %d)", *SlotName,
		       UserIndex);
		return;
	}
	// A slot can hold a save of another class; testing here puts the reason in the log, where
	// LoadMissionsFromObject would return silently.
	if (!Loaded->IsA<UMissionSaveGame>())
	{
		UE_LOG(LogMissionObjectives, Error, "slot \"%s\" (user %d) holds a %s, not mission progress", *SlotName,
		       UserIndex, *Loaded->GetClass()->GetName());
		return;
	}
	LoadMissionsFromObject(Loaded);
}

void UMOMissionsManager::ClientRecovery_Implementation(const FMissionSavegameData& MissionSavegameData)
{
	// On the authority LoadMissionsFromObject already requests the restore itself; going on here
	// would rebuild the lists twice.
	if (HasAuthority())
		return;
	UMissionSaveGame* Save = MakeSaveObject();
	if (!Save)
		return;
	// An empty recovery is applied too: the authority emptied its lists.
	Save->SaveData = MissionSavegameData;
	// RestoreFromSaveGame validates once more, this time against the assets of this machine.
	RunRequest([this, Save] { RestoreFromSaveGame(Save); });
}

// Reads the bytes of the listed missions into scratch objects and stops at the first damaged
// array, leaving the mission lists alone. Entries that none of the three pair lists leads to are
// not looked at.
bool UMOMissionsManager::ValidateSaveData(const FMissionSavegameData& Data) const
{
	FScratchObjects Scratch;
	const FMissionEntryIndex Entries(Data);
	for (const TArray<FMOMission>* Pairs :
	     {&Data.FailureMissionsTemplates, &Data.SuccessfulMissionsTemplates, &Data.OngoingMissionsTemplates})
		for (const FMOMission& Pair : *Pairs)
		{
			UMission* Template = Pair.Mission;
			const int32 Index = Entries.Find(Template, Pair.MissionID);
			// A pair without an entry has no bytes to check and does not make the load fail.
			if (Index == INDEX_NONE)
				continue;
			const FMissionData& Entry = Data.MissionDatas[Index];
			const FString What = FString::Printf("mission %s (%s), entry %d", *Template->GetPathName(),
			                                     *Pair.MissionID.ToString(), Index);
			if (!Scratch.Check(Template->GetClass(), Entry.MissionData, false))
			{
				UE_LOG(LogMissionObjectives, Error, "%s: damaged mission data; nothing was loaded", *What);
				return false;
			}
			// Names and data are parallel arrays; the shorter one sets the end, so uneven lengths
			// cannot index past either.
			for (int32 J = 0; J < Entry.SavedNodeNames.Num() && J < Entry.SavedNodeDatas.Num(); ++J)
			{
				// With the names A, B, A, the third has J at 2 while Find gives 0, so it is
				// skipped.
				const FName Name = Entry.SavedNodeNames[J];
				// Only the first record of a name is read, and only for a node the asset has.
				if (Entry.SavedNodeNames.Find(Name) != J)
					continue;
				UObject* Node = StaticFindObjectFast(nullptr, Template, Name);
				if (!Node)
					continue;
				if (!Scratch.Check(Node->GetClass(), Entry.SavedNodeDatas[J].NodeData, false))
				{
					UE_LOG(LogMissionObjectives, Error, "%s: damaged data of node %s; nothing was loaded", *What,
					       *Name.ToString());
					return false;
				}
			}
			UReferencedMissionObject* Companion = Template->ReferencedMissionObject;
			if (Companion && !Scratch.Check(Companion->GetClass(), Entry.ReferencedMissionObjectData, true))
			{
				UE_LOG(LogMissionObjectives, Error, "%s: damaged data of its companion object; nothing was loaded",
				       *What);
				return false;
			}
		}
	return true;
}

// Runs at once instead of queuing, and returns false with the lists untouched when the object is
// null or its data damaged.
bool UMOMissionsManager::RestoreFromSaveGame(UMissionSaveGame* SaveGameObject)
{
	if (!SaveGameObject || !ValidateSaveData(SaveGameObject->SaveData))
		return false;
	RestoreChecked(SaveGameObject);
	return true;
}

// Expects data that passed ValidateSaveData. The finished lists come before the ongoing one and
// share Placed: a pair saved both as successful and as ongoing is placed as successful, and the
// ongoing rebuild then skips it.
void UMOMissionsManager::RestoreChecked(UMissionSaveGame* SaveGameObject)
{
	const FMissionSavegameData& Data = SaveGameObject->SaveData;
	const FMissionEntryIndex Entries(Data);
	FPlacedPairs Placed;
	RebuildMissionList(FailureMissions, Data.FailureMissionsTemplates, SaveGameObject, Placed, Entries);
	RebuildMissionList(SuccessfulMissions, Data.SuccessfulMissionsTemplates, SaveGameObject, Placed, Entries);
	RebuildMissionList(OngoingMissions, Data.OngoingMissionsTemplates, SaveGameObject, Placed, Entries);
	// Bound only after the restore, so nodes activated during it are not handled as fresh progress
	// that could end a mission or activate children again.
	for (UMission* Copy : OngoingMissions)
		BindCopy(Copy);
	BroadcastMissionsChanged();
}

void UMOMissionsManager::RebuildMissionList(TArray<UMission*>& List, const TArray<FMOMission>& Pairs,
                                            const UMissionSaveGame* Save, FPlacedPairs& Placed,
                                            const FMissionEntryIndex& Entries)
{
	// The old copies leave with the reset below, so their order numbers and index entries must go
	// too.
	if (&List == &OngoingMissions)
		ForgetOngoing();
	List.Reset();
	for (const FMOMission& Pair : Pairs)
	{
		if (!Pair.Mission)
		{
			FString Path = "unknown";
			for (const FMissionData& Entry : Save->SaveData.MissionDatas)
				if (Entry.MissionID == Pair.MissionID && !Entry.MissionPath.IsEmpty() &&
				    !StaticFindObject(nullptr, nullptr, Entry.MissionPath))
					Path = Entry.MissionPath;
			UE_LOG(LogMissionObjectives, Warning, "saved mission %s refers to an asset that is gone (%s); skipped",
			       *Pair.MissionID.ToString(), *Path);
			continue;
		}
		// Saves written by appending list a pair that moved on twice; the list restored first keeps it.
		if (!Placed.insert({Pair.Mission, Pair.MissionID.GetComparisonKey()}).second)
			continue;
		UMission* Copy = CreateMissionInstance(Pair.Mission);
		if (!Copy)
			continue;
		Copy->MissionTemplate = Pair.Mission;
		Copy->MissionID = Pair.MissionID;
		Copy->UpdateAssetName();
		List.Add(Copy);
		// Numbered before the second pass, so objectives registered during RestoreMission find the
		// copy in OngoingOrder and enter the index.
		if (&List == &OngoingMissions)
			NoteOngoing(Copy);
	}
	// A second pass, so a listener of OnMissionRecovered finds the list already filled, though
	// later copies are not restored yet. It walks a copy of the list because a listener may end a
	// mission.
	for (UMission* Copy : TArray<UMission*>(List))
	{
		// BeginMission, which is handed the manager for a new mission, is not called here, so the
		// link is set directly before the restore steps.
		Copy->MissionsManager = this;
		Copy->NotifyMissionStarted(true);
		Save->RestoreMission(Copy, &Entries);
		OnMissionRecovered.Broadcast(Copy);
	}
}
