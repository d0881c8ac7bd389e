// The component's transaction queue on a dedicated server with clients: how records are batched into remote calls,
// when the queue is flushed, and what the server does with what a client sends. Read from the remote-call log.
#include "SMTestFixture.h"

#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "Net/NetCodec.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachine.h"
#include "SMStateMachineComponent.h"
#include "SMTransition.h"
#include "Testing/NetTestHarness.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>

// A pawn that carries the component from its constructor.
class ASMTxPawn : public APawn
{
	DECLARE_CLASS(ASMTxPawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMTxPawn>& B) {}
	ASMTxPawn()
	{
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		// New pawns start from the class defaults: those keep the component's own defaults.
		if (HasAnyFlags(RF_ClassDefaultObject))
			return;
		StateMachine->StateMachineClass = NextClass;
		if (NextSettings)
			NextSettings(*StateMachine);
	}
	USMStateMachineComponent* StateMachine = nullptr;
	static inline UClass* NextClass = nullptr;
	static inline std::function<void(USMStateMachineComponent&)> NextSettings;
};
IMPLEMENT_CLASS(ASMTxPawn, SMSystemTests)

// Shuts its component down from the component's started event, as game code may.
class USMTxShutdownOnStart : public UObject
{
	DECLARE_CLASS(USMTxShutdownOnStart, UObject)
	static void RegisterReflection(TClassBuilder<USMTxShutdownOnStart>& B)
	{
		B.Function("OnStarted", &USMTxShutdownOnStart::OnStarted, FUNC_None, {"Instance"});
	}
	void OnStarted(USMInstance* Instance)
	{
		++Calls;
		Target->Shutdown();
	}
	USMStateMachineComponent* Target = nullptr;
	int32 Calls = 0;
};
IMPLEMENT_CLASS(USMTxShutdownOnStart, SMSystemTests)

using ESMNet = ESMNetworkConfigurationType;
using S = USMStateMachineComponent;

