// Missions between a dedicated server and clients in one process: every peer builds its own copies from the same
// reliable calls and ends in the same state with the same events.
#include "MONetFixture.h"
#include "MOTestFixture.h"
#include "Testing/NetTestHarness.h"

// Sets up one server and two clients in a single process, each with a listener that logs its
// manager's events. A test calls Start() first, sends requests through Actor->Missions, pumps the
// network until idle, then compares dumps and logs. Index 0 of Listeners and Logs is the server
// and I + 1 is client I, while Managers holds the clients only.
class FMissionNetTest : public ::testing::Test
{
protected:
	// Runs before the members are destroyed, so the engine and the harness still exist when the
	// listeners and built missions are released.
	void TearDown() override
	{
		UMOTraceListener::ReleaseAll();
		FMissionBuilder::ReleaseAll();
	}
	// A dedicated server and two clients, with the mission actor owned by the first client's player.
	void Start()
	{
		Server = &Net.StartServer();
		Clients[0] = &Net.AddClient();
		Clients[1] = &Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		FActorSpawnParameters Params;
		// Ownership decides which client a load reaches: the first one, Managers[0].
		Params.Owner = Net.GetServerPlayerOf(*Clients[0]);
		Actor = Server->World->SpawnActor<AMOMissionActor>(Params);
		// The actor has to arrive on both clients before it can be looked up there by its net id.
		ASSERT_TRUE(Net.PumpUntilIdle());
		Listeners[0] = UMOTraceListener::Bind(Actor->Missions, Logs[0]);
		for (int32 I = 0; I < 2; ++I)
		{
			const uint32 Id = Server->Driver->GetNetId(Actor);
			AMOMissionActor* Copy = Cast<AMOMissionActor>(Clients[I]->Driver->FindObjectByNetId(Id));
			ASSERT_TRUE(Copy);
			Managers[I] = Copy->Missions;
			Listeners[I + 1] = UMOTraceListener::Bind(Managers[I], Logs[I + 1]);
		}
	}
	// Once the links are idle, the first Count clients hold the server's missions and logged its events.
	void ExpectClientsEqualTheServer(int32 Count = 2)
	{
		// Reliable calls may still be on their way; comparing earlier would show clients that are
		// merely behind.
		ASSERT_TRUE(Net.PumpUntilIdle());
		for (int32 I = 0; I < Count; ++I)
		{
			EXPECT_EQ(UMOTraceListener::DumpMissions(Managers[I]), UMOTraceListener::DumpMissions(Actor->Missions))
			    << I;
			EXPECT_EQ(Logs[I + 1]->Entries, Logs[0]->Entries) << I;
		}
	}
	// Every peer's listener reacts to its own manager's events, as game code on every machine would.
	void ReactOnEveryPeer(const FString& Entry, std::function<void(UMOMissionsManager*)> Reaction)
	{
		// Same order as Listeners, so each reaction is handed the manager of its own machine.
		UMOMissionsManager* Peers[] = {Actor->Missions, Managers[0], Managers[1]};
		// The lambda keeps its own copies of the entry and the reaction, because it runs long
		// after this function has returned. On a client, a start or completion requested by the
		// reaction is refused, so only the server's request is sent.
		for (int32 I = 0; I < 3; ++I)
			Listeners[I]->Reaction = [Entry, Reaction, Manager = Peers[I]](const FString& Written)
			{
				if (Written == Entry)
					Reaction(Manager);
			};
	}
	TArray<FString> Received(int32 Client) const
	{
		TArray<FString> Out;
		// The log holds sent and received calls alike; only the names of the received ones are
		// kept, in log order.
		for (const FNetCallRecord& Record : Clients[Client]->Driver->GetCallLog())
			if (Record.bReceived)
				Out.Add(Record.Function);
		return Out;
	}

	FTestEngine Engine;
	uint64 Seed = 1;
	// Built from Engine and Seed, so it must stay declared after both.
	FNetTestHarness Net{Engine, Seed};
	FNetTestHarness::FPeer* Server = nullptr;
	FNetTestHarness::FPeer* Clients[2] = {};
	AMOMissionActor* Actor = nullptr;
	UMOMissionsManager* Managers[2] = {};
	UMOTraceListener* Listeners[3] = {};
	// One log per peer, which is what makes the comparison between machines possible.
	FMissionEventLogPtr Logs[3] = {std::make_shared<FMissionEventLog>(), std::make_shared<FMissionEventLog>(),
	                               std::make_shared<FMissionEventLog>()};
};

