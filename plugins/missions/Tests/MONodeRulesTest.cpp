// The rules of nodes and copies: the start node, activation by parents, repetitions, the registry, action
// arguments, activation times, asset names and the world queries of the designer objects.
#include "MOTestFixture.h"
#include "ReferencedMissionObject.h"

namespace
{
// A null entry becomes "none" instead of being skipped, so the result keeps the length and order
// of the node list and can be compared with an expected list as a whole.
TArray<FString> NamesOf(const TArray<UMOTextNode*>& Nodes)
{
	TArray<FString> Names;
	for (const UMOTextNode* Node : Nodes)
		Names.Add(Node ? Node->GetName() : FString("none"));
	return Names;
}
} // namespace

TEST_F(FMissionTest, TheStartNodeIsTheFirstForcedDescendantDepthFirstElseTheRoot)
{
	struct FCase
	{
		std::vector<const char*> Lines;
		const char* Start;
	};
	// In the second case the search goes down from Root through A to G before it looks at the
	// sibling S, so G wins although S is nearer to the root. In the third, the children written as
	// null and base are passed over and T is still found. Without a forced node, as in the last
	// case, the root itself starts.
	const FCase Cases[] = {
	    {{"Root(force) -> A -> B"}, "Root"},
	    {{"Root -> A -> G(force)", "Root -> S(force)"}, "G"},
	    {{"Root -> null", "Root -> base", "Root -> T(force)"}, "T"},
	    {{"Root -> A -> B"}, "Root"},
	};
	int32 Index = 0;
	for (const FCase& Case : Cases)
	{
		FMissionBuilder Builder(FString::Printf("M_Start%d", Index++));
		for (const char* Line : Case.Lines)
			Builder.Graph(Line);
		UMission* Mission = Builder.Build();
		EXPECT_EQ(Mission->GetStartNode()->GetName(), Case.Start) << Case.Lines[0];
		Manager->StartMission(Mission, "Run");
		// None of these graphs has an end node, so the copies of earlier cases stay in the list
		// and the newest one is the last.
		UMission* Copy = Manager->OngoingMissions.Last();
		ASSERT_GT(Copy->NodesHistory.Num(), 0);
		// The first history entry proves that the run really began at this node, not only that the
		// template names it.
		EXPECT_EQ(Copy->NodesHistory[0]->GetName(), Case.Start);
	}
}

TEST_F(FMissionTest, ANodeMayActivateWhenEveryParentIsDone)
{
	UMission* Mission = FMissionBuilder("M_Parents")
	                        .Graph("Root -> Text -> C")
	                        .Graph("Root -> Goal:obj(Goal) -> C")
	                        .Graph("null -> C")
	                        .Graph("Root -> Lone(any)")
	                        .Build();
	UMOTextNode* C = Node<UMOTextNode>(Mission, "C");
	UMOObjectiveNode* Goal = Node<UMOObjectiveNode>(Mission, "Goal");
	UMOTextNode* Text = Node<UMOTextNode>(Mission, "Text");
	struct FCase
	{
		bool bTextActive;
		bool bGoalActive;
		bool bGoalCompleted;
		bool bExpected;
	};
	// C has three parents here: Text, Goal and a null one. The mission is never started; the flags
	// are written straight onto the template's nodes, so each row sets up one combination without
	// any events in between.
	const FCase Cases[] = {
	    {false, true, true, false}, // an inactive text parent
	    {true, true, false, false}, // an objective that is active but not completed
	    {true, false, true, true},  // a completed objective counts, whatever its active flag; the null parent not
	};
	for (const FCase& Case : Cases)
	{
		Text->bNodeIsActive = Case.bTextActive;
		Goal->bNodeIsActive = Case.bGoalActive;
		Goal->bIsObjectiveCompleted = Case.bGoalCompleted;
		EXPECT_EQ(C->CanActivate(), Case.bExpected);
	}
	// Root was never activated in this test, yet Lone may activate: a node marked any does not
	// wait for its parents.
	EXPECT_TRUE(Node<UMOTextNode>(Mission, "Lone")->CanActivate());
}