class FSMTransactions : public FSMTest
{
protected:
	void TearDown() override
	{
		Net.reset();
		Engine.reset();
		ASMTxPawn::NextClass = nullptr;
		ASMTxPawn::NextSettings = nullptr;
		FNetLimits::Set(FNetLimits());
		FSMTest::TearDown();
	}
	// Root A -> B -> C -> A, each transition open while its gate is (in GateWorlds' world only, when one is set).
	UClass* Cycle()
	{
		FSMGraphBuilder G(Unique("Cycle") + FString::Printf("_%d", NumClasses++), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		const auto C = G.State("C");
		auto Gate = [this](int32 I)
		{
			return [this, I](USMInstance* Instance)
			{ return Gates[I] && (!GateWorlds[I] || Instance->GetWorld() == GateWorlds[I]); };
		};
		Transitions[0] = G.Transition(A, B, 0, Gate(0));
		Transitions[1] = G.Transition(B, C, 0, Gate(1));
		Transitions[2] = G.Transition(C, A, 0, Gate(2));
		States[0] = A;
		States[1] = B;
		States[2] = C;
		Builder = std::make_unique<FSMGraphBuilder>(G);
		return G.Build();
	}
	// A dedicated server and Clients clients; the pawn is spawned on the server (possessed by the first client
	// when bPossess) and has replicated to every client.
	void Start(std::function<void(USMStateMachineComponent&)> Settings, bool bPossess = false, int32 NumClients = 1,
	           bool bKnowOwner = true)
	{
		Clients.clear();
		Copies.clear();
		ClientBefore.clear();
		Net.reset();
		Engine.reset();
		Engine = std::make_unique<FTestEngine>();
		Net = std::make_unique<FNetTestHarness>(*Engine);
		Server = &Net->StartServer();
		for (int32 I = 0; I < NumClients; ++I)
			Clients.push_back(&Net->AddClient());
		ASSERT_TRUE(Net->PumpUntilIdle());
		ASMTxPawn::NextClass = Cycle();
		ASMTxPawn::NextSettings = std::move(Settings);
		{
			FScopedDateTimeClock Clock(Server->Clock);
			Pawn = Server->World->SpawnActor<ASMTxPawn>();
			ASSERT_NE(Pawn, nullptr);
			Component = Pawn->StateMachine;
			if (bPossess)
				Net->GetServerPlayerOf(*Clients[0])->Possess(Pawn);
		}
		// The owner's channel is known to the server once it has replicated the pawn to it.
		Component->SetNetworkFlag(S::NF_OwnerConnectionKnown, bKnowOwner);
		ASSERT_TRUE(Net->PumpUntilIdle());
		for (FNetTestHarness::FPeer* Client : Clients)
		{
			ASMTxPawn* Copy = Cast<ASMTxPawn>(Client->Driver->FindObjectByNetId(Server->Driver->GetNetId(Pawn)));
			ASSERT_NE(Copy, nullptr);
			Copies.push_back(Copy->StateMachine);
		}
		SentBefore = Server->Driver->GetCallLog().Num();
		for (FNetTestHarness::FPeer* Client : Clients)
			ClientBefore.push_back(Client->Driver->GetCallLog().Num());
	}
	bool PumpUntilOwnerStarted()
	{
		return Net->PumpUntil([&] { return Copies[0]->IsInitialized() && Copies[0]->GetInstance()->HasStarted(); },
		                      120);
	}
	// A client-and-server machine without waiting, started on the server and on its owner, who runs it alone.
	void StartSelfAuthoritativeOwner()
	{
		Start(
		    [](USMStateMachineComponent& C)
		    {
			    C.StateChangeAuthority = ESMNet::SM_ClientAndServer;
			    C.NetworkTickConfiguration = ESMNet::SM_ClientAndServer;
			    C.bStartOnBeginPlay = true;
		    },
		    true);
		ASSERT_TRUE(PumpUntilOwnerStarted());
		ASSERT_TRUE(Net->PumpUntilIdle());
		ASSERT_TRUE(Copies[0]->IsSelfAuthoritativeClient());
	}
	FSMTransitionTransaction TransitionRecord(int32 Index) const
	{
		FSMTransitionTransaction Record;
		Record.BaseGuid = Builder->Find<FSMTransition>(Component->GetInstance(), Transitions[Index])->PathGuid;
		return Record;
	}
	FGuid StateGuid(USMInstance* Instance, int32 Index) const
	{
		return Builder->Find<FSMState_Base>(Instance, States[Index])->PathGuid;
	}
	// The server's machine and both clients' copies run, with state Index their one active state.
	void ExpectEveryPeerStartedIn(int32 Index) const
	{
		USMInstance* Instances[3] = {Component->GetInstance(), Copies[0]->GetInstance(), Copies[1]->GetInstance()};
		for (USMInstance* Instance : Instances)
		{
			ASSERT_NE(Instance, nullptr);
			EXPECT_TRUE(Instance->HasStarted());
			TArray<FGuid> Active;
			Instance->GetAllActiveStateGuids(Active);
			EXPECT_EQ(Active, TArray<FGuid>{StateGuid(Instance, Index)});
		}
	}
	// Calls of the remote-call log, sent or received by Peer, from the point the fixture started.
	TArray<FNetCallRecord> Calls(FNetTestHarness::FPeer& Peer, bool bReceived, int32 From = 0) const
	{
		TArray<FNetCallRecord> Out;
		const TArray<FNetCallRecord>& Log = Peer.Driver->GetCallLog();
		for (int32 I = From; I < Log.Num(); ++I)
			if (Log[I].bReceived == bReceived)
				Out.Add(Log[I]);
		return Out;
	}
	std::vector<std::string> Names(const TArray<FNetCallRecord>& Records) const
	{
		std::vector<std::string> Out;
		for (const FNetCallRecord& Record : Records)
			Out.push_back(*Record.Function);
		return Out;
	}
	std::vector<std::string> ServerSent() const { return Names(Calls(*Server, false, SentBefore)); }
	// The numbers after each "Name=" in a call's parameter text.
	static std::vector<double> Values(const FString& Text, const char* Name)
	{
		std::vector<double> Out;
		const std::string Haystack(*Text);
		const std::string Needle = std::string(Name) + "=";
		for (size_t At = Haystack.find(Needle); At != std::string::npos; At = Haystack.find(Needle, At + 1))
			Out.push_back(std::strtod(Haystack.c_str() + At + Needle.size(), nullptr));
		return Out;
	}
	static int32 Count(const FString& Text, const char* Needle)
	{
		int32 N = 0;
		for (size_t At = std::string(*Text).find(Needle); At != std::string::npos;
		     At = std::string(*Text).find(Needle, At + 1))
			++N;
		return N;
	}
	// Nothing waits in the server's or a client's queue or deferred list.
	bool QueuesEmpty() const
	{
		if (!Component->TransactionQueue.IsEmpty() || !Component->DeferredTransactions.IsEmpty())
			return false;
		for (const USMStateMachineComponent* Copy : Copies)
			if (!Copy->TransactionQueue.IsEmpty() || !Copy->DeferredTransactions.IsEmpty())
				return false;
		return true;
	}
	// Frames until nothing waits in a queue or on the wire for a few frames in a row; false at the bound.
	bool Settle(int32 MaxFrames = 240)
	{
		int32 Quiet = 0;
		for (int32 I = 0; I < MaxFrames && Quiet < 3; ++I)
		{
			bool bIdle = QueuesEmpty() && Net->GetNetwork().NumInFlight() == 0 && Server->Driver->IsIdle();
			for (FNetTestHarness::FPeer* Client : Clients)
				bIdle = bIdle && Client->Driver->IsIdle();
			Quiet = bIdle ? Quiet + 1 : 0;
			Net->Frame();
		}
		return Quiet >= 3;
	}
	// Records the transitions taken and states started of C's machine, in order.
	static FSMEventLogPtr ListenToStateChanges(USMStateMachineComponent* C)
	{
		FSMEventLogPtr Events = std::make_shared<FSMEventLog>();
		USMTraceListener* L = USMTraceListener::Bind(NewObject<USMInstance>(GetTransientPackage()), Events, "");
		C->OnStateMachineTransitionTakenEvent.AddDynamic(L, &USMTraceListener::OnTransitionTaken);
		C->OnStateMachineStateStartedEvent.AddDynamic(L, &USMTraceListener::OnStateStarted);
		return Events;
	}
	static FStrings Entries(const FSMEventLog& Events)
	{
		FStrings Out;
		for (const FString& Entry : Events.Entries)
			Out.push_back(*Entry);
		return Out;
	}
	// Runs Body with the server's own clock, as its frames do.
	void OnServer(const std::function<void()>& Body)
	{
		FScopedDateTimeClock Clock(Server->Clock);
		Body();
	}

	// Made again by each Start: one engine lives at a time.
	std::unique_ptr<FTestEngine> Engine;
	std::unique_ptr<FNetTestHarness> Net;
	FNetTestHarness::FPeer* Server = nullptr;
	std::vector<FNetTestHarness::FPeer*> Clients;
	ASMTxPawn* Pawn = nullptr;
	USMStateMachineComponent* Component = nullptr;
	std::vector<USMStateMachineComponent*> Copies;
	std::unique_ptr<FSMGraphBuilder> Builder;
	FSMGraphBuilder::FNodeId Transitions[3] = {};
	FSMGraphBuilder::FNodeId States[3] = {};
	bool Gates[3] = {};
	UWorld* GateWorlds[3] = {};
	int32 SentBefore = 0;
	std::vector<int32> ClientBefore;
	int32 NumClasses = 0;
};

// A server-run machine whose changes every client receives.
auto ServerMachine = [](USMStateMachineComponent& C)
{
	C.StateChangeAuthority = ESMNet::SM_Server;
	C.NetworkTickConfiguration = ESMNet::SM_Server;
	C.bIncludeSimulatedProxies = true;
	C.bStartOnBeginPlay = true;
};

TEST_F(FSMTransactions, RecordsOfOneKindInARowTravelAsOneCallAndOtherKindsEndTheBatch)
{
	Start(ServerMachine);
	USMInstance* Instance = Component->GetInstance();
	ASSERT_TRUE(Instance && Instance->HasStarted());
	OnServer(
	    [&]
	    {
		    for (int32 I = 0; I < 3; ++I)
			    Component->RequestTakeTransitions(TransitionRecord(I));
		    Component->RequestActivateState(StateGuid(Instance, 2), true, false, true);
		    Component->RequestTakeTransitions(TransitionRecord(0));
	    });
	ASSERT_EQ(Component->TransactionQueue.Num(), 5);
	Net->Frame();
	EXPECT_EQ(ServerSent(), (std::vector<std::string>{"MULTICAST_TakeTransitions", "MULTICAST_ActivateStates",
	                                                  "MULTICAST_TakeTransitions"}));
	const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
	ASSERT_EQ(Sent.Num(), 3);
	EXPECT_EQ(Count(Sent[0].Parms, "BaseGuid="), 3) << *Sent[0].Parms;
	EXPECT_EQ(Count(Sent[1].Parms, "BaseGuid="), 1) << *Sent[1].Parms;
	EXPECT_EQ(Count(Sent[2].Parms, "BaseGuid="), 1) << *Sent[2].Parms;
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(Names(Calls(*Clients[0], true, ClientBefore[0])),
	          (std::vector<std::string>{"MULTICAST_TakeTransitions", "MULTICAST_ActivateStates",
	                                    "MULTICAST_TakeTransitions"}));
}

TEST_F(FSMTransactions, ABurstOverTheWireCapsGoesOutAsConsecutiveCallsAndNothingIsLost)
{
	struct FCase
	{
		int32 MaxArrayNum;
		int32 MaxCallBytes;
	};
	for (const FCase Case : {FCase{16, 64 * 1024}, FCase{2048, 1024}})
	{
		SCOPED_TRACE(Case.MaxArrayNum);
		Start(ServerMachine);
		FNetLimits Limits;
		Limits.MaxArrayNum = Case.MaxArrayNum;
		Limits.MaxCallBytes = Case.MaxCallBytes;
		FNetLimits::Set(Limits);
		OnServer(
		    [&]
		    {
			    for (int32 I = 0; I < 40; ++I)
				    Component->RequestTakeTransitions(TransitionRecord(I % 3));
		    });
		Net->Frame();
		int32 Total = 0;
		const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
		for (const FNetCallRecord& Call : Sent)
		{
			EXPECT_EQ(Call.Function, FString("MULTICAST_TakeTransitions"));
			EXPECT_LE(Count(Call.Parms, "BaseGuid="), Case.MaxArrayNum);
			Total += Count(Call.Parms, "BaseGuid=");
		}
		EXPECT_EQ(Total, 40);
		EXPECT_GT(Sent.Num(), 1);
		ASSERT_TRUE(Net->PumpUntilIdle());
		EXPECT_TRUE(Clients[0]->Driver->IsConnected());
		int32 Arrived = 0;
		for (const FNetCallRecord& Call : Calls(*Clients[0], true, ClientBefore[0]))
			Arrived += Count(Call.Parms, "BaseGuid=");
		EXPECT_EQ(Arrived, 40);
		FNetLimits::Set(FNetLimits());
	}
}

TEST_F(FSMTransactions, TheFlushPeriodFollowsTheConfiguredRateAndAnythingNotAboveZeroIsTenSeconds)
{
	Start(ServerMachine, true);
	struct FCase
	{
		bool bUseOwner;
		float OwnerRate;
		float ServerRate;
		float ClientRate;
		float ServerPeriod;
		float ClientPeriod;
	};
	const float NaN = std::nanf("");
	const FCase Cases[] = {
	    {true, 0.f, 100.f, 100.f, 10.f, 10.f},  {true, NaN, 100.f, 100.f, 10.f, 10.f},
	    {true, -5.f, 100.f, 100.f, 10.f, 10.f}, {true, 20.f, 100.f, 100.f, 0.05f, 0.05f},
	    {false, 20.f, 5.f, 4.f, 0.2f, 0.25f},   {false, 20.f, 0.f, NaN, 10.f, 10.f},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << Case.bUseOwner << " " << Case.OwnerRate << " " << Case.ServerRate);
		for (USMStateMachineComponent* C : {Component, Copies[0]})
		{
			C->bUseOwnerNetUpdateFrequency = Case.bUseOwner;
			C->GetOwner()->NetUpdateFrequency = Case.OwnerRate;
			C->ServerNetUpdateFrequency = Case.ServerRate;
			C->ClientNetUpdateFrequency = Case.ClientRate;
		}
		EXPECT_FLOAT_EQ(Component->GetNetUpdatePeriod(), Case.ServerPeriod);
		EXPECT_FLOAT_EQ(Copies[0]->GetNetUpdatePeriod(), Case.ClientPeriod);
	}
}

