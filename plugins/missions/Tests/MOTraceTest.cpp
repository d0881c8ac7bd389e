// Whole event traces of starts, completions and endings, compared entry by entry.
#include "MOTestFixture.h"

// Intro is no objective, so one StartMission call runs through it and stops at Reach. The
// companion hears of Reach before Intro, because its call for a node comes after the nodes that
// follow have been activated.
TEST_F(FMissionTest, StartingTheEscortRaisesTheWholeTraceInOrder)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	EXPECT_THAT(Take(),
	            ElementsAre("R.Construct(Manager, M_Escort:Run1)", "A1.ExecuteAction(PC, Intro, NodeActivated, none)",
	                        "OnMissionNodeActivated(M_Escort:Run1, Intro)",
	                        "OnMissionNodeActivated(M_Escort:Run1, Reach)",
	                        "OnMissionObjectiveActivated(M_Escort:Run1, Reach)", "R.NodeActivated(Reach)",
	                        "R.NodeActivated(Intro)", "R.MissionStarted(PC, false)", "OnMissionStarted(M_Escort:Run1)",
	                        "OnLastActiveMissionChanged(M_Escort:Run1)", "OnMissionsChanged([M_Escort:Run1], [], [])"));
	// One multicast stands for the whole start; a second net call raised along the way would fail
	// this exact match.
	EXPECT_THAT(Manager->Calls, ElementsAre("MultiStartMission"));
}

TEST_F(FMissionTest, CompletingTheObjectiveTwiceEndsTheMissionInTraceOrder)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	// Drops the start's entries, so the next match holds only what the completion raises.
	Take();
	Manager->CompleteObjective("ReachGate");
	// ReachGate is built with x2: the first completion raises the objective's event but neither
	// runs A2 nor leaves the node.
	EXPECT_THAT(Take(), ElementsAre("OnMissionObjectiveCompleted(M_Escort:Run1, Reach)"));
	Manager->CompleteObjective("ReachGate");
	// The second completion moves on. The objective's own event comes last, so its listeners find
	// the mission already ended.
	EXPECT_THAT(Take(), ElementsAre("A2.ExecuteAction(PC, Reach, ObjectiveCompleted, M_Escort:Run1)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Won)", "OnMissionEnded(M_Escort:Run1, true)",
	                                "OnMissionsChanged([], [M_Escort:Run1], [])", "R.NodeActivated(Won)",
	                                "OnMissionObjectiveCompleted(M_Escort:Run1, Reach)"));
	// The node's title is not its key once the objective asset names it.
	Manager->CompleteObjective("Reach");
	EXPECT_TRUE(Take().empty());
	// Asserted, not expected, so that an empty list stops the test before element 0 is read.
	ASSERT_EQ(Manager->SuccessfulMissions.Num(), 1);
	EXPECT_EQ(Manager->SuccessfulMissions[0]->MissionState, EMissionState::Successful);
}

class FMissionEndStateTest : public FMissionTest, public ::testing::WithParamInterface<const char*>
{
};

// The parameter is spliced into the graph as the end node's state: "none" gives Lost:end(none),
// which must fail the mission just as "failure" does.
TEST_P(FMissionEndStateTest, AnEndNodeThatIsNotSuccessfulFailsTheMission)
{
	UMission* Mission = FMissionBuilder("M_Lose")
	                        .Graph(FString("Intro -> Reach:obj(ReachGate) -> Lost:end(") + GetParam() + ")")
	                        .Companion("R")
	                        .Build();
	Manager->StartMission(Mission, "Run1");
	Take();
	Manager->CompleteObjective("ReachGate");
	EXPECT_THAT(Take(), ElementsAre("OnMissionNodeActivated(M_Lose:Run1, Lost)", "OnMissionEnded(M_Lose:Run1, false)",
	                                "OnMissionsChanged([], [], [M_Lose:Run1])", "R.NodeActivated(Lost)",
	                                "OnMissionObjectiveCompleted(M_Lose:Run1, Reach)"));
	ASSERT_EQ(Manager->FailureMissions.Num(), 1);
	EXPECT_EQ(Manager->FailureMissions[0]->MissionState, EMissionState::Failure);
}
INSTANTIATE_TEST_SUITE_P(States, FMissionEndStateTest, ::testing::Values("failure", "none"));

