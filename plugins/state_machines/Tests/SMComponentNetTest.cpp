// The component in networked games: what every role may do, as a table over net modes, owners and settings; the
// replicated instance reaching clients and starting there; new channels, a replicated instance going away and a
// change of the owning pawn's controller.
#include "SMTestFixture.h"

#include "Engine/World.h"
#include "GameFramework/Controller.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "SMInstance.h"
#include "SMState.h"
#include "SMStateMachineComponent.h"
#include "Testing/NetTestHarness.h"

namespace
{
using FComponentSettings = std::function<void(USMStateMachineComponent&)>;
struct FNextComponent
{
	static inline UClass* Class = nullptr;
	static inline FComponentSettings Settings;
	static USMStateMachineComponent* Make(UObject* Owner)
	{
		auto* C = static_cast<AActor*>(Owner)->CreateDefaultSubobject<USMStateMachineComponent>("StateMachine");
		C->StateMachineClass = Class;
		if (Settings)
			Settings(*C);
		return C;
	}
};
} // namespace

// A pawn that carries the component from its constructor, as a game's pawn class would.
class ASMTestPawn : public APawn
{
	DECLARE_CLASS(ASMTestPawn, APawn)
	static void RegisterReflection(TClassBuilder<ASMTestPawn>& B) {}
	ASMTestPawn() { StateMachine = FNextComponent::Make(this); }
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASMTestPawn, SMSystemTests)

// An actor that is no pawn, owned by a player's controller.
class ASMTestOwnedActor : public AActor
{
	DECLARE_CLASS(ASMTestOwnedActor, AActor)
	static void RegisterReflection(TClassBuilder<ASMTestOwnedActor>& B) {}
	ASMTestOwnedActor()
	{
		SetReplicates(true);
		StateMachine = FNextComponent::Make(this);
	}
	USMStateMachineComponent* StateMachine = nullptr;
};
IMPLEMENT_CLASS(ASMTestOwnedActor, SMSystemTests)