TEST_F(FMissionNetTest, EveryPeerRunsTheEscortToTheSameStateWithTheSameEvents)
{
	Start();
	UMission* Escort = FMissionBuilder("M_Escort")
	                       .Graph("Intro(act: A1) -> Reach:obj(ReachGate x2, done: A2) -> Won:end(success)")
	                       .Companion("R")
	                       .Build();
	// The objective needs two completions. The first leaves it at 1 of 2; the second, given by
	// asset, completes it and leads to the end node.
	Actor->Missions->StartMission(Escort, "Run1");
	Actor->Missions->CompleteObjective("ReachGate");
	ASSERT_TRUE(Net.PumpUntilIdle());
	Actor->Missions->CompleteObjectiveByAsset(FMissionBuilder::Objective("ReachGate"));
	ASSERT_TRUE(Net.PumpUntilIdle());
	const FString Dump = UMOTraceListener::DumpMissions(Actor->Missions);
	EXPECT_TRUE(Actor->Missions->IsMissionCompleted(Escort, "Run1"));
	// Fixes the length of the server's log, so the comparison below cannot pass with logs that are
	// equal but empty or cut short.
	ASSERT_EQ(Logs[0]->Entries.Num(), 18);
	for (int32 I = 0; I < 2; ++I)
	{
		EXPECT_EQ(UMOTraceListener::DumpMissions(Managers[I]), Dump) << I;
		EXPECT_EQ(Logs[I + 1]->Entries, Logs[0]->Entries) << I;
		// A completion by asset reaches the client as the same call as one by name.
		EXPECT_EQ(Received(I),
		          (TArray<FString>{"MultiStartMission", "MultiCompleteObjective", "MultiCompleteObjective"}));
	}
}

TEST_F(FMissionNetTest, AClientsRequestsAreRefusedAndSendNothing)
{
	Start();
	UMission* Escort = FMissionBuilder("M_Escort").Graph("Intro -> Reach:obj(ReachGate)").Build();
	// Connecting and spawning may already have logged calls, so the test compares with this count
	// and not with zero.
	const int32 Sent = Clients[0]->Driver->GetCallLog().Num();
	Managers[0]->StartMission(Escort, "Run1");
	Managers[0]->CompleteObjective("ReachGate");
	Managers[0]->LoadMissionsFromObject(Managers[0]->GetSavegameMissionsObject());
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The count covers both directions: the client sent nothing, and nothing came back.
	EXPECT_EQ(Clients[0]->Driver->GetCallLog().Num(), Sent);
	EXPECT_TRUE(Managers[0]->OngoingMissions.IsEmpty());
	EXPECT_TRUE(Actor->Missions->OngoingMissions.IsEmpty());
}

// The save is made at 1 of 3 repetitions and play goes on to 2 of 3. The load takes the server and
// the owning client back to 1, while the second client stays at 2.
TEST_F(FMissionNetTest, ALoadReachesOnlyTheOwningClient)
{
	Start();
	UMission* Escort = FMissionBuilder("M_Escort")
	                       .Graph("Intro -> Reach:obj(ReachGate x3) -> Won:end(success)")
	                       .Companion("R")
	                       .Build();
	Actor->Missions->StartMission(Escort, "Run1");
	Actor->Missions->CompleteObjective("ReachGate");
	ASSERT_TRUE(Net.PumpUntilIdle());
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Actor->Missions->GetSavegameMissionsObject());
	// Only this local variable refers to the save, and the garbage collector does not see it, so
	// the object is rooted until the load is done.
	Save->AddToRoot();
	// Moves the mission past the save; without this the load would have nothing to undo.
	Actor->Missions->CompleteObjective("ReachGate");
	ASSERT_TRUE(Net.PumpUntilIdle());
	// The second client's state at 2 of 3, which the load must leave alone.
	const FString Later = UMOTraceListener::DumpMissions(Managers[1]);
	Actor->Missions->LoadMissionsFromObject(Save);
	ASSERT_TRUE(Net.PumpUntilIdle());
	Save->RemoveFromRoot();
	// The owner recovers what the server restored; the other client keeps its lists, as a shared actor does.
	EXPECT_EQ(UMOTraceListener::DumpMissions(Managers[0]), UMOTraceListener::DumpMissions(Actor->Missions));
	EXPECT_EQ(UMOTraceListener::DumpMissions(Managers[1]), Later);
	// Shows that the load really changed the server, so the unchanged second client means
	// something.
	EXPECT_NE(Later, UMOTraceListener::DumpMissions(Actor->Missions));
	// Logs[1] belongs to the owning client, which raises the same events for the restore as the
	// server.
	EXPECT_EQ(Logs[1]->Entries, Logs[0]->Entries);
	EXPECT_THAT(Received(0), ::testing::Contains(FString("ClientRecovery")));
	EXPECT_THAT(Received(1), ::testing::Not(::testing::Contains(FString("ClientRecovery"))));
}