TEST_F(FSMTransactions, OneFlushAtMostPerFrameAndTheRemainderIsDropped)
{
	Start(ServerMachine);
	Component->bUseOwnerNetUpdateFrequency = false;
	Component->ServerNetUpdateFrequency = 10.f;
	OnServer(
	    [&]
	    {
		    Component->NetUpdateAccumulator = 0.f;
		    Component->RequestTakeTransitions(TransitionRecord(0));
		    // Three and a half periods in one frame: one flush, and the accumulator starts again from zero.
		    Component->TickTransactionQueue(0.35f);
		    EXPECT_EQ(Component->NetUpdateAccumulator, 0.f);
		    EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
		    Component->RequestTakeTransitions(TransitionRecord(1));
		    Component->TickTransactionQueue(0.06f);
		    EXPECT_EQ(Component->TransactionQueue.Num(), 1);
		    Component->TickTransactionQueue(0.06f);
		    EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	    });
	EXPECT_EQ(ServerSent(), (std::vector<std::string>{"MULTICAST_TakeTransitions", "MULTICAST_TakeTransitions"}));
}

TEST_F(FSMTransactions, AClientsShutdownRecordEndsItsFlushAndLaterRecordsWait)
{
	Start({}, true);
	USMStateMachineComponent* Owner = Copies[0];
	ASSERT_TRUE(Owner->IsAutonomousClient());
	const int32 Before = Clients[0]->Driver->GetCallLog().Num();
	Owner->Shutdown();
	Owner->Start();
	ASSERT_EQ(Owner->TransactionQueue.Num(), 2);
	Net->Frame();
	EXPECT_EQ(Names(Calls(*Clients[0], false, Before)), (std::vector<std::string>{"SERVER_Shutdown"}));
	ASSERT_EQ(Owner->TransactionQueue.Num(), 1);
	EXPECT_EQ(Owner->TransactionQueue[0]->TransactionType, ESMTransactionType::SM_Start);
	EXPECT_FALSE(Owner->HasNetworkFlag(S::NF_FlushingQueue));
	Net->Frame();
	EXPECT_EQ(Names(Calls(*Clients[0], false, Before)), (std::vector<std::string>{"SERVER_Shutdown", "SERVER_Start"}));
	EXPECT_TRUE(Owner->TransactionQueue.IsEmpty());
}

