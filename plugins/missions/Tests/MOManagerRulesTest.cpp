// The manager's refusals, its queries and its rules for several missions, listeners and companion objects.
#include "MOTestFixture.h"

namespace
{
// What a refusal must leave alone.
struct FManagerState
{
	// Copies of the three lists, so later changes to the manager's own lists show up as a
	// difference. Only the pointers are copied, so progress inside a mission needs a check of its
	// own.
	TArray<UMission*> Ongoing, Successful, Failure;
	explicit FManagerState(const UMOMissionsManager* M)
	    : Ongoing(M->OngoingMissions), Successful(M->SuccessfulMissions), Failure(M->FailureMissions)
	{
	}
	// Compares the lists element by element, so a changed order counts as a change too.
	bool operator==(const FManagerState&) const = default;
};
} // namespace

// Each case runs between a snapshot and the same four checks: lists, events, recorded calls and
// objective progress. To cover another refusal, add a row to the table.
TEST_F(FMissionTest, RefusedRequestsChangeNothingAndSendNothing)
{
	UMission* Escort = BuildEscort();
	// The graph is a single end node, so the mission finishes while it starts and its copy lands
	// in SuccessfulMissions, ready for the two cases about finished missions.
	UMission* Instant = FMissionBuilder("M_Instant").Graph("Start:end(success)").Build();
	Manager->StartMission(Escort, "Run1");
	Manager->StartMission(Instant, "Done");
	UMission* Running = Manager->OngoingMissions[0];
	struct FCase
	{
		const char* What;
		std::function<void()> Request;
	};
	// The requests capture by reference and run only in the loop, so an expression such as
	// SuccessfulMissions[0] is evaluated when its case runs, not here.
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
		     // The owner poses as a client for this one case. Without the switch back to
		     // ROLE_Authority, the request after the loop would be made as a client as well.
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
		// Drops the events logged so far, so the second Take() returns only what this request
		// caused.
		Take();
		Manager->Calls.Reset();
		Case.Request();
		EXPECT_TRUE(FManagerState(Manager) == Before) << Case.What;
		EXPECT_TRUE(Take().empty()) << Case.What;
		EXPECT_TRUE(Manager->Calls.IsEmpty()) << Case.What;
		// The snapshot compares pointers and would miss a repetition counted inside the running
		// copy, so the counter is checked directly.
		EXPECT_EQ(Node<UMOObjectiveNode>(Running, "Reach")->CurrentRepetitionsCount, 0) << Case.What;
	}
	// An unknown name is sent, and changes nothing anywhere.
	Manager->CompleteObjective("Nowhere");
	EXPECT_TRUE(Take().empty());
	EXPECT_EQ(Node<UMOObjectiveNode>(Running, "Reach")->CurrentRepetitionsCount, 0);
}

// The manager runs copies of an asset. Queries match on the asset that was started plus the
// identifier, so passing a running copy finds nothing, even with the right identifier.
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
	// "Reach" is the name of the node and "ReachGate" the name of its objective; the query goes by
	// the objective.
	EXPECT_FALSE(Manager->IsMissionObjectiveInProgress(Escort, "Run1", "Reach"));
	// Both runs come from Escort; the first one in the ongoing list is returned.
	EXPECT_EQ(Manager->GetMissionByTemplate(Escort), First);
	EXPECT_EQ(Manager->GetMissionByTemplate(First), nullptr);
	Manager->EndMission(First, true);
	EXPECT_TRUE(Manager->IsMissionCompleted(Escort, "Run1"));
	EXPECT_FALSE(Manager->IsMissionCompleted(First, "Run1"));
	// Ending Run1 moved Run2 to the front of the ongoing list, so the same query now returns
	// Run2's copy.
	EXPECT_EQ(Manager->GetMissionByTemplate(Escort), Manager->OngoingMissions[0]);
	EXPECT_THAT(Manager->GetMissionsFinished(), ElementsAre(First));
	EXPECT_THAT(Manager->GetMissionsInProgress(), ElementsAre(Manager->OngoingMissions[0]));
}

