// Custom save games (one object per file, cached), raw objects carried in actor records, custom player files and
// the save tags of an actor.
#include "Engine/World.h"
#include "Framework/PlatformFeaturesModule.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerState.h"
#include "Misc/ScopeLock.h"
#include "QVLObject.h"
#include "QVLSaveGames.h"

namespace
{
// Keeps custom save objects, one per save name and slot part, in CachedCustomSaves: a request
// returns the cached object or loads its file, and saving and deleting rebuild the file name from
// the names stored in the object. Raw objects travel as component records named by id, held per
// actor in RawObjectData under MemoryLock; loading one searches records already read from player,
// level or streamed data, so those must be in place first. Custom player files go through the
// normal player save and restore under a name of their own.
const FName HasLoadedTag("QVL_HasLoaded");

ISaveGameSystem& Store()
{
	return *IPlatformFeaturesModule::Get().GetSaveGameSystem();
}

// The slot part is joined with a separator no name may hold, so "StatsS" in slot "1", "Stats" in slot "S1" and
// "StatsS1" outside slots are three keys.
FString MakeCustomCacheKey(const FString& SaveName, const FString& SlotPart)
{
	return SaveName + "/" + SlotPart;
}

void AddOrReplaceComponentRecord(const FComponentSaveData& Record, TArray<FComponentSaveData>& Records)
{
	if (FComponentSaveData* Same =
	        Records.FindByPredicate([&Record](const FComponentSaveData& R) { return R.Name == Record.Name; }))
		*Same = Record;
	else
		Records.Add(Record);
}
} // namespace

// Custom save games

UQVLCustomSaveGame* UQVLObject::GetCustomSaveObject(UClass* Class, const FString& SaveSlot, const FString& FileName)
{
	if (!Class || !Class->IsChildOf(UQVLCustomSaveGame::StaticClass()))
		return nullptr;
	// The class defaults answer for the name and the slot use before an object exists.
	const UQVLCustomSaveGame* Defaults = dynamic_cast<const UQVLCustomSaveGame*>(Class->GetDefaultObject());
	if (!Defaults)
		return nullptr;
	const FString SaveName = !FileName.IsEmpty()                 ? FileName
	                         : !Defaults->SaveGameName.IsEmpty() ? Defaults->SaveGameName
	                                                             : Defaults->GetName();
	const FString SlotPart =
	    !Defaults->bUseSaveSlot ? FString() : (!SaveSlot.IsEmpty() ? SaveSlot : GetCurrentSaveGameName());
	// Refused and reserved names give none, before anything is cached.
	const FString File = MakeCustomFileName(Defaults->bUseSaveSlot, SlotPart, SaveName);
	if (File.IsEmpty())
		return nullptr;
	const FString Key = MakeCustomCacheKey(SaveName, SlotPart);
	// Keys match without regard to case, so "stats" and "Stats" share one object. An entry whose
	// object is no longer valid is passed over and the file is loaded anew.
	for (TPair<FString, UQVLCustomSaveGame*>& Pair : CachedCustomSaves)
		if (Pair.Key.Equals(Key, ESearchCase::IgnoreCase) && IsValid(Pair.Value))
		{
			if (Defaults->bUseSaveSlot)
				Pair.Value->SlotName = SlotPart;
			return Pair.Value;
		}
	UQVLCustomSaveGame* Object = LoadCustomSaveObject(File, Class->GetPathName());
	if (!Object)
		return nullptr;
	// SaveCustomObject and DeleteCustomObject build the file name from these two fields, so they
	// must agree with the file just loaded.
	Object->SaveGameName = SaveName;
	Object->SlotName = SlotPart;
	CachedCustomSaves.Add(Key, Object);
	return Object;
}

bool UQVLObject::SaveCustomObject(UQVLCustomSaveGame* Object)
{
	if (!IsValid(Object))
		return false;
	const FString Slot = Object->bUseSaveSlot ? Object->SlotName : FString();
	const FString File = MakeCustomFileName(Object->bUseSaveSlot, Slot, Object->SaveGameName);
	// An object that uses slots but carries no slot is refused, rather than falling back to the
	// current slot as GetCustomSaveObject does.
	if (File.IsEmpty() || (Object->bUseSaveSlot && Slot.IsEmpty()))
		return false;
	if (!SaveObjectToFile(File, Object))
		return false;
	if (Object->bUseSaveSlot)
		WriteSlotInfo(Slot);
	return true;
}

