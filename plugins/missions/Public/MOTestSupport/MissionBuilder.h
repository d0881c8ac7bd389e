// FMissionBuilder: authors a mission asset in a few lines, as the authoring tool would save it, and registers it
// and its objective assets under asset paths. For tests, benchmarks and the sample game.
//
//   FMissionBuilder("M_Escort")
//       .Graph("Intro(act: A1) -> Reach:obj(ReachGate x2, done: A2) -> Won:end(success)")
//       .Companion("R")
//       .Build();
//
// A graph line is a chain of nodes joined by "->"; a node named again in a later line is the same node, so
// diamonds take two lines. The first node of the first line is the root. Node forms:
//   Name(opts)                    a text node
//   [Name:]obj(ID opts)           an objective node of objective asset ID ("-" for none); named ID when unnamed
//   [Name:]end(success|failure|none)  an end node; named "End" when unnamed
//   null, base                    a null child entry, a plain base-node child (for the skipping rules)
// Options, comma-separated: xN (repetitions), act: A (activation action A), done: A (done action A), force
// (DebugForceToActivate), any (bActivateWhenAllParentsDone off), title: T. Every node's Title is its name unless
// given. ParentNodes are filled from the edges.
#pragma once

#include "MOMissionsManager.h"
#include "MOTestSupport/MissionTrace.h"
#include "ObjectiveAsset.h"
#include "ScriptedAction.h"

#include <functional>
#include <memory>

class FMissionBuilder
{
public:
	using FActionReaction = std::function<void(UScriptedAction* Action, APlayerController* PlayerController,
	                                           UMOBaseNode* Node, EMOScriptedTriggerReason Reason, UMission* Mission)>;

	// The asset is "/Game/Missions/<Name>.<Name>".
	explicit FMissionBuilder(const FString& Name);

	FMissionBuilder& Graph(const FString& Chain);
	// A companion object of a logging script class, named Name in the asset.
	FMissionBuilder& Companion(const FString& Name = "R");
	// Script subclasses with one int32 member each, flagged SaveGame or not, for the mission, the companion and
	// the objective nodes.
	FMissionBuilder& MissionVariable(FName Name, bool bSaveGame);
	FMissionBuilder& CompanionVariable(FName Name, bool bSaveGame);
	FMissionBuilder& ObjectiveVariable(FName Name, bool bSaveGame);
	// Runs after an action of that name has logged its call.
	FMissionBuilder& OnAction(const FString& ActionName, FActionReaction Reaction);
	// Changes the asset after it is built (ChangeLastActiveReasons, names, ...).
	FMissionBuilder& Configure(std::function<void(UMission*)> Fn);

	UMission* Build();

	static FString AssetPath(const FString& Name) { return "/Game/Missions/" + Name + "." + Name; }
	// The objective asset of that ID at "/Game/Objectives/<ID>.<ID>", made on first use.
	static UObjectiveAsset* Objective(FName ObjectiveID);
	// A node of an asset or copy by name.
	template <typename T = UMOBaseNode>
	static T* Node(UMission* Mission, const FString& Name)
	{
		return Cast<T>(StaticFindObjectFast(nullptr, Mission, FName(Name)));
	}
	// Script values by name (int32 members added by the Variable functions).
	static int32 GetVariable(const UObject* Object, FName Name);
	static void SetVariable(UObject* Object, FName Name, int32 Value);
	// Unroots and unregisters everything built so far.
	static void ReleaseAll();

private:
	struct FNodeSpec;
	struct FState;
	std::shared_ptr<FState> State;
};
