// The manager's refusals, its queries and its rules for several missions, listeners and companion objects.
#include "MOTestFixture.h"

namespace
{
// What a refusal must leave alone.
struct FManagerState
{
	TArray<UMission*> Ongoing, Successful, Failure;
	explicit FManagerState(const UMOMissionsManager* M)
	    : Ongoing(M->OngoingMissions), Successful(M->SuccessfulMissions), Failure(M->FailureMissions)
	{
	}
	bool operator==(const FManagerState&) const = default;
};
} // namespace

TEST_F(FMissionTest, RefusedRequestsChangeNothingAndSendNothing)
{
	UMission* Escort = BuildEscort();
	UMission* Instant = FMissionBuilder("M_Instant").Graph("Start:end(success)").Build();
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Instant, "Done");
	UMission* Running = Manager->OngoingMissions[0];
	struct FCase
	{
		const char* What;
		std::function<void()> Request;
	};
	const FCase Cases[] = {
	    {"a null mission", [&] { Manager->StartMission(nullptr, "Run1"); }},
	    {"a null objective asset", [&] { Manager->CompleteObjectiveByAsset(nullptr); }},
	    {"a pair already running", [&] { Manager->StartMission(Escort, "Run1"); }},
	    {"a pair already finished", [&] { Manager->StartMission(Instant, "Done"); }},
	    {"ending a finished mission", [&] { Manager->EndMission(Manager->SuccessfulMissions[0], false); }},
	    {"ending an asset without an ongoing copy", [&] { Manager->EndMission(Instant, false); }},
	    {"a client starting",
	     [&]
	     {
		     Owner->SetRole(ROLE_SimulatedProxy);
		     Manager->StartMission(Escort, "Run2");
		     Manager->CompleteObjective("ReachGate");
		     Manager->CompleteObjectiveByAsset(FMissionBuilder::Objective("ReachGate"));
		     Manager->LoadMissionsFromObject(Manager->GetSavegameMissionsObject());
		     Owner->SetRole(ROLE_Authority);
	     }},
	};
	for (const FCase& Case : Cases)
	{
		const FManagerState Before(Manager);
		Take();
		Manager->Calls.Reset();
		Case.Request();
		EXPECT_TRUE(FManagerState(Manager) == Before) << Case.What;
		EXPECT_TRUE(Take().empty()) << Case.What;
		EXPECT_TRUE(Manager->Calls.IsEmpty()) << Case.What;
		EXPECT_EQ(Node<UMOObjectiveNode>(Running, "Reach")->CurrentRepetitionsCount, 0) << Case.What;
	}
	// An unknown name is sent, and changes nothing anywhere.
	Manager->CompleteObjective("Nowhere");
	EXPECT_TRUE(Take().empty());
	EXPECT_EQ(Node<UMOObjectiveNode>(Running, "Reach")->CurrentRepetitionsCount, 0);
}

TEST_F(FMissionTest, QueriesCompareTheAssetAndIdentifierNotACopy)
{
	UMission* Escort = BuildEscort();
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Escort, "Run2");
	UMission* First = Manager->OngoingMissions[0];
	EXPECT_TRUE(Manager->IsMissionInProgress(Escort, "Run1"));
	EXPECT_FALSE(Manager->IsMissionInProgress(First, "Run1"));
	EXPECT_FALSE(Manager->IsMissionInProgress(Escort, "Run3"));
	EXPECT_TRUE(Manager->IsMissionObjectiveInProgress(Escort, "Run1", "ReachGate"));
	EXPECT_FALSE(Manager->IsMissionObjectiveInProgress(First, "Run1", "ReachGate"));
	EXPECT_FALSE(Manager->IsMissionObjectiveInProgress(Escort, "Run1", "Reach"));
	EXPECT_EQ(Manager->GetMissionByTemplate(Escort), First);
	EXPECT_EQ(Manager->GetMissionByTemplate(First), nullptr);
	Manager->EndMission(First, true);
	EXPECT_TRUE(Manager->IsMissionCompleted(Escort, "Run1"));
	EXPECT_FALSE(Manager->IsMissionCompleted(First, "Run1"));
	EXPECT_EQ(Manager->GetMissionByTemplate(Escort), Manager->OngoingMissions[0]);
	EXPECT_THAT(Manager->GetMissionsFinished(), ElementsAre(First));
	EXPECT_THAT(Manager->GetMissionsInProgress(), ElementsAre(Manager->OngoingMissions[0]));
}

TEST_F(FMissionTest, WithoutTheStartedBitNoCopyBecomesTheLastActiveMission)
{
	UMission* Quiet = FMissionBuilder("M_Quiet")
	                      .Graph("Root -> Goal:obj(Goal) -> Won:end(success)")
	                      .Configure([](UMission* M) { M->ChangeLastActiveReasons = 0b110; })
	                      .Build();
	Manager->StartMission(Quiet, "Run");
	Manager->CompleteObjective("Goal");
	for (const FString& Entry : Take())
		EXPECT_EQ(Entry.Find("OnLastActiveMissionChanged"), INDEX_NONE) << *Entry;
}