class FSMComponentNet : public FSMTest
{
protected:
	void TearDown() override
	{
		FNextComponent::Class = nullptr;
		FNextComponent::Settings = nullptr;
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
	template <typename T>
	static T* CopyOn(FNetTestHarness::FPeer& Server, FNetTestHarness::FPeer& Client, T* Actor)
	{
		const uint32 Id = Server.Driver->GetNetId(Actor);
		return Id ? Cast<T>(Client.Driver->FindObjectByNetId(Id)) : nullptr;
	}
	// HasAuthority, IsSimulatedProxy, CanChangeState, CanExecuteStateLogic, CanExecuteTransitionEnteredLogic,
	// CanTickNetworked, CanApplyStateChangesImmediately, IsSelfAuthoritativeClient, IsServerHoldingTransactions,
	// then the instance's can-change, apply-locally and execute-logic bits ("---" without an initialised instance).
	static std::string Row(const USMStateMachineComponent* C)
	{
		std::string Out;
		for (bool B :
		     {C->HasAuthority(), C->IsSimulatedProxy(), C->CanChangeState(), C->CanExecuteStateLogic(),
		      C->CanExecuteTransitionEnteredLogic(), C->CanTickNetworked(), C->CanApplyStateChangesImmediately(),
		      C->IsSelfAuthoritativeClient(), C->IsServerHoldingTransactions()})
			Out += B ? '1' : '0';
		const USMInstance* I = C->GetInstance();
		if (!I || !I->IsInitialized())
			return Out + "---";
		for (uint16 Bit : {USMInstance::SF_NetCanChangeState, USMInstance::SF_NetApplyStateChangesLocally,
		                   USMInstance::SF_NetExecuteStateLogic})
			Out += I->HasStatus(Bit) ? '1' : '0';
		return Out;
	}
	static int32 CallsNamed(const UNetPeerDriver* Driver, const char* Needle, bool bReceived)
	{
		int32 Count = 0;
		for (const FNetCallRecord& Call : Driver->GetCallLog())
			if (Call.bReceived == bReceived && std::string(*Call.Function).find(Needle) != std::string::npos)
				++Count;
		return Count;
	}
	FTestEngine Engine;
};

TEST_F(FSMComponentNet, EveryRoleAnswersThePermissionQuestionsAsItsSettingsSay)
{
	using enum ESMNetworkConfigurationType;
	enum class EOwner : uint8
	{
		// Client 0's pawn; client 1 sees a simulated proxy.
		ClientPawn,
		// Listen server only: the host's pawn (client 0 sees a proxy) beside client 0's own.
		HostPawn,
		// An actor client 0's controller owns, with an autonomous remote role.
		ClientOwnedActor,
		// A pawn an AI controller on the server possesses.
		AIPawn,
	};
	struct FCase
	{
		const char* Name;
		ENetMode Mode;
		EOwner Owner;
		FComponentSettings Settings;
		// The server's component, the owning (or first) client's and the other client's.
		const char* Server;
		const char* Owning;
		const char* Other;
	};
	auto Set = [](ESMNetworkConfigurationType Change, bool bWait)
	{
		return [=](USMStateMachineComponent& C)
		{
			C.StateChangeAuthority = Change;
			C.bWaitForTransactionsFromServer = bWait;
		};
	};
	const FCase Cases[] = {
	    {"defaults", NM_DedicatedServer, EOwner::ClientPawn, {}, "100110000011", "001111110111", "010000000---"},
	    {"defaults, wait for the server", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Client, true), "100110000001",
	     "001111000101", "010000000---"},
	    {"server changes state", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Server, false), "101110100111",
	     "000111000011", "010000000---"},
	    {"server changes state, wait for the server", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_Server, true),
	     "101110100111", "000111000001", "010000000---"},
	    {"both change state", NM_DedicatedServer, EOwner::ClientPawn, Set(SM_ClientAndServer, false), "101110100111",
	     "001111110111", "010000000---"},
	    {"both change state, wait for the server", NM_DedicatedServer, EOwner::ClientPawn,
	     Set(SM_ClientAndServer, true), "101110100111", "001111000101", "010000000---"},
	    {"logic on the server, transition-entered on the client, ticks on the server", NM_DedicatedServer,
	     EOwner::ClientPawn,
	     [](USMStateMachineComponent& C)
	     {
		     C.NetworkStateExecution = SM_Server;
		     C.NetworkTransitionEnteredConfiguration = SM_Client;
		     C.NetworkTickConfiguration = SM_Server;
	     },
	     "100101000011", "001010110110", "010000000---"},
	    {"logic on the client, transition-entered on the server, ticks on both", NM_DedicatedServer, EOwner::ClientPawn,
	     [](USMStateMachineComponent& C)
	     {
		     C.NetworkStateExecution = SM_Client;
		     C.NetworkTransitionEnteredConfiguration = SM_Server;
		     C.NetworkTickConfiguration = SM_ClientAndServer;
	     },
	     "100011000010", "001101110111", "010000000---"},
	    {"simulated proxies included", NM_DedicatedServer, EOwner::ClientPawn,
	     [](USMStateMachineComponent& C) { C.bIncludeSimulatedProxies = true; }, "100110000011", "001111110111",
	     "010111000011"},
	    // Listen server: Server is the host's component for the pawn named by Owner, Owning client 0's copy of it,
	    // Other the host's component for client 0's own pawn.
	    {"listen server, the host's own pawn",
	     NM_ListenServer,
	     EOwner::HostPawn,
	     {},
	     "101111100111",
	     "010000000---",
	     "100110000011"},
	    {"listen server, both change state", NM_ListenServer, EOwner::HostPawn, Set(SM_ClientAndServer, false),
	     "101111100111", "010000000---", "100110000011"},
	    {"listen server, a remote client's pawn",
	     NM_ListenServer,
	     EOwner::ClientPawn,
	     {},
	     "100110000011",
	     "001111110111",
	     "---"},
	    // An autonomous owner that is no pawn changes state but, with the default tick setting, ticks nowhere.
	    {"an owned actor that is no pawn",
	     NM_DedicatedServer,
	     EOwner::ClientOwnedActor,
	     {},
	     "100110000011",
	     "001110100111",
	     "010000000---"},
	    {"an AI pawn", NM_DedicatedServer, EOwner::AIPawn, {}, "101111100111", "010000000---", "010000000---"},
	};
	UClass* Class = AToB("Roles");
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FNetTestHarness Net(Engine);
		auto& Server = Net.StartServer(Case.Mode);
		auto& First = Net.AddClient();
		auto& Second = Net.AddClient();
		ASSERT_TRUE(Net.PumpUntilIdle());
		FNextComponent::Class = Class;
		FNextComponent::Settings = Case.Settings;
		USMStateMachineComponent* OnServer = nullptr;
		USMStateMachineComponent* Owning = nullptr;
		USMStateMachineComponent* Other = nullptr;
		AActor* Actor = nullptr;
		ASMTestPawn* FirstsPawn = nullptr;
		switch (Case.Owner)
		{
		case EOwner::ClientPawn:
		case EOwner::HostPawn:
		{
			FirstsPawn = Server.World->SpawnActor<ASMTestPawn>();
			Net.GetServerPlayerOf(First)->Possess(FirstsPawn);
			Actor = FirstsPawn;
			if (Case.Owner == EOwner::HostPawn)
			{
				ASMTestPawn* Host = Server.World->SpawnActor<ASMTestPawn>();
				Net.GetHostPlayer()->Possess(Host);
				Actor = Host;
			}
			break;
		}
		case EOwner::ClientOwnedActor:
		{
			Actor = Server.World->SpawnActor<ASMTestOwnedActor>();
			Actor->SetOwner(Net.GetServerPlayerOf(First));
			Actor->SetRemoteRole(ROLE_AutonomousProxy);
			break;
		}
		case EOwner::AIPawn:
		{
			Actor = Server.World->SpawnActor<ASMTestPawn>();
			Server.World->SpawnActor<AController>()->Possess(static_cast<APawn*>(Actor));
			break;
		}
		}
		ASSERT_NE(Actor, nullptr);
		ASSERT_TRUE(Net.PumpUntilIdle());
		auto ComponentOf = [](AActor* A) { return A ? A->FindComponentByClass<USMStateMachineComponent>() : nullptr; };
		OnServer = ComponentOf(Actor);
		Owning = ComponentOf(CopyOn(Server, First, Actor));
		if (Case.Owner == EOwner::HostPawn)
			Other = ComponentOf(FirstsPawn);
		else if (Case.Mode != NM_ListenServer)
			Other = ComponentOf(CopyOn(Server, Second, Actor));
		ASSERT_NE(OnServer, nullptr);
		ASSERT_NE(Owning, nullptr);
		EXPECT_TRUE(OnServer->IsConfiguredForNetworking());
		EXPECT_TRUE(Owning->IsConfiguredForNetworking());
		EXPECT_EQ(Row(OnServer), Case.Server);
		EXPECT_EQ(Row(Owning), Case.Owning);
		EXPECT_EQ(Other ? Row(Other) : std::string("---"), Case.Other);
	}
}
