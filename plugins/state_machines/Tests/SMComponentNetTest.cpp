// The component on a pawn in a dedicated-server game: the server creates, initialises and starts the instance as
// the authority allows, hands the instance its network permissions, and a client never makes an instance itself.
#include "SMTestFixture.h"

#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachineComponent.h"
#include "Testing/NetTestHarness.h"

// A pawn that carries the component from its constructor, as a game's pawn class would.
class ASMTestPawn : public APawn
{
	DECLARE_CLASS(ASMTestPawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMTestPawn>& B) {}
	ASMTestPawn()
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
IMPLEMENT_CLASS(ASMTestPawn, SMSystemTests)

class FSMComponentNet : public FSMTest
{
protected:
	void TearDown() override
	{
		ASMTestPawn::NextClass = nullptr;
		ASMTestPawn::NextSettings = nullptr;
		FSMTest::TearDown();
	}
	UClass* AToB(const char* Name)
	{
		FSMGraphBuilder G(Unique(Name), Log);
		const auto A = G.State("A");
		const auto B = G.State("B");
		G.Transition(A, B, 0, [](USMInstance*) { return false; });
		return G.Build();
	}
	FTestEngine Engine;
};

TEST_F(FSMComponentNet, DedicatedServerRunsTheMachineAsTheAuthorityAllows)
{
	struct FCase
	{
		ESMNetworkConfigurationType Authority;
		bool bWait;
		bool bServerStarts;
		bool bNetCanChangeState;
		bool bNetApplyLocally;
	};
	const FCase Cases[] = {
	    // A client-owned machine waits for its owner; the server applies what arrives.
	    {ESMNetworkConfigurationType::SM_Client, false, false, false, true},
	    {ESMNetworkConfigurationType::SM_Client, true, false, false, false},
	    {ESMNetworkConfigurationType::SM_Server, false, true, true, true},
	    {ESMNetworkConfigurationType::SM_Server, true, true, true, true},
	    {ESMNetworkConfigurationType::SM_ClientAndServer, false, true, true, true},
	};
	UClass* Class = AToB("Server");
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << int(Case.Authority) << " wait " << Case.bWait);
		FNetTestHarness Net(Engine);
		auto& Server = Net.StartServer();
		auto& Client = Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		ASMTestPawn::NextClass = Class;
		ASMTestPawn::NextSettings = [&](USMStateMachineComponent& C)
		{
			C.bStartOnBeginPlay = true;
			C.StateChangeAuthority = Case.Authority;
			C.bWaitForTransactionsFromServer = Case.bWait;
		};
		ASMTestPawn* Pawn = Server.World->SpawnActor<ASMTestPawn>();
		ASSERT_NE(Pawn, nullptr);
		Net.GetServerPlayerOf(Client)->Possess(Pawn);
		ASSERT_TRUE(Net.PumpUntilIdle());

		USMStateMachineComponent* C = Pawn->StateMachine;
		EXPECT_TRUE(C->IsConfiguredForNetworking());
		EXPECT_TRUE(C->HasAuthority());
		EXPECT_TRUE(C->IsInitialized());
		ASSERT_NE(C->GetInstance(), nullptr);
		USMInstance* I = C->GetInstance();
		EXPECT_EQ(I->HasStarted(), Case.bServerStarts);
		EXPECT_EQ(I->HasStatus(USMInstance::SF_NetCanChangeState), Case.bNetCanChangeState);
		EXPECT_EQ(I->HasStatus(USMInstance::SF_NetApplyStateChangesLocally), Case.bNetApplyLocally);
		EXPECT_TRUE(I->HasStatus(USMInstance::SF_NetExecuteStateLogic));
		EXPECT_EQ(I->GetRootStateMachine().bCanEvaluateTransitions, Case.bNetCanChangeState);
		EXPECT_EQ(I->GetConfiguredNetworkInterface(), static_cast<ISMStateMachineNetworkedInterface*>(C));

		// The owning client's copy of the component never makes an instance of its own.
		ASMTestPawn* Copy = nullptr;
		if (const uint32 Id = Server.Driver->GetNetId(Pawn))
			Copy = Cast<ASMTestPawn>(Client.Driver->FindObjectByNetId(Id));
		ASSERT_NE(Copy, nullptr);
		EXPECT_EQ(Copy->GetLocalRole(), ROLE_AutonomousProxy);
		EXPECT_FALSE(Copy->StateMachine->HasAuthority());
		EXPECT_EQ(Copy->StateMachine->GetInstance(), nullptr);
		EXPECT_FALSE(Copy->StateMachine->IsInitialized());
		Copy->StateMachine->Initialize(nullptr);
		Copy->StateMachine->Start();
		EXPECT_EQ(Copy->StateMachine->GetInstance(), nullptr);
	}
}