TEST_F(FMissionTest, ASharedObjectiveNameAdvancesEveryMissionThatWaitsForIt)
{
	UMission* Escort = BuildEscort();
	UMission* Patrol = FMissionBuilder("M_Patrol").Graph("Root -> Gate:obj(ReachGate) -> Won:end(success)").Build();
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Patrol, "Run1");
	Manager->CompleteObjective("ReachGate");
	EXPECT_TRUE(Manager->IsMissionCompleted(Patrol, "Run1"));
	EXPECT_EQ(Node<UMOObjectiveNode>(Manager->GetMissionByTemplate(Escort), "Reach")->CurrentRepetitionsCount, 1);
	Manager->CompleteObjectiveByAsset(FMissionBuilder::Objective("ReachGate"));
	EXPECT_TRUE(Manager->IsMissionCompleted(Escort, "Run1"));
}

TEST_F(FMissionTest, AStartFromAnEndedListenerRunsAfterTheRunningCompletionReturns)
{
	UMission* Escort = BuildEscort();
	UMission* Next = FMissionBuilder("M_Next").Graph("Root").Build();
	Listener->Reaction = [&](const FString& Entry)
	{
		if (Entry == "OnMissionEnded(M_Escort:Run1, true)")
			Manager->StartMission(Next, "After");
	};
	Manager->StartMission(Escort, "Run1");
	Manager->CompleteObjective("ReachGate");
	Take();
	Manager->CompleteObjective("ReachGate");
	EXPECT_THAT(Take(), ElementsAre("A2.ExecuteAction(PC, Reach, ObjectiveCompleted, M_Escort:Run1)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Won)", "OnMissionEnded(M_Escort:Run1, true)",
	                                "OnMissionsChanged([], [M_Escort:Run1], [])", "R.NodeActivated(Won)",
	                                "OnMissionObjectiveCompleted(M_Escort:Run1, Reach)",
	                                "OnMissionNodeActivated(M_Next:After, Root)", "OnMissionStarted(M_Next:After)",
	                                "OnLastActiveMissionChanged(M_Next:After)",
	                                "OnMissionsChanged([M_Next:After], [M_Escort:Run1], [])"));
	EXPECT_THAT(Manager->Calls, ElementsAre("MultiStartMission", "MultiCompleteObjective", "MultiCompleteObjective",
	                                        "MultiStartMission"));
}

TEST_F(FMissionTest, ARuntimeCompanionPassedToTheStartIsUsedItselfOnTheAuthority)
{
	UMission* Escort = BuildEscort();
	UReferencedMissionObject* Runtime = NewObject<UReferencedMissionObject>(Owner, FName("Runtime"));
	Manager->StartMission(Escort, "Run1", Runtime);
	UMission* Copy = Manager->OngoingMissions[0];
	EXPECT_EQ(Copy->ReferencedMissionObject, Runtime);
	EXPECT_EQ(Runtime->MOMissionsManager.Get(), Manager);
	EXPECT_EQ(Runtime->PlayerControllerRef.Get(), PC);
	Manager->StartMission(Escort, "Run2");
	UReferencedMissionObject* Own = Manager->OngoingMissions[1]->ReferencedMissionObject;
	EXPECT_NE(Own, Escort->ReferencedMissionObject);
	EXPECT_EQ(Own->GetOuter(), Manager->OngoingMissions[1]);
}

TEST_F(FMissionTest, EndingFromTheBroadcastOfTheCopysOwnNotificationUnbindsSafely)
{
	// An end node unbinds the manager from the notification that is broadcasting; the later nodes of the same
	// chain raise no manager event.
	UMission* Mission = FMissionBuilder("M_Fork").Graph("Root -> Stop:end(success)").Graph("Root -> After").Build();
	Manager->StartMission(Mission, "Run");
	UMission* Copy = Manager->SuccessfulMissions[0];
	EXPECT_THAT(Take(),
	            ElementsAre("OnMissionNodeActivated(M_Fork:Run, Root)", "OnMissionNodeActivated(M_Fork:Run, Stop)",
	                        "OnMissionEnded(M_Fork:Run, true)", "OnMissionsChanged([], [M_Fork:Run], [])",
	                        "OnMissionStarted(M_Fork:Run)", "OnLastActiveMissionChanged(M_Fork:Run)",
	                        "OnMissionsChanged([], [M_Fork:Run], [])"));
	EXPECT_TRUE(Node(Copy, "After")->bNodeIsActive);
	EXPECT_FALSE(Copy->OnNodeActivated.IsBoundToObject(Manager));
	EXPECT_TRUE(Copy->OnObjectiveCompleted.IsBoundToObject(Manager));
}
