// The sound behaviour where a literal reading would crash, lose progress or let machines disagree.
#include "MOTestFixture.h"

namespace
{
// Each test puts the manager into an awkward state, such as a missing asset, a looping graph, a
// re-entrant call or an odd save object, and checks what survives it. Missions are built from
// graph text, started and completed through the manager, and often saved and loaded back. The
// outcome is read from the manager's lists, from the event log that Take hands over and empties,
// or from captured log output. A load replaces the running copies, so tests fetch them from the
// lists again afterwards. This helper turns a copy's history into node names, oldest first, for
// order checks.
TArray<FString> HistoryOf(const UMission* Copy)
{
	TArray<FString> Names;
	for (const UMOTextNode* Node : Copy->NodesHistory)
		Names.Add(Node->GetName());
	return Names;
}
} // namespace

TEST_F(FMissionTest, AStartOfAMissionTheReceiverCannotResolveIsDropped)
{
	// The receiving half is called directly, since this is where a mission arrives as null when
	// its asset does not resolve.
	Manager->MultiStartMission(nullptr, "Run1", nullptr);
	EXPECT_TRUE(Manager->OngoingMissions.IsEmpty());
	EXPECT_TRUE(Take().empty());
}

TEST_F(FMissionTest, ASavedMissionWhoseAssetIsGoneIsSkippedWithAWarning)
{
	UMission* Gone = FMissionBuilder("M_Gone").Graph("Root -> Goal:obj(Goal)").Companion("R").Build();
	UMission* Stay = BuildEscort();
	Manager->StartMission(Gone, "Run1");
	Manager->StartMission(Stay, "Run1");
	Manager->SaveMissionsToSlot("Gone", 0);
	// Renaming after the save leaves the stored path pointing at nothing, while M_Escort, saved
	// under the same identifier, still resolves.
	Gone->Rename(TEXT("M_Renamed"));
	Take();
	FLogCapture Capture;
	Manager->LoadMissionsFromSlot("Gone", 0);
	EXPECT_TRUE(Capture.Contains("/Game/Missions/M_Gone.M_Gone"));
	// M_Gone also has a companion named R, so a partial restore of it would show up here. On
	// recovery the companion gets MissionStarted before Construct.
	EXPECT_THAT(Take(), ElementsAre("R.MissionStarted(PC, true)", "R.Construct(Manager, M_Escort:Run1)",
	                                "OnMissionRecovered(M_Escort:Run1)", "OnMissionsChanged([M_Escort:Run1], [], [])"));
}

TEST_F(FMissionTest, ACopyWithoutATemplateIsWrittenWithAnEmptyClassPath)
{
	UMissionSaveGame* Save = NewObject<UMissionSaveGame>(GetTransientPackage());
	Save->WriteMissionData(NewObject<UMission>(GetTransientPackage()));
	ASSERT_EQ(Save->SaveData.MissionDatas.Num(), 1);
	EXPECT_TRUE(Save->SaveData.MissionDatas[0].MissionClass.IsEmpty());
	EXPECT_TRUE(Save->SaveData.MissionDatas[0].MissionName.IsNone());
	// MissionNames runs parallel to MissionDatas, so even a nameless copy must add an element to
	// keep the indices aligned.
	EXPECT_THAT(Save->SaveData.MissionNames, ElementsAre(FName()));
}

TEST_F(FMissionTest, ALoopInTheGraphIsNotFollowedAndEachCopyReportsItOnce)
{
	// A has two parents, Root and B. Without "any" it would wait for B, which only A can activate,
	// and the loop would never be entered.
	UMission* Text = FMissionBuilder("M_TextLoop").Graph("Root -> A(any) -> B -> A").Build();
	UMission* Objective = FMissionBuilder("M_GoalLoop").Graph("Root -> O:obj(Goal, any) -> T -> O").Build();
	FLogCapture Capture;
	Manager->StartMission(Text, "Run");
	// A is still being activated when B leads back to it, so the walk stops there instead of
	// recursing.
	EXPECT_EQ(HistoryOf(Manager->OngoingMissions[0]), (TArray<FString>{"Root", "A", "B"}));
	EXPECT_EQ(Capture.Count("loops back"), 1);

	Manager->StartMission(Objective, "Run");
	// Taken before Goal is completed, so the later load must go back to a history of Root and O
	// with the objective still open.
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Manager->CompleteObjective("Goal");
	// O waits for its completion between its activation and its children, so by the time T leads
	// back to it, its first activation is over and a second one is legitimate.
	EXPECT_EQ(HistoryOf(Manager->OngoingMissions[1]), (TArray<FString>{"Root", "O", "T", "O"}));
	Manager->LoadMissionsFromObject(Save);
	EXPECT_EQ(HistoryOf(Manager->OngoingMissions[1]), (TArray<FString>{"Root", "O"}));
	EXPECT_TRUE(Manager->OngoingMissions[1]->IsObjectiveActive("Goal"));
	// Two copies before the load and two made by it.
	EXPECT_EQ(Capture.Count("loops back"), 4);
}

