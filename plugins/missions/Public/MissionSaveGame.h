// UMissionSaveGame: the save object that holds mission progress, and the walks that write it from running copies
// and read it back into new ones.
#pragma once

#include "Core/Map.h"
#include "GameFramework/SaveGame.h"
#include "MissionSaveData.h"

class UMOBaseNode;
class UMOTextNode;

// The entries of one save by asset name, so finding each copy's entry does not scan every entry.
class FMissionEntryIndex
{
public:
	explicit FMissionEntryIndex(const FMissionSavegameData& InData);
	// As UMissionSaveGame::FindEntry.
	int32 Find(const UMission* Template, FName MissionID) const;

private:
	const FMissionSavegameData& Data;
	TMap<FName, TArray<int32>> ByName;
};

class UMissionSaveGame : public USaveGame
{
	DECLARE_CLASS(UMissionSaveGame, USaveGame)
	static void RegisterReflection(TClassBuilder<UMissionSaveGame>& B);

	FMissionSavegameData SaveData;

	// Appends the pairs of the three lists (each pair once) and one entry per copy.
	void WriteMissions(const TArray<UMission*>& Ongoing, const TArray<UMission*>& Successful,
	                   const TArray<UMission*>& Failed);
	void WriteMissionData(UMission* Copy);

	// Puts the saved state of Copy's entry into Copy (Construct first); a copy without an entry keeps its
	// template's state. Copy's bytes must have been checked (see FindEntry and the manager's restore).
	void RestoreMission(UMission* Copy, const FMissionEntryIndex* Index = nullptr) const;

	// The entry of Copy: the first whose name, path and identifier match, or, for entries written without a path,
	// the first of the same name. INDEX_NONE when there is none.
	int32 FindEntry(const UMission* Copy) const;
	static int32 FindEntry(const FMissionSavegameData& Data, const UMission* Template, FName MissionID);

	// The save-game bytes of an object (names and objects as text, every save-game member written).
	static TArray<uint8> WriteObjectBytes(UObject* Object);
	// Reads them back; false when the stream is damaged or has bytes after its end.
	static bool ReadObjectBytes(UObject* Object, const TArray<uint8>& Bytes);

private:
	void WriteNodeData(FMissionData& Entry, UMOBaseNode* Node);
	void WriteNodeTree(FMissionData& Entry, UMOBaseNode* Node, TArray<UMOBaseNode*>& Path, UMission* Copy);
	void RestoreNodeTree(UMission* Copy, UMOBaseNode* Node, const FMissionData& Entry, TArray<UMOBaseNode*>& Path,
	                     TMap<FName, UMOTextNode*>& Visited) const;
};