// The bit mask is set on the asset before the build, with its lowest bit clear. The mission then
// plays from start to successful end, and no entry of the whole log may announce a new last active
// mission.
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

// Patrol needs ReachGate once and Escort twice. The first completion ends Patrol and takes Escort
// to 1 of 2; the second, made through the asset instead of the name, takes Escort to 2 of 2 and
// ends it.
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

// The listener asks for a start while the manager is still inside CompleteObjective. The request
// has to wait until that completion has raised its last event.
TEST_F(FMissionTest, AStartFromAnEndedListenerRunsAfterTheRunningCompletionReturns)
{
	UMission* Escort = BuildEscort();
	UMission* Next = FMissionBuilder("M_Next").Graph("Root").Build();
	Listener->Reaction = [&](const FString& Entry)
	{
		// Matches one exact log entry, so the reaction fires for the successful end of this run
		// and for nothing else.
		if (Entry == "OnMissionEnded(M_Escort:Run1, true)")
			Manager->StartMission(Next, "After");
	};
	Manager->StartMission(Escort, "Run1");
	Manager->CompleteObjective("ReachGate");
	// Discards the events of the start and of the first repetition; the list below covers the
	// second repetition only.
	Take();
	Manager->CompleteObjective("ReachGate");
	// The order is the point: Reach's OnMissionObjectiveCompleted still comes before the first
	// event of M_Next, although the start was requested earlier, at OnMissionEnded.
	EXPECT_THAT(Take(), ElementsAre("A2.ExecuteAction(PC, Reach, ObjectiveCompleted, M_Escort:Run1)",
	                                "OnMissionNodeActivated(M_Escort:Run1, Won)", "OnMissionEnded(M_Escort:Run1, true)",
	                                "OnMissionsChanged([], [M_Escort:Run1], [])", "R.NodeActivated(Won)",
	                                "OnMissionObjectiveCompleted(M_Escort:Run1, Reach)",
	                                "OnMissionNodeActivated(M_Next:After, Root)", "OnMissionStarted(M_Next:After)",
	                                "OnLastActiveMissionChanged(M_Next:After)",
	                                "OnMissionsChanged([M_Next:After], [M_Escort:Run1], [])"));
	// Calls was not reset, so it covers the whole test. The nested start is recorded after the
	// completion that caused it.
	EXPECT_THAT(Manager->Calls, ElementsAre("MultiStartMission", "MultiCompleteObjective", "MultiCompleteObjective",
	                                        "MultiStartMission"));
}

// A companion passed to the start is taken as it is, not duplicated, and is given its manager and
// player controller. A start without one makes a duplicate for that copy.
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
	// The duplicate is neither the asset's companion nor shared between runs: its outer is the
	// copy it belongs to.
	EXPECT_NE(Own, Escort->ReferencedMissionObject);
	EXPECT_EQ(Own->GetOuter(), Manager->OngoingMissions[1]);
}

TEST_F(FMissionTest, EndingFromTheBroadcastOfTheCopysOwnNotificationUnbindsSafely)
{
	// An end node unbinds the manager from the notification that is broadcasting; the later nodes of the same
	// chain raise no manager event.
	UMission* Mission = FMissionBuilder("M_Fork").Graph("Root -> Stop:end(success)").Graph("Root -> After").Build();
	// Root leads to both Stop and After. Stop ends the mission while StartMission is still walking
	// the graph, so the copy is already in SuccessfulMissions when the call returns.
	Manager->StartMission(Mission, "Run");
	UMission* Copy = Manager->SuccessfulMissions[0];
	// The end is logged before OnMissionStarted because the graph runs first. After is missing
	// from the log, since the manager had stopped listening by then.
	EXPECT_THAT(Take(),
	            ElementsAre("OnMissionNodeActivated(M_Fork:Run, Root)", "OnMissionNodeActivated(M_Fork:Run, Stop)",
	                        "OnMissionEnded(M_Fork:Run, true)", "OnMissionsChanged([], [M_Fork:Run], [])",
	                        "OnMissionStarted(M_Fork:Run)", "OnLastActiveMissionChanged(M_Fork:Run)",
	                        "OnMissionsChanged([], [M_Fork:Run], [])"));
	// After was still activated although the mission had ended; only the manager's event for it is
	// absent.
	EXPECT_TRUE(Node(Copy, "After")->bNodeIsActive);
	EXPECT_FALSE(Copy->OnNodeActivated.IsBoundToObject(Manager));
	// Ending removes the binding for node activation but leaves the one for completed objectives.
	EXPECT_TRUE(Copy->OnObjectiveCompleted.IsBoundToObject(Manager));
}