TEST_F(FMissionNetTest, EndMissionIsLocalSoGameCodeCallsItOnEveryPeer)
{
	Start();
	// The graph has no end node, so a copy leaves the ongoing list only through EndMission.
	UMission* Escort = FMissionBuilder("M_Escort").Graph("Intro -> Reach:obj(ReachGate)").Build();
	Actor->Missions->StartMission(Escort, "Run1");
	Actor->Missions->StartMission(Escort, "Run2");
	ASSERT_TRUE(Net.PumpUntilIdle());
	// On the authority only: the clients keep the copy going.
	Actor->Missions->EndMission(Escort, false);
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_EQ(Actor->Missions->OngoingMissions.Num(), 1);
	// Nothing was sent for the end, so the client still has both runs.
	EXPECT_EQ(Managers[0]->OngoingMissions.Num(), 2);
	// On every peer, as end nodes do: all agree again.
	Managers[0]->EndMission(Escort, false);
	// Each peer is given the asset, which has two ongoing copies. The equal dumps below show that
	// all of them end the same one.
	Managers[1]->EndMission(Escort, false);
	for (int32 I = 0; I < 2; ++I)
	{
		EXPECT_EQ(UMOTraceListener::DumpMissions(Managers[I]), UMOTraceListener::DumpMissions(Actor->Missions)) << I;
		EXPECT_EQ(Logs[I + 1]->Entries, Logs[0]->Entries) << I;
	}
}

TEST_F(FMissionNetTest, ARuntimeCompanionIsUsedOnTheServerAndClientsKeepTheirOwnDuplicate)
{
	Start();
	UMission* Escort = FMissionBuilder("M_Escort").Graph("Intro -> Reach:obj(ReachGate)").Companion("R").Build();
	// Created on the server under the server's actor. The clients have no such object and must
	// manage without it.
	UReferencedMissionObject* Runtime = NewObject<UReferencedMissionObject>(Actor, FName("Runtime"));
	Actor->Missions->StartMission(Escort, "Run1", Runtime);
	ASSERT_TRUE(Net.PumpUntilIdle());
	EXPECT_EQ(Actor->Missions->OngoingMissions[0]->ReferencedMissionObject, Runtime);
	for (int32 I = 0; I < 2; ++I)
	{
		ASSERT_EQ(Managers[I]->OngoingMissions.Num(), 1);
		UMission* Copy = Managers[I]->OngoingMissions[0];
		ASSERT_TRUE(Copy->ReferencedMissionObject);
		// Each client's companion belongs to its own mission copy.
		EXPECT_EQ(Copy->ReferencedMissionObject->GetOuter(), Copy);
		// The name comes from the asset's companion "R", not from "Runtime", so the client made
		// its duplicate from the asset.
		EXPECT_EQ(Copy->ReferencedMissionObject->GetFName(), FName("R"));
	}
}

// Requests raised inside a running request (by actions and listeners on every machine) run after it on the
// authority, in the order the clients receive them, so every peer ends the same.
TEST_F(FMissionNetTest, ADoneActionCompletingItsOwnObjectiveEndsTheSameOnEveryPeer)
{
	Start();
	// The done action runs on every machine and completes the same objective again. The clients'
	// requests are refused; the server's request waits until the running completion is over.
	UMission* Echo = FMissionBuilder("M_Echo")
	                     .Graph("Root -> Goal:obj(Goal, done: Again) -> After")
	                     .OnAction("Again", [](auto, auto, auto, auto, UMission* Mission)
	                               { Mission->MissionsManager->CompleteObjective("Goal"); })
	                     .Build();
	Actor->Missions->StartMission(Echo, "Run");
	ASSERT_TRUE(Net.PumpUntilIdle());
	Actor->Missions->CompleteObjective("Goal");
	ExpectClientsEqualTheServer();
	// The second completion finds the objective no longer waiting, so the action runs once and
	// does not go on triggering itself.
	EXPECT_EQ(std::count_if(Logs[0]->Entries.begin(), Logs[0]->Entries.end(),
	                        [](const FString& E) { return E.StartsWith("Again."); }),
	          1);
	// Two completions arrive: the one from the test and the one the server's action asked for.
	EXPECT_EQ(Received(0), (TArray<FString>{"MultiStartMission", "MultiCompleteObjective", "MultiCompleteObjective"}));
}