TEST_F(FMissionTest, ADiamondJoinActivatesOnceWhenAllParentsAreDoneOrOncePerParentOtherwise)
{
	for (const bool bAny : {false, true})
	{
		// Only the first graph line carries the any mark. The second names plain Join and adds B
		// as another parent of the same node.
		const FString Join = bAny ? "Join(any)" : "Join";
		UMission* Mission = FMissionBuilder(bAny ? "M_Any" : "M_All")
		                        .Graph("Root -> A:obj(GoalA) -> " + Join)
		                        .Graph("Root -> B:obj(GoalB) -> Join")
		                        .Build();
		Manager->StartMission(Mission, "Run");
		UMission* Copy = Manager->OngoingMissions.Last();
		Manager->CompleteObjective("GoalA");
		// After GoalA alone, an any-join is already active, while a plain one still waits for B.
		EXPECT_EQ(Copy->CurrentlyActiveNodes.Contains(Node<UMOTextNode>(Copy, "Join")), bAny);
		Manager->CompleteObjective("GoalB");
		// With any, each finished parent activates Join again, and the active list keeps both
		// entries instead of merging them. The completed objectives A and B have left this list.
		const TArray<FString> Expected =
		    bAny ? TArray<FString>{"Root", "Join", "Join"} : TArray<FString>{"Root", "Join"};
		EXPECT_EQ(NamesOf(Copy->CurrentlyActiveNodes), Expected);
		// Unlike the active list, the history keeps completed nodes. A and B were both activated
		// at the start, so they stand before the first Join.
		const TArray<FString> History =
		    bAny ? TArray<FString>{"Root", "A", "B", "Join", "Join"} : TArray<FString>{"Root", "A", "B", "Join"};
		EXPECT_EQ(NamesOf(Copy->NodesHistory), History);
	}
}

TEST_F(FMissionTest, RepetitionsBelowOneCountAsOne)
{
	struct FCase
	{
		int32 Repetitions;
		int32 Needed;
	};
	for (const FCase& Case : {FCase{3, 3}, FCase{1, 1}, FCase{0, 1}, FCase{-5, 1}})
	{
		// Adding 10 keeps the minus sign out of the mission name: -5 gives M_Reps5 and 0 gives
		// M_Reps10.
		const FString Name = FString::Printf("M_Reps%d", Case.Repetitions + 10);
		UMission* Mission =
		    FMissionBuilder(Name)
		        .Graph(FString::Printf("Root -> Obj:obj(Goal x%d) -> Won:end(success)", Case.Repetitions))
		        .Build();
		Manager->StartMission(Mission, "Run");
		Take();
		int32 Completions = 0;
		// The limit of 10 ends the loop if the mission never finishes, so a wrong repetition rule
		// fails the count below instead of hanging the test.
		while (Manager->IsMissionInProgress(Mission, "Run") && Completions < 10)
		{
			Manager->CompleteObjective("Goal");
			++Completions;
		}
		EXPECT_EQ(Completions, Case.Needed) << Case.Repetitions;
		const std::vector<FString> Entries = Take();
		// Each repetition sends its own notification, not only the last one: x3 must yield three
		// entries.
		const int32 Notifications =
		    int32(std::count(Entries.begin(), Entries.end(), "OnMissionObjectiveCompleted(" + Name + ":Run, Obj)"));
		EXPECT_EQ(Notifications, Case.Needed) << Case.Repetitions;
	}
}