TEST_F(FSMTransactions, AClientsInitialisationIsProcessedAtOnceWhileTheServerHolds)
{
	Start([](USMStateMachineComponent& C) { C.bInitializeOnBeginPlay = false; }, true);
	ASSERT_FALSE(Component->IsInitialized());
	ASSERT_TRUE(Component->IsServerHoldingTransactions());
	Copies[0]->Initialize(nullptr);
	ASSERT_TRUE(Net->PumpUntil([&] { return Component->IsInitialized(); }, 30));
	EXPECT_TRUE(Component->IsServerHoldingTransactions());
	EXPECT_EQ(Component->GetInstance()->GetContext(), Pawn);
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
}

TEST_F(FSMTransactions, AnActivationWhereStateMayNotChangeDoesNothingAnywhere)
{
	// Under client authority the dedicated server may not change state.
	Start([](USMStateMachineComponent& C) { C.bStartOnBeginPlay = true; }, true);
	USMInstance* Instance = Component->GetInstance();
	ASSERT_FALSE(Component->CanChangeState());
	TArray<FGuid> ActiveBefore;
	Instance->GetAllActiveStateGuids(ActiveBefore);
	OnServer([&] { Component->RequestActivateState(StateGuid(Instance, 1), true, false, true); });
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	ASSERT_TRUE(Net->PumpUntilIdle());
	TArray<FGuid> ActiveAfter;
	Instance->GetAllActiveStateGuids(ActiveAfter);
	EXPECT_EQ(ActiveAfter, ActiveBefore);
	EXPECT_TRUE(ServerSent().empty());
	EXPECT_TRUE(Names(Calls(*Clients[0], false, ClientBefore[0])).empty());
}

TEST_F(FSMTransactions, ActiveTimeIsTheServersClockTimeOrTheTimeInStateAndMinusOneWhenTheClockIsBehind)
{
	struct FCase
	{
		ESMNet Tick;
		bool bCalculate;
		double ClockSeconds;
		// Below -1: the source state's time in state.
		double Expected;
	};
	// A started at the server clock's starting value; the clock stands still unless a case moves it.
	const FCase Cases[] = {
	    {ESMNet::SM_Client, true, 2.5, 2.5},
	    {ESMNet::SM_Client, true, -3600.0, -1.0},
	    {ESMNet::SM_Server, true, 2.5, -2.0},
	    {ESMNet::SM_Client, false, 2.5, -2.0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << int(Case.Tick) << " " << Case.bCalculate << " " << Case.ClockSeconds);
		Start(
		    [&](USMStateMachineComponent& C)
		    {
			    ServerMachine(C);
			    C.NetworkTickConfiguration = Case.Tick;
			    C.bCalculateServerTimeForClients = Case.bCalculate;
		    });
		FSMState_Base* A = Builder->Find<FSMState_Base>(Component->GetInstance(), States[0]);
		ASSERT_TRUE(A->IsActive());
		Server->Clock.SetFixed(A->StartTime + FTimespan::FromSeconds(Case.ClockSeconds));
		OnServer([&] { Component->RequestTakeTransitions(TransitionRecord(0)); });
		Net->Frame();
		const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
		ASSERT_EQ(Sent.Num(), 1);
		const std::vector<double> Times = Values(Sent[0].Parms, "ActiveTime");
		ASSERT_EQ(Times.size(), 1u);
		const double Expected = Case.Expected < -1.5 ? double(A->TimeInState) : Case.Expected;
		EXPECT_NEAR(Times[0], Expected, 1e-4) << *Sent[0].Parms;
	}
}

TEST_F(FSMTransactions, TheEmptyFullSyncOwedToANewOwnerSupersedesQueuedOnesButNotLoadsOrLaterRecords)
{
	Start(ServerMachine);
	OnServer(
	    [&]
	    {
		    Component->RequestFullSync();
		    Component->RequestTakeTransitions(TransitionRecord(0));
		    auto Load = std::make_shared<FSMFullSyncTransaction>();
		    Load->bFromUserLoad = true;
		    Load->bOriginatedFromServer = true;
		    Component->TransactionQueue.Add(Load);
		    Component->RequestFullSync();
		    Component->RequestTakeTransitions(TransitionRecord(1));
	    });
	ASSERT_EQ(Component->TransactionQueue.Num(), 5);
	Component->SetNetworkFlag(S::NF_FullSyncPending, true);
	Net->Frame();
	const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
	EXPECT_EQ(Names(Sent), (std::vector<std::string>{"MULTICAST_FullSync", "MULTICAST_TakeTransitions",
	                                                 "MULTICAST_FullSync", "MULTICAST_TakeTransitions"}));
	ASSERT_EQ(Sent.Num(), 4);
	EXPECT_EQ(Count(Sent[0].Parms, "BaseGuid="), 0) << *Sent[0].Parms;
	EXPECT_EQ(Count(Sent[2].Parms, "bFromUserLoad=True"), 1) << *Sent[2].Parms;
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	EXPECT_FALSE(Component->HasNetworkFlag(S::NF_FullSyncPending));
}

TEST_F(FSMTransactions, AShutdownFromAnEventHandlerDuringAServerFlushSendsEachRecordOnceInOrder)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    ServerMachine(C);
		    C.bStartOnBeginPlay = false;
		    // Channels are not tracked, so the owner's stays unknown until the test says so.
		    C.bAutomaticallyHandleNewConnections = false;
	    },
	    true, 1, false);
	// The owner's channel is not known yet: the server holds its start.
	ASSERT_TRUE(Component->IsServerHoldingForOwnerConnection());
	USMTxShutdownOnStart* Handler = NewObject<USMTxShutdownOnStart>(GetTransientPackage());
	Handler->AddToRoot();
	Handler->Target = Component;
	Component->OnStateMachineStartedEvent.AddDynamic(Handler, &USMTxShutdownOnStart::OnStarted);
	OnServer(
	    [&]
	    {
		    Component->Start();
		    Component->RequestTakeTransitions(TransitionRecord(0));
		    Component->RequestTakeTransitions(TransitionRecord(1));
	    });
	ASSERT_FALSE(Component->GetInstance()->HasStarted());
	ASSERT_EQ(Component->TransactionQueue.Num(), 3);
	Component->SetNetworkFlag(S::NF_OwnerConnectionKnown, true);
	Net->Frame();
	Net->Frame();
	EXPECT_EQ(Handler->Calls, 1);
	EXPECT_EQ(ServerSent(),
	          (std::vector<std::string>{"MULTICAST_Start", "MULTICAST_TakeTransitions", "MULTICAST_Shutdown"}));
	EXPECT_EQ(Component->GetInstance(), nullptr);
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	EXPECT_FALSE(Component->HasNetworkFlag(S::NF_FlushingQueue));
	Handler->RemoveFromRoot();
}

