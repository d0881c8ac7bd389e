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

#include <cmath>

// A pawn that carries the component from its constructor.
class ASMTxPawn : public APawn
{
	DECLARE_CLASS(ASMTxPawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMTxPawn>& B) {}
	ASMTxPawn()
	{
		StateMachine = CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		StateMachine->StateMachineClass = NextClass;
		if (NextSettings)
			NextSettings(*StateMachine);
	}
	USMStateMachineComponent* StateMachine = nullptr;
	static inline UClass* NextClass = nullptr;
	static inline std::function<void(USMStateMachineComponent&)> NextSettings;
};
IMPLEMENT_CLASS(ASMTxPawn, SMSystemTests)

using ESMNet = ESMNetworkConfigurationType;
using S = USMStateMachineComponent;

class FSMTransactions : public FSMTest
{
protected:
	void TearDown() override
	{
		ASMTxPawn::NextClass = nullptr;
		ASMTxPawn::NextSettings = nullptr;
		FNetLimits::Set(FNetLimits());
		FSMTest::TearDown();
	}
	// Root A -> B -> C -> A, each transition open while its gate is.
	UClass* Cycle()
	{
		FSMGraphBuilder G(Unique("Cycle"), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		const auto C = G.State("C");
		Transitions[0] = G.Transition(A, B, 0, [this](USMInstance*) { return Gates[0]; });
		Transitions[1] = G.Transition(B, C, 0, [this](USMInstance*) { return Gates[1]; });
		Transitions[2] = G.Transition(C, A, 0, [this](USMInstance*) { return Gates[2]; });
		States[0] = A;
		States[1] = B;
		States[2] = C;
		Builder = std::make_unique<FSMGraphBuilder>(G);
		return G.Build();
	}
	// A dedicated server and Clients clients; the pawn is spawned on the server (possessed by the first client
	// when bPossess) and has replicated to every client.
	void Start(std::function<void(USMStateMachineComponent&)> Settings, bool bPossess = false, int32 NumClients = 1)
	{
		Server = &Net.StartServer();
		for (int32 I = 0; I < NumClients; ++I)
			Clients.push_back(&Net.AddClient());
		ASSERT_TRUE(Net.PumpUntilIdle());
		ASMTxPawn::NextClass = Cycle();
		ASMTxPawn::NextSettings = std::move(Settings);
		Pawn = Server->World->SpawnActor<ASMTxPawn>();
		ASSERT_NE(Pawn, nullptr);
		Component = Pawn->StateMachine;
		if (bPossess)
			Net.GetServerPlayerOf(*Clients[0])->Possess(Pawn);
		// The owner's channel is known to the server once it has replicated the pawn to it.
		Component->SetNetworkFlag(S::NF_OwnerConnectionKnown, true);
		ASSERT_TRUE(Net.PumpUntilIdle());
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
	static int32 Count(const FString& Text, const char* Needle)
	{
		int32 N = 0;
		for (size_t At = std::string(*Text).find(Needle); At != std::string::npos;
		     At = std::string(*Text).find(Needle, At + 1))
			++N;
		return N;
	}
	// Runs Body with the server's own clock, as its frames do.
	void OnServer(const std::function<void()>& Body)
	{
		FScopedDateTimeClock Clock(Server->Clock);
		Body();
	}

	FTestEngine Engine;
	FNetTestHarness Net{Engine};
	FNetTestHarness::FPeer* Server = nullptr;
	std::vector<FNetTestHarness::FPeer*> Clients;
	ASMTxPawn* Pawn = nullptr;
	USMStateMachineComponent* Component = nullptr;
	std::vector<USMStateMachineComponent*> Copies;
	std::unique_ptr<FSMGraphBuilder> Builder;
	FSMGraphBuilder::FNodeId Transitions[3] = {};
	FSMGraphBuilder::FNodeId States[3] = {};
	bool Gates[3] = {};
	int32 SentBefore = 0;
	std::vector<int32> ClientBefore;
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
	Net.Frame();
	EXPECT_EQ(ServerSent(), (std::vector<std::string>{"MULTICAST_TakeTransitions", "MULTICAST_ActivateStates",
	                                                   "MULTICAST_TakeTransitions"}));
	const TArray<FNetCallRecord> Sent = Calls(*Server, false, SentBefore);
	ASSERT_EQ(Sent.Num(), 3);
	EXPECT_EQ(Count(Sent[0].Parms, "BaseGuid="), 3) << *Sent[0].Parms;
	EXPECT_EQ(Count(Sent[1].Parms, "BaseGuid="), 1) << *Sent[1].Parms;
	EXPECT_EQ(Count(Sent[2].Parms, "BaseGuid="), 1) << *Sent[2].Parms;
	EXPECT_TRUE(Component->TransactionQueue.IsEmpty());
	ASSERT_TRUE(Net.PumpUntilIdle());
	printf("%s\n", *Sent[0].Parms);
	EXPECT_EQ(Names(Calls(*Clients[0], true, ClientBefore[0])),
	          (std::vector<std::string>{"MULTICAST_TakeTransitions", "MULTICAST_ActivateStates",
	                                    "MULTICAST_TakeTransitions"}));
}