TEST_F(FMissionNetTest, ACompletionFromAnotherObjectivesDoneActionActivatesTheJoinOnceOnEveryPeer)
{
	Start();
	// C has two parents. Completing GoalA runs Push, which asks for GoalB while A's completion is
	// still in progress.
	UMission* Push = FMissionBuilder("M_Push")
	                     .Graph("Root -> A:obj(GoalA, done: Push) -> C")
	                     .Graph("Root -> B:obj(GoalB) -> C")
	                     .OnAction("Push", [](auto, auto, auto, auto, UMission* Mission)
	                               { Mission->MissionsManager->CompleteObjective("GoalB"); })
	                     .Build();
	Actor->Missions->StartMission(Push, "Run");
	// Sent without pumping after the start; the calls are reliable and ordered, so the clients
	// handle the start first.
	Actor->Missions->CompleteObjective("GoalA");
	ExpectClientsEqualTheServer();
	// C appears once, after both A and B, although both branches lead to it.
	EXPECT_EQ(Actor->Missions->OngoingMissions[0]->CollectHistoryNodeNames(), (TArray<FName>{"Root", "A", "B", "C"}));
}

TEST_F(FMissionNetTest, AStartFromAnEndedListenerRunsAfterTheCompletionOnEveryPeer)
{
	Start();
	UMission* Escort = FMissionBuilder("M_Escort").Graph("Intro -> Reach:obj(ReachGate) -> Won:end(success)").Build();
	UMission* Next = FMissionBuilder("M_Next").Graph("Root -> Go:obj(Go)").Build();
	// All three peers react to the end, but only the server's start is carried out and sent; the
	// clients get theirs from that call.
	ReactOnEveryPeer("OnMissionEnded(M_Escort:Run1, true)",
	                 [Next](UMOMissionsManager* Manager) { Manager->StartMission(Next, "Then"); });
	Actor->Missions->StartMission(Escort, "Run1");
	Actor->Missions->CompleteObjective("ReachGate");
	ExpectClientsEqualTheServer();
	EXPECT_TRUE(Managers[1]->IsMissionInProgress(Next, "Then"));
	// The start comes after the completion's last event.
	EXPECT_EQ(Logs[0]->Entries.Last(), "OnMissionsChanged([M_Next:Then], [M_Escort:Run1], [])");
	// Two starts in total: the test's own, and one from the listener that arrives after the
	// completion. The clients' reactions added none.
	EXPECT_EQ(Received(1), (TArray<FString>{"MultiStartMission", "MultiCompleteObjective", "MultiStartMission"}));
}

TEST_F(FMissionNetTest, AStartFromARecoveredListenerSurvivesTheRestoreOnTheServerAndItsOwner)
{
	Start();
	// Ends as soon as it starts, so the save holds a finished mission and loading it raises the
	// recovered event.
	UMission* Instant = FMissionBuilder("M_Instant").Graph("Start:end(success)").Build();
	UMission* Next = FMissionBuilder("M_Next").Graph("Root -> Go:obj(Go)").Build();
	Actor->Missions->StartMission(Instant, "Done");
	ASSERT_TRUE(Net.PumpUntilIdle());
	UMissionSaveGame* Save = Cast<UMissionSaveGame>(Actor->Missions->GetSavegameMissionsObject());
	Save->AddToRoot();
	// The event is raised while the load is still rebuilding the lists. The start it requests must
	// not be lost when the restore finishes.
	ReactOnEveryPeer("OnMissionRecovered(M_Instant:Done)",
	                 [Next](UMOMissionsManager* Manager) { Manager->StartMission(Next, "Again"); });
	Actor->Missions->LoadMissionsFromObject(Save);
	// A load reaches the owning client only.
	ExpectClientsEqualTheServer(1);
	Save->RemoveFromRoot();
	EXPECT_TRUE(Actor->Missions->IsMissionInProgress(Next, "Again"));
	EXPECT_TRUE(Managers[0]->IsMissionInProgress(Next, "Again"));
	// The recovery arrives before the new start, so the owner restores its lists first and then
	// adds the mission, just as the server does.
	EXPECT_EQ(Received(0), (TArray<FString>{"MultiStartMission", "ClientRecovery", "MultiStartMission"}));
}