TEST_F(FSMTransactions, ABatchWhoseRecordsStraddleAChangeOfTheOwnersRoleIsMulticast)
{
	// Without the controller-change refresh, whose full synchronisation would end the batch.
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    C.StateChangeAuthority = ESMNet::SM_Server;
		    C.bHandleControllerChange = false;
	    });
	ASSERT_EQ(Pawn->GetRemoteRole(), ROLE_SimulatedProxy);
	OnServer(
	    [&]
	    {
		    Component->RequestTakeTransitions(TransitionRecord(0));
		    Component->RequestTakeTransitions(TransitionRecord(1));
		    Net->GetServerPlayerOf(*Clients[0])->Possess(Pawn);
		    Component->RequestTakeTransitions(TransitionRecord(2));
	    });
	ASSERT_EQ(Pawn->GetRemoteRole(), ROLE_AutonomousProxy);
	Net->Frame();
	const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
	ASSERT_EQ(Names(Sent), (std::vector<std::string>{"MULTICAST_TakeTransitions"}));
	EXPECT_EQ(Count(Sent[0].Parms, "BaseGuid="), 3);
}

TEST_F(FSMTransactions, AFullSyncRequestWithoutAnInstanceQueuesNothing)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    ServerMachine(C);
		    C.bInitializeOnBeginPlay = false;
	    });
	ASSERT_EQ(Component->GetInstance(), nullptr);
	OnServer([&] { Component->RequestFullSync(); });
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_TRUE(ServerSent().empty());
}

// What a client sends is checked by the server; a legitimate client never sends any of it.
TEST_F(FSMTransactions, TheServerRefusesWhatAClientMayNotSend)
{
	Start([](USMStateMachineComponent& C) { C.StateChangeAuthority = ESMNet::SM_Server; }, true, 2);
	USMStateMachineComponent* Owner = Copies[0];
	USMStateMachineComponent* Other = Copies[1];
	FSMTransitionTransaction Transition = TransitionRecord(0);
	FSMActivateStateTransaction Activation;
	Activation.BaseGuid = StateGuid(Component->GetInstance(), 1);
	Activation.bIsActive = true;
	const int64 Absorbed = Clients[1]->Driver->GetCounters().Absorbed;
	Other->SERVER_Stop(FSMTransaction_Base(ESMTransactionType::SM_Stop));
	Owner->SERVER_TakeTransitions({Transition});
	Owner->SERVER_ActivateStates({Activation});
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(Clients[1]->Driver->GetCounters().Absorbed, Absorbed + 1);
	// The owner's calls arrived, and did nothing.
	EXPECT_EQ(Names(Calls(*Server, true, SentBefore)),
	          (std::vector<std::string>{"SERVER_TakeTransitions", "SERVER_ActivateStates"}));
	EXPECT_TRUE(ServerSent().empty());
	EXPECT_TRUE(Component->GetInstance()->HasStarted() == false ||
	            Builder->Find<FSMState_Base>(Component->GetInstance(), States[0])->IsActive());
	EXPECT_FALSE(Builder->Find<FSMState_Base>(Component->GetInstance(), States[1])->IsActive());
}

TEST_F(FSMTransactions, AForgedServerOriginIsClearedAndABadUpdateOrContextIsIgnored)
{
	// The server does not tick the machine, so only updates change its time in state.
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    C.StateChangeAuthority = ESMNet::SM_Server;
		    C.NetworkTickConfiguration = ESMNet::SM_Client;
		    C.bStartOnBeginPlay = true;
	    },
	    true);
	USMStateMachineComponent* Owner = Copies[0];
	FSMState_Base* A = Builder->Find<FSMState_Base>(Component->GetInstance(), States[0]);
	ASSERT_TRUE(A->IsActive());
	Owner->SERVER_Update(std::nanf(""));
	Owner->SERVER_Update(-1.f);
	Owner->SERVER_Update(std::numeric_limits<float>::infinity());
	Owner->SERVER_Update(0.5f);
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_FLOAT_EQ(A->TimeInState, 0.5f);

	// A stop that claims to come from the server is queued as the client's.
	Component->SetNetworkFlag(S::NF_OwnerConnectionKnown, false);
	FSMTransaction_Base Forged(ESMTransactionType::SM_Stop);
	Forged.bOriginatedFromServer = true;
	Owner->SERVER_Stop(Forged);
	ASSERT_TRUE(Net->PumpUntil([&] { return !Component->TransactionQueue.IsEmpty(); }, 30));
	EXPECT_FALSE(Component->TransactionQueue[0]->bOriginatedFromServer);
}

TEST_F(FSMTransactions, AClientNamedContextMustBeALiveObjectOfTheServersWorld)
{
	Start([](USMStateMachineComponent& C) { C.bInitializeOnBeginPlay = false; }, true);
	// A class is known to every peer but belongs to no world.
	Copies[0]->SERVER_Initialize(FSMInitializeTransaction(ASMTxPawn::StaticClass()));
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_FALSE(Component->IsInitialized());
	Copies[0]->SERVER_Initialize(FSMInitializeTransaction(Copies[0]->GetOwner()));
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_TRUE(Component->IsInitialized());
	EXPECT_EQ(Component->GetInstance()->GetContext(), Pawn);
}

// Kept as specified: a networked Update on the owning client only asks the server; the client's own instance is
// not updated by it.
TEST_F(FSMTransactions, UpdateOnTheOwningClientUpdatesOnlyTheServersInstance)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    C.StateChangeAuthority = ESMNet::SM_Server;
		    C.NetworkTickConfiguration = ESMNet::SM_Client;
		    C.bStartOnBeginPlay = true;
	    },
	    true);
	ASSERT_TRUE(PumpUntilOwnerStarted());
	FSMState_Base* ServerA = Builder->Find<FSMState_Base>(Component->GetInstance(), States[0]);
	FSMState_Base* ClientA = Builder->Find<FSMState_Base>(Copies[0]->GetInstance(), States[0]);
	const float ServerBefore = ServerA->TimeInState;
	const float ClientBefore = ClientA->TimeInState;
	Copies[0]->Update(0.5f);
	EXPECT_EQ(ClientA->TimeInState, ClientBefore);
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_FLOAT_EQ(ServerA->TimeInState, ServerBefore + 0.5f);
}