// Two copies of one asset run side by side, so ending by asset has to choose between them, while
// ending by copy names one exactly.
TEST_F(FMissionTest, EndingAnAssetAbortsItsFirstOngoingCopyOnceAndItsObjectivesGoQuiet)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Escort, "Run2");
	Take();
	// Given the asset and not a copy, the call ends Run1, the first started, and leaves Run2
	// ongoing.
	Manager->EndMission(Escort, false);
	EXPECT_THAT(Take(), ElementsAre("OnMissionEnded(M_Escort:Run1, false)",
	                                "OnMissionsChanged([M_Escort:Run2], [], [M_Escort:Run1])"));
	UMission* Aborted = Manager->FailureMissions[0];
	// A mission that has ended stays as it ended: asking for success now changes no state and
	// raises no event.
	Manager->EndMission(Aborted, true);
	EXPECT_TRUE(Take().empty());
	// Run2 is still ongoing with the same objective name, so the calls are not idle; the aborted
	// copy must still count 0 repetitions.
	Manager->CompleteObjective("ReachGate");
	Manager->CompleteObjective("ReachGate");
	EXPECT_EQ(Node<UMOObjectiveNode>(Aborted, "Reach")->CurrentRepetitionsCount, 0);
	EXPECT_EQ(Aborted->MissionState, EMissionState::Failure);
	// A single entry shows that the second EndMission did not list the copy again.
	EXPECT_THAT(Manager->FailureMissions, ElementsAre(Aborted));
}

// The end is reached inside the start itself, so OnMissionEnded precedes OnMissionStarted and
// OnMissionsChanged comes twice with the same lists, once for the end and once for the start.
TEST_F(FMissionTest, AStartNodeThatIsAnEndNodeEndsTheMissionBeforeItIsAnnouncedAsStarted)
{
	UMission* Mission = FMissionBuilder("M_Instant").Graph("Start:end(success)").Companion("R").Build();
	Manager->StartMission(Mission, "Run1");
	EXPECT_THAT(Take(),
	            ElementsAre("R.Construct(Manager, M_Instant:Run1)", "OnMissionNodeActivated(M_Instant:Run1, Start)",
	                        "OnMissionEnded(M_Instant:Run1, true)", "OnMissionsChanged([], [M_Instant:Run1], [])",
	                        "R.NodeActivated(Start)", "R.MissionStarted(PC, false)", "OnMissionStarted(M_Instant:Run1)",
	                        "OnLastActiveMissionChanged(M_Instant:Run1)",
	                        "OnMissionsChanged([], [M_Instant:Run1], [])"));
}

TEST_F(FMissionTest, ARestoreRecoversFailedThenSuccessfulThenOngoingCopiesAndAnnouncesTheListsOnce)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Won");
	// Two completions because of x2; they end this copy in success before the next one starts.
	Manager->CompleteObjective("ReachGate");
	Manager->CompleteObjective("ReachGate");
	Manager->StartMission(Escort, "Lost");
	// Won has already ended, so Lost is the only ongoing copy the template can stand for here.
	Manager->EndMission(Manager->GetMissionByTemplate(Escort), false);
	Manager->StartMission(Escort, "Going");
	// Taken while each of the three lists holds one copy, then loaded back into the same manager.
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Manager->GetSavegameMissionsObject());
	Take();
	Manager->LoadMissionsFromObject(Save);
	// The start order was Won, Lost, Going, so the trace shows the lists' order and not the order
	// of starting. Unlike a fresh start, MissionStarted (now with true) precedes Construct, and A1
	// does not run again.
	EXPECT_THAT(Take(), ElementsAre("R.MissionStarted(PC, true)", "R.Construct(Manager, M_Escort:Lost)",
	                                "OnMissionRecovered(M_Escort:Lost)", "R.MissionStarted(PC, true)",
	                                "R.Construct(Manager, M_Escort:Won)", "OnMissionRecovered(M_Escort:Won)",
	                                "R.MissionStarted(PC, true)", "R.Construct(Manager, M_Escort:Going)",
	                                "OnMissionRecovered(M_Escort:Going)",
	                                "OnMissionsChanged([M_Escort:Going], [M_Escort:Won], [M_Escort:Lost])"));
	// Take clears the event log but not Calls, which still holds the calls of the starts above;
	// hence Contains and not an exact match.
	EXPECT_THAT(Manager->Calls, ::testing::Contains(FString("ClientRecovery")));
}