TEST_F(FMissionTest, ADoneActionThatCompletesItsOwnObjectiveRunsItsCompletionOnce)
{
	UMission* Mission = FMissionBuilder("M_Echo")
	                        .Graph("Root -> Goal:obj(Goal, done: Again) -> After")
	                        .OnAction("Again", [&](auto...) { Manager->CompleteObjective("Goal"); })
	                        .Build();
	Manager->StartMission(Mission, "Run");
	Take();
	Manager->CompleteObjective("Goal");
	// One pass only: the done action, then the child node, then the completion event.
	EXPECT_THAT(Take(), ElementsAre("Again.ExecuteAction(PC, Goal, ObjectiveCompleted, M_Echo:Run)",
	                                "OnMissionNodeActivated(M_Echo:Run, After)",
	                                "OnMissionObjectiveCompleted(M_Echo:Run, Goal)"));
	// The second completion call was made and counted, so it is the handling of the call that
	// ignores it.
	EXPECT_THAT(Manager->Calls, ElementsAre("MultiStartMission", "MultiCompleteObjective", "MultiCompleteObjective"));
}

TEST_F(FMissionTest, ACompletionRaisedByADoneActionRunsAfterTheRunningOne)
{
	// C has two parents and no "any", so it needs both A and B done.
	UMission* Mission = FMissionBuilder("M_Push")
	                        .Graph("Root -> A:obj(GoalA, done: Push) -> C")
	                        .Graph("Root -> B:obj(GoalB) -> C")
	                        .OnAction("Push", [&](auto...) { Manager->CompleteObjective("GoalB"); })
	                        .Build();
	Manager->StartMission(Mission, "Run");
	Manager->CompleteObjective("GoalA");
	// A and B enter the history at the start. A's completion cannot open C while B is pending; B's
	// completion, run afterwards, does, and C appears once.
	EXPECT_EQ(HistoryOf(Manager->OngoingMissions[0]), (TArray<FString>{"Root", "A", "B", "C"}));
}

TEST_F(FMissionTest, AStartFromARecoveryListenerSurvivesTheRestOfTheRestore)
{
	// The root is itself an end node, so the mission succeeds as soon as it starts and is saved in
	// the successful list.
	UMission* Instant = FMissionBuilder("M_Instant").Graph("Start:end(success)").Build();
	UMission* Next = FMissionBuilder("M_Next").Graph("Root").Build();
	Manager->StartMission(Instant, "Done");
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Listener->Reaction = [&](const FString& Entry)
	{
		if (Entry == "OnMissionRecovered(M_Instant:Done)")
			Manager->StartMission(Next, "Again");
	};
	Take();
	Manager->LoadMissionsFromObject(Save);
	EXPECT_TRUE(Manager->IsMissionInProgress(Next, "Again"));
	// The restore first reports its own lists, without M_Next; only then does the start requested
	// by the listener take effect, so the restore cannot overwrite it.
	EXPECT_THAT(Take(), ElementsAre("OnMissionRecovered(M_Instant:Done)", "OnMissionsChanged([], [M_Instant:Done], [])",
	                                "OnMissionNodeActivated(M_Next:Again, Root)", "OnMissionStarted(M_Next:Again)",
	                                "OnLastActiveMissionChanged(M_Next:Again)",
	                                "OnMissionsChanged([M_Next:Again], [M_Instant:Done], [])"));
}

TEST_F(FMissionTest, SavingIntoAnObjectAgainKeepsOnlyTheLatestProgress)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	UMissionSaveGame* Save = NewObject<UMissionSaveGame>(GetTransientPackage());
	Manager->SaveMissionsToObject(Save);
	Manager->CompleteObjective("ReachGate");
	Manager->CompleteObjective("ReachGate");
	Manager->SaveMissionsToObject(Save);
	// One entry, not two: the second save replaces the first, in which Run1 was still ongoing.
	EXPECT_EQ(Save->SaveData.MissionDatas.Num(), 1);
	EXPECT_TRUE(Save->SaveData.OngoingMissionsTemplates.IsEmpty());
	Manager->LoadMissionsFromObject(Save);
	EXPECT_TRUE(Manager->IsMissionCompleted(Escort, "Run1"));
	EXPECT_TRUE(Manager->OngoingMissions.IsEmpty());

	// An object written by appending lists the pair twice; it still makes one copy.
	UMissionSaveGame* Appended = NewObject<UMissionSaveGame>(GetTransientPackage());
	Manager->StartMission(Escort, "Run2");
	Appended->WriteMissions(Manager->OngoingMissions, {}, {});
	Manager->CompleteObjective("ReachGate");
	Manager->CompleteObjective("ReachGate");
	Appended->WriteMissions({}, Manager->SuccessfulMissions, {});
	Manager->LoadMissionsFromObject(Appended);
	// Three pairs are listed: Run2 as ongoing, then Run1 and Run2 as successful. They make two
	// copies, and for Run2 the finished state wins over the ongoing one.
	EXPECT_EQ(Manager->OngoingMissions.Num() + Manager->SuccessfulMissions.Num(), 2);
	EXPECT_FALSE(Manager->IsMissionInProgress(Escort, "Run2"));
	EXPECT_TRUE(Manager->IsMissionCompleted(Escort, "Run2"));
}