// A client's Stop reaches a server-run machine in the frame in which the server would take a transition: the
// server applies the Stop when it receives it, so every peer stops and no peer takes the transition afterwards.
TEST_F(FSMTransactions, AClientsStopArrivingAsTheServerTransitionsIsAppliedInTheOrderItIsSent)
{
	Start(ServerMachine, true, 2);
	ASSERT_TRUE(Net->PumpUntil(
	    [&]
	    { return Copies[0]->IsInitialized() && Copies[1]->IsInitialized() && Copies[1]->GetInstance()->HasStarted(); },
	    120));
	ASSERT_TRUE(Net->PumpUntilIdle());
	Copies[0]->Stop();
	// The owner sends its Stop in this frame; the server receives it at the start of the next one, in which its
	// own tick would take A -> B.
	Net->Frame();
	Gates[0] = true;
	Net->Frame();
	Gates[0] = false;
	ASSERT_TRUE(Net->PumpUntilIdle());
	USMInstance* Instances[3] = {Component->GetInstance(), Copies[0]->GetInstance(), Copies[1]->GetInstance()};
	const FGuid A = StateGuid(Instances[0], 0);
	for (USMInstance* Instance : Instances)
	{
		ASSERT_NE(Instance, nullptr);
		EXPECT_FALSE(Instance->HasStarted());
		TArray<FGuid> Active;
		Instance->GetAllActiveStateGuids(Active);
		EXPECT_TRUE(Active.IsEmpty());
		TArray<FGuid> History;
		for (const FSMStateHistory& Entry : Instance->GetStateHistory())
			History.Add(Entry.StateGuid);
		EXPECT_EQ(History, TArray<FGuid>{A});
	}
}

// A state activated while the machine was stopped still runs when it starts again, and takes a transition in the
// start's own run. The server sends the Start ahead of that transition and the clients apply them in that order, so
// the server starts the machine's entry state before it takes the transition, as they do.
TEST_F(FSMTransactions, AStartThatTakesATransitionFromAStateActivatedWhileStoppedRaisesTheSameEventsOnEveryPeer)
{
	Start(ServerMachine, true, 2);
	ASSERT_TRUE(Net->PumpUntil(
	    [&]
	    { return Copies[0]->IsInitialized() && Copies[1]->IsInitialized() && Copies[1]->GetInstance()->HasStarted(); },
	    120));
	ASSERT_TRUE(Net->PumpUntilIdle());
	OnServer([&] { Component->Stop(); });
	ASSERT_TRUE(Net->PumpUntilIdle());
	OnServer([&] { Component->RequestActivateState(StateGuid(Component->GetInstance(), 1), true, false, true); });
	ASSERT_TRUE(Net->PumpUntilIdle());
	USMStateMachineComponent* Peers[3] = {Component, Copies[0], Copies[1]};
	FSMEventLogPtr Events[3];
	for (int32 I = 0; I < 3; ++I)
	{
		ASSERT_FALSE(Peers[I]->GetInstance()->HasStarted());
		Events[I] = ListenToStateChanges(Peers[I]);
	}
	OnServer(
	    [&]
	    {
		    Gates[1] = true;
		    Component->Start();
		    Gates[1] = false;
	    });
	ASSERT_TRUE(Net->PumpUntilIdle());
	const FStrings Expected = {".StateStartedEvent(Root)", ".StateStartedEvent(A)", ".TransitionTakenEvent(B->C)",
	                           ".StateStartedEvent(C)"};
	for (int32 I = 0; I < 3; ++I)
		EXPECT_EQ(Entries(*Events[I]), Expected) << "peer " << I;
}

// Both sides of a client-and-server machine that waits for the server change it. The owner's transition reaches
// the server, which applies it and, in the run that starts its destination, takes a transition of its own from the
// other running state; it sends them in that order. The destination starts before the server's own transition is
// taken, so the owner, applying the two records in turn, raises the server's events.
TEST_F(FSMTransactions, AServerTransitionTakenAsTheOwnersTransitionIsAppliedFollowsItsDestinationsStartEverywhere)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    C.StateChangeAuthority = ESMNet::SM_ClientAndServer;
		    // Only the owner ticks: the server evaluates its machine when a record comes in.
		    C.NetworkTickConfiguration = ESMNet::SM_Client;
		    C.bWaitForTransactionsFromServer = true;
		    C.bStartOnBeginPlay = true;
	    },
	    true);
	ASSERT_TRUE(PumpUntilOwnerStarted());
	ASSERT_TRUE(Net->PumpUntilIdle());
	OnServer([&] { Component->RequestActivateState(StateGuid(Component->GetInstance(), 1), true, false, true); });
	ASSERT_TRUE(Net->PumpUntilIdle());
	USMStateMachineComponent* Owner = Copies[0];
	TArray<FGuid> OwnerActive;
	Owner->GetInstance()->GetAllActiveStateGuids(OwnerActive);
	ASSERT_THAT(OwnerActive, ::testing::UnorderedElementsAre(StateGuid(Owner->GetInstance(), 0),
	                                                         StateGuid(Owner->GetInstance(), 1)));
	const FSMEventLogPtr ServerEvents = ListenToStateChanges(Component);
	const FSMEventLogPtr OwnerEvents = ListenToStateChanges(Owner);
	// A -> B passes on the server, B -> C on the owner.
	GateWorlds[0] = Server->World;
	GateWorlds[1] = Clients[0]->World;
	Gates[0] = true;
	Gates[1] = true;
	Net->Frame();
	Gates[1] = false;
	ASSERT_TRUE(Net->PumpUntilIdle());
	Gates[0] = false;
	const FStrings Expected = {".TransitionTakenEvent(B->C)", ".StateStartedEvent(C)", ".TransitionTakenEvent(A->B)",
	                           ".StateStartedEvent(B)"};
	EXPECT_EQ(Entries(*ServerEvents), Expected);
	EXPECT_EQ(Entries(*OwnerEvents), Expected);
}