bool UQVLObject::SaveCachedCustomObjects()
{
	bool bAny = false;
	const FString Current = GetCurrentSaveGameName();
	// The pointers are copied first, so a change to the cache while saving does not disturb the
	// loop.
	TArray<UQVLCustomSaveGame*> Objects;
	for (const TPair<FString, UQVLCustomSaveGame*>& Pair : CachedCustomSaves)
		Objects.Add(Pair.Value);
	for (UQVLCustomSaveGame* Object : Objects)
		if (IsValid(Object) && (!Object->bUseSaveSlot || Object->SlotName.Equals(Current, ESearchCase::IgnoreCase)))
			bAny |= SaveCustomObject(Object);
	// True when at least one object was saved, even if others failed.
	return bAny;
}

bool UQVLObject::DeleteCustomObject(UQVLCustomSaveGame* Object)
{
	if (!IsValid(Object))
		return false;
	const FString Slot = Object->bUseSaveSlot ? Object->SlotName : FString();
	const FString File = MakeCustomFileName(Object->bUseSaveSlot, Slot, Object->SaveGameName);
	// A missing file counts as failure, and the cache entry goes after the file does, so a failed
	// delete leaves the object cached.
	if (File.IsEmpty() || !Store().DoesSaveGameExist(File, UserIndex) || !Store().DeleteGame(false, File, UserIndex))
		return false;
	const FString Key = MakeCustomCacheKey(Object->SaveGameName, Slot);
	CachedCustomSaves.RemoveIf([&Key](const TPair<FString, UQVLCustomSaveGame*>& Pair)
	                           { return Pair.Key.Equals(Key, ESearchCase::IgnoreCase); });
	return true;
}

// Raw objects

bool UQVLObject::CopyRawObjectRecords(const AActor* Actor, TArray<FComponentSaveData>& Out) const
{
	// The records are copied out under the lock, so the caller can use them while another thread
	// changes the map. Out is untouched when there are none.
	FScopeLock Memory(&MemoryLock);
	const FGameObjectSaveData* Raw = RawObjectData.Find(TWeakObjectPtr<AActor>(const_cast<AActor*>(Actor)));
	if (!Raw || Raw->Components.IsEmpty())
		return false;
	Out = Raw->Components;
	return true;
}

bool UQVLObject::SaveRawObject(AActor* Actor, const FRawObjectSaveData& Data)
{
	if (Data.Id.IsEmpty() || !IsValid(Data.Object) || !IsValid(Actor))
		return false;
	MarkObjectStructProperties(Data.Object);
	FComponentSaveData Record;
	// The suffix keeps an id apart from a component of the same name: "Bag" is stored as
	// "Bag@raw", and LoadRawObject builds the same string to find it.
	Record.Name = EncodeNameBytes(Data.Id + "@raw");
	Record.Transform = FTransform();
	SerializeObjectToBytes(Data.Object, Record.Data);
	// Locked after serializing, so the lock is held just for the change to the map.
	FScopeLock Memory(&MemoryLock);
	AddOrReplaceComponentRecord(Record, RawObjectData.FindOrAdd(Actor).Components);
	return true;
}

