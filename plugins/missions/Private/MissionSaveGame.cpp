/*
 * Turns mission copies into byte arrays and puts that state back into existing copies. Writing
 * records an asset and identifier pair for each distinct mission, then one entry per copy with the
 * bytes of the copy, its nodes and its referenced object. Restoring resets a copy, finds its
 * entry, reads the bytes and walks the same graph through ChildNodes. Nodes are matched by object
 * name, so renaming a node in an asset cuts it off from older saves.
 */
#include "MissionSaveGame.h"

#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "MOObjectiveNode.h"
#include "Mission.h"
#include "ReferencedMissionObject.h"
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"

#include <unordered_set>

IMPLEMENT_CLASS(UMissionSaveGame, MissionObjectives)

namespace
{
struct FPairKey
{
	const UMission* Mission;
	uint64 Id;
	bool operator==(const FPairKey&) const = default;
};
struct FPairKeyHash
{
	size_t operator()(const FPairKey& K) const
	{
		return std::hash<const void*>()(K.Mission) ^ (K.Id * 0x9e3779b97f4a7c15ull);
	}
};

// Known starts with the pairs already listed, so repeats are dropped against both old and new
// ones. Two copies of asset A with the same identifier and one of B add two pairs, in order of
// first appearance.
void AddPairs(TArray<FMOMission>& Pairs, const TArray<UMission*>& Copies)
{
	std::unordered_set<FPairKey, FPairKeyHash> Known;
	for (const FMOMission& Pair : Pairs)
		Known.insert({Pair.Mission, Pair.MissionID.GetComparisonKey()});
	for (UMission* Copy : Copies)
		if (Copy && Known.insert({Copy->MissionTemplate, Copy->MissionID.GetComparisonKey()}).second)
			Pairs.Add(FMOMission{Copy->MissionTemplate, Copy->MissionID});
}

// An entry written with a path is the copy's only when the path and identifier match too.
bool EntryMatches(const FMissionData& Entry, const UMission* Template, FString& Path, FName MissionID)
{
	if (Entry.MissionPath.IsEmpty())
		return true;
	// Built only when an entry with a path is met, then reused through the reference for the
	// remaining candidates of the same search.
	if (Path.IsEmpty())
		Path = Template->GetPathName();
	return Entry.MissionPath == Path && Entry.MissionID == MissionID;
}
} // namespace

// Groups entry positions by mission name in rising order, so Find picks the same first match as
// the linear FindEntry. Entries added afterwards are not in the index.
FMissionEntryIndex::FMissionEntryIndex(const FMissionSavegameData& InData) : Data(InData)
{
	for (int32 I = 0; I < Data.MissionNames.Num(); ++I)
		ByName.FindOrAdd(Data.MissionNames[I]).Add(I);
}

int32 FMissionEntryIndex::Find(const UMission* Template, FName MissionID) const
{
	if (!Template)
		return INDEX_NONE;
	const TArray<int32>* Indices = ByName.Find(Template->GetFName());
	if (!Indices)
		return INDEX_NONE;
	FString Path;
	for (const int32 I : *Indices)
	{
		// Positions rise, so once one lies past the end of MissionDatas the later ones do too, and
		// the search can stop.
		if (!Data.MissionDatas.IsValidIndex(I))
			return INDEX_NONE;
		if (EntryMatches(Data.MissionDatas[I], Template, Path, MissionID))
			return I;
	}
	return INDEX_NONE;
}

void UMissionSaveGame::RegisterReflection(TClassBuilder<UMissionSaveGame>& B)
{
	B.Property("SaveData", &UMissionSaveGame::SaveData);
}

TArray<uint8> UMissionSaveGame::WriteObjectBytes(UObject* Object)
{
	TArray<uint8> Bytes;
	if (!Object)
		return Bytes;
	FMemoryWriter Writer(Bytes, true);
	FObjectAndNameAsStringProxyArchive Ar(Writer, false);
	// Restricts the output to properties flagged CPF_SaveGame, so it must be set before Serialize.
	Ar.SetSaveGame(true);
	// Every value, also those equal to the class defaults: the restore starts from the asset's values, not from
	// the class defaults.
	Ar.SetNoDelta(true);
	Object->Serialize(Ar);
	return Bytes;
}