// Kept as specified: a self-authoritative owner ignores the server's own changes and its full synchronisations
// that are neither loads nor forced refreshes, so what the server changes itself never reaches it.
TEST_F(FSMTransactions, ASelfAuthoritativeOwnerKeepsItsStateAgainstTheServersOwnChanges)
{
	ASSERT_NO_FATAL_FAILURE(StartSelfAuthoritativeOwner());
	USMStateMachineComponent* Owner = Copies[0];
	OnServer(
	    [&]
	    {
		    Component->RequestActivateState(StateGuid(Component->GetInstance(), 1), true, false, true);
		    Component->RequestFullSync();
	    });
	ASSERT_TRUE(Net->PumpUntilIdle());
	TArray<FGuid> ServerActive;
	Component->GetInstance()->GetAllActiveStateGuids(ServerActive);
	TArray<FGuid> OwnerActive;
	Owner->GetInstance()->GetAllActiveStateGuids(OwnerActive);
	EXPECT_EQ(ServerActive.Num(), 2);
	EXPECT_EQ(OwnerActive, TArray<FGuid>{StateGuid(Owner->GetInstance(), 0)});
	EXPECT_THAT(Names(Calls(*Clients[0], true, ClientBefore[0])),
	            ::testing::IsSupersetOf({std::string("CLIENT_ActivateStates"), std::string("CLIENT_FullSync")}));
}

// An owner that may not change state has no state of its own to offer: starting before the server's first full
// synchronisation reached it only asks the server to start, and no peer goes back to the owner's old state.
TEST_F(FSMTransactions, AnOwnerThatMayNotChangeStateStartingBeforeItIsInSyncSendsNoStateOfItsOwn)
{
	Start(ServerMachine, true, 2);
	ASSERT_TRUE(Net->PumpUntil(
	    [&]
	    { return Copies[0]->IsInitialized() && Copies[1]->IsInitialized() && Copies[1]->GetInstance()->HasStarted(); },
	    120));
	Gates[0] = true;
	Net->Frame();
	Gates[0] = false;
	ASSERT_TRUE(Net->PumpUntilIdle());
	// As before the server's first full synchronisation reached it.
	Copies[0]->SetNetworkFlag(S::NF_ClientInSync, false);
	const int32 OwnerBefore = Clients[0]->Driver->GetCallLog().Num();
	{
		FScopedDateTimeClock Clock(Clients[0]->Clock);
		Copies[0]->Start();
	}
	// The server moves on in the frame the owner's request leaves.
	Gates[1] = true;
	Net->Frame();
	Gates[1] = false;
	ASSERT_TRUE(Net->PumpUntilIdle());
	EXPECT_EQ(Names(Calls(*Clients[0], false, OwnerBefore)), std::vector<std::string>{"SERVER_Start"});
	ExpectEveryPeerStartedIn(2);
}

// A client-and-server machine: the server does not take the owner's own state, so it does not pass it on either,
// and a proxy never goes back to a state the server has left.
TEST_F(FSMTransactions, AnOwnersStateThatTheServerDoesNotTakeIsNotPassedOnToOtherClients)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    C.StateChangeAuthority = ESMNet::SM_ClientAndServer;
		    C.NetworkTickConfiguration = ESMNet::SM_ClientAndServer;
		    C.bWaitForTransactionsFromServer = true;
		    C.bIncludeSimulatedProxies = true;
		    C.bStartOnBeginPlay = true;
	    },
	    true, 2);
	ASSERT_TRUE(Net->PumpUntil(
	    [&]
	    { return Copies[0]->IsInitialized() && Copies[1]->IsInitialized() && Copies[1]->GetInstance()->HasStarted(); },
	    120));
	ASSERT_TRUE(Net->PumpUntilIdle());
	OnServer(
	    [&]
	    {
		    Component->RequestActivateState(StateGuid(Component->GetInstance(), 1), true, false, true);
		    Component->RequestActivateState(StateGuid(Component->GetInstance(), 0), false, false, true);
	    });
	ASSERT_TRUE(Net->PumpUntilIdle());
	// As before the server's first full synchronisation reached it: the owner offers its own state, B running.
	Copies[0]->SetNetworkFlag(S::NF_ClientInSync, false);
	{
		FScopedDateTimeClock Clock(Clients[0]->Clock);
		Copies[0]->Start();
	}
	OnServer([&] { Component->Stop(); });
	Net->Frame();
	ASSERT_TRUE(Net->PumpUntilIdle());
	ExpectEveryPeerStartedIn(0);
}

// Kept as specified: without waiting, both sides of a client-and-server machine apply their own Start and Stop at
// once and the other side's when it arrives, so a server Restart crossing the owner's Stop leaves them apart.
TEST_F(FSMTransactions, AServerRestartCrossingASelfAuthoritativeOwnersStopEndsInAnotherOrderOnEachSide)
{
	ASSERT_NO_FATAL_FAILURE(StartSelfAuthoritativeOwner());
	USMStateMachineComponent* Owner = Copies[0];
	OnServer([&] { Component->Restart(); });
	{
		FScopedDateTimeClock Clock(Clients[0]->Clock);
		Owner->Stop();
	}
	ASSERT_TRUE(Net->PumpUntilIdle());
	// The owner stopped, then took the server's Stop and Start; the server restarted, then took the owner's Stop.
	EXPECT_TRUE(Owner->GetInstance()->HasStarted());
	EXPECT_FALSE(Component->GetInstance()->HasStarted());
}

// Kept as specified: a received transition is taken even when its source is neither active nor waiting to be, so
// its destination runs beside the state that was active.
TEST_F(FSMTransactions, AReceivedTransitionFromAStateThatIsNotActiveIsStillTakenAndTwoStatesRun)
{
	Start(ServerMachine, true);
	ASSERT_TRUE(PumpUntilOwnerStarted());
	ASSERT_TRUE(Net->PumpUntilIdle());
	USMInstance* Owner = Copies[0]->GetInstance();
	// B -> C, while A is the owner's one active state.
	OnServer([&] { Component->CLIENT_TakeTransitions({TransitionRecord(1)}); });
	ASSERT_TRUE(Net->PumpUntilIdle());
	TArray<FGuid> Active;
	Owner->GetAllActiveStateGuids(Active);
	EXPECT_THAT(Active, ::testing::UnorderedElementsAre(StateGuid(Owner, 0), StateGuid(Owner, 2)));
	TArray<FGuid> ServerActive;
	Component->GetInstance()->GetAllActiveStateGuids(ServerActive);
	EXPECT_EQ(ServerActive, TArray<FGuid>{StateGuid(Component->GetInstance(), 0)});
}

// An owner-run machine that every client runs; the server sends twice a second, the owner every frame.
auto OwnerMachineSlowServer = [](USMStateMachineComponent& C)
{
	C.StateChangeAuthority = ESMNet::SM_Client;
	C.NetworkTickConfiguration = ESMNet::SM_Client;
	C.bIncludeSimulatedProxies = true;
	C.bStartOnBeginPlay = true;
	C.bUseOwnerNetUpdateFrequency = false;
	C.ServerNetUpdateFrequency = 2.f;
	C.ClientNetUpdateFrequency = 100.f;
};