UObject* UQVLObject::LoadRawObject(AActor* Actor, const FRawObjectSaveData& Data)
{
	if (Data.Id.IsEmpty() || !IsValid(Data.Object) || !IsValid(Actor) || !ImplementsActorSave(Actor))
		return nullptr;
	// Candidates with the versions of the file they came from. The actor's own record comes first, so an id used
	// on two actors of one player (or on game mode and game state) finds each actor's own object.
	TArray<std::pair<const TArray<FComponentSaveData>*, FQVLFileVersions>> Candidates;
	const FString SaveName = GetActorSaveName(Actor);
	switch (GetActorType(Actor))
	{
	case AT_PlayerPawn:
		Candidates.Add({&SavedPawn.SaveData.Components, SavedPlayerVersions});
		break;
	case AT_PlayerActor:
		// Player states look in their own record first and the controller's second; other player
		// actors the other way round.
		if (Cast<APlayerState>(Actor))
			Candidates.Add({&SavedPlayerState.Components, SavedPlayerVersions});
		Candidates.Add({&SavedController.SaveData.Components, SavedPlayerVersions});
		if (!Cast<APlayerState>(Actor))
			Candidates.Add({&SavedPlayerState.Components, SavedPlayerVersions});
		break;
	case AT_GameObject:
	{
		const bool bState = !Cast<AGameModeBase>(Actor);
		Candidates.Add({bState ? &SavedGameState.Components : &SavedGameMode.Components, SavedLevelVersions});
		Candidates.Add({bState ? &SavedGameMode.Components : &SavedGameState.Components, SavedLevelVersions});
		break;
	}
	case AT_LevelScript:
	{
		const FName Script(GetLevelScriptName(Actor));
		for (const FLevelScriptSaveData& Record : SavedScripts)
			if (Record.Name == Script)
			{
				Candidates.Add({&Record.SaveData.Components, SavedLevelVersions});
				break;
			}
		break;
	}
	default:
		if (const FActorSaveData* Record = SavedActorsPruned.FindByPredicate(
		        [&SaveName](const FActorSaveData& R) { return NameBytesEqual(R.Name, SaveName); }))
			Candidates.Add({&Record->SaveData.Components, SavedLevelVersions});
		// A streamed cell's restore holds its records apart from the level load's.
		if (StreamRestoreRecords)
			if (const FActorSaveData* Record = StreamRestoreRecords->ActorsByName.Find(FName(SaveName)))
				Candidates.Add({&Record->SaveData.Components, FQVLFileVersions()});
		break;
	}
	bool bAnyCandidate = false;
	// Null means there were no records to search; records without this id give back Data.Object
	// unchanged further down.
	for (const auto& [Records, Versions] : Candidates)
		bAnyCandidate |= !Records->IsEmpty();
	if (!bAnyCandidate)
		return nullptr;
	const FString RawName = Data.Id + "@raw";
	for (const auto& [Records, Versions] : Candidates)
		for (const FComponentSaveData& Record : *Records)
			if (NameBytesEqual(Record.Name, RawName))
			{
				MarkObjectStructProperties(Data.Object);
				DeserializeObjectFromBytes(Data.Object, Record.Data, Versions);
				FScopeLock Memory(&MemoryLock);
				// Put back among the raw records, so the next CopyRawObjectRecords for this actor
				// includes it without a new SaveRawObject call.
				AddOrReplaceComponentRecord(Record, RawObjectData.FindOrAdd(Actor).Components);
				return Data.Object;
			}
	return Data.Object;
}

// Custom player files

bool UQVLObject::SavePlayerActorsCustom(APlayerController* Controller, const FString& FileName)
{
	const FString SaveName = MakeCustomPlayerFileName(FileName);
	if (SaveName.IsEmpty() || !Controller)
		return false;
	return SavePlayerActors(Controller, SaveName);
}

bool UQVLObject::LoadPlayerActorsCustom(APlayerController* Controller, const FString& FileName)
{
	const FString SaveName = MakeCustomPlayerFileName(FileName);
	if (SaveName.IsEmpty() || !Controller)
		return false;
	// Read before any tag is touched, so a failed read leaves the actors marked as they were.
	if (!LoadSaveFile(DATA_Player, SaveName, nullptr, false))
		return false;
	if (IsValid(Controller))
	{
		// The load action passes over actors that carry this tag; taking it off keeps an earlier
		// load from blocking this one.
		Controller->Tags.Remove(HasLoadedTag);
		if (APawn* Pawn = Controller->GetPawn())
			Pawn->Tags.Remove(HasLoadedTag);
		if (APlayerState* State = Controller->PlayerState)
			State->Tags.Remove(HasLoadedTag);
		RestorePlayer(Controller);
	}
	// Reports that the file was read, even when the controller was no longer valid and nothing was
	// restored.
	return true;
}

bool UQVLObject::DeleteCustomPlayerFile(const FString& FileName)
{
	const FString SaveName = MakeCustomPlayerFileName(FileName);
	return !SaveName.IsEmpty() && Store().DoesSaveGameExist(SaveName, UserIndex) &&
	       Store().DeleteGame(false, SaveName, UserIndex);
}