TEST_F(FMissionTest, EachCopyFindsItsOwnEntryAndEntriesWithoutAPathMatchByName)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Manager->CompleteObjective("ReachGate");
	Manager->StartMission(Escort, "Run2");
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Manager->LoadMissionsFromObject(Save);
	EXPECT_EQ(Node<UMOObjectiveNode>(Manager->OngoingMissions[0], "Reach")->CurrentRepetitionsCount, 1);
	EXPECT_EQ(Node<UMOObjectiveNode>(Manager->OngoingMissions[1], "Reach")->CurrentRepetitionsCount, 0);
	// Strips path and identifier to imitate entries written without them.
	for (FMissionData& Entry : Save->SaveData.MissionDatas)
	{
		Entry.MissionPath.Empty();
		Entry.MissionID = FName();
	}
	Manager->LoadMissionsFromObject(Save);
	// Both copies now match the first entry named M_Escort, which is Run1's, so Run2 comes back
	// with a count of 1 instead of 0.
	EXPECT_EQ(Node<UMOObjectiveNode>(Manager->OngoingMissions[1], "Reach")->CurrentRepetitionsCount, 1);
}

TEST_F(FMissionTest, TheHistoryComesBackInActivationOrderWhateverTheTimes)
{
	UMission* Mission = FMissionBuilder("M_Times").Graph("Root -> Goal:obj(Goal) -> Late -> Later:obj(Next)").Build();
	World->SetRealTimeSeconds(100.0);
	Manager->StartMission(Mission, "Run");
	// As after a level change: real time starts again.
	World->SetRealTimeSeconds(5.0);
	// Root and Goal were activated at 100 seconds, Late and Later at 5. Sorting by time would put
	// Late first, so the saved order has to decide.
	Manager->CompleteObjective("Goal");
	const TArray<FString> Before = HistoryOf(Manager->OngoingMissions[0]);
	Manager->LoadMissionsFromObject(Manager->GetSavegameMissionsObject());
	EXPECT_EQ(HistoryOf(Manager->OngoingMissions[0]), Before);
	EXPECT_EQ(Before, (TArray<FString>{"Root", "Goal", "Late", "Later"}));
}

TEST_F(FMissionTest, AClientAppliesAnEmptyRecoveryAsTheAuthorityDid)
{
	Manager->StartMission(BuildEscort(), "Run1");
	Owner->SetRole(ROLE_SimulatedProxy);
	// Empty data must still clear the running copy and raise the change event, or the client would
	// keep a mission the authority has dropped.
	Manager->ClientRecovery_Implementation(FMissionSavegameData());
	EXPECT_TRUE(Manager->OngoingMissions.IsEmpty());
	EXPECT_THAT(Take(), ::testing::Contains(FString("OnMissionsChanged([], [], [])")));
}

TEST_F(FMissionTest, ASaveGameValueSetBackToItsClassDefaultStaysThere)
{
	UMission* Mission =
	    FMissionBuilder("M_Default")
	        .Graph("Root -> Goal:obj(Goal)")
	        .Companion("R")
	        .CompanionVariable("Score", true)
	        .Configure([](UMission* M) { FMissionBuilder::SetVariable(M->ReferencedMissionObject, "Score", 5); })
	        .Build();
	Manager->StartMission(Mission, "Run");
	UMission* Copy = Manager->OngoingMissions[0];
	EXPECT_EQ(FMissionBuilder::GetVariable(Copy->ReferencedMissionObject, "Score"), 5);
	// The asset holds 5 and the class default is 0. If the save left out values equal to the
	// default, the new copy would keep the asset's 5.
	FMissionBuilder::SetVariable(Copy->ReferencedMissionObject, "Score", 0);
	Manager->LoadMissionsFromObject(Manager->GetSavegameMissionsObject());
	EXPECT_EQ(FMissionBuilder::GetVariable(Manager->OngoingMissions[0]->ReferencedMissionObject, "Score"), 0);
}

TEST_F(FMissionTest, RestoredCopiesShowTheirAssetsNameWhileTheDroppedOnesStillLive)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Manager->LoadMissionsFromObject(Manager->GetSavegameMissionsObject());
	UMission* Copy = Manager->OngoingMissions[0];
	// The object name of a copy is no guide to its asset, so the displayed names must come from
	// the template.
	EXPECT_NE(Copy->GetFName(), FName("M_Escort"));
	EXPECT_EQ(Copy->AssetName, FName("M_Escort"));
	EXPECT_EQ(Copy->MissionName.ToString(), "M Escort");
}

TEST_F(FMissionTest, AFailedSlotSaveIsLogged)
{
	FLogCapture Capture;
	Manager->SaveMissionsToSlot("..", 0);
	EXPECT_TRUE(Capture.Contains("missions could not be saved to slot \"..\""));
}