// A client that joins while the owner's records wait in the server's queue gets a full synchronisation built
// after the server applied them: it does not go back to the state before them.
TEST_F(FSMTransactions, ALateJoinersFullSyncBuiltWhileTheOwnersRecordsWaitInTheServersQueueIncludesThem)
{
	Start(OwnerMachineSlowServer, true);
	ASSERT_TRUE(Net->PumpUntil(
	    [&] { return Copies[0]->IsInitialized() && QueuesEmpty() && Component->GetInstance()->HasStarted(); }, 120));
	Component->NetUpdateAccumulator = 0.f;
	Gates[0] = true;
	ASSERT_TRUE(Net->PumpUntil([&] { return !Component->TransactionQueue.IsEmpty(); }, 10));
	Gates[0] = false;
	auto& Late = Net->AddClient();
	// The new channel's full synchronisation joins the owner's transition in the queue before the next flush.
	ASSERT_TRUE(Net->PumpUntil(
	    [&]
	    {
		    return Component->TransactionQueue.ContainsByPredicate(
		        [](const S::FTransactionPtr& Record)
		        { return Record->TransactionType == ESMTransactionType::SM_FullSync; });
	    },
	    20));
	EXPECT_EQ(Component->TransactionQueue[0]->TransactionType, ESMTransactionType::SM_Transition);
	ASSERT_TRUE(Settle());
	Copies.push_back(Cast<ASMTxPawn>(Late.Driver->FindObjectByNetId(Server->Driver->GetNetId(Pawn)))->StateMachine);
	ExpectEveryPeerStartedIn(1);
}

// Under client authority the server's own Stop goes to the owner, whose answer follows the transitions it took
// before: every peer stops after them, whether they had left the owner yet or still waited in its queue, and the
// next Start runs one state everywhere.
TEST_F(FSMTransactions, AServerStopUnderClientAuthorityFollowsTheOwnersTransitionsInFlight)
{
	for (const bool bOwnerQueueHolds : {false, true})
	{
		SCOPED_TRACE(bOwnerQueueHolds ? "the owner's queue holds the transition" : "the owner's queue is empty");
		Start(
		    [bOwnerQueueHolds](USMStateMachineComponent& C)
		    {
			    OwnerMachineSlowServer(C);
			    C.ServerNetUpdateFrequency = 100.f;
			    C.ClientNetUpdateFrequency = bOwnerQueueHolds ? 2.f : 100.f;
		    },
		    true, 2);
		ASSERT_TRUE(Net->PumpUntil(
		    [&]
		    {
			    return Copies[0]->IsInitialized() && Copies[1]->IsInitialized() && QueuesEmpty() &&
			           Copies[1]->GetInstance()->HasStarted();
		    },
		    120));
		ASSERT_TRUE(Net->PumpUntilIdle());
		Copies[0]->NetUpdateAccumulator = 0.f;
		Gates[0] = true;
		Net->Frame();
		Gates[0] = false;
		EXPECT_EQ(Copies[0]->TransactionQueue.Num(), bOwnerQueueHolds ? 1 : 0);
		OnServer([&] { Component->Stop(); });
		ASSERT_TRUE(Settle());
		USMInstance* Instances[3] = {Component->GetInstance(), Copies[0]->GetInstance(), Copies[1]->GetInstance()};
		for (USMInstance* Instance : Instances)
		{
			EXPECT_FALSE(Instance->HasStarted());
			TArray<FGuid> History;
			for (const FSMStateHistory& Entry : Instance->GetStateHistory())
				History.Add(Entry.StateGuid);
			EXPECT_EQ(History, (TArray<FGuid>{StateGuid(Instance, 0), StateGuid(Instance, 1)}));
		}
		OnServer([&] { Component->Start(); });
		ASSERT_TRUE(Settle());
		ExpectEveryPeerStartedIn(0);
	}
}

// A machine that runs with no state active reaches a late joiner as such: the joiner's machine runs too, so what
// the server activates and stops afterwards starts and ends there as on the server.
TEST_F(FSMTransactions, ALateJoinerOfAMachineRunningWithNoActiveStateFollowsItsLaterActivations)
{
	Start(ServerMachine, true);
	ASSERT_TRUE(Settle());
	OnServer([&] { Component->RequestActivateState(StateGuid(Component->GetInstance(), 0), false, false, true); });
	ASSERT_TRUE(Settle());
	auto& Late = Net->AddClient();
	ASSERT_TRUE(Settle());
	Clients.push_back(&Late);
	Copies.push_back(Cast<ASMTxPawn>(Late.Driver->FindObjectByNetId(Server->Driver->GetNetId(Pawn)))->StateMachine);
	ASSERT_TRUE(Copies[1]->GetInstance()->HasStarted());
	OnServer([&] { Component->RequestActivateState(StateGuid(Component->GetInstance(), 1), true, false, true); });
	ASSERT_TRUE(Settle());
	OnServer([&] { Component->Restart(); });
	ASSERT_TRUE(Settle());
	ExpectEveryPeerStartedIn(0);
	TArray<FGuid> History;
	for (const FSMStateHistory& Entry : Copies[1]->GetInstance()->GetStateHistory())
		History.Add(Entry.StateGuid);
	EXPECT_EQ(History, TArray<FGuid>{StateGuid(Copies[1]->GetInstance(), 1)});
}

// Under client authority the server's own Stop is for the owner: when the owner has left before it goes out, no
// peer takes it, as the server itself does not.
TEST_F(FSMTransactions, AServerStopUnderClientAuthorityWhoseOwnerLeftIsTakenByNoPeer)
{
	Start(
	    [](USMStateMachineComponent& C)
	    {
		    OwnerMachineSlowServer(C);
		    C.ServerNetUpdateFrequency = 100.f;
	    },
	    true, 2);
	ASSERT_TRUE(Settle());
	OnServer(
	    [&]
	    {
		    Component->Stop();
		    Net->GetServerPlayerOf(*Clients[0])->UnPossess();
	    });
	ASSERT_TRUE(Settle());
	ExpectEveryPeerStartedIn(0);
	for (USMStateMachineComponent* C : {Component, Copies[0], Copies[1]})
		EXPECT_TRUE(C->GetInstance()->GetStateHistory().IsEmpty()) << "A never ended anywhere";
}
