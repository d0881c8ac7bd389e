// Whole event traces of starts, completions and endings, compared entry by entry.
#include "MOTestFixture.h"

TEST_F(FMissionTest, StartingTheEscortRaisesTheWholeTraceInOrder)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	EXPECT_THAT(Take(), ElementsAre("R.Construct(Manager, M_Escort:Run1)",
	                                "A1.ExecuteAction(PC, Intro, NodeActivated, none)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Intro)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Reach)",
	                                "OnMissionObjectiveActivated(M_Escort:Run1, Reach)", "R.NodeActivated(Reach)",
	                                "R.NodeActivated(Intro)", "R.MissionStarted(PC, false)",
	                                "OnMissionStarted(M_Escort:Run1)", "OnLastActiveMissionChanged(M_Escort:Run1)",
	                                "OnMissionsChanged([M_Escort:Run1], [], [])"));
	EXPECT_THAT(Manager->Calls, ElementsAre("MultiStartMission"));
}

TEST_F(FMissionTest, CompletingTheObjectiveTwiceEndsTheMissionInTraceOrder)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Take();
	Manager->CompleteObjective("ReachGate");
	EXPECT_THAT(Take(), ElementsAre("OnMissionObjectiveCompleted(M_Escort:Run1, Reach)"));
	Manager->CompleteObjective("ReachGate");
	EXPECT_THAT(Take(), ElementsAre("A2.ExecuteAction(PC, Reach, ObjectiveCompleted, M_Escort:Run1)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Won)", "OnMissionEnded(M_Escort:Run1, true)",
	                                "OnMissionsChanged([], [M_Escort:Run1], [])", "R.NodeActivated(Won)",
	                                "OnMissionObjectiveCompleted(M_Escort:Run1, Reach)"));
	// The node's title is not its key once the objective asset names it.
	Manager->CompleteObjective("Reach");
	EXPECT_TRUE(Take().empty());
	ASSERT_EQ(Manager->SuccessfulMissions.Num(), 1);
	EXPECT_EQ(Manager->SuccessfulMissions[0]->MissionState, EMissionState::Successful);
}