TEST_F(FMissionTest, ObjectivesRegisterUnderTheirAssetIdElseTheirTitleAndALaterNodeReplacesTheEntry)
{
	UMission* Mission = FMissionBuilder("M_Keys")
	                        .Graph("Root -> Untitled:obj(-)")
	                        .Graph("Root -> First:obj(Shared)")
	                        .Graph("Root -> Second:obj(Shared)")
	                        .Build();
	Manager->StartMission(Mission, "Run");
	UMission* Copy = Manager->OngoingMissions[0];
	EXPECT_EQ(Copy->GetObjectiveByName("Untitled"), Node(Copy, "Untitled"));
	// Second registers after First under the same key and takes over the entry, which is why three
	// objectives leave only two entries in the registry.
	EXPECT_EQ(Copy->GetObjectiveByName("Shared"), Node(Copy, "Second"));
	EXPECT_EQ(Copy->RegisteredObjectives.Num(), 2);
	Manager->CompleteObjective("Shared");
	EXPECT_TRUE(Node<UMOObjectiveNode>(Copy, "Second")->bIsObjectiveCompleted);
	EXPECT_FALSE(Node<UMOObjectiveNode>(Copy, "First")->bIsObjectiveCompleted);
	// Completing Second removes the shared key altogether. First does not move back into it, so it
	// can no longer be found by that name.
	EXPECT_EQ(Copy->GetObjectiveByName("Shared"), nullptr);
	Manager->CompleteObjective("Untitled");
	EXPECT_TRUE(Node<UMOObjectiveNode>(Copy, "Untitled")->bIsObjectiveCompleted);
}

TEST_F(FMissionTest, AnObjectiveReadsAsCompletedOnlyWhileItsDoneActionsRun)
{
	bool bSeenInside = false;
	UMission* Mission =
	    FMissionBuilder("M_Inside")
	        .Graph("Root -> Goal:obj(Goal x2, done: Check)")
	        .OnAction("Check", [&](UScriptedAction*, APlayerController*, UMOBaseNode*, EMOScriptedTriggerReason,
	                               UMission* Copy) { bSeenInside = Copy && Copy->IsObjectiveCompleted("Goal"); })
	        .Build();
	Manager->StartMission(Mission, "Run");
	UMission* Copy = Manager->OngoingMissions[0];
	// The first of two repetitions leaves the objective active and uncompleted. The second runs
	// Check while the objective still reads as completed; once the call returns, it reads as
	// neither completed nor active.
	Manager->CompleteObjective("Goal");
	EXPECT_TRUE(Copy->IsObjectiveActive("Goal"));
	EXPECT_FALSE(Copy->IsObjectiveCompleted("Goal"));
	Manager->CompleteObjective("Goal");
	EXPECT_TRUE(bSeenInside);
	EXPECT_FALSE(Copy->IsObjectiveCompleted("Goal"));
	EXPECT_FALSE(Copy->IsObjectiveActive("Goal"));
}

TEST_F(FMissionTest, ActionsRunOnlyWithAPlayerController)
{
	PC->Destroy();
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Manager->CompleteObjective("ReachGate");
	Manager->CompleteObjective("ReachGate");
	for (const FString& Entry : Take())
		EXPECT_EQ(Entry.Find("ExecuteAction"), INDEX_NONE) << *Entry;
	// Skipped actions must not hold up the mission: the two completions still bring it to its
	// successful end.
	EXPECT_EQ(Manager->SuccessfulMissions.Num(), 1);
}

TEST_F(FMissionTest, ActivationTimeIsTheWorldsRealTimeAndStaysWithoutAManager)
{
	World->SetRealTimeSeconds(1.23456789);
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	UMOTextNode* Intro = Node<UMOTextNode>(Manager->OngoingMissions[0], "Intro");
	// A tick is 100 nanoseconds, so 1.23456789 s is 12345678.9 ticks. The expected value is
	// rounded; cutting off the fraction would give 12345678.
	EXPECT_EQ(Intro->ActivationTime.GetTicks(), 12345679);
	// Cleared by hand so that the check after Activate(nullptr) shows the call setting it again.
	Intro->bNodeIsActive = false;
	Intro->Activate(nullptr);
	EXPECT_TRUE(Intro->bNodeIsActive);
	EXPECT_EQ(Intro->ActivationTime.GetTicks(), 12345679);
	// This manager lives in the transient package and has no owning actor, so it has no world to
	// read a time from. The node keeps its earlier time instead of falling back to zero.
	UMOMissionsManager* Homeless = NewObject<UMOMissionsManager>(GetTransientPackage());
	Intro->Activate(Homeless);
	EXPECT_EQ(Intro->ActivationTime.GetTicks(), 12345679);
}

