// UMOBaseNode: a node of a mission graph, with its outgoing and incoming edges and its active flag.
#pragma once

#include "MissionTypes.h"
#include "UObject/WeakObjectPtr.h"

class UMission;
class UMOMissionsManager;

class UMOBaseNode : public UObject
{
	DECLARE_CLASS(UMOBaseNode, UObject)
	static void RegisterReflection(TClassBuilder<UMOBaseNode>& B);

	// Outgoing edges, as authored.
	TArray<UMOBaseNode*> ChildNodes;
	bool bNodeIsActive = false;
	// The object-table index at construction; nothing reads it.
	uint32 UniqueId = 0;
	// Incoming edges, as authored; the runtime never fills them.
	TArray<UMOBaseNode*> ParentNodes;
	// Set when the node is registered as an objective of a running copy.
	TWeakObjectPtr<UMission> OwningMission;

	void PostInitProperties() override;

	// Manager may be null.
	virtual void Activate(UMOMissionsManager* Manager);
	virtual bool IsActive() const;
	virtual void ResetNode();

	// OwningMission, or null when unset or gone.
	UMission* GetMission() const;
	bool K2_IsActive() const { return IsActive(); }
	TArray<UMOBaseNode*> GetParentNodes() const { return ParentNodes; }
};