// Success needs both no archive error and every byte consumed: 120 bytes with the reader stopped
// at 116 gives false. The object may already be partly overwritten by then.
bool UMissionSaveGame::ReadObjectBytes(UObject* Object, const TArray<uint8>& Bytes)
{
	if (!Object)
		return false;
	FMemoryReader Reader(Bytes, true);
	// Names and object references are stored as text; true lets a referenced object be loaded when
	// it isn't in memory yet.
	FObjectAndNameAsStringProxyArchive Ar(Reader, true);
	Ar.SetSaveGame(true);
	Object->Serialize(Ar);
	return !Ar.IsError() && Reader.Tell() == Bytes.Num();
}

// Appends to SaveData without clearing it. Since lookups return the first match, writing twice
// into the same data would leave the older entry in use.
void UMissionSaveGame::WriteMissions(const TArray<UMission*>& Ongoing, const TArray<UMission*>& Successful,
                                     const TArray<UMission*>& Failed)
{
	AddPairs(SaveData.OngoingMissionsTemplates, Ongoing);
	AddPairs(SaveData.SuccessfulMissionsTemplates, Successful);
	AddPairs(SaveData.FailureMissionsTemplates, Failed);
	for (const TArray<UMission*>* List : {&Ongoing, &Successful, &Failed})
		for (UMission* Copy : *List)
			WriteMissionData(Copy);
}

void UMissionSaveGame::WriteMissionData(UMission* Copy)
{
	if (!Copy)
		return;
	FMissionData Entry;
	UMission* Template = Copy->MissionTemplate;
	Entry.MissionName = Template ? Template->GetFName() : FName();
	Entry.MissionClass = Template ? Template->GetClass()->GetPathName() : FString();
	Entry.HistoryNodesNames = Copy->CollectHistoryNodeNames();
	Entry.CurrentlyActiveNodesNames = Copy->CollectActiveNodeNames();
	Entry.RegisteredObjectivesNodesNames = Copy->CollectRegisteredObjectiveNames();
	if (UMOTextNode* Root = Copy->MissionObjectivesRoot)
	{
		WriteNodeData(Entry, Root);
		// Starts with the root, so that an edge leading back to it is recognised as a cycle.
		TArray<UMOBaseNode*> Path{Root};
		for (UMOBaseNode* Child : Root->ChildNodes)
			WriteNodeTree(Entry, Child, Path, Copy);
	}
	Entry.MissionData = WriteObjectBytes(Copy);
	if (Copy->ReferencedMissionObject)
		Entry.ReferencedMissionObjectData = WriteObjectBytes(Copy->ReferencedMissionObject);
	Entry.MissionID = Copy->MissionID;
	Entry.MissionPath = Template ? Template->GetPathName() : FString();
	// The name is read before the next statement moves Entry away.
	SaveData.MissionNames.Add(Entry.MissionName);
	SaveData.MissionDatas.Add(std::move(Entry));
}

void UMissionSaveGame::WriteNodeData(FMissionData& Entry, UMOBaseNode* Node)
{
	Entry.SavedNodeNames.Add(Node->GetFName());
	Entry.SavedNodeDatas.Add(FNodeSaveData{Node->GetFName(), WriteObjectBytes(Node)});
}

// Path holds only the ancestors of the current node, not every node seen. A child shared by two
// branches is therefore written once per branch, while a node that is its own ancestor is reported
// and not followed.
void UMissionSaveGame::WriteNodeTree(FMissionData& Entry, UMOBaseNode* Node, TArray<UMOBaseNode*>& Path, UMission* Copy)
{
	if (!Node)
		return;
	if (Path.Contains(Node))
	{
		Copy->ReportCycle(Node);
		return;
	}
	WriteNodeData(Entry, Node);
	Path.Add(Node);
	for (UMOBaseNode* Child : Node->ChildNodes)
		WriteNodeTree(Entry, Child, Path, Copy);
	Path.Pop();
}

