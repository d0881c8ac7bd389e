// UMOObjectiveNode: a node that must be completed RepetitionsCount times; its children wait for its completion.
#pragma once

#include "MOTextNode.h"

class UObjectiveAsset;

class UMOObjectiveNode : public UMOTextNode
{
	DECLARE_CLASS(UMOObjectiveNode, UMOTextNode)
	static void RegisterReflection(TClassBuilder<UMOObjectiveNode>& B);

	UObjectiveAsset* ObjectiveAsset = nullptr;
	// Presentation data only.
	bool ShowInObjectiveList = true;
	bool ShowCompletedObjective = true;
	bool ShowObjectivePrompt = true;
	bool bIsObjectiveCompleted = false;
	TArray<UScriptedAction*> ObjectiveDone_Actions;
	int32 CurrentRepetitionsCount = 0;
	int32 RepetitionsCount = 1;

	// The text-node activation, then the progress starts again from nothing.
	void Activate(UMOMissionsManager* Manager) override;
	// Clears the progress only; the active flag stays.
	void ResetNode() override;

	// One more repetition; true when the count is reached.
	bool AddRepetition();
	// Marks the objective completed and runs its done actions.
	void MarkCompleted(UMOMissionsManager* Manager);
	// The registry key: the asset's ObjectiveID when there is an asset, else the Title.
	FName GetObjectiveKey() const;
};