TEST_F(FMissionTest, ACompletionVisitsTheWaitingCopiesInListOrderAlsoWhenTheyChangeDuringIt)
{
	// There is no end node, so a copy stays in the ongoing list after its objective is completed.
	UMission* Gate = FMissionBuilder("M_Gate").Graph("Root -> Gate:obj(Gate)").Build();
	UMission* Other = FMissionBuilder("M_Other").Graph("Root -> Elsewhere:obj(Elsewhere)").Build();
	// Its first objective waits for another name, so this copy does not wait for "Gate" when the
	// completion begins.
	UMission* Late = FMissionBuilder("M_Late").Graph("Root -> Wait:obj(Wait) -> Late:obj(Gate)").Build();
	Manager->StartMission(Gate, "Run1");
	Manager->StartMission(Gate, "Run2");
	Manager->StartMission(Other, "Run1");
	Manager->StartMission(Gate, "Run3");
	Manager->StartMission(Late, "Run4");
	UMission* Second = Manager->OngoingMissions[1];
	UMission* Fifth = Manager->OngoingMissions[4];
	// Game code, from the first copy's completion: it ends the second copy and makes the last one wait for the name.
	Listener->Reaction = [&](const FString& Entry)
	{
		if (Entry != "OnMissionObjectiveCompleted(M_Gate:Run1, Gate)")
			return;
		// Unlike a start or a completion, this end takes effect at once, inside the running
		// completion.
		Manager->EndMission(Second, false);
		// Activates the node directly, without completing Wait first.
		Fifth->ActivateNode(Node<UMOTextNode>(Fifth, "Late"));
	};
	Take();
	Manager->CompleteObjective("Gate");
	// Run2 had already moved to the failed list and still gets its completion, in its old place
	// before Run3. Run4 began to wait during the completion and is reached last. M_Other waits for
	// another name and logs nothing.
	EXPECT_THAT(
	    Take(),
	    ElementsAre("OnMissionObjectiveCompleted(M_Gate:Run1, Gate)", "OnMissionEnded(M_Gate:Run2, false)",
	                "OnMissionsChanged([M_Gate:Run1, M_Other:Run1, M_Gate:Run3, M_Late:Run4], [], "
	                "[M_Gate:Run2])",
	                "OnMissionNodeActivated(M_Late:Run4, Late)", "OnMissionObjectiveActivated(M_Late:Run4, Late)",
	                "OnMissionObjectiveCompleted(M_Gate:Run2, Gate)", "OnMissionObjectiveCompleted(M_Gate:Run3, Gate)",
	                "OnMissionObjectiveCompleted(M_Late:Run4, Late)"));
	Listener->Reaction = nullptr;

	// A list changed from outside the manager: the completion follows the list as it stands.
	Manager->StartMission(Gate, "Run5");
	Manager->StartMission(Gate, "Run6");
	// Edits the list behind the manager's back, while Run5 still waits for "Gate".
	Manager->OngoingMissions.RemoveAll([](const UMission* Copy) { return Copy->MissionID == FName("Run5"); });
	Take();
	Manager->CompleteObjective("Gate");
	// Run5 is gone from the list and must not react. The older copies have already completed their
	// objective, which leaves Run6.
	EXPECT_THAT(Take(), ElementsAre("OnMissionObjectiveCompleted(M_Gate:Run6, Gate)"));
}