int32 UMissionSaveGame::FindEntry(const FMissionSavegameData& Data, const UMission* Template, FName MissionID)
{
	if (!Template)
		return INDEX_NONE;
	const FName Name = Template->GetFName();
	FString Path;
	for (int32 I = 0; I < Data.MissionNames.Num(); ++I)
	{
		if (Data.MissionNames[I] != Name)
			continue;
		if (!Data.MissionDatas.IsValidIndex(I))
			return INDEX_NONE;
		if (EntryMatches(Data.MissionDatas[I], Template, Path, MissionID))
			return I;
	}
	return INDEX_NONE;
}

int32 UMissionSaveGame::FindEntry(const UMission* Copy) const
{
	return Copy ? FindEntry(SaveData, Copy->MissionTemplate, Copy->MissionID) : INDEX_NONE;
}

// Copy must not be null. The reset comes first, so a copy without an entry ends up in its starting
// state. Entries, when given, must be built from this object's SaveData, because the position it
// returns indexes MissionDatas here.
void UMissionSaveGame::RestoreMission(UMission* Copy, const FMissionEntryIndex* Entries) const
{
	Copy->ResetMissionState();
	const int32 Index = Entries ? Entries->Find(Copy->MissionTemplate, Copy->MissionID) : FindEntry(Copy);
	if (Index == INDEX_NONE)
		return;
	const FMissionData& Entry = SaveData.MissionDatas[Index];
	ReadObjectBytes(Copy, Entry.MissionData);
	TMap<FName, UMOTextNode*> Visited;
	if (UMOTextNode* Root = Copy->MissionObjectivesRoot)
	{
		TArray<UMOBaseNode*> Path;
		RestoreNodeTree(Copy, Root, Entry, Path, Visited);
	}
	// The history comes back in activation order, which the names keep; times tie within one call chain and
	// start again in every world.
	for (const FName& Name : Entry.HistoryNodesNames)
		if (UMOTextNode* const* Node = Visited.Find(Name))
			Copy->NodesHistory.AddUnique(*Node);
	if (Copy->ReferencedMissionObject && Entry.ReferencedMissionObjectData.Num() > 0)
		ReadObjectBytes(Copy->ReferencedMissionObject, Entry.ReferencedMissionObjectData);
}

void UMissionSaveGame::RestoreNodeTree(UMission* Copy, UMOBaseNode* Node, const FMissionData& Entry,
                                       TArray<UMOBaseNode*>& Path, TMap<FName, UMOTextNode*>& Visited) const
{
	// Clears old progress first, so an objective absent from the save, such as one added to the
	// asset later, starts from zero.
	Node->ResetNode();
	const FName Name = Node->GetFName();
	const int32 Saved = Entry.SavedNodeNames.Find(Name);
	if (Entry.SavedNodeDatas.IsValidIndex(Saved))
		ReadObjectBytes(Node, Entry.SavedNodeDatas[Saved].NodeData);
	UMOTextNode* Text = Cast<UMOTextNode>(Node);
	if (Text && Entry.CurrentlyActiveNodesNames.Contains(Name))
		Copy->CurrentlyActiveNodes.Add(Text);
	UMOObjectiveNode* Objective = Cast<UMOObjectiveNode>(Node);
	if (Objective && Entry.RegisteredObjectivesNodesNames.Contains(Name))
		Copy->RegisterObjective(Objective);
	// Only collected here, because the walk follows graph order. If B is reached before C but the
	// saved history is C, B, the caller still rebuilds C, B.
	if (Text && Entry.HistoryNodesNames.Contains(Name))
		Visited.FindOrAdd(Name) = Text;
	Path.Add(Node);
	for (UMOBaseNode* Child : Node->ChildNodes)
	{
		if (!Child)
			continue;
		if (Path.Contains(Child))
		{
			Copy->ReportCycle(Child);
			continue;
		}
		RestoreNodeTree(Copy, Child, Entry, Path, Visited);
	}
	// Takes this node off the ancestor list, so a sibling branch may reach it again without a
	// false cycle report.
	Path.Pop();
}