TEST_F(FMissionTest, MissionNamesFollowTheAssetNameAlsoForASecondCopy)
{
	UMission* Escort = BuildEscort("M_Escort_Long_Way");
	EXPECT_EQ(Escort->AssetName, FName("M_Escort_Long_Way"));
	EXPECT_EQ(Escort->MissionName.ToString(), "M Escort Long Way");
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Escort, "Run2");
	UMission* Second = Manager->OngoingMissions[1];
	// The copy's object name differs from the template's, so its asset name and mission name
	// cannot be derived from its own object name and have to come from the template.
	EXPECT_NE(Second->GetFName(), Escort->GetFName());
	EXPECT_EQ(Second->AssetName, FName("M_Escort_Long_Way"));
	EXPECT_EQ(Second->MissionName.ToString(), "M Escort Long Way");

	UMission* Authored = FMissionBuilder("M_Authored")
	                         .Graph("Root")
	                         .Configure(
	                             [](UMission* M)
	                             {
		                             M->bUseAssetNameAsMissionName = false;
		                             M->MissionName = FText::FromString("The Long Night");
		                             // Called after the flag is switched off: it must still set
		                             // AssetName but leave the authored MissionName alone.
		                             M->UpdateAssetName();
	                             })
	                         .Build();
	Manager->StartMission(Authored, "Run1");
	EXPECT_EQ(Manager->OngoingMissions.Last()->MissionName.ToString(), "The Long Night");
	EXPECT_EQ(Manager->OngoingMissions.Last()->AssetName, FName("M_Authored"));
}

TEST_F(FMissionTest, DesignerObjectsFindTheirWorldThroughTheControllerOrTheManagersOwner)
{
	UReferencedMissionObject* Companion = NewObject<UReferencedMissionObject>(GetTransientPackage());
	UScriptedAction* Action = NewObject<UScriptedAction>(GetTransientPackage());
	// Only local pointers hold these two objects, and the garbage collection further down would
	// otherwise destroy them.
	Companion->AddToRoot();
	Action->AddToRoot();
	EXPECT_EQ(Companion->GetWorld(), nullptr);
	EXPECT_EQ(Action->GetWorld(), nullptr);

	Companion->MOMissionsManager = Manager;
	EXPECT_EQ(Companion->GetWorld(), World);
	// Class default objects belong to no world, so neither a default manager nor a manager owned
	// by a default actor may yield one.
	Companion->MOMissionsManager = GetMutableDefault<UMOMissionsManager>();
	EXPECT_EQ(Companion->GetWorld(), nullptr);
	UMOMissionsManager* OnDefaultActor = NewObject<UMOMissionsManager>(GetMutableDefault<AActor>());
	Companion->MOMissionsManager = OnDefaultActor;
	EXPECT_EQ(Companion->GetWorld(), nullptr);

	// The companion's manager still sits on the default actor here, so the world it now finds can
	// only come from the controller.
	Companion->PlayerControllerRef = PC;
	Action->PlayerControllerRef = PC;
	EXPECT_EQ(Companion->GetWorld(), World);
	EXPECT_EQ(Action->GetWorld(), World);
	Action->PlayerControllerRef = GetMutableDefault<APlayerController>();
	EXPECT_EQ(Action->GetWorld(), nullptr);

	Companion->MOMissionsManager = Manager;
	PC->Destroy();
	Engine.CollectGarbage();
	// PC is cleared along with the action's reference so that nothing goes on using the destroyed
	// controller. The companion then falls back to its manager, while the action has no second
	// route to a world.
	Action->PlayerControllerRef = PC = nullptr;
	EXPECT_EQ(Companion->GetWorld(), World);
	EXPECT_EQ(Action->GetWorld(), nullptr);
	Companion->RemoveFromRoot();
	Action->RemoveFromRoot();
}
